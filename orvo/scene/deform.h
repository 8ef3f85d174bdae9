// Skins and blend shapes: the links between their records, made once the
// connections are resolved, and the evaluation of the pose they give a
// mesh. Shared by the FBX and glTF readers, which fill the records and
// connect them as FBX files do (shape to channel, channel to blend
// deformer, cluster to skin, deformer to mesh, bone node to cluster).
#pragma once

#include "orvo/load/context.h"

// The node ids of one stored pose, kept until the connections give the
// nodes (finalization scratch).
struct orvoi_pending_bone_poses {
	orvo_pose *pose;
	uint64_t *ids; // one per entry of `pose->bone_poses`
	orvoi_pending_bone_poses *next;
};

// True when the load reads skin weights and shape offsets (they are read
// only when asked for: `compute_skinning` or `read_deformers`).
bool orvoi_reads_deformer_data(const orvoi_context *ctx);

// The first mesh a deformer is connected to (null: none): the one whose
// vertices its data was checked against.
orvo_mesh *orvoi_deformer_mesh(const orvo_element *deformer);

// Room for `count` bone poses of `pose` (result memory) and their pending
// ids; null on failure.
orvoi_pending_bone_poses *orvoi_push_pending_bone_poses(orvoi_context *ctx, orvo_pose *pose, size_t count);

// Stage after mesh finalization: bone nodes of the clusters and poses,
// bind-pose matrices, the per-vertex tables of the skins, the channels of
// blend deformers and their shapes.
bool orvoi_link_deformers(orvoi_context *ctx);

// Stage after the node transforms (and any animation): with
// `compute_skinning`, the deformed positions of every mesh with a skin or
// blend shapes.
bool orvoi_evaluate_deformers(orvoi_context *ctx);
