// Converting a list of files, one after the other or several at once.
//
// With several jobs, worker threads claim the files in list order and
// convert each into a console block of its own; the calling thread prints
// the blocks and writes the report lines strictly in list order, each as
// soon as the files before it are done. Workers claim no further ahead of
// the printing than a fixed window, so that one slow file early in a list
// of millions does not leave all the blocks after it held in memory.
#include "app/batch.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/console_block.h"
#include "app/platform.h"
#include "app/thread_share.h"

namespace {

// Files claimed ahead of the printing, per job: enough that a job never
// waits for the printing behind a few slow files (most files of a batch
// convert in a few milliseconds, so one file of a second holds hundreds
// back), few enough that the held blocks stay small (a block is a few
// hundred bytes of text and an output name).
constexpr size_t k_window_per_job = 64;

// One file's state between its conversion and its report.
struct batch_file {
	console_block console;
	batch_status status;
	conversion_result result;
	double seconds;
	char *output_name; // the output written to; null when none could be made
	bool done;         // set under the batch's lock by the job that converted it
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prints the name of a file about to be converted.
void print_input_name(console_block *console, const char *input_name) { console_out(console, "\n%s\n", input_name); }

void print_refusal(console_block *console, output_name_result result, const char *input_name)
{
	if (result == OUTPUT_NAME_TOO_LONG) {
		console_err(console, "  ! output name too long for %s\n", input_name);
	} else {
		console_err(console, "  ! output name would overwrite the input %s\n", input_name);
	}
}

// A batch that ends in an .stl name was most likely meant as several
// models into one output, which the program does not do: say so under the
// refusal of that name.
void print_output_hint(console_block *console, size_t index, size_t count, const char *input_name)
{
	if (count > 2 && index + 1 == count && is_stl_name(input_name)) {
		console_err(console, "      (an output name can only follow a single model: tessaro model.fbx out.stl)\n");
	}
}

char *copy_text(const char *text)
{
	size_t size = strlen(text) + 1;
	char *copy = (char *)malloc(size);
	if (copy) memcpy(copy, text, size);
	return copy;
}

// True when `output_name` exists and was written after `input_name`: a
// restarted batch passes over what it finished before.
bool output_is_newer(const char *input_name, const char *output_name)
{
	int64_t input_time = 0, output_time = 0;
	return platform_modified_time(input_name, &input_time) && platform_modified_time(output_name, &output_time) &&
	       output_time > input_time;
}

// The list and how to run it, shared by every job.
struct batch_run {
	const batch_settings *settings;
	const char *const *names;
	size_t count;
	const char *named_output;
	// Per input, the earlier input whose output it would replace (see
	// `find_output_clashes`), or SIZE_MAX; null when there are none.
	const size_t *clashes_with;
};

// The form in which two output names are compared: ASCII case folded, as
// file systems that ignore case take names, separators made one, and "."
// parts and doubled separators dropped ("./a.stl" and "a.stl" are one file).
std::string comparable_name(const char *name)
{
	std::string key;
	const char *p = name;
	while (*p) {
		const char *end = p;
		while (*end && *end != '/' && *end != '\\') end++;
		size_t length = (size_t)(end - p);
		bool dot = length == 1 && p[0] == '.';
		if (length > 0 && !dot) {
			if (!key.empty() || name[0] == '/' || name[0] == '\\') key += '/';
			for (const char *c = p; c < end; c++) key += (*c >= 'A' && *c <= 'Z') ? (char)(*c - 'A' + 'a') : *c;
		}
		p = *end ? end + 1 : end;
	}
	return key;
}

// Decides before any job starts, in list order, which inputs would write
// an output that an earlier input of the run writes: the earlier keeps it,
// the later is refused, so a run never replaces an output of its own
// (`tessaro cube.obj cube.fbx`), whatever order the jobs finish in. Inputs
// whose output name is refused for another reason claim nothing. The
// parts of "--split" are named after the output, so equal outputs stand
// for equal parts. Empty when no input clashes.
std::vector<size_t> find_output_clashes(const char *const *names, size_t count)
{
	std::vector<std::pair<std::string, size_t>> claims;
	std::vector<char> output(TESSARO_OUTPUT_NAME_SIZE);
	for (size_t i = 0; i < count; i++) {
		if (derive_output_name(output.data(), output.size(), names[i], g_output_3mf ? ".3mf" : ".stl") != OUTPUT_NAME_OK) {
			continue;
		}
		claims.emplace_back(comparable_name(output.data()), i);
	}
	// Sorted by name, then by place in the list: the first of a run of
	// equal names owns it.
	std::sort(claims.begin(), claims.end());
	std::vector<size_t> clashes;
	size_t first = 0;
	for (size_t k = 1; k < claims.size(); k++) {
		if (claims[k].first != claims[first].first) {
			first = k;
			continue;
		}
		if (clashes.empty()) clashes.assign(count, SIZE_MAX);
		clashes[claims[k].second] = claims[first].second;
	}
	return clashes;
}

// Converts file `index` into `file`, whose console is set up by the caller.
void convert_file(const batch_run *run, size_t index, batch_file *file)
{
	auto start = std::chrono::steady_clock::now();
	const char *input_name = run->names[index];
	console_block *console = &file->console;
	file->status = BATCH_FAILED;
	print_input_name(console, input_name);
	if (run->named_output) {
		// Pair form: the user named the output. Even so the input is never
		// replaced by its own conversion, also when the same file is spelled
		// differently ("./a.stl") or reached through a link.
		file->output_name = copy_text(run->named_output);
		if (!file->output_name) {
			console_err(console, "  ! out of memory\n");
			return;
		}
		if (same_file_name(input_name, run->named_output) || platform_same_file(input_name, run->named_output)) {
			print_refusal(console, OUTPUT_NAME_SAME_AS_INPUT, input_name);
			file->seconds = seconds_since(start);
			return;
		}
	} else {
		file->output_name = (char *)malloc(TESSARO_OUTPUT_NAME_SIZE);
		if (!file->output_name) {
			console_err(console, "  ! out of memory\n");
			return;
		}
		output_name_result named =
		    derive_output_name(file->output_name, TESSARO_OUTPUT_NAME_SIZE, input_name, g_output_3mf ? ".3mf" : ".stl");
		if (named != OUTPUT_NAME_OK) {
			free(file->output_name);
			file->output_name = nullptr;
			print_refusal(console, named, input_name);
			if (named == OUTPUT_NAME_SAME_AS_INPUT) print_output_hint(console, index, run->count, input_name);
			file->seconds = seconds_since(start);
			return;
		}
		if (run->clashes_with && run->clashes_with[index] != SIZE_MAX) {
			console_err(console, "  ! %s is the output of %s in this run: not replaced\n", file->output_name,
			            run->names[run->clashes_with[index]]);
			free(file->output_name);
			file->output_name = nullptr;
			file->seconds = seconds_since(start);
			return;
		}
	}
	if (run->settings->skip_existing && output_is_newer(input_name, file->output_name)) {
		console_out(console, "  skipped: %s is newer than the input\n", file->output_name);
		file->status = BATCH_SKIPPED;
	} else if (convert(console, input_name, file->output_name, &file->result)) {
		file->status = BATCH_CONVERTED;
	}
	file->seconds = seconds_since(start);
}

// Reports a finished file: its report line and its count. The console
// lines are printed by the caller.
void report_file(const batch_run *run, size_t index, const batch_file *file, batch_totals *totals)
{
	if (file->status == BATCH_CONVERTED) totals->converted++;
	if (file->status == BATCH_FAILED) totals->failed++;
	if (file->status == BATCH_SKIPPED) totals->skipped++;
	FILE *report = run->settings->report;
	if (!report) return;
	batch_entry entry = {run->names[index], file->output_name, file->status, file->result, file->seconds,
	                     &file->console};
	char *line = batch_report_line(&entry);
	// A report line lost to a lack of memory still leaves a line, so that
	// the report keeps one line per input.
	fputs(line ? line : "{\"input\":null,\"status\":\"failed\",\"failure\":\"out of memory\"}\n", report);
	fflush(report);
	free(line);
}

void release_file(batch_file *file)
{
	console_release(&file->console);
	free(file->output_name);
	*file = batch_file{};
}

batch_totals run_one_at_a_time(const batch_run *run)
{
	thread_share_join();
	batch_totals totals = {};
	for (size_t i = 0; i < run->count; i++) {
		batch_file file = {};
		file.console = console_direct();
		convert_file(run, i, &file);
		report_file(run, i, &file, &totals);
		release_file(&file);
	}
	thread_share_leave();
	return totals;
}

// The jobs and the printing of several files at once.
struct parallel_batch {
	const batch_run *run;
	std::vector<batch_file> window; // file i lives in slot i % size while it is claimed and not printed
	std::mutex lock;
	std::condition_variable file_done; // the printing thread waits for the next file
	std::condition_variable slot_free; // the jobs wait for room in the window
	size_t next_claim = 0;             // guarded by `lock`, as are `printed`, `waiting` and every slot's `done`
	size_t printed = 0;
	size_t waiting = 0; // jobs waiting for room in the window

	// Runs on a job's thread; the job joined the thread share before.
	void job()
	{
		std::unique_lock<std::mutex> guard(lock);
		for (;;) {
			if (next_claim == run->count) {
				thread_share_leave();
				return;
			}
			size_t index = next_claim++;
			if (index >= printed + window.size()) {
				waiting++;
				slot_free.wait(guard, [&] { return index < printed + window.size(); });
				waiting--;
			}
			batch_file *file = &window[index % window.size()];
			guard.unlock();
			file->console = console_held();
			convert_file(run, index, file);
			guard.lock();
			file->done = true;
			if (index == printed) file_done.notify_one();
		}
	}

	batch_totals print_in_order()
	{
		batch_totals totals = {};
		for (size_t index = 0; index < run->count; index++) {
			batch_file *file = &window[index % window.size()];
			{
				std::unique_lock<std::mutex> guard(lock);
				file_done.wait(guard, [&] { return file->done; });
			}
			console_print_held(&file->console);
			report_file(run, index, file, &totals);
			release_file(file);
			bool wake;
			{
				std::lock_guard<std::mutex> guard(lock);
				printed++;
				wake = waiting != 0;
			}
			// Most printed files free a slot no job is waiting for.
			if (wake) slot_free.notify_all();
		}
		return totals;
	}
};

} // namespace

batch_totals run_batch(const batch_settings *settings, const char *const *names, size_t count,
                       const char *named_output)
{
	std::vector<size_t> clashes;
	if (!named_output) clashes = find_output_clashes(names, count);
	batch_run run = {settings, names, count, named_output, clashes.empty() ? nullptr : clashes.data()};
	size_t jobs = settings->jobs < count ? settings->jobs : count;
	if (jobs <= 1) return run_one_at_a_time(&run);

	parallel_batch batch;
	batch.run = &run;
	batch.window.resize(jobs * k_window_per_job);
	std::vector<std::thread> threads;
	// Every job holds its thread before any starts, so that no early
	// borrow takes the threads of the jobs still starting.
	for (size_t i = 0; i < jobs; i++) thread_share_join();
	try {
		threads.reserve(jobs);
		for (size_t i = 0; i < jobs; i++) threads.emplace_back([&batch] { batch.job(); });
	} catch (const std::exception &) {
		// The system gives no more threads: the jobs started do the work.
	}
	for (size_t i = threads.size(); i < jobs; i++) thread_share_leave();
	if (threads.empty()) return run_one_at_a_time(&run);
	batch_totals totals = batch.print_in_order();
	for (std::thread &thread : threads) thread.join();
	return totals;
}
