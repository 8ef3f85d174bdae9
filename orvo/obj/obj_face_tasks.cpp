// Runs of "f" lines read by worker tasks (see obj_run_tasks.cpp). Once the
// first face of a run has chosen its mesh, material and face group, every
// face after it in the run goes to the same ones: a task stores its faces'
// corners, face records and material indices straight into the reader's
// lists at the places the counts gave, and the loading thread adds up the
// index ranges and per-face flags afterwards.

#include "orvo/obj/obj_run_tasks.h"
#include "orvo/obj/obj_plain_faces.h"

bool orvoi_obj_face_run_ready(const orvoi_context *ctx)
{
	const orvoi_obj_state *obj = &ctx->obj;
	// A pending change would make the next face choose anew.
	return obj->mesh && !obj->object_changed && !obj->group_changed && !obj->material_changed &&
	       !obj->face_group_changed;
}

void orvoi_obj_convert_face_piece(const orvoi_obj_round *round, orvoi_obj_piece *piece)
{
	uint32_t num_attribs = round->positions_only ? 1 : ORVOI_OBJ_NUM_INDEXED_ATTRIBS;
	uint64_t lo[ORVOI_OBJ_NUM_INDEXED_ATTRIBS], hi[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	for (uint32_t a = 0; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS; a++) {
		lo[a] = UINT64_MAX;
		hi[a] = 0;
		piece->max_face[a] = UINT64_MAX;
		piece->fault_face[a] = UINT64_MAX;
		piece->fault[a] = ORVOI_OBJ_FAULT_NONE;
		piece->zero_face[a] = UINT64_MAX;
	}
	const char *p = piece->begin;
	const char *end = piece->begin + piece->bytes;
	uint64_t face_index = piece->first_line;
	uint64_t corner = piece->first_corner;
	uint64_t corner_end = piece->first_corner + piece->corners;
	uint64_t n = 0;
	orvoi_obj_plain_face face;
	while (n < piece->lines) {
		const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
		const char *rest = nullptr;
		if (!lf || !orvoi_obj_is_run_line(p, lf, ORVOI_OBJ_RUN_FACES, &rest)) break;
		// An empty face is warned about and a wide index kept aside by the
		// plain path.
		if (orvoi_obj_read_plain_face(rest, round->vertex_count, round->positions_only, &face) != lf) break;
		if (face.count == 0 || face.count > corner_end - corner) break;
		bool narrow = true;
		for (uint32_t a = 0; a < num_attribs; a++) {
			for (size_t i = 0; i < face.count; i++) {
				uint64_t index = face.indices[a][i];
				if (index >= ORVOI_OBJ_CORNER_WIDE && index < ORVOI_OBJ_BEFORE_FIRST) narrow = false;
			}
		}
		if (!narrow) break;
		for (uint32_t a = 0; a < num_attribs; a++) {
			uint32_t *slots = round->corners[a] + corner;
			for (size_t i = 0; i < face.count; i++) {
				uint64_t index = face.indices[a][i];
				if (index >= ORVOI_OBJ_BEFORE_FIRST) {
					// No record named: repaired when the mesh is built.
					slots[i] = ORVOI_OBJ_CORNER_NONE;
					if (piece->fault_face[a] == UINT64_MAX) {
						piece->fault_face[a] = face_index;
						piece->fault[a] = index == ORVOI_OBJ_NO_INDEX     ? ORVOI_OBJ_FAULT_MISSING
						                  : index == ORVOI_OBJ_ZERO_INDEX ? ORVOI_OBJ_FAULT_ZERO
						                                                  : ORVOI_OBJ_FAULT_BEFORE_FIRST;
					}
					if (index == ORVOI_OBJ_ZERO_INDEX && piece->zero_face[a] == UINT64_MAX) piece->zero_face[a] = face_index;
					continue;
				}
				slots[i] = (uint32_t)index;
				if (index < lo[a]) lo[a] = index;
				if (index > hi[a]) {
					hi[a] = index;
					piece->max_face[a] = face_index;
				}
			}
		}
		round->faces[face_index] = orvo_face{(uint32_t)(round->corner_base + corner), (uint32_t)face.count};
		round->face_materials[face_index] = round->material;
		face_index++;
		corner += face.count;
		n++;
		p = lf + 1;
	}
	piece->converted = n;
	piece->converted_corners = corner - piece->first_corner;
	piece->converted_bytes = (size_t)(p - piece->begin);
	for (uint32_t a = 0; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS; a++) {
		piece->min_index[a] = lo[a];
		piece->max_index[a] = hi[a];
	}
}

bool orvoi_obj_reserve_face_round(orvoi_context *ctx, orvoi_obj_round *round, uint64_t lines, uint64_t corners,
                                  bool *declined)
{
	orvoi_obj_state *obj = &ctx->obj;
	const orvoi_obj_mesh *mesh = obj->mesh;
	*declined = corners > (uint64_t)UINT32_MAX - mesh->num_indices || lines > SIZE_MAX / sizeof(orvo_face) ||
	            corners > SIZE_MAX / sizeof(uint32_t);
	if (*declined) return true;
	uint32_t num_attribs = round->positions_only ? 1 : ORVOI_OBJ_NUM_INDEXED_ATTRIBS;
	for (uint32_t a = 0; a < num_attribs; a++) {
		round->corners[a] = (uint32_t *)orvoi_growable_push(&obj->vertex_indices[a], (size_t)corners * sizeof(uint32_t));
		if (!round->corners[a]) return orvoi_fail(ctx, nullptr);
	}
	round->faces = (orvo_face *)orvoi_growable_push(&obj->face_records, (size_t)lines * sizeof(orvo_face));
	round->face_materials = (uint32_t *)orvoi_growable_push(&obj->face_material_indices, (size_t)lines * sizeof(uint32_t));
	if (!round->faces || !round->face_materials) return orvoi_fail(ctx, nullptr);
	round->corner_base = mesh->num_indices;
	round->material = obj->face_material;
	for (uint32_t a = 0; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS; a++) round->vertex_count[a] = obj->vertex_count[a];
	return true;
}

bool orvoi_obj_keep_face_round(orvoi_context *ctx, const orvoi_obj_round *round, size_t num_pieces,
                               uint64_t reserved_lines, uint64_t reserved_corners, uint64_t kept,
                               uint64_t kept_corners)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_obj_mesh *mesh = obj->mesh;
	uint32_t num_attribs = round->positions_only ? 1 : ORVOI_OBJ_NUM_INDEXED_ATTRIBS;
	// The faces' lines: the round's text starts with the next line.
	uint64_t first_line = obj->next_line_number;
	for (uint32_t a = 0; a < num_attribs; a++) {
		obj->vertex_indices[a].size -= (size_t)(reserved_corners - kept_corners) * sizeof(uint32_t);
		for (size_t i = 0; i < num_pieces; i++) {
			const orvoi_obj_piece *piece = &round->pieces[i];
			if (piece->min_index[a] < mesh->min_index[a]) mesh->min_index[a] = piece->min_index[a];
			if (piece->max_index[a] > mesh->max_index[a]) {
				mesh->max_index[a] = piece->max_index[a];
				mesh->max_index_line[a] = first_line + piece->max_face[a];
			}
			if (piece->fault_face[a] != UINT64_MAX && mesh->first_fault_line[a] == 0) {
				mesh->first_fault_line[a] = first_line + piece->fault_face[a];
				mesh->first_fault[a] = piece->fault[a];
			}
			if (piece->zero_face[a] != UINT64_MAX && mesh->zero_index_line[a] == 0) {
				mesh->zero_index_line[a] = first_line + piece->zero_face[a];
			}
		}
	}
	obj->face_records.size -= (size_t)(reserved_lines - kept) * sizeof(orvo_face);
	obj->face_material_indices.size -= (size_t)(reserved_lines - kept) * sizeof(uint32_t);
	mesh->num_faces += kept;
	mesh->num_indices += kept_corners;
	obj->num_faces += kept;
	if (kept == 0) return true;

	// The per-face flags a face of the run would have pushed.
	if (obj->has_smoothing) {
		bool *smooth = orvoi_push<bool>(&obj->face_smoothing_flags, (size_t)kept);
		if (!smooth) return orvoi_fail(ctx, nullptr);
		for (uint64_t i = 0; i < kept; i++) smooth[i] = obj->smoothing_on;
		obj->num_smoothing_flags += kept;
	}
	if (obj->has_face_groups) {
		uint32_t *group = orvoi_push<uint32_t>(&obj->face_group_indices, (size_t)kept);
		if (!group) return orvoi_fail(ctx, nullptr);
		for (uint64_t i = 0; i < kept; i++) group[i] = obj->face_group;
		obj->num_face_group_indices += kept;
	}
	return true;
}
