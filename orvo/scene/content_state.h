// Load-context state shared by the readers and scene finalization: the
// elements in creation order, the file ids they were registered under, and
// the id-level connections that finalization resolves. A reader whose
// format has no ids of its own registers synthetic ones.
#pragma once

#include "orvo/core/map.h"

struct orvoi_node;

// An id-level connection as read from the file (or made by a reader for
// elements it synthesises). Absent property names are the empty string.
struct orvoi_tmp_connection {
	uint64_t src;
	uint64_t dst;
	orvo_string src_prop;
	orvo_string dst_prop;
};

// File-id map entry: the first element registered under an id keeps it.
// The ids are FBX object ids, or synthetic ones for formats without ids of
// their own (the `fbx_` names are historical).
struct orvoi_fbx_id_entry {
	uint64_t fbx_id;
	uint32_t element_id;
	orvo_element *element; // the element `element_id` names
};

// Model-to-attribute map entry (FBX files below version 7000, where a model
// object carries its attribute's data and the two are split on reading).
struct orvoi_attribute_link {
	uint64_t node_id;
	uint64_t attribute_id;
};

// Per-object facts copied into the element's common fields on creation.
struct orvoi_object_info {
	uint64_t fbx_id;
	orvo_string name;
	orvo_props props;
	void *dom_node;
};

struct orvoi_content_state {
	// Element bookkeeping, in creation order (temp buffers).
	orvoi_buf tmp_elements;        // orvo_element * per element
	orvoi_buf tmp_element_fbx_ids; // uint64_t per element
	orvoi_buf tmp_node_ids;        // uint32_t element_id of every node element
	uint32_t num_elements;
	uint32_t num_typed[ORVO_ELEMENT_TYPE_COUNT];

	orvoi_map fbx_id_map;       // uint64_t -> orvoi_fbx_id_entry
	orvoi_map synthetic_id_map; // (address, file id) -> synthetic id
	uint64_t synthetic_id_counter; // starts at 0xC000000000000000

	orvoi_buf tmp_connections; // orvoi_tmp_connection, file order
	orvoi_map attribute_map;   // uint64_t model id -> orvoi_attribute_link

	// The id of the root node, which every reader makes first.
	uint64_t root_id;
};
