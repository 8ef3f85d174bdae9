// Face triangulation: splits one polygon of a mesh into triangles whose
// corners are positions in the mesh's index space, so that callers can look
// up any per-corner attribute of a triangle corner.
//
// Triangles pass through untouched, quads are cut along the diagonal whose
// two halves agree best, and larger polygons are cut by ear clipping in a
// plane fitted to the face. The function never allocates: the n-gon path
// keeps a fixed state on the stack and uses the caller's output array as
// working storage (the tail of a 2-d search tree over the reflex corners,
// then the corner ring in the last 2n entries).

#include "orvo/orvo.h"
#include "orvo/core/assert_format_panic.h"
#include "orvo/core/vector_math.h"

#include <algorithm>
#include <math.h>
#include <string.h>

namespace {

// A corner that has been cut off keeps the prev and next of that moment,
// with this bit set on its prev entry.
constexpr uint32_t ORVOI_CUT_MARK = 0x80000000u;

// The top levels of the reflex-corner search tree live in a fixed table on
// the stack (63 nodes); deeper levels stay as implicitly ordered sub-lists in
// the caller's array.
constexpr uint32_t ORVOI_KD_FIXED_DEPTH = 6;
constexpr uint32_t ORVOI_KD_FIXED_NODES = (1u << ORVOI_KD_FIXED_DEPTH) - 1;

// The n-gon path needs 2n ring entries plus room for the triangles; below
// this capacity (only a pentagon given its minimum of 9 entries) it works in
// a local array instead.
constexpr size_t ORVOI_LOCAL_WORK_SIZE = 12;

// Relative error allowed for when deciding from a cell's corners that no
// point inside it can block an ear. Rounding in the per-point test is a few
// units of 2^-53 of the same magnitudes, far below this.
constexpr double ORVOI_CELL_TOLERANCE = 1e-12;

struct vec2 {
	double x, y;
};

inline orvo_vec3 sub3(orvo_vec3 a, orvo_vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double dot3(orvo_vec3 a, orvo_vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline orvo_vec3 cross3(orvo_vec3 a, orvo_vec3 b)
{
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A unit vector, or zero for one too short to have a direction.
inline orvo_vec3 normalize_or_zero(orvo_vec3 a) { return orvoi_normalize_vec3(a, ORVOI_TINY, orvo_vec3{0.0, 0.0, 0.0}); }

inline vec2 sub2(vec2 a, vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline double cross2(vec2 a, vec2 b) { return a.x * b.y - a.y * b.x; }
inline double len2_sq(vec2 a) { return a.x * a.x + a.y * a.y; }

// The corners of one face: corner k is index `first_index + k`.
struct face_positions {
	const orvo_vec3 *values;
	const uint32_t *indices;
	uint32_t first_index;

	// Indices are read as signed so that the "no value" index 0xFFFFFFFF
	// lands on the zero value stored before `values`.
	orvo_vec3 corner(uint32_t k) const { return values[(int32_t)indices[first_index + k]]; }
};

face_positions positions_of(const orvo_vertex_vec3 &attrib, uint32_t first_index)
{
	return {attrib.values.data, attrib.indices.data, first_index};
}

// Newell's method: robust for non-planar and concave polygons, and its
// length is twice the area of a planar one.
orvo_vec3 newell_normal(const face_positions &fp, uint32_t n)
{
	orvo_vec3 sum = {0.0, 0.0, 0.0};
	orvo_vec3 pi = fp.corner(0);
	for (uint32_t i = 0; i < n; i++) {
		orvo_vec3 pj = fp.corner(i + 1 < n ? i + 1 : 0);
		sum.x += (pi.y - pj.y) * (pi.z + pj.z);
		sum.y += (pi.z - pj.z) * (pi.x + pj.x);
		sum.z += (pi.x - pj.x) * (pi.y + pj.y);
		pi = pj;
	}
	return sum;
}

// The checks shared by the public functions; false after a reported panic.
bool check_face_range(orvo_panic_record *panic, orvo_face face, size_t num_indices)
{
	if (face.first_index >= num_indices) {
		orvoi_panicf(panic, "Face index begin (%u) out of bounds (%zu)", face.first_index, num_indices);
		return false;
	}
	if (num_indices - face.first_index < face.num_indices) {
		orvoi_panicf(panic, "Face index end (%u + %u) out of bounds (%zu)", face.first_index, face.num_indices,
		             num_indices);
		return false;
	}
	return true;
}

// ---------------------------------------------------------------------------
// Quads
// ---------------------------------------------------------------------------

// Squared lengths of the halves' normals within which the quick test of
// a quad below is free of overflow, underflow and of normalisation to zero
// (2^-400 to 2^400).
constexpr double ORVOI_QUAD_MIN_SQ = 3.872591914849318e-121;
constexpr double ORVOI_QUAD_MAX_SQ = 2.5822498780869086e+120;
// The quick test takes a pair of halves as agreeing when the cosine of the
// angle between their normals exceeds 10^-6 (compared squared): far above
// the rounding of either computation, so the normalised dot product is then
// certainly positive as well.
constexpr double ORVOI_QUAD_MIN_COS_SQ = 1e-12;

// True when the halves of one cut, with normals `a` and `b` not yet
// normalised, certainly agree.
inline bool halves_agree(orvo_vec3 a, orvo_vec3 b)
{
	double aa = dot3(a, a), bb = dot3(b, b), ab = dot3(a, b);
	return aa > ORVOI_QUAD_MIN_SQ && aa < ORVOI_QUAD_MAX_SQ && bb > ORVOI_QUAD_MIN_SQ && bb < ORVOI_QUAD_MAX_SQ &&
	       ab > 0.0 && ab * ab > ORVOI_QUAD_MIN_COS_SQ * (aa * bb);
}

uint32_t triangulate_quad(uint32_t *out, const face_positions &fp)
{
	orvo_vec3 p0 = fp.corner(0), p1 = fp.corner(1), p2 = fp.corner(2), p3 = fp.corner(3);
	orvo_vec3 d02 = sub3(p2, p0), d13 = sub3(p3, p1);

	// Each pair of normals tells how well the two halves of one cut agree:
	// a concave corner makes one cut fold over (negative dot product).
	orvo_vec3 c1 = cross3(d02, sub3(p1, p0));
	orvo_vec3 c2 = cross3(d02, sub3(p0, p3));
	orvo_vec3 c3 = cross3(d13, sub3(p1, p0));
	orvo_vec3 c4 = cross3(d13, sub3(p2, p1));

	// When both cuts are fine, the shorter diagonal gives better-shaped
	// triangles; ties keep 0-2. Most quads of a mesh are plainly convex:
	// that is settled without normalising, and only the doubtful ones
	// (folded, degenerate, extreme coordinates) take the full test.
	bool cut_13;
	bool both_fine = halves_agree(c1, c2) && halves_agree(c3, c4);
	if (both_fine) {
		cut_13 = dot3(d13, d13) < dot3(d02, d02);
	} else {
		double q = dot3(normalize_or_zero(c1), normalize_or_zero(c2));
		double r = dot3(normalize_or_zero(c3), normalize_or_zero(c4));
		cut_13 = (q < 0.0 && r > q) || (q >= 0.0 && r >= 0.0 && dot3(d13, d13) < dot3(d02, d02));
	}

	uint32_t b = fp.first_index;
	if (cut_13) {
		const uint32_t tris[6] = {b + 1, b + 2, b + 3, b + 3, b + 0, b + 1};
		memcpy(out, tris, sizeof(tris));
	} else {
		const uint32_t tris[6] = {b + 0, b + 1, b + 2, b + 2, b + 3, b + 0};
		memcpy(out, tris, sizeof(tris));
	}
	return 2;
}

// ---------------------------------------------------------------------------
// N-gons: ear clipping in the fitted plane
// ---------------------------------------------------------------------------

struct kd_node {
	double split;              // the node corner's coordinate on the node's axis
	uint32_t corner_plus_one;  // 0 = empty node (and empty subtree)
	uint32_t slow_bounds[3];   // bottom level: left list [0, 1), right list [1, 2)
};

struct ngon_state {
	face_positions fp;
	uint32_t n;
	orvo_vec3 axis_u, axis_v, normal;
	kd_node kd_nodes[ORVOI_KD_FIXED_NODES];
	double kd_lo[2], kd_hi[2]; // bounds of all reflex corners
	uint32_t *work;   // the caller's array (or the local one)
	// Search-tree nodes visited by the ear tests so far, counted against
	// the face's work budget (see `work_budget`).
	mutable uint64_t visits;
};

// The work an n-corner face may take before the rest of it is cut as a fan:
// a constant times n log n steps and node visits. Sound faces need a small
// fraction of it (each ear test visits a few tree levels and each corner is
// passed a few times); faces that fold onto themselves, such as a million
// corners cycling over six positions, would otherwise cost n^2 (a tree
// that cannot separate coincident corners, and laps without a clear ear).
uint64_t work_budget(uint32_t n)
{
	uint64_t log2n = 1;
	while (((uint64_t)1 << log2n) < n) log2n++;
	return (uint64_t)n * (log2n + 1) * 16 + 65536;
}

vec2 project(const ngon_state &s, uint32_t k)
{
	orvo_vec3 p = s.fp.corner(k);
	return {dot3(s.axis_u, p), dot3(s.axis_v, p)};
}

double axis_coord(const ngon_state &s, uint32_t k, uint32_t axis)
{
	orvo_vec3 p = s.fp.corner(k);
	return dot3(axis ? s.axis_v : s.axis_u, p);
}

// Strict weak order of corners on one axis. Ties fall back to the corner
// number; NaN coordinates (from broken input) sort last so that the order
// stays valid for the selection algorithm.
struct kd_less {
	const ngon_state *s;
	uint32_t axis;
	bool operator()(uint32_t a, uint32_t b) const
	{
		double ca = axis_coord(*s, a, axis), cb = axis_coord(*s, b, axis);
		bool nan_a = ca != ca, nan_b = cb != cb;
		if (nan_a || nan_b) return nan_a != nan_b ? nan_b : a < b;
		if (ca != cb) return ca < cb;
		return a < b;
	}
};

// Puts the median of [begin, end) at begin + count/2 with smaller corners
// before it and larger ones after it.
uint32_t kd_select(ngon_state &s, uint32_t begin, uint32_t end, uint32_t axis)
{
	uint32_t mid = begin + (end - begin) / 2;
	std::nth_element(s.work + begin, s.work + mid, s.work + end, kd_less{&s, axis});
	return mid;
}

// Orders [begin, end) as an implicit tree: the median is the node, the
// halves before and after it are its subtrees, recursively.
void kd_build_slow(ngon_state &s, uint32_t begin, uint32_t end, uint32_t depth)
{
	while (end - begin > 1) {
		uint32_t mid = kd_select(s, begin, end, depth % 2);
		kd_build_slow(s, begin, mid, depth + 1);
		begin = mid + 1;
		depth += 1;
	}
}

void kd_build_fixed(ngon_state &s, uint32_t node, uint32_t depth, uint32_t begin, uint32_t end)
{
	if (begin == end) return; // nodes start out empty
	uint32_t axis = depth % 2;
	uint32_t mid = kd_select(s, begin, end, axis);
	kd_node &kn = s.kd_nodes[node];
	kn.split = axis_coord(s, s.work[mid], axis);
	kn.corner_plus_one = s.work[mid] + 1;
	if (depth + 1 < ORVOI_KD_FIXED_DEPTH) {
		kd_build_fixed(s, node * 2 + 1, depth + 1, begin, mid);
		kd_build_fixed(s, node * 2 + 2, depth + 1, mid + 1, end);
	} else {
		kd_build_slow(s, begin, mid, depth + 1);
		kd_build_slow(s, mid + 1, end, depth + 1);
		kn.slow_bounds[0] = begin;
		kn.slow_bounds[1] = mid;
		kn.slow_bounds[2] = end;
	}
}

// Moves the sub-lists below the fixed table to the start of the array,
// dropping the corners that went into the table. Bottom nodes cover
// increasing ranges from left to right, so moving them down in that order
// never overwrites a list still to be moved. Returns the entries kept.
uint32_t kd_compact(ngon_state &s)
{
	uint32_t dst = 0;
	uint32_t first_bottom = (1u << (ORVOI_KD_FIXED_DEPTH - 1)) - 1;
	for (uint32_t node = first_bottom; node < ORVOI_KD_FIXED_NODES; node++) {
		kd_node &kn = s.kd_nodes[node];
		if (!kn.corner_plus_one) continue;
		uint32_t begin = kn.slow_bounds[0], mid = kn.slow_bounds[1], end = kn.slow_bounds[2];
		uint32_t num_left = mid - begin, num_right = end - (mid + 1);
		memmove(s.work + dst, s.work + begin, num_left * sizeof(uint32_t));
		memmove(s.work + dst + num_left, s.work + mid + 1, num_right * sizeof(uint32_t));
		kn.slow_bounds[0] = dst;
		kn.slow_bounds[1] = dst + num_left;
		kn.slow_bounds[2] = dst + num_left + num_right;
		dst += num_left + num_right;
	}
	return dst;
}

// A candidate ear with its projected corners and bounding box.
struct ear {
	uint32_t a, b, c;
	vec2 pa, pb, pc;
	double min[2], max[2];
	double twice_area, twice_area_margin;
};

// A region of the search tree: every corner below a node lies in it.
struct kd_cell {
	double lo[2], hi[2];
};

ear make_ear(const ngon_state &s, uint32_t a, uint32_t b, uint32_t c)
{
	ear e;
	e.a = a, e.b = b, e.c = c;
	e.pa = project(s, a), e.pb = project(s, b), e.pc = project(s, c);
	e.min[0] = std::min(std::min(e.pa.x, e.pb.x), e.pc.x);
	e.max[0] = std::max(std::max(e.pa.x, e.pb.x), e.pc.x);
	e.min[1] = std::min(std::min(e.pa.y, e.pb.y), e.pc.y);
	e.max[1] = std::max(std::max(e.pa.y, e.pb.y), e.pc.y);
	vec2 ab = sub2(e.pb, e.pa), ac = sub2(e.pc, e.pa);
	e.twice_area = cross2(ab, ac);
	e.twice_area_margin = (fabs(ab.x * ac.y) + fabs(ab.y * ac.x)) * ORVOI_CELL_TOLERANCE;
	return e;
}

// Larger is better: favours ears whose smallest angle is large, so that
// clipping avoids slivers. Negative: not an ear (clockwise or degenerate).
double ear_weight(const ear &e)
{
	if (cross2(sub2(e.pb, e.pa), sub2(e.pc, e.pa)) <= 0.0) return -1.0;
	double ab = len2_sq(sub2(e.pb, e.pa));
	double bc = len2_sq(sub2(e.pc, e.pb));
	double ca = len2_sq(sub2(e.pa, e.pc));
	double cos_a = (ab + ca - bc) / (2.0 * sqrt(ab * ca));
	double cos_b = (ab + bc - ca) / (2.0 * sqrt(ab * bc));
	double cos_c = (bc + ca - ab) / (2.0 * sqrt(bc * ca));
	double weight = 2.0 - std::max(std::max(cos_a, cos_b), cos_c);
	return weight > ORVOI_TINY ? weight : ORVOI_TINY;
}

// A reflex corner other than the ear's own corners that lies inside the ear
// or on its boundary.
bool corner_blocks(const ear &e, uint32_t corner, vec2 p)
{
	if (corner == e.a || corner == e.b || corner == e.c) return false;
	double c0 = cross2(sub2(e.pb, e.pa), sub2(p, e.pa));
	double c1 = cross2(sub2(e.pc, e.pb), sub2(p, e.pb));
	double c2 = cross2(sub2(e.pa, e.pc), sub2(p, e.pc));
	return (c0 <= 0.0 && c1 <= 0.0 && c2 <= 0.0) || (c0 >= 0.0 && c1 >= 0.0 && c2 >= 0.0);
}

// True when no point of `cell` can block the ear, judged from its corners:
// the whole cell lies strictly outside one edge (so not every edge test of a
// point is >= 0), and the ear's area is too large for all three edge tests
// of one point to come out <= 0 (they add up to twice the area). Both use
// margins well above the rounding of the per-point test, so a pruned cell
// never hides a corner that test would have reported. Long thin ears, which
// reach across most of a large face, are what this saves from visiting
// every reflex corner in their bounding box.
bool cell_is_clear(const ear &e, const kd_cell &cell)
{
	for (int axis = 0; axis < 2; axis++) {
		if (!(isfinite(cell.lo[axis]) && isfinite(cell.hi[axis]))) return false;
	}
	const vec2 origin[3] = {e.pa, e.pb, e.pc};
	const vec2 dir[3] = {sub2(e.pb, e.pa), sub2(e.pc, e.pb), sub2(e.pa, e.pc)};
	double margin_sum = 0.0;
	bool outside = false;
	for (int i = 0; i < 3; i++) {
		double dx_lo = cell.lo[0] - origin[i].x, dx_hi = cell.hi[0] - origin[i].x;
		double dy_lo = cell.lo[1] - origin[i].y, dy_hi = cell.hi[1] - origin[i].y;
		double magnitude = fabs(dir[i].x) * std::max(fabs(dy_lo), fabs(dy_hi)) +
		                   fabs(dir[i].y) * std::max(fabs(dx_lo), fabs(dx_hi));
		double margin = magnitude * ORVOI_CELL_TOLERANCE;
		margin_sum += margin;
		// The edge test dir x (p - origin) is linear in p: its largest value
		// over the cell is at a corner, found per coordinate.
		double largest = std::max(dir[i].x * dy_lo, dir[i].x * dy_hi) - std::min(dir[i].y * dx_lo, dir[i].y * dx_hi);
		if (largest < -margin) outside = true;
	}
	return outside && e.twice_area - e.twice_area_margin > margin_sum;
}

// The visiting rules are written as negations so that a NaN split (broken
// input) visits both sides instead of hiding the corners below it.
bool kd_blocked_slow(const ngon_state &s, const ear &e, uint32_t begin, uint32_t end, uint32_t depth, kd_cell cell)
{
	while (begin < end) {
		s.visits++;
		if (cell_is_clear(e, cell)) return false;
		uint32_t mid = begin + (end - begin) / 2;
		uint32_t corner = s.work[mid];
		uint32_t axis = depth % 2;
		vec2 p = project(s, corner);
		double split = axis ? p.y : p.x;
		if (!(split < e.min[axis]) && !(split > e.max[axis]) && corner_blocks(e, corner, p)) return true;
		bool left = !(e.min[axis] > split);
		bool right = !(e.max[axis] < split);
		if (left && right) {
			kd_cell below = cell;
			below.hi[axis] = split;
			if (kd_blocked_slow(s, e, begin, mid, depth + 1, below)) return true;
			begin = mid + 1;
			cell.lo[axis] = split;
		} else if (left) {
			end = mid;
			cell.hi[axis] = split;
		} else if (right) {
			begin = mid + 1;
			cell.lo[axis] = split;
		} else {
			break;
		}
		depth += 1;
	}
	return false;
}

bool kd_blocked_fixed(const ngon_state &s, const ear &e, uint32_t node, uint32_t depth, const kd_cell &cell)
{
	const kd_node &kn = s.kd_nodes[node];
	if (!kn.corner_plus_one) return false;
	s.visits++;
	if (cell_is_clear(e, cell)) return false;
	uint32_t axis = depth % 2;
	double split = kn.split;
	if (!(split < e.min[axis]) && !(split > e.max[axis])) {
		uint32_t corner = kn.corner_plus_one - 1;
		if (corner_blocks(e, corner, project(s, corner))) return true;
	}
	bool left = !(e.min[axis] > split);
	bool right = !(e.max[axis] < split);
	kd_cell below = cell, above = cell;
	below.hi[axis] = split;
	above.lo[axis] = split;
	if (depth + 1 < ORVOI_KD_FIXED_DEPTH) {
		if (left && kd_blocked_fixed(s, e, node * 2 + 1, depth + 1, below)) return true;
		if (right && kd_blocked_fixed(s, e, node * 2 + 2, depth + 1, above)) return true;
	} else {
		if (left && kd_blocked_slow(s, e, kn.slow_bounds[0], kn.slow_bounds[1], depth + 1, below)) return true;
		if (right && kd_blocked_slow(s, e, kn.slow_bounds[1], kn.slow_bounds[2], depth + 1, above)) return true;
	}
	return false;
}

bool ear_blocked(const ngon_state &s, const ear &e)
{
	kd_cell all = {{s.kd_lo[0], s.kd_lo[1]}, {s.kd_hi[0], s.kd_hi[1]}};
	return kd_blocked_fixed(s, e, 0, 0, all);
}

// `indices` is the working array of `num_indices` entries (at least 3n - 6
// and at least 12); the triangles end up in its first 3(n - 2) entries.
uint32_t triangulate_ngon(uint32_t *indices, size_t num_indices, const face_positions &fp, orvo_face face,
                          bool *cut_as_fan)
{
	orvoi_assert(face.num_indices > 4);
	uint32_t n = face.num_indices;
	uint32_t *work = indices;
	size_t work_cap = num_indices;

	ngon_state s;
	memset(&s, 0, sizeof(s));
	s.fp = fp;
	s.n = n;
	s.work = work;

	// Projection plane: the face normal by Newell's method, with a basis
	// built from whichever world axis is further from the normal.
	orvo_vec3 normal_sum = newell_normal(fp, n);
	double normal_len = sqrt(dot3(normal_sum, normal_sum));
	orvo_vec3 reference;
	if (normal_len > ORVOI_TINY) {
		s.normal = {normal_sum.x / normal_len, normal_sum.y / normal_len, normal_sum.z / normal_len};
		reference = s.normal.x * s.normal.x < 0.5 ? orvo_vec3{1.0, 0.0, 0.0} : orvo_vec3{0.0, 1.0, 0.0};
	} else {
		s.normal = {1.0, 0.0, 0.0};
		reference = {0.0, 1.0, 0.0};
	}
	s.axis_u = normalize_or_zero(cross3(reference, s.normal));
	s.axis_v = normalize_or_zero(cross3(s.normal, s.axis_u));

	// Reflex corners are the only ones that can lie inside an ear of a
	// simple polygon. Collinear corners count as reflex so that ears never
	// swallow them. The set is fixed here: corners cut off later still block.
	uint32_t num_reflex = 0;
	s.kd_lo[0] = s.kd_lo[1] = INFINITY;
	s.kd_hi[0] = s.kd_hi[1] = -INFINITY;
	{
		vec2 p_prev = project(s, n - 1), p_cur = project(s, 0);
		for (uint32_t k = 0; k < n; k++) {
			vec2 p_next = project(s, k + 1 < n ? k + 1 : 0);
			if (cross2(sub2(p_cur, p_prev), sub2(p_next, p_prev)) <= 0.0) {
				work[num_reflex++] = k;
				// NaN coordinates stay out of the bounds: such corners never
				// block, and the split rules keep visiting around them.
				s.kd_lo[0] = std::min(s.kd_lo[0], p_cur.x), s.kd_hi[0] = std::max(s.kd_hi[0], p_cur.x);
				s.kd_lo[1] = std::min(s.kd_lo[1], p_cur.y), s.kd_hi[1] = std::max(s.kd_hi[1], p_cur.y);
			}
			p_prev = p_cur;
			p_cur = p_next;
		}
	}

	kd_build_fixed(s, 0, 0, 0, num_reflex);
	uint32_t kd_slow_indices = kd_compact(s);
	orvoi_assert(kd_slow_indices + face.num_indices * 2 <= num_indices);

	// Doubly linked ring of the corners in the last 2n entries.
	uint32_t *ring = work + (work_cap - (size_t)n * 2);
	for (uint32_t k = 0; k < n; k++) {
		ring[k * 2 + 0] = k > 0 ? k - 1 : n - 1;
		ring[k * 2 + 1] = k + 1 < n ? k + 1 : 0;
	}
	auto prev_of = [&](uint32_t k) { return ring[k * 2 + 0]; };
	auto next_of = [&](uint32_t k) { return ring[k * 2 + 1]; };
	// Unlinks `k` from between `prev` and `next` and marks it with the
	// triangle (prev, k, next).
	auto cut = [&](uint32_t prev, uint32_t k, uint32_t next) {
		ring[k * 2 + 0] = prev | ORVOI_CUT_MARK;
		ring[k * 2 + 1] = next;
		ring[prev * 2 + 1] = next;
		ring[next * 2 + 0] = prev;
	};

	// Slide a window of four ring corners and cut the better of its two
	// candidate ears when one is clear.
	uint32_t w0 = 0, w1 = 1, w2 = 2, w3 = 3;
	uint32_t remaining = n;
	uint32_t last_cut_prev = 0;
	size_t steps_without_cut = 0;
	uint64_t steps = 0;
	const uint64_t budget = work_budget(n);
	bool fan = false;
	while (remaining > 3) {
		if (steps_without_cut >= (size_t)n * 2 || steps + s.visits > budget) {
			fan = true;
			break;
		}
		steps++;

		ear e0 = make_ear(s, w0, w1, w2);
		ear e1 = make_ear(s, w1, w2, w3);
		double weight0 = ear_weight(e0), weight1 = ear_weight(e1);
		bool pick_e1 = weight1 > weight0;
		const ear &best = pick_e1 ? e1 : e0;
		const ear &other = pick_e1 ? e0 : e1;
		double best_weight = pick_e1 ? weight1 : weight0;
		double other_weight = pick_e1 ? weight0 : weight1;

		int choice = -1; // 0 = cut e0, 1 = cut e1
		if (best_weight >= 0.0) {
			if (!ear_blocked(s, best)) {
				choice = pick_e1 ? 1 : 0;
			} else if (other_weight >= 0.0 && !ear_blocked(s, other)) {
				choice = pick_e1 ? 0 : 1;
			}
		}

		if (choice == 0) {
			cut(w0, w1, w2);
			last_cut_prev = w0;
			w1 = w0;
			w0 = prev_of(w0);
		} else if (choice == 1) {
			cut(w1, w2, w3);
			last_cut_prev = w1;
			w2 = w3;
			w3 = next_of(w3);
		} else {
			w0 = w1;
			w1 = w2;
			w2 = w3;
			w3 = next_of(w3);
			steps_without_cut++;
			continue;
		}
		steps_without_cut = 0;
		remaining--;
	}

	uint32_t last;
	if (fan) {
		// No clear ear for a whole lap twice over (self-intersecting or
		// badly non-planar faces): cut the rest as a fan around w1.
		uint32_t c = w2;
		while (remaining > 3) {
			uint32_t next = next_of(c);
			cut(w1, c, next);
			remaining--;
			c = next;
		}
		last = c;
	} else {
		last = last_cut_prev;
	}
	if (cut_as_fan) *cut_as_fan = fan;
	ring[last * 2 + 0] = prev_of(last) | ORVOI_CUT_MARK;

	// Each cut corner gives one triangle, in face order. The triangles grow
	// towards the ring, so the few that would overwrite ring entries still to
	// be read wait aside until the walk is done.
	uint32_t b = fp.first_index;
	uint32_t num_triangles = 0;
	uint32_t held[4][3];
	uint32_t held_at[4];
	uint32_t num_held = 0;
	size_t ring_offset = (size_t)(ring - work);
	for (uint32_t k = 0; k < n; k++) {
		uint32_t prev = ring[k * 2 + 0];
		uint32_t next = ring[k * 2 + 1];
		if (!(prev & ORVOI_CUT_MARK)) continue;
		prev &= ~ORVOI_CUT_MARK;
		size_t dst = (size_t)num_triangles * 3;
		if (k + 1 < n && dst + 3 > ring_offset + (size_t)(k + 1) * 2) {
			orvoi_assert(num_held < 4);
			held[num_held][0] = b + prev;
			held[num_held][1] = b + k;
			held[num_held][2] = b + next;
			held_at[num_held] = num_triangles;
			num_held++;
		} else {
			work[dst + 0] = b + prev;
			work[dst + 1] = b + k;
			work[dst + 2] = b + next;
		}
		num_triangles++;
	}
	for (uint32_t i = 0; i < num_held; i++) {
		memcpy(work + (size_t)held_at[i] * 3, held[i], sizeof(held[i]));
	}

	uint32_t max_triangles = n - 2;
	orvoi_assert(num_triangles == max_triangles);
	return num_triangles;
}

} // namespace

uint32_t orvo_catch_triangulate_face(orvo_panic_record *panic, uint32_t *indices, size_t num_indices,
                                     const orvo_mesh *mesh, orvo_face face)
{
	return orvo_catch_triangulate_face_fan(panic, indices, num_indices, mesh, face, nullptr);
}

uint32_t orvo_catch_triangulate_face_fan(orvo_panic_record *panic, uint32_t *indices, size_t num_indices,
                                         const orvo_mesh *mesh, orvo_face face, bool *cut_as_fan)
{
	if (cut_as_fan) *cut_as_fan = false;
	uint32_t n = face.num_indices;
	if (n < 3) return 0;

	// Working positions are 32-bit, so larger capacities add nothing.
	size_t capacity = num_indices > 0xFFFFFFFEu ? 0xFFFFFFFFu : num_indices;
	size_t required = (size_t)n * 3 - 6;
	if (capacity < required) {
		orvoi_panicf(panic, "Face needs at least %zu indices for triangles, got space for %zu", required, capacity);
		return 0;
	}
	if (!check_face_range(panic, face, mesh->num_indices)) return 0;

	uint32_t b = face.first_index;
	if (n == 3) {
		indices[0] = b + 0;
		indices[1] = b + 1;
		indices[2] = b + 2;
		return 1;
	}

	const orvo_vertex_vec3 &positions = mesh->vertex_position;
	if (positions.indices.count < (size_t)b + n) {
		orvoi_panicf(panic, "index < v->indices.count");
		return 0;
	}
	face_positions fp = positions_of(positions, b);
	if (n == 4) return triangulate_quad(indices, fp);

	if (capacity < ORVOI_LOCAL_WORK_SIZE) {
		uint32_t local[ORVOI_LOCAL_WORK_SIZE];
		uint32_t num_triangles = triangulate_ngon(local, ORVOI_LOCAL_WORK_SIZE, fp, face, cut_as_fan);
		memcpy(indices, local, (size_t)num_triangles * 3 * sizeof(uint32_t));
		return num_triangles;
	}
	// 3n entries are enough for any layout of the working lists; staying
	// within them keeps the work close to the output even when the caller
	// hands over a much larger array.
	size_t work_cap = std::min(capacity, (size_t)n * 3);
	return triangulate_ngon(indices, work_cap, fp, face, cut_as_fan);
}

uint32_t orvo_triangulate_face(uint32_t *indices, size_t num_indices, const orvo_mesh *mesh, orvo_face face)
{
	return orvo_catch_triangulate_face(nullptr, indices, num_indices, mesh, face);
}

orvo_vec3 orvo_catch_get_weighted_face_normal(orvo_panic_record *panic, const orvo_vertex_vec3 *positions,
                                              orvo_face face)
{
	orvo_vec3 zero = {0.0, 0.0, 0.0};
	uint32_t n = face.num_indices;
	if (n < 3) return zero;
	if (!check_face_range(panic, face, positions->indices.count)) return zero;

	face_positions fp = positions_of(*positions, face.first_index);
	if (n == 3) {
		orvo_vec3 p0 = fp.corner(0), p1 = fp.corner(1), p2 = fp.corner(2);
		return cross3(sub3(p1, p0), sub3(p2, p0));
	}
	if (n == 4) {
		orvo_vec3 p0 = fp.corner(0), p1 = fp.corner(1), p2 = fp.corner(2), p3 = fp.corner(3);
		return cross3(sub3(p2, p0), sub3(p3, p1));
	}
	return newell_normal(fp, n);
}

orvo_vec3 orvo_get_weighted_face_normal(const orvo_vertex_vec3 *positions, orvo_face face)
{
	return orvo_catch_get_weighted_face_normal(nullptr, positions, face);
}
