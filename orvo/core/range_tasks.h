// One pass over a long list cut into pieces for the load's worker tasks:
// each piece is a range of element indices, handled by the same function
// on whichever thread takes it. The pieces are disjoint and the function
// writes only the elements of its own range, so the result is the one a
// single pass gives, whatever the number of workers and the order in which
// they run the pieces.
#pragma once

#include <stddef.h>

struct orvoi_core_context;

// Handles the elements [begin, end) of the pass described by `job`. Runs on
// any thread; touches nothing but what `job` points at for that range.
typedef void orvoi_range_fn(const void *job, size_t begin, size_t end);

// Pieces of one pass at most: enough to keep every worker of a big machine
// busy with some left over for the ones that start late, few enough that
// handing them out costs nothing next to the work.
static constexpr size_t ORVOI_MAX_RANGE_PIECES = 64;

// Runs `fn(job, begin, end)` over [0, count): in pieces of at least
// `min_piece` elements handed to the pool when the load has one and the
// list is long enough, else in one call on this thread. Returns once every
// piece is done; `job` must live until then. False when the load fails
// (finishing the batch may report an earlier task's failure).
bool orvoi_run_in_ranges(orvoi_core_context *ctx, size_t count, size_t min_piece, orvoi_range_fn *fn, const void *job);

// Touches every page of a block that was just allocated and will be
// written from its start by this thread, from the worker tasks: a fresh
// block's page faults (the system clears each page) then fall on every
// core instead of on the loading thread alone. Does nothing without a pool
// or for a small block. False when the load fails.
bool orvoi_prefault_in_ranges(orvoi_core_context *ctx, void *block, size_t size);
