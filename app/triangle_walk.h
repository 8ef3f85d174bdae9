// The world-space triangle walk: every face of every mesh instance of a
// scene split into triangles, each corner placed by its node's
// `mesh_to_world` and multiplied by the output scale, corners ordered so
// that a mirroring placement keeps the facets of a closed part facing
// outward.
//
// The STL writer, the fuzz harness and the tests all walk scenes through
// this one header, so that what the fuzzer checks and what the tests decode
// is exactly what the converter writes. It needs nothing but the library,
// which is why it lives in a header: the fuzz targets link no converter
// code.
#pragma once

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "orvo/orvo.h"

// Vector registers of two doubles and four floats, which every x86-64
// processor has; the scalar code is the same arithmetic one value at a
// time.
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define WALK_SSE2 1
#else
#define WALK_SSE2 0
#endif

// The per-corner and per-triangle steps of the walk and of its visitors are
// small, but there are many of them in one loop, more than the compiler
// inlines by itself; called, they pass every corner through memory.
#if defined(__GNUC__)
#define WALK_HOT [[gnu::always_inline]] inline
#else
#define WALK_HOT inline
#endif

// The placement of positions that are in world space already.
constexpr orvo_matrix k_identity = {{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}};

// A scene that breaks what the library promises about its lists (a corner
// outside its face, an index outside the positions) cannot be written
// safely: reading on would read outside the mesh. The walk stops the
// program instead, in release builds too, so that a fuzzer keeps the input.
[[noreturn]] inline void triangle_walk_fault(const char *what, size_t a, size_t b)
{
	fprintf(stderr, "tessaro: internal error: %s (%zu, %zu)\n", what, a, b);
	abort();
}

// Rounds to the nearest float32 as IEEE arithmetic does. Values beyond the
// float range are handled here because converting them with a plain cast is
// undefined in C++: below the midpoint between FLT_MAX and 2^128 they round
// down to FLT_MAX, from it on they become infinity.
WALK_HOT float file_float(double v)
{
	double a = fabs(v);
	if (a > (double)FLT_MAX) [[unlikely]] {
		constexpr double k_overflow_midpoint = 0x1.ffffffp127;
		float limit = a < k_overflow_midpoint ? FLT_MAX : INFINITY;
		return v < 0.0 ? -limit : limit;
	}
	return (float)v; // also carries NaN through
}

// One corner of a placed triangle: where it is in the world, placed by its
// node and scaled, and the float32 values a file stores for it.
struct placed_corner {
	orvo_vec3 world;
	float file[3];
	// 1 when every file value is finite. A corner at NaN or infinity, also
	// one beyond the float range that becomes infinite in the file, makes a
	// whole model unusable to a slicer (its size becomes NaN).
	uint32_t finite;
};

enum class walk_result {
	done,
	out_of_memory, // the index scratch or the position cache could not be allocated
	stopped,       // the visitor asked to stop
};

// True when a quad is cut along the diagonal from corner 1 to corner 3,
// false for the one from 0 to 2: the cut the triangulator makes, computed
// here in the same arithmetic, sums and products in the same order, so
// that the walk can split quads without the call, the index scratch and the
// checks of the triangulator's output.
//
// Each cut gives two halves whose normals tell how well they agree: a
// concave corner makes one cut fold over. Most quads are plainly convex: a
// cut whose halves' normals, not normalised, stay within 2^-400 to 2^400 in
// squared length and point the same way with a cosine above 10^-6 is
// certainly fine, and when both cuts are, the shorter diagonal gives the
// better-shaped triangles (ties keep 0-2). The doubtful quads (folded,
// degenerate, extreme coordinates) compare the cosines of the normalised
// normals instead: a folding cut loses to the other one unless that one
// folds even more.
WALK_HOT bool quad_cut_13(const orvo_vec3 &p0, const orvo_vec3 &p1, const orvo_vec3 &p2, const orvo_vec3 &p3)
{
	constexpr double k_min_sq = 3.872591914849318e-121;
	constexpr double k_max_sq = 2.5822498780869086e+120;
	constexpr double k_min_cos_sq = 1e-12;
	constexpr double k_tiny = 1.4916681462400413e-154; // shorter normals have no direction
#if WALK_SSE2
	// Both cuts at once: lane 0 holds the cut from 0 to 2 (diagonal d02,
	// halves' normals c1 = d02 x (p1 - p0) and c2 = d02 x (p0 - p3)), lane 1
	// the cut from 1 to 3 (d13, c3 = d13 x (p1 - p0), c4 = d13 x (p2 - p1)).
	// Every lane takes the scalar steps in the scalar order, and a vector
	// operation rounds each lane as the scalar one does.
	struct v3 {
		__m128d x, y, z;
	};
	auto sub = [](const v3 &a, const v3 &b) {
		return v3{_mm_sub_pd(a.x, b.x), _mm_sub_pd(a.y, b.y), _mm_sub_pd(a.z, b.z)};
	};
	auto cross = [](const v3 &a, const v3 &b) {
		return v3{_mm_sub_pd(_mm_mul_pd(a.y, b.z), _mm_mul_pd(a.z, b.y)),
		          _mm_sub_pd(_mm_mul_pd(a.z, b.x), _mm_mul_pd(a.x, b.z)),
		          _mm_sub_pd(_mm_mul_pd(a.x, b.y), _mm_mul_pd(a.y, b.x))};
	};
	auto dot = [](const v3 &a, const v3 &b) {
		return _mm_add_pd(_mm_add_pd(_mm_mul_pd(a.x, b.x), _mm_mul_pd(a.y, b.y)), _mm_mul_pd(a.z, b.z));
	};
	v3 first = {_mm_set_pd(p1.x, p0.x), _mm_set_pd(p1.y, p0.y), _mm_set_pd(p1.z, p0.z)};  // p0 | p1
	v3 second = {_mm_set_pd(p3.x, p2.x), _mm_set_pd(p3.y, p2.y), _mm_set_pd(p3.z, p2.z)}; // p2 | p3
	v3 diagonal = sub(second, first);                                                     // d02 | d13
	auto lane0 = [](__m128d v) { return _mm_unpacklo_pd(v, v); };
	auto lane1 = [](__m128d v) { return _mm_unpackhi_pd(v, v); };
	v3 e01 = sub(v3{lane1(first.x), lane1(first.y), lane1(first.z)}, v3{lane0(first.x), lane0(first.y), lane0(first.z)});
	// p0 - p3 | p2 - p1
	v3 other = sub(v3{_mm_unpacklo_pd(first.x, second.x), _mm_unpacklo_pd(first.y, second.y),
	                  _mm_unpacklo_pd(first.z, second.z)},
	               v3{_mm_shuffle_pd(second.x, first.x, 3), _mm_shuffle_pd(second.y, first.y, 3),
	                  _mm_shuffle_pd(second.z, first.z, 3)});
	v3 a = cross(diagonal, e01);   // c1 | c3
	v3 b = cross(diagonal, other); // c2 | c4
	__m128d aa = dot(a, a), bb = dot(b, b), ab = dot(a, b);
	const __m128d min_sq = _mm_set1_pd(k_min_sq), max_sq = _mm_set1_pd(k_max_sq);
	__m128d fine = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(aa, min_sq), _mm_cmplt_pd(aa, max_sq)),
	                          _mm_and_pd(_mm_cmpgt_pd(bb, min_sq), _mm_cmplt_pd(bb, max_sq)));
	fine = _mm_and_pd(fine, _mm_cmpgt_pd(ab, _mm_setzero_pd()));
	fine = _mm_and_pd(fine, _mm_cmpgt_pd(_mm_mul_pd(ab, ab), _mm_mul_pd(_mm_set1_pd(k_min_cos_sq), _mm_mul_pd(aa, bb))));
	__m128d lengths = dot(diagonal, diagonal);
	bool shorter_13 = _mm_cvtsd_f64(lane1(lengths)) < _mm_cvtsd_f64(lengths);
	if (_mm_movemask_pd(fine) == 3) [[likely]]
		return shorter_13;
	auto unit = [&](const v3 &v, __m128d squares) {
		// The square roots come from `sqrt`, as the triangulator's do: a C
		// library need not round them as the processor's instruction does
		// (Wine's does not), and a different last bit can flip a cut.
		double lane_squares[2];
		_mm_storeu_pd(lane_squares, squares);
		__m128d length = _mm_set_pd(sqrt(lane_squares[1]), sqrt(lane_squares[0]));
		__m128d has_direction = _mm_cmpgt_pd(length, _mm_set1_pd(k_tiny)); // false for NaN too
		return v3{_mm_and_pd(has_direction, _mm_div_pd(v.x, length)), _mm_and_pd(has_direction, _mm_div_pd(v.y, length)),
		          _mm_and_pd(has_direction, _mm_div_pd(v.z, length))};
	};
	__m128d qr = dot(unit(a, aa), unit(b, bb));
	double q = _mm_cvtsd_f64(qr), r = _mm_cvtsd_f64(lane1(qr));
	return (q < 0.0 && r > q) || (q >= 0.0 && r >= 0.0 && shorter_13);
#else
	struct v3 {
		double x, y, z;
	};
	auto sub = [](const orvo_vec3 &a, const orvo_vec3 &b) { return v3{a.x - b.x, a.y - b.y, a.z - b.z}; };
	auto cross = [](const v3 &a, const v3 &b) {
		return v3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
	};
	auto dot = [](const v3 &a, const v3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
	auto agree = [&](const v3 &a, const v3 &b) {
		double aa = dot(a, a), bb = dot(b, b), ab = dot(a, b);
		return aa > k_min_sq && aa < k_max_sq && bb > k_min_sq && bb < k_max_sq && ab > 0.0 &&
		       ab * ab > k_min_cos_sq * (aa * bb);
	};
	auto unit = [&](const v3 &a) {
		double length = sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
		if (!(length > k_tiny)) return v3{0.0, 0.0, 0.0};
		return v3{a.x / length, a.y / length, a.z / length};
	};
	v3 d02 = sub(p2, p0), d13 = sub(p3, p1);
	v3 c1 = cross(d02, sub(p1, p0));
	v3 c2 = cross(d02, sub(p0, p3));
	v3 c3 = cross(d13, sub(p1, p0));
	v3 c4 = cross(d13, sub(p2, p1));
	if (agree(c1, c2) && agree(c3, c4)) [[likely]]
		return dot(d13, d13) < dot(d02, d02);
	double q = dot(unit(c1), unit(c2));
	double r = dot(unit(c3), unit(c4));
	return (q < 0.0 && r > q) || (q >= 0.0 && r >= 0.0 && dot(d13, d13) < dot(d02, d02));
#endif
}

// One walk's working storage: the triangle index scratch, reused for every
// face and only grown, and a small table of recently placed corners.
//
// A visitor passed to `run` provides:
//   void mesh(const orvo_node *node)           once per mesh instance, before its faces
//   void degenerate_face()                      a face of fewer than 3 corners (nothing else happens)
//   void fanned_face()                          optional: a face the triangulator cut as a fan
//                                               (before its triangles), which may overlap
//   bool triangle(const placed_corner &a,       one placed triangle, corners in turning order;
//                 const placed_corner &b,       false stops the walk
//                 const placed_corner &c)
//   bool face_done(size_t face)                 after each face of 3 or more corners, with
//                                               its place in the mesh; false stops the walk
class triangle_walk {
public:
	// `scale` multiplies every coordinate after the node's placement.
	explicit triangle_walk(double scale) : scale_(scale) {}
	// For walks made before their scale is known; before the first run.
	void set_scale(double scale) { scale_ = scale; }
	~triangle_walk()
	{
		free(scratch_);
		free(cache_);
	}
	triangle_walk(const triangle_walk &) = delete;
	triangle_walk &operator=(const triangle_walk &) = delete;

	template <typename Visitor> walk_result run(const orvo_scene *scene, Visitor &visitor)
	{
		if (!prepare()) return walk_result::out_of_memory;
		for (size_t n = 0; n < scene->nodes.count; n++) {
			const orvo_node *node = scene->nodes.data[n];
			if (!node->mesh || node->is_scene_root) continue;
			visitor.mesh(node);
			clear_cache();
			cache_node_ = node;
			walk_result r = run_faces_of(node, 0, node->mesh->faces.count, visitor);
			if (r != walk_result::done) return r;
		}
		return walk_result::done;
	}

	// Walks only the faces [begin, end) of the mesh instance `node`, as
	// `run` walks them; `visitor.mesh` is not called. A walk over a scene in
	// pieces gives the same triangles as one over the whole, in any order of
	// the pieces: the placed corners kept from one piece to the next are
	// those of the same instance.
	template <typename Visitor>
	walk_result run_faces(const orvo_node *node, size_t begin, size_t end, Visitor &visitor)
	{
		if (!prepare()) return walk_result::out_of_memory;
		if (node != cache_node_) {
			clear_cache();
			cache_node_ = node;
		}
		return run_faces_of(node, begin, end, visitor);
	}

	// Allocates the walk's memory now, on the calling thread, so that a walk
	// handed to another thread allocates nothing unless a face has more
	// than 66 corners. False when out of memory.
	bool reserve() { return prepare(); }

	// Bytes a walk holds once reserved.
	static constexpr size_t reserved_bytes()
	{
		return k_position_slots * sizeof(cache_slot) + k_scratch_start_triangles * 3 * sizeof(uint32_t);
	}

private:
	static constexpr size_t k_scratch_start_triangles = 64;

	// Recently placed corners of the current mesh instance. Most position
	// values are shared by several corners (six triangle corners each in a
	// grid of quads) that come close to one another in face order, so a
	// small table saves most of the transforms and float conversions
	// without holding a copy of the whole mesh. Slot i holds only keys whose
	// low bits are i; an empty slot holds a key that belongs elsewhere and
	// so never matches. Key and corner share a slot, so that a lookup
	// touches one place in memory.
	static constexpr uint32_t k_position_slots = 4096;
	struct cache_slot {
		placed_corner corner;
		uint32_t key;
	};

	double scale_;
	uint32_t *scratch_ = nullptr;
	size_t scratch_triangles_ = 0;
	cache_slot *cache_ = nullptr;
	const orvo_node *cache_node_ = nullptr; // the instance whose corners the cache holds

	bool prepare()
	{
		if (!reserve_scratch(k_scratch_start_triangles)) return false;
		if (!cache_) cache_ = (cache_slot *)malloc(k_position_slots * sizeof(cache_slot));
		return cache_ != nullptr;
	}

	bool reserve_scratch(size_t triangles)
	{
		if (scratch_triangles_ >= triangles) return true;
		if (triangles > SIZE_MAX / (3 * sizeof(uint32_t))) return false;
		uint32_t *larger = (uint32_t *)realloc(scratch_, triangles * 3 * sizeof(uint32_t));
		if (!larger) return false;
		scratch_ = larger;
		scratch_triangles_ = triangles;
		return true;
	}

	void clear_cache()
	{
		for (uint32_t i = 0; i < k_position_slots; i++) cache_[i].key = i ^ 1u;
	}

	// The position value a key selects. Read as signed: 0xFFFFFFFF selects
	// the zero value in front of `values`, and keys from 2^31 on select
	// nothing. `limit` is `value_limit(positions)`.
	WALK_HOT static const orvo_vec3 &position_value(const orvo_vertex_vec3 &positions, size_t limit, uint32_t key)
	{
		// One comparison: the valid keys, -1 to limit - 1, plus one are 0
		// to limit.
		if ((uint32_t)(key + 1u) > limit) [[unlikely]]
			triangle_walk_fault("position index outside the values", key, positions.values.count);
		return positions.values.data[(int32_t)key];
	}

	static size_t value_limit(const orvo_vertex_vec3 &positions)
	{
		constexpr size_t k_signed_keys = (size_t)1 << 31;
		return positions.values.count < k_signed_keys ? positions.values.count : k_signed_keys;
	}

	// A corner placed and converted, without the table.
	WALK_HOT placed_corner place(const orvo_vertex_vec3 &positions, const orvo_matrix &to_world, uint32_t key) const
	{
		placed_corner c;
		c.world = orvo_transform_position(&to_world, position_value(positions, value_limit(positions), key));
		if (scale_ != 1.0) {
			c.world.x *= scale_;
			c.world.y *= scale_;
			c.world.z *= scale_;
		}
		c.file[0] = file_float(c.world.x);
		c.file[1] = file_float(c.world.y);
		c.file[2] = file_float(c.world.z);
		c.finite = isfinite(c.file[0]) && isfinite(c.file[1]) && isfinite(c.file[2]);
		return c;
	}

	// The placed corner of a key, from the table. The reference stays valid
	// until a lookup of another key of the same slot: the corners of one
	// face are used in place after `holds` has confirmed them, which saves
	// copying them.
	WALK_HOT const placed_corner &placed(const orvo_vertex_vec3 &positions, const orvo_matrix &to_world, uint32_t key)
	{
		cache_slot &slot = cache_[key & (k_position_slots - 1)];
		if (slot.key != key) [[unlikely]] {
			slot.corner = place(positions, to_world, key);
			slot.key = key;
		}
		return slot.corner;
	}

	WALK_HOT bool holds(uint32_t key) const { return cache_[key & (k_position_slots - 1)].key == key; }

	// Emits the triangle of the keys `k`, placed in the table; when one of
	// them was pushed out of the table by another of the same face, from
	// copies.
	template <bool Mirrored, typename Visitor>
	WALK_HOT bool emit_keys(Visitor &visitor, const orvo_vertex_vec3 &positions, const orvo_matrix &to_world, uint32_t k0,
	               uint32_t k1, uint32_t k2)
	{
		const placed_corner &a = placed(positions, to_world, k0);
		const placed_corner &b = placed(positions, to_world, k1);
		const placed_corner &c = placed(positions, to_world, k2);
		if (holds(k0) && holds(k1)) [[likely]]
			return emit<Mirrored>(visitor, a, b, c);
		placed_corner ca = place(positions, to_world, k0), cb = place(positions, to_world, k1), cc = c;
		return emit<Mirrored>(visitor, ca, cb, cc);
	}

	// Hands one triangle to the visitor. A mirroring placement (negative
	// determinant, e.g. a scale of (-1, 1, 1)) reverses the turning sense of
	// every face, and so does a negative output scale: swapping two corners
	// restores it.
	template <bool Mirrored, typename Visitor>
	WALK_HOT static bool emit(Visitor &visitor, const placed_corner &a, const placed_corner &b, const placed_corner &c)
	{
		if constexpr (Mirrored) return visitor.triangle(a, c, b);
		return visitor.triangle(a, b, c);
	}

	template <typename Visitor>
	walk_result run_faces_of(const orvo_node *node, size_t begin, size_t end, Visitor &visitor)
	{
		bool mirrored = orvo_matrix_determinant(&node->mesh_to_world) < 0.0;
		if (scale_ < 0.0) mirrored = !mirrored;
		if (end > node->mesh->faces.count) triangle_walk_fault("face range outside the mesh", end, node->mesh->faces.count);
		return mirrored ? run_faces_turned<true>(node, begin, end, visitor)
		                : run_faces_turned<false>(node, begin, end, visitor);
	}

	template <bool Mirrored, typename Visitor>
	walk_result run_faces_turned(const orvo_node *node, size_t begin, size_t end, Visitor &visitor)
	{
		const orvo_mesh *mesh = node->mesh;
		// A posed mesh brings its own positions; skinned ones are placed
		// already, by their bones rather than by the node.
		const orvo_matrix to_world = mesh->is_deformed && !mesh->deformed_is_local ? k_identity : node->mesh_to_world;
		const orvo_vertex_vec3 &positions = mesh->is_deformed ? mesh->deformed_position : mesh->vertex_position;

		for (size_t f = begin; f < end; f++) {
			const orvo_face face = mesh->faces.data[f];
			if (face.num_indices < 3) {
				visitor.degenerate_face();
				continue;
			}
			if ((uint64_t)face.first_index + face.num_indices > positions.indices.count)
				triangle_walk_fault("face outside the index list", face.first_index, face.num_indices);
			const uint32_t *index = positions.indices.data + face.first_index;

			if (face.num_indices == 3) {
				// A triangle stays as it is: its corners are read straight
				// from the index list, without the triangulator or the
				// scratch.
				if (!emit_keys<Mirrored>(visitor, positions, to_world, index[0], index[1], index[2]))
					return walk_result::stopped;
				if (!visitor.face_done(f)) return walk_result::stopped;
				continue;
			}

			if (face.num_indices == 4) {
				// Grids of quads are the bulk of most models.
				uint32_t k0 = index[0], k1 = index[1], k2 = index[2], k3 = index[3];
				size_t limit = value_limit(positions);
				bool cut_13 = quad_cut_13(position_value(positions, limit, k0), position_value(positions, limit, k1),
				                          position_value(positions, limit, k2), position_value(positions, limit, k3));
				const placed_corner *c[4] = {&placed(positions, to_world, k0), &placed(positions, to_world, k1),
				                             &placed(positions, to_world, k2), &placed(positions, to_world, k3)};
				placed_corner copies[3];
				if (!(holds(k0) && holds(k1) && holds(k2))) [[unlikely]] {
					copies[0] = place(positions, to_world, k0);
					copies[1] = place(positions, to_world, k1);
					copies[2] = place(positions, to_world, k2);
					for (int k = 0; k < 3; k++) c[k] = &copies[k];
				}
				bool go = cut_13 ? emit<Mirrored>(visitor, *c[1], *c[2], *c[3]) && emit<Mirrored>(visitor, *c[3], *c[0], *c[1])
				                 : emit<Mirrored>(visitor, *c[0], *c[1], *c[2]) && emit<Mirrored>(visitor, *c[2], *c[3], *c[0]);
				if (!go) return walk_result::stopped;
				if (!visitor.face_done(f)) return walk_result::stopped;
				continue;
			}

			if (!reserve_scratch((size_t)face.num_indices - 2)) return walk_result::out_of_memory;
			bool fanned = false;
			uint32_t triangles =
			    orvo_catch_triangulate_face_fan(nullptr, scratch_, scratch_triangles_ * 3, mesh, face, &fanned);
			if constexpr (requires { visitor.fanned_face(); }) {
				if (fanned) visitor.fanned_face();
			}
			if (triangles != face.num_indices - 2)
				triangle_walk_fault("triangle count of a face", triangles, face.num_indices);
			for (uint32_t t = 0; t < triangles; t++) {
				uint32_t corner[3];
				for (uint32_t c = 0; c < 3; c++) {
					corner[c] = scratch_[t * 3 + c];
					if (corner[c] - face.first_index >= face.num_indices)
						triangle_walk_fault("corner outside its face", corner[c], face.first_index);
				}
				if (!emit_keys<Mirrored>(visitor, positions, to_world, positions.indices.data[corner[0]],
				                         positions.indices.data[corner[1]], positions.indices.data[corner[2]]))
					return walk_result::stopped;
			}
			if (!visitor.face_done(f)) return walk_result::stopped;
		}
		return walk_result::done;
	}
};
