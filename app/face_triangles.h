// The triangles of one face as corners of the mesh's index list, cut as the
// STL walk cuts them: a triangle as it is, a quad along the diagonal the
// walk chooses (from the positions the mesh is written with), any other
// polygon by the library's triangulator. For writers that keep the mesh's
// own vertices (3MF) and for the check of what will print.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/output_memory.h"
#include "app/triangle_walk.h"
#include "orvo/orvo.h"

// The triangulator's index scratch, reused for every face and only grown.
struct face_scratch {
	const output_memory *memory;
	uint32_t *indices;
	size_t triangles;
	uint64_t fanned_faces; // faces the triangulator cut as a fan: their triangles may overlap
};

inline face_scratch make_face_scratch(const output_memory *memory) { return face_scratch{memory, nullptr, 0, 0}; }
inline void free_face_scratch(face_scratch *scratch)
{
	output_release(scratch->memory, scratch->indices);
	*scratch = face_scratch{scratch->memory, nullptr, 0, scratch->fanned_faces};
}

// The value a position key selects, as the STL walk reads it: -1 selects
// the zero value in front of the values; a key beyond them breaks the
// scene's contract and stops the program.
inline const orvo_vec3 &face_position(const orvo_vertex_vec3 &positions, uint32_t key)
{
	size_t limit = positions.values.count < ((size_t)1 << 31) ? positions.values.count : ((size_t)1 << 31);
	if ((uint32_t)(key + 1u) > limit) triangle_walk_fault("position index outside the values", key, positions.values.count);
	return positions.values.data[(int32_t)key];
}

// Calls `emit(a, b, c)` for each triangle of the face (of three or more
// corners) with its corners in turning order, unturned. False when the
// scratch cannot grow.
template <typename Emit>
bool for_each_face_triangle(face_scratch *scratch, const orvo_mesh *mesh, const orvo_vertex_vec3 &positions,
                            orvo_face face, Emit &&emit)
{
	if ((uint64_t)face.first_index + face.num_indices > positions.indices.count)
		triangle_walk_fault("face outside the index list", face.first_index, face.num_indices);
	uint32_t first = face.first_index;
	if (face.num_indices == 3) {
		emit(first, first + 1, first + 2);
		return true;
	}
	if (face.num_indices == 4) {
		const uint32_t *key = positions.indices.data + first;
		if (quad_cut_13(face_position(positions, key[0]), face_position(positions, key[1]),
		                face_position(positions, key[2]), face_position(positions, key[3]))) {
			emit(first + 1, first + 2, first + 3);
			emit(first + 3, first, first + 1);
		} else {
			emit(first, first + 1, first + 2);
			emit(first + 2, first + 3, first);
		}
		return true;
	}
	size_t triangles = (size_t)face.num_indices - 2;
	if (scratch->triangles < triangles) {
		if (triangles > SIZE_MAX / (3 * sizeof(uint32_t))) return false;
		uint32_t *larger = (uint32_t *)output_allocate(scratch->memory, triangles * 3 * sizeof(uint32_t));
		if (!larger) return false;
		output_release(scratch->memory, scratch->indices);
		scratch->indices = larger;
		scratch->triangles = triangles;
	}
	bool fanned = false;
	uint32_t made = orvo_catch_triangulate_face_fan(nullptr, scratch->indices, scratch->triangles * 3, mesh, face, &fanned);
	if (fanned) scratch->fanned_faces++;
	if (made != triangles) triangle_walk_fault("triangle count of a face", made, face.num_indices);
	for (size_t t = 0; t < triangles; t++) {
		const uint32_t *corner = scratch->indices + 3 * t;
		for (int c = 0; c < 3; c++) {
			if (corner[c] - first >= face.num_indices) triangle_walk_fault("corner outside its face", corner[c], first);
		}
		emit(corner[0], corner[1], corner[2]);
	}
	return true;
}
