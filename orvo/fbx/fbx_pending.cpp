// FBX reading until the node-tree parser is part of the library.
#include "orvo/core/stages.h"

bool orvoi_load_fbx(orvoi_context *ctx) { return orvoi_fail(ctx, "$FBX files are not supported yet"); }
void orvoi_release_fbx(orvoi_context *) {}
