// The slower steps of record encoding, done once per run of records: unit
// normals from the cross products, and the merging of boxes.
#include "app/stl_records.h"

#include <math.h>

namespace {

// The unit normal of a cross product; (0, 0, 1) for a zero or not-a-number
// length (a triangle without area). As float32: a cross product of finite
// corners is finite, and so is its length, so every quotient lies within
// [-1, 1] or, where squares fall below the double range, a little beyond;
// a plain conversion is IEEE rounding for such values.
void unit_normal(double x, double y, double z, float n[3])
{
#if WALK_SSE2
	// The processor's square root, as in the two-record loop of
	// `put_normals`: which records take this path depends on where a run
	// of records ends, and a C library's `sqrt` need not round alike
	// (Wine's does not), which would make the file depend on the chunking.
	double squares = x * x + y * y + z * z;
	double length = _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(squares)));
#else
	double length = sqrt(x * x + y * y + z * z);
#endif
	if (!(length > 0.0)) {
		n[0] = 0.0f;
		n[1] = 0.0f;
		n[2] = 1.0f;
		return;
	}
	n[0] = (float)(x / length);
	n[1] = (float)(y / length);
	n[2] = (float)(z / length);
}

} // namespace

// Fills the normal field of `count` records from their cross products.
void put_normals(unsigned char *records, const cross_lists &cross, size_t count)
{
	size_t i = 0;
#if WALK_SSE2
	// `unit_normal` for two records at once: the same operations in the same
	// order, each rounded as in scalar code; a lane without length is
	// masked to (0, 0, 1).
	const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
	for (; i + 2 <= count; i += 2) {
		__m128d x = _mm_loadu_pd(cross.x + i), y = _mm_loadu_pd(cross.y + i), z = _mm_loadu_pd(cross.z + i);
		__m128d squares = _mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z));
		__m128d length = _mm_sqrt_pd(squares);
		__m128d has_length = _mm_cmpgt_pd(length, zero); // false for NaN too
		__m128d nx = _mm_and_pd(has_length, _mm_div_pd(x, length));
		__m128d ny = _mm_and_pd(has_length, _mm_div_pd(y, length));
		__m128d nz = _mm_or_pd(_mm_and_pd(has_length, _mm_div_pd(z, length)), _mm_andnot_pd(has_length, one));
		// x0 y0 x1 y1 and z0 z1 as float32.
		__m128 xy = _mm_unpacklo_ps(_mm_cvtpd_ps(nx), _mm_cvtpd_ps(ny));
		__m128 zz = _mm_cvtpd_ps(nz);
		float first[4], second[4];
		_mm_storeu_ps(first, _mm_movelh_ps(xy, zz));                          // x0 y0 z0 z1
		_mm_storeu_ps(second, _mm_shuffle_ps(xy, zz, _MM_SHUFFLE(1, 1, 3, 2))); // x1 y1 z1 z1
		put_normal(records + i * STL_RECORD_SIZE, first);
		put_normal(records + (i + 1) * STL_RECORD_SIZE, second);
	}
#endif
	for (; i < count; i++) {
		float n[3];
		unit_normal(cross.x[i], cross.y[i], cross.z[i], n);
		put_normal(records + i * STL_RECORD_SIZE, n);
	}
}

// Widens the box `into` of the triangles before a run by the box `next` of
// the run, with the same selections as `extent_builder`.
void merge_extent(stl_extent *into, const stl_extent &next, bool first)
{
	if (first) {
		*into = next;
		return;
	}
	for (int a = 0; a < 3; a++) {
		into->min[a] = next.min[a] < into->min[a] ? next.min[a] : into->min[a];
		into->max[a] = next.max[a] > into->max[a] ? next.max[a] : into->max[a];
	}
}

