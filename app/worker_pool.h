// The converter's worker threads, lent to the library's loads so that big
// compressed or text arrays are decoded on the other cores.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "orvo/orvo.h"

// Inputs smaller than this get no pool: they hold too little to decode for
// starting a thread to pay.
constexpr uint64_t TESSARO_POOL_MIN_INPUT_BYTES = 1u << 20;

// One request of a load: a task index of a batch.
struct worker_request {
	void *ctx;
	uint32_t group;
	uint32_t index;
};

// Threads start with the first task a load hands out and end when the
// pool is destroyed. One pool serves one load at a time.
struct worker_pool {
	size_t num_threads = 0; // threads to start; 0 = no pool
	std::vector<std::thread> threads;
	std::mutex lock;
	std::condition_variable work_ready; // signals workers: requests or stop
	std::condition_variable idle;       // signals the loading thread: a run ended
	std::deque<worker_request> queue;
	size_t running = 0; // requests taken from the queue and not yet done
	bool stopping = false;

	worker_pool() = default;
	worker_pool(const worker_pool &) = delete;
	worker_pool &operator=(const worker_pool &) = delete;
	~worker_pool();
};

// Sets `pool` up with `num_threads` workers (started later, on demand)
// and points `settings` at it. With 0 threads leaves `settings` alone, and
// a load made with them runs on the calling thread only.
void worker_pool_lend(worker_pool *pool, size_t num_threads, orvo_worker_pool_settings *settings);
