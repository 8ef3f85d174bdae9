// The face parts of a mesh: one per material of a mesh with two or more
// materials, and one per face group, each listing its faces with their
// counts.

#include "orvo/scene/mesh_scratch.h"
#include "orvo/scene/sort.h"

#include <math.h>

// Builds the per-material and per-face-group parts of a mesh, each a set of face counts plus an
// ascending list of face numbers. Both kinds take two passes over the faces: the first counts the
// faces of each part, which fixes where its slice of one shared array begins, and the second
// appends face numbers to those slices. Material indices are clamped and group numbers are
// replaced by indices before the slices are filled, because the filling indexes parts directly.
// Results go to the caller's buffer, while working tables are scratch that the public wrappers
// release on success and failure alike.
static bool finalize_mesh_material(orvoi_mesh_scratch *scratch, orvoi_buf *result, orvoi_context *ctx, orvo_mesh *mesh,
                                   bool build_parts)
{
	size_t num_materials = mesh->materials.count;
	size_t num_faces = mesh->num_faces;
	orvo_mesh_part *parts = nullptr;
	if (build_parts) {
		parts = orvoi_push_zero<orvo_mesh_part>(result, num_materials);
		if (!parts) return orvoi_fail(ctx, nullptr);
		mesh->material_parts = orvo_list<orvo_mesh_part>{parts, num_materials};
	}
	orvoi_assert(!parts || (mesh->material_parts.count == num_materials) ||
	             (mesh->material_parts.count == 1 && num_materials == 0));

	// Clamping writes into the list: a shared list must become the mesh's
	// own first.
	uint32_t *face_material = mesh->face_material.count > 0 ? mesh->face_material.data : nullptr;
	// In the consecutive list face f has material f. With 2 materials and 4 faces the private copy
	// starts as 0, 1, 2, 3 and the loop below clamps it to 0, 1, 0, 0.
	if (face_material && (face_material == ctx->build.consecutive_indices ||
	                      face_material == orvoi_sentinel_index_consecutive)) {
		uint32_t *own = orvoi_push<uint32_t>(result, num_faces);
		if (!own) return orvoi_fail(ctx, nullptr);
		for (size_t i = 0; i < num_faces; i++) own[i] = (uint32_t)i;
		face_material = own;
		mesh->face_material.data = own;
	}

	orvoi_face_counts *counts = nullptr;
	if (parts) {
		counts = orvoi_scratch_alloc<orvoi_face_counts>(scratch, num_materials);
		if (!counts) return false;
		memset(counts, 0, num_materials * sizeof(orvoi_face_counts));
	}
	for (size_t f = 0; f < num_faces; f++) {
		uint32_t m = 0;
		if (face_material && face_material != orvoi_sentinel_index_zero && face_material != ctx->build.zero_indices) {
			m = face_material[f];
			// The clamped value is written back, so the later passes read the same material that
			// was counted here.
			if (m >= num_materials) {
				m = 0;
				face_material[f] = 0;
			}
		}
		if (counts) orvoi_count_face(&counts[m], mesh->faces[f].num_indices);
	}
	// Without parts the call has done its work: the material indices are in range.
	if (!parts) return true;

	// One array holds every part's face list as consecutive slices; a
	// second pass appends each face to its part, so every list ascends.
	uint32_t *face_indices = orvoi_push<uint32_t>(result, num_faces);
	uint32_t *usage = orvoi_push<uint32_t>(result, num_materials);
	uint32_t *first_face = orvoi_scratch_alloc<uint32_t>(scratch, num_materials);
	// A failed push is reported here; orvoi_scratch_alloc has already reported its own failure, so
	// that case only returns.
	if (!face_indices || !usage) return orvoi_fail(ctx, nullptr);
	if (!first_face) return false;
	size_t offset = 0;
	for (size_t m = 0; m < num_materials; m++) {
		parts[m].index = (uint32_t)m;
		orvoi_set_part_counts(&parts[m], &counts[m]);
		// Each slice starts with count 0, and the next pass uses that count as its write position.
		// Face counts of 2, 0 and 3 give slices starting at 0, 2 and 2.
		parts[m].face_indices = orvo_list<uint32_t>{face_indices + offset, 0};
		offset += counts[m].num_faces;
		first_face[m] = UINT32_MAX;
	}
	for (size_t f = 0; f < num_faces; f++) {
		// This must select the same material as the counting pass, or a part would write past its
		// slice. orvoi_index_at knows only the sentinels, so the context's zero list is checked
		// separately.
		uint32_t m = face_material ? orvoi_index_at(face_material, f) : 0;
		if (face_material == ctx->build.zero_indices) m = 0;
		orvo_mesh_part *part = &parts[m];
		if (first_face[m] == UINT32_MAX) first_face[m] = (uint32_t)f;
		part->face_indices.data[part->face_indices.count++] = (uint32_t)f;
	}

	// Parts in use first, in the order of their first face; unused parts
	// after them in number order.
	size_t n = 0;
	// A face is the first of at most one material, so a used material is listed once. Face
	// materials 2, 0, 2, 1 with four materials give the order 2, 0, 1, 3.
	for (size_t f = 0; f < num_faces; f++) {
		uint32_t m = face_material ? orvoi_index_at(face_material, f) : 0;
		if (face_material == ctx->build.zero_indices) m = 0;
		if (first_face[m] == (uint32_t)f) usage[n++] = m;
	}
	for (size_t m = 0; m < num_materials; m++) {
		if (first_face[m] == UINT32_MAX) usage[n++] = (uint32_t)m;
	}
	mesh->parts_by_usage = orvo_list<uint32_t>{usage, num_materials};
	return true;
}

bool orvoi_finalize_mesh_material(orvoi_buf *result, orvoi_context *ctx, orvo_mesh *mesh, bool build_parts)
{
	orvoi_mesh_scratch scratch = {ctx, {}, {}, 0};
	bool ok = finalize_mesh_material(&scratch, result, ctx, mesh, build_parts);
	orvoi_scratch_release(&scratch);
	return ok;
}

// -- Face groups -----------------------------------------------------------------------

static bool build_group_parts(orvoi_buf *result, orvo_mesh *mesh, orvo_mesh_part *parts, size_t num_parts)
{
	size_t num_faces = mesh->num_faces;
	uint32_t *ids = orvoi_push<uint32_t>(result, num_faces);
	if (!ids) return false;
	// The parts may still hold an earlier result when orvoi_update_face_groups calls this, and the
	// counting below adds to what is there.
	for (size_t p = 0; p < num_parts; p++) memset(&parts[p], 0, sizeof(parts[p]));
	for (size_t f = 0; f < num_faces; f++) {
		uint32_t group = orvoi_index_at(mesh->face_group.data, f);
		// The list must already hold part indices, not the file's group numbers;
		// assign_face_groups converts them before calling this.
		orvoi_assert(group < num_parts);
		// The part itself is the running total: its counts are loaded, one face is added and they
		// are stored back. The largest triangle count can start at 0 each time because parts do
		// not keep it.
		orvoi_face_counts counts = {parts[group].num_faces, parts[group].num_triangles, 0,
		                      {parts[group].num_empty_faces, parts[group].num_point_faces,
		                       parts[group].num_line_faces}};
		orvoi_count_face(&counts, mesh->faces[f].num_indices);
		orvoi_set_part_counts(&parts[group], &counts);
	}
	uint32_t *face_indices = ids;
	for (size_t p = 0; p < num_parts; p++) {
		parts[p].index = (uint32_t)p;
		parts[p].face_indices = orvo_list<uint32_t>{face_indices, 0};
		face_indices += parts[p].num_faces;
	}
	// Holds because each face was counted in exactly one part, so the slices fill the array
	// without gaps.
	orvoi_assert(face_indices == ids + num_faces);
	for (size_t f = 0; f < num_faces; f++) {
		orvo_mesh_part *part = &parts[orvoi_index_at(mesh->face_group.data, f)];
		part->face_indices.data[part->face_indices.count++] = (uint32_t)f;
	}
	return true;
}

// Rewrites face_group in place, from file numbers to indices into the ascending face_groups.
// Numbers 7, -1, 7, 3 give groups -1, 3, 7 and indices 2, 0, 2, 1. The entries are read and
// written directly, so the list must be real, writable storage, not a sentinel.
static bool assign_face_groups(orvoi_mesh_scratch *scratch_set, orvoi_buf *result, orvoi_context *ctx, orvo_mesh *mesh,
                               size_t *max_consecutive, bool build_parts)
{
	size_t num_faces = mesh->num_faces;
	orvoi_assert(mesh->face_group.count == num_faces);
	uint32_t *numbers = mesh->face_group.data;

	// The distinct group numbers, ascending (as the file's signed values).
	int32_t *sorted = orvoi_scratch_alloc<int32_t>(scratch_set, num_faces);
	int32_t *scratch = orvoi_scratch_alloc<int32_t>(scratch_set, num_faces);
	if (!sorted || !scratch) return false;
	for (size_t f = 0; f < num_faces; f++) sorted[f] = (int32_t)numbers[f];
	orvoi_stable_sort(sorted, num_faces, scratch, [](int32_t a, int32_t b) { return a < b; });
	// Duplicates are squeezed out in place: the write position never passes the read position.
	// Only the first num_groups entries matter afterwards.
	size_t num_groups = 0;
	for (size_t f = 0; f < num_faces; f++) {
		if (num_groups == 0 || sorted[num_groups - 1] != sorted[f]) sorted[num_groups++] = sorted[f];
	}

	orvo_face_group *groups = orvoi_push<orvo_face_group>(result, num_groups);
	if (!groups) return orvoi_fail(ctx, nullptr);
	for (size_t g = 0; g < num_groups; g++) groups[g] = orvo_face_group{sorted[g], orvoi_empty_string};
	mesh->face_groups = orvo_list<orvo_face_group>{groups, num_groups};

	// Files repeat a handful of group numbers over many faces: a small
	// cache in front of the binary search.
	struct cache_slot {
		int32_t id;
		uint32_t index;
	};
	cache_slot cache[256];
	// An empty slot is marked by its index, since 0 is a possible group number.
	for (cache_slot &slot : cache) slot = cache_slot{0, UINT32_MAX};
	for (size_t f = 0; f < num_faces; f++) {
		int32_t id = (int32_t)numbers[f];
		// The product wraps at 32 bits and its top 8 bits pick one of the 256 slots: number 1
		// lands in slot 158, number 2 in slot 60. Numbers that collide replace each other, which
		// the id comparison detects.
		cache_slot *slot = &cache[(uint32_t)id * 2654435761u >> 24];
		if (slot->index == UINT32_MAX || slot->id != id) {
			// Finds the first entry not below the number; the number itself came from this array,
			// so the match is exact.
			size_t lo = 0, hi = num_groups;
			while (lo < hi) {
				size_t mid = (lo + hi) / 2;
				if (sorted[mid] < id) lo = mid + 1;
				else hi = mid;
			}
			uint32_t index = (uint32_t)lo;
			orvoi_assert(index < num_groups);
			*slot = cache_slot{id, index};
		}
		numbers[f] = slot->index;
	}

	// With one group every index is 0, so a shared zero list can stand in for the mesh's own.
	if (num_groups == 1) {
		mesh->face_group = orvoi_zero_index_list(ctx, num_faces);
	}
	if (!build_parts) return true;

	orvo_mesh_part *parts = orvoi_push_zero<orvo_mesh_part>(result, num_groups);
	if (!parts) return orvoi_fail(ctx, nullptr);
	mesh->face_group_parts = orvo_list<orvo_mesh_part>{parts, num_groups};
	if (num_groups == 1) {
		// The only group covers the whole mesh, so the mesh's totals, which must be set by now,
		// serve as its counts.
		orvoi_face_counts counts = {num_faces, mesh->num_triangles, 0,
		                      {mesh->num_empty_faces, mesh->num_point_faces, mesh->num_line_faces}};
		orvoi_set_part_counts(&parts[0], &counts);
		parts[0].face_indices = orvoi_consecutive_index_list(ctx, num_faces);
		// Raises the caller's maximum to the length this part needs from the consecutive list; it
		// is never lowered.
		if (max_consecutive && *max_consecutive < num_faces) *max_consecutive = num_faces;
		return true;
	}
	if (!build_group_parts(result, mesh, parts, num_groups)) return orvoi_fail(ctx, nullptr);
	return true;
}

bool orvoi_assign_face_groups(orvoi_buf *result, orvoi_context *ctx, orvo_mesh *mesh, size_t *max_consecutive,
                              bool build_parts)
{
	orvoi_mesh_scratch scratch = {ctx, {}, {}, 0};
	bool ok = assign_face_groups(&scratch, result, ctx, mesh, max_consecutive, build_parts);
	orvoi_scratch_release(&scratch);
	return ok;
}

// Recounts the existing groups from the current faces; the number of parts stays as it was. With
// `allocate` the parts go into a new array, otherwise they are overwritten, and the face lists get
// new storage either way.
bool orvoi_update_face_groups(orvoi_buf *result, orvo_error *error, orvo_mesh *mesh, bool allocate)
{
	size_t num_parts = mesh->face_group_parts.count;
	if (allocate) {
		orvo_mesh_part *parts = orvoi_push_zero<orvo_mesh_part>(result, num_parts);
		if (!parts) return orvoi_fail_error(error, nullptr);
		mesh->face_group_parts.data = parts;
	}
	if (!build_group_parts(result, mesh, mesh->face_group_parts.data, num_parts)) {
		return orvoi_fail_error(error, nullptr);
	}
	return true;
}
