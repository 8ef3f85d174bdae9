// Parsing a large binary FBX file whose geometry is stored in compressed
// arrays, against zlib alone inflating the same arrays. The parser's own
// cost (node records, values, allocation) should stay small next to the
// inflating it cannot avoid.
//
// Usage: bench_fbx_binary [megabytes of array data, default 80] [runs, default 5]

#include "fbx_writer.h"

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

// A mesh on a wavy grid: positions compress like real scans, indices like
// real quad meshes.
Fixture make_fixture(size_t megabytes)
{
	Fixture fx;
	const size_t per_mesh_vertices = 256 * 256;
	size_t bytes_per_mesh = per_mesh_vertices * 3 * 8 + per_mesh_vertices * 4 * 4;
	size_t num_meshes = megabytes * 1000000 / bytes_per_mesh + 1;

	std::vector<fbxw::Node> objects;
	uint32_t seed = 12345;
	for (size_t m = 0; m < num_meshes; m++) {
		std::vector<double> vertices;
		vertices.reserve(per_mesh_vertices * 3);
		for (size_t y = 0; y < 256; y++) {
			for (size_t x = 0; x < 256; x++) {
				seed = seed * 1664525u + 1013904223u;
				double noise = (double)(seed >> 8) / 16777216.0 * 0.001;
				vertices.push_back((double)x * 0.01);
				vertices.push_back((double)y * 0.01);
				vertices.push_back(0.1 * (double)((x * 7 + y * 3 + m) % 50) + noise);
			}
		}
		std::vector<int32_t> indices;
		indices.reserve(per_mesh_vertices * 4);
		for (int32_t y = 0; y < 255; y++) {
			for (int32_t x = 0; x < 255; x++) {
				int32_t i = y * 256 + x;
				indices.push_back(i);
				indices.push_back(i + 1);
				indices.push_back(i + 257);
				indices.push_back(-(i + 256) - 1);
			}
		}
		fbxw::Value v = fbxw::array<double>('d', vertices, true);
		fbxw::Value p = fbxw::array<int32_t>('i', indices, true);
		fx.compressed.push_back(fbxw::zlib_compress(v.payload));
		fx.plain_sizes.push_back(v.payload.size());
		fx.compressed.push_back(fbxw::zlib_compress(p.payload));
		fx.plain_sizes.push_back(p.payload.size());
		fx.plain_total += v.payload.size() + p.payload.size();

		objects.push_back(fbxw::node("Geometry", {fbxw::L((int64_t)m + 1), fbxw::S("Geometry::Grid"), fbxw::S("Mesh")},
		                             {fbxw::node("Vertices", {v}), fbxw::node("PolygonVertexIndex", {p}),
		                              fbxw::node("GeometryVersion", {fbxw::I(124)})}));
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
