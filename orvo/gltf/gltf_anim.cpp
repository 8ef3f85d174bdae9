// glTF animations as the scene's animation records: each animation a
// stack with one layer, each channel an animated value holding its sampler
// (key times, values, interpolation), connected to the scene node of the
// glTF node's first placement under the property it drives, as FBX files
// connect theirs. Read unless `skip_animation`.

#include "orvo/gltf/gltf_internal.h"

#include "orvo/scene/elements.h"
#include "orvo/scene/finalize.h"

namespace {

// Links a channel's target path to the property it is connected under and to the number of values
// each key must hold.
struct path_target {
	const char *path;
	const char *prop;
	uint32_t components; // 0: as many as the node's mesh has morph targets
};

// Rotation has four components because glTF stores quaternions, even though the property name is
// the one used for FBX rotations. A path that is not listed here makes read_channel skip the
// channel.
constexpr path_target path_targets[] = {
	{"translation", "Lcl Translation", 3},
	{"rotation", "Lcl Rotation", 4},
	{"scale", "Lcl Scaling", 3},
	{"weights", "weights", 0},
};

// Puts `text` in the string pool and hands back the pooled pointer, which the connection made in
// read_channel uses as its property name.
bool pooled_text(orvoi_context *ctx, const char *text, orvo_string *out)
{
	size_t length = strlen(text);
	const char *pooled = orvoi_push_string(&ctx->string_pool, text, &length, true, false);
	if (!pooled) return orvoi_fail(ctx, nullptr);
	*out = orvo_string{pooled, length};
	return true;
}

// Reads sampler `index` of `animation` for a channel of `components`
// values per key (0: whatever the output holds per key).
bool read_sampler(orvoi_context *ctx, const orvoi_json_value *animation, const char *anim_path, uint64_t index,
                  uint32_t components, orvo_anim_sampler *out, double *end_time)
{
	char path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(path, sizeof(path), "%s.samplers[%zu]", anim_path, index);
	const orvoi_json_value *samplers = orvoi_json_find(animation, "samplers");
	// The sampler index comes straight from the file, so it is compared with the array's length
	// before items[index] is touched.
	if (!samplers || samplers->type != ORVOI_JSON_ARRAY || index >= samplers->length ||
	    samplers->items[index].type != ORVOI_JSON_OBJECT) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s: no such sampler", path);
	}
	const orvoi_json_value *json = &samplers->items[index];
	out->interpolation = ORVO_INTERPOLATION_LINEAR;
	// Values stored for each key and component. Cubic splines keep three: in-tangent, value and
	// out-tangent.
	uint32_t per_key = 1;
	// An absent mode leaves the linear default set above; an unknown one is an error instead of
	// falling back to it.
	if (const orvoi_json_value *mode = orvoi_json_find(json, "interpolation")) {
		if (mode->type != ORVOI_JSON_STRING) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.interpolation", path);
		if (strcmp(mode->string, "STEP") == 0) out->interpolation = ORVO_INTERPOLATION_CONSTANT_PREV;
		else if (strcmp(mode->string, "CUBICSPLINE") == 0) out->interpolation = ORVO_INTERPOLATION_CUBIC, per_key = 3;
		else if (strcmp(mode->string, "LINEAR") != 0) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.interpolation: %s", path, mode->string);
		}
	}
	uint64_t input = 0, output = 0;
	if (!orvoi_gltf_get_uint(ctx, json, "input", path, &input, nullptr)) return false;
	if (!orvoi_gltf_get_uint(ctx, json, "output", path, &output, nullptr)) return false;
	char input_path[ORVOI_GLTF_PATH_SIZE], output_path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(input_path, sizeof(input_path), "%s.input", path);
	orvoi_format(output_path, sizeof(output_path), "%s.output", path);
	// Key times must be scalars, while the output may have up to four components per element. Its
	// shape is not matched to the channel; only the total number of values is, below.
	orvoi_gltf_accessor in_acc, out_acc;
	if (!orvoi_gltf_get_accessor(ctx, input, input_path, 1, 1, &in_acc)) return false;
	if (!orvoi_gltf_get_accessor(ctx, output, output_path, 1, 4, &out_acc)) return false;
	uint64_t keys = in_acc.count;
	uint64_t reals = out_acc.count * out_acc.components;
	// Also protects the division by keys below and the access to times[keys - 1] at the end.
	if (keys == 0) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s: no keys", input_path);
	// For morph weights the number per key follows from the data: 10 scalars for 5 linear keys
	// give 10 / (5 * 1) = 2 weights.
	if (components == 0) components = (uint32_t)(reals / (keys * per_key));
	// The product catches remainders that the division dropped: 11 scalars for 5 keys also give 2,
	// but 5 * 1 * 2 is not 11. A cubic translation with 5 keys needs 5 * 3 * 3 = 45 values, that
	// is 15 VEC3 elements.
	if (components == 0 || reals != keys * per_key * components) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s: %zu values for %zu keys", output_path, reals, keys);
	}
	// Taken from ctx->result because the sampler's lists point at these arrays directly instead of
	// copying them.
	double *times = orvoi_push<double>(&ctx->result, (size_t)keys);
	double *values = orvoi_push<double>(&ctx->result, (size_t)reals);
	if (!times || !values) return orvoi_fail(ctx, nullptr);
	if (!orvoi_gltf_read_reals(ctx, &in_acc, input_path, times, 1, 0.0, 0.0)) return false;
	// The destination width is the accessor's own, so the values end up packed in file order and
	// the fill arguments go unused.
	if (!orvoi_gltf_read_reals(ctx, &out_acc, output_path, values, out_acc.components, 0.0, 0.0)) return false;
	for (uint64_t k = 1; k < keys; k++) {
		// Written as a negated <= so that a NaN time fails too. Equal neighbouring times are
		// allowed.
		if (!(times[k - 1] <= times[k])) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s: key %zu goes back in time", input_path, k);
		}
	}
	// The times are in ascending order, so the last one is the sampler's latest. The caller passes
	// the same end_time for every channel of an animation, which makes it a running maximum.
	if (times[keys - 1] > *end_time) *end_time = times[keys - 1];
	out->times = orvo_list<double>{times, (size_t)keys};
	out->values = orvo_list<double>{values, (size_t)reals};
	out->components = components;
	return true;
}

// Turns channel `c` into an animated value on the given layer. The caller must have checked that
// "channels" is an array and that `c` is within it. A true result can also mean that the channel
// was skipped.
bool read_channel(orvoi_context *ctx, const orvoi_json_value *animation, const char *anim_path, size_t c,
                  uint64_t layer_id, double *end_time)
{
	char path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(path, sizeof(path), "%s.channels[%zu]", anim_path, (uint64_t)c);
	const orvoi_json_value *channel = &orvoi_json_find(animation, "channels")->items[c];
	if (channel->type != ORVOI_JSON_OBJECT) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", path);
	bool ok = true;
	const orvoi_json_value *target = orvoi_gltf_get_object(ctx, channel, "target", path, &ok);
	if (!ok) return false;
	if (!target) return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.target", path);
	char target_path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(target_path, sizeof(target_path), "%s.target", path);
	const orvoi_json_value *target_name = orvoi_json_find(target, "path");
	if (!target_name || target_name->type != ORVOI_JSON_STRING) {
		return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.path", target_path);
	}
	// Stays null for a path that is not in the table, which is a reason to skip the channel, not
	// an error.
	const path_target *kind = nullptr;
	for (const path_target &t : path_targets) {
		if (strcmp(t.path, target_name->string) == 0) kind = &t;
	}
	uint64_t node = 0;
	bool has_node = false;
	if (!orvoi_gltf_get_ref(ctx, target, "node", target_path, "nodes", &node, &has_node)) return false;
	// Channels of extensions (pointer animation) and of nodes outside the
	// scene drive nothing this reader places.
	if (!kind || !has_node || !ctx->gltf.node_fbx_ids || ctx->gltf.node_fbx_ids[node] == 0) return true;

	// Read only once the channel is known to drive a placed node, so skipped channels add no
	// element and their samplers are not validated. Channels that share a sampler each read their
	// own copy of it.
	uint64_t sampler = 0;
	if (!orvoi_gltf_get_uint(ctx, channel, "sampler", path, &sampler, nullptr)) return false;
	uint64_t value_id = 0;
	orvo_anim_value *value = orvoi_push_synthetic_element<orvo_anim_value>(ctx, &value_id, nullptr, nullptr,
	                                                                       ORVO_ELEMENT_ANIM_VALUE);
	if (!value) return false;
	if (!read_sampler(ctx, animation, anim_path, sampler, kind->components, &value->sampler, end_time)) return false;
	orvo_string prop;
	if (!pooled_text(ctx, kind->prop, &prop)) return false;
	// Two links are needed: one puts the value on the layer, the other ties it to the node under
	// the named property.
	return orvoi_connect_oo(ctx, value_id, layer_id) && orvoi_connect_op(ctx, value_id, ctx->gltf.node_fbx_ids[node], prop);
}

} // namespace

// Runs through the animations in file order and stops at the first error. It reads
// ctx->gltf.node_fbx_ids through read_channel, so node ids must be assigned beforehand; without
// them each channel that is otherwise valid is skipped.
bool orvoi_gltf_read_animations(orvoi_context *ctx)
{
	if (ctx->opts.skip_animation) return true;
	size_t count = orvoi_gltf_count(ctx, "animations");
	for (size_t a = 0; a < count; a++) {
		char path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(path, sizeof(path), "animations[%zu]", (uint64_t)a);
		const orvoi_json_value *animation = orvoi_gltf_item(ctx, "animations", a);
		if (!animation || animation->type != ORVOI_JSON_OBJECT) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", path);
		}
		uint64_t stack_id = 0, layer_id = 0;
		orvo_anim_stack *stack =
		    orvoi_push_synthetic_element<orvo_anim_stack>(ctx, &stack_id, nullptr, nullptr, ORVO_ELEMENT_ANIM_STACK);
		orvo_anim_layer *layer =
		    orvoi_push_synthetic_element<orvo_anim_layer>(ctx, &layer_id, nullptr, nullptr, ORVO_ELEMENT_ANIM_LAYER);
		// One test covers both elements and the link, and the link is tried only if both pushes
		// succeeded.
		if (!stack || !layer || !orvoi_connect_oo(ctx, layer_id, stack_id)) return false;
		const orvoi_json_value *name = orvoi_json_find(animation, "name");
		if (name && name->type == ORVOI_JSON_STRING) {
			size_t length = name->length;
			const char *pooled = orvoi_push_string(&ctx->string_pool, name->string, &length, true, false);
			if (!pooled) return orvoi_fail(ctx, nullptr);
			stack->element.name = orvo_string{pooled, length};
			// Stack and layer share the same pooled text. An animation without a string name
			// leaves both names as the push set them.
			layer->element.name = stack->element.name;
		}
		layer->weight = 1.0;
		const orvoi_json_value *channels = orvoi_json_find(animation, "channels");
		// A missing list is an error, but an empty one passes and yields a stack without animated
		// values that ends at 0.
		if (!channels || channels->type != ORVOI_JSON_ARRAY) {
			return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.channels", path);
		}
		// Reset for each animation. Starting from 0 means that the end is never negative, even if
		// all key times are.
		double end_time = 0.0;
		for (size_t c = 0; c < channels->length; c++) {
			if (!read_channel(ctx, animation, path, c, layer_id, &end_time)) return false;
		}
		// Set after the loop, once all channels have raised it. Skipped channels do not count: if
		// the only channel with keys up to 8 seconds drives an unplaced node, the stack ends at
		// the latest key of the others.
		stack->time_end = end_time;
	}
	return true;
}
