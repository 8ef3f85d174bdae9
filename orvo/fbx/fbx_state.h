// Load-context state of the FBX syntax layer: version, encoding and the
// streamed node tree.
#pragma once

#include "orvo/core/map.h"
#include "orvo/fbx/ascii_state.h"
#include "orvo/fbx/inflate.h"
#include "orvo/fbx/node_tree.h"

// A class template of "Definitions": the `defaults` of objects of its class.
struct orvoi_template {
	const char *class_name; // interned, e.g. "Model"
	orvo_string sub_type;   // "Mesh" ("Fbx" prefix removed)
	orvo_props props;
};

// What the content readers learn from the header and the definitions, and
// their working state while the file is read.
struct orvoi_fbx_content_state {
	// Header and definitions.
	int64_t ktime_second;
	orvo_exporter exporter;
	uint32_t exporter_version;
	bool blender_binary_quirks;
	orvoi_template *templates;
	size_t num_templates;

	// Files of the older layout: the animation layer that the models'
	// channels hang on (0 until the first channel is read), and whether a
	// "Settings" node was read (only the first one counts).
	uint64_t legacy_anim_layer_id;
	bool legacy_settings_read;

	// Content readers' state while the file is read (temp; released when
	// the FBX reading ends).
	orvoi_map prop_type_map;   // interned type name -> orvo_prop_type
	orvoi_map node_prop_names; // interned node property names, files below 7000
	orvoi_buf tmp_templates;   // orvoi_template while "Definitions" is read
	orvoi_buf tmp_layers;      // tangent and bitangent layers of one mesh
	orvo_prop *sort_scratch;   // merge-sort scratch for property lists
	size_t sort_scratch_cap;
};

struct orvoi_fbx_state {
	uint32_t version;     // as written by the file (7400 = 7.4), 0 until known
	bool from_ascii;      // ASCII encoding, else binary
	bool version_known;   // the version came from the file
	bool file_big_endian; // binary file stores numbers big-endian
	bool local_big_endian;

	// Node records are pushed here while parsed and popped into their
	// destination (ordered, temp).
	orvoi_buf node_stack;
	// Kept top-level nodes with their descendants, and arrays placed with
	// ORVOI_ARRAY_IN_LOAD_BUFFER, for the whole load (temp).
	orvoi_buf parse_buffer;
	// The one streamed child currently handed out (temp, cleared per child).
	orvoi_buf child_buffer;

	// Every top-level node parsed so far, in file order. The records live
	// in `parse_buffer`, so pointers to them stay valid as the list grows.
	orvoi_node **top_nodes;
	size_t top_nodes_len;
	size_t top_nodes_cap;
	orvoi_node *top_node;      // the node whose children are being read, or null
	ptrdiff_t top_child_index; // next child to hand out; -1 = still in the stream
	bool top_nodes_done;       // the end of the top level was reached
	bool top_child_streaming;  // children of `top_node` are left in the stream
	bool has_children;         // set by a non-recursive parse
	bool buffers_ready;        // the buffers above have their allocators
	orvoi_node top_child;      // the reusable record of a streamed child
	orvoi_node legacy_node;    // the current top-level node of the older layout

	// Binary reader scratch (temp): byte-swapped copies, and decoded arrays
	// that still need converting.
	char *swap_buffer;
	size_t swap_buffer_size;
	char *decode_buffer;
	size_t decode_buffer_size;
	// Inflater state reused between arrays (temp).
	orvo_inflate_retain inflate_retain;

	// Names of the nodes being parsed, outermost first, for failure
	// messages: one store per node, read only when a parse fails.
	const char *node_path[32];
	uint32_t node_path_len;

	// Content reading: header facts, templates, property maps.
	orvoi_fbx_content_state content;

	// ASCII reader state (only for ASCII files).
	orvoi_ascii_state ascii;

	// Retained document tree (only with `keep_document_tree`).
	void *dom_parse_toplevel;  // orvoi_dom_node of the streamed top-level node
	orvoi_buf dom_children;    // orvoi_dom_node * of its children so far (temp)
	orvoi_buf dom_top_nodes;   // orvoi_dom_node * of the top-level nodes (temp)
	orvoi_map dom_node_map;    // node record -> orvoi_dom_node (temp)
	void *dom_root;            // orvoi_dom_node, once the top level ended
};
