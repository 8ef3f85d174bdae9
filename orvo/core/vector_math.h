// Vector helpers shared by the load's post-processing, the scene stages and
// the geometry queries, so that they agree on what counts as zero.
#pragma once

#include "orvo/orvo.h"

#include <math.h>

// 2^-511: lengths, squared lengths and determinants at or below it count
// as zero. Squaring it still gives a normal double, so dividing by a length
// above it is safe.
constexpr double ORVOI_TINY = 1.4916681462400413e-154;

// `v` scaled to unit length when its length is above `min_length`, else
// `otherwise`. The caller states what a vector without a usable direction
// becomes: with ORVOI_TINY and zero, anything that short (or NaN) is
// dropped; with 0 and `v` itself, every non-zero vector is scaled and a
// zero one kept as it is.
inline orvo_vec3 orvoi_normalize_vec3(orvo_vec3 v, double min_length, orvo_vec3 otherwise)
{
	double length = sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
	if (!(length > min_length)) return otherwise;
	return {v.x / length, v.y / length, v.z / length};
}
