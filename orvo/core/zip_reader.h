// Reading ZIP archives held in memory: the central directory (with its
// ZIP64 forms), and one entry at a time in pieces, stored or deflated.
//
// Nothing in an archive is trusted: every count, size and offset is checked
// against the bytes that hold it before it is used, and an entry is read
// only up to the size the directory declares, so an entry that inflates
// further (a ZIP bomb) fails instead of filling memory. The sizes of the
// central directory are used, never those of a local header, which is how
// entries written with data descriptors (sizes after the data) are read.
//
// Failures name the entry: "Invalid ZIP archive", "Unsupported ZIP entry",
// "Bad DEFLATE data", "ZIP entry larger than declared", "ZIP entry
// checksum mismatch", each with a detail saying what and where.
#pragma once

#include "orvo/core/allocator.h"
#include "orvo/core/error.h"

struct orvoi_zip_entry {
	const char *name; // as stored (points into the archive), not NUL-terminated
	size_t name_length;
	uint64_t compressed_size;
	uint64_t size; // declared uncompressed size
	uint64_t data_offset; // first byte of the entry's data in the archive
	uint32_t crc32;
	uint16_t method; // 0 stored, 8 deflated
	uint16_t flags;
};

struct orvoi_zip_archive {
	const char *data;
	size_t size;
	orvoi_zip_entry *entries;
	size_t num_entries;
	orvoi_allocator *ator;
	orvo_error *error;
	// Inflate with zlib even where the faster inflater is built in (set
	// after opening; the tests read every entry both ways).
	bool zlib_only;
};

// Reads the central directory of the `size` bytes at `data`, which must
// outlive the archive. Every entry's data range is checked to lie within
// the archive.
bool orvoi_zip_open(orvoi_zip_archive *zip, orvoi_allocator *ator, orvo_error *error, const char *data, size_t size);
void orvoi_zip_close(orvoi_zip_archive *zip);

// The entry whose name equals `name` without regard to ASCII case (package
// part names compare that way), or null. A leading "/" of `name` is
// ignored: archives store names without it.
const orvoi_zip_entry *orvoi_zip_find(const orvoi_zip_archive *zip, const char *name, size_t length);

// Reads one entry from its start. The inflater's state comes from the
// archive's allocator.
struct orvoi_zip_reader {
	const orvoi_zip_archive *zip;
	const orvoi_zip_entry *entry;
	const char *src; // the entry's compressed data
	uint64_t consumed; // compressed bytes handed over
	uint64_t produced; // bytes read out
	uint32_t crc;
	void *stream; // the inflater's state for deflated entries: ISA-L's or zlib's z_stream
	bool isal;
	bool done;
};

bool orvoi_zip_reader_open(orvoi_zip_reader *r, const orvoi_zip_archive *zip, const orvoi_zip_entry *entry);
// Reads up to `capacity` (at least 1) bytes into `dst`; `*got` is 0 once
// the entry is over, after its size and checksum have been verified.
bool orvoi_zip_read(orvoi_zip_reader *r, char *dst, size_t capacity, size_t *got);
void orvoi_zip_reader_close(orvoi_zip_reader *r);
