// Meshes of the plain formats (STL, PLY, OFF): files that hold vertex
// lists and faces but no node tree. Each mesh becomes one node under the
// root, placed where the file put its vertices.
#pragma once

#include "orvo/load/context.h"

// One mesh as a reader has read it. Every list is in result memory; the
// value lists have the zero value in front that the scene model keeps
// before each of them (so `positions[-1]` is readable). A null list is an
// attribute the file did not have.
struct orvoi_plain_mesh {
	orvo_string name;

	orvo_vec3 *positions;
	size_t num_vertices;
	orvo_vec3 *normals; // one per vertex
	orvo_vec4 *colors;  // one per vertex, unless `color_indices` says otherwise
	orvo_vec2 *uvs;     // one per vertex

	orvo_face *faces;
	size_t num_faces;
	// Corner-to-vertex indices, or null for corners that are the vertices
	// in order (a triangle soup).
	uint32_t *indices;
	size_t num_indices;

	// Colours kept per face: `num_colors` values, indexed per corner by
	// `color_indices` (`num_indices` entries); null for vertex colours.
	uint32_t *color_indices;
	size_t num_colors;
};

// A value list of `count` values in result memory with the zero value in
// front; null (and the load failed) when it cannot be had.
orvo_vec2 *orvoi_push_plain_vec2(orvoi_context *ctx, size_t count);
orvo_vec3 *orvoi_push_plain_vec3(orvoi_context *ctx, size_t count);
orvo_vec4 *orvoi_push_plain_vec4(orvoi_context *ctx, size_t count);

// Makes the scene's root node, the first node as finalization expects.
bool orvoi_create_plain_root(orvoi_context *ctx, uint64_t *root_fbx_id);

// Makes a node under `root_fbx_id` carrying a mesh of `mesh`'s lists, both
// named after the mesh, and completes the mesh.
bool orvoi_add_plain_mesh(orvoi_context *ctx, uint64_t root_fbx_id, const orvoi_plain_mesh *mesh);

// Repairs corners that name no vertex (0xFFFFFFFF for one the file gave
// as negative or too large, or an index at or past `num_vertices`) by the
// load option `index_error_handling`: clamped with a warning by default.
// The first `checked` corners are known to name vertices (a reader checked
// them as it read) and are not looked at again.
bool orvoi_fix_plain_indices(orvoi_context *ctx, uint32_t *indices, uint64_t count, uint64_t num_vertices,
                             uint64_t checked);

// The scene settings of a file that states neither unit nor axes.
void orvoi_plain_scene_settings(orvoi_context *ctx);
