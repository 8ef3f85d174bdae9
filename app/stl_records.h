// The 50-byte records of binary STL: little-endian fields, the facet
// normal made from the edges' cross product, and the box around the corners
// written. Shared by the writer on one thread and the parallel encoder.
#pragma once

#include <bit>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "app/stl_writer.h"
#include "app/triangle_walk.h"

inline void put_u16(unsigned char *p, uint16_t v)
{
	p[0] = (unsigned char)(v & 0xFF);
	p[1] = (unsigned char)(v >> 8);
}

inline void put_u32(unsigned char *p, uint32_t v)
{
	// STL is little-endian: on such a host one plain store does it, which
	// the compiler does not find by itself from the byte stores below.
	if constexpr (std::endian::native == std::endian::little) {
		memcpy(p, &v, sizeof(v));
		return;
	}
	p[0] = (unsigned char)(v & 0xFF);
	p[1] = (unsigned char)((v >> 8) & 0xFF);
	p[2] = (unsigned char)((v >> 16) & 0xFF);
	p[3] = (unsigned char)(v >> 24);
}

// Used on big-endian hosts only: elsewhere floats are copied as they are.
inline void put_f32(unsigned char *p, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, sizeof(bits));
	put_u32(p, bits);
}

// The facet normal is the cross product of two edges scaled to unit
// length. It is made in two steps: the cross product per triangle as the
// record is filled, the length and the division for a whole buffer at once
// before it is written. A square root and three divisions are slow to
// wait for one triangle at a time; a loop of nothing else lets the
// processor work on many triangles at once, two to an instruction where
// it has vector registers of two doubles. The values are the same.
//
// The cross products are kept in one list per axis, so that the
// normalising loop reads whole vectors.
struct cross_lists {
	double *x;
	double *y;
	double *z;
};

// Cross-product lists of `records` entries each in one block of memory.
inline cross_lists make_cross_lists(double *block, size_t records)
{
	return cross_lists{block, block + records, block + 2 * records};
}

WALK_HOT void put_edge_cross(const cross_lists &cross, size_t i, const orvo_vec3 &p0, const orvo_vec3 &p1,
                             const orvo_vec3 &p2)
{
	orvo_vec3 e1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
	orvo_vec3 e2 = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
	cross.x[i] = e1.y * e2.z - e1.z * e2.y;
	cross.y[i] = e1.z * e2.x - e1.x * e2.z;
	cross.z[i] = e1.x * e2.y - e1.y * e2.x;
}

inline void put_normal(unsigned char *record, const float n[3])
{
	if constexpr (std::endian::native == std::endian::little) {
		memcpy(record, n, 3 * sizeof(float));
	} else {
		for (int a = 0; a < 3; a++) put_f32(record + 4 * a, n[a]);
	}
}

// Fills the normal field of `count` records from their cross products.
void put_normals(unsigned char *records, const cross_lists &cross, size_t count);

// The box around the corners of a run of triangles as it grows, corner by
// corner. It starts as the box of no corner, which the first corner widened
// into becomes the box of that corner. Widening is written as selections,
// which compile to min and max instructions instead of branches; every
// value is finite here. Of equal values (0 and -0) the first one stays, so
// boxes of consecutive runs of triangles merged in order (`merge_extent`)
// give the box of the whole.
struct extent_builder {
#if WALK_SSE2
	// x, y and z in the first three lanes: one instruction widens all
	// three. The fourth lane takes whatever follows a corner's values and
	// is never read.
	__m128 min = _mm_set1_ps(INFINITY);
	__m128 max = _mm_set1_ps(-INFINITY);

	// `c` is followed by at least one more readable float-sized value.
	WALK_HOT void widen(const float *c)
	{
		__m128 v = _mm_loadu_ps(c);
		// minps(a, b) is a < b ? a : b, lane by lane.
		min = _mm_min_ps(v, min);
		max = _mm_max_ps(v, max);
	}

	stl_extent get() const
	{
		float lo[4], hi[4];
		_mm_storeu_ps(lo, min);
		_mm_storeu_ps(hi, max);
		return stl_extent{{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
	}
#else
	stl_extent box = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};

	WALK_HOT void widen(const float *c)
	{
		for (int a = 0; a < 3; a++) {
			box.min[a] = c[a] < box.min[a] ? c[a] : box.min[a];
			box.max[a] = c[a] > box.max[a] ? c[a] : box.max[a];
		}
	}

	stl_extent get() const { return box; }
#endif
};

WALK_HOT bool all_finite(const placed_corner &a, const placed_corner &b, const placed_corner &c)
{
	return (a.finite & b.finite & c.finite) != 0;
}

// The records of a run of triangles as they are encoded: the corners and
// the attribute field of each record, the edge cross product from which
// its normal is made before the run is written, the box around the
// corners. Kept by value in the encoders so that its fields stay in
// registers while the walk runs.
struct record_run {
	unsigned char *records;
	cross_lists cross;
	size_t count;
	extent_builder extent;

	// Fills the next record but for its normal; the corners are finite.
	WALK_HOT void put(const placed_corner &a, const placed_corner &b, const placed_corner &c)
	{
		size_t i = count;
		put_edge_cross(cross, i, a.world, b.world, c.world);
		unsigned char *record = records + i * STL_RECORD_SIZE;
		if constexpr (std::endian::native == std::endian::little) {
			memcpy(record + 12, a.file, 12);
			memcpy(record + 24, b.file, 12);
			memcpy(record + 36, c.file, 12);
		} else {
			for (int k = 0; k < 3; k++) {
				put_f32(record + 12 + 4 * k, a.file[k]);
				put_f32(record + 24 + 4 * k, b.file[k]);
				put_f32(record + 36 + 4 * k, c.file[k]);
			}
		}
		put_u16(record + 48, 0);
		static_assert(offsetof(placed_corner, finite) == offsetof(placed_corner, file) + 3 * sizeof(float),
		              "a corner's file values are followed by another field");
		extent.widen(a.file);
		extent.widen(b.file);
		extent.widen(c.file);
		count = i + 1;
	}
};

// Widens the box `into` of the triangles before a run by the box `next` of
// the run, with the same selections as `extent_builder`.
void merge_extent(stl_extent *into, const stl_extent &next, bool first);
