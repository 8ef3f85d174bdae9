// Memory use of the converter on large outputs: the STL file is streamed
// through a fixed buffer, so converting a scene that places one mesh many
// times must not take memory in proportion to the triangles written. The
// program runs as a child process and its peak resident memory is read
// from the kernel when it ends.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "large_fbx_scene.h"
#include "test_converter_util.h"

#ifndef _WIN32
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using tessaro_test::scratch_folder;

struct child_result {
	bool ran = false;
	int exit_code = -1;
	uint64_t peak_kb = 0; // peak resident memory of the converter alone
};

#ifndef _WIN32

// Runs `TESSARO_EXE --keep-axes --threads THREADS INPUT OUTPUT` with stdin
// from /dev/null (so that its closing pause returns at once) and reports its
// peak memory. The thread count is given, so that the figures are the same
// on every machine (more than the machine has are not started; the figures
// are the same with fewer, as the memory does not grow with threads).
//
// The peak the kernel reports for a child also takes in the memory of the
// process it was forked from, as that stood at the fork; a child forked
// straight from this test process would carry the test's own heap into the
// figure. So a helper forked from here makes itself the reaper of its
// orphans and starts /bin/sh, whose small image starts the converter in
// the background and exits; the helper collects the orphaned converter
// with wait4 and passes its figures back through a pipe.
child_result run_converter(const std::string &input, const std::string &output, const std::string &log,
                           unsigned threads)
{
	child_result result;
	int fds[2];
	if (pipe(fds) != 0) return result;
	pid_t helper = fork();
	if (helper < 0) {
		close(fds[0]);
		close(fds[1]);
		return result;
	}
	if (helper == 0) {
		close(fds[0]);
		child_result r;
		if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {
			pid_t shell = fork();
			if (shell == 0) {
				std::string thread_text = std::to_string(threads);
				execl("/bin/sh", "sh", "-c", "\"$0\" --keep-axes --threads \"$4\" \"$1\" \"$2\" </dev/null >\"$3\" 2>&1 &",
				      TESSARO_EXE, input.c_str(), output.c_str(), log.c_str(), thread_text.c_str(), (char *)nullptr);
				_exit(127);
			}
			int status = 0;
			if (shell > 0 && waitpid(shell, &status, 0) == shell && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
				struct rusage usage = {};
				pid_t converter = wait4(-1, &status, 0, &usage);
				if (converter > 0) {
					r.ran = true;
					r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
					r.peak_kb = (uint64_t)usage.ru_maxrss; // kilobytes on Linux
				}
			}
		}
		ssize_t written = write(fds[1], &r, sizeof(r));
		_exit(written == (ssize_t)sizeof(r) ? 0 : 1);
	}
	close(fds[1]);
	child_result received;
	ssize_t got = read(fds[0], &received, sizeof(received));
	close(fds[0]);
	int status = 0;
	waitpid(helper, &status, 0);
	if (got == (ssize_t)sizeof(received)) result = received;
	return result;
}

#endif

std::string read_text(const std::string &path)
{
	std::vector<uint8_t> bytes = tessaro_test::read_file(path);
	return std::string(bytes.begin(), bytes.end());
}

// What is known of a written STL file without reading all of it.
struct stl_summary {
	uint64_t size = 0;
	uint32_t count = 0;
	float first_x = 0.0f; // first corner of the first and the last triangle
	float last_x = 0.0f;
};

stl_summary summarize_stl(const std::string &path)
{
	stl_summary s;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f) return s;
	uint8_t head[84];
	uint8_t record[50];
	if (fread(head, 1, 84, f) == 84) {
		s.count = tessaro_test::le_u32(head + 80);
		if (fread(record, 1, 50, f) == 50) s.first_x = tessaro_test::le_f32(record + 12);
	}
	if (fseek(f, 0, SEEK_END) == 0) s.size = (uint64_t)ftell(f);
	if (s.size >= 134 && fseek(f, (long)(s.size - 50), SEEK_SET) == 0 && fread(record, 1, 50, f) == 50) {
		s.last_x = tessaro_test::le_f32(record + 12);
	}
	fclose(f);
	return s;
}

struct convert_run {
	child_result child;
	stl_summary stl;
	std::string log;
};

// Writes the scene and converts it. Unless `writable`, the output goes to a
// folder that does not exist: the program then loads the scene and stops
// where it would start writing. Unused where the memory tests are skipped.
[[maybe_unused]] convert_run convert_scene_file(const scratch_folder &dir, const large_fbx::scene_options &o,
                                                const std::string &tag, bool writable = true,
                                                [[maybe_unused]] unsigned threads = 2)
{
	convert_run run;
	std::string input = dir.file(tag + ".fbx");
	std::string output = writable ? dir.file(tag + ".stl") : dir.file("missing/" + tag + ".stl");
	std::string log = dir.file(tag + ".log");
	fbxw::Bytes bytes = large_fbx::make_scene(o);
	tessaro_test::write_file(input, std::string(bytes.begin(), bytes.end()));
#ifndef _WIN32
	run.child = run_converter(input, output, log, threads);
#endif
	run.stl = summarize_stl(output);
	run.log = read_text(log);
	// The outputs run to a hundred megabytes: give the space back at once.
	remove(output.c_str());
	return run;
}

// One mesh of 20 000 triangles placed by 30 and by 120 models: the second
// output is four times the first (30 MB against 120 MB) while the scene in
// memory barely grows. The program's peak may grow only by a small part of
// what the output grew, and stays far below the output's size.
TEST(LargeConvert, PeakMemoryDoesNotFollowTheOutputSize)
{
#ifdef _WIN32
	GTEST_SKIP() << "peak memory of a child process is read the Linux way";
#else
	scratch_folder dir;
	large_fbx::scene_options small;
	small.grid = 100;
	small.instances = 30;
	large_fbx::scene_options large = small;
	large.instances = 120;

	convert_run a = convert_scene_file(dir, small, "small");
	convert_run b = convert_scene_file(dir, large, "large");
	for (const convert_run *run : {&a, &b}) {
		ASSERT_TRUE(run->child.ran);
		ASSERT_EQ(run->child.exit_code, 0) << run->log;
		ASSERT_GT(run->child.peak_kb, 0u);
	}

	const uint64_t per_mesh = 2ull * 100 * 100;
	for (auto [run, options] : {std::pair{&a, &small}, std::pair{&b, &large}}) {
		uint64_t triangles = per_mesh * options->instances;
		EXPECT_EQ(run->stl.count, triangles);
		EXPECT_EQ(run->stl.size, 84 + 50 * triangles);
		// The models are walked in file order: the first triangle lies in
		// the first copy, the last one in the last copy, one grid width
		// plus a gap of 1 further along x for each copy in between.
		double pitch = 100 * 0.01 + 1.0;
		double last_start = pitch * (options->instances - 1);
		EXPECT_GE(run->stl.first_x, 0.0f);
		EXPECT_LE(run->stl.first_x, 1.0f);
		EXPECT_GE(run->stl.last_x, last_start);
		EXPECT_LE(run->stl.last_x, last_start + 1.0);
	}

	double output_growth_kb = (double)(b.stl.size - a.stl.size) / 1024.0;
	double peak_growth_kb = (double)b.child.peak_kb - (double)a.child.peak_kb;
	EXPECT_LT(peak_growth_kb, output_growth_kb / 10)
	    << "peaks " << a.child.peak_kb << " KB and " << b.child.peak_kb << " KB for outputs of " << a.stl.size
	    << " and " << b.stl.size << " bytes";
	EXPECT_LT((double)b.child.peak_kb, (double)b.stl.size / 1024.0 / 2) << "peak " << b.child.peak_kb << " KB";
#endif
}

// One mesh of half a million triangles with its normals stored, as most
// exporters write them: converting it takes no more memory than loading it
// alone does, give or take a little, although 25 MB are written.
TEST(LargeConvert, WritingAMeshAddsLittleToTheMemoryOfLoadingIt)
{
#ifdef _WIN32
	GTEST_SKIP() << "peak memory of a child process is read the Linux way";
#else
	scratch_folder dir;
	large_fbx::scene_options one;
	one.grid = 500;
	one.normals = true;

	convert_run loaded = convert_scene_file(dir, one, "loaded", false);
	ASSERT_TRUE(loaded.child.ran);
	EXPECT_EQ(loaded.child.exit_code, 1) << loaded.log;
	EXPECT_NE(loaded.log.find("cannot write"), std::string::npos) << loaded.log;
	const uint64_t triangles = 2ull * 500 * 500;

	// Writing may add the records, cross products and walk state of the
	// chunks in flight, at most 16 chunks of 4096 triangles (8 MiB)
	// whatever the number of threads, and a little for the threads' stacks
	// and the sanitizer's margins: 12 MiB in all, half of the 24 MB
	// written. A writer that held the file's records, memory per triangle
	// or buffers per thread would add more, at 64 threads far more.
	const double k_budget_kb = 12 * 1024;
	for (unsigned threads : {2u, 64u}) {
		SCOPED_TRACE(std::to_string(threads) + " threads");
		convert_run converted = convert_scene_file(dir, one, "converted", true, threads);
		ASSERT_TRUE(converted.child.ran);
		ASSERT_EQ(converted.child.exit_code, 0) << converted.log;
		EXPECT_EQ(converted.stl.count, triangles);
		EXPECT_EQ(converted.stl.size, 84 + 50 * triangles);
		double added_kb = (double)converted.child.peak_kb - (double)loaded.child.peak_kb;
		EXPECT_LT(added_kb, k_budget_kb)
		    << "peak " << loaded.child.peak_kb << " KB loading, " << converted.child.peak_kb << " KB converting";
	}
#endif
}

} // namespace
