// Writes the large OBJ file of the end-to-end benchmarks (large_obj.h).
//
// Usage: make_large_obj OUT.obj [--grid N] [--meshes K]
//   default: 8 meshes of 260 x 260 quads (1 081 600 triangles, about 90 MB).
// Prints the number of triangles the file holds.

#include "large_obj.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: make_large_obj OUT.obj [--grid N] [--meshes K]\n");
		return 2;
	}
	large_obj::options o;
	for (int i = 2; i < argc; i++) {
		if (i + 1 < argc && strcmp(argv[i], "--grid") == 0) {
			o.grid = (uint32_t)strtoul(argv[++i], nullptr, 10);
		} else if (i + 1 < argc && strcmp(argv[i], "--meshes") == 0) {
			o.meshes = (uint32_t)strtoul(argv[++i], nullptr, 10);
		} else {
			fprintf(stderr, "make_large_obj: unknown argument %s\n", argv[i]);
			return 2;
		}
	}
	if (o.grid == 0 || o.meshes == 0) {
		fprintf(stderr, "make_large_obj: sizes must be positive\n");
		return 2;
	}
	FILE *file = fopen(argv[1], "wb");
	bool ok = file != nullptr;
	large_obj::write_file(o, [&](std::string *text) {
		if (ok && !text->empty() && fwrite(text->data(), 1, text->size(), file) != text->size()) ok = false;
		text->clear();
	});
	if (!file || fclose(file) != 0 || !ok) {
		fprintf(stderr, "make_large_obj: cannot write %s\n", argv[1]);
		return 1;
	}
	printf("%llu\n", (unsigned long long)large_obj::triangle_count(o));
	return 0;
}
