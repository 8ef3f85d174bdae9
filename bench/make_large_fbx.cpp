// Writes a large binary FBX file for the end-to-end benchmarks: grid
// meshes with compressed arrays, each placed by one or more models.
//
// Usage: make_large_fbx OUT.fbx [--grid N] [--meshes K] [--instances I] [--normals]
// Prints the number of triangles the scene holds.

#include "large_fbx_scene.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: make_large_fbx OUT.fbx [--grid N] [--meshes K] [--instances I] [--normals]\n");
		return 2;
	}
	large_fbx::scene_options o;
	o.grid = 512;
	o.meshes = 8;
	for (int i = 2; i < argc; i++) {
		const char *a = argv[i];
		if (strcmp(a, "--normals") == 0) {
			o.normals = true;
		} else if (i + 1 < argc && strcmp(a, "--grid") == 0) {
			o.grid = (uint32_t)strtoul(argv[++i], nullptr, 10);
		} else if (i + 1 < argc && strcmp(a, "--meshes") == 0) {
			o.meshes = (uint32_t)strtoul(argv[++i], nullptr, 10);
		} else if (i + 1 < argc && strcmp(a, "--instances") == 0) {
			o.instances = (uint32_t)strtoul(argv[++i], nullptr, 10);
		} else {
			fprintf(stderr, "make_large_fbx: unknown argument %s\n", a);
			return 2;
		}
	}
	if (o.grid == 0 || o.meshes == 0 || o.instances == 0) {
		fprintf(stderr, "make_large_fbx: sizes must be positive\n");
		return 2;
	}
	fbxw::Bytes file = large_fbx::make_scene(o);
	FILE *out = fopen(argv[1], "wb");
	if (!out || fwrite(file.data(), 1, file.size(), out) != file.size() || fclose(out) != 0) {
		fprintf(stderr, "make_large_fbx: cannot write %s\n", argv[1]);
		return 1;
	}
	printf("%llu\n", (unsigned long long)large_fbx::triangle_count(o));
	return 0;
}
