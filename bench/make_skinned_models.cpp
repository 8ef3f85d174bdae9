// Writes a large skinned model, as a binary FBX file and as a .glb, for the
// posing benchmark (tests/skinned_grid.h; the default gives 4,000,000
// triangles and 100 bones).
//
//   make_skinned_models OUT.fbx OUT.glb [cells]
#include <stdio.h>
#include <stdlib.h>

#include <fstream>

#include "skinned_grid.h"

int main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: make_skinned_models OUT.fbx OUT.glb [cells]\n");
		return 2;
	}
	long cells = argc > 3 ? strtol(argv[3], nullptr, 10) : 1415;
	if (cells < 1 || cells > 20000) {
		fprintf(stderr, "make_skinned_models: cells must lie in 1 to 20000\n");
		return 2;
	}
	skinned::skinned_grid grid = skinned::make_grid(cells);
	fbxw::Bytes fbx = skinned::write_fbx(grid);
	std::string glb = skinned::write_glb(grid);
	std::ofstream out_fbx(argv[1], std::ios::binary), out_glb(argv[2], std::ios::binary);
	out_fbx.write((const char *)fbx.data(), (std::streamsize)fbx.size());
	out_glb.write(glb.data(), (std::streamsize)glb.size());
	if (!out_fbx || !out_glb) {
		fprintf(stderr, "make_skinned_models: cannot write the models\n");
		return 1;
	}
	printf("%ld x %ld cells: %llu triangles, %d bones\n", cells, cells, (unsigned long long)cells * cells * 2, grid.bones);
	return 0;
}
