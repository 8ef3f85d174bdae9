// Conversions of numbers read from files into narrower types, shared by the
// readers (both FBX encodings, so that a value gives the same element
// whichever encoding it came in; glTF). Out-of-range values saturate (NaN
// gives the smallest integer) instead of relying on undefined casts.
#pragma once

#include <math.h>
#include <stdint.h>

inline int64_t orvoi_saturate_int64(double v)
{
	if (v != v) return INT64_MIN;
	if (v >= 9223372036854775808.0) return INT64_MAX;
	if (v <= -9223372036854775808.0) return INT64_MIN;
	return (int64_t)v;
}

inline int32_t orvoi_saturate_int32(double v)
{
	if (v != v) return INT32_MIN;
	if (v >= 2147483648.0) return INT32_MAX;
	if (v <= -2147483649.0) return INT32_MIN;
	return (int32_t)v;
}

// Rounds to the nearest float the way the hardware does, without relying
// on an out-of-range cast.
inline float orvoi_double_to_float(double v)
{
	const double max_finite = 3.4028234663852886e38;
	const double overflow = 3.4028235677973366e38; // max_finite + half an ulp
	if (v > max_finite) return v >= overflow ? INFINITY : 3.4028234663852886e38f;
	if (v < -max_finite) return v <= -overflow ? -INFINITY : -3.4028234663852886e38f;
	return (float)v;
}
