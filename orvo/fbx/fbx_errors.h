// Failure messages of the FBX parsers that say where the input is broken:
// the byte offset (binary) or line (text) of the read position and the path
// of the nodes being parsed, e.g. "at byte 48213 in
// Objects/Geometry/PolygonVertexIndex". The place is worked out only when a
// parse fails; while parsing, each node costs one store of its name.
#pragma once

#include "orvo/load/context.h"

// The parser is at `depth` and has not read the node's name yet: the path
// is that of its parent.
inline void orvoi_fbx_path_at(orvoi_context *ctx, uint32_t depth) { ctx->fbx.node_path_len = depth; }

// The node at `depth` is named `name` (interned).
inline void orvoi_fbx_path_enter(orvoi_context *ctx, uint32_t depth, const char *name)
{
	ctx->fbx.node_path[depth] = name;
	ctx->fbx.node_path_len = depth + 1;
}

// Fails the load with `message` (a "$" text, see `orvoi_fail`) and a detail
// made of the formatted `fmt` (may be null) followed by the place: the read
// position, or with `_at` the given byte offset of a binary file (the start
// of the record or array at fault). Returns false.
bool orvoi_fbx_fail(orvoi_context *ctx, const char *message, const char *fmt, ...);

// Room for a place text: the position (64) and " in " with the path (256).
static constexpr size_t ORVOI_FBX_PLACE_SIZE = 64 + 4 + 256;

// The place part of such a detail ("at byte 48213 in Objects/Geometry/..."):
// for work finished later, by a worker task, that must report the failure
// exactly as the parser would have at this point.
size_t orvoi_fbx_format_place(const orvoi_context *ctx, uint64_t offset, char *buffer, size_t size);
// The same for the input layer (`orvoi_read_state::describe_place`), so that
// a file that ends too early says where, as the parsers' own failures do.
size_t orvoi_fbx_describe_place(const orvoi_core_context *ctx, uint64_t offset, char *buffer, size_t size);
bool orvoi_fbx_fail_at(orvoi_context *ctx, uint64_t offset, const char *message, const char *fmt, ...);
