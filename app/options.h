// The command line of the converter: its options and the names of the files
// to convert.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/model_fit.h"

// What the command line asks for. Names point into the program's
// arguments and live as long as they do.
struct tessaro_options {
	double scale;       // "--scale": coordinates multiplied by it; 1 leaves them
	int keep_axes;      // "--keep-axes": non-zero keeps the file's own axes
	double output_unit; // "--unit", in metres per unit; 0 keeps the file's unit
	unsigned threads;   // "--threads": the most threads to use; 0 for one per core
	int output_3mf;     // "--3mf": batches write NAME.3mf
	int vertex_colors;  // "--vertex-colors": vertex colours into 3MF colour groups
	int split;          // "--split": one STL per placed mesh
	int check;          // "--check": the check of what will print
	fit_size fit;       // "--fit": the size of the largest side; value 0 for none
	int undeformed;     // "--undeformed": meshes as stored, no skin or blend shapes
	double time;        // "--time" in seconds; negative: none
	double frame;       // "--frame"; negative: none
	const char *animation; // "--animation": a name or number; null: the first
	unsigned jobs;           // "--jobs": files converted at once; 0 for the default
	const char *report_name; // "--report": the file of one JSON line per input; null for none
	bool skip_existing;      // "--skip-existing": pass over outputs newer than their input
	uint64_t max_memory;     // "--max-memory": bytes one load may take; 0 for a share of the machine's
	const char **names; // the file names, in the order given
	size_t name_count;
};

enum options_result {
	OPTIONS_CONVERT = 0, // convert `names` (none: the models of the folder)
	OPTIONS_HELP = 1,    // "--help" or "-h": only the usage is wanted
	OPTIONS_REFUSED = 2, // a value that cannot be honoured; its line is printed
	OPTIONS_NO_MEMORY = 3,
};

// Reads the arguments after the program name. Anything that is not an
// option is a file name, also a name that looks like a mistyped option (it
// then fails to open, with a hint). An option missing its value at the end
// of the line counts as a name too. A refused value is reported on stderr
// ("  ! --scale "x": not a number") before the call returns. Settings read
// before a refusal or "--help" stay in `options`. On OPTIONS_CONVERT the
// caller releases the names with `release_options`; on any other result
// they are released already.
options_result parse_options(int argc, char **argv, tessaro_options *options);

void release_options(tessaro_options *options);

// The usage text of "--help" and of a refused option.
void print_usage();
