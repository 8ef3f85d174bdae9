// What the mesh finalization routines share (mesh_finalize.cpp,
// mesh_parts.cpp, mesh_normals.cpp, mesh_winding.cpp): scratch arrays given
// back when a routine ends, index lists read through their sentinels, and
// face counts as meshes and their parts keep them.
#pragma once

#include "orvo/scene/finalize.h"

// Scratch arrays of one mesh routine, given back when the routine ends so
// that temporary memory does not grow with the number of meshes.
struct orvoi_mesh_scratch {
	orvoi_context *ctx;
	void *blocks[24];
	size_t bytes[24];
	size_t count;
};

template <typename T> inline T *orvoi_scratch_alloc(orvoi_mesh_scratch *s, size_t n)
{
	orvoi_assert(s->count < 24);
	T *block = orvoi_alloc<T>(&s->ctx->ator_tmp, n);
	if (!block) {
		orvoi_fail(s->ctx, nullptr);
		return nullptr;
	}
	s->blocks[s->count] = block;
	s->bytes[s->count] = n * sizeof(T);
	s->count++;
	return block;
}

inline void orvoi_scratch_release(orvoi_mesh_scratch *s)
{
	for (size_t i = s->count; i-- > 0;) orvoi_free_size(&s->ctx->ator_tmp, 1, s->blocks[i], s->bytes[i]);
	s->count = 0;
}

// Reads entry `i` of an index list that may still be a sentinel.
inline uint32_t orvoi_index_at(const uint32_t *data, size_t i)
{
	if (data == orvoi_sentinel_index_zero) return 0;
	if (data == orvoi_sentinel_index_consecutive) return (uint32_t)i;
	return data[i];
}

// Counts one face of `num_corners` corners the way meshes and parts count
// them: triangles for polygons, separate counts for degenerate faces.
struct orvoi_face_counts {
	size_t num_faces;
	size_t num_triangles;
	size_t max_face_triangles;
	size_t num_bad[3]; // faces of 0, 1 and 2 corners
};

inline void orvoi_count_face(orvoi_face_counts *counts, uint32_t num_corners)
{
	counts->num_faces++;
	if (num_corners >= 3) {
		size_t triangles = num_corners - 2;
		counts->num_triangles += triangles;
		if (triangles > counts->max_face_triangles) counts->max_face_triangles = triangles;
	} else {
		counts->num_bad[num_corners]++;
	}
}

inline void orvoi_set_part_counts(orvo_mesh_part *part, const orvoi_face_counts *counts)
{
	part->num_faces = counts->num_faces;
	part->num_triangles = counts->num_triangles;
	part->num_empty_faces = counts->num_bad[0];
	part->num_point_faces = counts->num_bad[1];
	part->num_line_faces = counts->num_bad[2];
}
