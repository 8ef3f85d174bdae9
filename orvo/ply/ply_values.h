// The scalar values of binary PLY rows in either byte order, shared by the
// row reader and the tasks that read runs of rows: inline, as both call
// them for every value.
#pragma once

#include <string.h>

#include "orvo/ply/ply_internal.h"

template <bool big_endian> inline uint64_t orvoi_ply_load_bits(const unsigned char *p, size_t size)
{
	uint64_t v = 0;
	for (size_t i = 0; i < size; i++) v |= (uint64_t)p[big_endian ? size - 1 - i : i] << (8 * i);
	return v;
}

template <bool big_endian> inline double orvoi_ply_scalar(const unsigned char *p, orvoi_ply_type type)
{
	switch (type) {
	case ORVOI_PLY_INT8: return (double)(int8_t)p[0];
	case ORVOI_PLY_UINT8: return (double)p[0];
	case ORVOI_PLY_INT16: return (double)(int16_t)orvoi_ply_load_bits<big_endian>(p, 2);
	case ORVOI_PLY_UINT16: return (double)(uint16_t)orvoi_ply_load_bits<big_endian>(p, 2);
	case ORVOI_PLY_INT32: return (double)(int32_t)orvoi_ply_load_bits<big_endian>(p, 4);
	case ORVOI_PLY_UINT32: return (double)(uint32_t)orvoi_ply_load_bits<big_endian>(p, 4);
	case ORVOI_PLY_FLOAT32: {
		uint32_t bits = (uint32_t)orvoi_ply_load_bits<big_endian>(p, 4);
		float f;
		memcpy(&f, &bits, 4);
		return (double)f;
	}
	case ORVOI_PLY_FLOAT64: {
		uint64_t bits = orvoi_ply_load_bits<big_endian>(p, 8);
		double d;
		memcpy(&d, &bits, 8);
		return d;
	}
	default: return 0.0;
	}
}

// An integer value (a count or an index); floating-point values are cut.
template <bool big_endian> inline int64_t orvoi_ply_integer(const unsigned char *p, orvoi_ply_type type)
{
	switch (type) {
	case ORVOI_PLY_INT8: return (int8_t)p[0];
	case ORVOI_PLY_UINT8: return p[0];
	case ORVOI_PLY_INT16: return (int16_t)orvoi_ply_load_bits<big_endian>(p, 2);
	case ORVOI_PLY_UINT16: return (uint16_t)orvoi_ply_load_bits<big_endian>(p, 2);
	case ORVOI_PLY_INT32: return (int32_t)orvoi_ply_load_bits<big_endian>(p, 4);
	case ORVOI_PLY_UINT32: return (uint32_t)orvoi_ply_load_bits<big_endian>(p, 4);
	default: {
		double d = orvoi_ply_scalar<big_endian>(p, type);
		return d >= -9e18 && d <= 9e18 ? (int64_t)d : -1;
	}
	}
}
