// The converter's own functions, shared between its `main` and the tests
// that drive its pieces directly (the tests compile tessaro.cpp with
// TESSARO_NO_MAIN).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orvo/orvo.h"

// Output scale ("--scale"); 1.0 leaves coordinates as the file has them.
extern double g_scale;
// Non-zero keeps the file's own axes ("--keep-axes") instead of Z-up.
extern int g_keep_axes;

// Fixed sizes of the program's working storage.
constexpr size_t TESSARO_WORK_LIST_SIZE = 4096;   // names per run from the command line
constexpr size_t TESSARO_OUTPUT_NAME_SIZE = 4096; // bytes of a derived output name, NUL included
constexpr size_t STL_HEADER_SIZE = 84;            // 80-byte header text and the 32-bit count
constexpr size_t STL_RECORD_SIZE = 50;
constexpr size_t STL_BUFFER_RECORDS = 4096; // records per write

// What one walk over a scene produced.
struct stl_counts {
	uint64_t triangles;        // records written
	uint64_t meshes;           // mesh instances visited (a shared mesh counts per node)
	uint64_t degenerate_faces; // faces with fewer than 3 corners
	uint64_t buffer_writes;    // writes of triangle records to the file
};

// The load options `convert` passes to the library, built from the
// settings above.
orvo_load_options converter_load_options();

// Converts the model file `input_name` into the binary STL file
// `output_name`, printing progress to stdout and errors to stderr. Returns 1
// when the STL file was written completely, 0 on any failure.
int convert(const char *input_name, const char *output_name);

// The writing half of `convert`: writes every mesh instance of a finished
// scene to `output_name` (created or truncated). The scene is only read,
// never released. Prints its own error lines; fills `counts` as far as it
// got. Returns false when the file could not be written completely.
bool write_stl(const orvo_scene *scene, const char *output_name, stl_counts *counts);

// The closing report of one conversion after `write_stl` succeeded: the
// "no triangles" failure or the OK line. Returns 1 on success, 0 on failure.
int report_stl(const char *output_name, const stl_counts *counts);

// `write_stl` followed by `report_stl`, for a scene the caller keeps.
int convert_scene(const orvo_scene *scene, const char *output_name);

// Prints the scene's unit line (nothing when the unit is unknown).
void report_units(const orvo_scene *scene);

// The value for the 32-bit count field: the total, or 0xFFFFFFFF when the
// total does not fit.
uint32_t stl_count_field(uint64_t triangles);

// Human-readable byte count ("1.5 KB"); `text` holds 32 bytes.
void format_size(char *text, uint64_t bytes);

enum output_name_result {
	OUTPUT_NAME_OK = 0,
	OUTPUT_NAME_TOO_LONG = 1,      // the derived name does not fit the buffer
	OUTPUT_NAME_SAME_AS_INPUT = 2, // the derived name would replace the input
};

// Derives the output name of a batch-mode input: the extension replaced by
// ".stl" (appended when the name has none). `output` holds `output_size`
// bytes. Anything but OUTPUT_NAME_OK means the file must not be converted.
output_name_result derive_output_name(char *output, size_t output_size, const char *input_name);

// True when two file names are equal up to ASCII case, which on a
// case-insensitive file system means the same file.
bool same_file_name(const char *a, const char *b);

// True for names the folder scan converts: extension "fbx" or "obj" in any
// ASCII case.
bool is_model_name(const char *name);

// True when the name selects pair mode as second argument: longer than 4
// bytes and ending in ".stl" in any ASCII case.
bool is_stl_name(const char *name);

// Asks the user to press Enter, so that a console window opened by a
// double-click stays readable.
void pause_if_windows();
