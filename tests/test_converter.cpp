// The converter's writing half, fed with hand-built scenes, and its small
// text and name helpers.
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

struct captured {
	int result;
	std::string out;
	std::string err;
};

captured capture(const std::function<int()> &run)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	captured c;
	c.result = run();
	fflush(stdout);
	c.out = testing::internal::GetCapturedStdout();
	c.err = testing::internal::GetCapturedStderr();
	return c;
}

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

// One triangle, placed by one node, written with every byte checked.
struct placed_triangle_case {
	const char *name;
	std::vector<orvo_vec3> positions;
	std::vector<int32_t> polygon;
	orvo_matrix mesh_to_world;
	double scale;
	stl_vec normal;
	stl_vec corners[3];
};

} // namespace

TEST(StlWriter, OneTriangleGivesExactFileBytes)
{
	const float r2 = (float)(1.0 / sqrt(2.0));
	const std::vector<placed_triangle_case> cases = {
		{"translated node", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, translation_matrix(10, 20, 30), 1.0,
		 {0, 0, 1}, {{10, 20, 30}, {11, 20, 30}, {10, 21, 30}}},
		{"scaled node", {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}, {0, 1, 2}, scale_matrix(2, 3, 4), 1.0, {0, 0, 1},
		 {{2, 3, 4}, {4, 3, 4}, {2, 6, 4}}},
		{"output scale after the node matrix", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2},
		 translation_matrix(10, 20, 30), 0.5, {0, 0, 1}, {{5, 10, 15}, {5.5f, 10, 15}, {5, 10.5f, 15}}},
		{"corner index -1 reads the zero value", {{5, 5, 5}, {6, 5, 5}}, {-1, 0, 1}, translation_matrix(1, 2, 3),
		 1.0, {0, r2, -r2}, {{1, 2, 3}, {6, 7, 8}, {7, 7, 8}}},
		// Mirrored in x: the last two corners trade places so that the facet
		// keeps facing the side it faced before mirroring.
		{"mirrored node", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, scale_matrix(-1, 1, 1), 1.0, {0, 0, 1},
		 {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}},
		// Scaling a zero by -1 gives a negative zero; it is written as such.
		{"negative output scale mirrors too", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, identity_matrix(), -1.0,
		 {0, 0, -1}, {{-0.0f, -0.0f, -0.0f}, {-0.0f, -1, -0.0f}, {-1, -0.0f, -0.0f}}},
		{"coordinates beyond float range become infinite", {{0, 0, 0}, {1e39, 0, 0}, {0, -1e39, 0}}, {0, 1, 2},
		 identity_matrix(), 1.0, {0, 0, -1},
		 {{0, 0, 0},
		  {std::numeric_limits<float>::infinity(), 0, 0},
		  {0, -std::numeric_limits<float>::infinity(), 0}}},
		// Just below the midpoint between the largest float and 2^128.
		{"coordinates just above the float range round down", {{0, 0, 0}, {0x1.fffffefffffffp127, 0, 0}, {0, 1, 0}},
		 {0, 1, 2}, identity_matrix(), 1.0, {0, 0, 1},
		 {{0, 0, 0}, {std::numeric_limits<float>::max(), 0, 0}, {0, 1, 0}}},
	};
	for (const placed_triangle_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scoped_scale scale(tc.scale);
		scratch_folder dir;
		const std::string output = dir.file("one.stl");
		auto mesh = make_mesh(tc.positions, {tc.polygon});
		test_scene scene;
		scene.add_node(&mesh->mesh, tc.mesh_to_world);

		captured c = capture([&] { return convert_scene(scene.get(), output.c_str()); });
		EXPECT_EQ(c.result, 1);
		EXPECT_EQ(c.err, "");
		EXPECT_EQ(c.out, ok_line(output, 1, 1, "134.0 B"));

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
		EXPECT_TRUE(write_stl(scene.get(), output.c_str(), &counts));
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

	captured c = capture([&] { return convert_scene(scene.get(), output.c_str()); });
	EXPECT_EQ(c.result, 1);
	EXPECT_EQ(c.out, ok_line(output, 2, 2, "184.0 B"));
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

	captured c = capture([&] { return convert_scene(scene.get(), output.c_str()); });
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
	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct flat_case {
		const char *name;
		std::vector<orvo_vec3> positions;
	};
	const std::vector<flat_case> cases = {
		{"collinear corners", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
		{"one point thrice", {{4, 5, 6}, {4, 5, 6}, {4, 5, 6}}},
		{"two corners equal", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
		{"a corner at NaN", {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}},
		{"a corner at infinity", {{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}}},
	};
	for (const flat_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		const std::string output = dir.file("flat.stl");
		auto mesh = make_mesh(tc.positions, {{0, 1, 2}});
		test_scene scene;
		scene.add_node(&mesh->mesh, identity_matrix());
		stl_counts counts = {};
		EXPECT_TRUE(write_stl(scene.get(), output.c_str(), &counts));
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
		EXPECT_TRUE(write_stl(scene.get(), output.c_str(), &counts));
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

TEST(StlWriter, SceneWithoutTrianglesLeavesTheBareHeaderAndFails)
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
		EXPECT_TRUE(write_stl(scene.get(), output.c_str(), &counts));
		EXPECT_EQ(counts.triangles, 0u);
		EXPECT_EQ(counts.meshes, tc.meshes);
		EXPECT_EQ(counts.degenerate_faces, tc.degenerate);
		EXPECT_EQ(counts.buffer_writes, 0u);

		std::vector<uint8_t> expected = expected_stl_header();
		append_u32(expected, 0);
		EXPECT_EQ(read_file(output), expected);

		captured c = capture([&] { return convert_scene(scene.get(), output.c_str()); });
		EXPECT_EQ(c.result, 0);
		EXPECT_EQ(c.out, "");
		EXPECT_EQ(c.err, k_no_triangles);
		EXPECT_EQ(read_file(output).size(), 84u); // the file stays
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

		captured c = capture([&] { return convert_scene(scene.get(), output.c_str()); });
		EXPECT_EQ(c.result, 1);
		char size[32];
		snprintf(size, sizeof(size), "%d.0 B", (int)(84 + 50 * triangles));
		EXPECT_EQ(c.out, ok_line(output, triangles, 1, size) + tc.extra_line);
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
		ASSERT_TRUE(write_stl(scene.get(), output.c_str(), &counts));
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
	captured c = capture([&] { return convert_scene(scene.get(), output.c_str()); });
	EXPECT_EQ(c.result, 0);
	EXPECT_EQ(c.out, "");
	EXPECT_EQ(c.err, "  ! cannot write " + output + "\n");
}

TEST(StlWriter, FullDiskFailsTheConversionWithOneMessage)
{
	FILE *probe = fopen("/dev/full", "wb");
	if (!probe) GTEST_SKIP() << "/dev/full is not available";
	fclose(probe);

	struct full_case {
		const char *name;
		size_t triangles;
		uint64_t triangles_reached; // the walk stops at the first failed buffer
	};
	// A few records fit into the file's own buffering, so the failure shows
	// only when the count is patched or the file is closed; a full buffer
	// fails during the walk.
	const full_case cases[] = {{"last partial buffer", 3, 3}, {"full buffer during the walk", 5000, 4096}};
	for (const full_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		std::vector<orvo_vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
		std::vector<std::vector<int32_t>> polygons(tc.triangles, std::vector<int32_t>{0, 1, 2});
		auto mesh = make_mesh(positions, polygons);
		test_scene scene;
		scene.add_node(&mesh->mesh, identity_matrix());

		stl_counts counts = {};
		captured c = capture([&] { return write_stl(scene.get(), "/dev/full", &counts) ? 1 : 0; });
		EXPECT_EQ(c.result, 0);
		EXPECT_EQ(c.out, "");
		EXPECT_EQ(c.err, "  ! write failed (disk full?)\n");
		EXPECT_EQ(counts.triangles, tc.triangles_reached);
	}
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

	stl_counts counts = {};
	captured c = capture([&] { return write_stl(scene.get(), "/dev/null", &counts) ? 1 : 0; });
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
			report_units(&scene);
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
		{"a.obj.txt", false}, {"x.fbxfbxfbx", false}, {"model.stl", false},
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
