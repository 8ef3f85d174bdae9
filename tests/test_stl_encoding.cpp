// The converter's STL encoding checked against an encoding written here
// from the library's own pieces (its triangulator, its placement of a
// position by a matrix) and the plain arithmetic of a facet: the walk's own
// quad split, its table of placed corners and the writer's batched normals
// must give the very bytes that splitting every face with the triangulator
// and encoding every triangle one by one gives.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <array>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/tessaro.h"
#include "app/triangle_walk.h"
#include "orvo/orvo.h"
#include "test_converter_util.h"

using namespace tessaro_test;

namespace {

const double k_nan = std::numeric_limits<double>::quiet_NaN();
const double k_inf = std::numeric_limits<double>::infinity();

// Quads of every shape the triangulator tells apart. Each maker draws the
// four corners of one quad.
using quad = std::array<orvo_vec3, 4>;
struct quad_maker {
	const char *name;
	quad (*make)(std::mt19937_64 &random);
};

double uniform(std::mt19937_64 &random, double low, double high)
{
	return std::uniform_real_distribution<double>(low, high)(random);
}

orvo_vec3 random_point(std::mt19937_64 &random, double size)
{
	return {uniform(random, -size, size), uniform(random, -size, size), uniform(random, -size, size)};
}

// Points of the plane z = 0 tilted into a random direction.
quad in_random_plane(std::mt19937_64 &random, const std::array<double, 8> &xy)
{
	orvo_vec3 u = random_point(random, 1.0), v = random_point(random, 1.0), o = random_point(random, 10.0);
	quad q;
	for (int i = 0; i < 4; i++) {
		double a = xy[2 * i], b = xy[2 * i + 1];
		q[i] = {o.x + a * u.x + b * v.x, o.y + a * u.y + b * v.y, o.z + a * u.z + b * v.z};
	}
	return q;
}

const quad_maker k_quad_makers[] = {
	{"convex",
	 [](std::mt19937_64 &r) {
		 // Corners on a circle, in turning order.
		 std::array<double, 4> angle = {uniform(r, 0, 1.5), uniform(r, 1.6, 3.1), uniform(r, 3.2, 4.7),
		                                uniform(r, 4.8, 6.2)};
		 std::array<double, 8> xy;
		 for (int i = 0; i < 4; i++) {
			 xy[2 * i] = cos(angle[i]);
			 xy[2 * i + 1] = sin(angle[i]);
		 }
		 return in_random_plane(r, xy);
	 }},
	{"concave",
	 [](std::mt19937_64 &r) {
		 // A dart: the third corner pushed inside the triangle of the others.
		 double in = uniform(r, 0.05, 0.9);
		 return in_random_plane(r, {0, 0, 2, -1, in, 0, 2, 1});
	 }},
	{"concave at another corner",
	 [](std::mt19937_64 &r) {
		 double in = uniform(r, 0.05, 0.9);
		 return in_random_plane(r, {in, 0, 2, -1, 0, 0, 2, 1});
	 }},
	{"crossed", [](std::mt19937_64 &r) { return in_random_plane(r, {0, 0, 1, 1, 1, 0, 0, 1}); }},
	{"not planar", [](std::mt19937_64 &r) { return quad{random_point(r, 1), random_point(r, 1), random_point(r, 1), random_point(r, 1)}; }},
	{"saw-tooth grid cell",
	 [](std::mt19937_64 &r) {
		 // Neighbouring heights that jump, as in the benchmark's grids.
		 auto h = [&] { return 0.1 * (double)(r() % 50) + uniform(r, 0, 0.001); };
		 double x = (double)(r() % 600) * 0.01, y = (double)(r() % 600) * 0.01;
		 return quad{orvo_vec3{x, y, h()}, {x + 0.01, y, h()}, {x + 0.01, y + 0.01, h()}, {x, y + 0.01, h()}};
	 }},
	{"square with equal diagonals",
	 [](std::mt19937_64 &r) {
		 double s = (double)(1 + r() % 8), x = (double)(r() % 100), y = (double)(r() % 100);
		 return quad{orvo_vec3{x, y, 0}, {x + s, y, 0}, {x + s, y + s, 0}, {x, y + s, 0}};
	 }},
	{"diagonals a unit apart in the last place",
	 [](std::mt19937_64 &r) {
		 quad q = {orvo_vec3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
		 int corner = (int)(r() % 4);
		 q[corner].x = nextafter(q[corner].x, r() % 2 ? 2.0 : -2.0);
		 return q;
	 }},
	{"repeated corners",
	 [](std::mt19937_64 &r) {
		 quad q = {random_point(r, 1), random_point(r, 1), random_point(r, 1), random_point(r, 1)};
		 q[(r() % 3) + 1] = q[0];
		 if (r() % 2) q[2] = q[1];
		 return q;
	 }},
	{"on one line",
	 [](std::mt19937_64 &r) {
		 orvo_vec3 a = random_point(r, 1), d = random_point(r, 1);
		 quad q;
		 for (int i = 0; i < 4; i++) {
			 double t = uniform(r, -2, 2);
			 q[i] = {a.x + t * d.x, a.y + t * d.y, a.z + t * d.z};
		 }
		 return q;
	 }},
	{"one point", [](std::mt19937_64 &r) {
		 orvo_vec3 a = r() % 2 ? random_point(r, 1) : orvo_vec3{0, 0, 0};
		 return quad{a, a, a, a};
	 }},
	{"extreme sizes",
	 [](std::mt19937_64 &r) {
		 // Around the limits of the quick test (normals of 2^-400 to 2^400
		 // in squared length) and of the double range.
		 double size = ldexp(1.0, (int)(r() % 1400) - 700);
		 quad q = {random_point(r, size), random_point(r, size), random_point(r, size), random_point(r, size)};
		 if (r() % 2) {
			 // A convex one of that size.
			 q = in_random_plane(r, {0, 0, 1, 0, 1, 1, 0, 1});
			 for (orvo_vec3 &p : q) p = {p.x * size, p.y * size, p.z * size};
		 }
		 return q;
	 }},
	{"not finite",
	 [](std::mt19937_64 &r) {
		 quad q = {random_point(r, 1), random_point(r, 1), random_point(r, 1), random_point(r, 1)};
		 double bad[] = {k_nan, k_inf, -k_inf, DBL_MAX};
		 orvo_vec3 &corner = q[r() % 4];
		 double value = bad[r() % 4];
		 switch (r() % 3) {
		 case 0: corner.x = value; break;
		 case 1: corner.y = value; break;
		 default: corner.z = value; break;
		 }
		 return q;
	 }},
};

// Records the walk's triangles as placed positions.
struct recording_visitor {
	std::vector<std::array<orvo_vec3, 3>> triangles;
	void mesh(const orvo_node *) {}
	void degenerate_face() {}
	bool triangle(const placed_corner &a, const placed_corner &b, const placed_corner &c)
	{
		triangles.push_back({a.world, b.world, c.world});
		return true;
	}
	bool face_done(size_t) { return true; }
};

bool same_bits(const orvo_vec3 &a, const orvo_vec3 &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// The float32 of a file value, rounded as IEEE arithmetic rounds: beyond
// FLT_MAX up to the midpoint to the next power of two it stays FLT_MAX.
float reference_float(double v)
{
	if (isnan(v)) return std::numeric_limits<float>::quiet_NaN();
	double a = fabs(v);
	float f;
	if (a <= (double)FLT_MAX) f = (float)a;
	else if (a < ldexp(1.0, 128) - ldexp(1.0, 103)) f = FLT_MAX;
	else f = std::numeric_limits<float>::infinity();
	return signbit(v) ? -f : f;
}

void append_f32(std::vector<uint8_t> *bytes, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, sizeof(bits));
	for (int i = 0; i < 4; i++) bytes->push_back((uint8_t)(bits >> (8 * i)));
}

// A scene's file and counts as encoding each triangle on its own gives
// them: every face split by the library's triangulator, every corner
// placed with the library's transform and then scaled, two corners swapped
// under a mirroring placement or scale, the normal the unit cross product
// of the double edges.
struct reference_encoding {
	std::vector<uint8_t> bytes;
	stl_counts counts = {};

	// Fills `bytes` and `counts`; a void function, so that it can assert.
	void encode(const orvo_scene *scene, double scale)
	{
		std::vector<uint8_t> header = expected_stl_header();
		bytes.assign(header.begin(), header.end());
		bytes.resize(84, 0);
		for (size_t n = 0; n < scene->nodes.count; n++) {
			const orvo_node *node = scene->nodes.data[n];
			if (!node->mesh || node->is_scene_root) continue;
			counts.meshes++;
			const orvo_mesh *mesh = node->mesh;
			bool mirrored = (orvo_matrix_determinant(&node->mesh_to_world) < 0.0) != (scale < 0.0);
			for (size_t f = 0; f < mesh->faces.count; f++) {
				orvo_face face = mesh->faces.data[f];
				if (face.num_indices < 3) {
					counts.degenerate_faces++;
					continue;
				}
				std::vector<uint32_t> corners(3 * ((size_t)face.num_indices - 2));
				uint32_t triangles = orvo_triangulate_face(corners.data(), corners.size(), mesh, face);
				ASSERT_EQ(triangles, face.num_indices - 2);
				for (uint32_t t = 0; t < triangles; t++) {
					orvo_vec3 p[3];
					for (int c = 0; c < 3; c++) {
						int32_t value = (int32_t)mesh->vertex_position.indices.data[corners[3 * t + c]];
						p[c] = orvo_transform_position(&node->mesh_to_world, mesh->vertex_position.values.data[value]);
						if (scale != 1.0) p[c] = {p[c].x * scale, p[c].y * scale, p[c].z * scale};
					}
					if (mirrored) std::swap(p[1], p[2]);
					add_triangle(p);
				}
			}
		}
		uint32_t count = (uint32_t)counts.triangles;
		for (int i = 0; i < 4; i++) bytes[80 + i] = (uint8_t)(count >> (8 * i));
	}

	void add_triangle(const orvo_vec3 p[3])
	{
		float file[9];
		for (int c = 0; c < 3; c++) {
			file[3 * c] = reference_float(p[c].x);
			file[3 * c + 1] = reference_float(p[c].y);
			file[3 * c + 2] = reference_float(p[c].z);
		}
		for (float f : file) {
			if (!isfinite(f)) {
				counts.non_finite_triangles++;
				return;
			}
		}
		orvo_vec3 e1 = {p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
		orvo_vec3 e2 = {p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
		orvo_vec3 n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
		double length = sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
		if (length > 0.0) n = {n.x / length, n.y / length, n.z / length};
		else n = {0.0, 0.0, 1.0};
		append_f32(&bytes, (float)n.x);
		append_f32(&bytes, (float)n.y);
		append_f32(&bytes, (float)n.z);
		for (float f : file) append_f32(&bytes, f);
		bytes.push_back(0);
		bytes.push_back(0);
		for (int c = 0; c < 3; c++) {
			for (int a = 0; a < 3; a++) {
				float v = file[3 * c + a];
				if (counts.triangles == 0 && c == 0) counts.extent.min[a] = counts.extent.max[a] = v;
				if (v < counts.extent.min[a]) counts.extent.min[a] = v;
				if (v > counts.extent.max[a]) counts.extent.max[a] = v;
			}
		}
		counts.triangles++;
	}
};

} // namespace

TEST(StlEncoding, QuadsAreSplitAsTheTriangulatorSplitsThem)
{
	// Many quads of each shape in one mesh, each with corners of its own,
	// walked once; every face's triangles must be the triangulator's.
	std::mt19937_64 random(20261215);
	constexpr int k_draws = 3000;
	std::vector<orvo_vec3> positions;
	std::vector<std::vector<int32_t>> polygons;
	std::vector<const char *> shape_of_face;
	for (const quad_maker &maker : k_quad_makers) {
		for (int d = 0; d < k_draws; d++) {
			quad q = maker.make(random);
			int32_t first = (int32_t)positions.size();
			positions.insert(positions.end(), q.begin(), q.end());
			polygons.push_back({first, first + 1, first + 2, first + 3});
			shape_of_face.push_back(maker.name);
		}
	}
	auto mesh = make_mesh(positions, polygons);
	test_scene scene;
	orvo_matrix identity = identity_matrix();
	scene.add_node(&mesh->mesh, identity);
	triangle_walk walk(1.0);
	recording_visitor visitor;
	ASSERT_EQ(walk.run(scene.get(), visitor), walk_result::done);
	ASSERT_EQ(visitor.triangles.size(), 2 * polygons.size());

	std::vector<size_t> wrong(std::size(k_quad_makers), 0);
	size_t cuts_13 = 0;
	for (size_t f = 0; f < polygons.size(); f++) {
		uint32_t corners[6];
		ASSERT_EQ(orvo_triangulate_face(corners, 6, &mesh->mesh, mesh->faces[f]), 2u);
		cuts_13 += corners[0] == mesh->faces[f].first_index + 1;
		bool same = true;
		for (int k = 0; k < 6; k++) {
			orvo_vec3 expected = orvo_transform_position(&identity, mesh->values[1 + mesh->indices[corners[k]]]);
			same = same && same_bits(visitor.triangles[2 * f + k / 3][k % 3], expected);
		}
		if (!same && wrong[f / k_draws]++ == 0) ADD_FAILURE() << shape_of_face[f] << " quad " << f % k_draws << " is split differently";
	}
	for (size_t m = 0; m < std::size(k_quad_makers); m++) EXPECT_EQ(wrong[m], 0u) << k_quad_makers[m].name;
	// Both cuts were made often: the comparison is not of one answer.
	EXPECT_GT(cuts_13, polygons.size() / 10);
	EXPECT_LT(cuts_13, polygons.size() * 9 / 10);
}

TEST(StlEncoding, FileIsTheOneOfEveryTriangleEncodedOnItsOwn)
{
	std::mt19937_64 random(42);
	std::vector<orvo_vec3> positions;
	std::vector<std::vector<int32_t>> polygons;
	// Quads of every shape, grid cells sharing their corners, and faces of
	// other sizes among them.
	for (int round = 0; round < 40; round++) {
		for (const quad_maker &maker : k_quad_makers) {
			quad q = maker.make(random);
			int32_t first = (int32_t)positions.size();
			positions.insert(positions.end(), q.begin(), q.end());
			polygons.push_back({first, first + 1, first + 2, first + 3});
		}
		polygons.push_back({(int32_t)(random() % positions.size()), (int32_t)(random() % positions.size()),
		                    (int32_t)(random() % positions.size())});
		polygons.push_back({(int32_t)(random() % positions.size())}); // a point
		polygons.push_back({0, 1});                                    // a line
	}
	const int32_t grid_first = (int32_t)positions.size();
	const int side = 100; // more corners than the walk's table has slots
	for (int y = 0; y <= side; y++) {
		for (int x = 0; x <= side; x++) positions.push_back({x * 0.5, y * 0.5, 0.1 * ((x * 7 + y * 3) % 50)});
	}
	for (int y = 0; y < side; y++) {
		for (int x = 0; x < side; x++) {
			int32_t a = grid_first + y * (side + 1) + x;
			polygons.push_back({a, a + 1, a + side + 2, a + side + 1});
		}
	}
	// Corners whose table slots collide within one face (their numbers
	// differ by the table's size), the zero value in front of the
	// positions, polygons of five to eight corners and corners at the edge
	// of the float range.
	for (int32_t k = 0; k < 40; k++) {
		int32_t a = grid_first + k * 37;
		polygons.push_back({a, a + 4096, a + 1, a + 4097});
		polygons.push_back({a + 4096, a + 1, a, a + 4097});
		polygons.push_back({a, a + 4096, a + 8192});
		polygons.push_back({-1, a, a + 1});
	}
	for (int corners = 5; corners <= 8; corners++) {
		std::vector<int32_t> polygon;
		for (int i = 0; i < corners; i++) {
			polygon.push_back((int32_t)positions.size());
			double angle = 6.283185307179586 * i / corners;
			positions.push_back({10 + cos(angle), 20 + sin(angle), i % 2 ? 0.0 : 0.25});
		}
		polygons.push_back(polygon);
	}
	const double beyond = ldexp(1.0, 128) - ldexp(1.0, 103); // the first value that becomes infinite
	for (double x : {(double)FLT_MAX, nextafter((double)FLT_MAX, 1e300), nextafter(beyond, 0.0), beyond, -beyond}) {
		int32_t first = (int32_t)positions.size();
		positions.push_back({x, 0, 0});
		positions.push_back({0, 1, 0});
		positions.push_back({0, 0, 1});
		positions.push_back({x, 1, 1});
		polygons.push_back({first, first + 1, first + 2});
		polygons.push_back({first, first + 1, first + 3, first + 2});
	}
	auto mesh = make_mesh(positions, polygons);

	// The mesh placed as it is, moved, mirrored and turned.
	test_scene scene;
	scene.add_node(&mesh->mesh, identity_matrix());
	scene.add_node(&mesh->mesh, translation_matrix(1000.5, -3, 0.001));
	scene.add_node(nullptr, identity_matrix());
	scene.add_node(&mesh->mesh, scale_matrix(-1, 2, 0.5));
	orvo_matrix turned = {};
	turned.m00 = 0.6;
	turned.m01 = -0.8;
	turned.m10 = 0.8;
	turned.m11 = 0.6;
	turned.m22 = 3;
	turned.m03 = 7;
	scene.add_node(&mesh->mesh, turned);
	const orvo_scene *s = scene.get();

	struct mode_case {
		const char *name;
		unsigned threads;
		size_t chunk_triangles;
	};
	const mode_case modes[] = {{"one thread", 1, 4096}, {"chunks of 7 on 3 threads", 3, 7}, {"chunks of 4096 on 2 threads", 2, 4096}};
	for (double scale : {1.0, -2.5, 1e-3}) {
		scoped_scale scaled(scale);
		reference_encoding reference;
		ASSERT_NO_FATAL_FAILURE(reference.encode(s, scale));
		ASSERT_GT(reference.counts.non_finite_triangles, 0u);
		ASSERT_GT(reference.counts.triangles, 20000u);
		for (const mode_case &mode : modes) {
			SCOPED_TRACE(std::string(mode.name) + ", scale " + std::to_string(scale));
			test_encoding encoding(mode.threads, mode.chunk_triangles);
			scratch_folder dir;
			const std::string output = dir.file("model.stl");
			stl_counts counts = {};
			ASSERT_TRUE(write_stl(console_stdio(), s, output.c_str(), &counts, nullptr, &encoding.options));
			std::vector<uint8_t> bytes = read_file(output);
			ASSERT_EQ(bytes.size(), reference.bytes.size());
			size_t first_difference = 0;
			while (first_difference < bytes.size() && bytes[first_difference] == reference.bytes[first_difference])
				first_difference++;
			EXPECT_EQ(first_difference, bytes.size()) << "record " << (first_difference - 84) / 50;
			EXPECT_EQ(counts.triangles, reference.counts.triangles);
			EXPECT_EQ(counts.meshes, reference.counts.meshes);
			EXPECT_EQ(counts.degenerate_faces, reference.counts.degenerate_faces);
			EXPECT_EQ(counts.non_finite_triangles, reference.counts.non_finite_triangles);
			EXPECT_EQ(memcmp(&counts.extent, &reference.counts.extent, sizeof(stl_extent)), 0);
		}
	}
}
