// The single-thread floor of converting a binary FBX file: read the whole
// file, inflate every compressed array with zlib into memory of its own,
// and write a binary STL file of the size the conversion writes. No
// converter can do less work on one thread; the end-to-end comparison
// reports the converter's time against this.
//
// Usage: binary_floor IN.fbx OUT.stl TRIANGLES
// Prints the inflated bytes.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <zlib.h>

namespace {

struct reader {
	const unsigned char *data;
	size_t size;
	bool wide; // 64-bit node headers (version 7500 and above)
	uint64_t inflated = 0;
	std::vector<void *> arrays; // kept to the end, as a loaded scene keeps them
};

uint64_t get(const unsigned char *p, size_t n)
{
	uint64_t v = 0;
	memcpy(&v, p, n);
	return v;
}

bool inflate_array(reader *r, const unsigned char *src, size_t src_size, size_t dst_size)
{
	void *dst = malloc(dst_size ? dst_size : 1);
	if (!dst) return false;
	uLongf out = (uLongf)dst_size;
	if (uncompress((Bytef *)dst, &out, src, (uLong)src_size) != Z_OK || out != dst_size) return false;
	r->arrays.push_back(dst);
	r->inflated += dst_size;
	return true;
}

// Walks the node records in [pos, end); false on a malformed file.
bool walk(reader *r, size_t pos, size_t end)
{
	const size_t header = r->wide ? 25 : 13;
	const size_t n = r->wide ? 8 : 4;
	while (pos + header <= end) {
		const unsigned char *h = r->data + pos;
		uint64_t node_end = get(h, n), num_values = get(h + n, n);
		uint8_t name_len = h[3 * n];
		if (node_end == 0) return true; // null record
		if (node_end > r->size || node_end <= pos) return false;
		size_t p = pos + header + name_len;
		for (uint64_t v = 0; v < num_values; v++) {
			if (p >= node_end) return false;
			char code = (char)r->data[p++];
			switch (code) {
			case 'C': case 'B': case 'Z': p += 1; break;
			case 'Y': p += 2; break;
			case 'I': case 'F': p += 4; break;
			case 'L': case 'D': p += 8; break;
			case 'S': case 'R': p += 4 + get(r->data + p, 4); break;
			case 'b': case 'c': case 'i': case 'f': case 'l': case 'd': {
				uint64_t count = get(r->data + p, 4), encoding = get(r->data + p + 4, 4), len = get(r->data + p + 8, 4);
				size_t elem = code == 'b' || code == 'c' ? 1 : code == 'i' || code == 'f' ? 4 : 8;
				p += 12;
				if (p + len > node_end) return false;
				if (encoding == 1 && !inflate_array(r, r->data + p, len, count * elem)) return false;
				p += len;
				break;
			}
			default: return false;
			}
		}
		if (!walk(r, p, node_end)) return false;
		pos = node_end;
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 4) {
		fprintf(stderr, "usage: binary_floor IN.fbx OUT.stl TRIANGLES\n");
		return 2;
	}
	FILE *in = fopen(argv[1], "rb");
	if (!in) return 1;
	std::vector<unsigned char> file;
	unsigned char chunk[1 << 16];
	size_t got;
	while ((got = fread(chunk, 1, sizeof(chunk), in)) > 0) file.insert(file.end(), chunk, chunk + got);
	fclose(in);
	if (file.size() < 27) return 1;

	reader r = {file.data(), file.size(), get(file.data() + 23, 4) >= 7500, 0, {}};
	if (!walk(&r, 27, file.size())) {
		fprintf(stderr, "binary_floor: malformed file\n");
		return 1;
	}

	uint64_t triangles = strtoull(argv[3], nullptr, 10);
	FILE *out = fopen(argv[2], "wb");
	if (!out) return 1;
	unsigned char head[84] = {};
	uint32_t count = triangles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)triangles;
	memcpy(head + 80, &count, 4);
	fwrite(head, 1, sizeof(head), out);
	// 4096 records per write, as the converter does; each record is
	// touched so that the buffer is rewritten like an encoder's.
	static unsigned char records[4096 * 50];
	for (uint64_t done = 0; done < triangles;) {
		uint64_t batch = triangles - done < 4096 ? triangles - done : 4096;
		for (uint64_t i = 0; i < batch; i++) {
			float corner[12];
			for (int k = 0; k < 12; k++) corner[k] = (float)(done + i) * 0.001f + (float)k;
			memcpy(records + i * 50, corner, 48);
		}
		if (fwrite(records, 50, batch, out) != batch) return 1;
		done += batch;
	}
	if (fclose(out) != 0) return 1;
	for (void *a : r.arrays) free(a);
	printf("%llu\n", (unsigned long long)r.inflated);
	return 0;
}
