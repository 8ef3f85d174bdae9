// tessaro: converts FBX, OBJ and glTF models into binary STL files.
//
// Started without file names it converts every model file (.fbx, .obj, .gltf,
// .glb) of the current folder (the double-click case); started with names
// (typed, or files dropped onto the program) it converts those; given a
// model and a name ending in ".stl" it writes that one file. Every path ends by waiting
// for Enter where a console window opened by the system must stay readable.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "app/console_block.h"
#include "app/options.h"
#include "app/platform.h"
#include "app/tessaro.h"

namespace {

constexpr const char *k_banner = "tessaro 1.0  -  tessaro.example";
constexpr const char *k_closing_hint =
	"Tip: drop the .stl file into https://tessaro.example/split to separate the model into parts.";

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
	puts("\nNo .fbx, .obj, .gltf or .glb files found in this folder.\n");
	puts("Put this program in the same folder as your model and double-click it,");
	puts("or drag model files onto it.");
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

// Pair mode: the user named the output. Even so the input is never
// replaced by its own conversion. True when the file was written.
bool convert_pair(console_block *console, const char *input_name, const char *output_name)
{
	print_input_name(console, input_name);
	// The same file may also be spelled differently ("./a.stl") or be
	// reached through a link.
	if (same_file_name(input_name, output_name) || platform_same_file(input_name, output_name)) {
		print_refusal(console, OUTPUT_NAME_SAME_AS_INPUT, input_name);
		return false;
	}
	return convert(console, input_name, output_name) != 0;
}

// Converts file `index` of a list of `count` into an output named after
// it. True when the file was written.
bool convert_listed(console_block *console, const char *const *names, size_t index, size_t count)
{
	const char *input_name = names[index];
	char *output_name = (char *)malloc(TESSARO_OUTPUT_NAME_SIZE);
	if (!output_name) {
		console_err(console, "  ! out of memory\n");
		return false;
	}
	output_name_result result = derive_output_name(output_name, TESSARO_OUTPUT_NAME_SIZE, input_name);
	print_input_name(console, input_name);
	bool written = false;
	if (result != OUTPUT_NAME_OK) {
		print_refusal(console, result, input_name);
		if (result == OUTPUT_NAME_SAME_AS_INPUT) print_output_hint(console, index, count, input_name);
	} else {
		written = convert(console, input_name, output_name) != 0;
	}
	free(output_name);
	return written;
}

} // namespace

int main(int argc, char **argv)
{
	platform_startup(&argc, &argv);

	puts(k_banner);
	puts("Converts FBX / OBJ / glTF to binary STL. No file-size limit.");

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
	g_output_unit = options.output_unit;
	g_threads = options.threads;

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

	size_t files = name_count;
	size_t failed = 0;
	console_block console = console_direct();
	if (name_count == 2 && is_stl_name(names[1])) {
		files = 1;
		if (!convert_pair(&console, names[0], names[1])) failed++;
	} else {
		for (size_t i = 0; i < name_count; i++) {
			if (!convert_listed(&console, names, i, name_count)) failed++;
		}
	}

	size_t converted = files - failed;
	printf("\n%d file%s converted, %d failed.\n", (int)converted, converted == 1 ? "" : "s", (int)failed);
	if (failed == 0) puts(k_closing_hint);

	free_name_list(&scanned);
	pause_if_windows();
	return failed > 0 ? 1 : 0;
}
