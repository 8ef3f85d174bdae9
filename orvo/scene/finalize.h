// Scene finalization: the internal stages that turn the elements and
// id-level connections left by the readers into the finished scene, and the
// helpers they share. The pipeline entry points are in orvo/load/stages.h.
#pragma once

#include "orvo/load/context.h"

// -- Connections and hierarchy (hierarchy.cpp) ---------------------------------

// Sets up the finalization state (scratch buffer, helper records); every
// stage that may run first calls it.
void orvoi_prepare_build_state(orvoi_context *ctx);

// The structural part of finalization: the element table, the root node,
// resolved connections, the sorted node tree, the scene's per-kind lists,
// the name table and the links between nodes and what they carry.
bool orvoi_link_scene(orvoi_context *ctx);
// Resolves the id-level connections to elements (dropping those that name
// unknown ids), then sorts one copy by source and one by destination.
bool orvoi_resolve_connections(orvoi_context *ctx);
// Stable sort of `count` connections by (source, source property,
// destination property), or with `by_destination` by (destination,
// destination property, source property).
bool orvoi_sort_connections(orvoi_context *ctx, orvo_connection *connections, size_t count, bool by_destination);
// Gives every element its connection slices and the properties that
// connections name.
bool orvoi_add_connections_to_elements(orvoi_context *ctx);
// Parents, depths, the order of `nodes` and the nodes' `typed_id`s.
bool orvoi_linearize_nodes(orvoi_context *ctx, orvo_node **nodes, size_t count);
bool orvoi_sort_node_ptrs(orvoi_context *ctx, orvo_node **nodes, size_t count);

// The helper record of a node (created with no helpers on first use; null
// on failure). Pre-finalization fills it; resolution reads it.
orvoi_helper_record *orvoi_helper_record_of(orvoi_context *ctx, uint32_t node_id);

// -- Helper nodes and pivots (helper_nodes.cpp) ---------------------------------

// A child helper node carrying the node's geometric transform as its own
// transform (nothing when that is the identity); resolution moves the
// node's attributes onto it. `fbx_id` is the node's id in the connections.
bool orvoi_setup_geometry_transform_helper(orvoi_context *ctx, orvo_node *node, uint64_t fbx_id);
// A child helper node taking over the node's scale and geometric
// transform, so that children that must not inherit the scale can stay on
// the node while its attributes and other children move to the helper.
bool orvoi_setup_scale_helper(orvoi_context *ctx, orvo_node *node, uint64_t fbx_id);

// -- Meshes (mesh_finalize.cpp, mesh_parts.cpp, mesh_normals.cpp, mesh_winding.cpp)

// Completes a mesh whose reader did not compute counts and derived lists
// (the OBJ reader and the geometry generators use it).
bool orvoi_finalize_mesh(orvoi_buf *result, orvo_error *error, orvo_mesh *mesh);
void orvoi_update_vertex_first_index(orvo_mesh *mesh);
void orvoi_patch_mesh_reals(orvo_mesh *mesh);
// Per-material face parts of a mesh with two or more materials; clamps
// `face_material` entries that name no material to 0.
bool orvoi_finalize_mesh_material(orvoi_buf *result, orvoi_context *ctx, orvo_mesh *mesh, bool build_parts);
bool orvoi_generate_normals(orvoi_context *ctx, orvo_mesh *mesh);
// Reverses the winding of every face (the first corner stays) in every
// index list of the mesh.
bool orvoi_flip_winding(orvoi_context *ctx, orvo_mesh *mesh);
// Face groups of a mesh: `orvoi_assign_face_groups` turns the per-face group
// numbers of `face_group` (one per face) into positions in `face_groups`;
// `orvoi_update_face_groups` builds the parts for a mesh whose reader set
// `face_group` positions and the number of parts.
bool orvoi_assign_face_groups(orvoi_buf *result, orvoi_context *ctx, orvo_mesh *mesh, size_t *max_consecutive,
                              bool build_parts);
bool orvoi_update_face_groups(orvoi_buf *result, orvo_error *error, orvo_mesh *mesh, bool allocate);
// Stage of `orvoi_finalize_scene`: every mesh of the scene.
bool orvoi_finalize_scene_meshes(orvoi_context *ctx);

// Index lists standing for all zeros or 0, 1, 2, ... of `count` entries, to
// be replaced by the shared arrays during finalization.
orvo_list<uint32_t> orvoi_zero_index_list(orvoi_context *ctx, size_t count);
orvo_list<uint32_t> orvoi_consecutive_index_list(orvoi_context *ctx, size_t count);

// -- Settings, units and axes (scene_settings.cpp, axis_conversion.cpp) --------

void orvoi_update_scene_settings(orvo_scene_settings *settings);
orvo_axis_code orvoi_find_axis(const orvo_props *props, const char *axis_name, const char *sign_name);
double orvoi_round_if_near(double value);

// Matrix mapping coordinates in frame `from` to frame `to`; false (and no
// matrix) when the two are the same.
bool orvoi_axis_matrix(orvo_matrix *out, orvo_axis_set from, orvo_axis_set to);
// Reflects `m` across axis 1, 2 or 3 (x, y, z) on both sides: S m S.
void orvoi_mirror_matrix(orvo_matrix *m, uint32_t axis);
void orvoi_transform_to_axes(orvoi_context *ctx, orvo_axis_set axes);
void orvoi_scale_units(orvoi_context *ctx, double meters_per_unit);
void orvoi_update_adjust_transforms(orvoi_context *ctx, orvo_scene *scene);
bool orvoi_modify_geometry(orvoi_context *ctx);

void orvoi_mirror_vec3_list(orvo_list<orvo_vec3> values, uint32_t axis);
void orvoi_scale_vec3_list(orvo_list<orvo_vec3> values, double factor);
void orvoi_transform_vec3_list(orvo_list<orvo_vec3> values, const orvo_matrix *m, bool as_direction);
void orvoi_normalize_vec3_list(orvo_list<orvo_vec3> values);

// -- Shared helpers ------------------------------------------------------------

template <typename T> inline orvo_list<T> orvoi_empty_list()
{
	return orvo_list<T>{(T *)(void *)orvoi_zero_size_buffer, 0};
}

inline bool orvoi_is_attribute_type(orvo_element_type type)
{
	return type >= ORVO_ELEMENT_ATTRIB_FIRST && type <= ORVO_ELEMENT_ATTRIB_LAST;
}

// Scratch memory of finalization: lives until the load ends. Readers use
// it too (face groups), so it is ready from the start.
template <typename T> T *orvoi_scene_scratch(orvoi_context *ctx, size_t count)
{
	if (!ctx->build.tmp.ator) ctx->build.tmp.ator = &ctx->ator_tmp;
	T *data = orvoi_push<T>(&ctx->build.tmp, count);
	if (!data) orvoi_fail(ctx, nullptr);
	return data;
}
