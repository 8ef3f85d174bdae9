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

// A glTF mesh converted to a scene mesh, made on its first placement.
// Every distinct material of its primitives is one material slot; nodes
// placing the mesh get the slot materials in this order.
struct orvoi_gltf_mesh {
	orvo_mesh *mesh;
	uint64_t mesh_fbx_id;
	uint64_t *slot_fbx_ids; // temp
	size_t num_slots;
	bool built;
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
};
