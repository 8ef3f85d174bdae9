// Shared body of the fuzz targets: load arbitrary bytes from memory with the
// converter's options, then walk the scene the way the converter writes STL
// (every face of every mesh node triangulated, every corner mapped to world
// space), so that a scene which loads but holds inconsistent lists is
// caught as well as a crash inside the load itself.
//
// Each target's source defines LLVMFuzzerTestOneInput with it; the same
// sources are linked either with libFuzzer (scripts/fuzz.sh) or with
// replay_main.cpp, which runs a stored corpus as part of the test suite.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "orvo/orvo.h"

namespace fuzz {

// An inconsistency in a loaded scene is a fault like a crash: stop so that
// the fuzzer keeps the input.
[[noreturn]] inline void fail(const char *what, size_t a, size_t b)
{
	fprintf(stderr, "fuzz: %s (%zu, %zu)\n", what, a, b);
	abort();
}

// The options `convert` uses, plus memory limits well below the fuzzer's
// RSS limit: a header claiming a huge array must fail with a memory error
// rather than exhaust the process.
inline orvo_load_options converter_options(orvo_file_format hint)
{
	orvo_load_options opts;
	memset(&opts, 0, sizeof(opts));
	opts.compute_missing_normals = true;
	opts.output_axes = orvo_axes_right_handed_z_up;
	opts.format_hint = hint;
	opts.temp_memory.byte_limit = (size_t)512 << 20;
	opts.result_memory.byte_limit = (size_t)512 << 20;
	return opts;
}

// Triangulates and transforms every face as the STL writer does and checks
// what the writer relies on: the triangle count of a face and every corner
// index inside the mesh's index space. Returns a sum of the coordinates so
// that the work cannot be optimised away.
inline double walk_scene(const orvo_scene *scene)
{
	double sum = 0.0;
	std::vector<uint32_t> scratch;
	for (size_t n = 0; n < scene->nodes.count; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (!node->mesh || node->is_scene_root) continue;
		const orvo_mesh *mesh = node->mesh;
		const orvo_matrix to_world = node->mesh_to_world;
		const orvo_vertex_vec3 &positions = mesh->vertex_position;
		for (size_t f = 0; f < mesh->faces.count; f++) {
			const orvo_face face = mesh->faces.data[f];
			if (face.num_indices < 3) continue;
			if ((size_t)face.first_index + face.num_indices > positions.indices.count)
				fail("face outside the index list", face.first_index, face.num_indices);
			scratch.resize(((size_t)face.num_indices - 2) * 3);
			uint32_t triangles = orvo_triangulate_face(scratch.data(), scratch.size(), mesh, face);
			if (triangles != face.num_indices - 2) fail("triangle count", triangles, face.num_indices);
			for (size_t i = 0; i < (size_t)triangles * 3; i++) {
				uint32_t index = scratch[i];
				if (index < face.first_index || index - face.first_index >= face.num_indices)
					fail("corner outside its face", index, face.first_index);
				// 0xFFFFFFFF selects the zero value in front of `values`,
				// as the converter reads it.
				int32_t value_index = (int32_t)positions.indices.data[index];
				if (value_index != -1 && (size_t)value_index >= positions.values.count)
					fail("position index outside the values", (size_t)value_index, positions.values.count);
				orvo_vec3 p = orvo_transform_position(&to_world, positions.values.data[value_index]);
				sum += p.x + p.y + p.z;
			}
		}
	}
	return sum;
}

// Loads one input and walks the result; a failed load must name a reason
// that formats into text.
inline void load_and_walk(const uint8_t *data, size_t size, const orvo_load_options &opts)
{
	orvo_error error;
	memset(&error, 0, sizeof(error));
	orvo_scene *scene = orvo_load_memory(data, size, &opts, &error);
	if (!scene) {
		if (error.code == ORVO_ERROR_NONE) fail("failed load without an error code", size, 0);
		char text[1024];
		orvo_format_error(text, sizeof(text), &error);
		return;
	}
	volatile double sink = walk_scene(scene);
	(void)sink;
	orvo_free_scene(scene);
}

} // namespace fuzz
