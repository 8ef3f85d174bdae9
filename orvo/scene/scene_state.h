// Load-context state of the scene being built: the scene record that the
// readers fill and finalization completes, and what the finalization
// stages hand to each other.
#pragma once

#include "orvo/core/map.h"

// Helper nodes made by pre-finalization for one node (element ids,
// 0xFFFFFFFF = none). Connection resolution moves attributes and children
// onto them.
struct orvoi_helper_record {
	uint32_t node_id;
	uint32_t geometry_helper_id;
	uint32_t scale_helper_id;
};

// Marker pointers that readers store instead of allocating an index list
// that is all zeros or 0, 1, 2, ...; mesh finalization swaps them for two
// shared arrays. A reader using one raises the matching maximum below.
extern uint32_t orvoi_sentinel_index_zero[1];
extern uint32_t orvoi_sentinel_index_consecutive[1];

// Rules of the file's format that finalization follows: all false unless
// the format's entry in the table of formats sets them.
struct orvoi_scene_rules {
	// A model and its attribute share one property list: a connection to a
	// property the model does not have goes to its attribute.
	bool attribute_shares_model_props;
	// A connected animated property that the element lacks takes its
	// default from the animation value, where the oldest files keep it.
	bool animated_props_default_from_value;
	// Nodes without a parent may stay outside the root when the load
	// options permit it.
	bool nodes_may_stay_outside_root;
};

struct orvoi_scene_state {
	orvo_scene scene;

	// Set from the format's entry before finalization starts.
	orvoi_scene_rules rules;

	// Lengths the shared index lists must have (see the sentinels above).
	size_t max_zero_indices;
	size_t max_consecutive_indices;
	// The shared lists, in result memory, once mesh finalization made them.
	uint32_t *zero_indices;
	uint32_t *consecutive_indices;

	// Pre-finalization results: whether helpers of each kind were created,
	// and per node its helpers (temp map keyed by the node's element id).
	bool has_geometry_helpers;
	bool has_scale_helpers;
	orvoi_map helper_map; // uint32_t node element id -> orvoi_helper_record

	// Resolved connections: the same entries sorted by source and by
	// destination (result memory); elements' connection lists are slices.
	orvo_connection *connections_by_src;
	orvo_connection *connections_by_dst;
	size_t num_connections;
	// FBX id of every element, by element id (temp).
	uint64_t *element_fbx_ids;

	// Scratch arrays of finalization (temp memory), all released together
	// when the load ends.
	orvoi_buf tmp;

	// The stored poses whose node ids wait for the connections to be
	// resolved (a list in `tmp`, newest first).
	struct orvoi_pending_bone_poses *pending_bone_poses;

	// Posing: the weight of every blend channel (by `typed_id`) in the pose
	// being evaluated (temp; null: the channels' own), and whether the
	// scene is a copy being posed (`orvoi_copy_for_posing`), whose shared
	// elements must stay as they are.
	double *channel_weights;
	bool posing_copy;

	// Axis and unit conversion, between their stages.
	orvo_matrix axis_matrix; // all zero when no axis conversion takes place
	bool has_axis_matrix;
	double unit_factor; // 1 unless the unit conversion sets it
	uint32_t mirror_axis; // applied mirror axis: 0 none, 1 x, 2 y, 3 z
};
