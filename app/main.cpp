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

#include "app/platform.h"
#include "app/tessaro.h"

namespace {

constexpr const char *k_banner = "tessaro 1.0  -  tessaro.example";
constexpr const char *k_closing_hint =
	"Tip: drop the .stl file into https://tessaro.example/split to separate the model into parts.";

struct list_deleter {
	void operator()(const char **list) const { free(list); }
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

void print_usage()
{
	puts("\nUsage:");
	puts("  Double-click       convert every .fbx / .obj / .gltf / .glb in this folder");
	puts("  Drag files onto it convert just those files");
	puts("  tessaro a.fbx b.fbx");
	puts("  tessaro a.fbx out.stl\n");
	puts("Options:");
	puts("  --scale N     multiply all coordinates (e.g. --scale 0.01 for cm to m)");
	puts("  --unit U      write in mm, cm, m or in when the file states its unit");
	puts("  --keep-axes   do not convert to Z-up (keep the file's own axes)");
	puts("  --threads N   use at most N threads (0: one per core; 1: no extra threads)");
}

// An option value that cannot be honoured: nothing is converted.
int refuse_option(const char *option, const char *value, const char *reason)
{
	fprintf(stderr, "  ! %s \"%s\": %s\n", option, value, reason);
	fflush(stderr);
	print_usage();
	pause_if_windows();
	return 1;
}

void print_no_models()
{
	puts("\nNo .fbx, .obj, .gltf or .glb files found in this folder.\n");
	puts("Put this program in the same folder as your model and double-click it,");
	puts("or drag model files onto it.");
}

// Prints the name of a file about to be converted. Flushed so that error
// lines on stderr appear after it on a shared console.
void print_input_name(const char *input_name)
{
	printf("\n%s\n", input_name);
	fflush(stdout);
}

void print_refusal(output_name_result result, const char *input_name)
{
	if (result == OUTPUT_NAME_TOO_LONG) {
		fprintf(stderr, "  ! output name too long for %s\n", input_name);
	} else {
		fprintf(stderr, "  ! output name would overwrite the input %s\n", input_name);
	}
}

// A batch that ends in an .stl name was most likely meant as several
// models into one output, which the program does not do: say so under the
// refusal of that name.
void print_output_hint(size_t index, size_t count, const char *input_name)
{
	if (count > 2 && index + 1 == count && is_stl_name(input_name)) {
		fprintf(stderr, "      (an output name can only follow a single model: tessaro model.fbx out.stl)\n");
	}
}

} // namespace

int main(int argc, char **argv)
{
	platform_startup(&argc, &argv);

	puts(k_banner);
	puts("Converts FBX / OBJ / glTF to binary STL. No file-size limit.");

	// Names from the command line are not copied: they live as long as
	// argv, and there are never more of them than arguments.
	// Released on every way out of main.
	std::unique_ptr<const char *[], list_deleter> work_list((const char **)malloc((size_t)argc * sizeof(const char *)));
	if (!work_list) {
		fprintf(stderr, "  ! out of memory\n");
		pause_if_windows();
		return 1;
	}
	size_t work_count = 0;
	for (int i = 1; i < argc; i++) {
		const char *arg = argv[i];
		const char *scale_text = nullptr;
		const char *unit_text = nullptr;
		const char *threads_text = nullptr;
		if (strcmp(arg, "--keep-axes") == 0) {
			g_keep_axes = 1;
		} else if (strcmp(arg, "--scale") == 0 && i + 1 < argc) {
			// The next argument is the value, whatever it looks like.
			scale_text = argv[++i];
		} else if (strncmp(arg, "--scale=", 8) == 0) {
			scale_text = arg + 8;
		} else if (strcmp(arg, "--unit") == 0 && i + 1 < argc) {
			unit_text = argv[++i];
		} else if (strncmp(arg, "--unit=", 7) == 0) {
			unit_text = arg + 7;
		} else if (strcmp(arg, "--threads") == 0 && i + 1 < argc) {
			threads_text = argv[++i];
		} else if (strncmp(arg, "--threads=", 10) == 0) {
			threads_text = arg + 10;
		} else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
			print_usage();
			pause_if_windows();
			return 0;
		} else {
			work_list[work_count++] = arg;
		}

		if (scale_text) {
			const char *reason = parse_scale(scale_text, &g_scale);
			if (reason) {
					return refuse_option("--scale", scale_text, reason);
			}
		}
		if (unit_text) {
			const output_unit *unit = find_output_unit(unit_text);
			if (!unit) {
					return refuse_option("--unit", unit_text, "unknown unit (use mm, cm, m or in)");
			}
			g_output_unit = unit->meters;
		}
		if (threads_text) {
			const char *reason = parse_threads(threads_text, &g_threads);
			if (reason) return refuse_option("--threads", threads_text, reason);
		}
	}

	const char *const *names = work_list.get();
	size_t name_count = work_count;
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
	if (name_count == 2 && is_stl_name(names[1])) {
		files = 1;
		// Pair mode: the user named the output. Even so the input is never
		// replaced by its own conversion.
		print_input_name(names[0]);
		// The same file may also be spelled differently ("./a.stl") or be
		// reached through a link.
		if (same_file_name(names[0], names[1]) || platform_same_file(names[0], names[1])) {
			print_refusal(OUTPUT_NAME_SAME_AS_INPUT, names[0]);
			failed++;
		} else if (!convert(names[0], names[1])) {
			failed++;
		}
	} else {
		static char output_name[TESSARO_OUTPUT_NAME_SIZE];
		for (size_t i = 0; i < name_count; i++) {
			output_name_result result = derive_output_name(output_name, sizeof(output_name), names[i]);
			print_input_name(names[i]);
			if (result != OUTPUT_NAME_OK) {
				print_refusal(result, names[i]);
				if (result == OUTPUT_NAME_SAME_AS_INPUT) print_output_hint(i, name_count, names[i]);
				failed++;
			} else if (!convert(names[i], output_name)) {
				failed++;
			}
		}
	}

	size_t converted = files - failed;
	printf("\n%d file%s converted, %d failed.\n", (int)converted, converted == 1 ? "" : "s", (int)failed);
	if (failed == 0) puts(k_closing_hint);

	free_name_list(&scanned);
	pause_if_windows();
	return failed > 0 ? 1 : 0;
}
