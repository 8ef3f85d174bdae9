// 3MF models: the load, and the scene built from what the model parts
// define. Every build item becomes a node under the root with the item's
// transform; an item's object that is made of components gets one child
// node per component, with the component's transform, down to the mesh
// objects, so every item is placed once with its components. A mesh object
// becomes one scene mesh, made on its first placement and shared by every
// node that places it; objects no item reaches are not part of the scene.
// Nodes carry their object's name and, as the text property "3MF Type",
// its type.
// Base materials become materials (one slot each on the meshes that use
// them), and base-material and colour-group colours become the corners'
// colours.

#include "orvo/threemf/threemf_internal.h"
#include "orvo/threemf/threemf_format.h"

#include <math.h>

#include "orvo/load/stages.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/finalize.h"
#include "orvo/scene/node_trs.h"
#include "orvo/scene/props.h"

namespace {

// Placements (nodes made for items and components) one load may make: a
// small file whose objects share components can otherwise ask for
// exponentially many.
constexpr uint64_t MAX_PLACEMENTS = (uint64_t)1 << 24;
// Components nest at most this deep.
constexpr uint32_t MAX_COMPONENT_DEPTH = 64;

constexpr uint32_t NO_PROPERTY = UINT32_MAX;

orvo_node *push_node(orvoi_context *ctx, uint64_t parent_fbx_id, uint64_t *fbx_id, orvo_string name)
{
	orvoi_3mf_state *s = &ctx->threemf;
	if (++s->num_placements > MAX_PLACEMENTS) {
		orvoi_fail_error_detail(&ctx->error, "$Invalid 3MF model", "%s: more than %zu placed objects",
		                        orvoi_3mf_part_name(ctx, 0), MAX_PLACEMENTS);
		return nullptr;
	}
	orvo_node *node = orvoi_push_synthetic_element<orvo_node>(ctx, fbx_id, nullptr, nullptr, ORVO_ELEMENT_NODE);
	if (!node) return nullptr;
	node->element.name = name;
	uint32_t *node_id = orvoi_push<uint32_t>(&ctx->content.tmp_node_ids, 1);
	if (!node_id) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	*node_id = node->element.element_id;
	if (!orvoi_connect_oo(ctx, *fbx_id, parent_fbx_id)) return nullptr;
	return node;
}

constexpr const char *type_names[] = {"model", "support", "solidsupport", "surface", "other"};

// Adds the object's type ("model", "support", ...) to the node's
// properties as the text property "3MF Type".
bool add_type(orvoi_context *ctx, orvo_node *node, orvoi_3mf_object_type type)
{
	orvo_list<orvo_prop> old = node->element.props.props;
	orvo_prop *props = orvoi_push_zero<orvo_prop>(&ctx->result, old.count + 1);
	if (!props) return orvoi_fail(ctx, nullptr);
	if (old.count) memcpy(props, old.data, old.count * sizeof(orvo_prop));
	orvo_prop *p = &props[old.count];
	size_t name_length = strlen("3MF Type"), value_length = strlen(type_names[type]);
	const char *name = orvoi_push_string(&ctx->string_pool, "3MF Type", &name_length, true, true);
	const char *value = orvoi_push_string(&ctx->string_pool, type_names[type], &value_length, true, true);
	if (!name || !value) return orvoi_fail(ctx, nullptr);
	p->name = orvo_string{name, name_length};
	p->internal_key = orvoi_prop_key(name, name_length);
	p->type = ORVO_PROP_STRING;
	p->flags = ORVO_PROP_FLAG_VALUE_STR;
	p->value_str = orvo_string{value, value_length};
	p->value_blob = orvo_blob{value, value_length};
	orvoi_sort_properties(props, old.count + 1, nullptr);
	node->element.props.props = orvo_list<orvo_prop>{props, old.count + 1};
	return true;
}

// A node under `parent_fbx_id` placed by a 3MF transform (rows of the
// linear part, then the translation, for row vectors). A transform that
// shears, which no translation, rotation and scale gives, becomes two
// nodes, the second inside the first; `*fbx_id` is the one that holds
// what is placed.
bool place_node(orvoi_context *ctx, uint64_t parent_fbx_id, const double m[12], const orvoi_3mf_object *object,
                uint64_t *fbx_id)
{
	orvo_string name = object->name;
	// Column-major 4x4 for column vectors: column c is row c of the 3MF
	// matrix.
	const double cm[16] = {m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0, m[9], m[10], m[11], 1};
	double outer[16], inner[16];
	orvo_node *node = push_node(ctx, parent_fbx_id, fbx_id, name);
	if (!node) return false;
	if (!orvoi_split_sheared_matrix(cm, outer, inner)) return orvoi_set_matrix_props(ctx, node, cm) && add_type(ctx, node, object->type);
	if (!orvoi_set_matrix_props(ctx, node, outer)) return false;
	orvo_node *child = push_node(ctx, *fbx_id, fbx_id, name);
	return child && orvoi_set_matrix_props(ctx, child, inner) && add_type(ctx, child, object->type);
}

// The property of corner `k` of a triangle: the triangle's own, else the
// object's, as a group and an index into it; null when there is none or it
// names nothing (material data never fails a file).
const orvoi_3mf_property *corner_property(orvoi_context *ctx, const orvoi_3mf_object *object,
                                          const orvoi_3mf_triangle_props *props, int k, orvoi_3mf_group **group_out)
{
	uint32_t pid = props && props->pid ? props->pid : object->pid;
	if (pid == 0) return nullptr;
	uint32_t index = object->pindex;
	if (props && props->pid) {
		uint32_t first = props->p[0];
		index = props->p[k] != NO_PROPERTY ? props->p[k] : first != NO_PROPERTY ? first : object->pindex;
	}
	orvoi_3mf_group *group = orvoi_3mf_find_group(ctx, object->part, pid);
	if (!group || group->kind == ORVOI_3MF_GROUP_OTHER || index >= group->count) return nullptr;
	*group_out = group;
	return &ctx->threemf.properties[group->first + index];
}

bool material_of(orvoi_context *ctx, orvoi_3mf_property *prop, uint64_t *fbx_id)
{
	uint64_t *slot = prop ? &prop->material_fbx_id : &ctx->threemf.default_material_fbx_id;
	if (*slot == 0) {
		orvo_material *material =
		    orvoi_push_synthetic_element<orvo_material>(ctx, slot, nullptr, nullptr, ORVO_ELEMENT_MATERIAL);
		if (!material) return false;
		if (prop) material->element.name = prop->name;
	}
	*fbx_id = *slot;
	return true;
}

bool slot_of(orvoi_context *ctx, orvoi_3mf_object *object, uint64_t material_fbx_id, uint32_t *slot)
{
	for (size_t i = 0; i < object->num_slots; i++) {
		if (object->slot_fbx_ids[i] == material_fbx_id) {
			*slot = (uint32_t)i;
			return true;
		}
	}
	uint64_t *ids = orvoi_push<uint64_t>(&ctx->threemf.scratch, object->num_slots + 1);
	if (!ids) return orvoi_fail(ctx, nullptr);
	if (object->num_slots) memcpy(ids, object->slot_fbx_ids, object->num_slots * sizeof(uint64_t));
	ids[object->num_slots] = material_fbx_id;
	object->slot_fbx_ids = ids;
	*slot = (uint32_t)object->num_slots++;
	return true;
}

// Materials and colours of a mesh whose triangles (or object) name
// properties.
bool build_properties(orvoi_context *ctx, orvoi_3mf_object *object, orvo_mesh *mesh, uint32_t *face_material,
                      const orvo_list<uint32_t> &corners)
{
	size_t num_triangles = object->num_triangles;
	orvo_vec4 *colors = nullptr;
	bool any_color = false;
	for (size_t t = 0; t < num_triangles; t++) {
		const orvoi_3mf_triangle_props *props = object->props ? &object->props[t] : nullptr;
		orvoi_3mf_group *group = nullptr;
		orvoi_3mf_property *first = (orvoi_3mf_property *)corner_property(ctx, object, props, 0, &group);
		uint64_t material = 0;
		uint32_t slot = 0;
		if (!material_of(ctx, group && group->kind == ORVOI_3MF_GROUP_BASE ? first : nullptr, &material)) return false;
		if (!slot_of(ctx, object, material, &slot)) return false;
		face_material[t] = slot;
		for (int k = 0; k < 3; k++) {
			orvoi_3mf_group *corner_group = nullptr;
			const orvoi_3mf_property *prop = corner_property(ctx, object, props, k, &corner_group);
			if (!prop || !prop->has_color) continue;
			if (!colors) {
				// Corners without a colour are white.
				colors = orvoi_push<orvo_vec4>(&ctx->result, 3 * num_triangles + 1);
				if (!colors) return orvoi_fail(ctx, nullptr);
				colors++;
				colors[-1] = orvo_vec4{0, 0, 0, 0};
				for (size_t i = 0; i < 3 * num_triangles; i++) colors[i] = orvo_vec4{1, 1, 1, 1};
			}
			colors[3 * t + (size_t)k] = prop->color;
			any_color = true;
		}
	}
	if (any_color) {
		uint32_t *indices = orvoi_push<uint32_t>(&ctx->result, 3 * num_triangles);
		if (!indices) return orvoi_fail(ctx, nullptr);
		for (size_t i = 0; i < 3 * num_triangles; i++) indices[i] = (uint32_t)i;
		mesh->vertex_color = orvo_vertex_vec4{true, {colors, 3 * num_triangles}, {indices, 3 * num_triangles}, 4, false, {}};
	}
	(void)corners;
	return true;
}

// The scene mesh of a mesh object, made on its first placement.
bool use_mesh(orvoi_context *ctx, orvoi_3mf_object *object)
{
	if (object->mesh_fbx_id != 0) return true;
	orvo_mesh *mesh = orvoi_push_synthetic_element<orvo_mesh>(ctx, &object->mesh_fbx_id, nullptr, nullptr, ORVO_ELEMENT_MESH);
	if (!mesh) return false;
	mesh->element.name = object->name;
	mesh->vertex_position.one_per_vertex = true;
	if (ctx->opts.skip_geometry) {
		uint64_t material = 0;
		uint32_t slot = 0;
		return material_of(ctx, nullptr, &material) && slot_of(ctx, object, material, &slot);
	}
	size_t num_triangles = object->num_triangles, num_corners = 3 * num_triangles;
	orvo_face *faces = orvoi_push<orvo_face>(&ctx->result, num_triangles);
	if (!faces) return orvoi_fail(ctx, nullptr);
	for (size_t t = 0; t < num_triangles; t++) faces[t] = orvo_face{(uint32_t)(3 * t), 3};
	orvo_list<uint32_t> corners = {object->indices, num_corners};
	mesh->vertex_position.present = true;
	mesh->vertex_position.values = orvo_list<orvo_vec3>{object->vertices, object->num_vertices};
	mesh->vertex_position.indices = corners;
	mesh->vertex_position.value_reals = 3;
	mesh->faces = orvo_list<orvo_face>{faces, num_triangles};

	uint32_t *face_material = nullptr;
	if (object->props || object->pid) {
		face_material = orvoi_push<uint32_t>(&ctx->result, num_triangles);
		if (!face_material) return orvoi_fail(ctx, nullptr);
		if (!build_properties(ctx, object, mesh, face_material, corners)) return false;
	} else {
		uint64_t material = 0;
		uint32_t slot = 0;
		if (!material_of(ctx, nullptr, &material) || !slot_of(ctx, object, material, &slot)) return false;
	}
	if (!face_material && ctx->build.max_zero_indices < num_triangles) ctx->build.max_zero_indices = num_triangles;
	mesh->face_material = orvo_list<uint32_t>{face_material ? face_material : orvoi_sentinel_index_zero, num_triangles};
	return orvoi_finalize_mesh(&ctx->result, &ctx->error, mesh);
}

bool attach_mesh(orvoi_context *ctx, const orvoi_3mf_object *object, uint64_t node_fbx_id)
{
	if (!orvoi_connect_oo(ctx, object->mesh_fbx_id, node_fbx_id)) return false;
	for (size_t i = 0; i < object->num_slots; i++) {
		if (!orvoi_connect_oo(ctx, object->slot_fbx_ids[i], node_fbx_id)) return false;
	}
	return true;
}

// Places `object` under `parent_fbx_id` with transform `m`, and its
// components below it.
bool place(orvoi_context *ctx, orvoi_3mf_object *object, uint64_t parent_fbx_id, const double m[12], uint32_t depth)
{
	orvoi_3mf_state *s = &ctx->threemf;
	uint64_t fbx_id = 0;
	if (!place_node(ctx, parent_fbx_id, m, object, &fbx_id)) return false;
	if (object->has_mesh) return use_mesh(ctx, object) && attach_mesh(ctx, object, fbx_id);

	object->visiting = 1;
	size_t object_index = (size_t)(object - s->objects);
	for (size_t i = 0; i < object->num_components; i++) {
		object = &s->objects[object_index];
		const orvoi_3mf_ref ref = s->components[object->first_component + i];
		orvoi_3mf_object *child = orvoi_3mf_find_object(ctx, ref.part, ref.object_id);
		if (!child) {
			return orvoi_3mf_fail(ctx, "$Invalid 3MF model", object->part,
			                      "model/resources/object[id=%u]/components/component[%u]: names object %u, which does "
			                      "not exist in %s", object->id, ref.index, ref.object_id, orvoi_3mf_part_name(ctx, ref.part));
		}
		if (child->visiting) {
			return orvoi_3mf_fail(ctx, "$Invalid 3MF model", object->part,
			                      "model/resources/object[id=%u]/components/component[%u]: object %u contains itself",
			                      object->id, ref.index, ref.object_id);
		}
		if (depth + 1 >= MAX_COMPONENT_DEPTH) {
			return orvoi_3mf_fail(ctx, "$Invalid 3MF model", object->part,
			                      "model/resources/object[id=%u]: components nested deeper than %u", object->id,
			                      MAX_COMPONENT_DEPTH);
		}
		if (!place(ctx, child, fbx_id, ref.m, depth + 1)) return false;
	}
	s->objects[object_index].visiting = 0;
	return true;
}

bool place_items(orvoi_context *ctx)
{
	orvoi_3mf_state *s = &ctx->threemf;
	for (size_t i = 0; i < s->num_items; i++) {
		const orvoi_3mf_ref ref = s->items[i];
		orvoi_3mf_object *object = orvoi_3mf_find_object(ctx, ref.part, ref.object_id);
		if (!object) {
			return orvoi_3mf_fail(ctx, "$Invalid 3MF model", 0, "model/build/item[%u]: a build item names object %u, "
			                      "which does not exist in %s", ref.index, ref.object_id, orvoi_3mf_part_name(ctx, ref.part));
		}
		if (object->type == ORVOI_3MF_OTHER) {
			return orvoi_3mf_fail(ctx, "$Invalid 3MF model", 0, "model/build/item[%u]: object %u is of type 'other', "
			                      "which a build may not place", ref.index, ref.object_id);
		}
		if (!place(ctx, object, ctx->content.root_id, ref.m, 0)) return false;
	}
	return true;
}

} // namespace

bool orvoi_is_3mf(const char *data, size_t size)
{
	// A ZIP archive's first local header. Other ZIP-based files (an Office
	// document, a Java archive) are no model either way: the package check
	// names what is missing.
	return size >= 4 && memcmp(data, "PK\x03\x04", 4) == 0;
}

bool orvoi_load_3mf(orvoi_context *ctx)
{
	orvoi_3mf_state *s = &ctx->threemf;
	s->initialized = true;
	s->scratch.ator = &ctx->ator_tmp;
	s->meters_per_unit = 1e-3;
	orvoi_map_init(&s->resource_map, &ctx->ator_tmp, &orvoi_map_cmp_uint64, nullptr);
	ctx->fbx.from_ascii = false;

	if (!orvoi_push_root_node(ctx)) return false;
	if (!orvoi_3mf_open_package(ctx)) return false;
	// Parts named by paths are added while parts are read; each is read once.
	for (uint32_t part = 0; part < s->num_parts; part++) {
		if (!s->parts[part].read && !orvoi_3mf_read_part(ctx, part)) return false;
	}
	return place_items(ctx);
}

void orvoi_release_3mf(orvoi_context *ctx)
{
	orvoi_3mf_state *s = &ctx->threemf;
	if (!s->initialized) return;
	orvoi_allocator *tmp = &ctx->ator_tmp;
	orvoi_zip_close(&s->zip);
	orvoi_map_free(&s->resource_map);
	orvoi_free(tmp, s->parts, s->parts_capacity);
	orvoi_free(tmp, s->objects, s->objects_capacity);
	orvoi_free(tmp, s->components, s->components_capacity);
	orvoi_free(tmp, s->items, s->items_capacity);
	orvoi_free(tmp, s->groups, s->groups_capacity);
	orvoi_free(tmp, s->properties, s->properties_capacity);
	orvoi_buf_free(&s->scratch);
	orvoi_free(tmp, s->file_copy, s->file_copy_capacity);
	memset(s, 0, sizeof(*s));
}

void orvoi_update_scene_settings_3mf(orvoi_context *ctx)
{
	// 3MF is right-handed with +Z up, in the unit of the root model part.
	orvo_scene_settings *settings = &ctx->build.scene.file_settings;
	settings->meters_per_unit = ctx->threemf.meters_per_unit;
	settings->original_meters_per_unit = ctx->threemf.meters_per_unit;
	settings->file_axes = orvo_axes_right_handed_z_up;
	settings->original_up_axis = ORVO_AXIS_POSITIVE_Z;
}
