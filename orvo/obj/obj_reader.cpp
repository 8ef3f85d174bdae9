// Wavefront OBJ files: the statement loop and what each statement does.
//
// Vertex records go into one buffer per attribute and face corners into one
// index buffer per attribute, in file order; meshes only remember which
// faces and index ranges are theirs. The meshes are built from the buffers
// once the whole file is read (obj_mesh.cpp), because a face may use any
// vertex written before it.

#include "orvo/obj/obj_internal.h"
#include "orvo/obj/obj_format.h"
#include "orvo/load/stages.h"
#include "orvo/core/stream.h"
#include "orvo/scene/elements.h"
#include "orvo/core/parse_number.h"
#include "orvo/core/worker_pool.h"

// Entry of `face_group_map`: the face-group number a key has in a mesh.
struct obj_face_group_entry {
	const char *key; // interned group key
	size_t mesh;     // position in `meshes`
	uint32_t number;
};

// Entry of `material_map`.
struct obj_material_entry {
	const char *name; // interned material name
	uint32_t index;   // position in `materials`
};

bool orvoi_obj_intern(orvoi_context *ctx, orvo_string *out, const char *data, size_t length)
{
	const char *pooled = orvoi_push_string(&ctx->string_pool, data, &length, true, false);
	if (!pooled) return orvoi_fail(ctx, nullptr);
	out->data = pooled;
	out->length = length;
	return true;
}

// -- Set-up and release ----------------------------------------------------------

bool orvoi_obj_init(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_allocator *tmp = &ctx->ator_tmp;
	ctx->fbx.from_ascii = true;
	obj->double_parse_flags = orvoi_parse_double_init_flags();

	// Records, corners and faces are written where the scene keeps them.
	orvoi_allocator *result = &ctx->ator_result;
	obj->color_values.ator = tmp;
	for (uint32_t a = 0; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS; a++) {
		obj->vertex_values[a].ator = result;
		obj->vertex_indices[a].ator = result;
		obj->wide_indices[a].ator = tmp;
	}
	obj->face_records.ator = result;
	obj->face_material_indices.ator = result;
	obj->face_smoothing_flags.ator = tmp;
	obj->face_group_indices.ator = tmp;
	obj->color_valid.ator = tmp;
	obj->pending_face_groups.ator = tmp;
	obj->pending_props.ator = tmp;
	orvoi_map_init(&obj->material_map, tmp, orvoi_map_cmp_ptr, nullptr);
	orvoi_map_init(&obj->face_group_map, tmp, orvoi_map_cmp_ptr, nullptr);
	obj->object_name = orvoi_empty_string;
	obj->group_name = orvoi_empty_string;
	obj->face_material = UINT32_MAX;
	obj->initialized = true;

	// The root node is the first node, as finalization expects.
	uint64_t root_id = 0;
	orvo_node *root = orvoi_push_synthetic_element<orvo_node>(ctx, &root_id, nullptr, nullptr, ORVO_ELEMENT_NODE);
	if (!root) return false;
	orvoi_setup_root_node(ctx, root);
	uint32_t *node_id = orvoi_push<uint32_t>(&ctx->content.tmp_node_ids, 1);
	if (!node_id) return orvoi_fail(ctx, nullptr);
	*node_id = root->element.element_id;
	obj->root_fbx_id = root_id;
	ctx->content.root_id = root_id;
	return true;
}

void orvoi_obj_free(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (!obj->initialized) return;
	orvoi_allocator *tmp = &ctx->ator_tmp;
	orvoi_obj_free_storage(ctx);
	orvoi_buf_free(&obj->color_values);
	for (uint32_t a = 0; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS; a++) orvoi_buf_free(&obj->wide_indices[a]);
	orvoi_buf_free(&obj->face_smoothing_flags);
	orvoi_buf_free(&obj->face_group_indices);
	orvoi_buf_free(&obj->color_valid);
	orvoi_buf_free(&obj->pending_face_groups);
	orvoi_buf_free(&obj->pending_props);
	orvoi_map_free(&obj->material_map);
	orvoi_map_free(&obj->face_group_map);
	orvoi_free(tmp, obj->line_copy, obj->line_copy_capacity);
	orvoi_free(tmp, obj->tokens, obj->tokens_capacity);
	orvoi_free(tmp, obj->meshes, obj->meshes_capacity);
	orvoi_free(tmp, obj->materials, obj->materials_capacity);
	orvoi_free(tmp, obj->mtllib_path, obj->mtllib_path_capacity);
	orvoi_free(tmp, obj->piece_results, obj->piece_results_capacity);
	memset(obj, 0, sizeof(*obj));
}

void orvoi_obj_free_storage(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	for (uint32_t a = 0; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS; a++) {
		orvoi_growable_free(&obj->vertex_values[a]);
		orvoi_free(&ctx->ator_tmp, obj->runs[a], obj->runs_capacity[a]);
		obj->runs[a] = nullptr;
		obj->num_runs[a] = 0;
		obj->runs_capacity[a] = 0;
		orvoi_growable_free(&obj->vertex_indices[a]);
	}
	orvoi_growable_free(&obj->face_records);
	orvoi_growable_free(&obj->face_material_indices);
}

// -- Vertices ------------------------------------------------------------------------

double *orvoi_obj_start_record(orvoi_context *ctx, uint32_t attrib)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_growable *values = &obj->vertex_values[attrib];
	size_t num_runs = obj->num_runs[attrib];
	obj->faces_at_record[attrib] = obj->num_faces;
	orvoi_obj_run *last = num_runs > 0 ? &obj->runs[attrib][num_runs - 1] : nullptr;
	// Faces came between this record and the previous one, so a new object
	// may be starting: its records get a run of their own unless the
	// current run is still short.
	if (!last || last->count >= ORVOI_OBJ_MIN_RUN_RECORDS) {
		uint64_t first = last ? last->first + last->count : 0;
		if (!orvoi_grow_array(&ctx->ator_tmp, &obj->runs[attrib], &obj->runs_capacity[attrib], num_runs + 1)) {
			orvoi_fail(ctx, nullptr);
			return nullptr;
		}
		double *zero = (double *)orvoi_growable_push(values, ORVOI_OBJ_ZERO_REALS * sizeof(double));
		if (!zero) {
			orvoi_fail(ctx, nullptr);
			return nullptr;
		}
		for (size_t i = 0; i < ORVOI_OBJ_ZERO_REALS; i++) zero[i] = 0.0;
		orvoi_obj_run *run = &obj->runs[attrib][num_runs];
		run->first = first;
		run->count = 0;
		run->offset = values->size / sizeof(double);
		obj->num_runs[attrib] = num_runs + 1;
		last = run;
	}
	void *room = orvoi_growable_push(values, orvoi_obj_attrib_stride[attrib] * sizeof(double));
	if (!room) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	last->count++;
	return (double *)room;
}

// Appends zero colours marked invalid until there are `count` colour
// records, so that colour i belongs to position i.
static bool pad_colors_to(orvoi_context *ctx, uint64_t count)
{
	orvoi_obj_state *obj = &ctx->obj;
	while (obj->vertex_count[ORVOI_OBJ_ATTRIB_COLOR] < count) {
		double *color = orvoi_push_zero<double>(&obj->color_values, 4);
		uint8_t *valid = orvoi_push<uint8_t>(&obj->color_valid, 1);
		if (!color || !valid) return orvoi_fail(ctx, nullptr);
		*valid = 0;
		obj->vertex_count[ORVOI_OBJ_ATTRIB_COLOR]++;
	}
	return true;
}

bool orvoi_obj_pad_colors(orvoi_context *ctx)
{
	return pad_colors_to(ctx, ctx->obj.vertex_count[ORVOI_OBJ_ATTRIB_POSITION]);
}

static bool push_color(orvoi_context *ctx, const double *rgba)
{
	orvoi_obj_state *obj = &ctx->obj;
	double *color = orvoi_push_copy<double>(&obj->color_values, 4, rgba);
	uint8_t *valid = orvoi_push<uint8_t>(&obj->color_valid, 1);
	if (!color || !valid) return orvoi_fail(ctx, nullptr);
	*valid = 1;
	obj->vertex_count[ORVOI_OBJ_ATTRIB_COLOR]++;
	obj->has_colors = true;
	return true;
}

// Exporters that write vertex colours put them after the position on the
// same "v" line: three components, or four with alpha.
static bool parse_vertex_color(orvoi_context *ctx, size_t first_token)
{
	orvoi_obj_state *obj = &ctx->obj;
	double rgba[4] = {0.0, 0.0, 0.0, 1.0};
	size_t num_components = obj->num_tokens - first_token >= 4 ? 4 : 3;
	for (size_t i = 0; i < num_components; i++) {
		const orvo_string &token = obj->tokens[first_token + i];
		if (!orvoi_obj_parse_real(ctx, token, &rgba[i])) return orvoi_obj_fail_number(ctx, token);
	}
	uint64_t num_positions = obj->vertex_count[ORVOI_OBJ_ATTRIB_POSITION];
	if (!pad_colors_to(ctx, num_positions - 1)) return false;
	// A colour comment may already have given this position its colour.
	if (obj->vertex_count[ORVOI_OBJ_ATTRIB_COLOR] >= num_positions) return true;
	return push_color(ctx, rgba);
}

bool orvoi_obj_parse_vertex(orvoi_context *ctx, orvoi_obj_attrib attrib, size_t first_token)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (ctx->opts.skip_geometry) return true;
	// Without vertex attributes only positions are kept: faces then keep
	// no texture coordinate or normal corners, so these records are not
	// even counted.
	if (attrib != ORVOI_OBJ_ATTRIB_POSITION && ctx->opts.skip_vertex_attributes) return true;
	obj->vertex_count[attrib]++;

	uint32_t stride = orvoi_obj_attrib_stride[attrib];
	if (obj->num_tokens < first_token + stride) {
		char directive[ORVOI_OBJ_QUOTE_SIZE];
		orvoi_obj_quote(directive, obj->tokens[0]);
		return orvoi_failf(ctx, "$Too few numbers", "\"%s\" on line %zu: %zu of %u", directive,
		                          (size_t)obj->line_number, obj->num_tokens - first_token, stride);
	}
	double *values = orvoi_obj_push_record(ctx, attrib);
	if (!values) return false;
	for (uint32_t i = 0; i < stride; i++) {
		const orvo_string &token = obj->tokens[first_token + i];
		if (!orvoi_obj_parse_real(ctx, token, &values[i])) return orvoi_obj_fail_number(ctx, token);
	}

	if (attrib == ORVOI_OBJ_ATTRIB_POSITION && obj->num_tokens >= first_token + 6 &&
	    !ctx->opts.skip_vertex_attributes) {
		return parse_vertex_color(ctx, first_token + 3);
	}
	return true;
}

// -- Faces ---------------------------------------------------------------------------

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
		} else if (index == ORVOI_OBJ_NO_INDEX) {
			slots[i] = ORVOI_OBJ_CORNER_NONE;
			continue;
		} else {
			slots[i] = ORVOI_OBJ_CORNER_WIDE;
			uint64_t *wide = orvoi_push<uint64_t>(&obj->wide_indices[attrib], 1);
			if (!wide) return orvoi_fail(ctx, nullptr);
			*wide = index;
			mesh->num_wide_indices[attrib]++;
		}
		if (index < lo) lo = index;
		if (index > hi) hi = index;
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

// -- Other statements ----------------------------------------------------------------

bool orvoi_obj_parse_comment(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	// ZBrush writes one group per polygroup of a single model.
	if (obj->num_meshes == 0 && !ctx->opts.no_exporter_workarounds &&
	    orvoi_match(obj->line, obj->line_length, "\\s*#\\s*File exported by ZBrush.*")) {
		ctx->opts.obj_join_groups = true;
	}

	// ZBrush vertex colours: "#MRGB" followed by MMRRGGBB groups.
	if (obj->num_tokens >= 3 && orvoi_obj_token_is(obj->tokens[1], "MRGB") && !ctx->opts.skip_geometry &&
	    !ctx->opts.skip_vertex_attributes) {
		orvo_string hex = obj->tokens[2];
		for (size_t i = 0; i + 8 <= hex.length; i += 8) {
			uint32_t mrgb = orvoi_parse_hex(hex.data + i);
			double rgba[4] = {
			    (double)((mrgb >> 16) & 0xFF) / 255.0,
			    (double)((mrgb >> 8) & 0xFF) / 255.0,
			    (double)(mrgb & 0xFF) / 255.0,
			    (double)((mrgb >> 24) & 0xFF) / 255.0,
			};
			if (!push_color(ctx, rgba)) return false;
		}
	}
	return true;
}

bool orvoi_obj_parse_material(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	obj->material_changed = true;
	if (obj->num_tokens < 2) {
		obj->material_id = 0;
		return true;
	}
	return orvoi_obj_find_material(ctx, &obj->material_id);
}

bool orvoi_obj_find_material(orvoi_context *ctx, uint32_t *material_id)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvo_string span = orvoi_obj_span_token(ctx, 1, SIZE_MAX);
	orvo_string name;
	if (!orvoi_obj_intern(ctx, &name, span.data, span.length)) return false;

	uint32_t hash = orvoi_hash_ptr(name.data);
	obj_material_entry *entry = orvoi_map_find<obj_material_entry>(&obj->material_map, hash, &name.data);
	if (entry) {
		*material_id = entry->index + 1;
		return true;
	}

	if (obj->num_materials >= UINT32_MAX - 1) {
		return orvoi_failf(ctx, "$Too many materials", "line %zu: more than %u", (size_t)obj->line_number,
		                   UINT32_MAX - 2);
	}
	uint64_t fbx_id = 0;
	orvo_material *material =
	    orvoi_push_synthetic_element<orvo_material>(ctx, &fbx_id, nullptr, nullptr, ORVO_ELEMENT_MATERIAL);
	if (!material) return false;
	material->element.name = name;
	material->shader_type = ORVO_SHADER_WAVEFRONT_MTL;

	if (!orvoi_grow_array(&ctx->ator_tmp, &obj->materials, &obj->materials_capacity, obj->num_materials + 1)) {
		return orvoi_fail(ctx, nullptr);
	}
	uint32_t index = (uint32_t)obj->num_materials++;
	obj->materials[index] = orvoi_obj_material{material, fbx_id, 0};

	entry = orvoi_map_insert<obj_material_entry>(&obj->material_map, hash, &name.data);
	if (!entry) return orvoi_fail(ctx, nullptr);
	entry->name = name.data;
	entry->index = index;
	*material_id = index + 1;
	return true;
}

static bool parse_mtllib(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (obj->num_tokens < 2) {
		return orvoi_failf(ctx, "$Material library without a name", "\"mtllib\" on line %zu", (size_t)obj->line_number);
	}
	orvo_string path = orvoi_obj_span_token(ctx, 1, SIZE_MAX);
	if (!orvoi_grow_array(&ctx->ator_tmp, &obj->mtllib_path, &obj->mtllib_path_capacity, path.length + 1)) {
		return orvoi_fail(ctx, nullptr);
	}
	memcpy(obj->mtllib_path, path.data, path.length);
	obj->mtllib_path[path.length] = '\0';
	obj->mtllib_path_length = path.length;
	obj->has_mtllib = true;
	return true;
}

// Some exporters pad files with zero bytes; a "directive" made of them is
// not worth a warning.
static bool is_zero_padding(const orvo_string &token)
{
	size_t n = token.length < 4 ? token.length : 4;
	for (size_t i = 0; i < n; i++) {
		if (token.data[i] != '\0') return false;
	}
	return true;
}

static bool parse_statement(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	const orvo_string &directive = obj->tokens[0];
	size_t num_args = obj->num_tokens - 1;

	if (orvoi_obj_token_is(directive, "#")) return orvoi_obj_parse_comment(ctx);
	if (orvoi_obj_token_is(directive, "v")) return orvoi_obj_parse_vertex(ctx, ORVOI_OBJ_ATTRIB_POSITION, 1);
	if (orvoi_obj_token_is(directive, "vt")) return orvoi_obj_parse_vertex(ctx, ORVOI_OBJ_ATTRIB_UV, 1);
	if (orvoi_obj_token_is(directive, "vn")) return orvoi_obj_parse_vertex(ctx, ORVOI_OBJ_ATTRIB_NORMAL, 1);
	if (orvoi_obj_token_is(directive, "f")) return orvoi_obj_parse_indices(ctx, 1, num_args);
	if (orvoi_obj_token_is(directive, "l")) return orvoi_obj_parse_multi_indices(ctx, 2);
	if (orvoi_obj_token_is(directive, "p")) return orvoi_obj_parse_multi_indices(ctx, 1);
	if (orvoi_obj_token_is(directive, "o")) {
		if (num_args == 0) return true;
		orvo_string span = orvoi_obj_span_token(ctx, 1, SIZE_MAX);
		if (!orvoi_obj_intern(ctx, &obj->object_name, span.data, span.length)) return false;
		obj->object_changed = true;
		return true;
	}
	if (orvoi_obj_token_is(directive, "g")) {
		orvo_string span = orvoi_obj_span_token(ctx, 1, SIZE_MAX);
		if (!orvoi_obj_intern(ctx, &obj->group_name, span.data, span.length)) return false;
		obj->group_changed = true;
		return true;
	}
	if (orvoi_obj_token_is(directive, "s")) {
		if (num_args == 0) return true;
		obj->has_smoothing = true;
		obj->smoothing_on = !orvoi_obj_token_is(obj->tokens[1], "off");
		return true;
	}
	if (orvoi_obj_token_is(directive, "usemtl")) return orvoi_obj_parse_material(ctx);
	if (orvoi_obj_token_is(directive, "mtllib")) return parse_mtllib(ctx);
	// A material library written into the OBJ file itself.
	if (orvoi_obj_token_is(directive, "newmtl") && num_args > 0) return orvoi_obj_parse_inline_mtl(ctx);
	if (obj->inline_material_id != 0 && orvoi_obj_is_mtl_statement(directive)) return orvoi_obj_parse_inline_mtl(ctx);

	if (!ctx->opts.no_exporter_workarounds && is_zero_padding(directive)) return true;
	return orvoi_warnf(&ctx->warnings, ORVO_WARN_OBJ_DIRECTIVE_UNKNOWN, UINT32_MAX,
	                   "Unknown .obj directive, skipped line");
}

bool orvoi_obj_parse_file(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	do {
		if (!orvoi_obj_read_line(ctx)) return false;
		// Plain vertex and face lines take the fast paths; anything they do
		// not recognise is tokenized and read below.
		bool done = false;
		if (!orvoi_obj_fast_line(ctx, &done)) return false;
		if (done) {
			// A plain vertex line may start a long run that worker tasks
			// can read.
			if (obj->line[0] == 'v' && orvoi_pool_active(ctx)) {
				uint32_t attrib = obj->line[1] == 't' ? ORVOI_OBJ_ATTRIB_UV
				                  : obj->line[1] == 'n' ? ORVOI_OBJ_ATTRIB_NORMAL
				                                        : ORVOI_OBJ_ATTRIB_POSITION;
				if (!orvoi_obj_read_vertex_run(ctx, attrib)) return false;
			}
			continue;
		}
		if (!orvoi_obj_tokenize(ctx)) return false;
		if (obj->num_tokens == 0) continue;
		if (!parse_statement(ctx)) return false;
	} while (!obj->eof);

	if (obj->mesh && !orvoi_obj_flush_mesh(ctx)) return false;
	if (!orvoi_obj_finish_inline_mtl(ctx)) return false;
	bool ok = orvoi_obj_pop_meshes(ctx);
	// Whatever the scene did not take goes now, while the result allocator
	// is still the load's.
	orvoi_obj_free_storage(ctx);
	return ok;
}

bool orvoi_obj_load(orvoi_context *ctx)
{
	if (!orvoi_obj_init(ctx)) return false;
	if (!orvoi_obj_parse_file(ctx)) return false;
	if (!orvoi_set_file_names(ctx)) return false;
	return orvoi_obj_load_mtl(ctx);
}

// The pipeline's names for the two readers.
bool orvoi_load_obj(orvoi_context *ctx) { return orvoi_obj_load(ctx); }
bool orvoi_load_mtl(orvoi_context *ctx) { return orvoi_mtl_load(ctx); }
void orvoi_release_obj(orvoi_context *ctx) { orvoi_obj_free(ctx); }

// OBJ files state no unit or axes: the load options give them.
void orvoi_update_scene_settings_obj(orvoi_context *ctx)
{
	orvo_scene_settings *settings = &ctx->build.scene.file_settings;
	settings->meters_per_unit = ctx->opts.obj_meters_per_unit;
	settings->original_meters_per_unit = ctx->opts.obj_meters_per_unit;
	if (orvo_coordinate_axes_valid(ctx->opts.obj_file_axes)) {
		settings->file_axes = ctx->opts.obj_file_axes;
	} else {
		settings->file_axes = orvo_axis_set{ORVO_AXIS_UNKNOWN, ORVO_AXIS_UNKNOWN, ORVO_AXIS_UNKNOWN};
	}
}
