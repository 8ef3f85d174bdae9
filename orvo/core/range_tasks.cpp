// Passes over long lists cut into worker tasks; see range_tasks.h.
#include "orvo/core/range_tasks.h"

#include "orvo/core/core_context.h"
#include "orvo/core/worker_pool.h"

namespace {

struct range_task_args {
	orvoi_range_fn *fn;
	const void *job;
	size_t begin;
	size_t end;
};
static_assert(sizeof(range_task_args) <= ORVOI_TASK_ARGS_SIZE, "task arguments must fit the task record");

const char *range_task(void *args, void *, size_t, char *, size_t)
{
	const range_task_args *t = (const range_task_args *)args;
	t->fn(t->job, t->begin, t->end);
	return nullptr;
}

// Pages are touched one byte each; the system's page size is at least this,
// so no page is missed, and a huge page is touched many times over, which
// costs a few stores.
constexpr size_t touch_step = 4096;
// Blocks below this fault in quicker than tasks are handed out.
constexpr size_t min_prefault_bytes = (size_t)8 << 20;
// Each piece faults in at least this much: a few huge pages.
constexpr size_t prefault_piece_bytes = (size_t)4 << 20;

struct prefault_job {
	volatile char *block;
	size_t size;
};

void touch_pages(const void *job_ptr, size_t begin, size_t end)
{
	const prefault_job *job = (const prefault_job *)job_ptr;
	// Counted in steps: piece `i` is the bytes [i * step, (i + 1) * step).
	for (size_t i = begin; i < end; i++) job->block[i * touch_step] = 0;
}

} // namespace

bool orvoi_run_in_ranges(orvoi_core_context *ctx, size_t count, size_t min_piece, orvoi_range_fn *fn, const void *job)
{
	if (min_piece == 0) min_piece = 1;
	size_t pieces = count / min_piece;
	if (pieces > ORVOI_MAX_RANGE_PIECES) pieces = ORVOI_MAX_RANGE_PIECES;
	if (!orvoi_pool_active(ctx) || pieces < 2) {
		if (count > 0) fn(job, 0, count);
		return true;
	}
	// The first `count % pieces` pieces hold one element more than the
	// others.
	size_t base = count / pieces, extra = count % pieces;
	size_t end = 0;
	for (size_t i = 0; i < pieces; i++) {
		size_t begin = end;
		end = begin + base + (i < extra ? 1 : 0);
		bool failed = false;
		range_task_args *t = (range_task_args *)orvoi_task_begin(ctx, 0, false, &failed);
		if (failed) return false;
		if (!t) {
			fn(job, begin, end);
			continue;
		}
		*t = range_task_args{fn, job, begin, end};
		orvoi_task_submit_held(ctx, &range_task);
	}
	orvoi_task_hand_out(ctx);
	return orvoi_finish_needed_tasks(ctx, true);
}

bool orvoi_prefault_in_ranges(orvoi_core_context *ctx, void *block, size_t size)
{
	if (!orvoi_pool_active(ctx) || size < min_prefault_bytes) return true;
	prefault_job job = {(volatile char *)block, size};
	size_t steps = (size - 1) / touch_step + 1;
	return orvoi_run_in_ranges(ctx, steps, prefault_piece_bytes / touch_step, &touch_pages, &job);
}
