// Decoding meshopt-compressed buffer views through meshoptimizer's decoders.
//
// The decoders trust their size arguments (a wrong stride is an assertion
// or a write past the end inside the library), so every rule the encoding
// puts on the stride, the count and the filter is checked here first and a
// broken one is named in the failure. The compressed bytes themselves may be
// anything: the decoders are safe on untrusted input and report damage by a
// non-zero result.

#include "orvo/gltf/gltf_decoders.h"
#include "orvo/load/context.h"

#if defined(ORVO_HAVE_MESHOPT)

#include <meshoptimizer.h>

namespace {

// One rule of the encoding, broken: the message names it.
struct stride_rule {
	bool broken;
	const char *message;
};

// The stride and count rules of each mode, then of each filter. Filters
// rewrite decoded attribute values in place and mean nothing for indices.
stride_rule check_mode(uint64_t count, uint64_t stride, orvoi_meshopt_mode mode)
{
	switch (mode) {
	case ORVOI_MESHOPT_ATTRIBUTES:
		if (stride == 0 || stride % 4 != 0 || stride > 256) {
			return {true, "$EXT_meshopt_compression: attribute stride must be a multiple of 4 from 4 to 256"};
		}
		return {false, nullptr};
	case ORVOI_MESHOPT_TRIANGLES:
		if (stride != 2 && stride != 4) return {true, "$EXT_meshopt_compression: index stride must be 2 or 4"};
		if (count % 3 != 0) return {true, "$EXT_meshopt_compression: triangle index count must be a multiple of 3"};
		return {false, nullptr};
	case ORVOI_MESHOPT_INDICES:
		if (stride != 2 && stride != 4) return {true, "$EXT_meshopt_compression: index stride must be 2 or 4"};
		return {false, nullptr};
	}
	return {true, "$EXT_meshopt_compression: unknown mode"};
}

stride_rule check_filter(uint64_t stride, orvoi_meshopt_mode mode, orvoi_meshopt_filter filter)
{
	if (filter == ORVOI_MESHOPT_FILTER_NONE) return {false, nullptr};
	if (mode != ORVOI_MESHOPT_ATTRIBUTES) {
		return {true, "$EXT_meshopt_compression: filters apply only to attribute data"};
	}
	switch (filter) {
	case ORVOI_MESHOPT_FILTER_NONE:
		return {false, nullptr};
	case ORVOI_MESHOPT_FILTER_OCTAHEDRAL:
		if (stride != 4 && stride != 8) {
			return {true, "$EXT_meshopt_compression: octahedral filter needs a stride of 4 or 8"};
		}
		return {false, nullptr};
	case ORVOI_MESHOPT_FILTER_QUATERNION:
		if (stride != 8) return {true, "$EXT_meshopt_compression: quaternion filter needs a stride of 8"};
		return {false, nullptr};
	case ORVOI_MESHOPT_FILTER_EXPONENTIAL:
		// The attribute stride rule already makes it a multiple of 4.
		return {false, nullptr};
	}
	return {true, "$EXT_meshopt_compression: unknown filter"};
}

} // namespace

bool orvoi_meshopt_decode(orvoi_context *ctx, void *dst, uint64_t count, uint64_t stride, const void *src,
                          uint64_t src_size, orvoi_meshopt_mode mode, orvoi_meshopt_filter filter)
{
	stride_rule rule = check_mode(count, stride, mode);
	if (!rule.broken) rule = check_filter(stride, mode, filter);
	if (rule.broken) {
		orvoi_format_error_detail(&ctx->error, "count %zu, stride %zu", count, stride);
		return orvoi_fail(ctx, rule.message);
	}
	// The caller's buffer holds count * stride bytes; on a 32-bit target
	// that product, and the source size, must also fit in size_t.
	if (count > SIZE_MAX / stride || src_size > SIZE_MAX) {
		return orvoi_fail(ctx, "$EXT_meshopt_compression: buffer view too large");
	}

	const unsigned char *bytes = (const unsigned char *)src;
	int result = 0;
	switch (mode) {
	case ORVOI_MESHOPT_ATTRIBUTES:
		result = meshopt_decodeVertexBuffer(dst, (size_t)count, (size_t)stride, bytes, (size_t)src_size);
		break;
	case ORVOI_MESHOPT_TRIANGLES:
		result = meshopt_decodeIndexBuffer(dst, (size_t)count, (size_t)stride, bytes, (size_t)src_size);
		break;
	case ORVOI_MESHOPT_INDICES:
		result = meshopt_decodeIndexSequence(dst, (size_t)count, (size_t)stride, bytes, (size_t)src_size);
		break;
	}
	if (result != 0) {
		// -1: a format version this decoder does not know; anything else:
		// the stream is damaged or does not hold `count` elements.
		if (result == -1) return orvoi_fail(ctx, "$EXT_meshopt_compression: unsupported encoding version");
		return orvoi_fail(ctx, "$EXT_meshopt_compression: damaged data");
	}

	switch (filter) {
	case ORVOI_MESHOPT_FILTER_NONE:
		break;
	case ORVOI_MESHOPT_FILTER_OCTAHEDRAL:
		meshopt_decodeFilterOct(dst, (size_t)count, (size_t)stride);
		break;
	case ORVOI_MESHOPT_FILTER_QUATERNION:
		meshopt_decodeFilterQuat(dst, (size_t)count, (size_t)stride);
		break;
	case ORVOI_MESHOPT_FILTER_EXPONENTIAL:
		meshopt_decodeFilterExp(dst, (size_t)count, (size_t)stride);
		break;
	}
	return true;
}

#else

bool orvoi_meshopt_decode(orvoi_context *ctx, void *dst, uint64_t count, uint64_t stride, const void *src,
                          uint64_t src_size, orvoi_meshopt_mode mode, orvoi_meshopt_filter filter)
{
	(void)dst, (void)count, (void)stride, (void)src, (void)src_size, (void)mode, (void)filter;
	return orvoi_fail(ctx, "$EXT_meshopt_compression: not supported in this build");
}

#endif
