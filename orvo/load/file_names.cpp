// The names of the scene's source file and folder, and of the files that
// the main file refers to, joined to its folder.

#include "orvo/load/file_names.h"

#include "orvo/load/context.h"


namespace {

char separator_of(const orvoi_context *ctx)
{
	return ctx->opts.path_separator_char ? ctx->opts.path_separator_char : '\\';
}

// Length of the folder part of `name`: everything before the last "/" or
// `separator`, 0 when there is none.
size_t folder_length(const char *name, size_t length, char separator)
{
	for (size_t i = length; i > 0; i--) {
		if (name[i - 1] == '/' || name[i - 1] == separator) return i - 1;
	}
	return 0;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

} // namespace

bool orvoi_set_file_names(orvoi_context *ctx)
{
	orvo_metadata *metadata = &ctx->build.scene.metadata;
	orvo_string name = ctx->opts.source_name;
	if (!name.data) name.length = 0;
	if (name.length == SIZE_MAX) name.length = strlen(name.data);
	orvo_blob raw = ctx->opts.source_name_raw;
	if (!raw.data) raw.size = 0;

	orvo_string text = {orvoi_empty_char, 0};
	orvo_blob blob = {nullptr, 0};
	if (name.length > 0) {
		text = name;
		blob = raw.size > 0 ? raw : orvo_blob{name.data, name.length};
	} else if (raw.size > 0) {
		text = orvo_string{(const char *)raw.data, raw.size};
		blob = raw;
	}

	char separator = separator_of(ctx);
	orvo_string folder = {text.data, folder_length(text.data, text.length, separator)};
	orvo_blob folder_raw = {blob.data, blob.size > 0 ? folder_length((const char *)blob.data, blob.size, separator) : 0};

	orvoi_string_pool *pool = &ctx->string_pool;
	if (!orvoi_push_string_place(pool, &text, false)) return false;
	if (!orvoi_push_string_place(pool, &folder, false)) return false;
	if (!orvoi_push_blob_place(pool, &blob)) return false;
	if (!orvoi_push_blob_place(pool, &folder_raw)) return false;
	metadata->source_file = text;
	metadata->source_folder = folder;
	metadata->source_file_raw = blob;
	metadata->source_folder_raw = folder_raw;
	return true;
}

bool orvoi_resolve_filename(orvoi_context *ctx, const char *name, size_t length, bool raw, orvo_string *text,
                            orvo_blob *blob)
{
	while (length > 0 && is_slash(name[0])) {
		name++;
		length--;
	}
	if (length == 0) {
		if (raw) *blob = orvo_blob{nullptr, 0};
		else *text = orvo_string{orvoi_empty_char, 0};
		return true;
	}

	const orvo_metadata *metadata = &ctx->build.scene.metadata;
	const char *folder = raw ? (const char *)metadata->source_folder_raw.data : metadata->source_folder.data;
	size_t folder_len = raw ? metadata->source_folder_raw.size : metadata->source_folder.length;
	if (!folder) folder_len = 0;

	bool absolute = length >= 3 && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':' &&
	                is_slash(name[2]);
	if (absolute) folder_len = 0;

	// Each leading "../" climbs one folder, as long as the folder has a
	// segment to give up; "." segments are dropped on the way.
	while (folder_len > 0 && length >= 3 && name[0] == '.' && name[1] == '.' && is_slash(name[2])) {
		size_t start = folder_len;
		while (start > 0 && !is_slash(folder[start - 1])) start--;
		size_t segment_len = folder_len - start;
		const char *segment = folder + start;
		size_t parent_len = start > 0 ? start - 1 : 0;
		if (segment_len == 2 && segment[0] == '.' && segment[1] == '.') break;
		folder_len = parent_len;
		if (segment_len == 1 && segment[0] == '.') continue;
		name += 3;
		length -= 3;
	}

	char separator = separator_of(ctx);
	size_t total = folder_len > 0 ? folder_len + 1 + length : length;
	char *joined = orvoi_alloc<char>(&ctx->ator_tmp, total);
	if (!joined) return false;
	char *dst = joined;
	if (folder_len > 0) {
		memcpy(dst, folder, folder_len);
		dst += folder_len;
		*dst++ = separator;
	}
	for (size_t i = 0; i < length; i++) *dst++ = is_slash(name[i]) ? separator : name[i];

	bool ok;
	if (raw) {
		orvo_blob result = {joined, total};
		ok = orvoi_push_blob_place(&ctx->string_pool, &result);
		if (ok) *blob = result;
	} else {
		orvo_string result = {joined, total};
		ok = orvoi_push_string_place(&ctx->string_pool, &result, false);
		if (ok) *text = result;
	}
	orvoi_free(&ctx->ator_tmp, joined, total);
	return ok;
}

orvo_string orvoi_external_files_root(const orvoi_context *ctx)
{
	orvo_string root = ctx->opts.external_files_root;
	if (root.data && root.length == SIZE_MAX) root.length = strlen(root.data);
	if (root.data && root.length > 0) return root;
	// The model's own folder; "" (a model named without a folder) is the
	// working folder, which the data pointer still tells from "no root".
	root = ctx->build.scene.metadata.source_folder;
	if (!root.data) root = orvo_string{orvoi_empty_char, 0};
	return root;
}

bool orvoi_open_reference(orvoi_context *ctx, orvo_stream *stream, const char *path, size_t path_len,
                          orvo_string original, orvo_open_file_type type, orvoi_open_failure *why)
{
	return orvoi_open_file_cb(ctx, stream, path, path_len, original, type, orvoi_external_files_root(ctx), why);
}

bool orvoi_fail_external(orvoi_context *ctx, const char *place, orvo_string name, const orvoi_open_failure *why)
{
	int shown = name.length > 160 ? 160 : (int)name.length;
	if (why->refused) {
		return orvoi_failf(ctx, "$External file refused", "%s %s: %.*s", place, why->reason, shown, name.data);
	}
	// A file that is simply not there is named alone, as it always was.
	if (why->missing || why->reason[0] == '\0') {
		orvoi_set_error_detail(&ctx->error, name.data, name.length);
		return orvoi_fail(ctx, "$External file not found");
	}
	return orvoi_failf(ctx, "$External file not found", "%.*s: %s", shown, name.data, why->reason);
}

