// Failure messages with the place of the FBX parsers.

#include "orvo/fbx/fbx_errors.h"

#include "orvo/core/stream.h"

namespace {

// Appends "A/B/C" of the current node path; names are cut so that the path
// leaves room for the rest of the detail.
size_t format_path(const orvoi_context *ctx, char *buffer, size_t size)
{
	size_t length = 0;
	uint32_t depth = ctx->fbx.node_path_len < 32 ? ctx->fbx.node_path_len : 32;
	for (uint32_t i = 0; i < depth; i++) {
		const char *name = ctx->fbx.node_path[i] ? ctx->fbx.node_path[i] : "";
		length += orvoi_format(buffer + length, size - length, i == 0 ? "%s" : "/%s", name);
	}
	return length;
}

bool fail_with_place(orvoi_context *ctx, uint64_t offset, const char *message, const char *fmt, va_list args)
{
	// The first named reason stands; its place is not recomputed.
	if (ctx->error.message.data || !message) return orvoi_fail(ctx, message);

	char what[160];
	size_t what_len = 0;
	what[0] = '\0';
	if (fmt) what_len = orvoi_vformat(what, sizeof(what), fmt, args);

	char place[ORVOI_FBX_PLACE_SIZE];
	orvoi_fbx_format_place(ctx, offset, place, sizeof(place));
	const char *sep = what_len > 0 ? " " : "";
	return orvoi_failf(ctx, message, "%s%s%s", what, sep, place);
}

} // namespace

size_t orvoi_fbx_format_place(const orvoi_context *ctx, uint64_t offset, char *buffer, size_t size)
{
	char place[64];
	if (ctx->fbx.from_ascii && ctx->read.count_lines) {
		orvoi_format(place, sizeof(place), "on line %zu", (size_t)orvoi_input_line(ctx));
	} else {
		orvoi_format(place, sizeof(place), "at byte %zu", (size_t)offset);
	}
	char path[256];
	size_t path_len = format_path(ctx, path, sizeof(path));
	if (path_len > 0) return orvoi_format(buffer, size, "%s in %s", place, path);
	return orvoi_format(buffer, size, "%s", place);
}

size_t orvoi_fbx_describe_place(const orvoi_core_context *ctx, uint64_t offset, char *buffer, size_t size)
{
	// Only an FBX load installs it, so the whole context is an FBX one.
	return orvoi_fbx_format_place(static_cast<const orvoi_context *>(ctx), offset, buffer, size);
}

bool orvoi_fbx_fail(orvoi_context *ctx, const char *message, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	fail_with_place(ctx, orvoi_input_position(ctx), message, fmt, args);
	va_end(args);
	return false;
}

bool orvoi_fbx_fail_at(orvoi_context *ctx, uint64_t offset, const char *message, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	fail_with_place(ctx, offset, message, fmt, args);
	va_end(args);
	return false;
}
