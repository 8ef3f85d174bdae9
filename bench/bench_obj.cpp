// Loading the large OBJ file of the end-to-end benchmarks (large_obj.h)
// from memory, and splitting every face as the converter does. Reports
// the medians of several runs, wall and processor time, and the rate in
// megabytes of text per second.
//
// Usage: bench_obj [quads per mesh side, default 260] [meshes, default 8] [runs, default 5]

#include "bench_timing.h"
#include "large_obj.h"
#include "orvo/orvo.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

// Splits every face; returns the number of triangles.
uint64_t triangulate_all(const orvo_scene *scene)
{
	uint64_t triangles = 0;
	uint32_t scratch[96];
	for (const orvo_mesh *mesh : scene->meshes) {
		for (const orvo_face &face : mesh->faces) {
			if (face.num_indices > 32) continue;
			triangles += orvo_triangulate_face(scratch, 96, mesh, face);
		}
	}
	return triangles;
}

} // namespace

int main(int argc, char **argv)
{
	large_obj::options o;
	if (argc > 1) o.grid = (uint32_t)strtoul(argv[1], nullptr, 10);
	if (argc > 2) o.meshes = (uint32_t)strtoul(argv[2], nullptr, 10);
	int runs = argc > 3 ? atoi(argv[3]) : 5;
	if (o.grid == 0 || o.meshes == 0 || runs <= 0) {
		fprintf(stderr, "usage: bench_obj [grid] [meshes] [runs]\n");
		return 2;
	}
	std::string text;
	large_obj::write_file(o, [&](std::string *part) {
		text += *part;
		part->clear();
	});
	double megabytes = (double)text.size() / 1e6;
	printf("OBJ text: %.1f MB, %llu triangles\n", megabytes, (unsigned long long)large_obj::triangle_count(o));

	std::vector<double> load_wall, load_cpu, split_wall, split_cpu;
	for (int r = 0; r < runs; r++) {
		orvo_load_options opts = {};
		opts.source_name = orvo_string{"large.obj", 9};
		orvo_error error = {};
		Timer load_timer;
		orvo_scene *scene = orvo_load_memory(text.data(), text.size(), &opts, &error);
		Timing load = load_timer.stop();
		if (!scene) {
			char message[512];
			orvo_format_error(message, sizeof(message), &error);
			fprintf(stderr, "load failed: %s", message);
			return 1;
		}
		Timer split_timer;
		uint64_t triangles = triangulate_all(scene);
		Timing split = split_timer.stop();
		orvo_free_scene(scene);
		if (triangles != large_obj::triangle_count(o)) {
			fprintf(stderr, "split %llu triangles, expected %llu\n", (unsigned long long)triangles,
			        (unsigned long long)large_obj::triangle_count(o));
			return 1;
		}
		load_wall.push_back(load.wall), load_cpu.push_back(load.cpu);
		split_wall.push_back(split.wall), split_cpu.push_back(split.cpu);
	}
	double lw = median(load_wall), lc = median(load_cpu);
	printf("load:  wall %.3f s (%.0f MB/s), cpu %.3f s (%.0f MB/s)\n", lw, megabytes / lw, lc, megabytes / lc);
	printf("split: wall %.3f s, cpu %.3f s\n", median(split_wall), median(split_cpu));
	return 0;
}
