// Parsing a large binary FBX file whose geometry is stored in compressed
// arrays, against zlib alone inflating the same arrays. The parser's own
// cost (node records, values, allocation) should stay small next to the
// inflating it cannot avoid.
//
// Usage: bench_fbx_binary [megabytes of array data, default 80] [runs, default 5]

#include "large_fbx_scene.h"

#include "bench_timing.h"
#include "orvo/orvo.h"

#include <chrono>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

using fbxw::Bytes;

struct Fixture {
	Bytes file;
	std::vector<Bytes> compressed; // every compressed array payload
	std::vector<size_t> plain_sizes;
	size_t plain_total = 0;
};

// Meshes on the wavy grid of the large test scenes: positions compress
// like real scans, indices like real quad meshes.
Fixture make_fixture(size_t megabytes)
{
	Fixture fx;
	large_fbx::scene_options grid;
	grid.grid = 255; // 256 x 256 vertices a mesh
	const size_t per_mesh_vertices = 256 * 256;
	size_t bytes_per_mesh = per_mesh_vertices * 3 * 8 + per_mesh_vertices * 4 * 4;
	size_t num_meshes = megabytes * 1000000 / bytes_per_mesh + 1;

	std::vector<fbxw::Node> objects;
	for (size_t m = 0; m < num_meshes; m++) {
		fbxw::Node geometry = large_fbx::grid_geometry((int64_t)m + 1, (uint32_t)m, grid);
		for (const fbxw::Node &child : geometry.children) {
			if (child.values.empty() || !child.values[0].is_array) continue;
			const fbxw::Bytes &plain = child.values[0].payload;
			fx.compressed.push_back(fbxw::zlib_compress(plain));
			fx.plain_sizes.push_back(plain.size());
			fx.plain_total += plain.size();
		}
		objects.push_back(std::move(geometry));
	}
	fx.file = fbxw::write_binary(
	    {fbxw::node("FBXHeaderExtension", {}, {fbxw::node("FBXHeaderVersion", {fbxw::I(1003)})}),
	     fbxw::node("Objects", {}, objects)});
	return fx;
}

// zlib alone: every array inflated into its own fresh block, all released
// at the end, as a loaded scene holds and releases them.
Timing time_zlib(const Fixture &fx)
{
	Timer timer;
	std::vector<void *> blocks;
	blocks.reserve(fx.compressed.size());
	for (size_t i = 0; i < fx.compressed.size(); i++) {
		uLongf size = (uLongf)fx.plain_sizes[i];
		void *dst = malloc(size);
		if (uncompress((Bytef *)dst, &size, fx.compressed[i].data(), (uLong)fx.compressed[i].size()) != Z_OK ||
		    size != fx.plain_sizes[i]) {
			fprintf(stderr, "zlib failed\n");
			exit(1);
		}
		blocks.push_back(dst);
	}
	for (void *b : blocks) free(b);
	return timer.stop();
}

Timing time_orvo(const Fixture &fx)
{
	Timer timer;
	orvo_error error = {};
	orvo_scene *scene = orvo_load_memory(fx.file.data(), fx.file.size(), nullptr, &error);
	if (!scene) {
		char text[512];
		orvo_format_error(text, sizeof(text), &error);
		fprintf(stderr, "load failed: %s", text);
		exit(1);
	}
	orvo_free_scene(scene);
	return timer.stop();
}

} // namespace

int main(int argc, char **argv)
{
	size_t megabytes = argc > 1 ? (size_t)atoi(argv[1]) : 80;
	int runs = argc > 2 ? atoi(argv[2]) : 5;
	Fixture fx = make_fixture(megabytes);
	printf("file %.1f MB, %zu compressed arrays inflating to %.1f MB\n", fx.file.size() / 1e6, fx.compressed.size(),
	       fx.plain_total / 1e6);

	// Best of the runs, alternating which goes first.
	Timing best_zlib = {1e30, 1e30}, best_orvo = {1e30, 1e30};
	auto keep_best = [](Timing *best, Timing t) {
		if (t.wall < best->wall) best->wall = t.wall;
		if (t.cpu < best->cpu) best->cpu = t.cpu;
	};
	for (int r = 0; r < runs; r++) {
		if (r % 2 == 0) {
			keep_best(&best_zlib, time_zlib(fx));
			keep_best(&best_orvo, time_orvo(fx));
		} else {
			keep_best(&best_orvo, time_orvo(fx));
			keep_best(&best_zlib, time_zlib(fx));
		}
	}
	double mb = fx.plain_total / 1e6;
	printf("zlib alone : cpu %7.1f ms (%6.1f MB/s inflated)  wall %7.1f ms\n", best_zlib.cpu * 1e3,
	       mb / best_zlib.cpu, best_zlib.wall * 1e3);
	printf("orvo parse : cpu %7.1f ms (%6.1f MB/s inflated, %6.1f MB/s of file)  wall %7.1f ms\n",
	       best_orvo.cpu * 1e3, mb / best_orvo.cpu, fx.file.size() / 1e6 / best_orvo.cpu, best_orvo.wall * 1e3);
	printf("ratio orvo / zlib: cpu %.3f, wall %.3f (goal: at most 1.15)\n", best_orvo.cpu / best_zlib.cpu,
	       best_orvo.wall / best_zlib.wall);
	return 0;
}
