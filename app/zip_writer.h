// A ZIP archive written front to back, for the parts of a 3MF package.
//
// Every entry is deflated and streamed: its local header says that the
// checksum and sizes follow the data (a data descriptor), so nothing is
// ever sought back to, and the entry's text need never be held whole. The
// deflated data arrives in runs that each end on a byte boundary without
// closing the stream (zlib's sync flush, see app/deflate_pieces.h); the
// entry's end adds the final empty block. Sizes and offsets past 4 GiB take
// the ZIP64 forms of the format's note (APPNOTE 4.3.9, 4.5.3, 4.3.14).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Where the archive's bytes go, in order; false when not all `size` bytes
// were written.
struct zip_output {
	bool (*write)(void *user, const void *data, size_t size);
	void *user;
};

constexpr size_t ZIP_MAX_ENTRIES = 8;       // a 3MF package of this program has three
constexpr size_t ZIP_MAX_NAME_BYTES = 64;   // entry names, NUL included
constexpr uint64_t ZIP_32_LIMIT = 0xFFFFFFFFu; // from this value on a field takes the ZIP64 form

// One entry as the central directory describes it.
struct zip_entry {
	char name[ZIP_MAX_NAME_BYTES];
	uint64_t offset;       // of its local header
	uint64_t compressed;   // bytes of deflated data
	uint64_t uncompressed; // bytes of the entry's contents
	uint32_t crc;          // CRC-32 of the contents
	bool zip64;            // sizes in the data descriptor are 64-bit
};

struct zip_writer {
	zip_output out;
	uint64_t offset;   // bytes written so far
	uint16_t dos_time; // of every entry, in MS-DOS form
	uint16_t dos_date;
	zip_entry entries[ZIP_MAX_ENTRIES];
	size_t count;  // entries begun
	bool in_entry; // the last one is still taking data
	bool failed;   // a write failed: nothing more is written
};

// MS-DOS time and date of a calendar time (year 1980 to 2107; earlier
// years give 1980-01-01).
struct zip_timestamp {
	uint16_t time;
	uint16_t date;
};
zip_timestamp zip_dos_timestamp(int year, int month, int day, int hour, int minute, int second);

// Starts an archive that writes to `out`.
void zip_start(zip_writer *zip, zip_output out, zip_timestamp when);

// Writes the local header of a new deflated entry. `zip64` gives the entry
// 64-bit sizes in its data descriptor; it must be set when the contents or
// the deflated data may reach 4 GiB, which the caller has to know before
// the first byte (an upper bound serves). False when the name is too long,
// the entry table is full or the write fails.
bool zip_begin_entry(zip_writer *zip, const char *name, bool zip64);

// Appends a run of deflated data to the open entry: `size` bytes that
// deflate `uncompressed` bytes of contents whose CRC-32 is `crc`.
bool zip_put_deflated(zip_writer *zip, const void *data, size_t size, uint32_t crc, uint64_t uncompressed);

// Ends the deflate stream of the open entry and writes its data
// descriptor. False when the write fails, or when the entry's sizes do not
// fit the form its header promised.
bool zip_end_entry(zip_writer *zip);

// Writes the central directory and its end records. False when a write
// fails or an entry is still open.
bool zip_finish(zip_writer *zip);
