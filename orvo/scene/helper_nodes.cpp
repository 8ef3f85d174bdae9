// Helper nodes and pivots. Some callers cannot represent every part of the
// FBX transform model: a geometric transform that moves only a node's own
// geometry, rotation and scaling pivots, or scale inheritance other than
// the full one. On request this stage rewrites the scene, before its
// connections are resolved, into terms such callers can use:
// - pivots are folded into the node's origin, the difference going into
//   the geometric translation and into `extra_translation` corrections of
//   the node and its children;
// - geometric transforms move into child helper nodes that carry them as
//   ordinary transforms (and the node's attributes, which resolution moves
//   onto them);
// - a node whose children must not inherit its scale hands the scale to a
//   child helper (which takes its attributes and fully inheriting children
//   at resolution), or marks itself so that those children compensate it.
// Every rewrite keeps the world placement of all geometry as far as the
// simpler model can express it.

#include "orvo/load/stages.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/props.h"
#include "orvo/scene/finalize.h"

#include <math.h>

namespace {

constexpr uint32_t NONE = UINT32_MAX;

// Tolerances as the single-precision constants they were chosen as.
constexpr double EPSILON_SMALL = (double)0.001f;
constexpr double EPSILON_LARGE = (double)0.01f;
// Pivots below this are noise from exporters, not pivots.
constexpr double PIVOT_EPSILON = 0.0009765625; // 2^-10
// Scale components below this cannot be divided by meaningfully.
constexpr double SCALE_EPSILON = 0.0078125; // 2^-7

constexpr orvo_vec3 ZERO = {0.0, 0.0, 0.0};
constexpr orvo_vec3 ONE = {1.0, 1.0, 1.0};

inline orvo_vec3 add(orvo_vec3 a, orvo_vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline orvo_vec3 sub(orvo_vec3 a, orvo_vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline orvo_vec3 neg(orvo_vec3 a) { return {-a.x, -a.y, -a.z}; }
inline double abs_sum(orvo_vec3 a) { return fabs(a.x) + fabs(a.y) + fabs(a.z); }
inline bool is_zero(orvo_vec3 a) { return a.x == 0.0 && a.y == 0.0 && a.z == 0.0; }
inline bool is_one(orvo_vec3 a) { return a.x == 1.0 && a.y == 1.0 && a.z == 1.0; }
inline bool any_at_least(orvo_vec3 a, double limit)
{
	return fabs(a.x) >= limit || fabs(a.y) >= limit || fabs(a.z) >= limit;
}

// What the stage needs to know about one node, gathered from the elements
// and the id-level connections before anything is rewritten.
struct node_facts {
	orvo_node *node;
	uint64_t fbx_id;
	orvo_vec3 scale;           // static "Lcl Scaling"
	bool scale_is_static;      // no animation moves the scale
	uint32_t parent;           // index into the node table, NONE for none
	uint32_t first_child;      // into the child index list
	uint32_t num_children;
	bool skinned;              // a skin deforms it or its geometry
	uint32_t max_sharing;      // most nodes sharing one of its attributes
	bool unmodifiable;         // an attribute whose points cannot be moved
	uint32_t num_attributes;
	uint32_t num_empty_attributes;
	bool has_scale_helper;
};

struct stage_tables {
	orvoi_buf buf;               // temp memory, released when the stage ends
	orvo_element **elements;     // by element id (as the readers left them)
	uint64_t *fbx_ids;           // by element id
	uint32_t num_elements;
	uint32_t *node_index;        // by element id: index into `nodes` or NONE
	node_facts *nodes;           // in creation order
	uint32_t num_nodes;
	uint32_t *children;          // node indices, grouped by parent
	orvoi_tmp_connection *connections;
	size_t num_connections;
};

template <typename T> T *push_table(orvoi_context *ctx, stage_tables *t, size_t count)
{
	T *data = orvoi_push_zero<T>(&t->buf, count);
	if (!data) orvoi_fail(ctx, nullptr);
	return data;
}

uint32_t element_of(orvoi_context *ctx, const stage_tables *t, uint64_t fbx_id)
{
	const orvoi_fbx_id_entry *entry = orvoi_find_fbx_id(ctx, fbx_id);
	return entry && entry->element_id < t->num_elements ? entry->element_id : NONE;
}

bool is_object_connection(const orvoi_tmp_connection &c) { return c.src_prop.length == 0 && c.dst_prop.length == 0; }

bool is_named(orvo_string s, const char *name)
{
	size_t length = strlen(name);
	return s.length == length && memcmp(s.data, name, length) == 0;
}

// Property lookups by name bytes, falling back to the template; value-less
// placeholders count as missing.
template <size_t N> const orvo_prop *find(const orvo_props *props, const char (&name)[N])
{
	return orvoi_find_value_prop_len(props, name, N - 1);
}

template <size_t N> orvo_vec3 find_vec3(const orvo_props *props, const char (&name)[N], orvo_vec3 def)
{
	const orvo_prop *prop = find(props, name);
	return prop ? prop->value_vec3 : def;
}

// Points of these kinds can be moved by the geometric transform; the other
// attribute kinds (lights, cameras, empties, ...) have no points to move.
bool is_modifiable_kind(orvo_element_type type)
{
	return type == ORVO_ELEMENT_MESH || type == ORVO_ELEMENT_LINE_CURVE || type == ORVO_ELEMENT_NURBS_CURVE ||
	       type == ORVO_ELEMENT_NURBS_SURFACE;
}

// -- Gathering ---------------------------------------------------------------------

// The constant value of an animation value's component when no curve drives
// it: its default, or the static value when it has none.
double anim_default(const orvo_props *props, const char *name, const char *short_name, double fallback)
{
	const orvo_prop *prop = orvoi_find_value_prop_len(props, name, strlen(name));
	if (!prop) prop = orvoi_find_value_prop_len(props, short_name, strlen(short_name));
	return prop ? prop->value_real : fallback;
}

bool gather(orvoi_context *ctx, stage_tables *t)
{
	orvoi_content_state *cs = &ctx->content;
	t->buf.ator = &ctx->ator_tmp;
	t->num_elements = cs->num_elements;
	t->num_connections = cs->tmp_connections.num_items;

	// Copies: the readers' buffers stay as they are for finalization.
	t->elements = (orvo_element **)orvoi_push_peek_size(&t->buf, &cs->tmp_elements, sizeof(orvo_element *),
	                                                    t->num_elements);
	t->fbx_ids = (uint64_t *)orvoi_push_peek_size(&t->buf, &cs->tmp_element_fbx_ids, sizeof(uint64_t),
	                                              t->num_elements);
	t->connections = (orvoi_tmp_connection *)orvoi_push_peek_size(&t->buf, &cs->tmp_connections,
	                                                               sizeof(orvoi_tmp_connection), t->num_connections);
	if (!t->elements || !t->fbx_ids || !t->connections) return orvoi_fail(ctx, nullptr);

	t->node_index = push_table<uint32_t>(ctx, t, t->num_elements);
	if (!t->node_index) return false;
	t->num_nodes = 0;
	for (uint32_t i = 0; i < t->num_elements; i++) {
		t->node_index[i] = t->elements[i]->type == ORVO_ELEMENT_NODE ? t->num_nodes++ : NONE;
	}
	t->nodes = push_table<node_facts>(ctx, t, t->num_nodes);
	uint32_t *sharing = push_table<uint32_t>(ctx, t, t->num_elements); // nodes per attribute
	bool *skinned = push_table<bool>(ctx, t, t->num_elements);         // skin attached, by element
	bool *animated = push_table<bool>(ctx, t, t->num_elements);        // anim value driven by a curve
	if (!t->nodes || !sharing || !skinned || !animated) return false;

	for (uint32_t i = 0; i < t->num_elements; i++) {
		if (t->node_index[i] == NONE) continue;
		node_facts *f = &t->nodes[t->node_index[i]];
		f->node = (orvo_node *)t->elements[i];
		f->fbx_id = t->fbx_ids[i];
		f->scale = find_vec3(&f->node->element.props, "Lcl Scaling", ONE);
		f->scale_is_static = true;
		f->parent = NONE;
	}

	// First pass: facts about the sources of connections.
	for (size_t i = 0; i < t->num_connections; i++) {
		const orvoi_tmp_connection &c = t->connections[i];
		uint32_t src = element_of(ctx, t, c.src), dst = element_of(ctx, t, c.dst);
		if (src == NONE || dst == NONE) continue;
		orvo_element_type src_type = t->elements[src]->type, dst_type = t->elements[dst]->type;
		bool oo = is_object_connection(c);
		if (oo && src_type == ORVO_ELEMENT_NODE && dst_type == ORVO_ELEMENT_NODE) {
			node_facts *child = &t->nodes[t->node_index[src]];
			if (child->parent == NONE && src != dst) child->parent = t->node_index[dst];
		} else if (oo && orvoi_is_attribute_type(src_type) && dst_type == ORVO_ELEMENT_NODE) {
			sharing[src]++;
		} else if (src_type == ORVO_ELEMENT_SKIN_DEFORMER) {
			skinned[dst] = true;
		} else if (src_type == ORVO_ELEMENT_ANIM_CURVE && dst_type == ORVO_ELEMENT_ANIM_VALUE) {
			// Curves keep no key values here, so a driven value counts as
			// varying.
			animated[dst] = true;
		}
	}

	// Second pass: per node, its attributes, skins and scale animation.
	for (size_t i = 0; i < t->num_connections; i++) {
		const orvoi_tmp_connection &c = t->connections[i];
		uint32_t src = element_of(ctx, t, c.src), dst = element_of(ctx, t, c.dst);
		if (src == NONE || dst == NONE || t->node_index[dst] == NONE) continue;
		node_facts *f = &t->nodes[t->node_index[dst]];
		orvo_element *source = t->elements[src];
		if (is_object_connection(c) && orvoi_is_attribute_type(source->type)) {
			f->num_attributes++;
			if (source->type == ORVO_ELEMENT_EMPTY) f->num_empty_attributes++;
			if (!is_modifiable_kind(source->type)) f->unmodifiable = true;
			if (sharing[src] > f->max_sharing) f->max_sharing = sharing[src];
			if (skinned[src]) f->skinned = true;
		} else if (source->type == ORVO_ELEMENT_SKIN_DEFORMER) {
			f->skinned = true;
		} else if (source->type == ORVO_ELEMENT_ANIM_VALUE && is_named(c.dst_prop, "Lcl Scaling")) {
			if (animated[src]) {
				f->scale_is_static = false;
			} else {
				const orvo_props *props = &source->props;
				orvo_vec3 value = {anim_default(props, "d|X", "X", f->scale.x),
				                   anim_default(props, "d|Y", "Y", f->scale.y),
				                   anim_default(props, "d|Z", "Z", f->scale.z)};
				if (abs_sum(sub(value, f->scale)) >= EPSILON_SMALL) f->scale_is_static = false;
			}
		}
	}

	// Children grouped by parent, in creation order.
	t->children = push_table<uint32_t>(ctx, t, t->num_nodes);
	if (t->num_nodes > 0 && !t->children) return false;
	for (uint32_t i = 0; i < t->num_nodes; i++) {
		if (t->nodes[i].parent != NONE) t->nodes[t->nodes[i].parent].num_children++;
	}
	uint32_t offset = 0;
	for (uint32_t i = 0; i < t->num_nodes; i++) {
		t->nodes[i].first_child = offset;
		offset += t->nodes[i].num_children;
		t->nodes[i].num_children = 0;
	}
	for (uint32_t i = 0; i < t->num_nodes; i++) {
		uint32_t p = t->nodes[i].parent;
		if (p == NONE) continue;
		node_facts *parent = &t->nodes[p];
		t->children[parent->first_child + parent->num_children++] = i;
	}
	return true;
}

// -- Property rewriting ----------------------------------------------------------------

struct vec3_value {
	const char *name;
	orvo_prop_type type;
	orvo_vec3 value;
};

// Gives `props` the listed values as synthetic properties of the node's own
// list (replacing entries of the same names), in a new sorted list: the old
// one may be shared with the template or an attribute of the older layout.
bool set_props(orvoi_context *ctx, orvo_props *props, const vec3_value *values, size_t count)
{
	size_t old_count = props->props.count;
	orvo_prop *list = orvoi_push<orvo_prop>(&ctx->result, old_count + count);
	if (!list) return orvoi_fail(ctx, nullptr);
	if (old_count > 0) memcpy(list, props->props.data, old_count * sizeof(orvo_prop));
	size_t n = old_count;
	for (size_t i = 0; i < count; i++) {
		size_t length = strlen(values[i].name);
		const char *name = orvoi_push_string(&ctx->string_pool, values[i].name, &length, false, true);
		if (!name) return orvoi_fail(ctx, nullptr);
		orvo_prop prop;
		memset(&prop, 0, sizeof(prop));
		prop.name = orvo_string{name, length};
		prop.internal_key = orvoi_prop_key(name, length);
		prop.type = values[i].type;
		prop.flags = ORVO_PROP_FLAG_SYNTHETIC | ORVO_PROP_FLAG_VALUE_VEC3;
		prop.value_str = orvo_string{orvoi_empty_char, 0};
		prop.value_vec3 = values[i].value;
		size_t slot = n;
		for (size_t j = 0; j < n; j++) {
			if (list[j].name.length == length && memcmp(list[j].name.data, name, length) == 0) slot = j;
		}
		list[slot] = prop;
		if (slot == n) n++;
	}
	orvo_prop *scratch = nullptr;
	if (n > 32) {
		scratch = orvoi_alloc<orvo_prop>(&ctx->ator_tmp, n);
		if (!scratch) return orvoi_fail(ctx, nullptr);
	}
	orvoi_sort_properties(list, n, scratch);
	if (scratch) orvoi_free<orvo_prop>(&ctx->ator_tmp, scratch, n);
	props->props = orvo_list<orvo_prop>{list, n};
	orvoi_deduplicate_properties(props);
	return true;
}

// -- Pivots ----------------------------------------------------------------------------

bool may_change_geometry(orvoi_context *ctx, const node_facts *f)
{
	if (f->skinned) return false;
	if (ctx->opts.geometry_offset_mode == 3) return f->max_sharing <= 1 && !f->unmodifiable;
	return true;
}

void move_origin(stage_tables *t, node_facts *f, orvo_vec3 own, orvo_vec3 children)
{
	f->node->extra_translation = add(f->node->extra_translation, own);
	f->node->has_extra_transform = true;
	for (uint32_t i = 0; i < f->num_children; i++) {
		orvo_node *child = t->nodes[t->children[f->first_child + i]].node;
		child->extra_translation = add(child->extra_translation, children);
		child->has_extra_transform = true;
	}
}

bool move_pivots(orvoi_context *ctx, stage_tables *t, node_facts *f)
{
	const orvo_props *props = &f->node->element.props;
	orvo_vec3 P = find_vec3(props, "RotationPivot", ZERO);
	orvo_vec3 Q = find_vec3(props, "ScalingPivot", ZERO);
	orvo_vec3 O = find_vec3(props, "ScalingOffset", ZERO);
	orvo_vec3 G = find_vec3(props, "GeometricTranslation", ZERO);

	if (ctx->opts.pivot_mode == 1) {
		// With one pivot for rotation and scale the node can rotate and
		// scale about its origin instead, if the geometry moves by -P.
		if (is_zero(P) || abs_sum(sub(P, Q)) > EPSILON_SMALL || !may_change_geometry(ctx, f)) return true;
		const vec3_value values[] = {
		    {"RotationPivot", ORVO_PROP_VECTOR, ZERO},
		    {"ScalingPivot", ORVO_PROP_VECTOR, ZERO},
		    {"GeometricTranslation", ORVO_PROP_VECTOR, sub(G, P)},
		};
		if (!set_props(ctx, &f->node->element.props, values, 3)) return false;
		move_origin(t, f, P, neg(P));
		return true;
	}

	if (!any_at_least(P, PIVOT_EPSILON) && !any_at_least(Q, PIVOT_EPSILON) && !any_at_least(O, PIVOT_EPSILON)) {
		return true;
	}
	// An empty has no geometry to move; only its children follow.
	bool empty = f->num_attributes > 0 && f->num_empty_attributes == f->num_attributes;
	if (empty && ctx->opts.pivot_keep_empty_helpers) return true;
	if (!empty && !may_change_geometry(ctx, f)) return true;

	orvo_vec3 S = find_vec3(props, "Lcl Scaling", ONE);
	orvo_vec3 L = sub(add(O, Q), P);
	auto divide = [](double l, double s) { return fabs(s) < SCALE_EPSILON ? l : l / s; };
	orvo_vec3 Q2 = {divide(L.x, S.x), divide(L.y, S.y), divide(L.z, S.z)};
	orvo_vec3 O2 = sub(L, Q2);
	vec3_value values[] = {
	    {"RotationPivot", ORVO_PROP_VECTOR, ZERO},
	    {"ScalingPivot", ORVO_PROP_VECTOR, Q2},
	    {"ScalingOffset", ORVO_PROP_VECTOR, O2},
	    {"GeometricTranslation", ORVO_PROP_VECTOR, add(G, sub(Q2, Q))},
	};
	if (!set_props(ctx, &f->node->element.props, values, empty ? 3 : 4)) return false;
	move_origin(t, f, P, sub(Q2, Q));
	return true;
}

// -- Helper nodes ------------------------------------------------------------------------

orvo_node *make_helper(orvoi_context *ctx, orvo_string name, uint64_t parent_id, uint64_t *helper_id)
{
	orvo_node *helper = orvoi_push_synthetic_element<orvo_node>(ctx, helper_id, nullptr, nullptr, ORVO_ELEMENT_NODE);
	if (!helper) return nullptr;
	// The option's text is interned for the load; the helpers share it.
	if (name.data && name.length > 0) helper->element.name = name;
	if (!orvoi_connect_oo(ctx, *helper_id, parent_id)) return nullptr;
	return helper;
}

} // namespace

bool orvoi_setup_geometry_transform_helper(orvoi_context *ctx, orvo_node *node, uint64_t fbx_id)
{
	const orvo_props *props = &node->element.props;
	orvo_vec3 Tg = find_vec3(props, "GeometricTranslation", ZERO);
	orvo_vec3 Rg = find_vec3(props, "GeometricRotation", ZERO);
	orvo_vec3 Sg = find_vec3(props, "GeometricScaling", ONE);
	if (is_zero(Tg) && is_zero(Rg) && is_one(Sg)) return true;

	uint64_t helper_id = 0;
	orvo_node *helper = make_helper(ctx, ctx->opts.geometry_offset_helper_name, fbx_id, &helper_id);
	if (!helper) return false;
	// The geometric rotation ignores the node's rotation order, as does the
	// helper's rotation (it has no "RotationOrder").
	const vec3_value values[] = {
	    {"Lcl Rotation", ORVO_PROP_ROTATION, Rg},
	    {"Lcl Scaling", ORVO_PROP_SCALING, Sg},
	    {"Lcl Translation", ORVO_PROP_TRANSLATION, Tg},
	};
	if (!set_props(ctx, &helper->element.props, values, 3)) return false;
	helper->is_geometry_transform_helper = true;
	node->has_geometry_transform = true;

	orvoi_helper_record *record = orvoi_helper_record_of(ctx, node->element.element_id);
	if (!record) return false;
	record->geometry_helper_id = helper->element.element_id;
	ctx->build.has_geometry_helpers = true;
	return true;
}

bool orvoi_setup_scale_helper(orvoi_context *ctx, orvo_node *node, uint64_t fbx_id)
{
	uint64_t helper_id = 0;
	orvo_node *helper = make_helper(ctx, ctx->opts.scale_compensation_helper_name, fbx_id, &helper_id);
	if (!helper) return false;
	helper->is_scale_helper = true;
	node->scale_helper = helper;

	// The helper takes over what the node's geometry and fully inheriting
	// children need: the scale and the geometric transform.
	static constexpr struct {
		const char *name;
		orvo_prop_type type;
		orvo_vec3 neutral;
	} moved[] = {
	    {"GeometricRotation", ORVO_PROP_VECTOR, ZERO},
	    {"GeometricScaling", ORVO_PROP_VECTOR, ONE},
	    {"GeometricTranslation", ORVO_PROP_VECTOR, ZERO},
	    {"Lcl Scaling", ORVO_PROP_SCALING, ONE},
	};
	vec3_value copies[4], resets[4];
	size_t num_copies = 0;
	for (size_t i = 0; i < 4; i++) {
		const orvo_prop *prop = orvoi_find_value_prop_len(&node->element.props, moved[i].name, strlen(moved[i].name));
		if (prop) copies[num_copies++] = vec3_value{moved[i].name, prop->type, prop->value_vec3};
		resets[i] = vec3_value{moved[i].name, moved[i].type, moved[i].neutral};
	}
	if (!set_props(ctx, &helper->element.props, copies, num_copies)) return false;
	if (!set_props(ctx, &node->element.props, resets, 4)) return false;

	orvoi_helper_record *record = orvoi_helper_record_of(ctx, node->element.element_id);
	if (!record) return false;
	record->scale_helper_id = helper->element.element_id;
	ctx->build.has_scale_helpers = true;
	return true;
}

namespace {

bool give_scale_helper(orvoi_context *ctx, stage_tables *t, uint32_t index)
{
	node_facts *f = &t->nodes[index];
	if (f->has_scale_helper) return true;
	f->has_scale_helper = true;
	return orvoi_setup_scale_helper(ctx, f->node, f->fbx_id);
}

// Below a node that got a scale helper, children that inherit its scale
// per axis need helpers of their own, and so does every node below those
// that does not inherit fully. Depth first with an explicit stack: files
// can nest deeper than the call stack allows.
bool give_subtree_scale_helpers(orvoi_context *ctx, stage_tables *t, uint32_t start)
{
	orvoi_buf *stack = &t->buf;
	size_t depth = 0;
	auto push = [&](uint32_t index, bool per_axis_only) {
		uint64_t *slot = orvoi_push<uint64_t>(stack, 1);
		if (!slot) return false;
		*slot = (uint64_t)index | (per_axis_only ? 1ull << 32 : 0);
		depth++;
		return true;
	};
	if (!push(start, true)) return orvoi_fail(ctx, nullptr);
	while (depth > 0) {
		uint64_t item;
		orvoi_pop<uint64_t>(stack, 1, &item);
		depth--;
		uint32_t index = (uint32_t)item;
		bool per_axis_only = (item >> 32) != 0;
		const node_facts *f = &t->nodes[index];
		// Children pushed in reverse so that they are handled in order.
		for (uint32_t i = f->num_children; i-- > 0;) {
			uint32_t child = t->children[f->first_child + i];
			orvo_inherit_type type = t->nodes[child].node->file_inherit_type;
			bool wanted = per_axis_only ? type == ORVO_INHERIT_TYPE_PER_AXIS_SCALE : type != ORVO_INHERIT_TYPE_FULL;
			if (!wanted || t->nodes[child].has_scale_helper) continue;
			if (!give_scale_helper(ctx, t, child)) return false;
			if (!push(child, false)) return orvoi_fail(ctx, nullptr);
		}
	}
	return true;
}

bool within(orvo_vec3 a, orvo_vec3 b, double epsilon)
{
	return fabs(a.x - b.x) < epsilon && fabs(a.y - b.y) < epsilon && fabs(a.z - b.z) < epsilon;
}

bool handle_scale_inheritance(orvoi_context *ctx, stage_tables *t, uint32_t index)
{
	node_facts *f = &t->nodes[index];
	if (f->node->is_scene_root || f->has_scale_helper) return true;
	bool special_child = false;
	for (uint32_t i = 0; i < f->num_children; i++) {
		if (t->nodes[t->children[f->first_child + i]].node->file_inherit_type != ORVO_INHERIT_TYPE_FULL) {
			special_child = true;
		}
	}
	if (!special_child) return true;

	bool helper = true;
	orvo_vec3 s = f->scale;
	switch (ctx->opts.inherit_mode_policy) {
	case 1:
		helper = !(f->scale_is_static && within(s, ONE, EPSILON_SMALL));
		break;
	case 2: {
		bool uniform = fabs(s.x - s.y) < EPSILON_SMALL && fabs(s.x - s.z) < EPSILON_SMALL &&
		               fabs(s.y - s.z) < EPSILON_SMALL;
		if (f->scale_is_static && uniform && !within(s, ZERO, EPSILON_LARGE)) {
			helper = false;
			if (fabs(s.x - 1.0) >= EPSILON_SMALL) f->node->compensates_child_scale = true;
		}
		break;
	}
	default:
		helper = false;
		if (fabs(s.x - 1.0) >= EPSILON_SMALL) f->node->compensates_child_scale = true;
		break;
	}
	if (!helper) return true;
	if (!give_scale_helper(ctx, t, index)) return false;
	return give_subtree_scale_helpers(ctx, t, index);
}

bool rewrite(orvoi_context *ctx, stage_tables *t)
{
	const orvo_load_options *opts = &ctx->opts;
	if (!gather(ctx, t)) return false;

	if (opts->pivot_mode == 1 || opts->pivot_mode == 2) {
		for (uint32_t i = 0; i < t->num_nodes; i++) {
			if (t->nodes[i].node->is_scene_root) continue;
			if (!move_pivots(ctx, t, &t->nodes[i])) return false;
		}
	}

	if (opts->geometry_offset_mode == 1 || opts->geometry_offset_mode == 2) {
		for (uint32_t i = 0; i < t->num_nodes; i++) {
			const node_facts *f = &t->nodes[i];
			if (f->node->is_scene_root) continue;
			// Mode 2 moves the transform into the points where it can and
			// needs a helper only for geometry it must not change.
			if (opts->geometry_offset_mode == 2 && f->max_sharing <= 1 && !f->unmodifiable) continue;
			if (!orvoi_setup_geometry_transform_helper(ctx, f->node, f->fbx_id)) return false;
		}
	}

	if (opts->inherit_mode_policy >= 1 && opts->inherit_mode_policy <= 3) {
		for (uint32_t i = 0; i < t->num_nodes; i++) {
			if (!handle_scale_inheritance(ctx, t, i)) return false;
		}
	}
	return true;
}

} // namespace

bool orvoi_pre_finalize_scene(orvoi_context *ctx)
{
	orvoi_prepare_build_state(ctx);
	const orvo_load_options *opts = &ctx->opts;
	bool wanted = (opts->inherit_mode_policy >= 1 && opts->inherit_mode_policy <= 3) ||
	              opts->pivot_mode == 1 || opts->pivot_mode == 2 || opts->geometry_offset_mode == 1 ||
	              opts->geometry_offset_mode == 2;
	if (!wanted) return true;

	// The tables are temporary: nothing of them is needed once the helpers
	// and corrections are in the scene.
	stage_tables tables = {};
	bool ok = rewrite(ctx, &tables);
	orvoi_buf_free(&tables.buf);
	return ok;
}
