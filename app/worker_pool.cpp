// Worker threads for the library's tasks; see worker_pool.h.

#include "app/worker_pool.h"

namespace {

void worker_main(worker_pool *pool)
{
	std::unique_lock<std::mutex> guard(pool->lock);
	for (;;) {
		pool->work_ready.wait(guard, [pool] { return pool->stopping || !pool->queue.empty(); });
		if (pool->queue.empty()) return; // stopping
		worker_request r = pool->queue.front();
		pool->queue.pop_front();
		pool->running++;
		guard.unlock();
		orvo_run_worker_task(r.ctx, r.group, r.index);
		guard.lock();
		pool->running--;
		if (pool->running == 0) pool->idle.notify_all();
	}
}

void pool_run(void *user, void *ctx, uint32_t group, uint32_t start, uint32_t count)
{
	worker_pool *pool = (worker_pool *)user;
	{
		std::lock_guard<std::mutex> guard(pool->lock);
		// Nothing may be thrown into the library. A thread that cannot be
		// started, or a request that cannot be queued, only means that the
		// loading thread runs the task itself at its next wait.
		try {
			// Started lazily: a load that hands out nothing costs no thread.
			while (pool->threads.size() < pool->num_threads) pool->threads.emplace_back(worker_main, pool);
		} catch (...) {
			pool->num_threads = pool->threads.size();
		}
		try {
			for (uint32_t i = 0; i < count; i++) pool->queue.push_back(worker_request{ctx, group, start + i});
		} catch (...) {
		}
	}
	if (count == 1) pool->work_ready.notify_one();
	else pool->work_ready.notify_all();
}

void pool_wait(void *user, void *, uint32_t group, uint32_t)
{
	worker_pool *pool = (worker_pool *)user;
	std::unique_lock<std::mutex> guard(pool->lock);
	// The loading thread has run every task no worker took: requests still
	// queued are done already and are dropped.
	for (auto it = pool->queue.begin(); it != pool->queue.end();) {
		if (it->group == group) it = pool->queue.erase(it);
		else ++it;
	}
	pool->idle.wait(guard, [pool] { return pool->running == 0; });
}

} // namespace

worker_pool::~worker_pool()
{
	{
		std::lock_guard<std::mutex> guard(lock);
		stopping = true;
	}
	work_ready.notify_all();
	for (std::thread &t : threads) t.join();
}

void worker_pool_lend(worker_pool *pool, size_t num_threads, orvo_worker_pool_settings *settings)
{
	pool->num_threads = num_threads;
	if (num_threads == 0) return;
	settings->run_fn = &pool_run;
	settings->wait_fn = &pool_wait;
	settings->user = pool;
}
