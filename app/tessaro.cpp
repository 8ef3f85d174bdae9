// One conversion of a model file into an STL file, and the small helpers of
// the command line: the settings it fills, the checks of option values,
// output names and the texts printed along the way. The writing itself is
// app/stl_writer.cpp; the program's `main` is app/main.cpp.
#include "app/tessaro.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "app/console_block.h"
#include "app/platform.h"
#include "app/stl_temp_output.h"
#include "app/thread_share.h"
#include "app/model_check.h"
#include "app/model_fit.h"
#include "app/tmf_writer.h"
#include "app/worker_pool.h"
#include "orvo/orvo.h"

double g_scale = 1.0;
int g_keep_axes = 0;
double g_output_unit = 0.0;
int g_output_3mf = 0;
int g_split = 0;
int g_check = 0;
fit_size g_fit = {0.0, 0.0};
int g_vertex_colors = 0;
int g_undeformed = 0;
double g_pose_time = -1.0;
double g_pose_frame = -1.0;
const char *g_animation = nullptr;
unsigned g_threads = 0;
uint64_t g_max_memory = 0;

uint64_t load_memory_limit()
{
	if (g_max_memory) return g_max_memory;
	// A share of the machine, so that no model can push it into swapping
	// or wake the out-of-memory killer; the rest stays for the writer and
	// everything else that runs.
	return platform_physical_memory() / 4 * 3;
}

namespace {

// The unit of every 3MF file written, in metres.
constexpr double k_tmf_meters = 0.001;

// The units "--unit" offers, and the names under which known file units
// are shown.
constexpr output_unit k_output_units[] = {
	{"mm", "mm", 0.001},
	{"cm", "cm", 0.01},
	{"m", "m", 1.0},
	{"in", "inch", 0.0254},
};

// Redraws of the "reading" line are at least this far apart.
constexpr uint64_t k_progress_redraw_ms = 250;

bool ends_with_stl(const char *name, size_t length)
{
	return length >= 4 && same_file_name(name + length - 4, ".stl");
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

} // namespace

bool same_file_name(const char *a, const char *b)
{
	for (;; a++, b++) {
		if (ascii_lower(*a) != ascii_lower(*b)) return false;
		if (*a == '\0') return true;
	}
}

// The extensions the folder scan converts, in lower case. STL is not one:
// a folder holds the outputs of earlier runs, and an STL input is
// converted only when the user names it (with an output name of its own).
constexpr const char *k_scan_extensions[] = {
	"fbx",
	"obj",
	"gltf",
	"glb",
	"ply",
	"off",
	"3mf",
};

bool is_model_name(const char *name)
{
	const char *dot = strrchr(name, '.');
	if (!dot) return false;
	// At most 7 characters are looked at: enough to tell "fbx" from any
	// longer extension.
	char extension[8] = {};
	for (size_t i = 0; i < 7 && dot[1 + i] != '\0'; i++) extension[i] = ascii_lower(dot[1 + i]);
	for (const char *known : k_scan_extensions) {
		if (strcmp(extension, known) == 0) return true;
	}
	return false;
}

bool is_stl_name(const char *name)
{
	size_t length = strlen(name);
	return length > 4 && ends_with_stl(name, length);
}

output_name_result derive_output_name(char *output, size_t output_size, const char *input_name, const char *extension)
{
	size_t length = strlen(input_name);
	if (output_size == 0) return OUTPUT_NAME_TOO_LONG;
	output[0] = '\0';
	// A name cut to fit the buffer would name some other file, possibly an
	// existing one or the input itself: refuse it instead.
	if (length >= output_size) return OUTPUT_NAME_TOO_LONG;
	memcpy(output, input_name, length + 1);

	char *dot = strrchr(output, '.');
	if (dot) {
		const char *slash = strrchr(output, '/');
		const char *backslash = strrchr(output, '\\');
		const char *separator = slash > backslash ? slash : backslash;
		// A dot in a folder name ("old.files/model") is not an extension.
		if (!separator || dot > separator) *dot = '\0';
	}

	size_t base = strlen(output);
	size_t extension_size = strlen(extension) + 1;
	if (output_size - base < extension_size) return OUTPUT_NAME_TOO_LONG;
	memcpy(output + base, extension, extension_size);

	// Only an input that already ends in the extension can come back as itself;
	// compared without case because Windows file names ignore it.
	if (same_file_name(output, input_name)) return OUTPUT_NAME_SAME_AS_INPUT;
	return OUTPUT_NAME_OK;
}

void format_size(char *text, uint64_t bytes)
{
	static constexpr const char *k_units[] = {"B", "KB", "MB", "GB"};
	double value = (double)bytes;
	int unit = 0;
	while (value >= 1024.0 && unit < 3) {
		value *= 1.0 / 1024.0;
		unit++;
	}
	snprintf(text, 32, "%.1f %s", value, k_units[unit]);
}

const output_unit *find_output_unit(const char *text)
{
	for (const output_unit &unit : k_output_units) {
		if (strcmp(text, unit.option) == 0) return &unit;
	}
	return nullptr;
}

const char *unit_name(double meters_per_unit)
{
	for (const output_unit &unit : k_output_units) {
		if (fabs(meters_per_unit - unit.meters) < 1e-6) return unit.name;
	}
	return nullptr;
}

const char *parse_moment(const char *text, bool whole, double *value)
{
	char *end = nullptr;
	double v = isspace((unsigned char)text[0]) ? 0.0 : strtod(text, &end);
	if (!end || end == text || *end != '\0') return "not a number";
	if (!isfinite(v)) return "not a finite number";
	if (v < 0.0) return "before the start of the animation";
	if (whole && v != floor(v)) return "not a whole frame number";
	*value = v;
	return nullptr;
}

namespace {

// The pose line: which animation, and when.
void report_pose(console_block *console, const orvo_scene *scene)
{
	if (g_undeformed || !(g_pose_time >= 0.0 || g_pose_frame >= 0.0 || g_animation)) return;
	const orvo_anim_stack *stack = nullptr;
	if (g_animation) {
		for (const orvo_anim_stack *s : scene->anim_stacks) {
			if (s->element.name.length > 0 && strcmp(s->element.name.data, g_animation) == 0) stack = s;
		}
		char *end = nullptr;
		unsigned long index = strtoul(g_animation, &end, 10);
		if (!stack && end != g_animation && *end == '\0' && index < scene->anim_stacks.count)
			stack = scene->anim_stacks.data[index];
	} else if (scene->anim_stacks.count > 0) {
		stack = scene->anim_stacks.data[0];
	}
	if (!stack) {
		console_out(console, "  pose: no animation in the file, static pose\n");
		return;
	}
	double rate = scene->file_settings.frame_rate > 0.0 ? scene->file_settings.frame_rate : 30.0;
	double seconds = g_pose_frame >= 0.0 ? g_pose_frame / rate : g_pose_time > 0.0 ? g_pose_time : 0.0;
	char name[96];
	if (stack->element.name.length > 0) snprintf(name, sizeof(name), "%s", stack->element.name.data);
	else snprintf(name, sizeof(name), "animation %u", stack->element.typed_id);
	console_out(console, "  pose: %s at %g s%s\n", name, seconds,
	            seconds > stack->time_end ? " (past its last key: the last key holds)" : "");
}

} // namespace

const char *parse_scale(const char *text, double *scale)
{
	// strtod would skip leading blanks and stop at the first character
	// that does not fit; the whole text must be the number.
	char *end = nullptr;
	double value = isspace((unsigned char)text[0]) ? 0.0 : strtod(text, &end);
	if (!end || end == text || *end != '\0') return "not a number";
	if (!isfinite(value)) return "not a finite number";
	if (value == 0.0) return "zero would flatten the model to a point";
	*scale = value;
	return nullptr;
}

count_text read_count(const char *text, unsigned *count)
{
	unsigned long long value = 0;
	const char *p = text;
	if (*p < '0' || *p > '9') return COUNT_NOT_A_NUMBER;
	for (; *p >= '0' && *p <= '9'; p++) {
		value = value * 10 + (unsigned long long)(*p - '0');
		if (value > 0xFFFFFFFFull) return COUNT_TOO_LARGE;
	}
	if (*p != '\0') return COUNT_NOT_A_NUMBER;
	*count = (unsigned)value;
	return COUNT_OK;
}

const char *parse_threads(const char *text, unsigned *threads)
{
	// More threads than processors are never started (see
	// `conversion_threads`), so no value needs an upper bound but the type's.
	count_text read = read_count(text, threads);
	if (read == COUNT_NOT_A_NUMBER) return "not a whole number (0 for one thread per core)";
	if (read == COUNT_TOO_LARGE) return "too many threads";
	return nullptr;
}

unsigned conversion_threads()
{
	// Asked once a run: finding a quota reads the mount table and cgroup
	// files, and a batch asks for every file on every job's thread (those
	// reads took the kernel's mount lock in turn and held the jobs up).
	static const unsigned cpus = platform_cpu_count();
	return g_threads != 0 && g_threads < cpus ? g_threads : cpus;
}

namespace {

// The unit line of a file; `converted` when the output unit takes care of
// the file's unit, so that no rescaling hint is due.
void report_file_units(console_block *console, const orvo_scene *scene, bool converted)
{
	double u = scene->file_settings.meters_per_unit;
	if (!(u > 0.0)) return;
	const char *name = unit_name(u);
	char name_text[16] = "";
	if (name) snprintf(name_text, sizeof(name_text), " (%s)", name);
	const char *hint = g_scale == 1.0 && !converted ? "   (use --scale to rescale)" : "";
	console_out(console, "  file units: 1 unit = %g m%s%s\n", u, name_text, hint);
}

// What converting to `to_meters` does to this file. A file that states no
// unit is left as it is; for an output that always states millimetres
// (`taken`) its numbers are taken as millimetres.
void report_conversion_to(console_block *console, const orvo_scene *scene, double to_meters, bool taken)
{
	const char *to = unit_name(to_meters);
	double u = scene->file_settings.meters_per_unit;
	if (!(u > 0.0)) {
		if (taken) {
			console_out(console, "  file states no unit: coordinates taken as %s\n", to);
		} else {
			console_out(console, "  file states no unit: coordinates left as they are, not converted to %s\n", to);
		}
		return;
	}
	const char *from = unit_name(u);
	double factor = u / to_meters;
	// The same test as the library's: a ratio this close to 1 is left alone.
	if (fabs(factor - 1.0) < 1e-9) {
		console_out(console, "  already in %s\n", to);
	} else if (from) {
		console_out(console, "  converting %s to %s (x%g)\n", from, to, factor);
	} else {
		console_out(console, "  converting units of %g m to %s (x%g)\n", u, to, factor);
	}
}

} // namespace

void report_units(console_block *console, const orvo_scene *scene)
{
	// With a unit asked for the file's unit is taken care of.
	report_file_units(console, scene, g_output_unit != 0.0);
}

void report_unit_conversion(console_block *console, const orvo_scene *scene)
{
	if (!(g_output_unit > 0.0)) return;
	report_conversion_to(console, scene, g_output_unit, false);
}

const char *output_unit_name(const orvo_scene *scene)
{
	double u = scene->file_settings.meters_per_unit;
	if (!(u > 0.0)) return nullptr;
	return unit_name(g_output_unit > 0.0 ? g_output_unit : u);
}

void format_model_size(char *text, double value)
{
	// Sizes in this range print as plain decimals; outside it (a model
	// of atoms or of planets, most likely a wrong unit) the exponent form
	// is the readable one.
	constexpr double k_plain_min = 1e-6;
	constexpr double k_plain_max = 1e15;
	constexpr int k_significant = 3;
	if (value == 0.0) {
		snprintf(text, 32, "0.0");
		return;
	}
	if (!(fabs(value) >= k_plain_min && fabs(value) < k_plain_max)) {
		snprintf(text, 32, "%.*g", k_significant, value);
		return;
	}
	// Enough decimals for three significant digits, at least one.
	int decimals = k_significant - 1 - (int)floor(log10(fabs(value)));
	if (decimals < 1) decimals = 1;
	// A half rounds up, as people read it ("12.25" shows as 12.3), whatever
	// rule for ties the C library's printf follows: the value is nudged up
	// by far less than any digit shown.
	int length = snprintf(text, 32, "%.*f", decimals, value * (1.0 + 1e-12));
	// Zeros at the end say nothing (the coordinates are float32 anyway and
	// 0.5 reads better than 0.500); one decimal stays, as in "2.0".
	while (length > 2 && text[length - 1] == '0' && text[length - 2] != '.') text[--length] = '\0';
}

uint64_t file_size(const char *name)
{
	uint64_t size = 0;
	FILE *file = platform_open_file(name, "rb");
	if (file) {
		if (!platform_file_size(file, &size)) size = 0;
		fclose(file);
	}
	return size;
}

void report_size(console_block *console, const stl_counts *counts, const char *unit, const char *note)
{
	const stl_extent &e = counts->extent;
	char unit_text[16] = "";
	if (unit) snprintf(unit_text, sizeof(unit_text), " (%s)", unit);
	char size[3][32];
	for (int a = 0; a < 3; a++) format_model_size(size[a], (double)e.max[a] - e.min[a]);
	const char *separator = note && note[0] ? ", " : "";
	console_out(console, "      size %s x %s x %s%s%s%s\n", size[0], size[1], size[2], unit_text, separator,
	            separator[0] ? note : "");
}

int report_stl(console_block *console, const char *output_name, const stl_counts *counts, const char *unit,
               const char *size_note)
{
	if (counts->triangles == 0) {
		console_err(console, "  ! no triangles found (file has no mesh geometry)\n");
		return 0;
	}
	char size_text[32];
	format_size(size_text, file_size(output_name));
	console_out(console, "  OK  %s  (%llu triangles from %llu mesh%s, %s)\n", output_name,
	            (unsigned long long)counts->triangles, (unsigned long long)counts->meshes,
	            counts->meshes == 1 ? "" : "es", size_text);
	report_size(console, counts, unit, size_note);
	if (counts->degenerate_faces > 0) {
		console_warn(console, "%llu degenerate face%s skipped", (unsigned long long)counts->degenerate_faces,
		             counts->degenerate_faces == 1 ? "" : "s");
	}
	if (counts->fanned_faces > 0) {
		console_warn(console, "%llu face%s folded onto %s cut as a fan: %s triangles may overlap",
		             (unsigned long long)counts->fanned_faces, counts->fanned_faces == 1 ? "" : "s",
		             counts->fanned_faces == 1 ? "itself" : "themselves", counts->fanned_faces == 1 ? "its" : "their");
	}
	if (counts->non_finite_triangles > 0) {
		console_warn(console, "%llu triangle%s with a corner at infinity or NaN skipped",
		             (unsigned long long)counts->non_finite_triangles, counts->non_finite_triangles == 1 ? "" : "s");
	}
	return 1;
}

int convert_scene(console_block *console, const orvo_scene *scene, const char *output_name)
{
	stl_counts counts;
	if (!write_stl(console, scene, output_name, &counts)) return 0;
	return report_stl(console, output_name, &counts, output_unit_name(scene));
}

orvo_load_options converter_load_options()
{
	// Zero selects every default. Normals are not asked for: the facet
	// normal is computed from the corners, and normals made up by the
	// library (one per corner when the file has no smoothing data) would
	// only cost memory and time. Nor are the faces of each material
	// gathered into material parts: the walk visits the faces in their own
	// order. Stored normals, UVs and colours are passed over undecoded:
	// an STL has no place for them. A file that states no unit is left in
	// its own units by the library.
	orvo_load_options options;
	memset(&options, 0, sizeof(options));
	options.omit_material_parts = true;
	options.skip_vertex_attributes = true;
	// Skinned and shape-keyed meshes are written as a viewer shows them.
	// The skins' per-vertex tables would only repeat the clusters' lists.
	options.compute_skinning = !g_undeformed;
	options.omit_skin_vertex_weights = true;
	if (!g_undeformed && (g_pose_time >= 0.0 || g_pose_frame >= 0.0 || g_animation)) {
		options.evaluate_animation = true;
		// Cubic keys as the common viewers play them.
		options.animation_linear_keys = true;
		options.animation_time_in_frames = g_pose_frame >= 0.0;
		options.animation_time = g_pose_frame >= 0.0 ? g_pose_frame : g_pose_time > 0.0 ? g_pose_time : 0.0;
		// A whole number picks by position, anything else by name.
		char *end = nullptr;
		unsigned long index = g_animation ? strtoul(g_animation, &end, 10) : 0;
		if (g_animation && end != g_animation && *end == '\0' && g_animation[0] >= '0' && g_animation[0] <= '9') {
			options.animation_index = (uint32_t)(index > UINT32_MAX ? UINT32_MAX : index);
		} else if (g_animation) {
			options.animation_name = orvo_string{g_animation, strlen(g_animation)};
		}
	}
	if (!g_keep_axes) options.output_axes = orvo_axes_right_handed_z_up;
	options.output_meters_per_unit = g_output_unit;
	// The limit covers the load's two memories together: half each.
	uint64_t limit = load_memory_limit();
	if (limit > 0) {
		size_t half = (size_t)(limit / 2 < SIZE_MAX ? limit / 2 : SIZE_MAX);
		options.temp_memory.byte_limit = half;
		options.result_memory.byte_limit = half;
	}
	return options;
}

orvo_load_options tmf_load_options()
{
	// A 3MF file states its unit: millimetres, the unit of every slicer.
	// Its colours come from the materials, which OBJ files keep in their
	// material libraries; a library that is missing leaves the faces
	// without colour rather than failing the conversion. Vertex colours are
	// read only when they are asked for.
	orvo_load_options options = converter_load_options();
	options.output_meters_per_unit = k_tmf_meters;
	options.read_external_files = true;
	options.tolerate_missing_external_files = true;
	// The library joins folder and file names with a backslash unless told
	// otherwise, and finds a name's folder at a slash or that separator:
	// elsewhere than on Windows the slash is the one that opens the file,
	// while on Windows the backslash must stay, or a name written with
	// backslashes would have no folder.
#ifndef _WIN32
	options.path_separator_char = '/';
#endif
	if (g_vertex_colors) options.skip_vertex_attributes = false;
	return options;
}

char *model_title(const char *input_name)
{
	const char *slash = strrchr(input_name, '/');
	const char *backslash = strrchr(input_name, '\\');
	const char *base = slash > backslash ? slash + 1 : backslash ? backslash + 1 : input_name;
	const char *dot = strrchr(base, '.');
	size_t length = dot && dot != base ? (size_t)(dot - base) : strlen(base);
	char *title = (char *)malloc(length + 1);
	if (!title) return nullptr;
	memcpy(title, base, length);
	title[length] = '\0';
	return title;
}

int progress_due(progress_throttle *throttle, uint64_t now_ms, uint64_t bytes_read, uint64_t bytes_total)
{
	if (bytes_total == 0 || now_ms - throttle->last_ms < k_progress_redraw_ms) return -1;
	uint64_t read = bytes_read < bytes_total ? bytes_read : bytes_total;
	int percent = (int)((double)read * 100.0 / (double)bytes_total);
	if (percent == throttle->shown) return -1;
	throttle->last_ms = now_ms;
	throttle->shown = percent;
	return percent;
}

namespace {

uint64_t clock_ms()
{
	using namespace std::chrono;
	return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The "reading ..." line of one load. On a terminal it shows the share of
// the file read, redrawn in place; anywhere else it is printed once and
// whole, so that a log holds no half lines or carriage returns.
struct reading_line {
	console_block *console;
	const char *size_text;
	bool live;
	bool redrawn = false;
	progress_throttle throttle = {0, -1};

	static orvo_progress_result on_progress(void *user, const orvo_progress_info *info)
	{
		reading_line *line = (reading_line *)user;
		int percent = progress_due(&line->throttle, clock_ms(), info->bytes_read, info->bytes_total);
		if (percent >= 0) {
			console_out(line->console, "\r  reading %s ... %3d%%", line->size_text, percent);
			line->redrawn = true;
		}
		return ORVO_PROGRESS_CONTINUE;
	}

	void start(orvo_load_options *options)
	{
		if (!live) {
			console_out(console, "  reading %s ...\n", size_text);
			return;
		}
		console_out(console, "  reading %s ...", size_text);
		throttle = progress_throttle{clock_ms(), -1};
		options->on_progress.fn = on_progress;
		options->on_progress.user = this;
	}

	// Ends the line as it reads without progress ("  reading 5.0 MB ..."),
	// before anything else is printed.
	void finish()
	{
		if (!live) return;
		if (redrawn) console_out(console, "\r  reading %s ...     ", size_text);
		console_out(console, "\n");
	}
};

} // namespace

bool progress_wanted(const console_block *console)
{
	return console_is_direct(console) && platform_is_terminal(stdout);
}

// The system's reason, when the call recorded one.
static const char *system_reason(const platform_failure *failure)
{
	return failure && failure->cause != PLATFORM_FAILURE_NONE && failure->text[0] ? failure->text : nullptr;
}

const char *input_failure_reason(const char *input_name, const platform_failure *failure)
{
	if (platform_is_folder(input_name)) return "it is a folder";
	bool missing = !failure || failure->cause == PLATFORM_FAILURE_MISSING || failure->cause == PLATFORM_FAILURE_NONE;
	if (input_name[0] == '-' && missing) return "no such file, nor an option: --help lists the options";
	return system_reason(failure);
}

const char *output_failure_reason(const char *output_name, const platform_failure *failure)
{
	if (platform_is_folder(output_name)) return "that name is a folder";
	if (platform_is_read_only(output_name)) return "the file is read-only";
	const char *slash = strrchr(output_name, '/');
	const char *backslash = strrchr(output_name, '\\');
	const char *separator = slash > backslash ? slash : backslash;
	// In the current folder or the root, which exist.
	if (!separator || separator == output_name) return system_reason(failure);
	size_t length = (size_t)(separator - output_name);
	char *folder = (char *)malloc(length + 1);
	if (!folder) return system_reason(failure);
	memcpy(folder, output_name, length);
	folder[length] = '\0';
	bool exists = platform_is_folder(folder);
	free(folder);
	return exists ? system_reason(failure) : "its folder does not exist";
}

namespace {

// Loads the model; big inputs decode their arrays on the cores that other
// conversions leave free, which are theirs again once the load is over.
orvo_scene *load_scene(const char *input_name, uint64_t input_size, orvo_load_options *options, orvo_error *error)
{
	unsigned workers = input_size >= TESSARO_POOL_MIN_INPUT_BYTES ? conversion_threads() - 1 : 0;
	thread_share_borrowing borrowed(workers);
	// The run's one pool, of which this load may keep the borrowed number
	// of workers busy; the writer uses the same pool after the load.
	worker_lending lending;
	worker_pool_lend(run_worker_pool(), borrowed.count, &lending, &options->worker_pool);
	return orvo_load_file(input_name, options, error);
}

} // namespace

namespace {

// How the scene goes out: its scale (with "--fit" in it), the unit of the
// size line and what the size line adds.
struct output_plan {
	double scale;
	const char *unit;
	char size_note[96];
};

// Scales the plan so that the model's largest side is the "--fit" size;
// `out_meters` is the unit of the output (0 when unknown, and then a size
// with a unit is taken in millimetres, as a slicer takes such files).
void fit_model(const orvo_scene *scene, double out_meters, output_plan *plan)
{
	double target = g_fit.value;
	if (g_fit.meters > 0.0) target = g_fit.value * g_fit.meters / (out_meters > 0.0 ? out_meters : k_tmf_meters);
	stl_extent box;
	double factor = placed_extent(scene, 1.0, &box) ? fit_factor(box, target) : 0.0;
	if (!(factor > 0.0) || !isfinite(factor)) return;
	plan->scale = factor * g_scale;
	const char *unit = out_meters > 0.0 ? unit_name(out_meters) : (g_fit.meters > 0.0 ? "mm" : nullptr);
	if (!plan->unit && unit && g_fit.meters > 0.0) plan->unit = unit;
	snprintf(plan->size_note, sizeof(plan->size_note), "fitted to %g%s%s, x%.3g", target, unit ? " " : "",
	         unit ? unit : "", factor);
}

// Faces from which the check takes more threads than the calling one: a
// smaller model is checked in less time than waking them takes.
constexpr uint64_t k_parallel_check_faces = 4 * MODEL_CHECK_CHUNK;

// The check line of one output, and its figures in the result.
bool report_check(console_block *console, const orvo_scene *scene, double scale, conversion_result *result)
{
	if (!g_check) return true;
	// A big model is checked on the cores that other conversions leave
	// free, for as long as the check lasts.
	uint64_t faces = 0;
	for (size_t n = 0; n < scene->nodes.count; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (node->mesh && !node->is_scene_root) faces += node->mesh->faces.count;
	}
	thread_share_borrowing borrowed(faces >= k_parallel_check_faces ? conversion_threads() - 1 : 0);
	model_check_threads threads = {run_worker_pool(), borrowed.count, 0};
	model_check check;
	if (!check_model(scene, scale, &k_big_block_memory, &check, &threads)) {
		console_err(console, "  ! out of memory\n");
		return false;
	}
	char line[256];
	format_check(line, sizeof(line), &check);
	console_out(console, "      check: %s\n", line);
	// The parts of "--split" add up.
	result->checked = true;
	result->check.triangles += check.triangles;
	result->check.shells += check.shells;
	result->check.open_edges += check.open_edges;
	result->check.open_shells += check.open_shells;
	result->check.overshared_edges += check.overshared_edges;
	result->check.inside_out_shells += check.inside_out_shells;
	return true;
}

// Writes the STL with the plan's scale, given to this writing alone: the
// other files of a batch are written at the same time with theirs.
bool write_scaled_stl(console_block *console, const orvo_scene *scene, const char *output_name, double scale,
                      stl_counts *counts)
{
	stl_write_options options = stl_default_write_options();
	options.scale = scale;
	return write_stl(console, scene, output_name, counts, nullptr, &options);
}

int write_single_stl(console_block *console, const orvo_scene *scene, const char *output_name, const output_plan *plan,
                     conversion_result *result)
{
	stl_counts counts;
	bool written = write_scaled_stl(console, scene, output_name, plan->scale, &counts);
	result->triangles = counts.triangles;
	result->meshes = counts.meshes;
	if (!written) return 0;
	if (!report_stl(console, output_name, &counts, plan->unit, plan->size_note)) return 0;
	result->bytes_written = file_size(output_name);
	return report_check(console, scene, plan->scale, result) ? 1 : 0;
}

int write_package(console_block *console, const orvo_scene *scene, const char *input_name, const char *output_name,
                  const output_plan *plan, conversion_result *result)
{
	char *title = model_title(input_name);
	tmf_file_settings settings = {};
	settings.title = title ? title : "";
	settings.scale = plan->scale;
	settings.vertex_colors = g_vertex_colors != 0;
	tmf_counts tmf_written;
	bool written = write_3mf(console, scene, output_name, &settings, &tmf_written);
	free(title);
	result->triangles = tmf_written.triangles;
	result->meshes = tmf_written.meshes;
	if (!written) return 0;
	// The file has faces, but none that 3MF can hold (every one repeats a
	// corner or a position, or has fewer than three).
	if (tmf_written.triangles == 0 && tmf_written.degenerate > 0) {
		console_err(console, "  ! no triangles found (every face is degenerate)\n");
		return 0;
	}
	stl_counts counts = tmf_report_counts(&tmf_written);
	if (!report_stl(console, output_name, &counts, plan->unit, plan->size_note)) return 0;
	result->bytes_written = file_size(output_name);
	return report_check(console, scene, plan->scale, result) ? 1 : 0;
}

// One STL per placed mesh, named after the output and the mesh's node
// ("car-wheel_front_left.stl"), all in the same world frame. Names that
// come out alike (also up to case, for file systems that ignore it) get
// "-2", "-3" and so on.
int write_parts(console_block *console, const orvo_scene *scene, const char *output_name, const output_plan *plan,
                conversion_result *result)
{
	size_t length = strlen(output_name);
	size_t base = is_stl_name(output_name) ? length - 4 : length;
	size_t room = base + 96;
	size_t parts = 0;
	for (size_t n = 0; n < scene->nodes.count; n++) {
		if (scene->nodes.data[n]->mesh && !scene->nodes.data[n]->is_scene_root) parts++;
	}
	char *names = (char *)malloc(parts * room + 1);
	if (!names) {
		console_err(console, "  ! out of memory\n");
		return 0;
	}
	size_t written_parts = 0;
	int ok = 1;
	uint64_t bytes = 0;
	for (size_t n = 0; n < scene->nodes.count && ok; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (!node->mesh || node->is_scene_root) continue;
		char safe[72];
		safe_part_name(safe, node->element.name.data, node->element.name.length);
		char *name = names + written_parts * room;
		for (unsigned suffix = 1;; suffix++) {
			if (suffix == 1) {
				snprintf(name, room, "%.*s-%s.stl", (int)base, output_name, safe);
			} else {
				snprintf(name, room, "%.*s-%s-%u.stl", (int)base, output_name, safe, suffix);
			}
			bool taken = false;
			for (size_t k = 0; k < written_parts && !taken; k++) taken = same_file_name(names + k * room, name);
			if (!taken) break;
		}
		written_parts++;
		// The part alone: the scene with only this node in its list.
		const orvo_node *only[1] = {node};
		orvo_scene part = *scene;
		part.nodes = orvo_node_list{(orvo_node **)only, 1};
		stl_counts counts;
		if (!write_scaled_stl(console, &part, name, plan->scale, &counts)) {
			ok = 0;
			break;
		}
		result->meshes += counts.meshes;
		if (counts.triangles == 0) continue; // nothing written for a mesh without triangles
		result->triangles += counts.triangles;
		if (!report_stl(console, name, &counts, plan->unit, plan->size_note)) ok = 0;
		bytes += file_size(name);
		if (ok && !report_check(console, &part, plan->scale, result)) ok = 0;
	}
	free(names);
	if (ok && result->triangles == 0) {
		console_err(console, "  ! no triangles found (file has no mesh geometry)\n");
		ok = 0;
	}
	result->bytes_written = bytes;
	return ok;
}

} // namespace

int convert_scene_parts(console_block *console, const orvo_scene *scene, const char *output_name)
{
	output_plan plan = {};
	plan.scale = g_scale;
	plan.unit = output_unit_name(scene);
	conversion_result result = {};
	return write_parts(console, scene, output_name, &plan, &result);
}

int convert(console_block *console, const char *input_name, const char *output_name, conversion_result *result)
{
	conversion_result unused;
	if (!result) result = &unused;
	*result = conversion_result{};
	bool tmf = is_3mf_name(output_name);
	if (tmf && g_output_unit > 0.0 && fabs(g_output_unit - k_tmf_meters) > 1e-12) {
		console_err(console, "  ! --unit %s: a 3MF file is always in millimetres\n", unit_name(g_output_unit));
		return 0;
	}
	// A folder opens for reading on some systems, and its "size" is
	// nonsense: it is refused before anything is printed about it.
	FILE *input = platform_is_folder(input_name) ? nullptr : platform_open_file(input_name, "rb");
	if (!input) {
		platform_failure failure = platform_last_failure();
		console_err(console, "  ! cannot open %s\n", input_name);
		const char *reason = input_failure_reason(input_name, &failure);
		if (reason) console_err(console, "      (%s)\n", reason);
		return 0;
	}
	uint64_t input_size = 0;
	if (!platform_file_size(input, &input_size)) input_size = 0;
	fclose(input);
	result->bytes_read = input_size;
	// Refused before the load, which may take long; parts and packages
	// are checked again as each is created.
	if (platform_is_read_only(output_name)) {
		report_cannot_write(console, output_name);
		return 0;
	}

	char size_text[32];
	format_size(size_text, input_size);
	orvo_load_options options = tmf ? tmf_load_options() : converter_load_options();
	reading_line reading{console, size_text, progress_wanted(console)};
	reading.start(&options);
	orvo_error error;
	memset(&error, 0, sizeof(error));
	orvo_scene *scene = load_scene(input_name, input_size, &options, &error);
	// A material library only brings colours: one that cannot be read
	// leaves the model without them, converted as the STL output converts
	// it, rather than not converted at all.
	char library_failure[320] = "";
	if (!scene && tmf && options.read_external_files && error.code != ORVO_ERROR_MEMORY_LIMIT &&
	    error.code != ORVO_ERROR_OUT_OF_MEMORY) {
		snprintf(library_failure, sizeof(library_failure), "%.*s%s%.*s%s", (int)error.message.length,
		         error.message.data, error.detail_length > 0 ? " (" : "", (int)error.detail_length, error.detail,
		         error.detail_length > 0 ? ")" : "");
		options.read_external_files = false;
		memset(&error, 0, sizeof(error));
		scene = load_scene(input_name, input_size, &options, &error);
	}
	reading.finish();
	if (!scene && error.code == ORVO_ERROR_MEMORY_LIMIT) {
		char limit_text[32];
		format_size(limit_text, load_memory_limit());
		console_err(console, "  ! the model needs more memory than allowed (%s; --max-memory raises the limit)\n",
		            limit_text);
		return 0;
	}
	if (!scene) {
		char error_text[1024];
		orvo_format_error(error_text, sizeof(error_text), &error);
		console_err(console, "  ! failed to parse:\n%s\n", error_text);
		return 0;
	}

	if (scene && library_failure[0]) console_warn(console, "material library not read, colours left out: %s", library_failure);
	if (tmf) {
		report_file_units(console, scene, true);
		report_conversion_to(console, scene, k_tmf_meters, true);
	} else {
		report_units(console, scene);
		report_unit_conversion(console, scene);
	}
	report_pose(console, scene);
	report_load_warnings(console, scene);
	if (g_scale != 1.0) console_out(console, "  scaling output by %g\n", g_scale);

	if (tmf && g_split) {
		console_err(console, "  ! --split is not needed for 3MF output, which keeps the parts apart\n");
		orvo_free_scene(scene);
		return 0;
	}
	output_plan plan = {};
	plan.scale = g_scale;
	plan.unit = tmf ? "mm" : output_unit_name(scene);
	if (g_fit.value > 0.0) {
		double out_meters = tmf ? k_tmf_meters : g_output_unit > 0.0 ? g_output_unit : scene->file_settings.meters_per_unit;
		fit_model(scene, out_meters, &plan);
	}
	int ok = g_split ? write_parts(console, scene, output_name, &plan, result)
	         : tmf   ? write_package(console, scene, input_name, output_name, &plan, result)
	                 : write_single_stl(console, scene, output_name, &plan, result);
	orvo_free_scene(scene);
	return ok;
}

void pause_if_windows()
{
	if (!platform_pause_wanted()) return;
	puts("\nPress Enter to close.");
	fflush(stdout);
	getchar();
}
