// ASCII FBX until its reader is part of the library: a file recognised as
// ASCII fails with a named reason instead of being misread as binary.

#include "orvo/core/context.h"
#include "orvo/fbx/node_tree.h"

bool orvoi_ascii_begin_parse(orvoi_context *ctx) { return orvoi_fail(ctx, "$ASCII FBX is not supported yet"); }

bool orvoi_ascii_parse_node(orvoi_context *ctx, uint32_t, orvoi_parse_state, bool *, orvoi_buf *, bool)
{
	return orvoi_fail(ctx, "$ASCII FBX is not supported yet");
}
