// Deflating a long text in pieces that are compressed independently and
// joined into one deflate stream, so that several threads can compress the
// pieces of one ZIP entry at once.
//
// Each piece starts with an empty window and ends with zlib's sync flush:
// its blocks are not final and its last byte is whole, so the deflated
// pieces, laid end to end, are one valid stream once a final block follows
// (`zip_end_entry` writes it). The bytes of a piece depend only on its text
// and the level, so the archive is the same whichever thread compresses
// which piece.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <zlib.h>
#if ORVO_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include "app/output_memory.h"

// zlib's level: 1 is its fastest, 9 its smallest.
constexpr int DEFLATE_PIECE_DEFAULT_LEVEL = 6;

// One thread's deflater, reused for piece after piece. Where the system has
// ISA-L its deflater does the work: at its level 1 it makes text as small
// as zlib's level 2 does in a fifth of the time. zlib does it elsewhere
// (the Windows build); the bytes differ between the two, never between
// thread counts.
struct deflate_coder {
#if ORVO_HAVE_ISAL
	isal_zstream z;
	unsigned char *level_buffer; // of `memory`
	size_t level_buffer_size;
	int isal_level;
	const output_memory *memory;
#else
	z_stream z;
#endif
	bool ready;
};

// Sets up a deflater whose memory comes from `memory`, for zlib's `level`
// (ISA-L takes its level 1 for zlib's 1 to 3, its level 3 above). False
// when out of memory (nothing to end then).
bool deflate_coder_start(deflate_coder *coder, int level, const output_memory *memory);

// Deflates `size` bytes of text (less than 1 GiB) as one piece, appended to
// `out`; `*crc` receives the CRC-32 of the text. False when out of memory.
bool deflate_piece(deflate_coder *coder, const unsigned char *text, size_t size, byte_buffer *out, uint32_t *crc);

void deflate_coder_end(deflate_coder *coder);
