// Batches of tasks run by the caller's worker threads; see worker_pool.h.

#include "orvo/core/worker_pool.h"

#include "orvo/core/core_context.h"

#include <atomic>
#include <string.h>
#include <new>
#include <thread>

struct orvoi_task {
	// 0 until someone takes the task: a worker through
	// `orvo_run_worker_task` or the loading thread at the barrier. Whoever
	// flips it runs the task; the other side does nothing.
	std::atomic<uint32_t> claimed;
	// Set when the run is over; the loading thread reads `error` only then.
	std::atomic<uint32_t> done;
	orvoi_task_fn *fn;
	uint32_t group; // the batch the task belongs to
	bool late;      // not waited for by `orvoi_finish_needed_tasks`
	void *scratch;
	const char *error;
	char detail[ORVOI_TASK_DETAIL_SIZE]; // what and where, with `error`
	alignas(8) unsigned char args[ORVOI_TASK_ARGS_SIZE];
};

namespace {

// More tasks in one batch buy nothing: the batches are finished whenever a
// reader needs the arrays of a node, and a node holds a handful of arrays.
constexpr size_t max_batch_tasks = 1024;

void run_task(orvoi_task *task)
{
	task->detail[0] = '\0';
	task->error = task->fn(task->args, task->scratch, task->scratch ? ORVOI_TASK_SCRATCH_SIZE : 0, task->detail,
	                       sizeof(task->detail));
	task->done.store(1, std::memory_order_release);
}

bool claim(orvoi_task *task) { return task->claimed.exchange(1, std::memory_order_acq_rel) == 0; }

} // namespace

void orvo_run_worker_task(void *pool_ctx, uint32_t group, uint32_t index)
{
	orvoi_worker_pool *pool = (orvoi_worker_pool *)pool_ctx;
	// Only what the loading thread wrote before handing the task out is
	// read here: the batch counters move on concurrently. A pool that calls
	// back for a batch already over broke the `wait_fn` contract.
	orvoi_assert(index < pool->max_tasks);
	orvoi_task *task = &pool->tasks[index];
	orvoi_assert(task->group == group);
	if (claim(task)) run_task(task);
}

bool orvoi_pool_active(const orvoi_core_context *ctx) { return ctx->pool.active; }

void orvoi_start_worker_pool(orvoi_core_context *ctx)
{
	orvoi_worker_pool *pool = &ctx->pool;
	const orvo_worker_pool_settings *s = &ctx->opts.worker_pool;
	pool->settings = *s;
	pool->inputs.ator = &ctx->ator_tmp;
	pool->inputs.unordered = true;
	pool->inputs.clearable = true;
	if (!s->run_fn || !s->wait_fn) return;

	size_t num_tasks = s->num_tasks;
	if (s->init_fn && !s->init_fn(s->user, &num_tasks)) return;
	pool->initialized = true;
	if (num_tasks == 0) return;
	pool->max_tasks = num_tasks < max_batch_tasks ? num_tasks : max_batch_tasks;
	pool->memory_limit = s->memory_limit;
	pool->active = true;
}

bool orvoi_finish_tasks(orvoi_core_context *ctx, bool ok)
{
	orvoi_worker_pool *pool = &ctx->pool;
	size_t count = pool->num_tasks;
	if (count == 0) return ok;
	// Held tasks go to the workers too: they take what this thread has not
	// come to yet.
	orvoi_task_hand_out(ctx);

	// Whatever no worker has taken yet runs here, in file order.
	for (size_t i = 0; i < count; i++) {
		if (claim(&pool->tasks[i])) run_task(&pool->tasks[i]);
	}
	pool->settings.wait_fn(pool->settings.user, pool, pool->group, (uint32_t)count);

	const char *error = nullptr;
	char detail[ORVOI_TASK_DETAIL_SIZE];
	detail[0] = '\0';
	for (size_t i = 0; i < count; i++) {
		orvoi_task *task = &pool->tasks[i];
		orvoi_assert(task->done.load(std::memory_order_acquire) == 1);
		if (task->error && !error) {
			error = task->error;
			memcpy(detail, task->detail, sizeof(detail));
			detail[sizeof(detail) - 1] = '\0';
		}
		task->~orvoi_task();
	}
	pool->num_tasks = 0;
	pool->num_handed = 0;
	pool->num_checked = 0;
	pool->batch_bytes = 0;
	pool->group++;
	orvoi_buf_clear(&pool->inputs);

	if (!error) return ok;
	// The task's input lies before anything the loading thread read since,
	// so its reason is the one a load without a pool reports.
	orvo_error *e = &ctx->error;
	e->message.data = nullptr;
	e->message.length = 0;
	e->frame_count = 0;
	e->detail[0] = '\0';
	e->detail_length = 0;
	if (detail[0] != '\0') return orvoi_failf(ctx, error, "%s", detail);
	return orvoi_fail(ctx, error);
}

void *orvoi_task_begin(orvoi_core_context *ctx, size_t input_bytes, bool wants_scratch, bool *failed)
{
	orvoi_worker_pool *pool = &ctx->pool;
	*failed = false;
	if (!pool->active) return nullptr;
	size_t cost = input_bytes + (wants_scratch ? ORVOI_TASK_SCRATCH_SIZE : 0);
	// A task whose input alone passes the limit is done inline.
	if (cost > pool->memory_limit) return nullptr;
	if (pool->num_tasks == pool->max_tasks || cost > pool->memory_limit - pool->batch_bytes) {
		if (!orvoi_finish_tasks(ctx, true)) {
			*failed = true;
			return nullptr;
		}
	}

	if (!pool->tasks) {
		pool->tasks = (orvoi_task *)orvoi_alloc_size(&ctx->ator_tmp, sizeof(orvoi_task), pool->max_tasks);
		pool->scratch = orvoi_alloc<void *>(&ctx->ator_tmp, pool->max_tasks);
		if (!pool->tasks || !pool->scratch) {
			*failed = true;
			orvoi_fail(ctx, nullptr);
			return nullptr;
		}
		for (size_t i = 0; i < pool->max_tasks; i++) pool->scratch[i] = nullptr;
	}
	size_t index = pool->num_tasks;
	// Slots keep their scratch for later batches.
	if (wants_scratch && !pool->scratch[index]) {
		pool->scratch[index] = orvoi_alloc<char>(&ctx->ator_tmp, ORVOI_TASK_SCRATCH_SIZE);
		if (!pool->scratch[index]) {
			*failed = true;
			orvoi_fail(ctx, nullptr);
			return nullptr;
		}
	}
	orvoi_task *task = new (&pool->tasks[index]) orvoi_task();
	task->claimed.store(0, std::memory_order_relaxed);
	task->done.store(0, std::memory_order_relaxed);
	task->fn = nullptr;
	task->late = false;
	task->scratch = wants_scratch ? pool->scratch[index] : nullptr;
	task->error = nullptr;
	pool->batch_bytes += cost;
	return task->args;
}

void *orvoi_task_input(orvoi_core_context *ctx, size_t size)
{
	void *block = orvoi_push_size(&ctx->pool.inputs, 1, size);
	if (!block) orvoi_fail(ctx, nullptr);
	return block;
}

namespace {

void queue(orvoi_core_context *ctx, orvoi_task_fn *fn, bool late)
{
	orvoi_worker_pool *pool = &ctx->pool;
	size_t index = pool->num_tasks;
	pool->tasks[index].fn = fn;
	pool->tasks[index].group = pool->group;
	pool->tasks[index].late = late;
	pool->num_tasks = index + 1;
}

// Rounds of yielding while a worker finishes a needed task, before the
// loading thread gives up and blocks in the full barrier: the pool's
// `wait_fn` sleeps properly where a worker is slow to get a core.
constexpr int max_yields = 4096;

} // namespace

void orvoi_task_hand_out(orvoi_core_context *ctx)
{
	orvoi_worker_pool *pool = &ctx->pool;
	size_t start = pool->num_handed, count = pool->num_tasks - start;
	if (count == 0) return;
	pool->num_handed = pool->num_tasks;
	pool->settings.run_fn(pool->settings.user, pool, pool->group, (uint32_t)start, (uint32_t)count);
}

void orvoi_task_submit(orvoi_core_context *ctx, orvoi_task_fn *fn)
{
	queue(ctx, fn, false);
	orvoi_task_hand_out(ctx);
}

void orvoi_task_submit_held(orvoi_core_context *ctx, orvoi_task_fn *fn) { queue(ctx, fn, false); }

void orvoi_task_submit_late(orvoi_core_context *ctx, orvoi_task_fn *fn)
{
	queue(ctx, fn, true);
	orvoi_task_hand_out(ctx);
}

bool orvoi_finish_needed_tasks(orvoi_core_context *ctx, bool ok)
{
	orvoi_worker_pool *pool = &ctx->pool;
	if (!ok) return orvoi_finish_tasks(ctx, ok);
	size_t from = pool->num_checked, count = pool->num_tasks;
	if (from == count) return true;
	orvoi_task_hand_out(ctx);

	// Needed tasks no worker has taken run here, in file order; late ones
	// are left to the workers.
	for (size_t i = from; i < count; i++) {
		orvoi_task *task = &pool->tasks[i];
		if (!task->late && claim(task)) run_task(task);
	}
	for (size_t i = from; i < count; i++) {
		orvoi_task *task = &pool->tasks[i];
		if (task->late) continue;
		int yields = 0;
		// The acquire load makes the task's output visible here, as the
		// pool's `wait_fn` would.
		while (!task->done.load(std::memory_order_acquire)) {
			if (++yields > max_yields) return orvoi_finish_tasks(ctx, true);
			std::this_thread::yield();
		}
		if (task->error) return orvoi_finish_tasks(ctx, true);
	}
	pool->num_checked = count;
	// With no late task left running the batch is over: finishing it costs
	// no waiting and gives its input copies back for reuse.
	for (size_t i = 0; i < count; i++) {
		orvoi_task *task = &pool->tasks[i];
		if (task->late && !task->done.load(std::memory_order_acquire)) return true;
	}
	return orvoi_finish_tasks(ctx, true);
}

namespace {

struct range_task_args {
	orvoi_range_fn *fn;
	const void *args;
	size_t begin, end;
};
static_assert(sizeof(range_task_args) <= ORVOI_TASK_ARGS_SIZE);

const char *range_task(void *args, void *, size_t, char *, size_t)
{
	const range_task_args *t = (const range_task_args *)args;
	t->fn(t->args, t->begin, t->end);
	return nullptr;
}

} // namespace

bool orvoi_run_ranges(orvoi_core_context *ctx, size_t count, size_t range_size, orvoi_range_fn *fn, const void *args)
{
	if (range_size == 0) range_size = 1;
	if (!orvoi_pool_active(ctx) || count <= range_size) {
		for (size_t begin = 0; begin < count; begin += range_size) {
			fn(args, begin, count - begin < range_size ? count : begin + range_size);
		}
		return true;
	}
	for (size_t begin = 0; begin < count; begin += range_size) {
		size_t end = count - begin < range_size ? count : begin + range_size;
		bool failed = false;
		range_task_args *t = (range_task_args *)orvoi_task_begin(ctx, 0, false, &failed);
		if (failed) return false;
		if (!t) {
			fn(args, begin, end);
			continue;
		}
		*t = range_task_args{fn, args, begin, end};
		orvoi_task_submit(ctx, &range_task);
	}
	return orvoi_finish_tasks(ctx, true);
}

void orvoi_release_worker_pool(orvoi_core_context *ctx)
{
	orvoi_worker_pool *pool = &ctx->pool;
	// A load that failed between barriers still has tasks writing into its
	// memory: they must be over before anything is given back.
	orvoi_finish_tasks(ctx, false);
	if (pool->scratch) {
		for (size_t i = 0; i < pool->max_tasks; i++) {
			if (pool->scratch[i]) orvoi_free<char>(&ctx->ator_tmp, (char *)pool->scratch[i], ORVOI_TASK_SCRATCH_SIZE);
		}
		orvoi_free(&ctx->ator_tmp, pool->scratch, pool->max_tasks);
	}
	if (pool->tasks) orvoi_free_size(&ctx->ator_tmp, sizeof(orvoi_task), pool->tasks, pool->max_tasks);
	if (pool->inputs.ator) orvoi_buf_free(&pool->inputs);
	if (pool->initialized && pool->settings.free_fn) pool->settings.free_fn(pool->settings.user);
	memset(pool, 0, sizeof(*pool));
}
