// The ZIP container of a 3MF package: local headers, data descriptors, the
// central directory and its end records, as PKWARE's APPNOTE describes
// them. All numbers are little-endian.
#include "app/zip_writer.h"

#include <string.h>

#include <zlib.h>

namespace {

constexpr uint32_t k_local_signature = 0x04034b50;
constexpr uint32_t k_descriptor_signature = 0x08074b50;
constexpr uint32_t k_central_signature = 0x02014b50;
constexpr uint32_t k_end_signature = 0x06054b50;
constexpr uint32_t k_end64_signature = 0x06064b50;
constexpr uint32_t k_locator64_signature = 0x07064b50;
constexpr uint16_t k_zip64_extra_id = 0x0001;

// Version needed to extract: 2.0 for deflate, 4.5 for ZIP64.
constexpr uint16_t k_version_deflate = 20;
constexpr uint16_t k_version_zip64 = 45;
// General-purpose flags: bit 3, sizes in a data descriptor; bit 11, the
// name is UTF-8.
constexpr uint16_t k_flags = (1u << 3) | (1u << 11);
constexpr uint16_t k_method_deflate = 8;

// The deflate block that ends a stream of sync-flushed runs: final bit
// set, fixed Huffman codes, nothing but the end-of-block code.
constexpr unsigned char k_final_block[2] = {0x03, 0x00};

// Contents of one run whose CRC can be folded into the entry's with
// zlib's `crc32_combine`, whose length argument is a `long` (32 bits on
// Windows).
constexpr uint64_t k_max_run_bytes = (uint64_t)1 << 30;

struct field_buffer {
	unsigned char bytes[128];
	size_t size = 0;

	void u16(uint64_t v)
	{
		bytes[size++] = (unsigned char)(v & 0xFF);
		bytes[size++] = (unsigned char)((v >> 8) & 0xFF);
	}
	void u32(uint64_t v)
	{
		u16(v & 0xFFFF);
		u16((v >> 16) & 0xFFFF);
	}
	void u64(uint64_t v)
	{
		u32(v & 0xFFFFFFFFu);
		u32(v >> 32);
	}
};

bool write_bytes(zip_writer *zip, const void *data, size_t size)
{
	if (zip->failed) return false;
	if (size > 0 && !zip->out.write(zip->out.user, data, size)) {
		zip->failed = true;
		return false;
	}
	zip->offset += size;
	return true;
}

bool write_fields(zip_writer *zip, const field_buffer &fields) { return write_bytes(zip, fields.bytes, fields.size); }

// A 32-bit field: the value, or the marker that sends the reader to the
// ZIP64 extra field.
uint64_t field32(uint64_t v) { return v >= ZIP_32_LIMIT ? ZIP_32_LIMIT : v; }

// What of an entry needs 64 bits in its central directory record.
struct wide_fields {
	bool uncompressed, compressed, offset;
	bool any() const { return uncompressed || compressed || offset; }
};

wide_fields central_wide_fields(const zip_entry &e)
{
	return wide_fields{e.uncompressed >= ZIP_32_LIMIT, e.compressed >= ZIP_32_LIMIT, e.offset >= ZIP_32_LIMIT};
}

bool write_central_record(zip_writer *zip, const zip_entry &e)
{
	wide_fields wide = central_wide_fields(e);
	bool zip64 = e.zip64 || wide.any();
	size_t name_length = strlen(e.name);
	// The ZIP64 extra field holds, in this order, only the values whose
	// 32-bit fields carry the marker.
	uint16_t extra_size = (uint16_t)(8 * ((int)wide.uncompressed + (int)wide.compressed + (int)wide.offset));
	field_buffer f;
	f.u32(k_central_signature);
	f.u16(zip64 ? k_version_zip64 : k_version_deflate); // made by: MS-DOS attributes, this version
	f.u16(zip64 ? k_version_zip64 : k_version_deflate);
	f.u16(k_flags);
	f.u16(k_method_deflate);
	f.u16(zip->dos_time);
	f.u16(zip->dos_date);
	f.u32(e.crc);
	f.u32(field32(e.compressed));
	f.u32(field32(e.uncompressed));
	f.u16(name_length);
	f.u16(extra_size > 0 ? extra_size + 4u : 0u);
	f.u16(0); // comment
	f.u16(0); // disk number
	f.u16(0); // internal attributes
	f.u32(0); // external attributes
	f.u32(field32(e.offset));
	if (!write_fields(zip, f) || !write_bytes(zip, e.name, name_length)) return false;
	if (extra_size == 0) return true;
	field_buffer x;
	x.u16(k_zip64_extra_id);
	x.u16(extra_size);
	if (wide.uncompressed) x.u64(e.uncompressed);
	if (wide.compressed) x.u64(e.compressed);
	if (wide.offset) x.u64(e.offset);
	return write_fields(zip, x);
}

} // namespace

zip_timestamp zip_dos_timestamp(int year, int month, int day, int hour, int minute, int second)
{
	if (year < 1980 || year > 2107) return zip_timestamp{0, (uint16_t)((1 << 5) | 1)};
	uint16_t time = (uint16_t)((hour << 11) | (minute << 5) | (second / 2));
	uint16_t date = (uint16_t)(((year - 1980) << 9) | (month << 5) | day);
	return zip_timestamp{time, date};
}

void zip_start(zip_writer *zip, zip_output out, zip_timestamp when)
{
	*zip = zip_writer{};
	zip->out = out;
	zip->dos_time = when.time;
	zip->dos_date = when.date;
}

bool zip_begin_entry(zip_writer *zip, const char *name, bool zip64)
{
	size_t name_length = strlen(name);
	if (zip->in_entry || zip->count == ZIP_MAX_ENTRIES || name_length >= ZIP_MAX_NAME_BYTES) return false;
	zip_entry *e = &zip->entries[zip->count++];
	*e = zip_entry{};
	memcpy(e->name, name, name_length + 1);
	e->offset = zip->offset;
	e->crc = (uint32_t)crc32(0, Z_NULL, 0);
	e->zip64 = zip64;
	zip->in_entry = true;

	field_buffer f;
	f.u32(k_local_signature);
	f.u16(zip64 ? k_version_zip64 : k_version_deflate);
	f.u16(k_flags);
	f.u16(k_method_deflate);
	f.u16(zip->dos_time);
	f.u16(zip->dos_date);
	// Checksum and sizes follow the data. A ZIP64 entry marks its sizes
	// and carries the extra field with them (zero here), which tells a
	// reader that the data descriptor's sizes are 64-bit.
	f.u32(0);
	f.u32(zip64 ? ZIP_32_LIMIT : 0);
	f.u32(zip64 ? ZIP_32_LIMIT : 0);
	f.u16(name_length);
	f.u16(zip64 ? 20 : 0);
	if (!write_fields(zip, f) || !write_bytes(zip, name, name_length)) return false;
	if (!zip64) return true;
	field_buffer x;
	x.u16(k_zip64_extra_id);
	x.u16(16);
	x.u64(0);
	x.u64(0);
	return write_fields(zip, x);
}

bool zip_put_deflated(zip_writer *zip, const void *data, size_t size, uint32_t crc, uint64_t uncompressed)
{
	if (!zip->in_entry || uncompressed > k_max_run_bytes) return false;
	zip_entry *e = &zip->entries[zip->count - 1];
	if (!write_bytes(zip, data, size)) return false;
	e->crc = (uint32_t)crc32_combine(e->crc, crc, (z_off_t)uncompressed);
	e->compressed += size;
	e->uncompressed += uncompressed;
	return true;
}

bool zip_end_entry(zip_writer *zip)
{
	if (!zip->in_entry) return false;
	zip_entry *e = &zip->entries[zip->count - 1];
	zip->in_entry = false;
	if (!write_bytes(zip, k_final_block, sizeof(k_final_block))) return false;
	e->compressed += sizeof(k_final_block);
	// An entry begun with 32-bit sizes cannot describe more.
	if (!e->zip64 && (e->compressed >= ZIP_32_LIMIT || e->uncompressed >= ZIP_32_LIMIT)) {
		zip->failed = true;
		return false;
	}
	field_buffer f;
	f.u32(k_descriptor_signature);
	f.u32(e->crc);
	if (e->zip64) {
		f.u64(e->compressed);
		f.u64(e->uncompressed);
	} else {
		f.u32(e->compressed);
		f.u32(e->uncompressed);
	}
	return write_fields(zip, f);
}

bool zip_finish(zip_writer *zip)
{
	if (zip->in_entry || zip->failed) return false;
	uint64_t directory_offset = zip->offset;
	bool any_zip64 = false;
	for (size_t i = 0; i < zip->count; i++) {
		if (!write_central_record(zip, zip->entries[i])) return false;
		any_zip64 = any_zip64 || zip->entries[i].zip64 || central_wide_fields(zip->entries[i]).any();
	}
	uint64_t directory_size = zip->offset - directory_offset;
	bool end64 = any_zip64 || directory_offset >= ZIP_32_LIMIT || directory_size >= ZIP_32_LIMIT;
	if (end64) {
		uint64_t end64_offset = zip->offset;
		field_buffer f;
		f.u32(k_end64_signature);
		f.u64(44); // size of the rest of the record
		f.u16(k_version_zip64);
		f.u16(k_version_zip64);
		f.u32(0); // this disk
		f.u32(0); // disk of the directory
		f.u64(zip->count);
		f.u64(zip->count);
		f.u64(directory_size);
		f.u64(directory_offset);
		f.u32(k_locator64_signature);
		f.u32(0); // disk of the ZIP64 end record
		f.u64(end64_offset);
		f.u32(1); // disks in all
		if (!write_fields(zip, f)) return false;
	}
	field_buffer f;
	f.u32(k_end_signature);
	f.u16(0);
	f.u16(0);
	f.u16(zip->count);
	f.u16(zip->count);
	f.u32(field32(directory_size));
	f.u32(field32(directory_offset));
	f.u16(0); // comment
	return write_fields(zip, f);
}
