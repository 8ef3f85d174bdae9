// Handing a compressed array of a binary FBX file to a worker task.
#pragma once

#include "orvo/core/string_pool.h"
#include "orvo/core/error.h"
#include "orvo/fbx/parse_schema.h"

struct orvoi_context;

// Called with the read position at a zlib payload of `payload` bytes whose
// elements (`count` of `src_type`) go to `dst` as `dst_type`, normalised to
// 0 or 1 when `bools`. When the load has a worker pool and the array is
// worth a task, takes the payload and queues the task: `*deferred` is set
// and `dst` is complete only after the next barrier (`orvoi_finish_tasks`).
// Otherwise leaves the input alone and `*deferred` clear: the caller
// inflates inline. False when the load fails. `array_offset` is where the
// array starts, for the place of a failure. With `late` the task may run
// on past the node's barrier, until the end of the parse.
bool orvoi_defer_inflate(orvoi_context *ctx, bool *deferred, void *dst, size_t count, char src_type, char dst_type,
                         bool bools, size_t payload, uint64_t array_offset, bool late);

// True for the arrays of node `name` under `parent` whose values the
// readers only point at, never read, until the whole file is parsed: the
// positions and the per-corner vectors of a mesh (normals, tangents,
// UVs, colors). Their inflation may then overlap the reading of the nodes
// that follow. Index lists are read at once and are not among them.
bool orvoi_array_values_read_late(orvoi_parse_state parent, const char *name);
