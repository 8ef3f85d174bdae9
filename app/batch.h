// A list of files converted one after the other or several at once: each
// file's console lines printed whole and in the order of the list, one line
// per file in the report, and the files whose output is already up to date
// passed over where asked.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "app/tessaro.h"

// How a batch runs.
struct batch_settings {
	unsigned jobs;      // files converted at once; 1: one after the other on the calling thread
	bool skip_existing; // pass over inputs whose output exists and is newer
	FILE *report;       // one JSON line per file, in list order; null for none
};

// What became of one file of a batch.
enum batch_status {
	BATCH_CONVERTED = 0,
	BATCH_FAILED = 1,
	BATCH_SKIPPED = 2, // its output was newer than the input
};

struct batch_totals {
	size_t converted;
	size_t failed;
	size_t skipped;
};

// One file as the report tells of it.
struct batch_entry {
	const char *input;
	const char *output; // null when no output name could be made
	batch_status status;
	conversion_result result;
	double seconds;
	const console_block *console; // its warning and error notes
};

// Converts `names[0..count)` into outputs named after them ("a.fbx" to
// "a.stl"), or, with `named_output`, the single input `names[0]` into that
// file (the pair form of the command line). Returns the counts by outcome.
batch_totals run_batch(const batch_settings *settings, const char *const *names, size_t count,
                       const char *named_output);

// The report line of one file, with its line end: a JSON object of the
// input, the output, the status ("ok", "failed" or "skipped"), the
// triangles, meshes, warnings, the failure text (null unless failed),
// bytes read and written and seconds. The caller frees it; null when out
// of memory.
char *batch_report_line(const batch_entry *entry);
