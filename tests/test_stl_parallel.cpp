// The STL writer encoding a scene in chunks on several threads, against the
// writer on the calling thread alone: the same file, counts and printed
// lines, whatever thread encodes which chunk and when; and a failed write
// still leaves no partial file. Built into the ThreadSanitizer run too.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/tessaro.h"
#include "orvo/orvo.h"
#include "test_converter_util.h"

using namespace tessaro_test;

namespace {

uint32_t next_random(uint32_t *seed)
{
	*seed = *seed * 1664525u + 1013904223u;
	return *seed >> 8;
}

// A scene with a bit of everything the walk meets: many meshes, faces of 3
// to 8 corners, faces of fewer than 3 corners, corners at NaN and infinity,
// meshes placed by several nodes (one of them mirrored), a mesh without
// faces and a node without a mesh.
struct mixed_scene {
	std::vector<std::unique_ptr<test_mesh>> meshes;
	test_scene scene;
	uint64_t triangles = 0; // records the file must hold
	uint64_t meshes_placed = 0;
	uint64_t degenerate = 0;
	uint64_t non_finite = 0;

	mixed_scene()
	{
		const double nan = std::numeric_limits<double>::quiet_NaN();
		const double inf = std::numeric_limits<double>::infinity();
		uint32_t seed = 12345;
		for (int m = 0; m < 7; m++) {
			std::vector<orvo_vec3> positions;
			std::vector<std::vector<int32_t>> polygons;
			uint64_t mesh_triangles = 0, mesh_non_finite = 0, mesh_degenerate = 0;
			// A grid of quads sharing their corners.
			const int side = 12;
			for (int z = 0; z <= side; z++) {
				for (int x = 0; x <= side; x++) {
					positions.push_back({x * 0.5 + m, (double)(next_random(&seed) % 100) / 64.0, z * 0.25});
				}
			}
			for (int z = 0; z < side; z++) {
				for (int x = 0; x < side; x++) {
					int32_t a = z * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
					polygons.push_back({a, b, d, c});
					mesh_triangles += 2;
				}
			}
			// Convex polygons of 3 to 8 corners with corners of their own,
			// mixed with points and lines.
			for (int f = 0; f < 150; f++) {
				uint32_t corners = next_random(&seed) % 9; // 0 to 8
				if (corners < 3) {
					std::vector<int32_t> small;
					for (uint32_t i = 0; i < corners; i++) small.push_back(0);
					polygons.push_back(small);
					mesh_degenerate++;
					continue;
				}
				double cx = (double)(next_random(&seed) % 1000) / 10.0 - 50.0;
				double cy = (double)(next_random(&seed) % 1000) / 10.0 - 50.0;
				std::vector<int32_t> polygon;
				for (uint32_t i = 0; i < corners; i++) {
					double angle = 6.283185307179586 * i / corners;
					polygon.push_back((int32_t)positions.size());
					positions.push_back({cx + cos(angle), cy + sin(angle), (double)m});
				}
				polygons.push_back(polygon);
				mesh_triangles += corners - 2;
			}
			// Triangles with a corner at NaN or infinity, between good ones.
			int32_t bad = (int32_t)positions.size();
			positions.push_back({nan, 0, 0});
			positions.push_back({0, inf, 0});
			for (int f = 0; f < 20; f++) {
				polygons.push_back({0, 1, bad + (f % 2)});
				polygons.push_back({0, 1, side + 1});
				mesh_non_finite++;
				mesh_triangles++;
			}
			meshes.push_back(make_mesh(positions, polygons));
			// Even meshes are placed twice, once mirrored; odd ones once.
			int placements = m % 2 == 0 ? 2 : 1;
			for (int p = 0; p < placements; p++) {
				// Away from the origin, so that a box wrongly started at
				// zero shows.
				orvo_matrix to_world = translation_matrix(500 + m, 600 - m, 700 + 0.5 * m);
				if (p == 1) {
					to_world.m00 = -1;
					to_world.m11 = 2;
				}
				scene.add_node(&meshes.back()->mesh, to_world);
				if (m == 3) scene.add_node(nullptr, identity_matrix());
				triangles += mesh_triangles;
				non_finite += mesh_non_finite;
				degenerate += mesh_degenerate;
				meshes_placed++;
			}
		}
		meshes.push_back(make_mesh({{0, 0, 0}}, {}));
		scene.add_node(&meshes.back()->mesh, identity_matrix());
		meshes_placed++;
	}
};

bool same_extent(const stl_extent &a, const stl_extent &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

} // namespace

TEST(StlParallel, EveryThreadCountGivesTheSameFileCountsAndLines)
{
	mixed_scene fixture;
	const orvo_scene *scene = fixture.scene.get();

	// The reference: everything on the calling thread.
	scratch_folder dir;
	const std::string reference_name = dir.file("one_thread.stl");
	stl_counts reference = {};
	captured one;
	{
		test_encoding mode(1);
		one = capture([&] {
			return write_stl(console_stdio(), scene, reference_name.c_str(), &reference, nullptr, &mode.options) ? 1 : 0;
		});
	}
	ASSERT_EQ(one.result, 1);
	EXPECT_EQ(one.out, "");
	EXPECT_EQ(one.err, "");
	EXPECT_EQ(reference.triangles, fixture.triangles);
	EXPECT_EQ(reference.meshes, fixture.meshes_placed);
	EXPECT_EQ(reference.degenerate_faces, fixture.degenerate);
	EXPECT_EQ(reference.non_finite_triangles, fixture.non_finite);
	const std::vector<uint8_t> expected = read_file(reference_name);
	ASSERT_EQ(expected.size(), 84 + 50 * fixture.triangles);
	captured report_one = capture([&] { return report_stl(console_stdio(), reference_name.c_str(), &reference, "mm"); });
	const std::string name = dir.file("threads.stl");
	std::string expected_report = report_one.out;
	ASSERT_NE(expected_report.find(reference_name), std::string::npos);
	expected_report.replace(expected_report.find(reference_name), reference_name.size(), name);

	// One triangle per chunk, chunks that end inside a polygon's triangles
	// or hold a part of a mesh, and chunks larger than a mesh; more threads
	// than chunks, and more than the slots the encoder keeps.
	for (unsigned threads : {2u, 3u, 7u, 16u, 64u})
	for (size_t chunk : {1, 5, 64, 100000}) {
		SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk) + " triangles");
		test_encoding mode(threads, chunk);
		// Repeated: the threads meet in other orders each time.
		for (int round = 0; round < 2; round++) {
			stl_counts counts = {};
			captured two = capture(
				[&] { return write_stl(console_stdio(), scene, name.c_str(), &counts, nullptr, &mode.options) ? 1 : 0; });
			ASSERT_EQ(two.result, 1);
			EXPECT_EQ(two.out, "");
			EXPECT_EQ(two.err, "");
			EXPECT_TRUE(read_file(name) == expected);
			EXPECT_EQ(counts.triangles, reference.triangles);
			EXPECT_EQ(counts.meshes, reference.meshes);
			EXPECT_EQ(counts.degenerate_faces, reference.degenerate_faces);
			EXPECT_EQ(counts.non_finite_triangles, reference.non_finite_triangles);
			EXPECT_TRUE(same_extent(counts.extent, reference.extent));
			// The chunks were written one by one: the parallel path ran.
			if (chunk < fixture.triangles) {
				EXPECT_GT(counts.buffer_writes, 2u);
			}
			captured report_two = capture([&] { return report_stl(console_stdio(), name.c_str(), &counts, "mm"); });
			EXPECT_EQ(report_two.out, expected_report);
		}
	}
}

TEST(StlParallel, FailedWriteLeavesTheEarlierFileAndNothingElse)
{
	// 1000 triangles in chunks of 100: the header, ten chunks and the count.
	auto mesh = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<std::vector<int32_t>>(1000, {0, 1, 2}));
	test_scene scene;
	scene.add_node(&mesh->mesh, identity_matrix());
	struct failure_case {
		const char *name;
		int fail_at; // the write that fails, counted from 1
		const char *err;
	};
	const failure_case cases[] = {
		{"header", 1, "  ! cannot write OUT\n"},
		{"first chunk", 2, "  ! write failed (disk full?)\n"},
		{"a chunk in the middle", 6, "  ! write failed (disk full?)\n"},
		{"last chunk", 11, "  ! write failed (disk full?)\n"},
		{"count", 12, "  ! write failed (disk full?)\n"},
	};
	for (unsigned threads : {2u, 7u})
	for (const failure_case &tc : cases) {
		SCOPED_TRACE(std::string(tc.name) + " on " + std::to_string(threads) + " threads");
		test_encoding mode(threads, 100);
		expect_failed_write(scene.get(), tc.fail_at, tc.err, &mode.options);
	}
}

TEST(StlParallel, ProgressLinesAreTheOnesOfOneThread)
{
	// Progress shows every 2^20 faces of a mesh with the running total; the
	// chunk holding such a face is written after chunks of later faces may
	// have been encoded, and the line must still show the total up to it.
	const size_t faces = ((size_t)1 << 21) + 3;
	std::vector<std::vector<int32_t>> polygons;
	polygons.reserve(faces);
	for (size_t f = 0; f < faces; f++) {
		// Every fifth face a quad, every seventh a point: the totals differ
		// from the face numbers.
		if (f % 7 == 3) polygons.push_back({0});
		else if (f % 5 == 1) polygons.push_back({0, 1, 3, 2});
		else polygons.push_back({0, 1, 2});
	}
	auto big = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, polygons);
	auto small = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<std::vector<int32_t>>(10, {0, 1, 2}));
	test_scene scene;
	scene.add_node(&small->mesh, identity_matrix());
	scene.add_node(&big->mesh, identity_matrix());

	struct discard {
		static bool write(void *, FILE *, const void *, size_t) { return true; }
	};
	stl_write_hook hook = {discard::write, nullptr};
	std::string lines[2];
	uint64_t totals[2];
	for (int parallel = 0; parallel < 2; parallel++) {
		test_encoding mode(parallel == 1 ? 3 : 1, 1000);
		scratch_folder dir;
		stl_counts counts = {};
		captured c = capture([&] {
			return write_stl(console_stdio(), scene.get(), dir.file("big.stl").c_str(), &counts, &hook, &mode.options) ? 1 : 0;
		});
		EXPECT_EQ(c.result, 1);
		EXPECT_EQ(c.err, "");
		lines[parallel] = c.out;
		totals[parallel] = counts.triangles;
	}
	EXPECT_EQ(lines[1], lines[0]);
	EXPECT_EQ(totals[1], totals[0]);
	// After faces 2^20 and 2^21 of the big mesh: the small mesh's 10, and
	// one triangle per face up to there, two per quad, none per point.
	EXPECT_EQ(lines[0], "    1078547 triangles written...\n    2157083 triangles written...\n");
}
