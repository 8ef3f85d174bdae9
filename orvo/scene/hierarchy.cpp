// Connection resolution and the node hierarchy: turns the readers' elements
// and id-level connections into linked elements, the sorted node tree under
// the root, the scene's per-kind lists, the name table, and the links
// between nodes and the attributes they carry.

#include "orvo/scene/finalize.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/props.h"
#include "orvo/scene/sort.h"

// Links a loaded scene in steps whose order matters, driven by orvoi_link_scene. The element table
// comes first, since later steps slice, sort and look up by element id. Connections are then
// resolved to pointers, moved onto helper nodes where needed, and stored in two sorted arrays that
// elements view as slices. Node parents and depths come from those slices, and the sorted position
// becomes the node's typed id, which places it in the scene's node list. Children, attributes and
// instances come last because they rely on that order. A failed step ends the run.
static bool same_name(orvo_string a, orvo_string b)
{
	return a.data == b.data || (a.length == b.length && memcmp(a.data, b.data, a.length) == 0);
}

// Compares lengths first, so memcmp stays within both strings and a mere prefix does not match:
// "Lcl" is not "Lcl Scaling".
static bool is_name(orvo_string a, const char *name)
{
	size_t length = strlen(name);
	return a.length == length && memcmp(a.data, name, length) == 0;
}

// -- Root node ------------------------------------------------------------------

void orvoi_setup_root_node(orvoi_context *ctx, orvo_node *node)
{
	if (ctx->opts.apply_root_transform) {
		node->transform = ctx->opts.root_transform_value;
	} else {
		// Identity: no translation, the unit quaternion with w = 1, and scale 1 on each axis.
		node->transform = orvo_transform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
	}
	// The matrix is derived from the transform, so it has to follow whichever branch set it.
	node->local_matrix = orvo_transform_to_matrix(&node->transform);
	node->is_scene_root = true;
}

// -- Element table -------------------------------------------------------------

// Every element keeps the address it got on creation (the readers hold
// pointers to them); the table lists them by element id.
static bool build_element_table(orvoi_context *ctx)
{
	orvoi_content_state *cs = &ctx->content;
	orvo_scene *scene = &ctx->build.scene;
	size_t count = cs->num_elements;
	// Readers push one file id per element, so the two stacks must have equal length for index i
	// to mean the same element in both.
	orvoi_assert(cs->tmp_elements.num_items == count && cs->tmp_element_fbx_ids.num_items == count);

	// The table goes into result memory because the scene keeps it; the id array is scratch, used
	// while linking.
	orvo_element **elements = orvoi_push_pop<orvo_element *>(&ctx->result, &cs->tmp_elements, count);
	uint64_t *ids = orvoi_scene_scratch<uint64_t>(ctx, count);
	if (!elements || !ids) return orvoi_fail(ctx, nullptr);
	orvoi_pop<uint64_t>(&cs->tmp_element_fbx_ids, count, ids);
	scene->elements = orvo_list<orvo_element *>{elements, count};
	ctx->build.element_fbx_ids = ids;

	for (orvo_element *element : scene->elements) {
		element->instance_nodes = orvoi_empty_list<orvo_node *>();
		element->src_connections = orvoi_empty_list<orvo_connection>();
		element->dst_connections = orvoi_empty_list<orvo_connection>();
		// A list that a reader already filled stays; just a missing one becomes the shared empty
		// list.
		if (!element->props.props.data) element->props.props = orvoi_empty_list<orvo_prop>();
		if (element->type == ORVO_ELEMENT_NODE) {
			orvo_node *node = (orvo_node *)element;
			// Null data, unlike the empty list used for the other members, marks a node with no
			// child seen yet. link_nodes tests for it to find the first child and swaps in the
			// empty list at the end.
			node->children = orvo_list<orvo_node *>{nullptr, 0};
			node->attributes = orvoi_empty_list<orvo_element *>();
			node->materials = orvoi_empty_list<orvo_material *>();
		}
	}

	// Pre-finalization recorded its scale helpers by id.
	orvoi_map *helpers = &ctx->build.helper_map;
	for (uint32_t i = 0; i < helpers->size; i++) {
		const orvoi_helper_record *record = (const orvoi_helper_record *)helpers->items + i;
		// UINT32_MAX means that the node has no scale helper; its record may exist for a geometry
		// helper alone.
		if (record->scale_helper_id == UINT32_MAX) continue;
		orvoi_assert(record->node_id < count && record->scale_helper_id < count);
		orvo_node *node = orvo_as_node(elements[record->node_id]);
		orvo_node *helper = orvo_as_node(elements[record->scale_helper_id]);
		orvoi_assert(node && helper);
		// From here on redirect_to_helpers reads this pointer and needs no map lookup for scale
		// helpers.
		node->scale_helper = helper;
	}
	return true;
}

// Map comparison: the key is a bare node id while the item is a whole record, so the two sides are
// read differently.
static int cmp_helper_record(void *, const void *key, const void *item)
{
	uint32_t a = *(const uint32_t *)key, b = ((const orvoi_helper_record *)item)->node_id;
	return a < b ? -1 : a > b ? 1 : 0;
}

// Lookup without insertion: a node that has no record gives null, and a scene without helpers
// skips the hash.
static const orvoi_helper_record *find_helpers(orvoi_context *ctx, uint32_t node_id)
{
	if (ctx->build.helper_map.size == 0) return nullptr;
	return orvoi_map_find<orvoi_helper_record>(&ctx->build.helper_map, orvoi_hash_uint64(node_id), &node_id);
}

// Finds the record of a node or creates it with both helper ids set to UINT32_MAX, the mark for
// "none". Returns null after recording a failure when the insert fails, so callers must check the
// result.
orvoi_helper_record *orvoi_helper_record_of(orvoi_context *ctx, uint32_t node_id)
{
	orvoi_map *map = &ctx->build.helper_map;
	uint32_t hash = orvoi_hash_uint64(node_id);
	orvoi_helper_record *record = orvoi_map_find<orvoi_helper_record>(map, hash, &node_id);
	if (record) return record;
	record = orvoi_map_insert<orvoi_helper_record>(map, hash, &node_id);
	if (!record) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	// The map compares items by node_id, so the new item must receive its id before the next
	// lookup.
	record->node_id = node_id;
	record->geometry_helper_id = UINT32_MAX;
	record->scale_helper_id = UINT32_MAX;
	return record;
}

// -- Resolving connections ------------------------------------------------------

// The properties that belong to a model rather than to its attribute in
// files below version 7000, where the two share one property list. Sorted
// by bytes for binary search.
static constexpr const char *node_prop_names[] = {
    "AxisLen", "DefaultAttributeIndex", "Freeze", "GeometricRotation", "GeometricScaling",
    "GeometricTranslation", "InheritType", "LODBox", "Lcl Rotation", "Lcl Scaling", "Lcl Translation",
    "LookAtProperty", "MaxDampRangeX", "MaxDampRangeY", "MaxDampRangeZ", "MaxDampStrengthX", "MaxDampStrengthY",
    "MaxDampStrengthZ", "MinDampRangeX", "MinDampRangeY", "MinDampRangeZ", "MinDampStrengthX",
    "MinDampStrengthY", "MinDampStrengthZ", "NegativePercentShapeSupport", "PostRotation", "PreRotation",
    "PreferedAngleX", "PreferedAngleY", "PreferedAngleZ", "QuaternionInterpolate", "RotationActive",
    "RotationMax", "RotationMaxX", "RotationMaxY", "RotationMaxZ", "RotationMin", "RotationMinX",
    "RotationMinY", "RotationMinZ", "RotationOffset", "RotationOrder", "RotationPivot",
    "RotationSpaceForLimitOnly", "RotationStiffnessX", "RotationStiffnessY", "RotationStiffnessZ",
    "ScalingActive", "ScalingMax", "ScalingMaxX", "ScalingMaxY", "ScalingMaxZ", "ScalingMin", "ScalingMinX",
    "ScalingMinY", "ScalingMinZ", "ScalingOffset", "ScalingPivot", "Show", "TranslationActive",
    "TranslationMax", "TranslationMaxX", "TranslationMaxY", "TranslationMaxZ", "TranslationMin",
    "TranslationMinX", "TranslationMinY", "TranslationMinZ", "UpVectorProperty", "Visibility",
    "Visibility Inheritance", "notes",
};
// Catches an entry lost or added by accident. It cannot check the order, which must stay in strcmp
// order: "LODBox" precedes "Lcl Rotation" because 'O' sorts before 'c', and lower-case "notes"
// comes last.
static_assert(sizeof(node_prop_names) / sizeof(node_prop_names[0]) == 72);

// Binary search over the half-open range [lo, hi), at most seven probes for 72 names. strcmp needs
// name.data to be null-terminated.
static bool is_node_prop_name(orvo_string name)
{
	size_t lo = 0, hi = sizeof(node_prop_names) / sizeof(node_prop_names[0]);
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		int cmp = strcmp(name.data, node_prop_names[mid]);
		if (cmp == 0) return true;
		if (cmp < 0) hi = mid;
		else lo = mid + 1;
	}
	return false;
}

// Ids registered directly with `orvoi_insert_fbx_id` name their element
// only by number; the element table resolves those.
static orvo_element *element_by_id(orvoi_context *ctx, uint64_t fbx_id)
{
	const orvoi_fbx_id_entry *entry = orvoi_find_fbx_id(ctx, fbx_id);
	if (!entry) return nullptr;
	if (entry->element) return entry->element;
	orvo_list<orvo_element *> elements = ctx->build.scene.elements;
	// An id outside the table gives null, which the resolver treats like an unknown id. The table
	// must already be built when this runs.
	return entry->element_id < elements.count ? elements[entry->element_id] : nullptr;
}

// In files below version 7000 a model and its attribute share one property
// list; a property the model does not have belongs to its attribute.
static uint64_t redirect_to_attribute(orvoi_context *ctx, uint64_t id, orvo_string prop)
{
	// An empty property name means the connection joins whole objects, so it stays with the model,
	// as do the names known to belong to models.
	if (prop.length == 0 || is_node_prop_name(prop)) return id;
	orvo_element *element = element_by_id(ctx, id);
	// A property the model lists itself stays there even when its name is not in the fixed table.
	if (element && orvo_find_prop_len(&element->props, prop.data, prop.length)) return id;
	uint64_t attribute_id = orvoi_find_attribute_id(ctx, id);
	// Zero stands for "no attribute"; the connection then keeps its model id rather than losing
	// its end.
	return attribute_id ? attribute_id : id;
}

// Orders by the source's element id so that one element's outgoing connections are contiguous,
// then by property names. Connections equal in all three keep their order, as the sort is stable.
static bool less_by_src(const orvo_connection &a, const orvo_connection &b)
{
	if (a.src != b.src) return a.src->element_id < b.src->element_id;
	int cmp = strcmp(a.src_prop.data, b.src_prop.data);
	if (cmp != 0) return cmp < 0;
	return strcmp(a.dst_prop.data, b.dst_prop.data) < 0;
}

// Mirror of less_by_src. Having dst_prop as the second key matters: add_connected_props expects
// connections to the same property to be adjacent, and those without a property name come first.
static bool less_by_dst(const orvo_connection &a, const orvo_connection &b)
{
	if (a.dst != b.dst) return a.dst->element_id < b.dst->element_id;
	int cmp = strcmp(a.dst_prop.data, b.dst_prop.data);
	if (cmp != 0) return cmp < 0;
	return strcmp(a.src_prop.data, b.src_prop.data) < 0;
}

// Sorts in place with scratch of equal size; fewer than two items need neither. Returns false when
// the scratch cannot be had.
bool orvoi_sort_connections(orvoi_context *ctx, orvo_connection *connections, size_t count, bool by_destination)
{
	if (count < 2) return true;
	orvo_connection *scratch = orvoi_scene_scratch<orvo_connection>(ctx, count);
	if (!scratch) return false;
	if (by_destination) orvoi_stable_sort(connections, count, scratch, less_by_dst);
	else orvoi_stable_sort(connections, count, scratch, less_by_src);
	return true;
}

// Moves connection ends onto the helper nodes of pre-finalization, so that
// attributes and children hang below the helpers that carry the
// transforms they need.
static void redirect_to_helpers(orvoi_context *ctx, orvo_element **src, orvo_element **dst, orvo_string dst_prop)
{
	orvo_element **elements = ctx->build.scene.elements.data;
	// An attribute bound for a node goes to that node's geometry helper instead, so the helper's
	// transform affects the attribute but not the node's children.
	if (ctx->build.has_geometry_helpers && orvoi_is_attribute_type((*src)->type) &&
	    (*dst)->type == ORVO_ELEMENT_NODE) {
		const orvoi_helper_record *record = find_helpers(ctx, (*dst)->element_id);
		if (record && record->geometry_helper_id != UINT32_MAX) {
			orvo_node *helper = orvo_as_node(elements[record->geometry_helper_id]);
			orvoi_assert(helper && helper->is_geometry_transform_helper);
			*dst = &helper->element;
		}
	}
	if (ctx->build.has_scale_helpers) {
		orvo_node *dst_node = orvo_as_node(*dst);
		if (dst_node && dst_node->scale_helper) {
			// Unless kept, a connection into a node with a scale helper moves to the helper.
			// Attributes and materials move, for instance.
			bool keep = false;
			if (orvo_node *src_node = orvo_as_node(*src)) {
				// The scale helper itself must stay below its node: moved, it would become its own
				// parent and the depth walk would report a cycle. Children that do not inherit
				// fully stay on the node too, which leaves them outside the helper's scale.
				keep = src_node->is_scale_helper || src_node->file_inherit_type != ORVO_INHERIT_TYPE_FULL;
			} else if ((*src)->type == ORVO_ELEMENT_ANIM_VALUE) {
				// The helper carries the scale, so a scaling animation follows it, while
				// translation and rotation animations keep driving the node.
				keep = !is_name(dst_prop, "Lcl Scaling");
			}
			if (!keep) *dst = &dst_node->scale_helper->element;
		}
		orvo_node *src_node = orvo_as_node(*src);
		// The opposite end: a cluster that refers to a node with a scale helper is made to refer
		// to the helper, so that it sees the scaled transform.
		if ((*dst)->type == ORVO_ELEMENT_SKIN_CLUSTER && src_node && src_node->scale_helper) {
			*src = &src_node->scale_helper->element;
		}
	}
}

// Turns id pairs into element pointers and stores the result twice, once sorted by source and once
// by destination. The element table and the nodes' scale_helper pointers must be in place first.
// Connections may be dropped on the way, so num_connections can be lower than the number read.
bool orvoi_resolve_connections(orvoi_context *ctx)
{
	orvoi_content_state *cs = &ctx->content;
	orvoi_scene_state *build = &ctx->build;
	size_t count = cs->tmp_connections.num_items;
	orvoi_tmp_connection *tmp = orvoi_scene_scratch<orvoi_tmp_connection>(ctx, count);
	orvo_connection *resolved = orvoi_scene_scratch<orvo_connection>(ctx, count);
	if (!tmp || !resolved) return false;
	if (count > 0) orvoi_pop<orvoi_tmp_connection>(&cs->tmp_connections, count, tmp);

	bool old_layout = ctx->build.rules.attribute_shares_model_props;
	orvo_element *root = &build->scene.root_node->element;
	size_t num_resolved = 0;
	for (size_t i = 0; i < count; i++) {
		orvoi_tmp_connection c = tmp[i];
		if (old_layout) {
			// Each end is redirected on its own property name, so one connection can have its
			// source moved to an attribute while its destination stays on the model.
			c.src = redirect_to_attribute(ctx, c.src, c.src_prop);
			c.dst = redirect_to_attribute(ctx, c.dst, c.dst_prop);
		}
		orvo_element *src = element_by_id(ctx, c.src);
		orvo_element *dst = element_by_id(ctx, c.dst);
		// A connection with an unknown end is skipped without a warning.
		if (!src || !dst) continue;

		// Exporters attach stray elements to the root; the root can carry
		// nothing but child nodes.
		if (!ctx->opts.no_exporter_workarounds && dst == root && src->type != ORVO_ELEMENT_NODE) {
			// The connection is dropped after the warning; if the warning itself cannot be
			// recorded, the whole step fails.
			if (!orvoi_warnf(&ctx->warnings, ORVO_WARN_ROOT_CONNECTION_BAD, src->element_id,
			                 "Non-node element connected to root"))
				return false;
			continue;
		}
		redirect_to_helpers(ctx, &src, &dst, c.dst_prop);

		// Older files connect deformers to the model; they belong to the
		// geometry that the model's attribute holds.
		if (old_layout && dst->type == ORVO_ELEMENT_NODE &&
		    (src->type == ORVO_ELEMENT_SKIN_DEFORMER || src->type == ORVO_ELEMENT_CACHE_DEFORMER)) {
			// The attribute lookup works on file ids, so the element id is mapped back through
			// element_fbx_ids. Without an attribute the deformer stays on the node.
			uint64_t attribute_id = orvoi_find_attribute_id(ctx, build->element_fbx_ids[dst->element_id]);
			orvo_element *attribute = attribute_id ? element_by_id(ctx, attribute_id) : nullptr;
			if (attribute) dst = attribute;
		}

		resolved[num_resolved++] = orvo_connection{src, dst, c.src_prop, c.dst_prop};
	}

	// Both copies live in result memory because the elements' connection lists will point into
	// them; the scratch array would not do.
	orvo_connection *by_src = orvoi_push_copy<orvo_connection>(&ctx->result, num_resolved, resolved);
	orvo_connection *by_dst = orvoi_push_copy<orvo_connection>(&ctx->result, num_resolved, resolved);
	if (!by_src || !by_dst) return orvoi_fail(ctx, nullptr);
	if (!orvoi_sort_connections(ctx, by_src, num_resolved, false)) return false;
	if (!orvoi_sort_connections(ctx, by_dst, num_resolved, true)) return false;
	build->connections_by_src = by_src;
	build->connections_by_dst = by_dst;
	build->num_connections = num_resolved;
	return true;
}

// -- Connection slices and connected properties --------------------------------

static bool less_prop(const orvo_prop &a, const orvo_prop &b)
{
	// Key first and name second, the order property lists are kept in. The key compare settles
	// most pairs cheaply, and the name separates different names that share a key.
	if (a.internal_key != b.internal_key) return a.internal_key < b.internal_key;
	return strcmp(a.name.data, b.name.data) < 0;
}

// Finds the first entry whose key is not below the wanted one, then scans the run of equal keys
// comparing full names, since a key alone does not identify a name. With keys 3, 5, 5, 8 and key 5
// the search stops at index 1 and the scan covers indices 1 and 2. The list must be sorted by key.
static orvo_prop *find_own_prop(const orvo_props *props, orvo_string name, uint32_t key)
{
	orvo_prop *data = props->props.data;
	size_t lo = 0, hi = props->props.count;
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		if (data[mid].internal_key < key) lo = mid + 1;
		else hi = mid;
	}
	for (size_t i = lo; i < props->props.count && data[i].internal_key == key; i++) {
		if (same_name(data[i].name, name)) return &data[i];
	}
	return nullptr;
}

// A property that a connection names but that the element does not list:
// the template's entry when the element has a template, a transform channel
// when an animation drives it, else a placeholder without a value.
// `anim_default` is the driving value's default in files of version 5999
// and below, where it is the only source of a model's placement.
static orvo_prop make_connected_prop(const orvo_props *props, orvo_string name, uint32_t flags, bool animated,
                                     const orvo_vec3 *anim_default)
{
	orvo_prop prop;
	memset(&prop, 0, sizeof(prop));
	uint32_t template_flags = 0;
	// Having a template rules out the other two branches, even when the property is animated.
	if (props->defaults) {
		const orvo_prop *found = orvo_find_prop_len(props->defaults, name.data, name.length);
		if (found) {
			prop = *found;
			template_flags = found->flags;
		}
	} else if (animated) {
		if (is_name(name, "Lcl Translation")) {
			prop.type = ORVO_PROP_TRANSLATION;
		} else if (is_name(name, "Lcl Rotation")) {
			prop.type = ORVO_PROP_ROTATION;
		} else if (is_name(name, "Lcl Scaling")) {
			prop.type = ORVO_PROP_SCALING;
			// The zeroed value suits translation and rotation, but a scale of zero would collapse
			// the node, so scaling starts at 1.
			prop.value_vec3 = orvo_vec3{1, 1, 1};
		}
		// Comes after the type is chosen, so the animation's own default replaces the 1, 1, 1
		// given to scaling.
		if (anim_default) prop.value_vec3 = *anim_default;
	} else {
		template_flags = ORVO_PROP_FLAG_NO_VALUE;
	}
	// Name and key come from the connection, and any string or blob copied from the template is
	// cleared. The numeric values and the type survive.
	prop.name = name;
	prop.internal_key = orvoi_prop_key(name.data, name.length);
	prop.value_str = orvoi_empty_string;
	prop.value_blob = orvo_blob{nullptr, 0};
	// Marks the property as synthetic, so it can be told apart from one read from the file.
	// Template flags are merged in, not replaced.
	prop.flags = flags | template_flags | ORVO_PROP_FLAG_SYNTHETIC | ORVO_PROP_FLAG_ANIMATABLE;
	return prop;
}

// Walks the element's incoming connections one property name at a time, flags properties it
// already lists and creates the others, then merges those into a new sorted list. The scratch must
// hold twice the number of new properties.
static bool add_connected_props(orvoi_context *ctx, orvo_element *element, orvo_prop *scratch)
{
	orvo_list<orvo_connection> conns = element->dst_connections;
	orvo_props *props = &element->props;
	size_t num_new = 0;
	for (size_t i = 0; i < conns.count;) {
		orvo_string name = conns[i].dst_prop;
		// Sorting by destination property made equal names adjacent, so one forward scan finds the
		// whole group. For names "", "A", "A", "B" the groups are [0, 1), [1, 3) and [3, 4).
		size_t end = i + 1;
		while (end < conns.count && same_name(conns[end].dst_prop, name)) end++;
		size_t begin = i;
		i = end;
		// The group without a property name holds object-to-object connections, which concern no
		// property.
		if (name.length == 0) continue;

		uint32_t flags = 0;
		bool used = false, animated = false;
		const orvo_anim_value *anim = nullptr;
		for (size_t j = begin; j < end; j++) {
			bool from_anim = conns[j].src->type == ORVO_ELEMENT_ANIM_VALUE;
			// A whole object linked to a property drives its value only if it is an animation
			// value; others, with no source property, leave the property untouched.
			if (conns[j].src_prop.length == 0 && !from_anim) continue;
			used = true;
			if (conns[j].src_prop.length > 0) flags |= ORVO_PROP_FLAG_CONNECTED;
			if (from_anim) {
				flags |= ORVO_PROP_FLAG_ANIMATED;
				animated = true;
				// With several animation values on one property, the last in connection order
				// supplies the default.
				anim = (const orvo_anim_value *)conns[j].src;
			}
		}
		if (!used) continue;

		// Counts each driven name once, however many connections drive it and whether or not the
		// element already lists it.
		props->num_animated++;
		uint32_t key = orvoi_prop_key(name.data, name.length);
		if (orvo_prop *own = find_own_prop(props, name, key)) {
			own->flags |= flags;
			continue;
		}
		bool legacy = ctx->build.rules.animated_props_default_from_value;
		// Stays null unless the file rules ask for this default and an animation value was found.
		const orvo_vec3 *anim_default = legacy && anim ? &anim->default_value : nullptr;
		scratch[num_new++] = make_connected_prop(props, name, flags, animated, anim_default);
	}
	if (num_new == 0) return true;

	// New names arrive in connection order (by bytes); the list sorts by key
	// first, so sort them before merging.
	orvo_prop *sorted_scratch = scratch + num_new;
	// The second half of the scratch serves as sort space, which is why the caller reserves two
	// slots per connection.
	orvoi_stable_sort(scratch, num_new, sorted_scratch, less_prop);

	size_t old_count = props->props.count;
	// The new list is a separate array, as the old one has no spare room; the exact size is known
	// because names already listed were only flagged.
	orvo_prop *merged = orvoi_push<orvo_prop>(&ctx->result, old_count + num_new);
	if (!merged) return orvoi_fail(ctx, nullptr);
	size_t a = 0, b = 0, out = 0;
	while (a < old_count && b < num_new) {
		// Standard merge of two sorted runs: old keys 2, 5 and new key 3 give 2, 3, 5. The order
		// find_own_prop depends on is thereby kept.
		merged[out++] = less_prop(scratch[b], props->props.data[a]) ? scratch[b++] : props->props.data[a++];
	}
	while (a < old_count) merged[out++] = props->props.data[a++];
	while (b < num_new) merged[out++] = scratch[b++];
	props->props = orvo_list<orvo_prop>{merged, out};
	return true;
}

// Gives each element its slice of the two sorted arrays, then adds the properties its connections
// name. One pass is enough because the element table and both arrays follow element id. If by_src
// has source ids 0, 2, 2, element 0 gets [0, 1), element 1 keeps its empty list and element 2 gets
// [1, 3).
bool orvoi_add_connections_to_elements(orvoi_context *ctx)
{
	orvoi_scene_state *build = &ctx->build;
	orvo_list<orvo_element *> elements = build->scene.elements;
	size_t count = build->num_connections;
	orvo_connection *by_src = build->connections_by_src;
	orvo_connection *by_dst = build->connections_by_dst;

	// Room for the properties one element may gain (at most one per
	// connection) and their sort scratch.
	size_t max_dst = 0;
	size_t s = 0, d = 0;
	for (orvo_element *element : elements) {
		size_t s_begin = s, d_begin = d;
		while (s < count && by_src[s].src == element) s++;
		while (d < count && by_dst[d].dst == element) d++;
		if (s > s_begin) element->src_connections = orvo_list<orvo_connection>{by_src + s_begin, s - s_begin};
		if (d > d_begin) element->dst_connections = orvo_list<orvo_connection>{by_dst + d_begin, d - d_begin};
		if (d - d_begin > max_dst) max_dst = d - d_begin;
	}
	// A leftover connection would mean the arrays and the table disagree in order, and the slices
	// would be wrong.
	orvoi_assert(s == count && d == count);

	orvo_prop *scratch = orvoi_scene_scratch<orvo_prop>(ctx, max_dst * 2);
	if (!scratch) return false;
	for (orvo_element *element : elements) {
		// Elements without incoming connections gain no properties and keep their list as it is.
		if (element->dst_connections.count == 0) continue;
		if (!add_connected_props(ctx, element, scratch)) return false;
	}
	return true;
}

// -- Node hierarchy ---------------------------------------------------------------

static bool less_node(orvo_node *const &a, orvo_node *const &b)
{
	// Depth first puts parents before their children, and the parent comparison below keeps
	// siblings together. link_nodes depends on both.
	if (a->node_depth != b->node_depth) return a->node_depth < b->node_depth;
	if (a->parent && b->parent) {
		// Compares element ids rather than addresses, which keeps the order the same from run to
		// run.
		if (a->parent != b->parent) return a->parent->element.element_id < b->parent->element.element_id;
	} else {
		orvoi_assert(a->parent == ((void *)0) && b->parent == ((void *)0));
	}
	// Among siblings the geometry helper sorts first, then the scale helper, then ordinary nodes
	// by element id.
	if (a->is_geometry_transform_helper != b->is_geometry_transform_helper) return a->is_geometry_transform_helper;
	if (a->is_scale_helper != b->is_scale_helper) return a->is_scale_helper;
	return a->element.element_id < b->element.element_id;
}

// Expects parents and depths to be assigned already, since less_node reads both.
bool orvoi_sort_node_ptrs(orvoi_context *ctx, orvo_node **nodes, size_t count)
{
	if (count < 2) return true;
	orvo_node **scratch = orvoi_scene_scratch<orvo_node *>(ctx, count);
	if (!scratch) return false;
	orvoi_stable_sort(nodes, count, scratch, less_node);
	return true;
}

// Sets parent pointers from the object connections between nodes. nodes[0] must be the root, which
// holds while the array is still in element id order. A node named as child by several parents
// ends up with the one visited last.
static bool assign_parents(orvoi_context *ctx, orvo_node **nodes, size_t count)
{
	orvo_node *root = nodes[0];
	bool keep_outside = ctx->opts.permit_nodes_outside_root && ctx->build.rules.nodes_may_stay_outside_root;
	for (size_t i = 0; i < count; i++) {
		orvo_node *node = nodes[i];
		// A parent set by an earlier node in the loop is respected here, and a default of root can
		// still be overwritten when a later node claims this one as its child.
		if (!node->parent && node != root && !keep_outside) node->parent = root;
		for (const orvo_connection &c : node->element.dst_connections) {
			// Connections that name a property link values, not the hierarchy.
			if (c.src_prop.length != 0 || c.dst_prop.length != 0) continue;
			orvo_node *child = orvo_as_node(c.src);
			// The root stays the root whatever the file connects it to.
			if (child && child != root) child->parent = node;
		}
	}
	return true;
}

// Depths with memoisation: each walk stops at the first ancestor whose
// depth is already known and fills in the ancestors it passed.
static bool assign_depths(orvoi_context *ctx, orvo_node **nodes, size_t count)
{
	uint32_t max_depth = ctx->opts.max_node_depth;
	for (size_t i = 0; i < count; i++) {
		orvo_node *node = nodes[i];
		// Without a parent the node is the root or one allowed to stay outside it; both have depth
		// 0.
		if (!node->parent) {
			node->node_depth = 0;
			continue;
		}
		uint64_t depth = 0;
		for (orvo_node *p = node->parent; p; p = p->parent) {
			// Adds one step plus the ancestor's known depth. For root, A, B, C in a chain,
			// visiting C first adds 1 for B, A and root, giving 3. A child of C visited later adds
			// 3 + 1 = 4 and stops at once.
			depth += (uint64_t)p->node_depth + 1;
			// No chain can be longer than the number of nodes, so a larger sum means the walk is
			// going round in a loop. Without this check it would not end.
			if (depth > count) return orvoi_fail(ctx, "$Cyclic node hierarchy");
			if (p->node_depth > 0) break;
		}
		// A limit of zero turns the check off.
		if (max_depth > 0 && depth > max_depth) return orvoi_fail(ctx, "$Node depth limit exceeded");
		node->node_depth = (uint32_t)depth;
		uint32_t d = (uint32_t)depth - 1;
		// Fills the passed ancestors with falling depths, 2 for B and 1 for A in the chain above,
		// and stops at the first whose depth is already right.
		for (orvo_node *p = node->parent; p && p->node_depth < d; p = p->parent, d--) p->node_depth = d;
	}
	return true;
}

// Assigns parents, then depths, then sorts, each step needing the one before. The array is
// reordered in place, and the file-order typed ids of the nodes are replaced.
bool orvoi_linearize_nodes(orvoi_context *ctx, orvo_node **nodes, size_t count)
{
	for (size_t i = 0; i < count; i++) orvoi_assert(nodes[i]->element.type == ORVO_ELEMENT_NODE);
	if (!assign_parents(ctx, nodes, count)) return false;
	if (!assign_depths(ctx, nodes, count)) return false;
	if (!orvoi_sort_node_ptrs(ctx, nodes, count)) return false;
	// build_scene_lists places elements by typed id, so this renumbering is what makes
	// scene->nodes come out in sorted order.
	for (size_t i = 0; i < count; i++) nodes[i]->element.typed_id = (uint32_t)i;
	return true;
}

// -- Scene lists and the name table ------------------------------------------------

static bool build_scene_lists(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	// Treats the consecutive per-kind lists in the scene as one array indexed by element type. The
	// assertion below checks that the first and last lists are the right distance apart, so adding
	// a type needs a matching list.
	orvo_list<orvo_element *> *lists = (orvo_list<orvo_element *> *)&scene->unknowns;
	static_assert(offsetof(orvo_scene, metadata_objects) - offsetof(orvo_scene, unknowns) ==
	              (ORVO_ELEMENT_TYPE_COUNT - 1) * sizeof(orvo_list<orvo_element *>));
	for (uint32_t kind = 0; kind < ORVO_ELEMENT_TYPE_COUNT; kind++) {
		size_t count = ctx->content.num_typed[kind];
		if (count == 0) {
			lists[kind] = orvoi_empty_list<orvo_element *>();
			continue;
		}
		// Zeroed so that the assertion in the fill loop can tell a free slot from one already
		// taken.
		orvo_element **data = orvoi_push_zero<orvo_element *>(&ctx->result, count);
		if (!data) return orvoi_fail(ctx, nullptr);
		lists[kind] = orvo_list<orvo_element *>{data, count};
	}
	for (orvo_element *element : scene->elements) {
		orvo_list<orvo_element *> list = lists[element->type];
		orvoi_assert(element->typed_id < list.count && !list.data[element->typed_id]);
		list.data[element->typed_id] = element;
	}
	// Taken from the sorted list, where the root has depth 0 and comes ahead of the nodes below
	// it.
	scene->root_node = scene->nodes[0];
	return true;
}

// Orders by key, then name, then type, so elements sharing a name are adjacent and grouped by
// type.
static bool less_name_entry(const orvo_name_element &a, const orvo_name_element &b)
{
	if (a.internal_key != b.internal_key) return a.internal_key < b.internal_key;
	int cmp = strcmp(a.name.data, b.name.data);
	if (cmp != 0) return cmp < 0;
	return a.type < b.type;
}

// Adds one entry per element, unnamed ones included. Duplicate names of one type stay in element
// id order because the sort is stable.
static bool build_name_table(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	size_t count = scene->elements.count;
	orvo_name_element *table = orvoi_push<orvo_name_element>(&ctx->result, count);
	orvo_name_element *scratch = orvoi_scene_scratch<orvo_name_element>(ctx, count);
	if (!table || !scratch) return orvoi_fail(ctx, nullptr);
	for (size_t i = 0; i < count; i++) {
		orvo_element *element = scene->elements[i];
		table[i].name = element->name;
		table[i].type = element->type;
		table[i].internal_key = orvoi_prop_key(element->name.data, element->name.length);
		table[i].element = element;
	}
	orvoi_stable_sort(table, count, scratch, less_name_entry);
	scene->name_table = orvo_list<orvo_name_element>{table, count};
	return true;
}

// -- Node links and instances ------------------------------------------------------

static bool is_object_connection(const orvo_connection &c)
{
	return c.src_prop.length == 0 && c.dst_prop.length == 0;
}

// Fills the node's attribute and material fields from its incoming object connections, in two
// passes: the first counts so that the second can write into arrays of exact size.
static bool link_attributes(orvoi_context *ctx, orvo_node *node)
{
	size_t num_attributes = 0, num_materials = 0;
	for (const orvo_connection &c : node->element.dst_connections) {
		if (!is_object_connection(c)) continue;
		if (orvoi_is_attribute_type(c.src->type)) num_attributes++;
		if (c.src->type == ORVO_ELEMENT_MATERIAL) num_materials++;
	}

	orvo_element **attributes = nullptr;
	// Allocated for two or more attributes only; the null pointer later tells the fill loop not to
	// write a list.
	if (num_attributes > 1) {
		attributes = orvoi_push<orvo_element *>(&ctx->result, num_attributes);
		if (!attributes) return orvoi_fail(ctx, nullptr);
	}
	orvo_material **materials = nullptr;
	if (num_materials > 0) {
		materials = orvoi_push<orvo_material *>(&ctx->result, num_materials);
		if (!materials) return orvoi_fail(ctx, nullptr);
	}

	size_t a = 0, m = 0;
	for (const orvo_connection &c : node->element.dst_connections) {
		if (!is_object_connection(c)) continue;
		orvo_element *src = c.src;
		if (src->type == ORVO_ELEMENT_MATERIAL) materials[m++] = (orvo_material *)src;
		if (!orvoi_is_attribute_type(src->type)) continue;
		// The first attribute in connection order becomes the main one. When it is the only one,
		// the node's list points at this very field, so the node must not move in memory
		// afterwards.
		if (a == 0) {
			node->attribute = src;
			node->attribute_type = src->type;
		}
		if (attributes) attributes[a] = src;
		a++;
		switch (src->type) {
		// These typed shortcuts are overwritten by each later attribute of the same kind, unlike
		// `attribute`, which keeps the first.
		case ORVO_ELEMENT_MESH: node->mesh = (orvo_mesh *)src; break;
		case ORVO_ELEMENT_LIGHT: node->light = src; break;
		case ORVO_ELEMENT_CAMERA: node->camera = src; break;
		case ORVO_ELEMENT_BONE: node->bone = src; break;
		default: break;
		}
	}
	// A single attribute needs no list of its own: it is the node's
	// `attribute` field.
	if (num_attributes == 1) node->attributes = orvo_list<orvo_element *>{&node->attribute, 1};
	else if (num_attributes > 1) node->attributes = orvo_list<orvo_element *>{attributes, num_attributes};
	if (num_materials > 0) node->materials = orvo_list<orvo_material *>{materials, num_materials};
	return true;
}

// Relies on the sorted node list: parents come before children, and siblings are adjacent. In
// root, A, B, A1, A2, B1 the children of A are the two entries from index 3, so a child list is a
// window into scene->nodes and needs no memory of its own.
static bool link_nodes(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	const orvo_load_options *opts = &ctx->opts;
	orvo_list<orvo_node *> nodes = scene->nodes;
	for (size_t i = 0; i < nodes.count; i++) {
		orvo_node *node = nodes[i];
		orvo_node *parent = node->parent;
		if (parent) {
			// The sort made every node's children contiguous in `nodes`.
			if (!parent->children.data) parent->children.data = &nodes.data[i];
			parent->children.count++;
			// Fails if a sibling were separated from the others, since the window would then
			// include a stranger.
			orvoi_assert(parent->children.data + parent->children.count == &nodes.data[i + 1]);
			if (node->is_geometry_transform_helper) parent->geometry_transform_helper = node;

			if (!parent->is_scene_root || opts->axis_conversion_mode != 0 || opts->inherit_mode_policy != 0) {
				if (node->file_inherit_type == ORVO_INHERIT_TYPE_PER_AXIS_SCALE) {
					// Such a node takes its parent as the one whose scale it refers to.
					node->inherit_scale_node = parent;
				} else if (node->file_inherit_type == ORVO_INHERIT_TYPE_NO_PARENT_SCALE) {
					// Passes the parent's own reference down. The parent was handled earlier in
					// this loop, so its value is final.
					node->inherit_scale_node = parent->inherit_scale_node;
				}
			} else {
				// Below the root under default options the scale the root
				// carries is the axis and unit conversion, which every
				// node must inherit.
				node->inherit_type = ORVO_INHERIT_TYPE_FULL;
				node->file_inherit_type = ORVO_INHERIT_TYPE_FULL;
			}
		}
		if (!link_attributes(ctx, node)) return false;
	}
	// Waits until the first loop is done, because null data is still the "no child yet" mark while
	// it runs.
	for (orvo_node *node : nodes) {
		if (!node->children.data) node->children = orvoi_empty_list<orvo_node *>();
	}
	return true;
}

// Lists for each attribute the nodes that carry it, from the attribute's outgoing connections.
// Runs after the typed ids are final, since they index the scratch array.
static bool link_instances(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	// Per node (by typed id): 1 + element id of the attribute that listed
	// it last, to drop repeated connections in linear time.
	uint32_t *seen = orvoi_scene_scratch<uint32_t>(ctx, scene->nodes.count);
	if (!seen) return false;
	// Zero means no attribute has listed the node yet, which is why the stored value is the
	// element id plus one: element 0 is stored as 1.
	memset(seen, 0, scene->nodes.count * sizeof(uint32_t));

	for (orvo_element *element : scene->elements) {
		if (!orvoi_is_attribute_type(element->type)) continue;
		size_t count = 0;
		for (const orvo_connection &c : element->src_connections) {
			if (is_object_connection(c) && c.dst->type == ORVO_ELEMENT_NODE) count++;
		}
		if (count == 0) continue;
		// Sized for the connections counted, repeats included, so the list may use fewer slots
		// than were reserved.
		orvo_node **list = orvoi_push<orvo_node *>(&ctx->result, count);
		if (!list) return orvoi_fail(ctx, nullptr);
		size_t n = 0;
		for (const orvo_connection &c : element->src_connections) {
			if (!is_object_connection(c) || c.dst->type != ORVO_ELEMENT_NODE) continue;
			orvo_node *node = (orvo_node *)c.dst;
			// Each attribute has its own mark, so the array needs no clearing between attributes.
			// A node marked 8 was last listed by element 7 and is new to element 9.
			if (seen[node->element.typed_id] == element->element_id + 1) {
				if (!orvoi_warnf(&ctx->warnings, ORVO_WARN_CONNECTION_DUPLICATE, node->element.element_id,
				                 "Duplicate connection to %u", element->element_id))
					return false;
				continue;
			}
			seen[node->element.typed_id] = element->element_id + 1;
			list[n++] = node;
		}
		element->instance_nodes = orvo_list<orvo_node *>{list, n};
	}
	return true;
}

// -- The finalization driver ---------------------------------------------------------

// A load always has a root node. Readers create it first; a reader that
// made no node at all (a material library on its own) gets one here.
static bool ensure_root(orvoi_context *ctx)
{
	if (ctx->content.num_typed[ORVO_ELEMENT_NODE] > 0) return true;
	return orvoi_push_root_node(ctx);
}

// Gathers the nodes in element id order, which puts the first one created at index 0. The array is
// scratch: linearizing sorts it, and the scene's own list is built separately.
static orvo_node **collect_nodes(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	size_t count = ctx->content.num_typed[ORVO_ELEMENT_NODE];
	orvo_node **nodes = orvoi_scene_scratch<orvo_node *>(ctx, count);
	if (!nodes) return nullptr;
	size_t n = 0;
	for (orvo_element *element : scene->elements) {
		if (element->type == ORVO_ELEMENT_NODE) nodes[n++] = (orvo_node *)element;
	}
	orvoi_assert(n == count);
	return nodes;
}

// Sets only members that are still empty, so a repeated call leaves an existing helper map and its
// records alone. A unit factor of zero counts as unset and becomes 1, the neutral factor.
void orvoi_prepare_build_state(orvoi_context *ctx)
{
	orvoi_scene_state *build = &ctx->build;
	if (!build->tmp.ator) build->tmp.ator = &ctx->ator_tmp;
	if (!build->helper_map.ator) orvoi_map_init(&build->helper_map, &ctx->ator_tmp, cmp_helper_record, nullptr);
	if (build->unit_factor == 0.0) build->unit_factor = 1.0;
}

// The connection steps need the element table, the hierarchy needs the connection slices, and the
// scene lists need the typed ids given by the hierarchy. Moving a call up breaks what it reads.
bool orvoi_link_scene(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	if (!ensure_root(ctx)) return false;
	if (!build_element_table(ctx)) return false;

	orvo_node **nodes = collect_nodes(ctx);
	if (!nodes) return false;
	// The first node created is the root.
	scene->root_node = nodes[0];
	// A root that its reader already marked keeps its transform; otherwise the first node is given
	// the root setup here.
	if (!scene->root_node->is_scene_root) orvoi_setup_root_node(ctx, scene->root_node);

	scene->metadata.document_url = orvo_find_string(&scene->metadata.scene_props, "DocumentUrl", orvoi_empty_string);

	if (!orvoi_resolve_connections(ctx)) return false;
	if (!orvoi_add_connections_to_elements(ctx)) return false;
	if (!orvoi_linearize_nodes(ctx, nodes, ctx->content.num_typed[ORVO_ELEMENT_NODE])) return false;
	if (!build_scene_lists(ctx)) return false;
	if (!build_name_table(ctx)) return false;
	if (!link_nodes(ctx)) return false;
	return link_instances(ctx);
}
