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
	// There are never more names than arguments.
	options->names = (const char **)malloc((size_t)(argc > 0 ? argc : 1) * sizeof(const char *));
	if (!options->names) return OPTIONS_NO_MEMORY;

	for (int i = 1; i < argc; i++) {
		const char *arg = argv[i];
		const char *value = nullptr;
		if (strcmp(arg, "--keep-axes") == 0) {
			options->keep_axes = 1;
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
		} else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
			release_options(options);
			return OPTIONS_HELP;
		} else {
			options->names[options->name_count++] = arg;
		}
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
