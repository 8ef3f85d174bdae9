// Animations: the links between their records once the connections are
// resolved (stacks hold layers, layers hold animated values, values drive
// a property of a node or blend channel through up to three curves or a
// glTF sampler), and the scene posed at a moment of one animation: node
// transforms through the full transform chain of each node (pivots,
// offsets, pre- and post-rotations, inherit types), blend channel weights
// and glTF morph weights. A moment before the first key of a curve holds
// the first key's value, one past its last key the last key's value.

#include "orvo/scene/anim.h"

#include "orvo/scene/connected.h"
#include "orvo/scene/finalize.h"
#include "orvo/scene/props.h"
#include "orvo/scene/skin_math.h"
#include "orvo/scene/transforms.h"

#include <math.h>
#include <string.h>

namespace {

bool same_text(orvo_string a, const char *b)
{
	size_t length = strlen(b);
	return a.length == length && memcmp(a.data, b, length) == 0;
}

orvo_anim_target target_kind_of(const orvo_element *target, orvo_string prop)
{
	if (target->type == ORVO_ELEMENT_NODE) {
		if (same_text(prop, "Lcl Translation")) return ORVO_ANIM_TARGET_TRANSLATION;
		if (same_text(prop, "Lcl Rotation")) return ORVO_ANIM_TARGET_ROTATION;
		if (same_text(prop, "Lcl Scaling")) return ORVO_ANIM_TARGET_SCALING;
		if (same_text(prop, "weights")) return ORVO_ANIM_TARGET_MORPH_WEIGHTS;
	}
	if (target->type == ORVO_ELEMENT_BLEND_CHANNEL && same_text(prop, "DeformPercent")) {
		return ORVO_ANIM_TARGET_DEFORM_PERCENT;
	}
	return ORVO_ANIM_TARGET_OTHER;
}

int component_of(orvo_string prop)
{
	if (same_text(prop, "d|X") || same_text(prop, "d|DeformPercent")) return 0;
	if (same_text(prop, "d|Y")) return 1;
	if (same_text(prop, "d|Z")) return 2;
	return -1;
}

void link_value(orvo_anim_value *value, double *begin, double *end)
{
	value->target = nullptr;
	value->target_prop = orvo_string{orvoi_empty_char, 0};
	for (const orvo_connection &c : value->element.src_connections) {
		if (c.dst_prop.length == 0) continue;
		value->target = c.dst;
		value->target_prop = c.dst_prop;
		value->target_kind = target_kind_of(c.dst, c.dst_prop);
		break;
	}
	for (const orvo_connection &c : value->element.dst_connections) {
		if (c.src->type != ORVO_ELEMENT_ANIM_CURVE) continue;
		int component = component_of(c.dst_prop);
		if (component < 0 || value->curves[component]) continue;
		orvo_anim_curve *curve = (orvo_anim_curve *)c.src;
		value->curves[component] = curve;
		if (curve->keyframes.count == 0) continue;
		*begin = fmin(*begin, curve->keyframes.data[0].time);
		*end = fmax(*end, curve->keyframes.data[curve->keyframes.count - 1].time);
	}
	const orvo_anim_sampler &s = value->sampler;
	if (s.times.count > 0) {
		*begin = fmin(*begin, s.times.data[0]);
		*end = fmax(*end, s.times.data[s.times.count - 1]);
	}
}

// -- Curves and samplers ------------------------------------------------------------

// The cubic Bezier of one segment at `t`: time and value control points
// from the slopes and weights of its two keys. The time polynomial rises
// monotonically for weights in [0, 1]; bisection finds its parameter.
double bezier_segment(const orvo_keyframe &a, const orvo_keyframe &b, double t)
{
	double dx = b.time - a.time;
	double wr = fmin(fmax(a.right_weight, 0.0), 1.0), wl = fmin(fmax(b.left_weight, 0.0), 1.0);
	double x0 = a.time, x1 = a.time + wr * dx, x2 = b.time - wl * dx, x3 = b.time;
	double y0 = a.value, y1 = a.value + a.right_slope * wr * dx, y2 = b.value - b.left_slope * wl * dx, y3 = b.value;
	double lo = 0.0, hi = 1.0, u = (t - a.time) / dx;
	for (int i = 0; i < 60; i++) {
		double v = 1.0 - u;
		double x = v * v * v * x0 + 3 * v * v * u * x1 + 3 * v * u * u * x2 + u * u * u * x3;
		if (fabs(x - t) <= 1e-12 * fmax(fabs(dx), 1e-300)) break;
		if (x < t) lo = u;
		else hi = u;
		u = 0.5 * (lo + hi);
	}
	double v = 1.0 - u;
	return v * v * v * y0 + 3 * v * v * u * y1 + 3 * v * u * u * y2 + u * u * u * y3;
}

// The segment of `count` ascending times that holds `t`: the last index
// whose time is at most `t`.
size_t segment_of(const double *times, size_t stride, size_t count, double t)
{
	size_t lo = 0, hi = count - 1;
	while (lo < hi) {
		size_t mid = lo + (hi - lo + 1) / 2;
		if (times[mid * stride] <= t) lo = mid;
		else hi = mid - 1;
	}
	return lo;
}

orvo_quat quat_normalized(orvo_quat q)
{
	double length = sqrt(orvoi_quat_dot(q, q));
	return length > 0.0 ? orvoi_quat_scale(q, 1.0 / length) : orvo_quat{0, 0, 0, 1};
}

orvo_quat slerp(orvo_quat a, orvo_quat b, double u)
{
	double d = orvoi_quat_dot(a, b);
	if (d < 0.0) b = orvoi_quat_scale(b, -1.0), d = -d;
	if (d > 0.9995) return quat_normalized(orvoi_quat_add(orvoi_quat_scale(a, 1.0 - u), orvoi_quat_scale(b, u)));
	double theta = acos(d), s = sin(theta);
	return quat_normalized(
	    orvoi_quat_add(orvoi_quat_scale(a, sin((1.0 - u) * theta) / s), orvoi_quat_scale(b, sin(u * theta) / s)));
}

// Element `component` of key `k`'s value (the middle of a cubic triple).
double sampler_value(const orvo_anim_sampler &s, size_t k, uint32_t component, uint32_t part)
{
	size_t per_key = s.interpolation == ORVO_INTERPOLATION_CUBIC ? 3 : 1;
	size_t slot = s.interpolation == ORVO_INTERPOLATION_CUBIC ? part : 0;
	return s.values.data[(k * per_key + slot) * s.components + component];
}

bool is_rotation(const orvo_anim_value &value) { return value.target_kind == ORVO_ANIM_TARGET_ROTATION; }

} // namespace

double orvoi_evaluate_curve(const orvo_anim_curve *curve, double t, double fallback, bool cubic_as_linear)
{
	size_t n = curve->keyframes.count;
	if (n == 0) return fallback;
	const orvo_keyframe *keys = curve->keyframes.data;
	if (t <= keys[0].time) return keys[0].value;
	if (t >= keys[n - 1].time) return keys[n - 1].value;
	size_t k = segment_of(&keys[0].time, sizeof(orvo_keyframe) / sizeof(double), n, t);
	const orvo_keyframe &a = keys[k], &b = keys[k + 1];
	double dx = b.time - a.time;
	if (!(dx > 0.0)) return b.value;
	switch (a.interpolation) {
	case ORVO_INTERPOLATION_CONSTANT_PREV: return a.value;
	case ORVO_INTERPOLATION_CONSTANT_NEXT: return b.value;
	case ORVO_INTERPOLATION_CUBIC:
		if (!cubic_as_linear) return bezier_segment(a, b, t);
		[[fallthrough]];
	default: return a.value + (b.value - a.value) * ((t - a.time) / dx);
	}
}

void orvoi_evaluate_sampler(const orvo_anim_sampler *s, bool rotation, double t, double *out)
{
	size_t n = s->times.count;
	uint32_t c = s->components;
	if (n == 0) return;
	size_t k = t <= s->times.data[0] ? 0 : segment_of(s->times.data, 1, n, t);
	double t0 = s->times.data[k];
	if (k + 1 >= n || t <= t0 || s->interpolation == ORVO_INTERPOLATION_CONSTANT_PREV) {
		for (uint32_t i = 0; i < c; i++) out[i] = sampler_value(*s, k, i, 1);
		return;
	}
	double dt = s->times.data[k + 1] - t0;
	double u = (t - t0) / dt;
	if (s->interpolation == ORVO_INTERPOLATION_CUBIC) {
		// Hermite by the out-tangent of the key and the in-tangent of the
		// next, scaled by the segment's length.
		double u2 = u * u, u3 = u2 * u;
		double h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
		for (uint32_t i = 0; i < c; i++) {
			out[i] = h00 * sampler_value(*s, k, i, 1) + h10 * dt * sampler_value(*s, k, i, 2) +
			         h01 * sampler_value(*s, k + 1, i, 1) + h11 * dt * sampler_value(*s, k + 1, i, 0);
		}
		if (rotation && c == 4) {
			orvo_quat q = quat_normalized(orvo_quat{out[0], out[1], out[2], out[3]});
			out[0] = q.x, out[1] = q.y, out[2] = q.z, out[3] = q.w;
		}
		return;
	}
	if (rotation && c == 4) {
		orvo_quat a = {sampler_value(*s, k, 0, 1), sampler_value(*s, k, 1, 1), sampler_value(*s, k, 2, 1),
		               sampler_value(*s, k, 3, 1)};
		orvo_quat b = {sampler_value(*s, k + 1, 0, 1), sampler_value(*s, k + 1, 1, 1), sampler_value(*s, k + 1, 2, 1),
		               sampler_value(*s, k + 1, 3, 1)};
		orvo_quat q = slerp(quat_normalized(a), quat_normalized(b), u);
		out[0] = q.x, out[1] = q.y, out[2] = q.z, out[3] = q.w;
		return;
	}
	for (uint32_t i = 0; i < c; i++) {
		double a = sampler_value(*s, k, i, 1), b = sampler_value(*s, k + 1, i, 1);
		out[i] = a + (b - a) * u;
	}
}

bool orvoi_link_animations(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	for (orvo_anim_layer *layer : scene->anim_layers) {
		if (!orvoi_connected_sources(ctx, &layer->element, ORVO_ELEMENT_ANIM_VALUE, &layer->values)) return false;
		// FBX layers give their weight in percent and their blend mode; glTF
		// layers have neither (their reader sets the weight).
		if (layer->weight == 0.0) layer->weight = orvo_find_real(&layer->element.props, "Weight", 100.0) / 100.0;
		layer->blend_mode = ORVO_ANIM_BLEND_OVERRIDE_PASSTHROUGH;
		if (ctx->format == ORVO_FILE_FORMAT_FBX) {
			int64_t mode = orvo_find_int(&layer->element.props, "BlendMode", 0);
			if (mode >= 0 && mode <= 2) layer->blend_mode = (orvo_anim_blend_mode)mode;
		}
	}
	for (orvo_anim_stack *stack : scene->anim_stacks) {
		if (!orvoi_connected_sources(ctx, &stack->element, ORVO_ELEMENT_ANIM_LAYER, &stack->layers)) return false;
		double begin = HUGE_VAL, end = -HUGE_VAL;
		for (orvo_anim_layer *layer : stack->layers) {
			for (orvo_anim_value *value : layer->values) link_value(value, &begin, &end);
		}
		stack->time_begin = begin <= end ? begin : 0.0;
		stack->time_end = begin <= end ? end : 0.0;
	}
	return true;
}

namespace {

// What one evaluation gives a node: the transform properties that its
// animated values replace.
struct node_pose {
	bool animated[3];
	orvo_vec3 values[3]; // translation, Euler rotation (degrees), scaling
	// A glTF rotation as its sampler gives it: a key's quaternion is used
	// as stored, as viewers do, even when it is not of unit length.
	bool has_quat;
	orvo_quat quat;
};

constexpr const char *pose_prop_names[3] = {"Lcl Translation", "Lcl Rotation", "Lcl Scaling"};

orvo_vec3 current_prop(const orvo_node *node, int which)
{
	orvo_vec3 def = which == 2 ? orvo_vec3{1, 1, 1} : orvo_vec3{0, 0, 0};
	return orvo_find_vec3(&node->element.props, pose_prop_names[which], def);
}

orvo_vec3 evaluate_curves(const orvo_anim_value *value, double t, orvo_vec3 v, bool cubic_as_linear)
{
	double *c[3] = {&v.x, &v.y, &v.z};
	for (int i = 0; i < 3; i++) {
		if (value->curves[i]) *c[i] = orvoi_evaluate_curve(value->curves[i], t, *c[i], cubic_as_linear);
	}
	return v;
}

// The keys of a value's curves around `t`: the latest key time at most `t`
// and the earliest after it, over all three curves; false when `t` is not
// between two keys or a key there is not linear.
bool linear_bracket(const orvo_anim_value *value, double t, bool cubic_as_linear, double *before, double *after)
{
	*before = -HUGE_VAL, *after = HUGE_VAL;
	for (const orvo_anim_curve *curve : value->curves) {
		if (!curve || curve->keyframes.count == 0) continue;
		const orvo_keyframe *keys = curve->keyframes.data;
		size_t n = curve->keyframes.count;
		if (t <= keys[0].time) {
			*after = fmin(*after, keys[0].time);
			continue;
		}
		if (t >= keys[n - 1].time) {
			*before = fmax(*before, keys[n - 1].time);
			continue;
		}
		size_t k = segment_of(&keys[0].time, sizeof(orvo_keyframe) / sizeof(double), n, t);
		orvo_interpolation mode = keys[k].interpolation;
		if (!(mode == ORVO_INTERPOLATION_LINEAR || (cubic_as_linear && mode == ORVO_INTERPOLATION_CUBIC))) return false;
		*before = fmax(*before, keys[k].time);
		*after = fmin(*after, keys[k + 1].time);
	}
	return *before > -HUGE_VAL && *after < HUGE_VAL && *before < *after;
}

// A rotation between two keys as viewers play it: the Euler angles at the
// keys as rotations, turned from one to the other the short way. (Keys a
// full turn apart are then the same rotation, as in every viewer.)
orvo_vec3 euler_between_keys(const orvo_anim_value *value, double t, orvo_vec3 base, bool cubic_as_linear)
{
	double before = 0, after = 0;
	if (!linear_bracket(value, t, cubic_as_linear, &before, &after)) return evaluate_curves(value, t, base, cubic_as_linear);
	orvo_quat a = orvo_euler_to_quat(evaluate_curves(value, before, base, cubic_as_linear), ORVO_ROTATION_ORDER_XYZ);
	orvo_quat b = orvo_euler_to_quat(evaluate_curves(value, after, base, cubic_as_linear), ORVO_ROTATION_ORDER_XYZ);
	return orvoi_quat_to_euler_xyz(slerp(a, b, (t - before) / (after - before)));
}

// What one layer makes of a property: `below` is what the layers before
// give (the property's own value `own` for the first), `v` the layer's
// value, `animated` says which components the layer drives; scaling
// multiplies where other properties add.
double blend_component(orvo_anim_blend_mode mode, bool scaling, double own, double below, double v, double weight)
{
	switch (mode) {
	case ORVO_ANIM_BLEND_ADDITIVE: return scaling ? below * (1.0 + (v - 1.0) * weight) : below + v * weight;
	case ORVO_ANIM_BLEND_OVERRIDE: return own + (v - own) * weight;
	default: return below + (v - below) * weight;
	}
}

orvo_vec3 blend_layer(orvo_anim_blend_mode mode, bool scaling, orvo_vec3 own, orvo_vec3 below, orvo_vec3 v,
                      const bool animated[3], double weight)
{
	double r[3] = {below.x, below.y, below.z};
	const double o[3] = {own.x, own.y, own.z}, b[3] = {below.x, below.y, below.z}, x[3] = {v.x, v.y, v.z};
	for (int i = 0; i < 3; i++) {
		if (animated[i]) r[i] = blend_component(mode, scaling, o[i], b[i], x[i], weight);
	}
	return orvo_vec3{r[0], r[1], r[2]};
}

void apply_value(const orvo_anim_value *value, double t, double weight, orvo_anim_blend_mode mode,
                 bool cubic_as_linear, node_pose *poses, double *channel_weights)
{
	if (!value->target) return;
	double out[4] = {0, 0, 0, 1};
	switch (value->target_kind) {
	case ORVO_ANIM_TARGET_TRANSLATION:
	case ORVO_ANIM_TARGET_ROTATION:
	case ORVO_ANIM_TARGET_SCALING: {
		orvo_node *node = (orvo_node *)value->target;
		int which = (int)value->target_kind - 1;
		node_pose &pose = poses[node->element.typed_id];
		orvo_vec3 own = current_prop(node, which);
		orvo_vec3 below = pose.animated[which] ? pose.values[which] : own;
		// An added layer's components without curves add nothing.
		bool scaling = which == 2;
		orvo_vec3 base = mode == ORVO_ANIM_BLEND_ADDITIVE ? (scaling ? orvo_vec3{1, 1, 1} : orvo_vec3{0, 0, 0}) : below;
		bool animated[3] = {true, true, true};
		if (value->sampler.times.count == 0) {
			for (int i = 0; i < 3; i++) animated[i] = value->curves[i] != nullptr;
		}
		orvo_vec3 v = base;
		if (value->sampler.times.count > 0) {
			orvoi_evaluate_sampler(&value->sampler, is_rotation(*value), t, out);
			if (is_rotation(*value) && value->sampler.components == 4) {
				orvo_quat q = {out[0], out[1], out[2], out[3]};
				v = orvoi_quat_to_euler_xyz(quat_normalized(q));
				pose.has_quat = weight == 1.0 && mode != ORVO_ANIM_BLEND_ADDITIVE;
				pose.quat = q;
			} else if (value->sampler.components == 3) {
				v = orvo_vec3{out[0], out[1], out[2]};
			}
		} else if (value->target_kind == ORVO_ANIM_TARGET_ROTATION && node->rotation_order == ORVO_ROTATION_ORDER_XYZ) {
			v = euler_between_keys(value, t, base, cubic_as_linear);
		} else {
			v = evaluate_curves(value, t, base, cubic_as_linear);
		}
		pose.values[which] = blend_layer(mode, scaling, own, below, v, animated, weight);
		pose.animated[which] = true;
		break;
	}
	case ORVO_ANIM_TARGET_DEFORM_PERCENT: {
		const orvo_blend_channel *channel = (const orvo_blend_channel *)value->target;
		if (value->curves[0]) {
			double &current = channel_weights[channel->element.typed_id];
			double percent = orvoi_evaluate_curve(value->curves[0], t, current * 100.0, cubic_as_linear);
			current = blend_component(mode, false, channel->stored_weight, current, percent / 100.0, weight);
		}
		break;
	}
	case ORVO_ANIM_TARGET_MORPH_WEIGHTS: {
		const orvo_node *node = (const orvo_node *)value->target;
		uint32_t n = value->sampler.components;
		if (!node->mesh || n == 0 || value->sampler.times.count == 0) break;
		double weights[256];
		if (n > 256) break;
		orvoi_evaluate_sampler(&value->sampler, false, t, weights);
		uint32_t i = 0;
		for (const orvo_element *element : node->mesh->blend_deformers) {
			for (const orvo_blend_channel *channel : ((const orvo_blend_deformer *)element)->channels) {
				double &current = channel_weights[channel->element.typed_id];
				if (i < n) current = blend_component(mode, false, channel->stored_weight, current, weights[i], weight);
				i++;
			}
		}
		break;
	}
	default: break;
	}
}

// The transform of a node whose transform properties are replaced.
orvo_transform posed_transform(orvoi_context *ctx, const orvo_node *node, const node_pose &pose, bool *ok)
{
	orvo_prop props[3];
	size_t n = 0;
	for (int i = 0; i < 3; i++) {
		if (!pose.animated[i]) continue;
		orvo_prop &p = props[n++];
		memset(&p, 0, sizeof(p));
		p.name = orvo_string{pose_prop_names[i], strlen(pose_prop_names[i])};
		p.internal_key = orvoi_prop_key(p.name.data, p.name.length);
		p.type = i == 0 ? ORVO_PROP_TRANSLATION : i == 1 ? ORVO_PROP_ROTATION : ORVO_PROP_SCALING;
		p.flags = ORVO_PROP_FLAG_VALUE_REAL | ORVO_PROP_FLAG_VALUE_VEC2 | ORVO_PROP_FLAG_VALUE_VEC3;
		p.value_str = orvo_string{orvoi_empty_char, 0};
		p.value_blob = orvo_blob{orvoi_empty_char, 0};
		p.value_vec3 = pose.values[i];
	}
	orvoi_sort_properties(props, n, nullptr);
	orvo_props list = {};
	list.props = orvo_list<orvo_prop>{props, n};
	list.defaults = &node->element.props;
	const orvo_node *parent = node->parent;
	const orvo_vec3 *parent_scale = nullptr;
	if (parent && parent->scale_helper && parent->scale_helper != node) parent_scale = &parent->scale_helper->transform.scale;
	(void)ctx;
	*ok = true;
	orvo_transform t = orvoi_get_transform(&list, node->rotation_order, node, parent_scale);
	// Nodes of glTF files have no pivots or corrections: their rotation is
	// the sampler's quaternion itself.
	if (pose.has_quat && !node->has_extra_transform && node->applied_mirror_axis == ORVO_MIRROR_AXIS_NONE) {
		t.rotation = pose.quat;
	}
	return t;
}

bool unknown_animation(orvoi_context *ctx, const char *asked)
{
	char names[200];
	size_t length = 0;
	names[0] = '\0';
	const orvo_scene *scene = &ctx->build.scene;
	for (size_t i = 0; i < scene->anim_stacks.count && length + 4 < sizeof(names); i++) {
		const orvo_string &name = scene->anim_stacks.data[i]->element.name;
		length += orvoi_format(names + length, sizeof(names) - length, "%s\"%s\"", i ? ", " : "",
		                       name.length ? name.data : "");
	}
	if (scene->anim_stacks.count == 0) return orvoi_failf(ctx, "$Unknown animation", "%s: the file has no animation", asked);
	return orvoi_failf(ctx, "$Unknown animation", "%s: the file has %s", asked, names);
}

} // namespace

double orvoi_channel_weight(const orvoi_context *ctx, const orvo_blend_channel *channel)
{
	return ctx->build.channel_weights ? ctx->build.channel_weights[channel->element.typed_id] : channel->weight;
}

double orvoi_frame_rate(const orvo_scene *scene)
{
	double rate = scene->file_settings.frame_rate;
	return rate > 0.0 && isfinite(rate) ? rate : 30.0;
}

const orvo_anim_stack *orvoi_find_anim_stack(orvoi_context *ctx)
{
	const orvo_scene *scene = &ctx->build.scene;
	const orvo_string &name = ctx->opts.animation_name;
	if (name.length > 0) {
		for (const orvo_anim_stack *stack : scene->anim_stacks) {
			if (stack->element.name.length == name.length && memcmp(stack->element.name.data, name.data, name.length) == 0)
				return stack;
		}
		char asked[96];
		orvoi_format(asked, sizeof(asked), "\"%.*s\"", (int)(name.length > 80 ? 80 : name.length), name.data);
		unknown_animation(ctx, asked);
		return nullptr;
	}
	if (ctx->opts.animation_index < scene->anim_stacks.count) return scene->anim_stacks.data[ctx->opts.animation_index];
	// A file without animation shows its static pose at every moment.
	if (scene->anim_stacks.count == 0 && ctx->opts.animation_index == 0) return nullptr;
	char asked[32];
	orvoi_format(asked, sizeof(asked), "number %u", ctx->opts.animation_index);
	unknown_animation(ctx, asked);
	return nullptr;
}

// The channel weights of the pose being evaluated, from the weights the
// file stores: in a list of their own, as the channels of a scene posed
// outside its load are shared and stay as they are.
static double *start_channel_weights(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	size_t num_channels = scene->blend_channels.count;
	double *channel_weights = orvoi_scene_scratch<double>(ctx, num_channels ? num_channels : 1);
	if (!channel_weights) return nullptr;
	for (size_t i = 0; i < num_channels; i++) channel_weights[i] = scene->blend_channels.data[i]->stored_weight;
	ctx->build.channel_weights = channel_weights;
	return channel_weights;
}

bool orvoi_evaluate_animation(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	size_t num_channels = scene->blend_channels.count;
	if (!ctx->build.posing_copy) {
		for (orvo_blend_channel *channel : scene->blend_channels) channel->stored_weight = channel->weight;
	} else if (!start_channel_weights(ctx)) {
		return false;
	}
	if (!ctx->opts.evaluate_animation) return true;
	const orvo_anim_stack *stack = orvoi_find_anim_stack(ctx);
	if (!stack) return !ctx->error.message.data;
	size_t num_nodes = scene->nodes.count;
	node_pose *poses = orvoi_scene_scratch<node_pose>(ctx, num_nodes ? num_nodes : 1);
	if (!poses) return false;
	memset(poses, 0, (num_nodes ? num_nodes : 1) * sizeof(node_pose));
	double t = ctx->opts.animation_time;
	if (ctx->opts.animation_time_in_frames) t /= orvoi_frame_rate(scene);
	double *channel_weights = ctx->build.channel_weights ? ctx->build.channel_weights : start_channel_weights(ctx);
	if (!channel_weights) return false;
	for (size_t l = 0; l < stack->layers.count; l++) {
		const orvo_anim_layer *layer = stack->layers.data[l];
		// The first layer has nothing before it to add to or let through.
		orvo_anim_blend_mode mode = l == 0 ? ORVO_ANIM_BLEND_OVERRIDE_PASSTHROUGH : layer->blend_mode;
		for (const orvo_anim_value *value : layer->values) {
			apply_value(value, t, layer->weight, mode, ctx->opts.animation_linear_keys, poses, channel_weights);
		}
	}
	// A load's own channels show the pose.
	if (!ctx->build.posing_copy) {
		for (size_t i = 0; i < num_channels; i++) scene->blend_channels.data[i]->weight = channel_weights[i];
	}

	size_t num_overrides = 0;
	for (size_t i = 0; i < num_nodes; i++) {
		num_overrides += poses[i].animated[0] || poses[i].animated[1] || poses[i].animated[2];
	}
	if (num_overrides == 0) return true;
	orvoi_transform_override *overrides = orvoi_scene_scratch<orvoi_transform_override>(ctx, num_overrides);
	if (!overrides) return false;
	size_t n = 0;
	for (orvo_node *node : scene->nodes) {
		const node_pose &pose = poses[node->element.typed_id];
		if (!(pose.animated[0] || pose.animated[1] || pose.animated[2]) || node->is_scene_root) continue;
		bool ok = true;
		overrides[n].node_id = node->element.typed_id;
		overrides[n].transform = posed_transform(ctx, node, pose, &ok);
		n++;
	}
	// Overrides are looked up by node id; `nodes` is in id order.
	orvoi_update_scene(scene, false, overrides, n);
	return true;
}
