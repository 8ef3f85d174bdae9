// Load-context state of the glTF reader.
#pragma once

#include "orvo/gltf/json.h"

// One glTF buffer once its bytes are in memory.
struct orvoi_gltf_buffer {
	const char *data;
	size_t size;
	bool loaded;
};

// One buffer view: its bytes (inside a buffer, or decoded from a
// compressed view) once resolved.
struct orvoi_gltf_view {
	const char *data;
	size_t size;
	bool resolved;
};

// An accessor whose every range has been checked against its view.
struct orvoi_gltf_accessor {
	uint64_t count;
	uint32_t component_type;
	uint32_t components; // 1 for SCALAR, 2 to 4 for VEC2 to VEC4
	bool normalized;
	const char *data; // element 0; null when the accessor has no view (zeros)
	uint64_t stride;
	// Sparse replacements, tightly packed.
	uint64_t sparse_count;
	uint32_t sparse_index_type;
	const char *sparse_indices;
	const char *sparse_values;
};

// One joint and weight set (JOINTS_n with WEIGHTS_n) of one primitive:
// its accessors, read when the skin is made; an accessor with a sparse
// part is decoded in full beforehand (`dense_*`, four values per vertex,
// temp).
struct orvoi_gltf_influence_set {
	uint64_t primitive;
	uint64_t base; // the primitive's first vertex in the mesh
	uint64_t num_vertices;
	uint32_t set; // n
	orvoi_gltf_accessor joints;
	orvoi_gltf_accessor weights;
	const double *dense_joints;
	const double *dense_weights;
};

// The joint and weight sets a Draco decoder gave one primitive (temp, as
// the decoder left them): `components` floats per vertex each, null where
// the stream holds no such set.
struct orvoi_gltf_draco_influences {
	const float *joints[8];
	const float *weights[8];
	uint32_t joint_components[8];
	uint32_t weight_components[8];
};

// A glTF mesh converted to a scene mesh, made on its first placement.
// Every distinct material of its primitives is one material slot; nodes
// placing the mesh get the slot materials in this order.
struct orvoi_gltf_mesh {
	orvo_mesh *mesh;
	uint64_t mesh_fbx_id;
	uint64_t *slot_fbx_ids; // temp
	size_t num_slots;
	bool built;

	// Skin and morph data, read only when deformer data is asked for
	// (gltf_deform.cpp): the joint and weight sets of its primitives in
	// primitive and set order (temp), `influences` slots per vertex (four
	// per set), the channel of each morph target, and whether a skin was
	// made for the mesh and a node gave the target weights.
	orvoi_gltf_influence_set *influence_sets;
	size_t num_influence_sets;
	// Per primitive, the sets of a Draco-compressed one (null: no primitive
	// is compressed, or no deformer data is read).
	orvoi_gltf_draco_influences *draco_influences;
	uint32_t influences;
	uint64_t num_vertices;
	orvo_blend_channel **channels;
	size_t num_channels;
	uint64_t blend_fbx_id; // 0 = no morph targets
	bool skinned;
	bool weights_from_node;
};

// A placement of a node with a mesh and a skin, kept until every node is
// placed and the joints can be found.
struct orvoi_gltf_skin_use {
	orvoi_gltf_mesh *mesh;
	uint64_t skin;
	uint64_t node;
};

struct orvoi_gltf_state {
	bool initialized;

	// The whole main input (a copy in temp memory unless the load is from
	// memory), and within it the JSON text and the GLB binary chunk.
	char *file_copy;
	size_t file_copy_capacity;
	const char *file;
	size_t file_size;
	const char *bin;
	size_t bin_size;
	bool has_bin;

	orvoi_json json;
	const orvoi_json_value *root;

	// Everything else the reader allocates: loaded and decoded buffers,
	// accessor scratch, material ids (temp, released together).
	orvoi_buf scratch;

	orvoi_gltf_buffer *buffers;
	size_t num_buffers;
	orvoi_gltf_view *views;
	size_t num_views;
	orvoi_gltf_mesh *meshes;
	size_t num_meshes;
	uint64_t *material_fbx_ids; // 0 until the material is made
	size_t num_materials;
	uint64_t default_material_fbx_id;
	uint64_t num_placements;

	// The scene node of the first placement of every glTF node (0 = not
	// placed) and the skinned placements (temp).
	uint64_t *node_fbx_ids;
	orvoi_gltf_skin_use *skin_uses;
	size_t num_skin_uses;
};
