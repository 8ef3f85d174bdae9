// The binary FBX reader's array helpers: byte swapping, element conversion
// (which the tests also check on its own) and scalar lists read as arrays.
#pragma once

#include "orvo/core/string_pool.h"
#include "orvo/core/error.h"

struct orvoi_context;

// A byte-swapped copy of `count` elements of `elem_size` bytes, in a
// scratch buffer of the load context that stays valid until the next call.
// Null on failure (recorded).
const void *orvoi_swap_endian(orvoi_context *ctx, const void *src, size_t count, size_t elem_size);

// Converts `count` elements from `src_type` to `dst_type` (letters 'c',
// 'i', 'l', 'f', 'd'; 'c' is a signed byte as source), byte-swapping the
// source first when the file's byte order differs from the machine's.
// `src` may be unaligned. `ctx` may be null (no swapping, no error
// record). False for a pair outside the table.
bool orvoi_binary_convert_array(orvoi_context *ctx, char src_type, char dst_type, const void *src, void *dst,
                                size_t count);

// Reads exactly `count` scalar values at the read position as the elements
// of an array of `dst_type` ('c', 'i', 'l', 'f', 'd', or 's', 'S', 'C' for
// strings and blobs). Blobs go to result memory when `count` is 1 or the
// document tree is kept, else to `buf`.
bool orvoi_binary_parse_multivalue_array(orvoi_context *ctx, char dst_type, void *dst, size_t count, orvoi_buf *buf);
