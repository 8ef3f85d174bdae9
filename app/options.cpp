// The command line of the converter.
#include "app/options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/tessaro.h"

namespace {

// The value of the option `name` in `argv[*i]`: the next argument (which is
// then taken, whatever it looks like) or the text after "name=". Null when
// the argument is not that option, or when the option ends the line without
// a value.
const char *option_value(int argc, char **argv, int *i, const char *name)
{
	const char *arg = argv[*i];
	size_t length = strlen(name);
	if (strncmp(arg, name, length) != 0) return nullptr;
	if (arg[length] == '=') return arg + length + 1;
	if (arg[length] == '\0' && *i + 1 < argc) return argv[++*i];
	return nullptr;
}

// More jobs than this are refused: each holds a thread and a share of the
// window of files waiting to be printed, and no machine has the cores to
// run more at once.
constexpr unsigned k_max_jobs = 1024;

// Reads the value of "--max-memory": a whole number of bytes, or of KiB,
// MiB, GiB or TiB with the suffix K, M, G or T ("512M", "4G"). Returns null
// and sets `*bytes`, or the reason the text was refused.
const char *parse_memory_size(const char *text, uint64_t *bytes)
{
	const char *refusal = "not a memory size (e.g. 512M or 4G)";
	uint64_t value = 0;
	const char *p = text;
	if (*p < '0' || *p > '9') return refusal;
	for (; *p >= '0' && *p <= '9'; p++) {
		if (value > (UINT64_MAX - 9) / 10) return "too large";
		value = value * 10 + (uint64_t)(*p - '0');
	}
	static constexpr char suffixes[] = "KMGT";
	unsigned shift = 0;
	if (*p != '\0') {
		const char *s = strchr(suffixes, *p >= 'a' ? *p - 32 : *p);
		if (!s || p[1] != '\0') return refusal;
		shift = 10 * (unsigned)(s - suffixes + 1);
	}
	if (shift > 0 && value > (UINT64_MAX >> shift)) return "too large";
	value <<= shift;
	// Less than a mebibyte cannot hold any model's load.
	if (value < ((uint64_t)1 << 20)) return "too small (at least 1M)";
	*bytes = value;
	return nullptr;
}

// Reads the value of "--jobs": a whole number from 0 (the default) to
// `k_max_jobs`. Returns null and sets `*jobs`, or the reason the text was
// refused.
const char *parse_jobs(const char *text, unsigned *jobs)
{
	unsigned value = 0;
	count_text read = read_count(text, &value);
	if (read == COUNT_NOT_A_NUMBER) return "not a whole number (0 for one file per thread)";
	if (read == COUNT_TOO_LARGE || value > k_max_jobs) return "too many jobs (at most 1024)";
	*jobs = value;
	return nullptr;
}

// An option value that cannot be honoured: nothing is converted.
options_result refuse_option(tessaro_options *options, const char *option, const char *value, const char *reason)
{
	fprintf(stderr, "  ! %s \"%s\": %s\n", option, value, reason);
	fflush(stderr);
	release_options(options);
	return OPTIONS_REFUSED;
}

} // namespace

options_result parse_options(int argc, char **argv, tessaro_options *options)
{
	*options = tessaro_options{};
	options->scale = 1.0;
	options->time = -1.0;
	options->frame = -1.0;
	// There are never more names than arguments.
	options->names = (const char **)malloc((size_t)(argc > 0 ? argc : 1) * sizeof(const char *));
	if (!options->names) return OPTIONS_NO_MEMORY;

	for (int i = 1; i < argc; i++) {
		const char *arg = argv[i];
		const char *value = nullptr;
		if (strcmp(arg, "--keep-axes") == 0) {
			options->keep_axes = 1;
		} else if (strcmp(arg, "--3mf") == 0) {
			options->output_3mf = 1;
		} else if (strcmp(arg, "--vertex-colors") == 0) {
			options->vertex_colors = 1;
		} else if (strcmp(arg, "--split") == 0) {
			options->split = 1;
		} else if (strcmp(arg, "--check") == 0) {
			options->check = 1;
		} else if ((value = option_value(argc, argv, &i, "--fit"))) {
			const char *reason = parse_fit(value, &options->fit);
			if (reason) return refuse_option(options, "--fit", value, reason);
		} else if (strcmp(arg, "--undeformed") == 0) {
			options->undeformed = 1;
		} else if ((value = option_value(argc, argv, &i, "--time"))) {
			const char *reason = parse_moment(value, false, &options->time);
			if (reason) return refuse_option(options, "--time", value, reason);
		} else if ((value = option_value(argc, argv, &i, "--frame"))) {
			const char *reason = parse_moment(value, true, &options->frame);
			if (reason) return refuse_option(options, "--frame", value, reason);
		} else if ((value = option_value(argc, argv, &i, "--animation"))) {
			options->animation = value;
		} else if ((value = option_value(argc, argv, &i, "--scale"))) {
			const char *reason = parse_scale(value, &options->scale);
			if (reason) return refuse_option(options, "--scale", value, reason);
		} else if ((value = option_value(argc, argv, &i, "--unit"))) {
			const output_unit *unit = find_output_unit(value);
			if (!unit) return refuse_option(options, "--unit", value, "unknown unit (use mm, cm, m or in)");
			options->output_unit = unit->meters;
		} else if ((value = option_value(argc, argv, &i, "--threads"))) {
			const char *reason = parse_threads(value, &options->threads);
			if (reason) return refuse_option(options, "--threads", value, reason);
		} else if ((value = option_value(argc, argv, &i, "--jobs"))) {
			const char *reason = parse_jobs(value, &options->jobs);
			if (reason) return refuse_option(options, "--jobs", value, reason);
		} else if ((value = option_value(argc, argv, &i, "--max-memory"))) {
			const char *reason = parse_memory_size(value, &options->max_memory);
			if (reason) return refuse_option(options, "--max-memory", value, reason);
		} else if ((value = option_value(argc, argv, &i, "--report"))) {
			// The report is written over: a model or STL name there is most
			// likely the first file to convert, its report name forgotten.
			if (value[0] == '\0' || is_model_name(value) || is_stl_name(value)) {
				return refuse_option(options, "--report", value, "not a name for a report (e.g. --report report.jsonl)");
			}
			options->report_name = value;
		} else if (strcmp(arg, "--skip-existing") == 0) {
			options->skip_existing = true;
		} else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
			release_options(options);
			return OPTIONS_HELP;
		} else {
			options->names[options->name_count++] = arg;
		}
	}
	if (options->split && options->output_3mf) {
		fprintf(stderr, "  ! --split is not needed with --3mf: a 3MF file keeps the parts apart\n");
		fflush(stderr);
		release_options(options);
		return OPTIONS_REFUSED;
	}
	return OPTIONS_CONVERT;
}

void release_options(tessaro_options *options)
{
	free(options->names);
	options->names = nullptr;
	options->name_count = 0;
}

void print_usage()
{
	puts("\nUsage:");
	puts("  Double-click       convert every .fbx / .obj / .gltf / .glb / .ply / .off / .3mf in this folder");
	puts("  Drag files onto it convert just those files");
	puts("  tessaro a.fbx b.fbx");
	puts("  tessaro a.fbx out.stl");
	puts("  tessaro a.fbx out.3mf");
	puts("  tessaro part.stl part-mm.stl   an .stl file is converted only when named with an output name\n");
	puts("Options:");
	puts("  --scale N     multiply all coordinates (e.g. --scale 0.01 for cm to m)");
	puts("  --unit U      write in mm, cm, m or in when the file states its unit");
	puts("  --keep-axes   do not convert to Z-up (keep the file's own axes)");
	puts("  --undeformed  write meshes as stored, not posed by their skins and shapes");
	puts("  --time S      pose at S seconds into the animation (the first unless --animation)");
	puts("  --frame N     pose at frame N of the animation (30 per second unless the file says)");
	puts("  --animation A pose by the animation named A (or numbered A, from 0)");
	puts("  --threads N   use at most N threads (0: one per core; 1: no extra threads)");
	puts("  --3mf         write NAME.3mf (millimetres, parts and colours kept) instead of NAME.stl");
	puts("  --vertex-colors  keep the meshes' vertex colours in 3MF output");
	puts("  --split       write one STL per part (NAME-PART.stl), all in one frame");
	puts("  --fit SIZE    scale the model so that its largest side is SIZE (120mm, 4in)");
	puts("  --check       say whether the model is closed, its shells and inside-out ones");
	puts("  --jobs N      convert N files at once (0: as many as there are threads)");
	puts("  --report F    write one JSON line per file into F, in the order of the list");
	puts("  --skip-existing  pass over files whose .stl is newer than the model");
	puts("  --max-memory M   let one model take at most M of memory (e.g. 4G; default: 3/4 of the machine's)");
}
