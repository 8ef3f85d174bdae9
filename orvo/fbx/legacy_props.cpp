// Property tables of the older FBX layout and the frame-rate settings.
//
// Models of files of version 5999 and below keep their attribute data as
// plain child nodes ("Color: 1,1,1", "CameraAperture: 36,24") instead of
// property lists. A fixed table per attribute kind turns them into the
// properties that newer files would carry, so that the rest of the library
// finds a light's colour or a camera's film size under the usual names.

#include "orvo/fbx/content_reader.h"
#include "orvo/core/number_convert.h"
#include "orvo/core/parse_number.h"
#include "orvo/scene/props.h"

namespace {

using row = orvoi_legacy_prop_row;

// Each table is in property-name order, which is the sort order of
// property lists (first four bytes, then the remaining bytes), so the
// properties come out sorted without sorting. Rows whose child is missing
// or does not fit its format are left out, which keeps the order.
constexpr row light_rows[] = {
	{orvoi_CastLight, ORVO_PROP_BOOLEAN, orvoi_CastLight, "L"},
	{orvoi_CastShadows, ORVO_PROP_BOOLEAN, orvoi_CastShadows, "L"},
	{orvoi_Color, ORVO_PROP_COLOR, orvoi_Color, "RRR"},
	{orvoi_ConeAngle, ORVO_PROP_NUMBER, orvoi_ConeAngle, "R"},
	{orvoi_HotSpot, ORVO_PROP_NUMBER, orvoi_HotSpot, "R"},
	{orvoi_Intensity, ORVO_PROP_NUMBER, orvoi_Intensity, "R"},
	{orvoi_LightType, ORVO_PROP_INTEGER, orvoi_LightType, "L"},
};

// The film size is one child holding width and height.
constexpr row camera_rows[] = {
	{orvoi_ApertureMode, ORVO_PROP_INTEGER, orvoi_ApertureMode, "L"},
	{orvoi_AspectH, ORVO_PROP_NUMBER, orvoi_AspectH, "R"},
	{orvoi_AspectRatioMode, ORVO_PROP_INTEGER, orvoi_AspectType, "L"},
	{orvoi_AspectW, ORVO_PROP_NUMBER, orvoi_AspectW, "R"},
	{orvoi_FieldOfView, ORVO_PROP_NUMBER, orvoi_Aperture, "R"},
	{orvoi_FieldOfViewX, ORVO_PROP_NUMBER, orvoi_FieldOfViewXProperty, "R"},
	{orvoi_FieldOfViewY, ORVO_PROP_NUMBER, orvoi_FieldOfViewYProperty, "R"},
	{orvoi_FilmHeight, ORVO_PROP_NUMBER, orvoi_CameraAperture, "_R"},
	{orvoi_FilmSqueezeRatio, ORVO_PROP_NUMBER, orvoi_SqueezeRatio, "R"},
	{orvoi_FilmWidth, ORVO_PROP_NUMBER, orvoi_CameraAperture, "R_"},
	{orvoi_FocalLength, ORVO_PROP_NUMBER, orvoi_FocalLength, "R"},
};

// "ShadingModel" keeps the colour type that these files' readers have
// always given it, although its value is a text.
constexpr row material_rows[] = {
	{orvoi_AmbientColor, ORVO_PROP_COLOR, orvoi_Ambient, "RRR"},
	{orvoi_DiffuseColor, ORVO_PROP_COLOR, orvoi_Diffuse, "RRR"},
	{orvoi_EmissiveColor, ORVO_PROP_COLOR, orvoi_Emissive, "RRR"},
	{orvoi_ShadingModel, ORVO_PROP_COLOR, orvoi_ShadingModel, "S"},
	{orvoi_Shininess, ORVO_PROP_NUMBER, orvoi_Shininess, "R"},
	{orvoi_SpecularColor, ORVO_PROP_COLOR, orvoi_Specular, "RRR"},
};

constexpr row bone_rows[] = {
	{orvoi_Size, ORVO_PROP_NUMBER, orvoi_Size, "R"},
};

// The "TimeMode" that stands for a custom frame rate.
constexpr int64_t time_mode_custom = 14;

template <size_t N> bool read_table(orvoi_context *ctx, const orvoi_node *node, const row (&rows)[N], orvo_props *props)
{
	props->props.data = (orvo_prop *)(void *)orvoi_zero_size_buffer;
	props->props.count = 0;
	props->num_animated = 0;
	props->defaults = nullptr;
	if (!node) return true;
	orvo_prop *array = orvoi_push_zero<orvo_prop>(&ctx->result, N);
	if (!array) return orvoi_fail(ctx, nullptr);
	size_t count = orvoi_read_legacy_props(node, array, rows, N);
	if (count > 0) props->props = orvo_list<orvo_prop>{array, count};
	return true;
}

// An attribute element of `type` made from the model's own info (synthetic
// id, the model's name) and the properties its table reads from `source`.
template <typename T, size_t N>
bool read_attribute(orvoi_context *ctx, const orvoi_node *source, const orvoi_object_info *info,
                    const row (&rows)[N], orvo_element_type type)
{
	orvoi_object_info attrib = *info;
	if (!read_table(ctx, source, rows, &attrib.props)) return false;
	return orvoi_push_element<T>(ctx, &attrib, type) != nullptr;
}

// The frame rate of a "FrameRate" child: a number, or a text that is one
// decimal number as a whole. False when there is none.
bool frame_rate_value(const orvoi_node *node, double *rate)
{
	if (const orvoi_value *number = orvoi_value_number(node, 0)) {
		*rate = number->real;
		return true;
	}
	orvo_string text;
	if (!orvoi_value_text(node, 0, &text) || text.length == 0) return false;
	const char *end = nullptr;
	double value = orvoi_parse_double(text.data, text.length, &end, orvoi_parse_double_init_flags());
	if (end != text.data + text.length) return false;
	*rate = value;
	return true;
}

orvo_prop frame_rate_prop(const char *name, orvo_prop_type type, double value)
{
	orvo_prop prop = {};
	prop.name = orvo_string{name, strlen(name)};
	prop.internal_key = orvoi_prop_key(prop.name.data, prop.name.length);
	prop.type = type;
	prop.flags = ORVO_PROP_FLAG_SYNTHETIC | ORVO_PROP_FLAG_VALUE_REAL;
	prop.value_str = orvo_string{orvoi_empty_char, 0};
	prop.value_real = value;
	prop.value_int = orvoi_saturate_int64(value);
	return prop;
}

} // namespace

bool orvoi_read_legacy_prop(const orvoi_node *child, orvo_prop *prop, const char *format)
{
	int64_t value_int = 0;
	double reals[4] = {0.0, 0.0, 0.0, 0.0};
	size_t num_reals = 0;
	orvo_string value_str = {orvoi_empty_char, 0};
	orvo_blob value_blob = {nullptr, 0};

	size_t slot = 0;
	for (const char *f = format; *f; f++, slot++) {
		switch (*f) {
		case 'L': {
			const orvoi_value *value = orvoi_value_number(child, slot);
			if (!value) return false;
			value_int = value->integer;
			reals[0] = (double)value->integer;
			num_reals = 1;
			break;
		}
		case 'R': {
			const orvoi_value *value = orvoi_value_number(child, slot);
			if (!value || num_reals >= 4) return false;
			if (num_reals == 0) value_int = orvoi_saturate_int64(value->real);
			reals[num_reals++] = value->real;
			break;
		}
		case 'S': {
			const orvoi_value *value = orvoi_value_string(child, slot);
			if (!value || !orvoi_string_text(value, &value_str)) return false;
			if (value->length > 0) value_blob = orvo_blob{value->data, value->length};
			break;
		}
		default: break; // '_': a value that the row does not use
		}
	}

	prop->value_int = value_int;
	prop->value_vec4 = orvo_vec4{reals[0], reals[1], reals[2], reals[3]};
	prop->value_str = value_str;
	prop->value_blob = value_blob;
	return true;
}

size_t orvoi_read_legacy_props(const orvoi_node *node, orvo_prop *props, const orvoi_legacy_prop_row *rows,
                               size_t num_rows)
{
	size_t count = 0;
	for (size_t i = 0; i < num_rows; i++) {
		const row &r = rows[i];
		const orvoi_node *child = orvoi_find_child(node->num_children, node->children, r.child);
		if (!child) continue;
		orvo_prop prop = {};
		if (!orvoi_read_legacy_prop(child, &prop, r.format)) continue;
		prop.name = orvo_string{r.name, strlen(r.name)};
		prop.internal_key = orvoi_prop_key(prop.name.data, prop.name.length);
		prop.type = r.type;
		prop.flags = 0;
		props[count++] = prop;
	}
	return count;
}

bool orvoi_read_legacy_light(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info)
{
	return read_attribute<orvo_light>(ctx, node, info, light_rows, ORVO_ELEMENT_LIGHT);
}

bool orvoi_read_legacy_camera(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info)
{
	return read_attribute<orvo_camera>(ctx, node, info, camera_rows, ORVO_ELEMENT_CAMERA);
}

bool orvoi_read_legacy_limb_node(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info)
{
	// Bones keep their size in a "Properties" child rather than on the model.
	const orvoi_node *props = orvoi_find_child(node->num_children, node->children, orvoi_Properties);
	orvoi_object_info attrib = *info;
	if (!read_table(ctx, props, bone_rows, &attrib.props)) return false;
	return orvoi_read_bone(ctx, node, &attrib, orvoi_LimbNode);
}

bool orvoi_read_legacy_material(orvoi_context *ctx, orvoi_node *node, uint64_t *fbx_id, orvo_string name)
{
	orvo_props props;
	if (!read_table(ctx, node, material_rows, &props)) return false;
	return orvoi_push_legacy_element(ctx, fbx_id, node, name, &props, sizeof(orvo_material), ORVO_ELEMENT_MATERIAL) !=
	       nullptr;
}

bool orvoi_read_legacy_link(orvoi_context *ctx, orvoi_node *node, uint64_t *fbx_id, orvo_string name)
{
	// The cluster's weights and matrices belong to skinning, which a load
	// does not evaluate; the element keeps the bone link intact.
	return orvoi_push_legacy_element(ctx, fbx_id, node, name, nullptr, sizeof(orvo_skin_cluster),
	                                 ORVO_ELEMENT_SKIN_CLUSTER) != nullptr;
}

bool orvoi_read_legacy_settings(orvoi_context *ctx, const orvoi_node *node)
{
	orvoi_fbx_content_state *content = &ctx->fbx.content;
	if (content->legacy_settings_read) return true;
	content->legacy_settings_read = true;

	const orvoi_node *child = orvoi_find_child(node->num_children, node->children, orvoi_FrameRate);
	double rate = 0.0;
	if (!child || !frame_rate_value(child, &rate) || !(rate > 0.0)) return true;

	// The two entries go in front so that, after sorting, entries of the
	// same name that the global settings already hold come last and win the
	// de-duplication.
	orvo_props *settings = &ctx->build.scene.file_settings.props;
	size_t old_count = settings->props.data ? settings->props.count : 0;
	size_t count = old_count + 2;
	orvo_prop *list = orvoi_push_zero<orvo_prop>(&ctx->result, count);
	if (!list) return orvoi_fail(ctx, nullptr);
	list[0] = frame_rate_prop(orvoi_CustomFrameRate, ORVO_PROP_NUMBER, rate);
	list[1] = frame_rate_prop(orvoi_TimeMode, ORVO_PROP_INTEGER, (double)time_mode_custom);
	if (old_count > 0) memcpy(list + 2, settings->props.data, old_count * sizeof(orvo_prop));

	if (count > 32 && !orvoi_grow_array(&ctx->ator_tmp, &content->sort_scratch, &content->sort_scratch_cap, count))
		return orvoi_fail(ctx, nullptr);
	orvoi_sort_properties(list, count, count > 32 ? content->sort_scratch : nullptr);
	settings->props = orvo_list<orvo_prop>{list, count};
	orvoi_deduplicate_properties(settings);
	return true;
}
