// Writes large STL and PLY models for the end-to-end comparison: a grid
// on a wavy surface as a binary STL, a binary little-endian PLY (float
// positions, faces as uchar counts and int indices, as scanners and
// exporters write them) or an ASCII PLY with six decimals per coordinate.
//
// Usage: make_large_plain_models stl|ply|ply-ascii OUT [--grid W H]
//   default: 1000 x 2000 quads (4 million triangles); ASCII PLY 1000 x
//   1250 (about 100 MB)
// Prints the number of triangles the file holds.

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

void point(uint32_t x, uint32_t y, float p[3])
{
	double fx = x * 0.01, fy = y * 0.01;
	p[0] = (float)fx;
	p[1] = (float)fy;
	p[2] = (float)(0.25 * sin(fx * 5.0) * cos(fy * 3.0));
}

bool write_stl(FILE *out, uint32_t w, uint32_t h)
{
	char header[80] = "solid made by make_large_plain_models";
	uint32_t count = 2 * w * h;
	fwrite(header, 1, 80, out);
	fwrite(&count, 4, 1, out);
	std::vector<unsigned char> row((size_t)w * 2 * 50);
	for (uint32_t y = 0; y < h; y++) {
		unsigned char *r = row.data();
		for (uint32_t x = 0; x < w; x++) {
			float a[3], b[3], c[3], d[3], n[3] = {0, 0, 1};
			point(x, y, a), point(x + 1, y, b), point(x + 1, y + 1, c), point(x, y + 1, d);
			const float *tris[2][3] = {{a, b, c}, {a, c, d}};
			for (auto &t : tris) {
				memcpy(r, n, 12);
				for (int k = 0; k < 3; k++) memcpy(r + 12 + 12 * k, t[k], 12);
				r[48] = r[49] = 0;
				r += 50;
			}
		}
		if (fwrite(row.data(), 1, row.size(), out) != row.size()) return false;
	}
	return true;
}

bool write_ply(FILE *out, uint32_t w, uint32_t h, bool ascii)
{
	uint32_t vertices = (w + 1) * (h + 1), faces = 2 * w * h;
	fprintf(out, "ply\nformat %s 1.0\ncomment made by make_large_plain_models\nelement vertex %u\n"
	             "property float x\nproperty float y\nproperty float z\nelement face %u\n"
	             "property list uchar int vertex_indices\nend_header\n",
	        ascii ? "ascii" : "binary_little_endian", vertices, faces);
	for (uint32_t y = 0; y <= h; y++) {
		for (uint32_t x = 0; x <= w; x++) {
			float p[3];
			point(x, y, p);
			if (ascii) {
				fprintf(out, "%.6f %.6f %.6f\n", p[0], p[1], p[2]);
			} else {
				fwrite(p, 4, 3, out);
			}
		}
	}
	for (uint32_t y = 0; y < h; y++) {
		for (uint32_t x = 0; x < w; x++) {
			int32_t a = (int32_t)(y * (w + 1) + x), b = a + 1, c = b + (int32_t)(w + 1), d = a + (int32_t)(w + 1);
			int32_t tris[2][3] = {{a, b, c}, {a, c, d}};
			for (auto &t : tris) {
				if (ascii) {
					fprintf(out, "3 %d %d %d\n", t[0], t[1], t[2]);
				} else {
					unsigned char three = 3;
					fwrite(&three, 1, 1, out);
					fwrite(t, 4, 3, out);
				}
			}
		}
	}
	return !ferror(out);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: make_large_plain_models stl|ply|ply-ascii OUT [--grid W H]\n");
		return 2;
	}
	bool ascii = strcmp(argv[1], "ply-ascii") == 0;
	uint32_t w = 1000, h = ascii ? 1250 : 2000;
	if (argc >= 6 && strcmp(argv[3], "--grid") == 0) {
		w = (uint32_t)atoi(argv[4]);
		h = (uint32_t)atoi(argv[5]);
	}
	FILE *out = fopen(argv[2], "wb");
	if (!out) {
		fprintf(stderr, "make_large_plain_models: cannot write %s\n", argv[2]);
		return 1;
	}
	bool ok = strcmp(argv[1], "stl") == 0 ? write_stl(out, w, h) : write_ply(out, w, h, ascii);
	ok &= fclose(out) == 0;
	if (!ok) {
		fprintf(stderr, "make_large_plain_models: failed writing %s\n", argv[2]);
		return 1;
	}
	printf("%u\n", 2 * w * h);
	return 0;
}
