// Reader of the FBX animation curve objects (anim_reader.cpp).
#pragma once

#include "orvo/fbx/content_reader.h"

bool orvoi_read_anim_curve(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
