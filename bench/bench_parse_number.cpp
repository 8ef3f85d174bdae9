// Decimal conversion speed on the numbers FBX and OBJ files are made of,
// against the C library's strtod. Each data set is one comma-separated text
// of 100000 numbers; throughput is reported in bytes of text per second.
#include <benchmark/benchmark.h>

#include "orvo/core/parse_number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr int NUM_VALUES = 100000;

enum data_set {
	// Vertex positions of an FBX 7 file: float32 coordinates printed with
	// 15 significant digits ("-12.3456792831421").
	POSITIONS,
	// Normal components: unit-range values, some tiny ("-1.74845553146952e-07").
	NORMALS,
	// Fixed six decimals, as FBX 6 and OBJ writers print ("0.250000").
	FIXED6,
	// Shortest round-trip text of float32 values ("0.7853982").
	SHORT_FLOATS,
};

const char *data_set_name(data_set set)
{
	switch (set) {
	case POSITIONS: return "positions_%.15g";
	case NORMALS: return "normals_%.15g";
	case FIXED6: return "fixed_%.6f";
	case SHORT_FLOATS: return "floats_%.9g";
	}
	return "";
}

const std::string &data_text(data_set set)
{
	static std::string texts[4];
	std::string &text = texts[set];
	if (!text.empty()) return text;
	std::mt19937_64 rng(1234 + set);
	std::uniform_real_distribution<float> coord(-100.0f, 100.0f), unit(-1.0f, 1.0f);
	char buf[64];
	for (int i = 0; i < NUM_VALUES; i++) {
		switch (set) {
		case POSITIONS: snprintf(buf, sizeof(buf), "%.15g", (double)coord(rng)); break;
		case NORMALS: {
			// A unit vector's component; axis-aligned normals leave tiny
			// rounding residues, as real files show.
			float v = unit(rng);
			if (i % 7 == 0) v = std::ldexp(v, -20);
			snprintf(buf, sizeof(buf), "%.15g", (double)v);
			break;
		}
		case FIXED6: snprintf(buf, sizeof(buf), "%.6f", (double)coord(rng)); break;
		case SHORT_FLOATS: snprintf(buf, sizeof(buf), "%.9g", (double)unit(rng)); break;
		}
		if (i > 0) text += ',';
		text += buf;
	}
	return text;
}

void run_orvoi(benchmark::State &state, uint32_t flags)
{
	const std::string &text = data_text((data_set)state.range(0));
	state.SetLabel(data_set_name((data_set)state.range(0)));
	for (auto _ : state) {
		const char *p = text.data(), *stop = p + text.size();
		double sum = 0.0;
		while (p < stop) {
			const char *end;
			sum += orvoi_parse_double(p, (size_t)(stop - p), &end, flags);
			p = end + 1; // skip the comma
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_orvoi_parse_double(benchmark::State &state) { run_orvoi(state, orvoi_parse_double_init_flags()); }

void BM_orvoi_parse_double_no_fast_path(benchmark::State &state) { run_orvoi(state, 0); }

void BM_orvoi_parse_double_as_float32(benchmark::State &state) { run_orvoi(state, ORVOI_PARSE_DOUBLE_AS_FLOAT32); }

void BM_strtod(benchmark::State &state)
{
	const std::string &text = data_text((data_set)state.range(0));
	state.SetLabel(data_set_name((data_set)state.range(0)));
	for (auto _ : state) {
		const char *p = text.c_str(), *stop = p + text.size();
		double sum = 0.0;
		while (p < stop) {
			char *end;
			sum += strtod(p, &end);
			p = end + 1;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_strtof(benchmark::State &state)
{
	const std::string &text = data_text((data_set)state.range(0));
	state.SetLabel(data_set_name((data_set)state.range(0)));
	for (auto _ : state) {
		const char *p = text.c_str(), *stop = p + text.size();
		float sum = 0.0f;
		while (p < stop) {
			char *end;
			sum += strtof(p, &end);
			p = end + 1;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

BENCHMARK(BM_orvoi_parse_double)->DenseRange(POSITIONS, SHORT_FLOATS);
BENCHMARK(BM_orvoi_parse_double_no_fast_path)->DenseRange(POSITIONS, SHORT_FLOATS);
BENCHMARK(BM_strtod)->DenseRange(POSITIONS, SHORT_FLOATS);
BENCHMARK(BM_orvoi_parse_double_as_float32)->DenseRange(POSITIONS, SHORT_FLOATS);
BENCHMARK(BM_strtof)->DenseRange(POSITIONS, SHORT_FLOATS);

} // namespace

BENCHMARK_MAIN();
