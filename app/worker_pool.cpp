// Worker threads that run jobs of tasks claimed by an atomic index; see
// worker_pool.h.
#include "app/worker_pool.h"
#include "app/thread_wait.h"

#include "app/tessaro.h"

namespace {

// Claims the next published task; false when there is none.
bool claim(worker_job *job, uint32_t *index)
{
	uint32_t n = job->next.load(std::memory_order_relaxed);
	for (;;) {
		if (n >= job->published.load(std::memory_order_acquire)) return false;
		if (job->next.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
			*index = n;
			return true;
		}
	}
}

void run_task(worker_job *job, uint32_t index)
{
	job->fn(job->user, index);
	// Release: the task's writes become visible with the count the owner
	// waits for. Only the owner waits on it, and only in `close`.
	job->finished.fetch_add(1, std::memory_order_release);
	wake_all_waiters(job->finished);
}

} // namespace

worker_pool::worker_pool(size_t num_threads) : num_threads_(num_threads) {}

worker_pool::~worker_pool()
{
	{
		std::lock_guard<std::mutex> guard(mutex_);
		stopping_ = true;
	}
	work_ready_.notify_all();
	for (std::thread &t : threads_) t.join();
}

void worker_pool::open(worker_job *job, worker_task_fn *fn, void *user, uint32_t max_workers)
{
	job->fn = fn;
	job->user = user;
	job->published.store(0, std::memory_order_relaxed);
	job->next.store(0, std::memory_order_relaxed);
	job->finished.store(0, std::memory_order_relaxed);
	if (num_threads_ == 0) return;
	std::lock_guard<std::mutex> guard(mutex_);
	job->max_attached = max_workers;
	job->attached = 0;
	job->prev_job = nullptr;
	job->next_job = jobs_;
	if (jobs_) jobs_->prev_job = job;
	jobs_ = job;
	job->listed = true;
}

void worker_pool::start_threads()
{
	// Started lazily: a run that hands out nothing costs no thread. Nothing
	// may be thrown into the library; a thread that cannot be started only
	// leaves more tasks to the owners of the jobs.
	started_.store(true, std::memory_order_relaxed);
	try {
		while (threads_.size() < num_threads_) threads_.emplace_back([this] { worker_main(); });
	} catch (...) {
	}
}

void worker_pool::publish(worker_job *job, uint32_t count)
{
	uint32_t before = job->published.exchange(count, std::memory_order_seq_cst);
	if (num_threads_ == 0 || count <= before) return;
	// A worker going to sleep counts itself in `sleeping_` and then looks
	// for tasks once more, both sequentially consistent like the store
	// above: either it sees the new tasks or this sees it asleep.
	uint32_t asleep = sleeping_.load(std::memory_order_seq_cst);
	if (asleep == 0 && started_.load(std::memory_order_relaxed)) return;
	std::lock_guard<std::mutex> guard(mutex_);
	if (!started_.load(std::memory_order_relaxed)) start_threads();
	uint32_t wanted = count - before;
	if (wanted >= sleeping_.load(std::memory_order_relaxed)) {
		work_ready_.notify_all();
	} else {
		for (uint32_t i = 0; i < wanted; i++) work_ready_.notify_one();
	}
}

worker_job *worker_pool::job_with_tasks()
{
	for (worker_job *job = jobs_; job; job = job->next_job) {
		if (job->attached >= job->max_attached) continue;
		if (job->next.load(std::memory_order_relaxed) < job->published.load(std::memory_order_seq_cst)) return job;
	}
	return nullptr;
}

void worker_pool::run_claimed(worker_job *job)
{
	uint32_t index;
	while (claim(job, &index)) run_task(job, index);
}

void worker_pool::worker_main()
{
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;) {
		worker_job *job = job_with_tasks();
		if (!job) {
			if (stopping_) return;
			sleeping_.fetch_add(1, std::memory_order_seq_cst);
			job = job_with_tasks();
			if (!job) work_ready_.wait(lock);
			sleeping_.fetch_sub(1, std::memory_order_relaxed);
			if (!job) continue;
		}
		job->attached++;
		lock.unlock();
		run_claimed(job);
		lock.lock();
		if (--job->attached == 0 && !job->listed) job->detached.notify_all();
	}
}

void worker_pool::close(worker_job *job)
{
	run_claimed(job);
	uint32_t total = job->next.load(std::memory_order_acquire);
	for (uint32_t done; (done = job->finished.load(std::memory_order_acquire)) != total;) {
		wait_while_equal(job->finished, done);
	}
	if (num_threads_ == 0) return;
	// Every task has run; a worker may still hold the job to find that
	// there is nothing left to claim.
	std::unique_lock<std::mutex> lock(mutex_);
	if (job->prev_job) job->prev_job->next_job = job->next_job;
	else jobs_ = job->next_job;
	if (job->next_job) job->next_job->prev_job = job->prev_job;
	job->listed = false;
	job->detached.wait(lock, [job] { return job->attached == 0; });
}

worker_pool *run_worker_pool()
{
	// Never destroyed: its workers sleep through the end of the process, so
	// that no conversion still running on another thread loses its pool.
	static worker_pool *pool = new worker_pool(conversion_threads() - 1);
	return pool;
}

namespace {

void run_library_task(void *user, uint32_t index)
{
	worker_lending *lending = (worker_lending *)user;
	orvo_run_worker_task(lending->ctx, lending->group, index);
}

// The library hands out the tasks of a batch in index order, from 0 on,
// and waits for the batch before it starts the next: each batch is one job
// that grows with every request.
void lending_run(void *user, void *ctx, uint32_t group, uint32_t start, uint32_t count)
{
	worker_lending *lending = (worker_lending *)user;
	if (!lending->open) {
		lending->ctx = ctx;
		lending->group = group;
		lending->pool->open(&lending->job, run_library_task, lending, lending->max_workers);
		lending->open = true;
	}
	lending->pool->publish(&lending->job, start + count);
}

void lending_wait(void *user, void *, uint32_t, uint32_t)
{
	worker_lending *lending = (worker_lending *)user;
	if (!lending->open) return;
	// The loading thread has claimed every task of the batch already: what
	// no worker took runs here as a call that finds its task taken.
	lending->pool->close(&lending->job);
	lending->open = false;
}

} // namespace

void worker_pool_lend(worker_pool *pool, size_t max_workers, worker_lending *lending,
                      orvo_worker_pool_settings *settings)
{
	lending->pool = pool;
	lending->max_workers = max_workers < UINT32_MAX ? (uint32_t)max_workers : UINT32_MAX;
	if (pool->num_threads() == 0 || max_workers == 0) return;
	settings->run_fn = &lending_run;
	settings->wait_fn = &lending_wait;
	settings->user = lending;
}
