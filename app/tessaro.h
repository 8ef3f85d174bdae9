// The converter's own functions, shared between its `main` (app/main.cpp)
// and the tests that drive its pieces directly: the tests compile every
// converter source but main.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/console_block.h"
#include "app/model_check.h"
#include "app/model_fit.h"
#include "app/platform.h"
#include "app/stl_writer.h"
#include "orvo/orvo.h"

// Output scale ("--scale"); 1.0 leaves coordinates as the file has them.
extern double g_scale;
// Non-zero keeps the file's own axes ("--keep-axes") instead of Z-up.
extern int g_keep_axes;
// Non-zero writes meshes as stored ("--undeformed"): no skin, no blend
// shapes.
extern int g_undeformed;
// The moment to pose at ("--time" seconds or "--frame" frames; negative:
// none) and the animation ("--animation": a name or a number; null: the
// first).
extern double g_pose_time;
extern double g_pose_frame;
extern const char *g_animation;

// Reads the value of "--time" (seconds) or "--frame" (a frame number):
// one finite number, not negative; frames whole. Returns null and sets
// `*value`, or returns the reason the text was refused.
const char *parse_moment(const char *text, bool whole, double *value);
// Output unit ("--unit") in metres per unit; 0 keeps the file's unit.
extern double g_output_unit;
// Non-zero makes batches write 3MF ("--3mf"): NAME.3mf instead of NAME.stl.
extern int g_output_3mf;
// Non-zero writes one STL per placed mesh ("--split").
extern int g_split;
// Non-zero adds the check of what will print ("--check").
extern int g_check;
// The size "--fit" asks for; a value of 0 for none.
extern fit_size g_fit;
// Non-zero writes the meshes' vertex colours into 3MF ("--vertex-colors").
extern int g_vertex_colors;
// The most threads a conversion may use ("--threads"); 0 for as many as
// the process can keep busy (`platform_cpu_count`).
extern unsigned g_threads;
// "--max-memory": the bytes one load may take; 0 for 3/4 of the machine's
// physical memory (`load_memory_limit`).
extern uint64_t g_max_memory;
// The memory one load may take: `g_max_memory`, else 3/4 of the machine's
// physical memory (0 when the system cannot tell it: no limit).
uint64_t load_memory_limit();

constexpr size_t TESSARO_OUTPUT_NAME_SIZE = 4096; // bytes of a derived output name, NUL included

// A unit that "--unit" accepts.
struct output_unit {
	const char *option; // as typed after "--unit"
	const char *name;   // as printed
	double meters;      // metres per unit
};

// The unit spelled `text` ("mm", "cm", "m", "in"), or null for any other
// text.
const output_unit *find_output_unit(const char *text);

// The printed name of a unit given in metres ("mm", "cm", "m", "inch"), or
// null when it is none of those.
const char *unit_name(double meters_per_unit);

// Reads the value of "--scale": the whole text must be one finite number
// other than zero. Returns null and sets `*scale`, or returns the reason
// the text was refused (and leaves `*scale` alone).
const char *parse_scale(const char *text, double *scale);

enum count_text {
	COUNT_OK = 0,
	COUNT_NOT_A_NUMBER = 1, // not only digits, or none
	COUNT_TOO_LARGE = 2,    // more than 32 bits hold
};

// Reads a whole number of 32 bits written in decimal digits only. Sets
// `*count` only on COUNT_OK.
count_text read_count(const char *text, unsigned *count);

// Reads the value of "--threads": a whole number from 0 on. Returns null
// and sets `*threads`, or returns the reason the text was refused.
const char *parse_threads(const char *text, unsigned *threads);

// The threads a conversion uses in all, the calling one included: what the
// process can keep busy, capped by "--threads". 1 means no thread is
// started.
unsigned conversion_threads();

// The load options `convert` passes to the library, built from the
// settings above.
orvo_load_options converter_load_options();

// The load options of a conversion into 3MF: those of `converter_load_options`,
// converted to millimetres, with OBJ material libraries and, with
// "--vertex-colors", the meshes' colours.
orvo_load_options tmf_load_options();

// The title of a model in a 3MF file: the input's file name without its
// folder and extension. A heap copy; null when out of memory.
char *model_title(const char *input_name);

// What one conversion came to, for the batch report; zero where it did not
// get that far.
struct conversion_result {
	uint64_t triangles;     // records written
	uint64_t meshes;        // mesh instances visited
	uint64_t bytes_read;    // the size of the input
	uint64_t bytes_written; // the size of the output; 0 when none was written
	bool checked;           // "--check" ran: `check` holds its figures (summed over parts)
	model_check check;
};

// Converts the model file `input_name` into the binary STL file
// `output_name`, or into a 3MF package when that name ends in ".3mf",
// printing progress and errors into `console`, and fills `result` (when
// given). Returns 1 when the file was written completely, 0 on any failure; on failure an earlier file named
// `output_name` is left as it was.
int convert(console_block *console, const char *input_name, const char *output_name,
            conversion_result *result = nullptr);

// Why an input or an output name failed, for the line under "cannot open"
// or "cannot write"; null when there is nothing more to say. What the
// program can tell comes first (an input: a folder, or a name that looks
// like a mistyped option; an output: a folder, a read-only file, or in a
// folder that does not exist), then the system's reason for the call that
// failed (`failure`, taken right after it: a missing file, permission
// denied, a loop of symbolic links, a read-only file system, ...). The
// text lives in `failure` or is constant.
const char *input_failure_reason(const char *input_name, const platform_failure *failure);
const char *output_failure_reason(const char *output_name, const platform_failure *failure);

// The closing report of one conversion after `write_stl` succeeded: the
// "no triangles" failure, or the OK line with the size of the model in
// `unit` (null when unknown) and the counts of what was skipped. Returns 1
// on success, 0 on failure.
int report_stl(console_block *console, const char *output_name, const stl_counts *counts, const char *unit,
               const char *size_note = nullptr);

// `write_stl` followed by `report_stl`, for a scene the caller keeps.
int convert_scene(console_block *console, const orvo_scene *scene, const char *output_name);

// "--split" for a scene the caller keeps: one STL per placed mesh beside
// `output_name`, with the check line of each under "--check". Returns 1
// when every part was written.
int convert_scene_parts(console_block *console, const orvo_scene *scene, const char *output_name);

// Prints the scene's unit line (nothing when the unit is unknown).
void report_units(console_block *console, const orvo_scene *scene);
// The warnings of the load that made `scene` (their number and the first
// few), one warning line each.
void report_load_warnings(console_block *console, const orvo_scene *scene);

// Prints what the output unit asked for does to this file: the factor, or
// that the file states no unit and is left as it is. Nothing without
// "--unit".
void report_unit_conversion(console_block *console, const orvo_scene *scene);

// The name of the unit the written coordinates are in, or null when the
// file does not say.
const char *output_unit_name(const orvo_scene *scene);

// When to redraw the share of the file read: no sooner than a quarter
// second after the last redraw (or the start), and only when the whole
// percentage shown changes.
struct progress_throttle {
	uint64_t last_ms; // time of the last redraw, or of the start
	int shown;        // percentage on screen; -1 for none yet
};

// The percentage to show at `now_ms`, or -1 to leave the line as it is.
int progress_due(progress_throttle *throttle, uint64_t now_ms, uint64_t bytes_read, uint64_t bytes_total);

// True when the load's progress is shown: only when the console block
// writes straight to standard output and that is a terminal, never into a
// file, a pipe or a block held for later.
bool progress_wanted(const console_block *console);

// One side of the model's box as the size line shows it (`text` holds 32
// bytes): at least three significant digits and at least one decimal,
// without zeros at the end ("0.0004", "0.012", "1.5", "12.3", "1234.5",
// "2.0"); the exponent form only for sizes below a millionth or from 10^15
// on.
void format_model_size(char *text, double value);

// The size of the file `name` in bytes; 0 when it cannot be opened.
uint64_t file_size(const char *name);

// Human-readable byte count ("1.5 KB"); `text` holds 32 bytes.
void format_size(char *text, uint64_t bytes);

enum output_name_result {
	OUTPUT_NAME_OK = 0,
	OUTPUT_NAME_TOO_LONG = 1,      // the derived name does not fit the buffer
	OUTPUT_NAME_SAME_AS_INPUT = 2, // the derived name would replace the input
};

// Derives the output name of a batch-mode input: the extension replaced by
// `extension` (appended when the name has none). `output` holds `output_size`
// bytes. Anything but OUTPUT_NAME_OK means the file must not be converted.
output_name_result derive_output_name(char *output, size_t output_size, const char *input_name,
                                      const char *extension = ".stl");

// True when two file names are equal up to ASCII case, which on a
// case-insensitive file system means the same file.
bool same_file_name(const char *a, const char *b);

// True for names the folder scan converts: extension "fbx", "obj", "gltf",
// "glb", "ply" or "off" in any
// ASCII case.
bool is_model_name(const char *name);

// True when the name selects pair mode as second argument: longer than 4
// bytes and ending in ".stl" in any ASCII case.
bool is_stl_name(const char *name);

// Asks the user to press Enter, so that a console window opened for the
// program by a double-click or a drop stays readable. Returns at once
// where the system says there is no such window to keep.
void pause_if_windows();
