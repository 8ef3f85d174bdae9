// The STL encoding alone: a model loaded once as the converter loads it,
// then written again and again through a write that discards the bytes, so
// that neither reading nor the system's file writes are timed. Reports the
// processor and wall time of each pass on one thread and on every core.
//
// Usage: bench_stl_encode MODEL [PASSES]
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "app/stl_writer.h"
#include "app/tessaro.h"
#include "bench_timing.h"
#include "orvo/orvo.h"

namespace {

bool discard(void *user, FILE *, const void *data, size_t size)
{
	// Touches the bytes as a write would read them.
	const unsigned char *bytes = (const unsigned char *)data;
	unsigned *sum = (unsigned *)user;
	for (size_t i = 0; i < size; i += 64) *sum += bytes[i];
	return true;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: bench_stl_encode MODEL [PASSES]\n");
		return 2;
	}
	int passes = argc > 2 ? atoi(argv[2]) : 7;
	orvo_load_options options = converter_load_options();
	orvo_error error;
	orvo_scene *scene = orvo_load_file(argv[1], &options, &error);
	if (!scene) {
		fprintf(stderr, "cannot load %s\n", argv[1]);
		return 1;
	}
	unsigned sum = 0;
	stl_write_hook hook = {discard, &sum};
	for (int threaded = 0; threaded < 2; threaded++) {
		stl_write_options write_options = stl_default_write_options();
		if (!threaded) write_options.threads = 1;
		std::vector<double> wall, cpu;
		uint64_t triangles = 0;
		for (int p = 0; p < passes; p++) {
			stl_counts counts;
			Timer timer;
			bool ok = write_stl(console_stdio(), scene, "/tmp/bench_stl_encode.stl", &counts, &hook, &write_options);
			Timing t = timer.stop();
			if (!ok) return 1;
			wall.push_back(t.wall);
			cpu.push_back(t.cpu);
			triangles = counts.triangles;
		}
		printf("%-10s %llu triangles: wall %.4f s, cpu %.4f s (medians of %d)\n", threaded ? "threads" : "one thread",
		       (unsigned long long)triangles, median(wall), median(cpu), passes);
	}
	remove("/tmp/bench_stl_encode.stl");
	orvo_free_scene(scene);
	return sum == 1 ? 3 : 0;
}
