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
	obj->continued_run = UINT32_MAX;
	obj->initialized = true;

	// The root node is the first node, as finalization expects.
	return orvoi_push_root_node(ctx);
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
	orvoi_free(tmp, obj->pieces, obj->pieces_capacity);
	orvoi_free(tmp, obj->round, obj->round ? 1 : 0);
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
			// A plain vertex or face line may start a long run that
			// worker tasks can read.
			if (orvoi_pool_active(ctx)) {
				uint32_t kind = obj->line[0] == 'f'   ? ORVOI_OBJ_RUN_FACES
				                : obj->line[1] == 't' ? ORVOI_OBJ_ATTRIB_UV
				                : obj->line[1] == 'n' ? ORVOI_OBJ_ATTRIB_NORMAL
				                                      : ORVOI_OBJ_ATTRIB_POSITION;
				if (!orvoi_obj_read_run(ctx, kind)) return false;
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
