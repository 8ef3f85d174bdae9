// Wavefront material libraries (.mtl): finding the library of an OBJ file,
// and turning its statements into material properties and texture
// elements.
//
// Every statement becomes a property named by its keyword that keeps both
// the numbers it starts with and its text, so that nothing the file says
// is lost before the materials are interpreted.

#include "orvo/obj/obj_internal.h"
#include "orvo/load/stages.h"
#include "orvo/core/reference_path.h"
#include "orvo/core/stream.h"
#include "orvo/load/file_names.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/props.h"

#include <math.h>

// -- Properties -------------------------------------------------------------------

// Truncation toward zero, saturated to the int64 range.
static int64_t truncate_to_int64(double value)
{
	if (value != value) return 0;
	if (value >= 9223372036854775808.0) return INT64_MAX;
	if (value <= -9223372036854775808.0) return INT64_MIN;
	return (int64_t)value;
}

// The text as sanitized text and as raw bytes; the blob stays empty when
// the bytes are the text.
static bool intern_text_and_bytes(orvoi_context *ctx, orvo_string span, orvo_string *text, orvo_blob *blob)
{
	if (!orvoi_obj_intern(ctx, text, span.data, span.length)) return false;
	blob->data = nullptr;
	blob->size = 0;
	if (text->length == span.length && (span.length == 0 || memcmp(text->data, span.data, span.length) == 0)) {
		return true;
	}
	orvo_blob raw = {span.data, span.length};
	if (!orvoi_push_blob_place(&ctx->string_pool, &raw)) return orvoi_fail(ctx, nullptr);
	*blob = raw;
	return true;
}

bool orvoi_obj_parse_prop(orvoi_context *ctx, orvo_string name, size_t first, size_t end, bool take_all,
                          size_t *next)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (end > obj->num_tokens) end = obj->num_tokens;
	orvo_prop *prop = orvoi_push_zero<orvo_prop>(&obj->pending_props, 1);
	if (!prop) return orvoi_fail(ctx, nullptr);
	prop->name = name;

	size_t num_reals = 0;
	double reals[4] = {0.0, 0.0, 0.0, 0.0};
	while (num_reals < 4 && first + num_reals < end) {
		if (!orvoi_obj_parse_real(ctx, obj->tokens[first + num_reals], &reals[num_reals])) break;
		num_reals++;
	}
	// Arguments that are not numbers (texture options such as "-clamp on")
	// are one word.
	size_t used = num_reals;
	if (used == 0 && first < end) used = 1;
	*next = first + used;

	orvo_string span = orvoi_empty_string;
	if (take_all) {
		span = orvoi_obj_span_token(ctx, first, SIZE_MAX);
	} else if (used > 0) {
		span = orvoi_obj_span_token(ctx, first, first + used - 1);
	}
	if (!intern_text_and_bytes(ctx, span, &prop->value_str, &prop->value_blob)) return false;

	prop->value_vec4 = orvo_vec4{reals[0], reals[1], reals[2], reals[3]};
	static constexpr uint32_t real_flags[] = {0, ORVO_PROP_FLAG_VALUE_REAL, ORVO_PROP_FLAG_VALUE_VEC2,
	                                          ORVO_PROP_FLAG_VALUE_VEC3, ORVO_PROP_FLAG_VALUE_VEC4};
	if (num_reals > 0) {
		prop->flags = real_flags[num_reals];
		prop->value_int = truncate_to_int64(reals[0]);
	} else {
		prop->flags = ORVO_PROP_FLAG_VALUE_STR;
		bool on = orvoi_obj_token_is(span, "on");
		bool off = orvoi_obj_token_is(span, "off");
		if (on || off) {
			prop->flags |= ORVO_PROP_FLAG_VALUE_INT;
			prop->value_int = on ? 1 : 0;
		}
	}
	return true;
}

bool orvoi_obj_pop_props(orvoi_context *ctx, orvo_list<orvo_prop> *out, size_t count)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (count == 0) {
		out->data = (orvo_prop *)(void *)orvoi_zero_size_buffer;
		out->count = 0;
		return true;
	}
	orvo_prop *props = orvoi_push_pop<orvo_prop>(&ctx->result, &obj->pending_props, count);
	if (!props) return orvoi_fail(ctx, nullptr);
	for (size_t i = 0; i < count; i++) {
		orvo_prop *prop = &props[i];
		prop->internal_key = orvoi_prop_key(prop->name.data, prop->name.length);
		if (prop->value_str.length == 0) prop->value_str = orvoi_empty_string;
		if (prop->value_blob.size == 0) {
			prop->value_blob.data = prop->value_str.data;
			prop->value_blob.size = prop->value_str.length;
		}
	}

	orvo_prop *scratch = nullptr;
	if (count > 32) {
		scratch = orvoi_alloc<orvo_prop>(&ctx->ator_tmp, count);
		if (!scratch) return orvoi_fail(ctx, nullptr);
	}
	orvoi_sort_properties(props, count, scratch);
	if (scratch) orvoi_free(&ctx->ator_tmp, scratch, count);

	// A keyword given twice keeps its last value.
	orvo_props list = {};
	list.props = orvo_list<orvo_prop>{props, count};
	orvoi_deduplicate_properties(&list);
	*out = list.props;
	return true;
}

bool orvoi_obj_flush_material(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (obj->material_id == 0) return true;
	orvo_material *material = obj->materials[obj->material_id - 1].material;
	orvo_list<orvo_prop> props;
	if (!orvoi_obj_pop_props(ctx, &props, obj->num_pending_props)) return false;
	obj->num_pending_props = 0;
	material->element.props.props = props;
	return true;
}

// -- Texture maps -------------------------------------------------------------------

static bool is_map_option(const orvo_string &token)
{
	return orvoi_match(token.data, token.length, "-[A-Za-z][\\-A-Za-z0-9_]*");
}

bool orvoi_obj_parse_mtl_map(orvoi_context *ctx, size_t prefix_length)
{
	orvoi_obj_state *obj = &ctx->obj;
	size_t num_tokens = obj->num_tokens;
	if (num_tokens < 2) return true;

	const orvo_string &keyword = obj->tokens[0];
	orvo_string prop_name;
	if (!orvoi_obj_intern(ctx, &prop_name, keyword.data + prefix_length, keyword.length - prefix_length)) return false;

	size_t num_props = 0;
	size_t next = 0;
	orvo_string args_name;
	if (!orvoi_obj_intern(ctx, &args_name, "obj|args", 8)) return false;
	if (!orvoi_obj_parse_prop(ctx, args_name, 1, num_tokens, true, &next)) return false;
	num_props++;

	// Options come first; each takes the tokens up to the next option, but
	// never the last token, which is always (part of) the file name.
	size_t last = num_tokens - 1;
	size_t pos = 1;
	while (pos < last && is_map_option(obj->tokens[pos])) {
		size_t limit = pos + 1;
		while (limit < last && !is_map_option(obj->tokens[limit])) limit++;
		const orvo_string &option = obj->tokens[pos];
		orvo_string option_name;
		if (!orvoi_obj_intern(ctx, &option_name, option.data + 1, option.length - 1)) return false;
		if (!orvoi_obj_parse_prop(ctx, option_name, pos + 1, limit, false, &next)) return false;
		num_props++;
		pos = next;
	}

	uint64_t texture_id = 0;
	orvo_texture *texture =
	    orvoi_push_synthetic_element<orvo_texture>(ctx, &texture_id, nullptr, nullptr, ORVO_ELEMENT_TEXTURE);
	if (!texture) return false;
	orvo_string filename = orvoi_obj_span_token(ctx, pos, last);
	orvo_blob raw = {};
	if (!intern_text_and_bytes(ctx, filename, &texture->filename, &raw)) return false;
	texture->raw_filename = raw.size > 0 ? raw : orvo_blob{texture->filename.data, texture->filename.length};
	if (!orvoi_obj_pop_props(ctx, &texture->element.props.props, num_props)) return false;

	if (obj->material_id == 0) return true;
	const orvoi_obj_material *material = &obj->materials[obj->material_id - 1];
	return orvoi_connect_op(ctx, texture_id, material->fbx_id, prop_name);
}

// -- Statements ---------------------------------------------------------------------

static bool parse_mtl_statement(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	const orvo_string &keyword = obj->tokens[0];
	if (orvoi_obj_token_is(keyword, "newmtl")) {
		if (obj->num_tokens < 2) {
			return orvoi_failf(ctx, "$Material without a name", "\"newmtl\" on line %zu", (size_t)obj->line_number);
		}
		if (!orvoi_obj_flush_material(ctx)) return false;
		return orvoi_obj_parse_material(ctx);
	}
	if (keyword.length > 4 && memcmp(keyword.data, "map_", 4) == 0) return orvoi_obj_parse_mtl_map(ctx, 4);
	if (orvoi_obj_token_is(keyword, "bump") || orvoi_obj_token_is(keyword, "disp") ||
	    orvoi_obj_token_is(keyword, "norm")) {
		return orvoi_obj_parse_mtl_map(ctx, 0);
	}
	if (orvoi_obj_token_is(keyword, "#")) return true;
	if (obj->num_tokens < 2) return true;

	orvo_string name;
	if (!orvoi_obj_intern(ctx, &name, keyword.data, keyword.length)) return false;
	size_t next = 0;
	if (!orvoi_obj_parse_prop(ctx, name, 1, obj->num_tokens, true, &next)) return false;
	obj->num_pending_props++;
	return true;
}

// -- Libraries inside OBJ files -------------------------------------------------------

// Keywords of the material statements an OBJ file may carry after an
// inline "newmtl" (texture maps are the "map_" statements and these).
static constexpr const char *mtl_keywords[] = {
    "Ka", "Kd", "Ks", "Ke", "Kt", "Ns", "Ni", "d", "Tr", "Tf", "illum", "sharpness", "bump", "disp",
    "decal", "refl", "norm", "Pr", "Pm", "Ps", "Pc", "Pcr", "aniso", "anisor",
};

bool orvoi_obj_is_mtl_statement(const orvo_string &keyword)
{
	if (keyword.length > 4 && memcmp(keyword.data, "map_", 4) == 0) return true;
	for (const char *k : mtl_keywords) {
		if (orvoi_obj_token_is(keyword, k)) return true;
	}
	return false;
}

// The statement is read as in a library, with the inline material as the
// current one; the material of the OBJ file's faces stays as it was.
bool orvoi_obj_parse_inline_mtl(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	uint32_t face_material_id = obj->material_id;
	bool face_material_changed = obj->material_changed;
	obj->material_id = obj->inline_material_id;
	bool ok = parse_mtl_statement(ctx);
	obj->inline_material_id = obj->material_id;
	obj->material_id = face_material_id;
	obj->material_changed = face_material_changed;
	return ok;
}

bool orvoi_obj_finish_inline_mtl(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (obj->inline_material_id == 0) return true;
	uint32_t face_material_id = obj->material_id;
	obj->material_id = obj->inline_material_id;
	bool ok = orvoi_obj_flush_material(ctx);
	obj->material_id = face_material_id;
	obj->inline_material_id = 0;
	return ok;
}

bool orvoi_obj_parse_mtl(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	obj->mesh = nullptr;
	obj->material_id = 0;
	do {
		if (!orvoi_obj_tokenize_line(ctx)) return false;
		if (obj->num_tokens == 0) continue;
		if (!parse_mtl_statement(ctx)) return false;
	} while (!obj->eof);
	return orvoi_obj_flush_material(ctx);
}

bool orvoi_mtl_load(orvoi_context *ctx)
{
	if (!orvoi_obj_init(ctx)) return false;
	if (!orvoi_set_file_names(ctx)) return false;
	return orvoi_obj_parse_mtl(ctx);
}

// -- Finding the library of an OBJ file ---------------------------------------------

// Reads the library in an opened stream, which is closed afterwards
// whatever the outcome.
static bool read_library_stream(orvoi_context *ctx, const orvo_stream *stream)
{
	orvoi_obj_set_input_stream(ctx, stream);
	bool ok = orvoi_obj_parse_mtl(ctx);
	orvoi_obj_reset_input(ctx);
	return ok;
}

// Opens `path` through the load's open-file callback; false when it did
// not open.
static bool open_library(orvoi_context *ctx, orvo_stream *stream, orvo_string path, orvo_string original,
                         orvoi_open_failure *why = nullptr)
{
	memset(stream, 0, sizeof(*stream));
	return orvoi_open_reference(ctx, stream, path.data, path.length, original, ORVO_OPEN_OBJ_MTL, why);
}

// True when a library may be looked for under the OBJ file's own name: a
// name longer than four characters ending in any character and "obj" in
// any case.
static bool has_obj_extension(orvo_string obj_name)
{
	if (obj_name.length <= 4) return false;
	return orvoi_match(obj_name.data + obj_name.length - 4, 4, "\\c.obj");
}

// The library named like the OBJ file: "Model.OBJ" gives "Model.MTL", each
// replaced letter keeping its case.
static bool derive_library_name(orvoi_context *ctx, orvo_string obj_name, orvo_string *out)
{
	char *name = orvoi_alloc<char>(&ctx->ator_tmp, obj_name.length + 1);
	if (!name) return orvoi_fail(ctx, nullptr);
	memcpy(name, obj_name.data, obj_name.length);
	name[obj_name.length] = '\0';
	static constexpr char lower[] = "mtl";
	static constexpr char upper[] = "MTL";
	for (size_t i = 0; i < 3; i++) {
		char *c = &name[obj_name.length - 3 + i];
		*c = (*c >= 'A' && *c <= 'Z') ? upper[i] : lower[i];
	}
	bool ok = orvoi_obj_intern(ctx, out, name, obj_name.length);
	orvoi_free(&ctx->ator_tmp, name, obj_name.length + 1);
	return ok;
}

static bool fail_missing(orvoi_context *ctx, orvo_string detail)
{
	orvoi_set_error_detail(&ctx->error, detail.data, detail.length);
	return orvoi_fail(ctx, "$External file not found");
}

bool orvoi_obj_load_mtl(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	const orvo_load_options *opts = &ctx->opts;
	orvoi_obj_reset_input(ctx);

	if (opts->obj_mtl_bytes.size > 0) {
		orvoi_obj_set_input_memory(ctx, opts->obj_mtl_bytes.data, opts->obj_mtl_bytes.size);
		bool ok = orvoi_obj_parse_mtl(ctx);
		orvoi_obj_reset_input(ctx);
		return ok;
	}
	if (!opts->on_open_file.fn) return true;

	bool tolerate = opts->tolerate_missing_external_files;
	orvo_string obj_name = opts->source_name;
	if (!obj_name.data) obj_name = orvoi_empty_string;
	bool may_derive = opts->obj_find_mtl_by_name && obj_name.length > 4;
	// What a failed attempt reports if nothing else opens.
	bool open_failed = false;
	orvo_string missing = orvoi_empty_string;
	orvo_stream stream;

	if (opts->obj_mtl_file.length > 0) {
		orvo_string path = opts->obj_mtl_file;
		if (open_library(ctx, &stream, path, path)) return read_library_stream(ctx, &stream);
		if (!orvoi_warnf(&ctx->warnings, ORVO_WARN_EXTERNAL_FILE_MISSING, UINT32_MAX, "Could not open .mtl file: %s",
		                 path.data)) {
			return false;
		}
		if (!opts->read_external_files) return tolerate ? true : fail_missing(ctx, path);
		open_failed = true;
		missing = path;
	} else if (!opts->read_external_files) {
		return true;
	}

	if (obj->has_mtllib) {
		orvo_string original = {obj->mtllib_path, obj->mtllib_path_length};
		orvo_string resolved;
		orvoi_open_failure why = {};
		bool allowed = orvoi_reference_allowed(ctx, original.data, original.length);
		// A library outside the model's folder is never read; it fails the
		// load unless missing libraries are tolerated.
		if (!allowed && !tolerate) return orvoi_check_reference(ctx, "mtllib", original.data, original.length);
		if (allowed) {
			if (!orvoi_resolve_filename(ctx, original.data, original.length, false, &resolved, nullptr)) return false;
			if (open_library(ctx, &stream, resolved, original, &why)) return read_library_stream(ctx, &stream);
			if (why.refused && !tolerate) return orvoi_fail_external(ctx, "mtllib", original, &why);
		} else {
			resolved = original;
		}
		if (!orvoi_warnf(&ctx->warnings, ORVO_WARN_EXTERNAL_FILE_MISSING, UINT32_MAX,
		                 allowed ? "Could not open .mtl file: %s" : "Refused .mtl file outside the model's folder: %s",
		                 resolved.data)) {
			return false;
		}
		// The detail names the library as the OBJ file wrote it.
		if (!orvoi_obj_intern(ctx, &missing, original.data, original.length)) return false;
		open_failed = true;
		if (!may_derive) return tolerate ? true : fail_missing(ctx, missing);
	}

	if (may_derive && has_obj_extension(obj_name)) {
		orvo_string derived;
		if (!derive_library_name(ctx, obj_name, &derived)) return false;
		if (open_library(ctx, &stream, derived, derived)) {
			if (!orvoi_warnf(&ctx->warnings, ORVO_WARN_MTL_FROM_OBJ_NAME, UINT32_MAX,
			                 "Opened .mtl file derived from .obj filename: %s", derived.data)) {
				// The stream is ours to close even when reading never starts.
				orvoi_obj_set_input_stream(ctx, &stream);
				orvoi_obj_reset_input(ctx);
				return false;
			}
			return read_library_stream(ctx, &stream);
		}
	}

	if (open_failed && !tolerate) return fail_missing(ctx, missing);
	return true;
}
