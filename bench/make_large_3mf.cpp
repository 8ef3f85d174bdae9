// Writes a large 3MF package for the end-to-end comparison with the peer
// converter: a wavy grid of `cells` x `cells` quads (two triangles each) as
// one mesh object with coordinates of six decimals, placed by one build
// item with a transform, in a deflated model part (level 6, as slicers
// write them) streamed into the archive with a data descriptor.
//
//   make_large_3mf OUT.3mf [cells]      (default 1415: 4,004,450 triangles)
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// Writes the low byte first by shifting, so the archive is little-endian on any host: 0x0808 gives
// 08 08, 0x1234 gives 34 12. Bits above 16 are dropped.
void put16(std::string &b, uint32_t v)
{
	b += (char)(v & 0xFF);
	b += (char)(v >> 8 & 0xFF);
}
void put32(std::string &b, uint32_t v)
{
	put16(b, v & 0xFFFF);
	put16(b, v >> 16);
}

// Writes the archive front to back without seeking. Call entry or text_entry for each part, then
// finish once. `directory` gathers one record per entry in memory until then. The caller opens and
// closes `file`.
struct zip_out {
	FILE *file;
	uint64_t offset = 0;
	std::string directory;
	size_t entries = 0;

	// The offset advances even when the write falls short, so after a false result the archive
	// must be given up.
	bool write(const void *data, size_t size)
	{
		offset += size;
		return fwrite(data, 1, size, file) == size;
	}

	// One deflated entry whose bytes come from `next` in pieces; sizes and
	// CRC follow the data in a descriptor.
	template <typename Next> bool entry(const char *name, Next next)
	{
		// Taken before the header goes out, because the directory record has to point at that
		// header.
		uint64_t start = offset;
		std::string h;
		put32(h, 0x04034b50);
		put16(h, 20);
		// Bit 3 announces the trailing descriptor, bit 11 a UTF-8 name. The directory record must
		// repeat the same flags.
		put16(h, 0x0808);
		put16(h, 8);
		// Time and date share this zero; the next three are CRC and sizes, still unknown here.
		put32(h, 0);
		put32(h, 0);
		put32(h, 0);
		put32(h, 0);
		put16(h, (uint32_t)strlen(name));
		put16(h, 0);
		h += name;
		if (!write(h.data(), h.size())) return false;

		z_stream zs;
		memset(&zs, 0, sizeof(zs));
		// Negative window bits give raw deflate without zlib's header and checksum, as ZIP
		// expects, so the CRC is computed separately below.
		deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
		std::vector<unsigned char> out(1 << 20);
		uint32_t crc = (uint32_t)crc32(0, Z_NULL, 0);
		uint64_t size = 0, csize = 0;
		std::string piece;
		bool more = true;
		while (more) {
			piece.clear();
			// The call that returns false may still deliver a last piece; it is compressed with
			// Z_FINISH, which ends the stream.
			more = next(piece);
			crc = (uint32_t)crc32(crc, (const Bytef *)piece.data(), (uInt)piece.size());
			size += piece.size();
			zs.next_in = (Bytef *)piece.data();
			zs.avail_in = (uInt)piece.size();
			int flush = more ? Z_NO_FLUSH : Z_FINISH;
			do {
				zs.next_out = out.data();
				zs.avail_out = (uInt)out.size();
				deflate(&zs, flush);
				size_t n = out.size() - zs.avail_out;
				csize += n;
				// A full buffer may mean that more output is waiting, so deflate runs again until
				// it leaves room.
				if (!write(out.data(), n)) return false;
			} while (zs.avail_out == 0);
		}
		deflateEnd(&zs);
		std::string d;
		put32(d, 0x08074b50);
		put32(d, crc);
		put32(d, (uint32_t)csize);
		put32(d, (uint32_t)size);
		if (!write(d.data(), d.size())) return false;

		put32(directory, 0x02014b50);
		put16(directory, 20);
		put16(directory, 20);
		put16(directory, 0x0808);
		put16(directory, 8);
		put32(directory, 0);
		put32(directory, crc);
		put32(directory, (uint32_t)csize);
		put32(directory, (uint32_t)size);
		put16(directory, (uint32_t)strlen(name));
		// These three zeros fill five fields: extra length, comment length, disk number, internal
		// and external attributes.
		put32(directory, 0);
		put32(directory, 0);
		put32(directory, 0);
		put32(directory, (uint32_t)start);
		directory += name;
		entries++;
		return true;
	}

	bool text_entry(const char *name, const std::string &text)
	{
		bool done = false;
		return entry(name, [&](std::string &piece) {
			if (!done) piece = text;
			done = true;
			// False on the first call makes the whole text the one and last piece.
			return false;
		});
	}

	bool finish()
	{
		// Saved first, since writing the directory moves the offset past its start.
		uint64_t at = offset;
		if (!write(directory.data(), directory.size())) return false;
		std::string e;
		put32(e, 0x06054b50);
		put32(e, 0);
		put16(e, (uint32_t)entries);
		put16(e, (uint32_t)entries);
		put32(e, (uint32_t)directory.size());
		put32(e, (uint32_t)at);
		put16(e, 0);
		return write(e.data(), e.size());
	}
};

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: make_large_3mf OUT.3mf [cells]\n");
		return 2;
	}
	long cells = argc > 2 ? strtol(argv[2], nullptr, 10) : 1415;
	// Text that is not a number parses as 0 and is refused here too.
	if (cells < 1 || cells > 20000) {
		fprintf(stderr, "make_large_3mf: cells must lie in 1 to 20000\n");
		return 2;
	}
	FILE *file = fopen(argv[1], "wb");
	if (!file) {
		fprintf(stderr, "make_large_3mf: cannot write %s\n", argv[1]);
		return 1;
	}
	zip_out zip{file};
	bool ok = zip.text_entry("[Content_Types].xml",
	                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"http://schemas.openxmlformats.org/"
	                         "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
	                         "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"model\" "
	                         "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>");
	ok = ok && zip.text_entry("_rels/.rels",
	                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"http://schemas."
	                          "openxmlformats.org/package/2006/relationships\"><Relationship Target=\"/3D/3dmodel.model\" "
	                          "Id=\"rel0\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
	                          "</Relationships>");

	// Vertices outnumber quads by one along a side: 1415 cells need 1416 x 1416 vertices.
	const size_t side = (size_t)cells + 1;
	size_t row = 0;
	int stage = 0;
	char line[160];
	// Each call emits one stage or one grid row, so memory holds a row of text rather than the
	// model. `stage` and `row` carry the position between calls.
	ok = ok && zip.entry("3D/3dmodel.model", [&](std::string &piece) {
		if (stage == 0) {
			piece = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
			        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
			        "<metadata name=\"Application\">make_large_3mf</metadata>\n<resources>\n"
			        "<object id=\"1\" name=\"grid\" type=\"model\">\n<mesh>\n<vertices>\n";
			stage = 1;
			return true;
		}
		if (stage == 1) {
			for (size_t x = 0; x < side; x++) {
				double fx = 100.0 * (double)x / (double)cells, fy = 100.0 * (double)row / (double)cells;
				double z = 2.0 * sin(fx * 0.2) * cos(fy * 0.2);
				snprintf(line, sizeof(line), "<vertex x=\"%.6f\" y=\"%.6f\" z=\"%.6f\"/>\n", fx, fy, z);
				piece += line;
			}
			// The triangle stage counts rows again from zero.
			if (++row == side) stage = 2, row = 0;
			return true;
		}
		if (stage == 2) {
			piece = "</vertices>\n<triangles>\n";
			stage = 3;
			return true;
		}
		if (stage == 3) {
			for (size_t x = 0; x < (size_t)cells; x++) {
				// Zero-based corners, with c and d one row above a and b. For 2 cells (side 3),
				// row 1, x 0: a=3, b=4, c=6, d=7, giving triangles 3 4 7 and 3 7 6, both
				// counter-clockwise seen from +z.
				size_t a = row * side + x, b = a + 1, c = a + side, d = c + 1;
				snprintf(line, sizeof(line), "<triangle v1=\"%zu\" v2=\"%zu\" v3=\"%zu\"/>\n<triangle v1=\"%zu\" "
				         "v2=\"%zu\" v3=\"%zu\"/>\n", a, b, d, a, d, c);
				piece += line;
			}
			if (++row == (size_t)cells) stage = 4;
			return true;
		}
		// 0.8 and 0.6 form a pure rotation about z (0.64 + 0.36 = 1); the last three numbers move
		// the grid.
		piece = "</triangles>\n</mesh>\n</object>\n</resources>\n<build>\n"
		        "<item objectid=\"1\" transform=\"0.8 0.6 0 -0.6 0.8 0 0 0 1 10 20 5\"/>\n</build>\n</model>\n";
		return false;
	});
	ok = ok && zip.finish();
	// Closing comes first in the expression so that it happens after a failure too, and an error
	// in flushing buffered data counts.
	ok = fclose(file) == 0 && ok;
	if (!ok) {
		fprintf(stderr, "make_large_3mf: cannot write %s\n", argv[1]);
		return 1;
	}
	printf("%s: %zu triangles\n", argv[1], (size_t)cells * (size_t)cells * 2);
	return 0;
}
