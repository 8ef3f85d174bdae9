// The batch run in this process, so that the ThreadSanitizer build sees its
// jobs, its printing thread and the thread share: any number of jobs gives
// what one job gives, and every thread borrowed is given back.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "app/batch.h"
#include "app/thread_share.h"
#include "test_converter_util.h"

using namespace tessaro_test;

namespace {

const std::string k_triangle_obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

struct batch_output {
	batch_totals totals;
	captured printed;
	std::string report;
};

batch_output run_in_process(const std::vector<std::string> &names, unsigned jobs, const std::string &report_name)
{
	std::vector<const char *> list;
	for (const std::string &name : names) list.push_back(name.c_str());
	FILE *report = fopen(report_name.c_str(), "wb");
	EXPECT_NE(report, nullptr);
	batch_settings settings = {jobs, false, report};
	batch_output output = {};
	output.printed = capture([&] {
		output.totals = run_batch(&settings, list.data(), list.size(), nullptr);
		return 0;
	});
	if (report) fclose(report);
	std::vector<uint8_t> bytes = read_file(report_name);
	output.report.assign(bytes.begin(), bytes.end());
	// The times differ from run to run.
	for (size_t at = output.report.find(",\"seconds\":"); at != std::string::npos;
	     at = output.report.find(",\"seconds\":", at)) {
		output.report.erase(at, output.report.find('}', at) - at);
	}
	return output;
}

} // namespace

TEST(BatchJobs, AnyNumberOfJobsPrintsAndReportsWhatOneJobDoes)
{
	scratch_folder dir;
	std::vector<std::string> names;
	// More files than the window of waiting files holds for few jobs, and
	// failures among them.
	for (int i = 0; i < 80; i++) {
		std::string name = dir.file("m" + std::to_string(i) + ".obj");
		write_file(name, i % 7 == 3 ? "" : k_triangle_obj);
		names.push_back(name);
	}
	names.push_back(dir.file("missing.obj"));

	thread_share_start(4);
	batch_output one = run_in_process(names, 1, dir.file("one.jsonl"));
	EXPECT_EQ(one.totals.converted, 69u);
	EXPECT_EQ(one.totals.failed, 12u);
	EXPECT_EQ(one.totals.skipped, 0u);
	for (unsigned jobs : {2u, 3u, 7u, 64u}) {
		SCOPED_TRACE(jobs);
		batch_output many = run_in_process(names, jobs, dir.file("many.jsonl"));
		EXPECT_EQ(many.totals.converted, one.totals.converted);
		EXPECT_EQ(many.totals.failed, one.totals.failed);
		EXPECT_EQ(many.printed.out, one.printed.out);
		EXPECT_EQ(many.printed.err, one.printed.err);
		EXPECT_EQ(many.report, one.report);
	}
	// Every conversion gave back what it held: the whole share is free.
	bool counted = false;
	unsigned all = thread_share_borrow(10, &counted);
	EXPECT_TRUE(counted);
	EXPECT_EQ(all, 4u);
	thread_share_give_back(all, counted);
	thread_share_stop();
}

// With --fit every file gets a scale of its own: files of different sizes
// converted at once each come out at the fitted size, byte for byte what
// one job writes (the scale is an option of each writing, never a setting
// that the jobs share).
TEST(BatchJobs, FittedFilesKeepTheirOwnScale)
{
	scratch_folder dir;
	std::vector<std::string> names;
	for (int i = 0; i < 24; i++) {
		std::string name = dir.file("m" + std::to_string(i) + ".obj");
		std::string side = std::to_string(1 + i);
		write_file(name, "v 0 0 0\nv " + side + " 0 0\nv 0 " + side + " 0\nf 1 2 3\n");
		names.push_back(name);
	}
	fit_size saved = g_fit;
	g_fit = fit_size{10.0, 0.0};
	thread_share_start(4);
	std::vector<std::vector<uint8_t>> one_job;
	run_in_process(names, 1, dir.file("one.jsonl"));
	for (int i = 0; i < 24; i++) one_job.push_back(read_file(dir.file("m" + std::to_string(i) + ".stl")));
	// Fitted to 10: the second corner of every file lies at x = 10.
	ASSERT_EQ(one_job[5].size(), 134u);
	float x;
	memcpy(&x, one_job[5].data() + 84 + 12 + 12, sizeof(x));
	EXPECT_FLOAT_EQ(x, 10.0f);
	for (unsigned jobs : {3u, 8u}) {
		SCOPED_TRACE(jobs);
		run_in_process(names, jobs, dir.file("many.jsonl"));
		for (int i = 0; i < 24; i++) {
			EXPECT_TRUE(read_file(dir.file("m" + std::to_string(i) + ".stl")) == one_job[(size_t)i]) << "file " << i;
		}
	}
	thread_share_stop();
	g_fit = saved;
}

TEST(BatchJobs, TheShareLendsOnlyTheThreadsThatNoConversionHolds)
{
	thread_share_start(4);
	thread_share_join();
	thread_share_join();
	{
		thread_share_borrowing first(3);
		EXPECT_EQ(first.count, 2u);
		thread_share_borrowing second(3);
		EXPECT_EQ(second.count, 0u);
	}
	thread_share_leave();
	{
		thread_share_borrowing after(3);
		EXPECT_EQ(after.count, 3u);
	}
	thread_share_leave();
	thread_share_stop();

	// Outside a batch every borrow is granted whole.
	thread_share_borrowing alone(7);
	EXPECT_EQ(alone.count, 7u);
}
