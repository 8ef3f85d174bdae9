// OBJ faces: the mesh, material and face group a face goes to, its corners'
// indices (relative ones resolved) stored per attribute, the general path
// over tokens and the fast path for plain face lines read in place.

#include "orvo/obj/obj_internal.h"
#include "orvo/obj/obj_plain_faces.h"
#include "orvo/scene/elements.h"

// Entry of `face_group_map`: the face-group number a key has in a mesh.
struct obj_face_group_entry {
	const char *key; // interned group key
	size_t mesh;     // position in `meshes`
	uint32_t number;
};

static bool start_mesh(orvoi_context *ctx)
{
	if (ctx->obj.mesh && !orvoi_obj_flush_mesh(ctx)) return false;
	return orvoi_obj_push_mesh(ctx);
}

// Picks the mesh of the next face by the "o" and "g" lines seen since the
// previous face and the splitting options.
static bool choose_mesh(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	const orvo_load_options *opts = &ctx->opts;
	bool named = obj->object_name.length > 0;
	bool new_mesh = false;

	if (obj->object_changed) {
		obj->object_changed = false;
		if (!opts->obj_join_objects) {
			new_mesh = true;
			// A new object starts its groups afresh.
			obj->group_changed = false;
		}
	}
	if (obj->group_changed) {
		obj->group_changed = false;
		obj->face_group_changed = true;
		if (opts->obj_split_by_group) {
			new_mesh = true;
		} else if (named && !opts->obj_join_objects) {
			// Groups of a named object stay in the object's mesh.
		} else if (!opts->obj_join_groups) {
			new_mesh = true;
		}
	}

	if (new_mesh || !obj->mesh) return start_mesh(ctx);
	return true;
}

// The material index of the next face within the current mesh. A material
// is numbered in a mesh when a face of that mesh first uses it, which also
// attaches it to the mesh's node.
static bool update_face_material(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (!obj->material_changed) return true;
	obj->material_changed = false;
	if (obj->material_id == 0) {
		obj->face_material = UINT32_MAX;
		return true;
	}
	orvoi_obj_material *material = &obj->materials[obj->material_id - 1];
	orvoi_obj_mesh *mesh = obj->mesh;
	bool numbered_here = mesh->material_base != 0 && material->number >= mesh->material_base;
	if (!numbered_here) {
		if (!orvoi_connect_oo(ctx, material->fbx_id, mesh->node_fbx_id)) return false;
		material->number = ++obj->material_counter;
		if (mesh->material_base == 0) mesh->material_base = material->number;
	}
	uint64_t index = material->number - mesh->material_base;
	obj->face_material = index < UINT32_MAX ? (uint32_t)index : UINT32_MAX;
	return true;
}

// Fills a per-face buffer with `value` for the faces stored before it was
// needed.
static bool backfill_u32(orvoi_context *ctx, orvoi_buf *buf, uint64_t *count, uint64_t num_faces)
{
	for (; *count < num_faces; (*count)++) {
		uint32_t *entry = orvoi_push<uint32_t>(buf, 1);
		if (!entry) return orvoi_fail(ctx, nullptr);
		*entry = 0;
	}
	return true;
}

static bool backfill_bool(orvoi_context *ctx, orvoi_buf *buf, uint64_t *count, uint64_t num_faces)
{
	for (; *count < num_faces; (*count)++) {
		bool *entry = orvoi_push<bool>(buf, 1);
		if (!entry) return orvoi_fail(ctx, nullptr);
		*entry = false;
	}
	return true;
}

// The face-group number of the next face: one group per key and mesh,
// numbered in the order the mesh meets them.
static bool update_face_group(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	const orvo_load_options *opts = &ctx->opts;
	bool named = obj->object_name.length > 0;
	orvo_string key = orvoi_empty_string;
	if (obj->group_name.length > 0 && (named || opts->obj_join_groups) && !opts->obj_split_by_group) {
		key = obj->group_name;
	}

	size_t mesh_index = (size_t)(obj->mesh - obj->meshes);
	uint32_t hash = orvoi_hash_ptr(key.data);
	obj_face_group_entry *entry = orvoi_map_find<obj_face_group_entry>(&obj->face_group_map, hash, &key.data);
	if (entry && entry->mesh == mesh_index) {
		obj->face_group = entry->number;
	} else {
		if (!entry) {
			entry = orvoi_map_insert<obj_face_group_entry>(&obj->face_group_map, hash, &key.data);
			if (!entry) return orvoi_fail(ctx, nullptr);
			entry->key = key.data;
		}
		entry->mesh = mesh_index;
		entry->number = obj->mesh->num_face_groups++;
		obj->face_group = entry->number;

		orvo_face_group *group = orvoi_push<orvo_face_group>(&obj->pending_face_groups, 1);
		if (!group) return orvoi_fail(ctx, nullptr);
		group->id = 0;
		group->name = key;
	}

	if (!obj->has_face_groups) {
		obj->has_face_groups = true;
		if (!backfill_u32(ctx, &obj->face_group_indices, &obj->num_face_group_indices, obj->num_faces)) return false;
	}
	return true;
}

// Index digits beyond this value would overflow 64 bits on the next digit.
static constexpr uint64_t ORVOI_OBJ_MAX_INDEX_PREFIX = 1844674407370955150ull;

bool orvoi_obj_parse_index(orvoi_context *ctx, orvo_string *token, orvoi_obj_attrib attrib, uint64_t *index)
{
	orvoi_obj_state *obj = &ctx->obj;
	const char *begin = token->data;
	const char *slash = token->length > 0 ? (const char *)memchr(begin, '/', token->length) : nullptr;
	const char *end = slash ? slash : begin + token->length;
	size_t consumed = slash ? (size_t)(slash - begin) + 1 : token->length;
	token->data += consumed;
	token->length -= consumed;

	*index = ORVOI_OBJ_NO_INDEX;
	if (end == begin) return true;
	const char *p = begin;
	bool relative = *p == '-';
	if (relative) p++;
	uint64_t value = 0;
	for (; p != end; p++) {
		// Stray characters between the digits are ignored.
		if (*p < '0' || *p > '9') continue;
		if (value > ORVOI_OBJ_MAX_INDEX_PREFIX) {
			char text[ORVOI_OBJ_QUOTE_SIZE];
			orvoi_obj_quote(text, orvo_string{begin, (size_t)(end - begin)});
			return orvoi_failf(ctx, "$Index too large", "\"%s\" on line %zu", text, (size_t)obj->line_number);
		}
		value = value * 10 + (uint64_t)(*p - '0');
	}
	*index = orvoi_obj_resolve_index(obj, attrib, relative, value);
	return true;
}

bool orvoi_obj_store_corners(orvoi_context *ctx, uint32_t attrib, const uint64_t *indices, size_t count)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (count == 0) return true;
	if (count > SIZE_MAX / sizeof(uint32_t)) return orvoi_fail(ctx, "$Out of memory");
	uint32_t *slots = (uint32_t *)orvoi_growable_push(&obj->vertex_indices[attrib], count * sizeof(uint32_t));
	if (!slots) return orvoi_fail(ctx, nullptr);
	orvoi_obj_mesh *mesh = obj->mesh;
	uint64_t lo = mesh->min_index[attrib], hi = mesh->max_index[attrib];
	for (size_t i = 0; i < count; i++) {
		uint64_t index = indices[i];
		if (index < ORVOI_OBJ_CORNER_WIDE) {
			slots[i] = (uint32_t)index;
		} else if (index >= ORVOI_OBJ_BEFORE_FIRST) {
			// No record named: repaired when the mesh is built, which
			// only knows the corner's place in the mesh, not its line.
			slots[i] = ORVOI_OBJ_CORNER_NONE;
			if (mesh->first_fault_line[attrib] == 0) {
				mesh->first_fault_line[attrib] = obj->line_number;
				mesh->first_fault[attrib] = index == ORVOI_OBJ_NO_INDEX   ? ORVOI_OBJ_FAULT_MISSING
				                            : index == ORVOI_OBJ_ZERO_INDEX ? ORVOI_OBJ_FAULT_ZERO
				                                                            : ORVOI_OBJ_FAULT_BEFORE_FIRST;
			}
			if (index == ORVOI_OBJ_ZERO_INDEX && mesh->zero_index_line[attrib] == 0) {
				mesh->zero_index_line[attrib] = obj->line_number;
			}
			continue;
		} else {
			slots[i] = ORVOI_OBJ_CORNER_WIDE;
			uint64_t *wide = orvoi_push<uint64_t>(&obj->wide_indices[attrib], 1);
			if (!wide) return orvoi_fail(ctx, nullptr);
			*wide = index;
			mesh->num_wide_indices[attrib]++;
		}
		if (index < lo) lo = index;
		if (index > hi) {
			hi = index;
			mesh->max_index_line[attrib] = obj->line_number;
		}
	}
	mesh->min_index[attrib] = lo;
	mesh->max_index[attrib] = hi;
	return true;
}

bool orvoi_obj_begin_face(orvoi_context *ctx, size_t num_indices, bool *store)
{
	orvoi_obj_state *obj = &ctx->obj;
	*store = false;
	if (!choose_mesh(ctx)) return false;
	if (!update_face_material(ctx)) return false;
	if (ctx->opts.skip_geometry) return true;

	orvoi_obj_mesh *mesh = obj->mesh;
	if (num_indices == 0 && !ctx->opts.permit_empty_faces) {
		return orvoi_warnf(&ctx->warnings, ORVO_WARN_EMPTY_FACE_REMOVED, mesh->mesh->element.element_id,
		                   "Empty face has been removed");
	}
	if (obj->face_group_changed) {
		obj->face_group_changed = false;
		if (!update_face_group(ctx)) return false;
	}
	// Index lists of the mesh are 32-bit.
	if (num_indices > (uint64_t)UINT32_MAX - mesh->num_indices) {
		return orvoi_failf(ctx, "$Too many corners in one mesh", "face on line %zu: more than %u",
		                   (size_t)obj->line_number, UINT32_MAX);
	}

	orvo_face *face = (orvo_face *)orvoi_growable_push(&obj->face_records, sizeof(orvo_face));
	uint32_t *material = (uint32_t *)orvoi_growable_push(&obj->face_material_indices, sizeof(uint32_t));
	if (!face || !material) return orvoi_fail(ctx, nullptr);
	face->first_index = (uint32_t)mesh->num_indices;
	face->num_indices = (uint32_t)num_indices;
	*material = obj->face_material;

	if (obj->has_smoothing) {
		if (!backfill_bool(ctx, &obj->face_smoothing_flags, &obj->num_smoothing_flags, obj->num_faces)) return false;
		bool *smooth = orvoi_push<bool>(&obj->face_smoothing_flags, 1);
		if (!smooth) return orvoi_fail(ctx, nullptr);
		*smooth = obj->smoothing_on;
		obj->num_smoothing_flags++;
	}
	if (obj->has_face_groups) {
		uint32_t *group = orvoi_push<uint32_t>(&obj->face_group_indices, 1);
		if (!group) return orvoi_fail(ctx, nullptr);
		*group = obj->face_group;
		obj->num_face_group_indices++;
	}
	mesh->num_faces++;
	mesh->num_indices += num_indices;
	obj->num_faces++;
	*store = true;
	return true;
}

bool orvoi_obj_parse_indices(orvoi_context *ctx, size_t first_token, size_t num_indices)
{
	orvoi_obj_state *obj = &ctx->obj;
	bool store = false;
	if (!orvoi_obj_begin_face(ctx, num_indices, &store)) return false;
	if (!store) return true;

	// Corners are converted a block at a time and stored per attribute.
	// Without vertex attributes only the position part of a corner is
	// read: the texture coordinate and normal parts select nothing.
	uint32_t num_attribs = ctx->opts.skip_vertex_attributes ? 1 : ORVOI_OBJ_NUM_INDEXED_ATTRIBS;
	constexpr size_t block = 64;
	uint64_t indices[ORVOI_OBJ_NUM_INDEXED_ATTRIBS][block];
	for (size_t done = 0; done < num_indices; done += block) {
		size_t count = num_indices - done < block ? num_indices - done : block;
		for (size_t i = 0; i < count; i++) {
			orvo_string corner = obj->tokens[first_token + done + i];
			for (uint32_t a = 0; a < num_attribs; a++) {
				if (!orvoi_obj_parse_index(ctx, &corner, (orvoi_obj_attrib)a, &indices[a][i])) return false;
			}
		}
		for (uint32_t a = 0; a < num_attribs; a++) {
			if (!orvoi_obj_store_corners(ctx, a, indices[a], count)) return false;
		}
	}
	return true;
}

bool orvoi_obj_parse_multi_indices(orvoi_context *ctx, size_t indices_per_face)
{
	size_t num_tokens = ctx->obj.num_tokens;
	for (size_t first = 1; first + indices_per_face <= num_tokens; first++) {
		if (!orvoi_obj_parse_indices(ctx, first, indices_per_face)) return false;
	}
	return true;
}

// -- Plain face lines ------------------------------------------------------------

// A face line of up to ORVOI_OBJ_MAX_FAST_CORNERS plain corners.
bool orvoi_obj_fast_face(orvoi_context *ctx, const char *p, bool positions_only, bool *done)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_obj_plain_face face;
	const char *lf = orvoi_obj_read_plain_face(p, obj->vertex_count, positions_only, &face);
	if (!lf || lf + 1 != obj->line + obj->line_length) return true;

	*done = true;
	bool store = false;
	if (!orvoi_obj_begin_face(ctx, face.count, &store)) return false;
	if (!store) return true;
	uint32_t num_attribs = positions_only ? 1 : ORVOI_OBJ_NUM_INDEXED_ATTRIBS;
	for (uint32_t a = 0; a < num_attribs; a++) {
		if (!orvoi_obj_store_corners(ctx, a, face.indices[a], face.count)) return false;
	}
	return true;
}
