// Independent deflate pieces through ISA-L where the system has it, else
// through zlib (raw deflate, no zlib wrapper:
// a ZIP entry holds bare deflate data).
#include "app/deflate_pieces.h"

#include <string.h>

namespace {

// A sync flush can add a stored block header and some bits beyond the
// compressed data that `deflateBound` counts.
constexpr size_t k_flush_slack = 64;

} // namespace

#if ORVO_HAVE_ISAL

namespace {

// ISA-L's level for zlib's, and the working memory it needs (none at 0).
int isal_level_for(int zlib_level) { return zlib_level <= 0 ? 0 : zlib_level <= 3 ? 1 : 3; }

size_t isal_level_buffer_size(int level)
{
	return level == 0 ? 0 : level == 1 ? ISAL_DEF_LVL1_DEFAULT : ISAL_DEF_LVL3_DEFAULT;
}

// The CRC-32 of ZIP, as zlib computes it.
uint32_t isal_crc(const unsigned char *text, size_t size) { return crc32_gzip_refl(0, text, (uint64_t)size); }

} // namespace

bool deflate_coder_start(deflate_coder *coder, int level, const output_memory *memory)
{
	memset(coder, 0, sizeof(*coder));
	coder->memory = memory;
	coder->isal_level = isal_level_for(level);
	coder->level_buffer_size = isal_level_buffer_size(coder->isal_level);
	if (coder->level_buffer_size > 0) {
		coder->level_buffer = (unsigned char *)output_allocate(memory, coder->level_buffer_size);
		if (!coder->level_buffer) return false;
	}
	coder->ready = true;
	return true;
}

bool deflate_piece(deflate_coder *coder, const unsigned char *text, size_t size, byte_buffer *out, uint32_t *crc)
{
	if (size >= ((size_t)1 << 30)) return false;
	*crc = isal_crc(text, size);
	// Every piece starts with an empty window: that is what makes it
	// independent of the one before. A sync flush ends it on a whole byte
	// without a final block.
	isal_zstream &z = coder->z;
	isal_deflate_init(&z);
	z.level = (uint32_t)coder->isal_level;
	z.level_buf = coder->level_buffer;
	z.level_buf_size = (uint32_t)coder->level_buffer_size;
	z.gzip_flag = IGZIP_DEFLATE;
	z.flush = SYNC_FLUSH;
	z.end_of_stream = 0;
	z.next_in = (uint8_t *)text;
	z.avail_in = (uint32_t)size;
	size_t room = size + size / 8 + k_flush_slack;
	for (;;) {
		if (!byte_buffer_reserve(out, room)) return false;
		size_t free_room = out->capacity - out->size;
		if (free_room > ((size_t)1 << 30)) free_room = (size_t)1 << 30;
		z.next_out = out->data + out->size;
		z.avail_out = (uint32_t)free_room;
		if (isal_deflate(&z) != COMP_OK) return false;
		out->size += free_room - z.avail_out;
		// The flush is complete once the deflater leaves room unused with
		// all the text taken.
		if (z.avail_in == 0 && z.avail_out != 0) return true;
		room = k_flush_slack + (size_t)z.avail_in + size / 8;
	}
}

void deflate_coder_end(deflate_coder *coder)
{
	if (coder->ready) output_release(coder->memory, coder->level_buffer);
	coder->level_buffer = nullptr;
	coder->ready = false;
}

#else

namespace {

// zlib asks for `items` times `size` bytes: the product is checked
// before the record is asked for a block.
voidpf zlib_allocate(voidpf user, uInt items, uInt size)
{
	if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
	return output_allocate((const output_memory *)user, (size_t)items * size);
}

void zlib_release(voidpf user, voidpf block) { output_release((const output_memory *)user, block); }

// Raw deflate with zlib's largest window.
constexpr int k_raw_window_bits = -15;
constexpr int k_memory_level = 8;

} // namespace

bool deflate_coder_start(deflate_coder *coder, int level, const output_memory *memory)
{
	memset(coder, 0, sizeof(*coder));
	coder->z.zalloc = zlib_allocate;
	coder->z.zfree = zlib_release;
	coder->z.opaque = (voidpf)memory;
	if (deflateInit2(&coder->z, level, Z_DEFLATED, k_raw_window_bits, k_memory_level, Z_DEFAULT_STRATEGY) != Z_OK) {
		return false;
	}
	coder->ready = true;
	return true;
}

bool deflate_piece(deflate_coder *coder, const unsigned char *text, size_t size, byte_buffer *out, uint32_t *crc)
{
	if (size >= ((size_t)1 << 30)) return false;
	*crc = (uint32_t)crc32(crc32(0, Z_NULL, 0), text, (uInt)size);
	// Every piece starts with an empty window: that is what makes it
	// independent of the one before.
	if (deflateReset(&coder->z) != Z_OK) return false;
	size_t bound = (size_t)deflateBound(&coder->z, (uLong)size) + k_flush_slack;
	if (!byte_buffer_reserve(out, bound)) return false;
	coder->z.next_in = (Bytef *)text;
	coder->z.avail_in = (uInt)size;
	for (;;) {
		size_t room = out->capacity - out->size;
		if (room > ((size_t)1 << 30)) room = (size_t)1 << 30;
		coder->z.next_out = out->data + out->size;
		coder->z.avail_out = (uInt)room;
		int result = deflate(&coder->z, Z_SYNC_FLUSH);
		out->size += room - coder->z.avail_out;
		if (result != Z_OK && result != Z_BUF_ERROR) return false;
		// The flush is complete once deflate leaves room unused.
		if (coder->z.avail_in == 0 && coder->z.avail_out != 0) return true;
		if (!byte_buffer_reserve(out, k_flush_slack + (size_t)coder->z.avail_in)) return false;
	}
}

void deflate_coder_end(deflate_coder *coder)
{
	if (coder->ready) deflateEnd(&coder->z);
	coder->ready = false;
}

#endif
