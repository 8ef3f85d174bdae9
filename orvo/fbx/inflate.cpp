// zlib streams of binary FBX arrays, decoded straight into the array's
// final memory. The input comes in pieces (the read window first, then
// the stream), the output size is known exactly from the array header, and
// a stream that would produce more or fewer bytes is rejected.
//
// zlib still reads the header and the trailer, but the Adler-32 of the
// output is computed and compared here, by a faster routine than zlib's.

#include "orvo/fbx/inflate.h"

#include <string.h>
#include <zlib.h>

namespace {

// zlib counts in 32-bit units; larger buffers are handed over in steps.
constexpr size_t max_step = (size_t)1 << 30;

// zlib's allocation hooks give no size on release, so each block carries
// its size in front (16 bytes keep zlib's alignment).
constexpr size_t block_header = 16;

voidpf retain_alloc(voidpf opaque, uInt items, uInt size)
{
	orvo_inflate_retain *retain = (orvo_inflate_retain *)opaque;
	size_t total = (size_t)items * (size_t)size + block_header;
	char *block = (char *)retain->alloc_fn(retain->user, total);
	if (!block) return Z_NULL;
	memcpy(block, &total, sizeof(total));
	return block + block_header;
}

void retain_free(voidpf opaque, voidpf address)
{
	orvo_inflate_retain *retain = (orvo_inflate_retain *)opaque;
	if (!address) return;
	char *block = (char *)address - block_header;
	size_t total;
	memcpy(&total, block, sizeof(total));
	retain->free_fn(retain->user, block, total);
}

// Leaves the checksum to `orvo_inflate`; zlib versions without the switch
// check it themselves as well.
void skip_zlib_check(z_stream *zs)
{
#if ZLIB_VERNUM >= 0x1290
	inflateValidate(zs, 0);
#else
	(void)zs;
#endif
}

// Sets the stream up once, and only resets it for every later array.
bool prepare_stream(orvo_inflate_retain *retain, z_stream **out)
{
	if (retain->initialized) {
		z_stream *zs = (z_stream *)retain->stream;
		if (inflateReset(zs) != Z_OK) return false;
		skip_zlib_check(zs);
		*out = zs;
		return true;
	}

	z_stream *zs = (z_stream *)retain_alloc(retain, 1, sizeof(z_stream));
	if (!zs) return false;
	memset(zs, 0, sizeof(*zs));
	zs->zalloc = &retain_alloc;
	zs->zfree = &retain_free;
	zs->opaque = retain;
	if (inflateInit(zs) != Z_OK) {
		retain_free(retain, zs);
		return false;
	}
	skip_zlib_check(zs);
	retain->stream = zs;
	retain->initialized = true;
	*out = zs;
	return true;
}

// Shifts the last (up to four) of `size` used bytes into `tail`.
void keep_tail(unsigned char tail[4], const unsigned char *data, size_t size)
{
	size_t n = size < 4 ? size : 4;
	if (n == 0) return;
	memmove(tail, tail + n, 4 - n);
	memcpy(tail + 4 - n, data + size - n, n);
}

} // namespace

ptrdiff_t orvo_inflate(void *dst, size_t dst_size, const orvo_inflate_input *input, orvo_inflate_retain *retain)
{
	z_stream *zs = nullptr;
	if (!retain || !prepare_stream(retain, &zs)) return ORVO_INFLATE_NO_MEMORY;

	// Input: the given bytes, then pieces from the pull callback, never
	// more than `total_size` in all.
	size_t in_given = input->data_size < input->total_size ? input->data_size : input->total_size;
	const unsigned char *in_ptr = (const unsigned char *)input->data;
	size_t in_left = in_given;             // of the current piece
	size_t in_unpulled = input->total_size - in_given; // not yet handed to us

	unsigned char *out_ptr = (unsigned char *)dst;
	size_t out_left = dst_size; // not yet handed to zlib
	// Once the destination is full, zlib writes into this: any byte that
	// lands here means the stream is longer than the array.
	unsigned char overflow[1];
	bool in_overflow = false;

	// The last input bytes zlib has used up, for the trailer: the tail of
	// every finished input step is shifted in here.
	unsigned char used_tail[4] = {0, 0, 0, 0};
	const unsigned char *step_start = nullptr;

	zs->next_in = Z_NULL;
	zs->avail_in = 0;
	zs->next_out = Z_NULL;
	zs->avail_out = 0;

	for (;;) {
		if (zs->avail_in == 0) {
			if (step_start) keep_tail(used_tail, step_start, (size_t)(zs->next_in - step_start));
			if (in_left == 0 && in_unpulled > 0) {
				if (!input->pull) return ORVO_INFLATE_BAD_DATA;
				const void *piece = nullptr;
				size_t piece_size = 0;
				ptrdiff_t res = input->pull(input->pull_user, &piece, &piece_size);
				if (res < 0) return res;
				if (piece_size == 0) return ORVO_INFLATE_INPUT_FAILED;
				if (piece_size > in_unpulled) piece_size = in_unpulled;
				in_ptr = (const unsigned char *)piece;
				in_left = piece_size;
				in_unpulled -= piece_size;
			}
			size_t step = in_left < max_step ? in_left : max_step;
			zs->next_in = (Bytef *)in_ptr;
			zs->avail_in = (uInt)step;
			step_start = in_ptr;
			in_ptr += step;
			in_left -= step;
		}
		if (zs->avail_out == 0) {
			if (out_left > 0) {
				size_t step = out_left < max_step ? out_left : max_step;
				zs->next_out = out_ptr;
				zs->avail_out = (uInt)step;
				out_ptr += step;
				out_left -= step;
			} else {
				if (in_overflow) return ORVO_INFLATE_BAD_DATA;
				in_overflow = true;
				zs->next_out = overflow;
				zs->avail_out = sizeof(overflow);
			}
		}

		// Input and output are both non-empty here (unless the input is used
		// up), so Z_OK always means progress and Z_BUF_ERROR a stream cut
		// short; every other code is a malformed stream.
		int res = inflate(zs, Z_NO_FLUSH);
		if (in_overflow && zs->avail_out == 0) return ORVO_INFLATE_BAD_DATA;
		if (res == Z_STREAM_END) break;
		if (res != Z_OK) return ORVO_INFLATE_BAD_DATA;
	}

	size_t produced = dst_size - out_left - (in_overflow ? 0 : zs->avail_out);
	if (in_overflow) produced = dst_size;
	if (produced != dst_size) return ORVO_INFLATE_BAD_DATA;

	// zlib has read the four trailer bytes last: the big-endian Adler-32.
	keep_tail(used_tail, step_start, (size_t)(zs->next_in - step_start));
	uint32_t expected = (uint32_t)used_tail[0] << 24 | (uint32_t)used_tail[1] << 16 | (uint32_t)used_tail[2] << 8 |
	                    (uint32_t)used_tail[3];
	if (orvo_adler32(1, dst, dst_size) != expected) return ORVO_INFLATE_BAD_DATA;
	return (ptrdiff_t)produced;
}

void orvo_inflate_free_retain(orvo_inflate_retain *retain)
{
	if (!retain || !retain->initialized) return;
	z_stream *zs = (z_stream *)retain->stream;
	inflateEnd(zs);
	retain_free(retain, zs);
	retain->stream = nullptr;
	retain->initialized = false;
}
