// Handing a compressed array of a binary FBX file to a worker task.
#pragma once

#include "orvo/core/frame.h"

// Called with the read position at a zlib payload of `payload` bytes whose
// elements (`count` of `src_type`) go to `dst` as `dst_type`, normalised to
// 0 or 1 when `bools`. When the load has a worker pool and the array is
// worth a task, takes the payload and queues the task: `*deferred` is set
// and `dst` is complete only after the next barrier (`orvoi_finish_tasks`).
// Otherwise leaves the input alone and `*deferred` clear: the caller
// inflates inline. False when the load fails. `array_offset` is where the
// array starts, for the place of a failure.
bool orvoi_defer_inflate(orvoi_context *ctx, bool *deferred, void *dst, size_t count, char src_type, char dst_type,
                         bool bools, size_t payload, uint64_t array_offset);
