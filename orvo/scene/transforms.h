// Node transforms: from a node's transform properties to its local
// transform, geometric transform and world matrices.
#pragma once

#include "orvo/orvo.h"

// A caller's replacement for one node's computed `transform` (animation
// evaluation), keyed by the node's `typed_id`. Lists of overrides are
// sorted by `node_id`.
struct orvoi_transform_override {
	uint32_t node_id;
	orvo_transform transform;
};

// The local transform of `node` from the transform properties in `props`
// (falling back to their templates), with the Euler rotation in `order`.
// Reads the node's `rotation_active` and correction fields. `parent_scale`
// is the scale of the parent's scale helper, which the translation is
// multiplied by, or null.
orvo_transform orvoi_get_transform(const orvo_props *props, orvo_rotation_order order, const orvo_node *node,
                                   const orvo_vec3 *parent_scale);

// The geometric transform (geometry space to node space) of `node`.
orvo_transform orvoi_get_geometry_transform(const orvo_props *props, const orvo_node *node);

// Computes the node's transform fields and matrices. The parent's matrices
// must be final already.
void orvoi_update_node(orvo_node *node, const orvoi_transform_override *overrides, size_t num_overrides);

// Updates every node in `nodes` order (parents before children). `initial`
// marks the pass at the end of a load.
void orvoi_update_scene(orvo_scene *scene, bool initial, const orvoi_transform_override *overrides,
                        size_t num_overrides);
