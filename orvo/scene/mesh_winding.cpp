// Reversed face winding: every face's corners in the opposite order, the
// first corner kept, in every index list of the mesh.

#include "orvo/scene/mesh_scratch.h"
#include "orvo/scene/sort.h"

#include <math.h>

// Reverses the corner order of the mesh's faces in place by working on index lists, leaving
// attribute values alone. It first gathers the index lists of all attributes, then reverses each
// distinct array once. What depends on them follows: the vertex indices, the attributes mirrored
// from the first UV and color set, the first-index table and finally the edges.
static bool flip_winding(orvoi_mesh_scratch *scratch, orvoi_context *ctx, orvo_mesh *mesh)
{
	size_t num_indices = mesh->num_indices;
	const uint32_t *zero = ctx->build.zero_indices;
	const uint32_t *consecutive = ctx->build.consecutive_indices;

	// Each distinct list is reversed once, however many attributes share it.
	orvo_list<uint32_t> *lists[16];
	// Nine fixed lists, three per UV set and one per color set fit with room to spare. One UV set
	// and one color set give 16 and still use the local array; a second UV set needs scratch.
	size_t max_lists = 12 + 3 * mesh->uv_sets.count + mesh->color_sets.count;
	orvo_list<uint32_t> **all = max_lists <= 16 ? lists : orvoi_scratch_alloc<orvo_list<uint32_t> *>(scratch, max_lists);
	const uint32_t **flipped = orvoi_scratch_alloc<const uint32_t *>(scratch, max_lists);
	if (!all || !flipped) return false;
	size_t num_lists = 0, num_flipped = 0;
	auto add = [&](orvo_list<uint32_t> *indices) { all[num_lists++] = indices; };
	add(&mesh->vertex_position.indices);
	add(&mesh->vertex_normal.indices);
	add(&mesh->vertex_crease.indices);
	add(&mesh->vertex_uv.indices);
	add(&mesh->vertex_tangent.indices);
	add(&mesh->vertex_binormal.indices);
	add(&mesh->vertex_color.indices);
	add(&mesh->deformed_position.indices);
	add(&mesh->deformed_normal.indices);
	for (orvo_uv_set &set : mesh->uv_sets) {
		add(&set.vertex_uv.indices);
		add(&set.vertex_tangent.indices);
		add(&set.vertex_binormal.indices);
	}
	for (orvo_color_set &set : mesh->color_sets) add(&set.vertex_color.indices);

	uint32_t *own_consecutive = nullptr;
	for (size_t i = 0; i < num_lists; i++) {
		orvo_list<uint32_t> *indices = all[i];
		if (indices->count == 0 || !indices->data) continue;
		// Reversing zeros changes nothing, so these shared lists stay untouched.
		if (indices->data == zero || indices->data == orvoi_sentinel_index_zero) continue;
		orvoi_assert(indices->count == num_indices);
		if (indices->data == consecutive || indices->data == orvoi_sentinel_index_consecutive) {
			// Shared consecutive lists must not be written. All attributes using one get the same
			// private copy, which the check below then reverses once.
			if (!own_consecutive) {
				own_consecutive = orvoi_push<uint32_t>(&ctx->result, num_indices);
				if (!own_consecutive) return orvoi_fail(ctx, nullptr);
				for (size_t k = 0; k < num_indices; k++) own_consecutive[k] = (uint32_t)k;
			}
			indices->data = own_consecutive;
		}
		// A second reversal of the same array would restore the old order.
		bool done = false;
		for (size_t k = 0; k < num_flipped && !done; k++) done = flipped[k] == indices->data;
		if (done) continue;
		flipped[num_flipped++] = indices->data;
		uint32_t *data = indices->data;
		for (const orvo_face &face : mesh->faces) {
			if (face.num_indices < 3) continue;
			// A face of four corners starting at 8 swaps entries 9 and 11; 8 and 10 stay.
			uint32_t *lo = data + face.first_index + 1, *hi = data + face.first_index + face.num_indices - 1;
			for (; lo < hi; lo++, hi--) {
				uint32_t t = *lo;
				*lo = *hi;
				*hi = t;
			}
		}
	}
	// The position list may have moved to the private copy, so the alias is renewed before
	// anything reads it.
	mesh->vertex_indices = mesh->vertex_position.indices;

	if (mesh->uv_sets.count > 0) {
		mesh->vertex_uv = mesh->uv_sets[0].vertex_uv;
		mesh->vertex_tangent = mesh->uv_sets[0].vertex_tangent;
		mesh->vertex_binormal = mesh->uv_sets[0].vertex_binormal;
	}
	if (mesh->color_sets.count > 0) mesh->vertex_color = mesh->color_sets[0].vertex_color;
	if (mesh->vertex_first_index.count > 0) orvoi_update_vertex_first_index(mesh);

	// Edges name corner positions: move them with their corners.
	if (mesh->edges.count > 0) {
		uint32_t *moved = orvoi_scratch_alloc<uint32_t>(scratch, num_indices);
		if (!moved) return false;
		// Corners outside any face keep their place.
		for (size_t i = 0; i < num_indices; i++) moved[i] = (uint32_t)i;
		for (const orvo_face &face : mesh->faces) {
			for (uint32_t k = 1; k < face.num_indices; k++) {
				// Same mapping as the swaps above: with four corners from 8, 9 goes to 11 and 10
				// to itself. A two-corner face maps to itself, matching the skip there.
				moved[face.first_index + k] = face.first_index + face.num_indices - k;
			}
		}
		for (orvo_edge &edge : mesh->edges) {
			if (edge.a < num_indices) edge.a = moved[edge.a];
			if (edge.b < num_indices) edge.b = moved[edge.b];
		}
	}
	mesh->winding_reversed = true;
	return true;
}

bool orvoi_flip_winding(orvoi_context *ctx, orvo_mesh *mesh)
{
	orvoi_mesh_scratch scratch = {ctx, {}, {}, 0};
	bool ok = flip_winding(&scratch, ctx, mesh);
	orvoi_scratch_release(&scratch);
	return ok;
}
