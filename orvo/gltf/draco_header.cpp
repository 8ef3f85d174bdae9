// Draco stream headers (see draco_header.h). The layout: "DRACO", the
// version (major, minor), the geometry type (1 = triangle mesh), the coding
// method (0 = sequential, 1 = edgebreaker) and 16 bits of flags (0x8000:
// metadata follows). Then, for the sequential coding, the triangle and
// point counts; for edgebreaker a traversal type byte, before version 2.2 a
// count of new vertices, then the encoded vertex count and the triangle
// count. Counts are 32-bit little-endian before version 2.2 (2.0 for
// edgebreaker) and variable-length (7 bits a byte, low first) from then on.

#include "orvo/gltf/draco_header.h"

namespace {

struct reader {
	const uint8_t *data;
	size_t size;
	size_t at;
	bool cut;

	uint64_t byte()
	{
		if (at >= size) {
			cut = true;
			return 0;
		}
		return data[at++];
	}
	uint64_t u32()
	{
		uint64_t v = 0;
		for (int i = 0; i < 4; i++) v |= byte() << (8 * i);
		return v;
	}
	uint64_t varint()
	{
		uint64_t v = 0;
		for (int shift = 0; shift < 64 && !cut; shift += 7) {
			uint64_t b = byte();
			v |= (b & 0x7F) << shift;
			if (!(b & 0x80)) return v;
		}
		return v;
	}
};

} // namespace

bool orvoi_read_draco_header(const uint8_t *data, size_t size, orvoi_draco_header *out)
{
	*out = orvoi_draco_header{};
	reader r = {data, size, 0, false};
	static const char magic[] = "DRACO";
	for (int i = 0; i < 5; i++) {
		if (r.byte() != (uint8_t)magic[i]) {
			out->cut_at = r.cut ? size : 0;
			return false;
		}
	}
	uint64_t major = r.byte(), minor = r.byte();
	uint64_t type = r.byte(), method = r.byte();
	uint64_t flags = r.byte() | r.byte() << 8;
	if (r.cut) {
		out->cut_at = size;
		return false;
	}
	uint32_t version = (uint32_t)(major * 256 + minor);
	// Metadata sits between the header and the counts; other geometry types
	// and codings have layouts of their own that the decoder checks.
	if (type != 1 || (flags & 0x8000) != 0) return true;
	if (method == 0) {
		bool fixed = version < 0x0202;
		uint64_t faces = fixed ? r.u32() : r.varint();
		uint64_t points = fixed ? r.u32() : r.varint();
		if (r.cut) {
			out->cut_at = size;
			return false;
		}
		out->has_faces = out->has_points = true;
		out->faces = faces;
		out->points = points;
	} else if (method == 1) {
		r.byte(); // traversal type
		if (version < 0x0202) r.u32();
		bool fixed = version < 0x0200;
		(void)(fixed ? r.u32() : r.varint()); // encoded vertices: not the point count after seams are split
		uint64_t faces = fixed ? r.u32() : r.varint();
		if (r.cut) {
			out->cut_at = size;
			return false;
		}
		out->has_faces = true;
		out->faces = faces;
	}
	return true;
}
