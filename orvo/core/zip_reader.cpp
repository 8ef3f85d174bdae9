// ZIP archives in memory: the end record (searched from the end, past an
// archive comment), its ZIP64 locator and record when a field overflowed,
// the central directory entries with their ZIP64 extra fields, and the
// local headers that say where each entry's data starts. Deflated entries
// are read through ISA-L's inflater where the build has it (Debian's
// libisal: more than twice zlib's speed, with the CRC-32 computed as it
// inflates, and a model part of a 3MF package is hundreds of megabytes
// inflated one after another), else through zlib's raw inflater, which
// the library uses for FBX anyway.

#include "orvo/core/zip_reader.h"

#include <string.h>
#include <zlib.h>
#if ORVO_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace {

constexpr uint32_t SIG_LOCAL = 0x04034b50;
constexpr uint32_t SIG_CENTRAL = 0x02014b50;
constexpr uint32_t SIG_END = 0x06054b50;
constexpr uint32_t SIG_END64 = 0x06064b50;
constexpr uint32_t SIG_END64_LOCATOR = 0x07064b50;
constexpr size_t END_SIZE = 22;
constexpr size_t END64_SIZE = 56;
constexpr size_t END64_LOCATOR_SIZE = 20;
constexpr size_t CENTRAL_SIZE = 46;
constexpr size_t LOCAL_SIZE = 30;
constexpr size_t MAX_COMMENT = 65535;
constexpr uint16_t EXTRA_ZIP64 = 0x0001;
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;
// DEFLATE cannot expand data more than about 1032 to 1 (a 258-byte match
// in at least two bits): a declared size beyond that is no honest entry.
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;
// zlib counts in 32-bit units; larger pieces are handed over in steps.
constexpr size_t MAX_STEP = (size_t)1 << 30;
// zlib's release hook gives no size, so each block carries its own in
// front (16 bytes keep zlib's alignment).
constexpr size_t BLOCK_HEADER = 16;

uint16_t u16(const char *p)
{
	const unsigned char *u = (const unsigned char *)p;
	return (uint16_t)(u[0] | u[1] << 8);
}

uint32_t u32(const char *p)
{
	const unsigned char *u = (const unsigned char *)p;
	return (uint32_t)u[0] | (uint32_t)u[1] << 8 | (uint32_t)u[2] << 16 | (uint32_t)u[3] << 24;
}

uint64_t u64(const char *p) { return (uint64_t)u32(p) | (uint64_t)u32(p + 4) << 32; }

// A name for details: at most 120 bytes of it.
int32_t shown(size_t length) { return length > 120 ? 120 : (int32_t)length; }

bool fail_archive(orvoi_zip_archive *zip, const char *fmt, uint64_t a = 0, uint64_t b = 0)
{
	return orvoi_fail_error_detail(zip->error, "$Invalid ZIP archive", fmt, a, b);
}

bool fail_entry(orvo_error *error, const char *message, const orvoi_zip_entry *e, const char *what)
{
	return orvoi_fail_error_detail(error, message, "%.*s: %s", shown(e->name_length), e->name, what);
}

// Finds the end record: the last signature from which a record and its
// comment fit the archive.
bool find_end(orvoi_zip_archive *zip, size_t *at)
{
	if (zip->size < END_SIZE) return fail_archive(zip, "%zu bytes, too short for a ZIP end record", zip->size);
	size_t last = zip->size - END_SIZE;
	size_t first = last > MAX_COMMENT ? last - MAX_COMMENT : 0;
	for (size_t pos = last + 1; pos-- > first;) {
		if (u32(zip->data + pos) != SIG_END) continue;
		if (u16(zip->data + pos + 20) > zip->size - END_SIZE - pos) continue;
		*at = pos;
		return true;
	}
	return fail_archive(zip, "no end of central directory record");
}

struct directory {
	uint64_t count;
	uint64_t offset;
	uint64_t size;
};

// The ZIP64 end record that the locator in front of the end record names.
bool read_end64(orvoi_zip_archive *zip, size_t end_at, directory *dir)
{
	if (end_at < END64_LOCATOR_SIZE || u32(zip->data + end_at - END64_LOCATOR_SIZE) != SIG_END64_LOCATOR) {
		return fail_archive(zip, "the end record needs a ZIP64 record, but none is there");
	}
	const char *loc = zip->data + end_at - END64_LOCATOR_SIZE;
	uint64_t at = u64(loc + 8);
	if (u32(loc + 4) != 0 || u32(loc + 16) > 1) return fail_archive(zip, "an archive split over several disks");
	if (at > end_at - END64_LOCATOR_SIZE || end_at - END64_LOCATOR_SIZE - at < END64_SIZE) {
		return fail_archive(zip, "ZIP64 end record at %zu lies outside the archive", at);
	}
	const char *rec = zip->data + at;
	if (u32(rec) != SIG_END64) return fail_archive(zip, "no ZIP64 end record at %zu", at);
	if (u32(rec + 16) != 0 || u32(rec + 20) != 0) return fail_archive(zip, "an archive split over several disks");
	dir->count = u64(rec + 32);
	dir->size = u64(rec + 40);
	dir->offset = u64(rec + 48);
	if (u64(rec + 24) != dir->count) return fail_archive(zip, "an archive split over several disks");
	return true;
}

bool read_end(orvoi_zip_archive *zip, directory *dir, size_t *end_at)
{
	if (!find_end(zip, end_at)) return false;
	const char *rec = zip->data + *end_at;
	uint16_t disk = u16(rec + 4), dir_disk = u16(rec + 6), on_disk = u16(rec + 8), count = u16(rec + 10);
	uint32_t size = u32(rec + 12), offset = u32(rec + 16);
	if (disk == 0xFFFF || dir_disk == 0xFFFF || on_disk == 0xFFFF || count == 0xFFFF || size == 0xFFFFFFFF ||
	    offset == 0xFFFFFFFF) {
		return read_end64(zip, *end_at, dir);
	}
	if (disk != 0 || dir_disk != 0 || on_disk != count) return fail_archive(zip, "an archive split over several disks");
	dir->count = count;
	dir->size = size;
	dir->offset = offset;
	return true;
}

// Replaces the 32-bit fields that overflowed with their values from the
// ZIP64 extra field, which holds them in this order.
bool apply_zip64_extra(orvoi_zip_archive *zip, orvoi_zip_entry *e, const char *extra, size_t extra_length,
                       uint64_t *header_offset)
{
	uint64_t *fields[3] = {&e->size, &e->compressed_size, header_offset};
	bool wanted[3] = {e->size == 0xFFFFFFFF, e->compressed_size == 0xFFFFFFFF, *header_offset == 0xFFFFFFFF};
	if (!wanted[0] && !wanted[1] && !wanted[2]) return true;
	size_t pos = 0;
	while (extra_length - pos >= 4) {
		uint16_t id = u16(extra + pos), length = u16(extra + pos + 2);
		if (length > extra_length - pos - 4) break;
		if (id == EXTRA_ZIP64) {
			const char *field = extra + pos + 4;
			size_t used = 0;
			for (int i = 0; i < 3; i++) {
				if (!wanted[i]) continue;
				if (length - used < 8) break;
				*fields[i] = u64(field + used);
				wanted[i] = false;
				used += 8;
			}
			break;
		}
		pos += 4 + (size_t)length;
	}
	if (wanted[0] || wanted[1] || wanted[2]) {
		return orvoi_fail_error_detail(zip->error, "$Invalid ZIP archive", "%.*s: 32-bit sizes overflowed and "
		                               "the ZIP64 extra field lacks them", shown(e->name_length), e->name);
	}
	return true;
}

// Where the entry's data starts: after its local header, whose own name
// and extra field may differ in length from the directory's.
bool locate_data(orvoi_zip_archive *zip, orvoi_zip_entry *e, uint64_t header_offset)
{
	if (header_offset > zip->size || zip->size - header_offset < LOCAL_SIZE) {
		return fail_entry(zip->error, "$Invalid ZIP archive", e, "local header outside the archive");
	}
	const char *local = zip->data + header_offset;
	if (u32(local) != SIG_LOCAL) return fail_entry(zip->error, "$Invalid ZIP archive", e, "no local header");
	uint64_t data = header_offset + LOCAL_SIZE + u16(local + 26) + u16(local + 28);
	if (data > zip->size || e->compressed_size > zip->size - data) {
		return fail_entry(zip->error, "$Invalid ZIP archive", e, "data past the end of the archive");
	}
	e->data_offset = data;
	return true;
}

bool read_directory(orvoi_zip_archive *zip, const directory *dir, size_t end_at)
{
	if (dir->offset > end_at || dir->size > end_at - dir->offset) {
		return fail_archive(zip, "central directory (%zu bytes at %zu) outside the archive", dir->size, dir->offset);
	}
	// Each entry takes at least its fixed part: a count beyond that is
	// refused before anything is allocated for it.
	if (dir->count > dir->size / CENTRAL_SIZE) {
		return fail_archive(zip, "%zu entries cannot fit a central directory of %zu bytes", dir->count, dir->size);
	}
	zip->num_entries = (size_t)dir->count;
	zip->entries = orvoi_alloc<orvoi_zip_entry>(zip->ator, zip->num_entries);
	if (!zip->entries) return false;

	const char *p = zip->data + dir->offset;
	size_t left = (size_t)dir->size;
	for (size_t i = 0; i < zip->num_entries; i++) {
		if (left < CENTRAL_SIZE || u32(p) != SIG_CENTRAL) {
			return fail_archive(zip, "central directory entry %zu is damaged", i);
		}
		size_t name_length = u16(p + 28), extra_length = u16(p + 30), comment_length = u16(p + 32);
		size_t record = CENTRAL_SIZE + name_length + extra_length + comment_length;
		if (record > left) return fail_archive(zip, "central directory entry %zu runs past the directory", i);
		orvoi_zip_entry *e = &zip->entries[i];
		e->flags = u16(p + 8);
		e->method = u16(p + 10);
		e->crc32 = u32(p + 16);
		e->compressed_size = u32(p + 20);
		e->size = u32(p + 24);
		e->name = p + CENTRAL_SIZE;
		e->name_length = name_length;
		uint64_t header_offset = u32(p + 42);
		if (!apply_zip64_extra(zip, e, p + CENTRAL_SIZE + name_length, extra_length, &header_offset)) return false;
		if (!locate_data(zip, e, header_offset)) return false;
		p += record;
		left -= record;
	}
	return true;
}

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; }

voidpf zip_alloc(voidpf opaque, uInt items, uInt size)
{
	orvoi_allocator *ator = (orvoi_allocator *)opaque;
	size_t total = (size_t)items * (size_t)size + BLOCK_HEADER;
	char *block = orvoi_alloc<char>(ator, total);
	if (!block) return Z_NULL;
	memcpy(block, &total, sizeof(total));
	return block + BLOCK_HEADER;
}

void zip_free(voidpf opaque, voidpf address)
{
	if (!address) return;
	char *block = (char *)address - BLOCK_HEADER;
	size_t total;
	memcpy(&total, block, sizeof(total));
	orvoi_free((orvoi_allocator *)opaque, block, total);
}

uint32_t crc_of(uint32_t crc, const char *data, size_t size)
{
	while (size > 0) {
		size_t step = size < MAX_STEP ? size : MAX_STEP;
		crc = (uint32_t)crc32(crc, (const Bytef *)data, (uInt)step);
		data += step;
		size -= step;
	}
	return crc;
}

#if ORVO_HAVE_ISAL
uint32_t crc_of_stored(uint32_t crc, const char *data, size_t size)
{
	while (size > 0) {
		size_t step = size < MAX_STEP ? size : MAX_STEP;
		crc = crc32_gzip_refl(crc, (const unsigned char *)data, (uint64_t)step);
		data += step;
		size -= step;
	}
	return crc;
}
#else
uint32_t crc_of_stored(uint32_t crc, const char *data, size_t size) { return crc_of(crc, data, size); }
#endif

// The end of an entry: every declared byte read, and the checksum right.
bool finish_entry(orvoi_zip_reader *r)
{
	if (r->produced != r->entry->size) {
		return orvoi_fail_error_detail(r->zip->error, "$Bad DEFLATE data", "%.*s: %zu of %zu declared bytes",
		                               shown(r->entry->name_length), r->entry->name, r->produced, r->entry->size);
	}
	if (r->crc != r->entry->crc32) {
		return fail_entry(r->zip->error, "$ZIP entry checksum mismatch", r->entry, "its CRC-32 differs from the "
		                  "directory's");
	}
	r->done = true;
	return true;
}

// Bytes of compressed data the inflater takes next (they start at
// `src + consumed` before the call), at most one step; 0 at the end.
size_t next_input(orvoi_zip_reader *r)
{
	uint64_t left = r->entry->compressed_size - r->consumed;
	size_t step = left < MAX_STEP ? (size_t)left : MAX_STEP;
	r->consumed += step;
	return step;
}

// Bytes the inflater may write next: what the caller has room for, up to
// the declared size. With every declared byte out, the stream may only
// end: `*probing` is set, and the one byte it may write goes to a scratch
// byte and fails the entry.
size_t output_room(const orvoi_zip_reader *r, size_t capacity, bool *probing)
{
	uint64_t room = r->entry->size - r->produced;
	*probing = room == 0;
	size_t out = *probing ? 1 : (size_t)(room < capacity ? room : capacity);
	return out < MAX_STEP ? out : MAX_STEP;
}

bool inflate_some(orvoi_zip_reader *r, char *dst, size_t capacity, size_t *got)
{
	z_stream *zs = (z_stream *)r->stream;
	const orvoi_zip_entry *e = r->entry;
	unsigned char overflow[1];
	bool probing = false;
	size_t out = output_room(r, capacity, &probing);
	zs->next_out = probing ? overflow : (Bytef *)dst;
	zs->avail_out = (uInt)out;
	for (;;) {
		if (zs->avail_in == 0) {
			zs->next_in = (Bytef *)(r->src + r->consumed);
			zs->avail_in = (uInt)next_input(r);
		}
		int res = inflate(zs, Z_NO_FLUSH);
		size_t n = out - zs->avail_out;
		if (probing && n > 0) {
			return orvoi_fail_error_detail(r->zip->error, "$ZIP entry larger than declared",
			                               "%.*s: inflates past its declared %zu bytes", shown(e->name_length),
			                               e->name, e->size);
		}
		if (res == Z_STREAM_END) {
			if (!probing) {
				r->crc = crc_of(r->crc, dst, n);
				r->produced += n;
			}
			*got = probing ? 0 : n;
			if (*got == 0) return finish_entry(r);
			return true;
		}
		if (res == Z_OK && n > 0 && !probing) {
			r->crc = crc_of(r->crc, dst, n);
			r->produced += n;
			*got = n;
			return true;
		}
		if (res == Z_OK) continue;
		if (res == Z_BUF_ERROR && zs->avail_in == 0 && r->consumed >= e->compressed_size) {
			return fail_entry(r->zip->error, "$Bad DEFLATE data", e, "the compressed data ends early");
		}
		if (res == Z_MEM_ERROR) return false;
		if (res == Z_BUF_ERROR) continue;
		return orvoi_fail_error_detail(r->zip->error, "$Bad DEFLATE data", "%.*s: %s", shown(e->name_length), e->name,
		                               zs->msg ? zs->msg : "malformed stream");
	}
}

#if ORVO_HAVE_ISAL
const char *isal_failure(int res)
{
	switch (res) {
	case ISAL_INVALID_BLOCK: return "an invalid block";
	case ISAL_INVALID_SYMBOL: return "an invalid code";
	case ISAL_INVALID_LOOKBACK: return "a distance too far back";
	default: return "malformed stream";
	}
}

// The same through ISA-L, which keeps the CRC-32 of what it wrote.
bool isal_inflate_some(orvoi_zip_reader *r, char *dst, size_t capacity, size_t *got)
{
	inflate_state *st = (inflate_state *)r->stream;
	const orvoi_zip_entry *e = r->entry;
	unsigned char overflow[1];
	bool probing = false;
	size_t out = output_room(r, capacity, &probing);
	for (;;) {
		if (st->avail_in == 0) {
			st->next_in = (uint8_t *)(r->src + r->consumed);
			st->avail_in = (uint32_t)next_input(r);
		}
		bool finished = st->block_state == ISAL_BLOCK_FINISH;
		st->next_out = probing ? overflow : (uint8_t *)dst;
		st->avail_out = (uint32_t)out;
		uint32_t avail_in = st->avail_in;
		int res = finished ? ISAL_DECOMP_OK : isal_inflate(st);
		// A call that neither reads nor writes would be made again
		// forever (a stream that asks for a preset dictionary).
		bool stuck = !finished && st->avail_in == avail_in && st->avail_out == out && avail_in > 0 &&
		             st->block_state != ISAL_BLOCK_FINISH;
		if (res < 0 || stuck) {
			return orvoi_fail_error_detail(r->zip->error, "$Bad DEFLATE data", "%.*s: %s", shown(e->name_length),
			                               e->name, isal_failure(res));
		}
		size_t n = out - st->avail_out;
		if (probing && n > 0) {
			return orvoi_fail_error_detail(r->zip->error, "$ZIP entry larger than declared",
			                               "%.*s: inflates past its declared %zu bytes", shown(e->name_length),
			                               e->name, e->size);
		}
		if (n > 0) {
			r->produced += n;
			*got = n;
			return true;
		}
		if (st->block_state == ISAL_BLOCK_FINISH) {
			r->crc = st->crc;
			return finish_entry(r);
		}
		if (st->avail_in == 0 && r->consumed >= e->compressed_size) {
			return fail_entry(r->zip->error, "$Bad DEFLATE data", e, "the compressed data ends early");
		}
	}
}
#endif

} // namespace

bool orvoi_zip_open(orvoi_zip_archive *zip, orvoi_allocator *ator, orvo_error *error, const char *data, size_t size)
{
	memset(zip, 0, sizeof(*zip));
	zip->data = data;
	zip->size = size;
	zip->ator = ator;
	zip->error = error;
	directory dir = {};
	size_t end_at = 0;
	if (!read_end(zip, &dir, &end_at)) return false;
	return read_directory(zip, &dir, end_at);
}

void orvoi_zip_close(orvoi_zip_archive *zip)
{
	if (zip->entries) orvoi_free(zip->ator, zip->entries, zip->num_entries);
	zip->entries = nullptr;
	zip->num_entries = 0;
}

const orvoi_zip_entry *orvoi_zip_find(const orvoi_zip_archive *zip, const char *name, size_t length)
{
	if (length > 0 && name[0] == '/') name++, length--;
	for (size_t i = 0; i < zip->num_entries; i++) {
		const orvoi_zip_entry *e = &zip->entries[i];
		if (e->name_length != length) continue;
		size_t k = 0;
		while (k < length && ascii_lower((unsigned char)e->name[k]) == ascii_lower((unsigned char)name[k])) k++;
		if (k == length) return e;
	}
	return nullptr;
}

bool orvoi_zip_reader_open(orvoi_zip_reader *r, const orvoi_zip_archive *zip, const orvoi_zip_entry *entry)
{
	memset(r, 0, sizeof(*r));
	r->zip = zip;
	r->entry = entry;
	r->src = zip->data + entry->data_offset;
	r->crc = (uint32_t)crc32(0, Z_NULL, 0);
	if (entry->flags & FLAG_ENCRYPTED) return fail_entry(zip->error, "$Unsupported ZIP entry", entry, "encrypted");
	if (entry->method == METHOD_STORED) {
		if (entry->compressed_size != entry->size) {
			return fail_entry(zip->error, "$Invalid ZIP archive", entry, "a stored entry whose two sizes differ");
		}
		return true;
	}
	if (entry->method != METHOD_DEFLATED) {
		char what[48];
		orvoi_format(what, sizeof(what), "compression method %u", (uint32_t)entry->method);
		return fail_entry(zip->error, "$Unsupported ZIP entry", entry, what);
	}
	if (entry->size / MAX_DEFLATE_RATIO > entry->compressed_size) {
		return orvoi_fail_error_detail(zip->error, "$Invalid ZIP archive",
		                               "%.*s: %zu bytes cannot inflate from %zu compressed bytes",
		                               shown(entry->name_length), entry->name, entry->size, entry->compressed_size);
	}
#if ORVO_HAVE_ISAL
	if (!zip->zlib_only) {
		inflate_state *st = orvoi_alloc<inflate_state>(zip->ator, 1);
		if (!st) return false;
		isal_inflate_init(st);
		// Raw DEFLATE data, as ZIP stores it, with its CRC-32 kept.
		st->crc_flag = ISAL_GZIP_NO_HDR;
		r->stream = st;
		r->isal = true;
		return true;
	}
#endif
	z_stream *zs = (z_stream *)zip_alloc(zip->ator, 1, sizeof(z_stream));
	if (!zs) return false;
	memset(zs, 0, sizeof(*zs));
	zs->zalloc = &zip_alloc;
	zs->zfree = &zip_free;
	zs->opaque = zip->ator;
	// Negative window bits: raw DEFLATE data, as ZIP stores it.
	if (inflateInit2(zs, -MAX_WBITS) != Z_OK) {
		zip_free(zip->ator, zs);
		return orvoi_fail_error(zip->error, nullptr);
	}
	r->stream = zs;
	return true;
}

bool orvoi_zip_read(orvoi_zip_reader *r, char *dst, size_t capacity, size_t *got)
{
	*got = 0;
	if (r->done) return true;
	if (!r->stream) {
		uint64_t left = r->entry->size - r->produced;
		size_t n = left < capacity ? (size_t)left : capacity;
		if (n == 0) return finish_entry(r);
		memcpy(dst, r->src + r->produced, n);
		r->crc = crc_of_stored(r->crc, dst, n);
		r->produced += n;
		*got = n;
		return true;
	}
#if ORVO_HAVE_ISAL
	if (r->isal) return isal_inflate_some(r, dst, capacity, got);
#endif
	return inflate_some(r, dst, capacity, got);
}

void orvoi_zip_reader_close(orvoi_zip_reader *r)
{
#if ORVO_HAVE_ISAL
	if (r->stream && r->isal) {
		orvoi_free(r->zip->ator, (inflate_state *)r->stream, 1);
		r->stream = nullptr;
	}
#endif
	if (r->stream) {
		z_stream *zs = (z_stream *)r->stream;
		inflateEnd(zs);
		zip_free(r->zip->ator, zs);
		r->stream = nullptr;
	}
}
