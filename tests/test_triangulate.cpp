// Face triangulation: exact cuts for small faces and independent geometric
// checks (triangle count, winding, area, overlap) for concave polygons.
#include <gtest/gtest.h>

#include "orvo/orvo.h"

#include <algorithm>
#include <array>
#include <math.h>
#include <string.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace {

struct P2 {
	double x, y;
};

// A hand-built mesh holding one face. Values are preceded by one zero value
// as in loaded meshes; corner k uses vertex k.
struct FaceMesh {
	std::vector<orvo_vec3> storage;
	std::vector<uint32_t> index_storage;
	orvo_mesh mesh = {};
	orvo_face face = {};

	FaceMesh(const std::vector<orvo_vec3> &corners, uint32_t first_index = 0)
	{
		storage.push_back({0.0, 0.0, 0.0});
		storage.insert(storage.end(), corners.begin(), corners.end());
		// Leading padding corners make the face start at `first_index`.
		index_storage.assign(first_index, 0u);
		for (uint32_t k = 0; k < corners.size(); k++) index_storage.push_back(k);
		mesh.num_indices = index_storage.size();
		mesh.num_vertices = corners.size();
		mesh.vertex_position.present = true;
		mesh.vertex_position.values = {storage.data() + 1, corners.size()};
		mesh.vertex_position.indices = {index_storage.data(), index_storage.size()};
		mesh.vertex_position.value_reals = 3;
		mesh.vertex_position.one_per_vertex = true;
		mesh.vertices = mesh.vertex_position.values;
		mesh.vertex_indices = mesh.vertex_position.indices;
		face = {first_index, (uint32_t)corners.size()};
	}
};

std::vector<orvo_vec3> flat(const std::vector<P2> &pts)
{
	std::vector<orvo_vec3> out;
	for (const P2 &p : pts) out.push_back({p.x, p.y, 0.0});
	return out;
}

// Places 2-d points in a tilted plane: rotated about a skew axis and moved,
// so that the face is aligned with no world axis.
std::vector<orvo_vec3> tilted(const std::vector<P2> &pts)
{
	// Orthonormal basis (u, v, n) built by hand.
	const double a = 0.6, b = 0.8;
	orvo_vec3 u = {a, 0.0, -b};
	orvo_vec3 v = {b * 0.28, 0.96, a * 0.28};
	std::vector<orvo_vec3> out;
	for (const P2 &p : pts) {
		out.push_back({3.0 + u.x * p.x + v.x * p.y, -2.0 + u.y * p.x + v.y * p.y, 7.0 + u.z * p.x + v.z * p.y});
	}
	return out;
}

double shoelace(const std::vector<P2> &pts)
{
	double sum = 0.0;
	for (size_t i = 0; i < pts.size(); i++) {
		const P2 &p = pts[i], &q = pts[(i + 1) % pts.size()];
		sum += p.x * q.y - q.x * p.y;
	}
	return 0.5 * sum;
}

double tri_area(P2 a, P2 b, P2 c) { return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)); }

// Separating-axis test on the interiors: true when two triangles share more
// than a boundary (up to `eps`).
bool interiors_overlap(const P2 t[3], const P2 s[3], double eps)
{
	const P2 *tris[2] = {t, s};
	for (int which = 0; which < 2; which++) {
		const P2 *edge_tri = tris[which];
		for (int e = 0; e < 3; e++) {
			P2 a = edge_tri[e], b = edge_tri[(e + 1) % 3];
			P2 n = {-(b.y - a.y), b.x - a.x};
			double len = sqrt(n.x * n.x + n.y * n.y);
			if (len == 0.0) return false; // a sliver has no interior
			n = {n.x / len, n.y / len};
			double min[2] = {INFINITY, INFINITY}, max[2] = {-INFINITY, -INFINITY};
			for (int k = 0; k < 2; k++) {
				for (int c = 0; c < 3; c++) {
					double d = tris[k][c].x * n.x + tris[k][c].y * n.y;
					min[k] = fmin(min[k], d);
					max[k] = fmax(max[k], d);
				}
			}
			if (max[0] <= min[1] + eps || max[1] <= min[0] + eps) return false;
		}
	}
	return true;
}

uint32_t triangulate(const FaceMesh &fm, std::vector<uint32_t> &out, size_t capacity)
{
	out.assign(capacity, 0xDEADBEEFu);
	orvo_panic_record panic = {};
	uint32_t count = orvo_catch_triangulate_face(&panic, out.data(), out.size(), &fm.mesh, fm.face);
	EXPECT_FALSE(panic.raised) << panic.text;
	return count;
}

// Checks a triangulation of a simple polygon independently of the cutting
// rules: count, index range, winding, total area and overlap.
void expect_valid_triangulation(const std::vector<P2> &pts, const std::vector<uint32_t> &tris, uint32_t count,
                                uint32_t first_index, bool check_overlap)
{
	uint32_t n = (uint32_t)pts.size();
	ASSERT_EQ(count, n - 2);
	double area_sum = 0.0;
	std::vector<std::array<P2, 3>> corners(count);
	std::vector<double> areas(count);
	for (uint32_t t = 0; t < count; t++) {
		uint32_t k[3];
		for (int c = 0; c < 3; c++) {
			ASSERT_GE(tris[t * 3 + c], first_index);
			ASSERT_LT(tris[t * 3 + c], first_index + n);
			k[c] = tris[t * 3 + c] - first_index;
		}
		// Same cyclic order as the face: walking k0 -> k1 -> k2 -> k0 forward
		// goes around the face exactly once.
		uint32_t steps = (k[1] + n - k[0]) % n + (k[2] + n - k[1]) % n + (k[0] + n - k[2]) % n;
		EXPECT_EQ(steps, n) << "triangle " << t << " reverses the face winding";
		for (int c = 0; c < 3; c++) corners[t][c] = pts[k[c]];
		areas[t] = tri_area(pts[k[0]], pts[k[1]], pts[k[2]]);
		EXPECT_GE(areas[t], -1e-9) << "triangle " << t << " is flipped";
		area_sum += areas[t];
	}
	double area = shoelace(pts);
	EXPECT_NEAR(area_sum, area, 1e-9 * fmax(1.0, fabs(area)));
	if (!check_overlap) return;
	for (uint32_t i = 0; i < count; i++) {
		for (uint32_t j = i + 1; j < count; j++) {
			ASSERT_FALSE(interiors_overlap(corners[i].data(), corners[j].data(), 1e-9))
			    << "triangles " << i << " and " << j << " overlap";
		}
	}
}

std::vector<P2> l_shape() { return {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}; }

std::vector<P2> star(uint32_t points, double outer, double inner)
{
	std::vector<P2> pts;
	for (uint32_t i = 0; i < points * 2; i++) {
		double angle = M_PI * i / points;
		double r = i % 2 ? inner : outer;
		pts.push_back({r * cos(angle), r * sin(angle)});
	}
	return pts;
}

// A base bar with `teeth` teeth of width 1 standing on it, gaps of width 1.
std::vector<P2> comb(uint32_t teeth)
{
	double right = 2.0 * teeth - 1.0;
	std::vector<P2> pts = {{0, 0}, {right, 0}};
	for (int i = (int)teeth - 1; i >= 0; i--) {
		double rx = 2.0 * i + 1.0, lx = 2.0 * i;
		if (i != (int)teeth - 1) pts.push_back({rx, 1});
		pts.push_back({rx, 6});
		pts.push_back({lx, 6});
		if (i != 0) pts.push_back({lx, 1});
	}
	return pts;
}

// A polygon that is star-shaped around the origin with pseudo-random radii:
// simple, and concave almost everywhere.
std::vector<P2> random_star_shaped(uint32_t n, uint32_t seed)
{
	uint64_t state = seed * 6364136223846793005ull + 1442695040888963407ull;
	auto next = [&]() {
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return (double)(state >> 11) / 9007199254740992.0;
	};
	std::vector<P2> pts;
	for (uint32_t i = 0; i < n; i++) {
		double angle = 2.0 * M_PI * (i + 0.4 * next()) / n;
		double r = 0.2 + next();
		pts.push_back({r * cos(angle), r * sin(angle)});
	}
	return pts;
}

} // namespace

TEST(Triangulate, FacesUnderThreeCornersGiveNothingWhateverTheirRange)
{
	FaceMesh fm(flat({{0, 0}, {1, 0}, {0, 1}}));
	for (uint32_t corners = 0; corners < 3; corners++) {
		for (uint32_t first : {0u, 2u, 1000u}) {
			std::vector<uint32_t> out(4, 0xDEADBEEFu);
			orvo_panic_record panic = {};
			orvo_face face = {first, corners};
			EXPECT_EQ(orvo_catch_triangulate_face(&panic, out.data(), 0, &fm.mesh, face), 0u);
			EXPECT_EQ(orvo_catch_triangulate_face(&panic, out.data(), out.size(), &fm.mesh, face), 0u);
			EXPECT_FALSE(panic.raised);
			for (uint32_t v : out) EXPECT_EQ(v, 0xDEADBEEFu);
		}
	}
}

TEST(Triangulate, TriangleIsKeptEvenWhenCollinear)
{
	FaceMesh fm(flat({{0, 0}, {1, 0}, {2, 0}}), 5);
	std::vector<uint32_t> out;
	ASSERT_EQ(triangulate(fm, out, 3), 1u);
	EXPECT_EQ(out, (std::vector<uint32_t>{5, 6, 7}));
}

TEST(Triangulate, QuadsAreCutAlongTheBetterDiagonal)
{
	const std::vector<uint32_t> cut_02 = {0, 1, 2, 2, 3, 0};
	const std::vector<uint32_t> cut_13 = {1, 2, 3, 3, 0, 1};
	struct Case {
		const char *name;
		std::vector<P2> corners;
		std::vector<uint32_t> expected;
	};
	const Case cases[] = {
		{"square, equal diagonals", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, cut_02},
		{"3x1 rectangle, equal diagonals", {{0, 0}, {3, 0}, {3, 1}, {0, 1}}, cut_02},
		{"1-3 shorter", {{0, 0}, {2, 0}, {3, 1}, {0, 1}}, cut_13},
		{"0-2 shorter", {{0, 0}, {3, 0}, {2, 1}, {0, 1}}, cut_02},
		{"concave at 0", {{1.2, 1.2}, {2, 0}, {2, 2}, {0, 2}}, cut_02},
		{"concave at 1", {{0, 0}, {0.8, 1.2}, {2, 2}, {0, 2}}, cut_13},
		{"concave at 2", {{0, 0}, {2, 0}, {0.8, 0.8}, {0, 2}}, cut_02},
		{"concave at 3", {{0, 0}, {2, 0}, {2, 2}, {1.2, 0.8}}, cut_13},
		// A dart whose reflex corner sits near the long diagonal's end: the
		// shorter diagonal would fold the quad over itself.
		{"dart, reflex 1 with short 0-2", {{0, 0}, {0.3, 0.1}, {0.6, 0}, {0.3, 3}}, cut_13},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		for (bool tilt : {false, true}) {
			FaceMesh fm(tilt ? tilted(c.corners) : flat(c.corners), 0);
			std::vector<uint32_t> out;
			ASSERT_EQ(triangulate(fm, out, 6), 2u);
			EXPECT_EQ(out, c.expected);
			expect_valid_triangulation(c.corners, out, 2, 0, true);
		}
	}
}

namespace {

// The quad rule written out with normalised normals throughout, as the
// reference for the triangulator's quicker decision on ordinary quads.
bool reference_cuts_13(const std::array<orvo_vec3, 4> &p)
{
	auto sub = [](orvo_vec3 a, orvo_vec3 b) { return orvo_vec3{a.x - b.x, a.y - b.y, a.z - b.z}; };
	auto dot = [](orvo_vec3 a, orvo_vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
	auto cross = [](orvo_vec3 a, orvo_vec3 b) {
		return orvo_vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
	};
	auto unit = [&](orvo_vec3 a) {
		double len = sqrt(dot(a, a));
		if (!(len > 1.4916681462400413e-154)) return orvo_vec3{0, 0, 0};
		return orvo_vec3{a.x / len, a.y / len, a.z / len};
	};
	orvo_vec3 d02 = sub(p[2], p[0]), d13 = sub(p[3], p[1]);
	double q = dot(unit(cross(d02, sub(p[1], p[0]))), unit(cross(d02, sub(p[0], p[3]))));
	double r = dot(unit(cross(d13, sub(p[1], p[0]))), unit(cross(d13, sub(p[2], p[1]))));
	return (q < 0.0 && r > q) || (q >= 0.0 && r >= 0.0 && dot(d13, d13) < dot(d02, d02));
}

} // namespace

TEST(Triangulate, EveryKindOfQuadIsCutAsTheFullRuleCutsIt)
{
	const double tiny = 1e-160, huge = 1e160;
	std::vector<std::array<orvo_vec3, 4>> quads = {
	    {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},                  // square: tie
	    {{{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {0, 1, 0}}},                  // convex, 1-3 shorter
	    {{{0, 0, 0}, {0.8, 1.2, 0}, {2, 2, 0}, {0, 2, 0}}},              // concave at 1
	    {{{1.2, 1.2, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}},              // concave at 0
	    {{{0, 0, 0}, {0.3, 0.1, 0}, {0.6, 0, 0}, {0.3, 3, 0}}},          // dart
	    {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0.7}, {0, 1, 0}}},                // non-planar
	    {{{0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {1, 1, 1}}},                  // bow tie, twisted
	    {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},                  // collinear
	    {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},                  // one point
	    {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}}},                  // repeated corner
	    {{{0, 0, 0}, {1, 0, 0}, {1, 1e-9, 0}, {0, 1e-9, 0}}},            // sliver
	    {{{0, 0, 0}, {tiny, 0, 0}, {tiny, tiny, 0}, {0, tiny, 0}}},      // below the zero length
	    {{{0, 0, 0}, {huge, 0, 0}, {huge, huge, 0}, {0, huge, 0}}},      // products overflow
	    {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1e-13}}},              // nearly flat fold
	    {{{0, 0, 0}, {2, 0, 0}, {1, 1e-7, 0}, {1, 1, 0}}},               // nearly a triangle
	    {{{0, 0, 0}, {1, 0, 0}, {NAN, 1, 0}, {0, 1, 0}}},                // broken value
	    {{{0, 0, 0}, {1, 0, 0}, {INFINITY, 1, 0}, {0, 1, 0}}},
	};
	// Random quads around the cases that matter: corners jittered from a
	// square by growing amounts, so that convex, concave, folded and
	// near-degenerate ones all occur.
	uint32_t state = 7;
	auto next = [&]() {
		state = state * 1664525u + 1013904223u;
		return (double)(state >> 8) / 16777216.0 - 0.5;
	};
	const orvo_vec3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
	for (int i = 0; i < 4000; i++) {
		double amount = (i % 4 == 0) ? 1e-12 : (i % 4 == 1) ? 1e-3 : (i % 4 == 2) ? 0.6 : 3.0;
		std::array<orvo_vec3, 4> q;
		for (int k = 0; k < 4; k++) {
			q[k] = {square[k].x + amount * next(), square[k].y + amount * next(), amount * next()};
		}
		quads.push_back(q);
	}
	const std::vector<uint32_t> cut_02 = {0, 1, 2, 2, 3, 0};
	const std::vector<uint32_t> cut_13 = {1, 2, 3, 3, 0, 1};
	for (size_t i = 0; i < quads.size(); i++) {
		SCOPED_TRACE("quad " + std::to_string(i));
		FaceMesh fm(std::vector<orvo_vec3>(quads[i].begin(), quads[i].end()), 0);
		std::vector<uint32_t> out;
		ASSERT_EQ(triangulate(fm, out, 6), 2u);
		EXPECT_EQ(out, reference_cuts_13(quads[i]) ? cut_13 : cut_02);
	}
}

TEST(Triangulate, QuadIndicesAreOffsetByFirstIndex)
{
	FaceMesh fm(flat({{0, 0}, {2, 0}, {3, 1}, {0, 1}}), 9);
	std::vector<uint32_t> out;
	ASSERT_EQ(triangulate(fm, out, 8), 2u);
	EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + 6), (std::vector<uint32_t>{10, 11, 12, 12, 9, 10}));
}

TEST(Triangulate, LShapeIsCutAtTheConvexCornersAroundItsReflexCorner)
{
	FaceMesh fm(flat(l_shape()));
	std::vector<uint32_t> out;
	ASSERT_EQ(triangulate(fm, out, 12), 4u);
	// Each triangle stands at the position of the corner it cut off.
	EXPECT_EQ(out, (std::vector<uint32_t>{5, 0, 3, 0, 1, 3, 1, 2, 3, 4, 5, 3}));
}

TEST(Triangulate, ConcavePolygonsGiveNonOverlappingTrianglesCoveringTheFace)
{
	struct Case {
		std::string name;
		std::vector<P2> corners;
	};
	std::vector<Case> cases = {
		{"L", l_shape()},
		{"pentagon with a notch", {{0, 0}, {4, 0}, {4, 3}, {2, 1}, {0, 3}}},
		{"five-point star", star(5, 1.0, 0.4)},
		{"forty-point star", star(40, 3.0, 1.0)},
		{"comb with 64 teeth", comb(64)},
		// Large enough that ears reach across thousands of reflex corners.
		{"comb with 500 teeth", comb(500)},
		{"U", {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}},
		{"spike into the middle", {{0, 0}, {4, 0}, {4, 4}, {2.1, 4}, {2, 0.5}, {1.9, 4}, {0, 4}}},
	};
	for (uint32_t seed = 1; seed <= 12; seed++) {
		uint32_t n = 5 + seed * seed * 3;
		cases.push_back({"random star-shaped " + std::to_string(n), random_star_shaped(n, seed)});
	}

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		uint32_t n = (uint32_t)c.corners.size();
		ASSERT_GT(shoelace(c.corners), 0.0) << "test polygon must wind counter-clockwise";
		std::vector<uint32_t> reference;
		// The minimum capacity forces the working lists to share the output
		// array as tightly as possible; the result must not depend on it.
		for (size_t capacity : {(size_t)n * 3 - 6, (size_t)n * 3 - 5, (size_t)n * 3, (size_t)n * 5 + 7}) {
			for (bool tilt : {false, true}) {
				SCOPED_TRACE(testing::Message() << "capacity " << capacity << (tilt ? " tilted" : " flat"));
				FaceMesh fm(tilt ? tilted(c.corners) : flat(c.corners), 3);
				std::vector<uint32_t> out;
				uint32_t count = triangulate(fm, out, capacity);
				// Pairwise overlap checks are quadratic: done once per polygon,
				// on polygons of moderate size.
				bool check_overlap = capacity == (size_t)n * 3 - 6 && !tilt && n <= 1000;
				expect_valid_triangulation(c.corners, out, count, 3, check_overlap);
				std::vector<uint32_t> tris(out.begin(), out.begin() + (size_t)count * 3);
				if (reference.empty()) {
					reference = tris;
				} else if (!tilt) {
					EXPECT_EQ(tris, reference);
				}
			}
		}
	}
}

TEST(Triangulate, ClockwiseFaceKeepsItsWinding)
{
	std::vector<P2> pts = l_shape();
	std::reverse(pts.begin(), pts.end());
	FaceMesh fm(flat(pts));
	std::vector<uint32_t> out;
	uint32_t count = triangulate(fm, out, 12);
	ASSERT_EQ(count, 4u);
	// Viewed from the other side the face is counter-clockwise again.
	std::vector<P2> mirrored;
	for (const P2 &p : pts) mirrored.push_back({-p.x, p.y});
	expect_valid_triangulation(mirrored, out, count, 0, true);
}

TEST(Triangulate, DegenerateFacesGiveCompleteTriangleLists)
{
	struct Case {
		const char *name;
		std::vector<orvo_vec3> corners;
	};
	std::vector<orvo_vec3> same_point(9, orvo_vec3{1.5, -2.0, 3.0});
	std::vector<orvo_vec3> collinear;
	for (int i = 0; i < 11; i++) collinear.push_back({(double)i, 2.0 * i, -1.0 * i});
	std::vector<orvo_vec3> back_and_forth;
	for (int i = 0; i < 6; i++) back_and_forth.push_back({(double)i, 0, 0});
	for (int i = 5; i >= 0; i--) back_and_forth.push_back({(double)i, 0, 0});
	std::vector<orvo_vec3> doubled_l;
	for (const P2 &p : l_shape()) {
		doubled_l.push_back({p.x, p.y, 0});
		doubled_l.push_back({p.x, p.y, 0});
	}
	std::vector<orvo_vec3> many_same(200, orvo_vec3{0, 0, 0});
	const Case cases[] = {
		{"all corners at one point", same_point},
		{"all corners on a line", collinear},
		{"line walked there and back", back_and_forth},
		{"L with every corner repeated", doubled_l},
		{"200 corners at the origin", many_same},
		{"quad at one point", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
		{"pentagon with NaN", {{0, 0, 0}, {1, 0, 0}, {NAN, 1, 0}, {0.5, 2, 0}, {0, 1, 0}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		uint32_t n = (uint32_t)c.corners.size();
		FaceMesh fm(c.corners, 1);
		std::vector<uint32_t> out;
		uint32_t count = triangulate(fm, out, (size_t)n * 3 - 6);
		ASSERT_EQ(count, n - 2);
		std::vector<uint32_t> uses(n, 0);
		for (uint32_t t = 0; t < count; t++) {
			uint32_t k[3];
			for (int i = 0; i < 3; i++) {
				ASSERT_GE(out[t * 3 + i], 1u);
				ASSERT_LT(out[t * 3 + i], 1u + n);
				k[i] = out[t * 3 + i] - 1;
			}
			EXPECT_EQ((k[1] + n - k[0]) % n + (k[2] + n - k[1]) % n + (k[0] + n - k[2]) % n, n);
			for (uint32_t i : k) uses[i]++;
		}
		// n - 2 triangles of a polygon use 3n - 6 corners; every corner is
		// used by at least one.
		for (uint32_t k = 0; k < n; k++) EXPECT_GE(uses[k], 1u) << "corner " << k;
	}

	// Repeated corners do not change the area covered.
	std::vector<P2> doubled_l2;
	for (const P2 &p : l_shape()) {
		doubled_l2.push_back(p);
		doubled_l2.push_back(p);
	}
	FaceMesh fm(flat(doubled_l2));
	std::vector<uint32_t> out;
	uint32_t count = triangulate(fm, out, 30);
	expect_valid_triangulation(doubled_l2, out, count, 0, false);
}

TEST(Triangulate, PreconditionFailuresAreReportedIntoThePanicRecord)
{
	std::vector<P2> seven = star(4, 2.0, 1.0);
	seven.pop_back(); // 7 corners
	FaceMesh fm(flat(seven), 2);
	struct Case {
		const char *name;
		size_t capacity;
		orvo_face face;
		const char *text;
	};
	const Case cases[] = {
		{"capacity 3n - 7", 14, {2, 7}, "Face needs at least 15 indices for triangles, got space for 14"},
		{"triangle without room", 2, {2, 3}, "Face needs at least 3 indices for triangles, got space for 2"},
		{"capacity checked first", 0, {100, 7}, "Face needs at least 15 indices for triangles, got space for 0"},
		{"begin out of bounds", 15, {9, 5}, "Face index begin (9) out of bounds (9)"},
		{"end out of bounds", 15, {3, 7}, "Face index end (3 + 7) out of bounds (9)"},
		{"end out of bounds, triangle", 15, {7, 3}, "Face index end (7 + 3) out of bounds (9)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint32_t> out(c.capacity + 1, 0xDEADBEEFu);
		orvo_panic_record panic = {};
		EXPECT_EQ(orvo_catch_triangulate_face(&panic, out.data(), c.capacity, &fm.mesh, c.face), 0u);
		ASSERT_TRUE(panic.raised);
		EXPECT_EQ(std::string(panic.text, panic.text_bytes), c.text);
		EXPECT_EQ(panic.text[panic.text_bytes], '\0');

		// A record that already holds a panic keeps its first message.
		orvo_panic_record earlier = {};
		earlier.raised = true;
		earlier.text_bytes = 5;
		memcpy(earlier.text, "first", 6);
		EXPECT_EQ(orvo_catch_triangulate_face(&earlier, out.data(), c.capacity, &fm.mesh, c.face), 0u);
		EXPECT_EQ(std::string(earlier.text, earlier.text_bytes), "first");
	}
}

TEST(Triangulate, HugeCapacityIsAcceptedAndNotTouchedBeyondNeed)
{
	// The claimed capacity is above the 32-bit range; only the real array's
	// first entries may be used (the sanitizer catches any write past them).
	std::vector<P2> pts = comb(3);
	uint32_t n = (uint32_t)pts.size();
	FaceMesh fm(flat(pts));
	std::vector<uint32_t> out((size_t)n * 3, 0u);
	orvo_panic_record panic = {};
	uint32_t count = orvo_catch_triangulate_face(&panic, out.data(), SIZE_MAX, &fm.mesh, fm.face);
	EXPECT_FALSE(panic.raised);
	expect_valid_triangulation(pts, out, count, 0, true);
}

TEST(TriangulateDeathTest, PlainFunctionStopsTheProgramOnMisuse)
{
	FaceMesh fm(flat(l_shape()));
	std::vector<uint32_t> out(12);
	EXPECT_DEATH(orvo_triangulate_face(out.data(), 11, &fm.mesh, fm.face),
	             "orvo panic: Face needs at least 12 indices for triangles, got space for 11");
}

TEST(WeightedFaceNormal, IsTheNormalTimesTwiceTheArea)
{
	struct Case {
		const char *name;
		std::vector<P2> corners;
	};
	const Case cases[] = {
		{"triangle", {{0, 0}, {3, 0}, {0, 2}}},
		{"quad", {{0, 0}, {2, 0}, {3, 1}, {0, 1}}},
		{"L", l_shape()},
		{"comb", comb(5)},
	};
	const orvo_vec3 plane_normal = {0.8 * 0.96, -0.28, 0.6 * 0.96}; // u x v of `tilted`
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FaceMesh fm(tilted(c.corners), 4);
		orvo_panic_record panic = {};
		orvo_vec3 normal = orvo_catch_get_weighted_face_normal(&panic, &fm.mesh.vertex_position, fm.face);
		EXPECT_FALSE(panic.raised);
		double twice_area = 2.0 * shoelace(c.corners);
		EXPECT_NEAR(normal.x, plane_normal.x * twice_area, 1e-9);
		EXPECT_NEAR(normal.y, plane_normal.y * twice_area, 1e-9);
		EXPECT_NEAR(normal.z, plane_normal.z * twice_area, 1e-9);
	}

	FaceMesh fm(flat(l_shape()));
	for (uint32_t corners = 0; corners < 3; corners++) {
		orvo_vec3 normal = orvo_get_weighted_face_normal(&fm.mesh.vertex_position, {0, corners});
		EXPECT_EQ(normal.x, 0.0);
		EXPECT_EQ(normal.y, 0.0);
		EXPECT_EQ(normal.z, 0.0);
	}

	orvo_panic_record panic = {};
	orvo_vec3 normal = orvo_catch_get_weighted_face_normal(&panic, &fm.mesh.vertex_position, {2, 5});
	EXPECT_EQ(normal.x, 0.0);
	ASSERT_TRUE(panic.raised);
	EXPECT_EQ(std::string(panic.text, panic.text_bytes), "Face index end (2 + 5) out of bounds (6)");
}

namespace {

// The corners of the face from the report: n corners cycling over six
// positions, which fold the face onto itself again and again.
std::vector<orvo_vec3> six_position_cycle(uint32_t n)
{
	const orvo_vec3 ring[6] = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {2, 2, 0}, {0, 2, 0}, {-1, 1, 0}};
	std::vector<orvo_vec3> corners;
	for (uint32_t k = 0; k < n; k++) corners.push_back(ring[k % 6]);
	return corners;
}

} // namespace

// A face that folds onto itself has the rest of its corners cut as a fan
// once its work reaches the bound, and the caller is told; sound faces,
// however large, never are.
TEST(Triangulate, FoldedFacesFallBackToAReportedFanSoundOnesNever)
{
	struct Case {
		const char *name;
		std::vector<orvo_vec3> corners;
		bool fan;
	};
	const Case cases[] = {
	    {"20000 corners over six positions", six_position_cycle(20000), true},
	    {"comb of 500 teeth", flat(comb(500)), false},
	    {"star of 1000 points", tilted(star(1000, 10.0, 9.0)), false},
	    {"random star-shaped 4000 corners", flat(random_star_shaped(4000, 7)), false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		uint32_t n = (uint32_t)c.corners.size();
		FaceMesh fm(c.corners);
		std::vector<uint32_t> out((size_t)n * 3 - 6, 0xDEADBEEFu);
		orvo_panic_record panic = {};
		bool fanned = !c.fan;
		uint32_t count = orvo_catch_triangulate_face_fan(&panic, out.data(), out.size(), &fm.mesh, fm.face, &fanned);
		EXPECT_FALSE(panic.raised) << panic.text;
		ASSERT_EQ(count, n - 2);
		EXPECT_EQ(fanned, c.fan);
		std::vector<uint32_t> uses(n, 0);
		for (uint32_t i = 0; i < count * 3; i++) {
			ASSERT_LT(out[i], n);
			uses[out[i]]++;
		}
		for (uint32_t k = 0; k < n; k++) ASSERT_GE(uses[k], 1u) << "corner " << k;
	}
}
