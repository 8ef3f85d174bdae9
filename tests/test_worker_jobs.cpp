// The converter's worker pool: every published task of a job runs exactly
// once, whoever claims it, and its effects are visible to the job's owner
// once the job is closed; jobs of several owners share the workers; a pool
// without threads runs everything on the owners' threads. Built into the
// ThreadSanitizer run too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/worker_pool.h"

namespace {

// Counts the runs of each task; plain counters, so that a task run twice
// at once, or a result read before its task ended, shows under
// ThreadSanitizer as well as in the counts.
struct counted_job {
	std::vector<uint32_t> runs;
	explicit counted_job(size_t tasks) : runs(tasks, 0) {}
	static void run(void *user, uint32_t index) { ((counted_job *)user)->runs[index]++; }
};

void expect_each_ran_once(const counted_job &job, uint32_t tasks)
{
	for (uint32_t i = 0; i < tasks; i++) {
		ASSERT_EQ(job.runs[i], 1u) << "task " << i;
	}
	for (size_t i = tasks; i < job.runs.size(); i++) {
		ASSERT_EQ(job.runs[i], 0u) << "unpublished task " << i;
	}
}

TEST(WorkerJobs, EveryPublishedTaskRunsOnceForAnyPoolSize)
{
	for (size_t workers : {0u, 1u, 2u, 6u, 15u, 63u}) {
		SCOPED_TRACE(std::to_string(workers) + " workers");
		worker_pool pool(workers);
		for (uint32_t tasks : {0u, 1u, 2u, 7u, 1000u}) {
			counted_job counted(tasks + 5);
			worker_job job;
			pool.open(&job, counted_job::run, &counted, UINT32_MAX);
			// Published in steps, as a load hands out its tasks one by one.
			for (uint32_t published = 0; published < tasks;) {
				published += 1 + published / 3;
				if (published > tasks) published = tasks;
				pool.publish(&job, published);
			}
			pool.close(&job);
			expect_each_ran_once(counted, tasks);
		}
	}
}

TEST(WorkerJobs, OwnersOnSeveralThreadsShareTheWorkers)
{
	worker_pool pool(3);
	constexpr int k_owners = 6;
	constexpr int k_rounds = 40;
	std::atomic<int> failures{0};
	std::vector<std::thread> owners;
	for (int o = 0; o < k_owners; o++) {
		owners.emplace_back([&pool, &failures, o] {
			for (int round = 0; round < k_rounds; round++) {
				uint32_t tasks = (uint32_t)(1 + (o * 7 + round * 13) % 50);
				counted_job counted(tasks);
				worker_job job;
				// Each owner may keep one or two workers busy at once.
				pool.open(&job, counted_job::run, &counted, 1 + (uint32_t)(o % 2));
				pool.publish(&job, tasks);
				pool.close(&job);
				for (uint32_t i = 0; i < tasks; i++) {
					if (counted.runs[i] != 1) failures++;
				}
			}
		});
	}
	for (std::thread &t : owners) t.join();
	EXPECT_EQ(failures.load(), 0);
}

} // namespace
