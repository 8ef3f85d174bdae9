// 3MF output: the package of a loaded scene (app/tmf_package.h) written to
// a new file beside the output, which replaces the output only once it is
// complete, as the STL output does.
#pragma once

#include "app/console_block.h"
#include "app/stl_writer.h"
#include "app/tmf_package.h"
#include "orvo/orvo.h"

// Deflate level of the model: zlib's fastest but one, which keeps the file
// near the size of the default level at a fraction of its time.
constexpr int TMF_DEFLATE_LEVEL = 2;

// What is written besides the scene.
struct tmf_file_settings {
	const char *title;      // the model's title: the input's name
	double scale;           // output scale
	bool vertex_colors;     // meshes' vertex colours into colour groups
	unsigned threads;       // 0 = `conversion_threads()`
	const char *creation_date; // null = today (UTC)
	const output_memory *memory; // null = the heap
	uint64_t piece_items;   // 0 = TMF_PIECE_ITEMS
};

// Writes the 3MF package of `scene` as the file `output_name`. The package
// goes to a new file in the output's folder, which is moved over
// `output_name` only when it was written and closed without error; on any
// failure, and when the scene holds no triangle to write, it is removed
// again, so that an earlier file of that name stays as it was and no
// partial package is left behind.
//
// Prints its own error lines. Returns false when the file could not be
// written completely; true otherwise, also for a scene without triangles
// (counts->triangles is 0 and no file was written).
bool write_3mf(console_block *console, const orvo_scene *scene, const char *output_name,
               const tmf_file_settings *settings, tmf_counts *counts, const stl_write_hook *hook = nullptr);

// The counts of a 3MF output in the form the STL report prints.
stl_counts tmf_report_counts(const tmf_counts *counts);

// True when the name ends in ".3mf" in any ASCII case and has more
// before it.
bool is_3mf_name(const char *name);
