// Handing work of a load to the caller's worker threads.
//
// The library never starts threads: it describes a task, asks the caller's
// pool to run it (`run_fn`) and, before anything reads the task's output,
// waits for it. Tasks are collected in batches; every batch is finished at
// one barrier, and the loading thread runs any task no worker has taken
// yet itself, so a pool that is slow to start (or a pool of one busy
// thread) never makes a load wait for nothing.
//
// A task gets plain pointers only: its input, its destination (allocated by
// the loading thread from the load's counted allocators) and a scratch
// block of its own. It never touches the load context, so its failure is a
// message kept in the task record. The barrier reports the failure of the
// earliest task of the batch, which is the one a load without a pool would
// have met first.
#pragma once

#include "orvo/core/buffer.h"

struct orvoi_core_context;

// Runs one task: returns null on success or a failure message ("$..."
// form, as for `orvoi_fail`), and may then write what went wrong and where
// into `detail` (`detail_size` bytes, empty on entry) as the error's detail.
// `scratch` holds `scratch_size` bytes that belong to this run alone (null
// when the task asked for none).
typedef const char *orvoi_task_fn(void *args, void *scratch, size_t scratch_size, char *detail, size_t detail_size);

// Bytes of a failed task's detail, as many as an error record holds.
static constexpr size_t ORVOI_TASK_DETAIL_SIZE = 256;

// Bytes of arguments a task record carries inline.
static constexpr size_t ORVOI_TASK_ARGS_SIZE = 96;
// Scratch bytes a task may ask for: room for a zlib inflater's state and
// its 32 KiB window with a margin.
static constexpr size_t ORVOI_TASK_SCRATCH_SIZE = 65536;

struct orvoi_task;

struct orvoi_worker_pool {
	bool active;       // the caller's pool is set up and used by this load
	bool initialized;  // `init_fn` succeeded: `free_fn` is due at the end
	orvo_worker_pool_settings settings;
	size_t max_tasks;     // tasks in one batch
	size_t memory_limit;  // bytes of task inputs and scratch held by one batch

	orvoi_task *tasks; // `max_tasks` records (temp)
	void **scratch;    // scratch block per task slot, made on first need (temp)
	size_t num_tasks;  // tasks of the current batch
	size_t num_handed; // tasks of the batch handed to the pool's `run_fn` so far
	size_t num_checked; // tasks before this one are done or may run on (see orvoi_finish_needed_tasks)
	size_t batch_bytes; // bytes the current batch holds
	uint32_t group;    // number of the current batch
	// Copies of task inputs that are not in memory already (temp,
	// unordered, cleared at every barrier).
	orvoi_buf inputs;
};

// Sets the pool up from the load options (stage of option validation).
// Calls the caller's `init_fn`; a pool that declines to start leaves the
// load on the calling thread. Never fails.
void orvoi_start_worker_pool(orvoi_core_context *ctx);
// Finishes outstanding work and gives everything back (end of every load).
void orvoi_release_worker_pool(orvoi_core_context *ctx);

// True when work may be handed to tasks.
bool orvoi_pool_active(const orvoi_core_context *ctx);

// Room for the arguments (ORVOI_TASK_ARGS_SIZE bytes) of a new task, or
// null when the load should do the work itself: no pool, or an input too
// big for the memory limit. `input_bytes` is what the caller will still
// take with `orvoi_task_input` for this task, counted against the limit;
// `wants_scratch` gives the task a scratch block. Finishing a full batch
// first, or allocating, may fail the load: then `*failed` is set and the
// caller returns false. Between this call and `orvoi_task_submit` the
// caller may only fill the arguments and take inputs.
void *orvoi_task_begin(orvoi_core_context *ctx, size_t input_bytes, bool wants_scratch, bool *failed);
// Memory for a copy of the task's input, alive until the batch is finished.
void *orvoi_task_input(orvoi_core_context *ctx, size_t size);
// Queues the task whose arguments `orvoi_task_begin` returned and hands it
// to the pool. Once submitted, the task's arguments, input and destination
// are its own until the next barrier.
void orvoi_task_submit(orvoi_core_context *ctx, orvoi_task_fn *fn);

// Queues the task like `orvoi_task_submit` but holds it back from the
// pool: `orvoi_task_hand_out` (or the next barrier, or the next plain
// submit) hands every held task out with one call of the pool's `run_fn`.
// A loop that cuts one job into many tasks submits them held and hands
// them out together, so that the pool wakes its workers once for all of
// them rather than once per task.
void orvoi_task_submit_held(orvoi_core_context *ctx, orvoi_task_fn *fn);
// Hands the held tasks of the batch to the pool, in one call.
void orvoi_task_hand_out(orvoi_core_context *ctx);

// Queues a task whose output nobody reads before the end of the parse:
// `orvoi_finish_needed_tasks` leaves it running, and the batch's barrier
// (at the latest the one at the end of the parse, or of a failed load)
// finishes it. Otherwise as `orvoi_task_submit`.
void orvoi_task_submit_late(orvoi_core_context *ctx, orvoi_task_fn *fn);

// Work on the items `[begin, end)` of a list; `args` is shared by every
// range and only read.
typedef void orvoi_range_fn(const void *args, size_t begin, size_t end);

// Runs `fn` over `[0, count)` in ranges of `range_size` items (the last
// one shorter), as tasks when the pool is lent, else in turn on this
// thread; returns once every range is done. The ranges do not depend on
// the pool, so work whose items are independent gives the same result
// for any number of workers. Fails only when finishing a batch fails.
bool orvoi_run_ranges(orvoi_core_context *ctx, size_t count, size_t range_size, orvoi_range_fn *fn, const void *args);

// The barrier for the tasks submitted since the last barrier without the
// "late" mark: those have finished when it returns, late ones may still
// run. When one of them failed, or `ok` is false, it is the full barrier
// (`orvoi_finish_tasks`), so that a failure of an earlier late task still
// wins. Returns false when anything failed.
bool orvoi_finish_needed_tasks(orvoi_core_context *ctx, bool ok);

// The barrier: every task of the batch has finished when it returns. `ok`
// is whether the loading thread's own work since the last barrier
// succeeded. A failed task wins over the loading thread's failure (its
// input came earlier in the file); its message replaces the recorded one.
// Returns false when either failed.
bool orvoi_finish_tasks(orvoi_core_context *ctx, bool ok);
