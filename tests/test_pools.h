// Pools that the worker-pool tests lend to a load: the converter's threads,
// or callbacks that decide on the loading thread when the tasks run, so
// that a test can force every interleaving it needs to see.
#pragma once

#include <atomic>
#include <memory>
#include <stddef.h>
#include <stdint.h>

#include "app/worker_pool.h"
#include "orvo/orvo.h"

namespace test_pools {

// How tasks reach threads in a test.
enum class pool_kind {
	none,    // a load without a pool
	threads, // the converter's pool, three workers
	late,    // no worker ever takes a task: the loading thread runs them all
	eager,   // each task runs inside `run_fn`, before the load reads on
	// The converter's pool with other numbers of workers: from one that
	// leaves most tasks to the loading thread to far more workers than
	// tasks, whatever cores the machine has.
	threads_1,
	threads_2,
	threads_7,
	threads_16,
	threads_64,
};

// Workers of a kind that runs on the converter's pool; 0 for the others.
inline size_t pool_workers(pool_kind k)
{
	switch (k) {
	case pool_kind::threads: return 3;
	case pool_kind::threads_1: return 1;
	case pool_kind::threads_2: return 2;
	case pool_kind::threads_7: return 7;
	case pool_kind::threads_16: return 16;
	case pool_kind::threads_64: return 64;
	default: return 0;
	}
}

inline bool on_threads(pool_kind k) { return pool_workers(k) != 0; }

// Every kind on the converter's pool.
constexpr pool_kind thread_pools[] = {pool_kind::threads_1, pool_kind::threads_2, pool_kind::threads,
                                      pool_kind::threads_7, pool_kind::threads_16, pool_kind::threads_64};
// Every kind, a load without a pool first.
constexpr pool_kind every_pool[] = {pool_kind::none,      pool_kind::late,      pool_kind::eager,
                                    pool_kind::threads_1, pool_kind::threads_2, pool_kind::threads,
                                    pool_kind::threads_7, pool_kind::threads_16, pool_kind::threads_64};

inline const char *pool_kind_name(pool_kind k)
{
	switch (k) {
	case pool_kind::none: return "none";
	case pool_kind::threads: return "threads";
	case pool_kind::late: return "late";
	case pool_kind::eager: return "eager";
	case pool_kind::threads_1: return "1 thread";
	case pool_kind::threads_2: return "2 threads";
	case pool_kind::threads_7: return "7 threads";
	case pool_kind::threads_16: return "16 threads";
	case pool_kind::threads_64: return "64 threads";
	}
	return "?";
}

// Calls made to a test pool's callbacks, and the tasks it was asked to run.
struct call_counts {
	std::atomic<int> init{0}, run{0}, wait{0}, free{0};
	std::atomic<uint32_t> tasks{0};
	size_t lower_tasks_to = 0; // init_fn lowers the task count to this (0 = leave)
	bool decline = false;      // init_fn declines the pool
};

inline uint32_t counting_init(void *user, size_t *num_tasks)
{
	call_counts *c = (call_counts *)user;
	c->init++;
	if (c->lower_tasks_to) *num_tasks = c->lower_tasks_to;
	return c->decline ? 0 : 1;
}
inline void late_run(void *user, void *, uint32_t, uint32_t, uint32_t count)
{
	call_counts *c = (call_counts *)user;
	c->run++;
	c->tasks += count;
}
inline void eager_run(void *user, void *ctx, uint32_t group, uint32_t start, uint32_t count)
{
	call_counts *c = (call_counts *)user;
	c->run++;
	c->tasks += count;
	for (uint32_t i = 0; i < count; i++) orvo_run_worker_task(ctx, group, start + i);
}
inline void counting_wait(void *user, void *, uint32_t, uint32_t) { ((call_counts *)user)->wait++; }
inline void counting_free(void *user) { ((call_counts *)user)->free++; }

// A pool of one kind for one load. The converter's pool is not counted.
struct test_pool {
	std::unique_ptr<worker_pool> threads;
	worker_lending lending;
	call_counts counts;

	void lend(pool_kind kind, orvo_worker_pool_settings *s)
	{
		if (kind == pool_kind::none) return;
		if (on_threads(kind)) {
			threads.reset(new worker_pool(pool_workers(kind)));
			worker_pool_lend(threads.get(), pool_workers(kind), &lending, s);
			return;
		}
		s->init_fn = &counting_init;
		s->run_fn = kind == pool_kind::late ? &late_run : &eager_run;
		s->wait_fn = &counting_wait;
		s->free_fn = &counting_free;
		s->user = &counts;
	}
};

} // namespace test_pools
