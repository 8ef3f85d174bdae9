// Writes a large glTF model for the end-to-end comparison with the peer
// converter: a wavy grid of `cells` x `cells` quads (two triangles each)
// as one indexed mesh, placed by a node with a rotation and a scale, with
// normals, in a .glb file.
//
//   make_large_gltf OUT.glb [cells]      (default 1200: 2,880,000 triangles)
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "gltf_writer.h"

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: make_large_gltf OUT.glb [cells]\n");
		return 2;
	}
	long cells = argc > 2 ? strtol(argv[2], nullptr, 10) : 1200;
	if (cells < 1 || cells > 20000) {
		fprintf(stderr, "make_large_gltf: cells must lie in 1 to 20000\n");
		return 2;
	}
	const size_t side = (size_t)cells + 1;
	std::vector<float> positions, normals;
	positions.reserve(side * side * 3);
	normals.reserve(side * side * 3);
	for (size_t z = 0; z < side; z++) {
		for (size_t x = 0; x < side; x++) {
			float fx = (float)x / (float)cells, fz = (float)z / (float)cells;
			float y = 0.05f * sinf(fx * 20.0f) * cosf(fz * 20.0f);
			positions.insert(positions.end(), {fx, y, fz});
			normals.insert(normals.end(), {0.0f, 1.0f, 0.0f});
		}
	}
	std::vector<uint32_t> indices;
	indices.reserve((size_t)cells * cells * 6);
	for (size_t z = 0; z < (size_t)cells; z++) {
		for (size_t x = 0; x < (size_t)cells; x++) {
			uint32_t a = (uint32_t)(z * side + x), b = a + 1, c = a + (uint32_t)side, d = c + 1;
			indices.insert(indices.end(), {a, c, b, b, c, d});
		}
	}

	gltfw::Doc doc;
	size_t pos = doc.add_floats(positions, "VEC3", 3);
	size_t nrm = doc.add_floats(normals, "VEC3", 3);
	size_t idx = doc.add_indices(indices);
	doc.add_mesh("{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" + std::to_string(nrm) + "}", (int)idx);
	doc.nodes.push_back("{\"mesh\":0,\"rotation\":[0,0.3826834,0,0.9238795],\"scale\":[2,2,2]}");
	std::string bytes = doc.glb();

	std::ofstream out(argv[1], std::ios::binary);
	out.write(bytes.data(), (std::streamsize)bytes.size());
	if (!out) {
		fprintf(stderr, "make_large_gltf: cannot write %s\n", argv[1]);
		return 1;
	}
	printf("%s: %zu triangles, %zu bytes\n", argv[1], indices.size() / 3, bytes.size());
	return 0;
}
