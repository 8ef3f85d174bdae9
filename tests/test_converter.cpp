// The converter's writing half, fed with hand-built scenes, and its small
// text and name helpers.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/tessaro.h"
#include "app/triangle_walk.h"
#include "orvo/orvo.h"
#include "gltf_writer.h"
#include "test_converter_util.h"

using namespace tessaro_test;

namespace {

void append_u32(std::vector<uint8_t> &bytes, uint32_t v)
{
	for (int i = 0; i < 4; i++) bytes.push_back((uint8_t)(v >> (8 * i)));
}

void append_f32(std::vector<uint8_t> &bytes, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, sizeof(bits));
	append_u32(bytes, bits);
}

void append_vec(std::vector<uint8_t> &bytes, const stl_vec &v)
{
	append_f32(bytes, v.x);
	append_f32(bytes, v.y);
	append_f32(bytes, v.z);
}

bool same_bits(float a, float b) { return memcmp(&a, &b, sizeof(float)) == 0; }

std::string ok_line(const std::string &output, uint64_t triangles, uint64_t meshes, const std::string &size)
{
	return "  OK  " + output + "  (" + std::to_string(triangles) + " triangles from " + std::to_string(meshes) +
	       (meshes == 1 ? " mesh, " : " meshes, ") + size + ")\n";
}

const char *k_no_triangles = "  ! no triangles found (file has no mesh geometry)\n";

// The size line under the OK line, for a box of the given sides.
std::string size_line(const std::string &x, const std::string &y, const std::string &z)
{
	return "      size " + x + " x " + y + " x " + z + "\n";
}

// One triangle, placed by one node, written with every byte checked.
struct placed_triangle_case {
	const char *name;
	std::vector<orvo_vec3> positions;
	std::vector<int32_t> polygon;
	orvo_matrix mesh_to_world;
	double scale;
	stl_vec normal;
	stl_vec corners[3];
	const char *size; // the size line's sides
};

} // namespace

TEST(StlWriter, OneTriangleGivesExactFileBytes)
{
	const float r2 = (float)(1.0 / sqrt(2.0));
	const std::vector<placed_triangle_case> cases = {
		{"translated node", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, translation_matrix(10, 20, 30), 1.0,
		 {0, 0, 1}, {{10, 20, 30}, {11, 20, 30}, {10, 21, 30}}, "1.0 x 1.0 x 0.0"},
		{"scaled node", {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}, {0, 1, 2}, scale_matrix(2, 3, 4), 1.0, {0, 0, 1},
		 {{2, 3, 4}, {4, 3, 4}, {2, 6, 4}}, "2.0 x 3.0 x 0.0"},
		{"output scale after the node matrix", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2},
		 translation_matrix(10, 20, 30), 0.5, {0, 0, 1}, {{5, 10, 15}, {5.5f, 10, 15}, {5, 10.5f, 15}}, "0.5 x 0.5 x 0.0"},
		{"corner index -1 reads the zero value", {{5, 5, 5}, {6, 5, 5}}, {-1, 0, 1}, translation_matrix(1, 2, 3),
		 1.0, {0, r2, -r2}, {{1, 2, 3}, {6, 7, 8}, {7, 7, 8}}, "6.0 x 5.0 x 5.0"},
		// Mirrored in x: the last two corners trade places so that the facet
		// keeps facing the side it faced before mirroring.
		{"mirrored node", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, scale_matrix(-1, 1, 1), 1.0, {0, 0, 1},
		 {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, "1.0 x 1.0 x 0.0"},
		// Scaling a zero by -1 gives a negative zero; it is written as such.
		{"negative output scale mirrors too", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, identity_matrix(), -1.0,
		 {0, 0, -1}, {{-0.0f, -0.0f, -0.0f}, {-0.0f, -1, -0.0f}, {-1, -0.0f, -0.0f}}, "1.0 x 1.0 x 0.0"},
		// Just below the midpoint between the largest float and 2^128.
		{"coordinates just above the float range round down", {{0, 0, 0}, {0x1.fffffefffffffp127, 0, 0}, {0, 1, 0}},
		 {0, 1, 2}, identity_matrix(), 1.0, {0, 0, 1},
		 {{0, 0, 0}, {std::numeric_limits<float>::max(), 0, 0}, {0, 1, 0}}, "3.4e+38 x 1.0 x 0.0"},
	};
	for (const placed_triangle_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scoped_scale scale(tc.scale);
		scratch_folder dir;
		const std::string output = dir.file("one.stl");
		auto mesh = make_mesh(tc.positions, {tc.polygon});
		test_scene scene;
		scene.add_node(&mesh->mesh, tc.mesh_to_world);

		captured c = capture([&] { return convert_scene(console_stdio(), scene.get(), output.c_str()); });
		EXPECT_EQ(c.result, 1);
		EXPECT_EQ(c.err, "");
		EXPECT_EQ(c.out, ok_line(output, 1, 1, "134.0 B") + "      size " + tc.size + "\n");

		// Header, count, corners and attribute byte for byte. The normal is
		// compared by value: the sign of a zero component is an accident of
		// the cross product.
		std::vector<uint8_t> expected = expected_stl_header();
		append_u32(expected, 1);
		append_vec(expected, tc.normal);
		for (const stl_vec &corner : tc.corners) append_vec(expected, corner);
		expected.push_back(0);
		expected.push_back(0);
		std::vector<uint8_t> bytes = read_file(output);
		ASSERT_EQ(bytes.size(), expected.size());
		EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 84, expected.begin()));
		EXPECT_TRUE(std::equal(bytes.begin() + 96, bytes.end(), expected.begin() + 96));
		stl_file stl = decode_stl(bytes);
		ASSERT_EQ(stl.records.size(), 1u);
		EXPECT_EQ(stl.records[0].normal.x, tc.normal.x);
		EXPECT_EQ(stl.records[0].normal.y, tc.normal.y);
		EXPECT_EQ(stl.records[0].normal.z, tc.normal.z);
	}
}

TEST(StlWriter, PolygonsBecomeCornersMinusTwoRecordsCoveringTheFace)
{
	struct polygon_case {
		const char *name;
		std::vector<orvo_vec3> positions;
		double area;
	};
	std::vector<orvo_vec3> circle;
	for (int i = 0; i < 200; i++) {
		double a = 2.0 * M_PI * i / 200.0;
		circle.push_back({cos(a), sin(a), 0.0});
	}
	const std::vector<polygon_case> cases = {
		{"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1.0},
		{"quad with a short 1-3 diagonal", {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {0, 1, 0}}, 2.5},
		{"pentagon", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}}, 3.0},
		// Larger than the index scratch the writer starts with.
		{"200-gon", circle, 100.0 * sin(2.0 * M_PI / 200.0)},
	};
	for (const polygon_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		const std::string output = dir.file("poly.stl");
		std::vector<int32_t> polygon;
		for (size_t i = 0; i < tc.positions.size(); i++) polygon.push_back((int32_t)i);
		auto mesh = make_mesh(tc.positions, {polygon});
		test_scene scene;
		scene.add_node(&mesh->mesh, identity_matrix());

		stl_counts counts = {};
		testing::internal::CaptureStderr();
		EXPECT_TRUE(write_stl(console_stdio(), scene.get(), output.c_str(), &counts));
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

		const size_t expected_triangles = tc.positions.size() - 2;
		EXPECT_EQ(counts.triangles, expected_triangles);
		EXPECT_EQ(counts.meshes, 1u);
		stl_file stl = read_stl(output);
		ASSERT_TRUE(stl.well_formed);
		EXPECT_EQ(stl.count, expected_triangles);
		ASSERT_EQ(stl.records.size(), expected_triangles);

		// The records are the triangulator's triangles, corner for corner.
		std::vector<uint32_t> tri(3 * expected_triangles);
		ASSERT_EQ(orvo_triangulate_face(tri.data(), tri.size(), &mesh->mesh, mesh->faces[0]), expected_triangles);
		double area = 0.0;
		for (size_t t = 0; t < expected_triangles; t++) {
			const stl_record &r = stl.records[t];
			for (int c = 0; c < 3; c++) {
				const orvo_vec3 &p = tc.positions[mesh->indices[tri[3 * t + c]]];
				EXPECT_TRUE(same_bits(r.corners[c].x, (float)p.x) && same_bits(r.corners[c].y, (float)p.y) &&
				            same_bits(r.corners[c].z, (float)p.z))
					<< "triangle " << t << " corner " << c;
			}
			EXPECT_NEAR(r.normal.x, 0.0f, 1e-6f);
			EXPECT_NEAR(r.normal.y, 0.0f, 1e-6f);
			EXPECT_NEAR(r.normal.z, 1.0f, 1e-6f);
			EXPECT_EQ(r.attribute[0], 0);
			EXPECT_EQ(r.attribute[1], 0);
			area += triangle_area(r);
		}
		EXPECT_NEAR(area, tc.area, 1e-5);
	}
}

TEST(StlWriter, MeshSharedByTwoNodesIsWrittenOncePerNodeWithItsMatrix)
{
	scratch_folder dir;
	const std::string output = dir.file("shared.stl");
	auto mesh = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	test_scene scene;
	scene.add_node(&mesh->mesh, translation_matrix(0, 0, 7));
	scene.add_node(nullptr, translation_matrix(100, 100, 100)); // a node without a mesh writes nothing
	scene.add_node(&mesh->mesh, scale_matrix(3, 3, 3));

	captured c = capture([&] { return convert_scene(console_stdio(), scene.get(), output.c_str()); });
	EXPECT_EQ(c.result, 1);
	EXPECT_EQ(c.out, ok_line(output, 2, 2, "184.0 B") + size_line("3.0", "3.0", "7.0"));
	EXPECT_EQ(c.err, "");

	stl_file stl = read_stl(output);
	ASSERT_EQ(stl.records.size(), 2u);
	EXPECT_EQ(stl.count, 2u);
	const stl_vec first[3] = {{0, 0, 7}, {1, 0, 7}, {0, 1, 7}};
	const stl_vec second[3] = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}};
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(stl.records[0].corners[k].x, first[k].x);
		EXPECT_EQ(stl.records[0].corners[k].y, first[k].y);
		EXPECT_EQ(stl.records[0].corners[k].z, first[k].z);
		EXPECT_EQ(stl.records[1].corners[k].x, second[k].x);
		EXPECT_EQ(stl.records[1].corners[k].y, second[k].y);
		EXPECT_EQ(stl.records[1].corners[k].z, second[k].z);
	}
}

TEST(StlWriter, SharedAndMissingPositionsAreTransformedPerNodeOfEachMesh)
{
	// A big mesh placed twice, then a smaller one: the corners of every
	// record must use the matrix of its own node and values of its own
	// mesh, also where a corner has no position (-1 stands for the origin
	// of the mesh) and where several faces share a value.
	scratch_folder dir;
	const std::string output = dir.file("placed.stl");
	auto big = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}},
	                     {{0, 1, 3}, {1, 4, 2, -1}, {-1, 3, 2}});
	auto small = make_mesh({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {{0, 1, 2}});
	test_scene scene;
	scene.add_node(&big->mesh, translation_matrix(10, 0, 0));
	scene.add_node(&big->mesh, scale_matrix(2, 3, 4));
	scene.add_node(&small->mesh, translation_matrix(0, 0, -5));

	captured c = capture([&] { return convert_scene(console_stdio(), scene.get(), output.c_str()); });
	EXPECT_EQ(c.result, 1);
	EXPECT_EQ(c.err, "");

	stl_file stl = read_stl(output);
	ASSERT_EQ(stl.records.size(), 9u);
	// Corners in mesh space of each record, in order; the quad's two
	// triangles are matched as a set since the cut is the triangulator's
	// choice.
	const stl_vec O = {0, 0, 0}, A = {1, 0, 0}, B = {1, 1, 0}, C = {0, 1, 0}, E = {2, 0, 0};
	struct placement {
		double sx, sy, sz, tx, ty, tz;
	};
	const placement placements[2] = {{1, 1, 1, 10, 0, 0}, {2, 3, 4, 0, 0, 0}};
	auto place = [](const placement &p, stl_vec v) {
		return stl_vec{(float)(v.x * p.sx + p.tx), (float)(v.y * p.sy + p.ty), (float)(v.z * p.sz + p.tz)};
	};
	auto same = [](const stl_vec &a, const stl_vec &b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
	for (int n = 0; n < 2; n++) {
		SCOPED_TRACE(n);
		const placement &p = placements[n];
		const stl_vec first[3] = {O, A, C};
		const stl_vec last[3] = {O, C, B};
		for (int k = 0; k < 3; k++) {
			EXPECT_TRUE(same(stl.records[n * 4 + 0].corners[k], place(p, first[k]))) << "first, corner " << k;
			EXPECT_TRUE(same(stl.records[n * 4 + 3].corners[k], place(p, last[k]))) << "last, corner " << k;
		}
		// The quad A E B O: every corner of its triangles is one of those.
		const stl_vec quad[4] = {A, E, B, O};
		for (int t = 1; t <= 2; t++) {
			for (int k = 0; k < 3; k++) {
				bool found = false;
				for (const stl_vec &q : quad) found = found || same(stl.records[n * 4 + t].corners[k], place(p, q));
				EXPECT_TRUE(found) << "quad triangle " << t << ", corner " << k;
			}
		}
	}
	const stl_vec small_corners[3] = {{5, 5, 0}, {6, 5, 0}, {5, 6, 0}};
	for (int k = 0; k < 3; k++) EXPECT_TRUE(same(stl.records[8].corners[k], small_corners[k])) << "corner " << k;
}

TEST(StlWriter, TrianglesWithoutAreaGetTheUpNormal)
{
	struct flat_case {
		const char *name;
		std::vector<orvo_vec3> positions;
	};
	const std::vector<flat_case> cases = {
		{"collinear corners", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
		{"one point thrice", {{4, 5, 6}, {4, 5, 6}, {4, 5, 6}}},
		{"two corners equal", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
	};
	for (const flat_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		const std::string output = dir.file("flat.stl");
		auto mesh = make_mesh(tc.positions, {{0, 1, 2}});
		test_scene scene;
		scene.add_node(&mesh->mesh, identity_matrix());
		stl_counts counts = {};
		EXPECT_TRUE(write_stl(console_stdio(), scene.get(), output.c_str(), &counts));
		stl_file stl = read_stl(output);
		ASSERT_EQ(stl.records.size(), 1u);
		const stl_record &r = stl.records[0];
		EXPECT_TRUE(same_bits(r.normal.x, 0.0f) && same_bits(r.normal.y, 0.0f) && same_bits(r.normal.z, 1.0f))
			<< r.normal.x << " " << r.normal.y << " " << r.normal.z;
		// The corners are still written as they are.
		EXPECT_TRUE(same_bits(r.corners[1].x, (float)tc.positions[1].x));
	}
}

TEST(StlWriter, RecordsGoOutInWholeBuffersOf4096)
{
	struct buffer_case {
		size_t triangles;
		uint64_t writes;
	};
	const buffer_case cases[] = {{1, 1}, {4095, 1}, {4096, 1}, {4097, 2}, {8192, 2}, {8193, 3}};
	for (const buffer_case &tc : cases) {
		SCOPED_TRACE(tc.triangles);
		scratch_folder dir;
		const std::string output = dir.file("many.stl");
		// Triangle i sits at x = i, so every record can be told apart.
		std::vector<orvo_vec3> positions;
		std::vector<std::vector<int32_t>> polygons;
		for (size_t i = 0; i < tc.triangles; i++) {
			positions.push_back({(double)i, 0, 0});
			positions.push_back({(double)i + 1, 0, 0});
			positions.push_back({(double)i, 1, 0});
			int32_t b = (int32_t)(3 * i);
			polygons.push_back({b, b + 1, b + 2});
		}
		auto mesh = make_mesh(positions, polygons);
		test_scene scene;
		scene.add_node(&mesh->mesh, identity_matrix());

		stl_counts counts = {};
		EXPECT_TRUE(write_stl(console_stdio(), scene.get(), output.c_str(), &counts));
		EXPECT_EQ(counts.triangles, tc.triangles);
		EXPECT_EQ(counts.buffer_writes, tc.writes);

		stl_file stl = read_stl(output);
		ASSERT_TRUE(stl.well_formed);
		EXPECT_EQ(stl.header, expected_stl_header());
		EXPECT_EQ(stl.count, tc.triangles);
		ASSERT_EQ(stl.records.size(), tc.triangles);
		size_t wrong = 0;
		for (size_t i = 0; i < tc.triangles; i++) {
			const stl_record &r = stl.records[i];
			bool good = r.corners[0].x == (float)i && r.corners[1].x == (float)(i + 1) && r.corners[2].x == (float)i &&
			            r.corners[2].y == 1.0f && r.normal.z == 1.0f && r.attribute[0] == 0 && r.attribute[1] == 0;
			if (!good && wrong++ == 0) ADD_FAILURE() << "record " << i << " is not triangle " << i;
		}
		EXPECT_EQ(wrong, 0u);
	}
}

TEST(StlWriter, SceneWithoutTrianglesWritesNoFileAndFails)
{
	auto with_faces = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	auto no_faces = make_mesh({{0, 0, 0}}, {});
	auto only_degenerate = make_mesh({{0, 0, 0}, {1, 0, 0}}, {{0}, {0, 1}, {}});
	struct empty_case {
		const char *name;
		std::function<void(test_scene &)> build;
		uint64_t meshes;
		uint64_t degenerate;
	};
	const std::vector<empty_case> cases = {
		{"only the root node", [](test_scene &) {}, 0, 0},
		{"nodes without meshes", [](test_scene &s) { s.add_node(nullptr, identity_matrix()); }, 0, 0},
		// The root node is never written, even if it carries a mesh.
		{"mesh on the root node", [&](test_scene &s) { s.node_list[0]->mesh = &with_faces->mesh; }, 0, 0},
		{"mesh without faces", [&](test_scene &s) { s.add_node(&no_faces->mesh, identity_matrix()); }, 1, 0},
		{"only points and lines", [&](test_scene &s) { s.add_node(&only_degenerate->mesh, identity_matrix()); }, 1,
		 3},
	};
	for (const empty_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		const std::string output = dir.file("empty.stl");
		test_scene scene;
		tc.build(scene);

		stl_counts counts = {};
		EXPECT_TRUE(write_stl(console_stdio(), scene.get(), output.c_str(), &counts));
		EXPECT_EQ(counts.triangles, 0u);
		EXPECT_EQ(counts.meshes, tc.meshes);
		EXPECT_EQ(counts.degenerate_faces, tc.degenerate);
		EXPECT_EQ(counts.buffer_writes, 0u);
		EXPECT_EQ(folder_entries(dir), std::vector<std::string>{});

		// An earlier file of the output's name is not replaced by an empty
		// one.
		const std::string earlier = "an earlier conversion";
		write_file(output, earlier);
		captured c = capture([&] { return convert_scene(console_stdio(), scene.get(), output.c_str()); });
		EXPECT_EQ(c.result, 0);
		EXPECT_EQ(c.out, "");
		EXPECT_EQ(c.err, k_no_triangles);
		EXPECT_EQ(read_file(output), std::vector<uint8_t>(earlier.begin(), earlier.end()));
		EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"empty.stl"});
	}
}

TEST(StlWriter, SkippedPointAndLineFacesAreReported)
{
	struct degenerate_case {
		const char *name;
		std::vector<std::vector<int32_t>> polygons;
		std::string extra_line;
	};
	const std::vector<degenerate_case> cases = {
		{"none", {{0, 1, 2}}, ""},
		{"one point", {{0}, {0, 1, 2}}, "      (1 degenerate face skipped)\n"},
		{"a point, a line and an empty face", {{0, 1, 2}, {1}, {1, 2}, {}, {2, 1, 0}},
		 "      (3 degenerate faces skipped)\n"},
	};
	for (const degenerate_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		const std::string output = dir.file("deg.stl");
		auto mesh = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, tc.polygons);
		test_scene scene;
		scene.add_node(&mesh->mesh, identity_matrix());
		uint64_t triangles = 0;
		for (const auto &p : tc.polygons) triangles += p.size() >= 3 ? p.size() - 2 : 0;

		captured c = capture([&] { return convert_scene(console_stdio(), scene.get(), output.c_str()); });
		EXPECT_EQ(c.result, 1);
		char size[32];
		snprintf(size, sizeof(size), "%d.0 B", (int)(84 + 50 * triangles));
		EXPECT_EQ(c.out, ok_line(output, triangles, 1, size) + size_line("1.0", "1.0", "0.0") + tc.extra_line);
		EXPECT_EQ(read_stl(output).records.size(), triangles);
	}
}

// A closed unit cube, every face wound counter-clockwise seen from outside.
static std::unique_ptr<test_mesh> make_cube()
{
	return make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
	                 {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}});
}

TEST(StlWriter, ClosedPartsFaceOutwardAlsoWhenMirrored)
{
	orvo_matrix quarter_turn = {}; // 90 degrees about z: x -> y, y -> -x
	quarter_turn.m10 = 1.0;
	quarter_turn.m01 = -1.0;
	quarter_turn.m22 = 1.0;
	orvo_matrix mirrored_moved = scale_matrix(2, -1, 1);
	mirrored_moved.m03 = 5.0;
	mirrored_moved.m23 = -3.0;
	struct placement_case {
		const char *name;
		orvo_matrix mesh_to_world;
		double scale;
		double volume;
	};
	const std::vector<placement_case> cases = {
		{"identity", identity_matrix(), 1.0, 1.0},
		{"quarter turn", quarter_turn, 1.0, 1.0},
		{"mirrored in x", scale_matrix(-1, 1, 1), 1.0, 1.0},
		{"mirrored in all axes", scale_matrix(-1, -1, -1), 1.0, 1.0},
		{"mirrored, stretched and moved", mirrored_moved, 1.0, 2.0},
		{"negative output scale", identity_matrix(), -2.0, 8.0},
		{"mirrored node and negative output scale", scale_matrix(-1, 1, 1), -1.0, 1.0},
	};
	for (const placement_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scoped_scale scale(tc.scale);
		scratch_folder dir;
		const std::string output = dir.file("cube.stl");
		auto cube = make_cube();
		test_scene scene;
		scene.add_node(&cube->mesh, tc.mesh_to_world);

		stl_counts counts = {};
		ASSERT_TRUE(write_stl(console_stdio(), scene.get(), output.c_str(), &counts));
		stl_file stl = read_stl(output);
		ASSERT_EQ(stl.records.size(), 12u);
		EXPECT_NEAR(signed_volume(stl.records), tc.volume, 1e-9);

		// Every facet normal points away from the centre of the part.
		stl_vec centre = {0, 0, 0};
		for (const stl_record &r : stl.records)
			for (const stl_vec &c : r.corners) {
				centre.x += c.x / 36.0f;
				centre.y += c.y / 36.0f;
				centre.z += c.z / 36.0f;
			}
		for (size_t i = 0; i < stl.records.size(); i++) {
			const stl_record &r = stl.records[i];
			stl_vec middle = {(r.corners[0].x + r.corners[1].x + r.corners[2].x) / 3.0f,
			                  (r.corners[0].y + r.corners[1].y + r.corners[2].y) / 3.0f,
			                  (r.corners[0].z + r.corners[1].z + r.corners[2].z) / 3.0f};
			stl_vec away = sub(middle, centre);
			EXPECT_GT(r.normal.x * away.x + r.normal.y * away.y + r.normal.z * away.z, 0.0f) << "facet " << i;
			EXPECT_NEAR(r.normal.x * r.normal.x + r.normal.y * r.normal.y + r.normal.z * r.normal.z, 1.0f, 1e-6f);
		}
	}
}

TEST(StlWriter, OutputThatCannotBeCreatedIsReported)
{
	scratch_folder dir;
	const std::string output = dir.file("no-such-folder/out.stl");
	auto mesh = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	test_scene scene;
	scene.add_node(&mesh->mesh, identity_matrix());
	captured c = capture([&] { return convert_scene(console_stdio(), scene.get(), output.c_str()); });
	EXPECT_EQ(c.result, 0);
	EXPECT_EQ(c.out, "");
	EXPECT_EQ(c.err, "  ! cannot write " + output + "\n      (its folder does not exist)\n");
}

TEST(StlWriter, FailedWriteLeavesTheEarlierFileAndNothingElse)
{
	struct failure_case {
		const char *name;
		size_t triangles;
		int fail_at;      // the write call that fails: 1 the header, then buffers, then the count
		const char *err;
		uint64_t triangles_reached; // the walk stops at the first failed buffer
	};
	// Writing on a second thread, the walk learns of a failed buffer when it
	// hands over the next one, so it may encode up to one buffer more.
	const failure_case cases[] = {
		{"header", 3, 1, "  ! cannot write OUT\n", 0},
		{"full buffer during the walk", 5000, 2, "  ! write failed (disk full?)\n", 4096},
		{"second full buffer", 9000, 3, "  ! write failed (disk full?)\n", 8192},
		{"last partial buffer", 5000, 3, "  ! write failed (disk full?)\n", 5000},
		{"count", 3, 3, "  ! write failed (disk full?)\n", 3},
	};
	for (const failure_case &tc : cases)
	for (bool background : {false, true}) {
		SCOPED_TRACE(tc.name);
		SCOPED_TRACE(background ? "writes on a second thread" : "writes in turn");
		// Never cut into chunks: one buffer is written behind the next.
		test_encoding mode(background ? 2 : 1, STL_CHUNK_TRIANGLES, UINT64_MAX);
		std::vector<orvo_vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
		std::vector<std::vector<int32_t>> polygons(tc.triangles, std::vector<int32_t>{0, 1, 2});
		auto mesh = make_mesh(positions, polygons);
		test_scene scene;
		scene.add_node(&mesh->mesh, identity_matrix());

		stl_counts counts = expect_failed_write(scene.get(), tc.fail_at, tc.err, &mode.options);
		if (background) {
			EXPECT_GE(counts.triangles, tc.triangles_reached);
			EXPECT_LE(counts.triangles, std::min<uint64_t>(tc.triangles, tc.triangles_reached + STL_BUFFER_RECORDS));
		} else {
			EXPECT_EQ(counts.triangles, tc.triangles_reached);
		}
	}
}

TEST(StlWriter, WritingOnASecondThreadGivesTheSameFile)
{
	// Every triangle different, over several full buffers and a partial
	// one, in two meshes; the writes themselves done by the test's hook so
	// that their sizes and order can be compared too.
	std::vector<orvo_vec3> positions;
	std::vector<std::vector<int32_t>> polygons;
	for (int i = 0; i < 9000; i++) {
		positions.push_back({(double)i, 0.25 * i, 1});
		positions.push_back({(double)i + 1, 0, -0.5 * i});
		polygons.push_back({(int32_t)(2 * i), (int32_t)(2 * i + 1), i > 0 ? (int32_t)(2 * i - 1) : -1});
	}
	auto mesh = make_mesh(positions, polygons);
	test_scene scene;
	scene.add_node(&mesh->mesh, translation_matrix(1, 2, 3));
	scene.add_node(&mesh->mesh, scale_matrix(-1, 2, 1));

	struct recorded {
		std::vector<size_t> sizes;
		static bool write(void *user, FILE *file, const void *data, size_t size)
		{
			((recorded *)user)->sizes.push_back(size);
			return fwrite(data, 1, size, file) == size;
		}
	};
	std::vector<uint8_t> files[2];
	recorded writes[2];
	for (int background = 0; background < 2; background++) {
		test_encoding mode(background == 1 ? 2 : 1, STL_CHUNK_TRIANGLES, UINT64_MAX);
		scratch_folder dir;
		const std::string output = dir.file("grid.stl");
		stl_write_hook hook = {recorded::write, &writes[background]};
		stl_counts counts = {};
		EXPECT_TRUE(write_stl(console_stdio(), scene.get(), output.c_str(), &counts, &hook, &mode.options));
		EXPECT_EQ(counts.triangles, 18000u);
		EXPECT_EQ(counts.buffer_writes, 5u);
		files[background] = read_file(output);
		EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"grid.stl"});
	}
	EXPECT_EQ(files[0].size(), 84u + 50u * 18000u);
	EXPECT_TRUE(files[0] == files[1]);
	EXPECT_EQ(writes[0].sizes, writes[1].sizes);
	EXPECT_EQ(writes[0].sizes,
	          (std::vector<size_t>{84, 4096 * 50, 4096 * 50, 4096 * 50, 4096 * 50, (18000 - 4 * 4096) * 50, 4}));
}

TEST(StlWriter, CompleteFileReplacesTheEarlierOneAndNothingElseIsLeft)
{
	auto mesh = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	test_scene scene;
	scene.add_node(&mesh->mesh, identity_matrix());
	scratch_folder dir;
	const std::string output = dir.file("model.stl");
	// Longer than the new file: a file written in place without truncation
	// would keep its tail.
	write_file(output, std::string(1000, 'x'));
	// A file whose name looks like a temporary file's stays as it is.
	write_file(dir.file("model.stl.tmp"), "other");

	stl_counts counts = {};
	EXPECT_TRUE(write_stl(console_stdio(), scene.get(), output.c_str(), &counts));
	stl_file stl = read_stl(output);
	ASSERT_TRUE(stl.well_formed);
	EXPECT_EQ(stl.count, 1u);
	EXPECT_EQ(stl.records.size(), 1u);
	EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"model.stl", "model.stl.tmp"}));
	EXPECT_EQ(read_file(dir.file("model.stl.tmp")), (std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'}));
}

TEST(StlWriter, TrianglesWithACornerAtInfinityOrNaNAreLeftOut)
{
	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct non_finite_case {
		const char *name;
		std::vector<orvo_vec3> bad; // the corners of the triangle that must be left out
		orvo_matrix mesh_to_world;
		double scale;
	};
	const std::vector<non_finite_case> cases = {
		{"NaN", {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}, identity_matrix(), 1.0},
		{"negative NaN in z", {{0, 0, 0}, {1, 0, 0}, {0, 1, -nan}}, identity_matrix(), 1.0},
		{"infinity", {{-inf, 0, 0}, {1, 0, 0}, {0, 1, 0}}, identity_matrix(), 1.0},
		// Finite in the file, beyond the float range once placed or scaled:
		// it would be written as infinity.
		{"beyond the float range after the node's scale", {{0, 0, 0}, {1e37, 0, 0}, {0, 1, 0}},
		 scale_matrix(1e3, 1, 1), 1.0},
		{"beyond the float range after the output scale", {{0, 0, 0}, {0, 0, 1e36}, {0, 1, 0}}, identity_matrix(),
		 1e3},
		{"infinity times zero in the node matrix", {{0, 0, 0}, {1, inf, 0}, {0, 1, 0}}, scale_matrix(1, 0, 1), 1.0},
	};
	for (const non_finite_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scoped_scale scale(tc.scale);
		// Two good triangles around the bad one, and the bad one again in a
		// quad with a good corner.
		std::vector<orvo_vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
		positions.insert(positions.end(), tc.bad.begin(), tc.bad.end());
		auto mesh = make_mesh(positions, {{0, 1, 2}, {3, 4, 5}, {2, 1, 0}, {3, 4, 5, 0}});
		test_scene scene;
		scene.add_node(&mesh->mesh, tc.mesh_to_world);
		scratch_folder dir;
		const std::string output = dir.file("model.stl");

		captured c = capture([&] { return convert_scene(console_stdio(), scene.get(), output.c_str()); });
		EXPECT_EQ(c.result, 1);
		EXPECT_EQ(c.err, "");
		// The quad's two triangles both hold the bad corner, or one of
		// them does: the records that remain are finite either way.
		stl_file stl = read_stl(output);
		ASSERT_TRUE(stl.well_formed);
		EXPECT_EQ(stl.count, stl.records.size());
		ASSERT_GE(stl.records.size(), 2u);
		ASSERT_LE(stl.records.size(), 3u);
		for (const stl_record &r : stl.records) {
			for (const stl_vec &p : r.corners) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
			EXPECT_TRUE(std::isfinite(r.normal.x) && std::isfinite(r.normal.y) && std::isfinite(r.normal.z));
		}
		size_t skipped = 5 - stl.records.size();
		EXPECT_NE(c.out.find("      (" + std::to_string(skipped) + " triangle" + (skipped == 1 ? "" : "s") +
		                     " with a corner at infinity or NaN skipped)\n"),
		          std::string::npos)
			<< c.out;
		// The size the user checks against the printer bed is a number.
		size_t size_at = c.out.find("      size ");
		ASSERT_NE(size_at, std::string::npos) << c.out;
		std::string size_text = c.out.substr(size_at, c.out.find('\n', size_at) - size_at);
		EXPECT_EQ(size_text.find("nan"), std::string::npos) << size_text;
		EXPECT_EQ(size_text.find("inf"), std::string::npos) << size_text;
	}

	// Nothing finite at all: the conversion fails as for a scene without
	// triangles, and no file is written.
	auto only_bad = make_mesh({{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}});
	test_scene scene;
	scene.add_node(&only_bad->mesh, identity_matrix());
	scratch_folder dir;
	captured c = capture([&] { return convert_scene(console_stdio(), scene.get(), dir.file("none.stl").c_str()); });
	EXPECT_EQ(c.result, 0);
	EXPECT_EQ(c.out, "");
	EXPECT_EQ(c.err, k_no_triangles);
	EXPECT_EQ(folder_entries(dir), std::vector<std::string>{});
}

TEST(StlWriter, ProgressIsShownEvery2To20FacesOfAMesh)
{
	// The second mesh passes face number 2^20; the line shows the running
	// total over both meshes at that point.
	auto small = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<std::vector<int32_t>>(10, {0, 1, 2}));
	const size_t big_faces = ((size_t)1 << 20) + 1;
	auto big = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<std::vector<int32_t>>(big_faces, {0, 1, 2}));
	test_scene scene;
	scene.add_node(&small->mesh, identity_matrix());
	scene.add_node(&big->mesh, identity_matrix());

	scratch_folder dir;
	failing_write discard;
	discard.discard = true; // the records themselves are not at stake here
	stl_write_hook hook = discard.hook();
	stl_counts counts = {};
	captured c = capture([&] { return write_stl(console_stdio(), scene.get(), dir.file("big.stl").c_str(), &counts, &hook) ? 1 : 0; });
	EXPECT_EQ(c.result, 1);
	EXPECT_EQ(c.out, "    " + std::to_string(10 + big_faces) + " triangles written...\n");
	EXPECT_EQ(c.err, "");
	EXPECT_EQ(counts.triangles, 10 + big_faces);
}

TEST(StlCount, TotalsBeyond32BitsAreClampedToTheLargestCount)
{
	EXPECT_EQ(stl_count_field(0), 0u);
	EXPECT_EQ(stl_count_field(12), 12u);
	EXPECT_EQ(stl_count_field(4294967295ull), 4294967295u);
	EXPECT_EQ(stl_count_field(4294967296ull), 4294967295u);
	EXPECT_EQ(stl_count_field(UINT64_MAX), 4294967295u);
}

TEST(SizeText, StepsThroughUnitsUpToGigabytes)
{
	struct size_case {
		uint64_t bytes;
		const char *text;
	};
	const size_case cases[] = {
		{0, "0.0 B"},
		{84, "84.0 B"},
		{1023, "1023.0 B"},
		{1024, "1.0 KB"},
		{1536, "1.5 KB"},
		{1048575, "1024.0 KB"}, // 1023.999 KB shows rounded, still in KB
		{1048576, "1.0 MB"},
		{(uint64_t)3 << 30, "3.0 GB"},
		{(uint64_t)5 << 40, "5120.0 GB"},
	};
	for (const size_case &tc : cases) {
		char text[32];
		format_size(text, tc.bytes);
		EXPECT_STREQ(text, tc.text) << tc.bytes;
	}
}

TEST(SizeText, ModelSidesKeepThreeSignificantDigitsWithoutExponentsOrTrailingZeros)
{
	struct side_case {
		double value;
		const char *text;
	};
	const side_case cases[] = {
		{0.0, "0.0"},
		// Small models in metres, which one decimal showed as 0.0.
		{0.0004, "0.0004"},
		{0.012, "0.012"},
		{0.0123456, "0.0123"},
		{0.049999, "0.05"},
		{(double)0.03f, "0.03"}, // float noise below the third digit is not shown
		{0.5, "0.5"},
		{1.0, "1.0"},
		{1.5, "1.5"},
		{1.23456, "1.23"},
		{9.996, "10.0"},       // rounding up into the next power of ten
		{12.25, "12.3"},       // a half rounds up whatever the C library does with ties
		{400.0, "400.0"},
		{999.96, "1000.0"},
		{1234.5, "1234.5"},    // big sizes keep one decimal, nothing more
		{1e7, "10000000.0"},
		{1e-7, "1e-07"},       // beyond the plain range: exponent form
		{3.4028234663852886e38, "3.4e+38"},
	};
	for (const side_case &tc : cases) {
		char text[32];
		format_model_size(text, tc.value);
		EXPECT_STREQ(text, tc.text) << tc.value;
	}
}

TEST(SizeText, ASmallModelInMetresShowsItsSizeAndNotZeros)
{
	// A part 2 cm x 3 cm x 4 mm in a glTF file, whose unit is the metre: the
	// size line once read 0.0 x 0.0 x 0.0 (m). Converted to Z-up, the file's
	// y (3 cm) becomes the height.
	const std::vector<float> positions = {0, 0, 0, 0.02f, 0, 0, 0, 0.03f, 0, 0, 0, 0.004f};
	gltfw::Doc doc;
	size_t pos = doc.add_floats(positions, "VEC3", 3);
	size_t idx = doc.add_indices({0, 1, 2, 0, 2, 3});
	doc.add_mesh("{\"POSITION\":" + std::to_string(pos) + "}", (int)idx);
	doc.nodes.push_back("{\"mesh\":0}");
	scratch_folder dir;
	const std::string input = dir.file("part.glb");
	const std::string output = dir.file("part.stl");
	write_file(input, doc.glb());

	captured c = capture([&] { return convert(console_stdio(), input.c_str(), output.c_str()); });
	EXPECT_EQ(c.result, 1) << c.err;
	size_t size_at = c.out.find("      size ");
	ASSERT_NE(size_at, std::string::npos) << c.out;
	EXPECT_EQ(c.out.substr(size_at), "      size 0.02 x 0.004 x 0.03 (m)\n");
}

// The converter loads a mapped copy of the file and leaves out the
// material parts; what it writes must be what a plain load of the file,
// parts and all, gives: files it names beside it found, every face in its
// place.
TEST(ConverterLoad, LoadWithoutPartsWritesWhatALoadWithPartsWrites)
{
	// Two materials, so that the plain load has parts to build, and a
	// second node placing the mesh again.
	gltfw::Doc doc = gltfw::triangle_doc();
	const std::vector<float> quad = {0, 0, 1, 2, 0, 1, 2, 3, 1, 0, 3, 1};
	size_t pos = doc.add_floats(quad, "VEC3", 3);
	size_t idx = doc.add_indices({0, 1, 2, 0, 2, 3});
	doc.materials = {"{\"name\":\"red\"}", "{\"name\":\"blue\"}"};
	doc.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
	                     "},\"indices\":" + std::to_string(idx) + ",\"material\":1},{\"attributes\":{\"POSITION\":" +
	                     std::to_string(pos) + "},\"material\":0}]}");
	doc.nodes.push_back("{\"mesh\":" + std::to_string(doc.meshes.size() - 1) + ",\"translation\":[5,0,0]}");
	doc.scenes = "[{\"nodes\":[0,1]}]";
	const std::string obj = "mtllib two.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
	                        "usemtl b\nf 1 2 3 4\nusemtl a\nf 1 2 5\nusemtl b\nf 2 3 5\n";

	scratch_folder dir;
	write_file(dir.file("model.glb"), doc.glb());
	write_file(dir.file("buffer.bin"), doc.bin);
	write_file(dir.file("external.gltf"), doc.json("buffer.bin"));
	write_file(dir.file("two.obj"), obj);
	write_file(dir.file("two.mtl"), "newmtl a\nKd 1 0 0\nnewmtl b\nKd 0 0 1\n");

	for (const char *name : {"model.glb", "external.gltf", "two.obj"}) {
		SCOPED_TRACE(name);
		const std::string input = dir.file(name);
		orvo_load_options options = converter_load_options();
		orvo_error error = {};
		orvo_scene *converted = orvo_load_file(input.c_str(), &options, &error);
		ASSERT_NE(converted, nullptr) << (error.message.data ? error.message.data : "");

		orvo_load_options plain_options = converter_load_options();
		plain_options.omit_material_parts = false;
		orvo_scene *plain = orvo_load_file(input.c_str(), &plain_options, &error);
		ASSERT_NE(plain, nullptr) << (error.message.data ? error.message.data : "");
		bool has_parts = false;
		for (size_t m = 0; m < plain->meshes.count; m++) has_parts |= plain->meshes.data[m]->material_parts.count > 1;
		EXPECT_TRUE(has_parts) << "the fixture should have more than one material";

		stl_counts counts_converted, counts_plain;
		EXPECT_TRUE(write_stl(console_stdio(), converted, dir.file("converted.stl").c_str(), &counts_converted));
		EXPECT_TRUE(write_stl(console_stdio(), plain, dir.file("plain.stl").c_str(), &counts_plain));
		orvo_free_scene(converted);
		orvo_free_scene(plain);
		EXPECT_GE(counts_plain.triangles, 3u);
		std::vector<uint8_t> bytes = read_file(dir.file("converted.stl"));
		EXPECT_FALSE(bytes.empty());
		EXPECT_TRUE(bytes == read_file(dir.file("plain.stl")));
	}
}

TEST(UnitReport, NamesKnownUnitsAndHintsAtRescaling)
{
	struct unit_case {
		double meters_per_unit;
		double scale;
		const char *line;
	};
	const unit_case cases[] = {
		{0.01, 1.0, "  file units: 1 unit = 0.01 m (cm)   (use --scale to rescale)\n"},
		{0.01, 0.01, "  file units: 1 unit = 0.01 m (cm)\n"},
		{0.001, 1.0, "  file units: 1 unit = 0.001 m (mm)   (use --scale to rescale)\n"},
		{1.0, 2.0, "  file units: 1 unit = 1 m (m)\n"},
		{0.0254, 1.0, "  file units: 1 unit = 0.0254 m (inch)   (use --scale to rescale)\n"},
		{0.0100005, 1.0, "  file units: 1 unit = 0.0100005 m (cm)   (use --scale to rescale)\n"},
		{0.3048, 1.0, "  file units: 1 unit = 0.3048 m   (use --scale to rescale)\n"},
		{0.0, 1.0, ""},
		{-1.0, 1.0, ""},
	};
	for (const unit_case &tc : cases) {
		SCOPED_TRACE(tc.meters_per_unit);
		scoped_scale scale(tc.scale);
		orvo_scene scene = {};
		scene.file_settings.meters_per_unit = tc.meters_per_unit;
		captured c = capture([&] {
			report_units(console_stdio(), &scene);
			return 0;
		});
		EXPECT_EQ(c.out, tc.line);
	}
}

TEST(OutputName, ReplacesTheExtensionAndRefusesNamesThatWouldHitTheInput)
{
	struct name_case {
		std::string input;
		output_name_result result;
		std::string output;
	};
	const std::string long_stem(4090, 'n');
	const std::vector<name_case> cases = {
		{"model.fbx", OUTPUT_NAME_OK, "model.stl"},
		{"MODEL.FBX", OUTPUT_NAME_OK, "MODEL.stl"},
		{"a.b.Obj", OUTPUT_NAME_OK, "a.b.stl"},
		{"model", OUTPUT_NAME_OK, "model.stl"},
		{"model.", OUTPUT_NAME_OK, "model.stl"},
		{"dir/sub/x.fbx", OUTPUT_NAME_OK, "dir/sub/x.stl"},
		{"old.files/model", OUTPUT_NAME_OK, "old.files/model.stl"},
		{"old.files\\model", OUTPUT_NAME_OK, "old.files\\model.stl"},
		{"a.b/c\\d.e/model", OUTPUT_NAME_OK, "a.b/c\\d.e/model.stl"},
		{"C:\\old.files\\model.obj", OUTPUT_NAME_OK, "C:\\old.files\\model.stl"},
		{"x.stl", OUTPUT_NAME_SAME_AS_INPUT, "x.stl"},
		{"x.STL", OUTPUT_NAME_SAME_AS_INPUT, "x.stl"},
		{".stl", OUTPUT_NAME_SAME_AS_INPUT, ".stl"},
		{long_stem + ".fbx", OUTPUT_NAME_OK, long_stem + ".stl"},
		{long_stem + ".stl", OUTPUT_NAME_SAME_AS_INPUT, long_stem + ".stl"},
		// 4091 bytes without a dot: ".stl" would need byte 4096.
		{long_stem + "n", OUTPUT_NAME_OK, long_stem + "n.stl"},
		{long_stem + "nn", OUTPUT_NAME_TOO_LONG, ""},
		{std::string(4095, 'n'), OUTPUT_NAME_TOO_LONG, ""},
		{std::string(4095, 'n') + ".fbx", OUTPUT_NAME_TOO_LONG, ""},
	};
	for (const name_case &tc : cases) {
		SCOPED_TRACE(tc.input.size() > 40 ? "long name of " + std::to_string(tc.input.size()) + " bytes" : tc.input);
		std::vector<char> output(TESSARO_OUTPUT_NAME_SIZE, 'X');
		EXPECT_EQ(derive_output_name(output.data(), output.size(), tc.input.c_str()), tc.result);
		if (tc.result != OUTPUT_NAME_TOO_LONG) {
			EXPECT_EQ(std::string(output.data()), tc.output);
		}
	}
}

TEST(FileNames, ModelAndStlNamesAreRecognisedWithoutRegardToCase)
{
	struct model_case {
		const char *name;
		bool model;
	};
	const model_case models[] = {
		{"a.fbx", true},      {"MODEL.FBX", true},   {"a.b.Obj", true},      {".obj", true},
		{"model.fbx2", false}, {"fbx", false},       {"model.fb", false},    {"model.", false},
		{"a.obj.txt", false}, {"x.fbxfbxfbx", false}, {"model.stl", false}, {"duck.gltf", true},
		{"Duck.GLB", true},    {"duck.gltf2", false}, {"duck.gl", false},  {"scan.PLY", true},
		{"mesh.off", true},    {"part.STL", false},   {"a.offx", false},
		{"part.3mf", true},    {"PART.3MF", true},    {"part.3mf.zip", false}, {"part.3m", false},
	};
	for (const model_case &tc : models) EXPECT_EQ(is_model_name(tc.name), tc.model) << tc.name;

	struct stl_case {
		const char *name;
		bool stl;
	};
	const stl_case stls[] = {
		{"out.stl", true}, {"out.STL", true}, {"a.Stl", true}, {".stl", false},
		{"stl", false},    {"x.stlx", false}, {"x.st", false}, {"dir/.stl", true},
	};
	for (const stl_case &tc : stls) EXPECT_EQ(is_stl_name(tc.name), tc.stl) << tc.name;

	EXPECT_TRUE(same_file_name("Model.STL", "model.stl"));
	EXPECT_FALSE(same_file_name("model.stl", "model.stl2"));
	EXPECT_FALSE(same_file_name("model.st", "model.stl"));
}

namespace {

// Records what the walk hands out.
struct recording_visitor {
	std::vector<const orvo_node *> meshes;
	size_t degenerate = 0;
	std::vector<std::array<orvo_vec3, 3>> triangles;
	std::vector<size_t> faces_done;
	size_t stop_after = SIZE_MAX; // triangles to accept before asking to stop

	void mesh(const orvo_node *node) { meshes.push_back(node); }
	void degenerate_face() { degenerate++; }
	bool triangle(const placed_corner &a, const placed_corner &b, const placed_corner &c)
	{
		triangles.push_back({a.world, b.world, c.world});
		return triangles.size() < stop_after;
	}
	bool face_done(size_t face)
	{
		faces_done.push_back(face);
		return true;
	}
};

bool same_point(const orvo_vec3 &a, const orvo_vec3 &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

} // namespace

TEST(TriangleWalk, PlacesScalesAndOrdersCornersPerMeshInstance)
{
	auto mesh = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {1}, {0, 1}, {2, 1, 0}});
	test_scene scene;
	orvo_node *moved = scene.add_node(&mesh->mesh, translation_matrix(1, 2, 3));
	scene.add_node(nullptr, identity_matrix());
	orvo_node *mirrored = scene.add_node(&mesh->mesh, scale_matrix(-1, 1, 1));

	struct walk_case {
		const char *name;
		double scale;
		// The first triangle of each instance, placed and scaled.
		std::array<orvo_vec3, 3> moved_first, mirrored_first;
	};
	const walk_case cases[] = {
		// The mirrored instance trades its last two corners.
		{"scale 1", 1.0, {{{1, 2, 3}, {2, 2, 3}, {1, 3, 3}}}, {{{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}}},
		// A negative scale mirrors too, and twice is not at all.
		{"scale -2", -2.0, {{{-2, -4, -6}, {-2, -6, -6}, {-4, -4, -6}}}, {{{-0.0, -0.0, -0.0}, {2, -0.0, -0.0}, {-0.0, -2, -0.0}}}},
	};
	for (const walk_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		triangle_walk walk(tc.scale);
		recording_visitor v;
		EXPECT_EQ(walk.run(scene.get(), v), walk_result::done);
		EXPECT_EQ(v.meshes, (std::vector<const orvo_node *>{moved, mirrored}));
		EXPECT_EQ(v.degenerate, 4u);
		EXPECT_EQ(v.faces_done, (std::vector<size_t>{0, 3, 0, 3}));
		ASSERT_EQ(v.triangles.size(), 4u);
		for (int c = 0; c < 3; c++) {
			EXPECT_TRUE(same_point(v.triangles[0][c], tc.moved_first[c])) << "moved, corner " << c;
			EXPECT_TRUE(same_point(v.triangles[2][c], tc.mirrored_first[c])) << "mirrored, corner " << c;
		}
	}

	// A visitor that asks to stop gets nothing more.
	triangle_walk walk(1.0);
	recording_visitor v;
	v.stop_after = 2;
	EXPECT_EQ(walk.run(scene.get(), v), walk_result::stopped);
	EXPECT_EQ(v.triangles.size(), 2u);
	EXPECT_EQ(v.meshes.size(), 1u);
}

TEST(TriangleWalkDeathTest, ListsThatBreakTheSceneContractStopTheProgram)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct broken_case {
		const char *name;
		std::function<void(test_mesh &)> damage;
		const char *message;
	};
	const std::vector<broken_case> cases = {
		{"face beyond the index list", [](test_mesh &m) { m.faces[1].num_indices = 4; }, "face outside the index list"},
		{"position index beyond the values", [](test_mesh &m) { m.indices[4] = 7; },
		 "position index outside the values"},
	};
	for (const broken_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		auto mesh = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}});
		tc.damage(*mesh);
		test_scene scene;
		scene.add_node(&mesh->mesh, identity_matrix());
		const orvo_scene *s = scene.get();
		EXPECT_DEATH(
			{
				triangle_walk walk(1.0);
				recording_visitor v;
				walk.run(s, v);
			},
			tc.message);
	}
}

TEST(ReadingProgress, RedrawsAtMostFourTimesASecondAndOnlyWhenTheShareChanges)
{
	struct step {
		uint64_t now_ms, read, total;
		int shown; // -1: no redraw
	};
	// Started at time 1000.
	const step steps[] = {
		{1000, 10, 100, -1}, // not at once: a quick load shows nothing
		{1249, 20, 100, -1},
		{1250, 25, 100, 25},
		{1400, 90, 100, -1}, // too soon after the last redraw
		{1500, 50, 200, -1}, // a quarter second later, but still 25 %
		{1600, 101, 200, 50},
		{1700, 50, 0, -1},     // no total known: nothing to show
		{1900, 999, 100, 100}, // more read than announced shows as all
		{2500, 100, 100, -1},
	};
	progress_throttle throttle = {1000, -1};
	for (const step &st : steps) {
		SCOPED_TRACE(st.now_ms);
		EXPECT_EQ(progress_due(&throttle, st.now_ms, st.read, st.total), st.shown);
	}
}
