// Inflating the zlib-compressed arrays of binary FBX files.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Results of `orvo_inflate` besides the number of bytes produced.
enum : ptrdiff_t {
	ORVO_INFLATE_BAD_DATA = -1,    // malformed stream, checksum or size mismatch
	ORVO_INFLATE_NO_MEMORY = -2,   // the decoder state could not be allocated
	ORVO_INFLATE_INPUT_FAILED = -3, // the input callback failed (its reason is recorded by it)
	ORVO_INFLATE_CANCELLED = -28,  // the progress callback asked to cancel
};

// Hands out the next piece of compressed input: sets `*data` and `*size`
// (at least 1 byte) and returns 0, or returns ORVO_INFLATE_INPUT_FAILED or
// ORVO_INFLATE_CANCELLED.
typedef ptrdiff_t orvo_inflate_pull_fn(void *user, const void **data, size_t *size);

// The compressed input of one zlib stream: `total_size` bytes, of which
// the first `data_size` are at `data`; the rest comes from `pull`.
struct orvo_inflate_input {
	size_t total_size;
	const void *data;
	size_t data_size;
	orvo_inflate_pull_fn *pull; // may be null when `data_size` is `total_size`
	void *pull_user;
};

// Decoder state kept from one array to the next, so that a file with many
// small arrays does not set zlib up again for each. Fill the allocation
// callbacks (required: zlib's memory is counted like the rest) and leave
// the rest zero; release it with `orvo_inflate_free_retain`.
struct orvo_inflate_retain {
	void *(*alloc_fn)(void *user, size_t size);
	void (*free_fn)(void *user, void *block, size_t size);
	void *user;
	void *stream; // zlib's z_stream, allocated on first use
	bool initialized;
};

// Decodes one zlib stream (RFC 1950 header, DEFLATE data, Adler-32 checked)
// into `dst`. Returns `dst_size` when the stream produces exactly that many
// bytes, ORVO_INFLATE_BAD_DATA when it produces fewer or more or is
// malformed, or another negative code above.
ptrdiff_t orvo_inflate(void *dst, size_t dst_size, const orvo_inflate_input *input, orvo_inflate_retain *retain);

void orvo_inflate_free_retain(orvo_inflate_retain *retain);

// Adler-32 (RFC 1950) of `size` bytes, continuing from `adler` (1 to start).
uint32_t orvo_adler32(uint32_t adler, const void *data, size_t size);
