// The check of what will print ("--check") alone: a model loaded once as
// the converter loads it, then checked again and again on one thread and
// on every core of the run's pool. Reports the medians of processor and
// wall time of each pass.
//
// Usage: bench_model_check MODEL [PASSES]
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "app/model_check.h"
#include "app/tessaro.h"
#include "app/worker_pool.h"
#include "bench_timing.h"
#include "orvo/orvo.h"

namespace {

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: bench_model_check MODEL [PASSES]\n");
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
	for (int threaded = 0; threaded < 2; threaded++) {
		model_check_threads threads = {run_worker_pool(), threaded ? conversion_threads() - 1 : 0, 0};
		std::vector<double> wall, cpu;
		model_check check = {};
		for (int p = 0; p < passes; p++) {
			Timer timer;
			bool ok = check_model(scene, 1.0, &k_big_block_memory, &check, &threads);
			Timing t = timer.stop();
			if (!ok) return 1;
			wall.push_back(t.wall);
			cpu.push_back(t.cpu);
		}
		char line[256];
		format_check(line, sizeof(line), &check);
		printf("%-10s %llu triangles (%s): wall %.4f s, cpu %.4f s (medians of %d)\n",
		       threaded ? "threads" : "one thread", (unsigned long long)check.triangles, line, median(wall), median(cpu),
		       passes);
	}
	orvo_free_scene(scene);
	return 0;
}
