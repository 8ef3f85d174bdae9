// tessaro: converts FBX, OBJ, glTF, STL, PLY and OFF models into binary STL
// files.
//
// Started without file names it converts every model file (.fbx, .obj, .gltf,
// .glb, .ply, .off; never .stl, which may be earlier output) of the current folder (the double-click case); started with names
// (typed, or files dropped onto the program) it converts those; given a
// model and a name ending in ".stl" it writes that one file. Every path ends by waiting
// for Enter where a console window opened by the system must stay readable.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "app/batch.h"
#include "app/options.h"
#include "app/interrupt_cleanup.h"
#include "app/platform.h"
#include "app/tessaro.h"
#include "app/thread_share.h"
#include "app/tmf_writer.h"

namespace {

constexpr const char *k_banner = "tessaro 1.0  -  tessaro.example";
// The closing hint, naming the kind of file the run wrote.
constexpr const char *k_closing_hint_stl =
	"Tip: drop the .stl file into https://tessaro.example/split to separate the model into parts.";
constexpr const char *k_closing_hint_3mf =
	"Tip: drop the .3mf file into https://tessaro.example/split to separate the model into parts.";

struct options_releaser {
	void operator()(tessaro_options *options) const { release_options(options); }
};

// Names found by the folder scan; each is a heap copy owned by the list.
struct name_list {
	char **names;
	size_t count;
	size_t capacity;
};

char *copy_name(const char *name)
{
	size_t size = strlen(name) + 1;
	char *copy = (char *)malloc(size);
	if (copy) memcpy(copy, name, size);
	return copy;
}

void free_name_list(name_list *list)
{
	for (size_t i = 0; i < list->count; i++) free(list->names[i]);
	free(list->names);
	*list = name_list{};
}

// Collects the model files of the current folder, in listing order.
// False when nothing could be listed at all; when the list cannot grow, the
// names kept so far stand.
bool scan_folder(name_list *list)
{
	*list = name_list{};
	list->names = (char **)malloc(32 * sizeof(char *));
	if (!list->names) return false;
	list->capacity = 32;

	platform_folder *folder = platform_open_folder();
	if (!folder) return false;
	platform_entry entry;
	while (platform_next_entry(folder, &entry)) {
		if (entry.is_directory || !is_model_name(entry.name)) continue;
		if (list->count == list->capacity) {
			if (list->capacity > (size_t)-1 / 2 / sizeof(char *)) break;
			char **larger = (char **)realloc(list->names, list->capacity * 2 * sizeof(char *));
			if (!larger) break;
			list->names = larger;
			list->capacity *= 2;
		}
		char *copy = copy_name(entry.name);
		if (!copy) break;
		list->names[list->count++] = copy;
	}
	platform_close_folder(folder);
	return true;
}

void print_no_models()
{
	puts("\nNo .fbx, .obj, .gltf, .glb, .ply, .off or .3mf files found in this folder.\n");
	puts("Put this program in the same folder as your model and double-click it,");
	puts("or drag model files onto it.");
}

// Opens the report of "--report" before anything is converted: a batch
// whose report cannot be written is not started. Null without a report
// name; false when it cannot be opened (and said so).
bool open_report(const char *report_name, FILE **report)
{
	*report = nullptr;
	if (!report_name) return true;
	*report = platform_open_file(report_name, "wb");
	if (*report) return true;
	platform_failure failure = platform_last_failure();
	fprintf(stderr, "  ! cannot write the report %s\n", report_name);
	const char *reason = output_failure_reason(report_name, &failure);
	if (reason) fprintf(stderr, "      (%s)\n", reason);
	return false;
}

// "--jobs" or its default: one file per thread that the run may use, so
// that small files share the cores one each (a big one among them borrows
// the cores the others leave free).
unsigned batch_jobs(const tessaro_options *options)
{
	return options->jobs != 0 ? options->jobs : conversion_threads();
}

} // namespace

int main(int argc, char **argv)
{
	platform_startup(&argc, &argv);

	puts(k_banner);
	puts("Converts FBX / OBJ / glTF / STL / PLY / OFF / 3MF to binary STL. No file-size limit.");

	tessaro_options options;
	options_result parsed = parse_options(argc, argv, &options);
	if (parsed == OPTIONS_NO_MEMORY) {
		fprintf(stderr, "  ! out of memory\n");
		pause_if_windows();
		return 1;
	}
	if (parsed != OPTIONS_CONVERT) {
		print_usage();
		pause_if_windows();
		return parsed == OPTIONS_HELP ? 0 : 1;
	}
	// Released on every way out of main.
	std::unique_ptr<tessaro_options, options_releaser> held_options(&options);
	g_scale = options.scale;
	g_keep_axes = options.keep_axes;
	g_undeformed = options.undeformed;
	g_pose_time = options.time;
	g_pose_frame = options.frame;
	g_animation = options.animation;
	g_output_unit = options.output_unit;
	g_threads = options.threads;
	g_max_memory = options.max_memory;
	platform_install_interrupt_cleanup();
	g_output_3mf = options.output_3mf;
	g_vertex_colors = options.vertex_colors;
	g_split = options.split;
	g_check = options.check;
	g_fit = options.fit;

	const char *const *names = options.names;
	size_t name_count = options.name_count;
	name_list scanned = {};
	if (name_count == 0) {
		if (!scan_folder(&scanned) || scanned.count == 0) {
			free_name_list(&scanned);
			print_no_models();
			pause_if_windows();
			return 1;
		}
		printf("\nFound %d model file%s in this folder.\n", (int)scanned.count, scanned.count == 1 ? "" : "s");
		// The scan list itself serves as the work list.
		names = scanned.names;
		name_count = scanned.count;
	}

	FILE *report = nullptr;
	if (!open_report(options.report_name, &report)) {
		free_name_list(&scanned);
		pause_if_windows();
		return 1;
	}
	batch_settings settings = {batch_jobs(&options), options.skip_existing, report};
	bool pair = name_count == 2 && (is_stl_name(names[1]) || is_3mf_name(names[1]));
	bool writes_3mf = pair ? is_3mf_name(names[1]) : options.output_3mf != 0;
	thread_share_start(conversion_threads());
	batch_totals totals = run_batch(&settings, names, pair ? 1 : name_count, pair ? names[1] : nullptr);
	thread_share_stop();
	bool report_written = true;
	if (report) {
		report_written = !ferror(report);
		if (fclose(report) != 0) report_written = false;
	}
	if (!report_written) fprintf(stderr, "\n  ! cannot write the report %s (disk full?)\n", options.report_name);

	size_t failed = totals.failed;
	size_t converted = totals.converted;
	if (totals.skipped > 0) {
		printf("\n%d file%s skipped: %s newer than the model.\n", (int)totals.skipped, totals.skipped == 1 ? "" : "s",
		       totals.skipped == 1 ? (writes_3mf ? "its .3mf is" : "its .stl is")
		                           : (writes_3mf ? "their .3mf files are" : "their .stl files are"));
	}
	printf("\n%d file%s converted, %d failed.\n", (int)converted, converted == 1 ? "" : "s", (int)failed);
	if (failed == 0) puts(writes_3mf ? k_closing_hint_3mf : k_closing_hint_stl);

	free_name_list(&scanned);
	pause_if_windows();
	return failed > 0 || !report_written ? 1 : 0;
}
