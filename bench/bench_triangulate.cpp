// Triangulation of one n-corner face, n from 10^3 to 10^7: a face whose
// corners cycle over six positions (folded onto itself, the worst case
// that used to take quadratic time) and a sound star-shaped face. Time per
// corner should grow no faster than log n: compare the "ns/corner" column
// across sizes.
#include <benchmark/benchmark.h>

#include "orvo/orvo.h"

#include <math.h>

#include <vector>

namespace {

struct Face {
	std::vector<orvo_vec3> values;
	std::vector<uint32_t> indices;
	orvo_mesh mesh = {};
	orvo_face face = {};
};

void make_face(Face *f, uint32_t n, bool folded)
{
	f->values.assign(1, orvo_vec3{0, 0, 0});
	const orvo_vec3 ring[6] = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {2, 2, 0}, {0, 2, 0}, {-1, 1, 0}};
	uint32_t seed = 12345;
	for (uint32_t k = 0; k < n; k++) {
		if (folded) {
			f->values.push_back(ring[k % 6]);
		} else {
			seed = seed * 1664525u + 1013904223u;
			double r = 1.0 + (double)(seed >> 8) / (double)(1u << 24);
			double a = 2.0 * M_PI * k / n;
			f->values.push_back({r * cos(a), r * sin(a), 0});
		}
	}
	f->indices.resize(n);
	for (uint32_t k = 0; k < n; k++) f->indices[k] = k;
	f->mesh.num_indices = n;
	f->mesh.vertex_position.present = true;
	f->mesh.vertex_position.values = {f->values.data() + 1, n};
	f->mesh.vertex_position.indices = {f->indices.data(), n};
	f->face = {0, n};
}

void triangulate(benchmark::State &state, bool folded)
{
	uint32_t n = (uint32_t)state.range(0);
	Face f;
	make_face(&f, n, folded);
	std::vector<uint32_t> out((size_t)n * 3);
	bool fan = false;
	for (auto _ : state) {
		uint32_t count = orvo_catch_triangulate_face_fan(nullptr, out.data(), out.size(), &f.mesh, f.face, &fan);
		benchmark::DoNotOptimize(count);
	}
	state.counters["ns/corner"] =
	    benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
	state.counters["fan"] = fan ? 1 : 0;
}

void BM_FoldedFace(benchmark::State &state) { triangulate(state, true); }
void BM_StarShapedFace(benchmark::State &state) { triangulate(state, false); }

} // namespace

BENCHMARK(BM_FoldedFace)->RangeMultiplier(10)->Range(1000, 10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarShapedFace)->RangeMultiplier(10)->Range(1000, 10000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
