// FBX animation curves: the keys of one "AnimationCurve" with their times
// (in ticks of the file's time base), values, interpolation and tangents.
// Key attributes are shared by runs of keys ("KeyAttrRefCount"); each
// attribute holds the interpolation flags and four 32-bit words: the
// right slope, the next key's left slope, the two tangent weights packed
// as ten-thousandths, and a velocity that evaluation does not use.
//
// Curves whose arrays do not fit together are dropped with the warning
// "Missing geometry data" (under `strict_parsing` the load fails with
// "Bad animation curve"): the property they drive keeps its value.

#include "orvo/fbx/anim_reader.h"

#include "orvo/scene/finalize.h"

#include <string.h>

namespace {

enum key_flags : uint32_t {
	KEY_CONSTANT = 0x2,
	KEY_LINEAR = 0x4,
	KEY_CUBIC = 0x8,
	KEY_CONSTANT_NEXT = 0x100,
	KEY_WEIGHTED_RIGHT = 0x1000000,
	KEY_WEIGHTED_NEXT_LEFT = 0x2000000,
};

constexpr double default_weight = 1.0 / 3.0;

bool drop_curve(orvoi_context *ctx, const orvo_anim_curve *curve, const char *reason, size_t a, size_t b)
{
	char detail[160];
	orvoi_format(detail, sizeof(detail), reason, a, b);
	const char *name = curve->element.name.length > 0 ? curve->element.name.data : "";
	if (ctx->opts.strict_parsing) {
		return orvoi_failf(ctx, "$Bad animation curve", "curve %u \"%s\": %s", curve->element.element_id, name, detail);
	}
	return orvoi_warnf(&ctx->warnings, ORVO_WARN_GEOMETRY_DATA_MISSING, curve->element.element_id,
	                   "Missing geometry data: animation curve \"%s\" dropped, %s", name, detail);
}

// The four words of an attribute as raw bits: floats or, in newer text
// files, integers holding the float bits.
uint32_t attr_word(const orvoi_value_array *data, size_t index)
{
	uint32_t bits;
	memcpy(&bits, (const char *)data->data + index * 4, 4);
	return bits;
}

float bits_to_float(uint32_t bits)
{
	float f;
	memcpy(&f, &bits, 4);
	return f;
}

orvo_interpolation interpolation_of(uint32_t flags)
{
	if (flags & KEY_CONSTANT) return flags & KEY_CONSTANT_NEXT ? ORVO_INTERPOLATION_CONSTANT_NEXT : ORVO_INTERPOLATION_CONSTANT_PREV;
	if (flags & KEY_CUBIC) return ORVO_INTERPOLATION_CUBIC;
	return ORVO_INTERPOLATION_LINEAR;
}

} // namespace

bool orvoi_read_anim_curve(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info)
{
	orvo_anim_curve *curve = orvoi_push_element<orvo_anim_curve>(ctx, info, ORVO_ELEMENT_ANIM_CURVE);
	if (!curve) return false;
	curve->keyframes = orvoi_empty_list<orvo_keyframe>();
	if (ctx->opts.skip_animation) return true;

	const orvoi_value_array *times = orvoi_find_array(node->num_children, node->children, orvoi_KeyTime, 'l');
	const orvoi_value_array *values = orvoi_find_array(node->num_children, node->children, orvoi_KeyValueFloat, 'r');
	const orvoi_value_array *flags = orvoi_find_array(node->num_children, node->children, orvoi_KeyAttrFlags, 'i');
	const orvoi_value_array *data = orvoi_find_array(node->num_children, node->children, orvoi_KeyAttrDataFloat, 'f');
	if (!data) data = orvoi_find_array(node->num_children, node->children, orvoi_KeyAttrDataFloat, 'i');
	const orvoi_value_array *refs = orvoi_find_array(node->num_children, node->children, orvoi_KeyAttrRefCount, 'i');
	if (!times || !values) return true;
	if (times->count != values->count) return drop_curve(ctx, curve, "%zu key times for %zu values", times->count, values->count);
	size_t n = times->count;
	if (n == 0) return true;
	size_t num_attrs = flags ? flags->count : 0;
	if (data && data->count < num_attrs * 4) {
		return drop_curve(ctx, curve, "%zu attribute words for %zu attributes", data->count, num_attrs);
	}

	orvo_keyframe *keys = orvoi_push_zero<orvo_keyframe>(&ctx->result, n);
	if (!keys) return orvoi_fail(ctx, nullptr);
	const int64_t *ticks = (const int64_t *)times->data;
	const double *reals = (const double *)values->data;
	double tick = ctx->fbx.content.ktime_second > 0 ? (double)ctx->fbx.content.ktime_second : 46186158000.0;

	// Attribute `a` serves the next `refs[a]` keys; without counts one
	// attribute serves them all.
	size_t attr = 0, left_in_attr = refs && refs->count > 0 ? (size_t)((const int32_t *)refs->data)[0] : n;
	for (size_t i = 0; i < n; i++) {
		while (left_in_attr == 0 && refs && attr + 1 < refs->count && attr + 1 < num_attrs) {
			attr++;
			left_in_attr = (size_t)((const int32_t *)refs->data)[attr];
		}
		if (left_in_attr > 0) left_in_attr--;
		orvo_keyframe &k = keys[i];
		k.time = (double)ticks[i] / tick;
		k.value = reals[i];
		k.interpolation = ORVO_INTERPOLATION_LINEAR;
		k.right_weight = default_weight;
		if (i > 0 && !(keys[i - 1].time <= k.time)) {
			return drop_curve(ctx, curve, "key %zu goes back in time (of %zu keys)", i, n);
		}
		if (attr >= num_attrs) continue;
		uint32_t f = (uint32_t)((const int32_t *)flags->data)[attr];
		k.interpolation = interpolation_of(f);
		if (!data) continue;
		k.right_slope = bits_to_float(attr_word(data, attr * 4));
		double next_left_slope = bits_to_float(attr_word(data, attr * 4 + 1));
		uint32_t weights = attr_word(data, attr * 4 + 2);
		if (f & KEY_WEIGHTED_RIGHT) k.right_weight = (double)(weights & 0xFFFF) / 10000.0;
		double next_left_weight = f & KEY_WEIGHTED_NEXT_LEFT ? (double)(weights >> 16) / 10000.0 : default_weight;
		// The left tangent belongs to the next key.
		if (i + 1 < n) {
			keys[i + 1].left_slope = next_left_slope;
			keys[i + 1].left_weight = next_left_weight;
		}
	}
	for (size_t i = 0; i < n; i++) {
		if (keys[i].left_weight == 0.0) keys[i].left_weight = default_weight;
	}
	curve->keyframes = orvo_list<orvo_keyframe>{keys, n};
	return true;
}
