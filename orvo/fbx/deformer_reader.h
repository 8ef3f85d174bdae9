// Readers of the FBX deformer and pose objects (deformer_reader.cpp).
#pragma once

#include "orvo/fbx/content_reader.h"

bool orvoi_read_skin(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
bool orvoi_read_skin_cluster(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
bool orvoi_read_blend_channel(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
bool orvoi_read_shape(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
// `sub_type` is the object's sub-type ("BindPose" for bind poses).
bool orvoi_read_pose(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info, orvo_string sub_type);
