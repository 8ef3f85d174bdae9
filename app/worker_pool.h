// The converter's worker threads: one pool for the whole run, shared by
// the library's loads (big compressed or text arrays decoded on the other
// cores) and the STL writer (chunks encoded on every core, buffers written
// in the background).
//
// Work is handed out as jobs: tasks 0, 1, 2, ... of one function, claimed
// by an atomic index, so that a worker takes task after task without a
// lock. The pool's lock is taken only to list a job, to find one when a
// worker has run out of tasks, and to wake sleeping workers. The owner of
// a job closes it: whatever no worker has claimed runs on the owner's
// thread, so a pool that is busy elsewhere (or has no threads) never makes
// a job wait for nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "orvo/orvo.h"

// Inputs smaller than this get no pool for their load: they hold too little
// to decode for waking a thread to pay.
constexpr uint64_t TESSARO_POOL_MIN_INPUT_BYTES = 1u << 20;

// Runs task `index` of a job.
typedef void worker_task_fn(void *user, uint32_t index);

// One job: `fn(user, i)` for every i below `published`, each exactly once.
// Owned by the code that opens it; it must be closed before it goes.
struct worker_job {
	worker_task_fn *fn = nullptr;
	void *user = nullptr;
	std::atomic<uint32_t> published{0}; // tasks that may be claimed
	std::atomic<uint32_t> next{0};      // the next task to claim
	std::atomic<uint32_t> finished{0};  // tasks that have run to their end
	// Under the pool's lock:
	bool listed = false;
	uint32_t max_attached = 0; // workers that may work on the job at once
	uint32_t attached = 0;     // workers that may still claim from the job
	worker_job *prev_job = nullptr;
	worker_job *next_job = nullptr;
	std::condition_variable detached; // attached fell to 0 after the job left the list
};

class worker_pool {
public:
	// A pool of `num_threads` workers, started when the first task is
	// published. 0 runs every job on its owner's thread.
	explicit worker_pool(size_t num_threads);
	~worker_pool();
	worker_pool(const worker_pool &) = delete;
	worker_pool &operator=(const worker_pool &) = delete;

	size_t num_threads() const { return num_threads_; }

	// Starts a job of no task yet, on which at most `max_workers` workers
	// work at once (besides the owner, who runs what they leave).
	void open(worker_job *job, worker_task_fn *fn, void *user, uint32_t max_workers);
	// Lets the tasks below `count` run (more than before; never after
	// `close` has begun).
	void publish(worker_job *job, uint32_t count);
	// Runs the tasks no worker has claimed on this thread, in order, and
	// returns once every task has finished and no worker touches the job;
	// what the tasks wrote is visible to the caller then. The job may be
	// opened again.
	void close(worker_job *job);

private:
	size_t num_threads_;
	std::vector<std::thread> threads_;
	std::mutex mutex_;
	std::condition_variable work_ready_;
	worker_job *jobs_ = nullptr; // open jobs, under `mutex_`
	bool stopping_ = false;
	std::atomic<uint32_t> sleeping_{0}; // workers waiting for `work_ready_`
	std::atomic<bool> started_{false};  // the threads were started (set under `mutex_`)

	void start_threads();
	void worker_main();
	worker_job *job_with_tasks(); // under `mutex_`
	void run_claimed(worker_job *job);
};

// The pool of this run: made at the first call with one worker per thread
// `conversion_threads` allows beyond the calling one, and kept until the
// process ends (its workers sleep while there is nothing to do).
worker_pool *run_worker_pool();

// What a load borrows from a pool: the job that carries the load's tasks.
// One lending serves one load at a time.
struct worker_lending {
	worker_pool *pool = nullptr;
	uint32_t max_workers = 0;
	worker_job job;
	void *ctx = nullptr;
	uint32_t group = 0;
	bool open = false;
};

// Points `settings` at `pool` through `lending`, for a load that keeps at
// most `max_workers` workers busy at once. A pool without threads, or no
// worker, leaves `settings` alone: the load then runs on the calling thread
// only.
void worker_pool_lend(worker_pool *pool, size_t max_workers, worker_lending *lending,
                      orvo_worker_pool_settings *settings);
