// The containers of a glTF model: the main file (JSON text, or a GLB file
// of a JSON chunk and a binary chunk), and the buffers that the JSON names:
// the GLB binary chunk, `data:` URIs in base64, and files next to the
// model opened through the load's file-opening callback. Buffer views that
// are meshopt-compressed are decoded once, on first use.

#include "orvo/gltf/gltf_internal.h"
#include "orvo/core/range_tasks.h"

#include "orvo/core/base64.h"
#include "orvo/core/reference_path.h"
#include "orvo/core/stream.h"
#include "orvo/load/file_names.h"
#include "orvo/gltf/gltf_decoders.h"

namespace {

// The tags are compared with values that read_u32 builds low byte first, so the file bytes 67 6C
// 54 46 ("glTF") match 0x46546C67.
constexpr uint32_t GLB_MAGIC = 0x46546C67; // "glTF"
constexpr uint32_t GLB_CHUNK_JSON = 0x4E4F534A;
constexpr uint32_t GLB_CHUNK_BIN = 0x004E4942;
constexpr size_t GLB_HEADER_SIZE = 12;
constexpr size_t GLB_CHUNK_HEADER_SIZE = 8;

// Combines four bytes, lowest first, so the result depends neither on the host's byte order nor on
// the alignment of `p`. The caller must have checked that four bytes are there.
uint32_t read_u32(const char *p)
{
	// Through unsigned char a byte of 0x80 or more stays positive; sign-extended, it would set all
	// the higher bits of the result.
	const unsigned char *u = (const unsigned char *)p;
	return (uint32_t)u[0] | (uint32_t)u[1] << 8 | (uint32_t)u[2] << 16 | (uint32_t)u[3] << 24;
}

// Appends `size` bytes to the growing copy of the main input.
bool append_input(orvoi_context *ctx, const char *data, size_t size)
{
	orvoi_gltf_state *g = &ctx->gltf;
	if (size == 0) return true;
	// Tested by subtraction because the sum itself could wrap and ask for too small an array.
	if (g->file_size > SIZE_MAX - size) return orvoi_fail(ctx, nullptr);
	if (!orvoi_grow_array(&ctx->ator_tmp, &g->file_copy, &g->file_copy_capacity, g->file_size + size)) {
		return orvoi_fail(ctx, nullptr);
	}
	memcpy(g->file_copy + g->file_size, data, size);
	g->file_size += size;
	return true;
}

// The whole input in memory: a memory load is used in place, a stream is
// read to its end.
bool read_whole_input(orvoi_context *ctx)
{
	orvoi_gltf_state *g = &ctx->gltf;
	orvoi_read_state *r = &ctx->read;
	size_t held = r->yield_size + r->data_size;
	if (!r->read_fn) {
		g->file = r->data;
		g->file_size = held;
		return true;
	}
	// A stream that tells its size is read straight into memory of that
	// size; whatever follows (a size that was too small) is appended below.
	uint64_t remaining = r->size_fn ? r->size_fn(r->read_user) : 0;
	if (remaining > 0 && remaining != UINT64_MAX && remaining < SIZE_MAX / 2 - held) {
		size_t total = held + (size_t)remaining;
		if (!orvoi_grow_array(&ctx->ator_tmp, &g->file_copy, &g->file_copy_capacity, total)) {
			return orvoi_fail(ctx, nullptr);
		}
		// The copy is most of a big file's memory: its fresh pages are
		// faulted in on the workers while this thread only copies.
		if (!orvoi_prefault_in_ranges(ctx, g->file_copy, total)) return false;
		if (!orvoi_read_to(ctx, g->file_copy, total)) {
			return orvoi_gltf_fail(ctx, "$Truncated file", "%zu of %zu bytes", (uint64_t)orvoi_input_position(ctx),
			                       (uint64_t)total);
		}
		g->file_size = total;
		held = r->yield_size + r->data_size;
	}
	for (;;) {
		if (held > 0) {
			// Copy what the window holds, then let it go.
			size_t start = g->file_size;
			if (!append_input(ctx, r->data, held)) return false;
			if (!orvoi_read_to(ctx, g->file_copy + start, held)) return false;
		}
		if (r->eof) break;
		if (!orvoi_refill(ctx, ctx->opts.read_buffer_bytes, false)) return false;
		held = r->yield_size + r->data_size;
		if (held == 0 && r->eof) break;
	}
	if (!orvoi_resume_progress(ctx)) return false;
	g->file = g->file_copy ? g->file_copy : "";
	return true;
}

// Splits a GLB file into its JSON text and binary chunk. The lengths of
// the header and of every chunk must lie within the file. Some writers do
// not pad the JSON chunk to four bytes, so the binary chunk is looked for
// at the padded offset first and right after the JSON otherwise.
bool split_glb(orvoi_context *ctx, const char **json, size_t *json_size)
{
	orvoi_gltf_state *g = &ctx->gltf;
	const char *file = g->file;
	size_t size = g->file_size;
	// Both the file header and the first chunk's header must be present before the fixed offsets 4
	// to 16 are read below.
	if (size < GLB_HEADER_SIZE + GLB_CHUNK_HEADER_SIZE) {
		return orvoi_gltf_fail(ctx, "$Truncated file", "GLB header: %zu bytes", (uint64_t)size);
	}
	uint32_t version = read_u32(file + 4);
	if (version != 2) return orvoi_gltf_fail(ctx, "$Unsupported glTF version", "GLB version %u", version);
	// Lengths are 32-bit in the file but held in 64 bits, so adding header sizes to them cannot
	// wrap.
	uint64_t length = read_u32(file + 8);
	if (length > size) {
		return orvoi_gltf_fail(ctx, "$Truncated file", "GLB header: length %zu, file %zu bytes", length,
		                       (uint64_t)size);
	}
	if (length < GLB_HEADER_SIZE + GLB_CHUNK_HEADER_SIZE) {
		return orvoi_gltf_fail(ctx, "$Invalid GLB container", "GLB header: length %zu", length);
	}
	// From here on the declared length is the limit, so bytes after it are ignored. The test above
	// ensures this only ever shrinks `size`.
	size = (size_t)length;

	uint64_t json_length = read_u32(file + 12);
	if (read_u32(file + 16) != GLB_CHUNK_JSON) {
		return orvoi_gltf_fail(ctx, "$Invalid GLB container", "the first chunk is not JSON");
	}
	uint64_t json_end = GLB_HEADER_SIZE + GLB_CHUNK_HEADER_SIZE + json_length;
	if (json_end > size) {
		return orvoi_gltf_fail(ctx, "$Truncated file", "GLB JSON chunk: length %zu, %zu bytes left", json_length,
		                       (uint64_t)(size - GLB_HEADER_SIZE - GLB_CHUNK_HEADER_SIZE));
	}
	*json = file + GLB_HEADER_SIZE + GLB_CHUNK_HEADER_SIZE;
	*json_size = (size_t)json_length;

	// Rounds up to a multiple of four. A JSON length of 5 gives json_end 25 and padded_end 28, so
	// the binary chunk's header is tried at 28, then at 25.
	uint64_t padded_end = (json_end + 3) & ~(uint64_t)3;
	uint64_t bin_at = 0;
	// The chunk type lies four bytes into the chunk header. The size test comes first so that the
	// whole header is inside the file when the type is read.
	if (padded_end + GLB_CHUNK_HEADER_SIZE <= size && read_u32(file + padded_end + 4) == GLB_CHUNK_BIN) {
		bin_at = padded_end;
	} else if (json_end + GLB_CHUNK_HEADER_SIZE <= size && read_u32(file + json_end + 4) == GLB_CHUNK_BIN) {
		bin_at = json_end;
	}
	// 0 can stand for "no binary chunk" because a real one begins at 20 or later. Its absence is
	// no error here; get_buffer fails if a buffer turns out to need it.
	if (bin_at == 0) return true;
	uint64_t bin_length = read_u32(file + bin_at);
	uint64_t bin_data = bin_at + GLB_CHUNK_HEADER_SIZE;
	// bin_data is at most `size`, since the chunk header was found to fit, so the subtraction
	// cannot wrap.
	if (bin_length > size - bin_data) {
		return orvoi_gltf_fail(ctx, "$Truncated file", "GLB binary chunk: length %zu, %zu bytes left", bin_length,
		                       (uint64_t)(size - bin_data));
	}
	// Points into the input without a copy, so the input's memory must outlast every use of the
	// buffer.
	g->bin = file + bin_data;
	g->bin_size = (size_t)bin_length;
	g->has_bin = true;
	return true;
}

// Returns -1 for a character that is no hex digit, which lets orvoi_uri_unescape leave a malformed
// escape as it stands.
int hex_digit(char c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

// Reads an opened stream to its end into scratch memory.
bool read_stream(orvoi_context *ctx, orvo_stream *stream, const char *path, orvoi_gltf_buffer *out)
{
	orvoi_allocator *tmp = &ctx->ator_tmp;
	char *data = nullptr;
	size_t size = 0, capacity = 0;
	bool ok = true;
	for (;;) {
		// Keeps at least 65536 bytes of room for each read, so a returned count of 0 means the end
		// and not a full array.
		if (!orvoi_grow_array(tmp, &data, &capacity, size + 65536)) {
			ok = orvoi_fail(ctx, nullptr);
			break;
		}
		size_t n = stream->read(stream->user, data + size, capacity - size);
		if (n == 0) break;
		// SIZE_MAX is the callback's error result. A count above the room offered is refused as
		// well, since adding it would put `size` beyond the array.
		if (n == SIZE_MAX || n > capacity - size) {
			ok = orvoi_gltf_fail(ctx, "$IO error", "%s", path);
			break;
		}
		size += n;
	}
	if (stream->close) stream->close(stream->user);
	if (ok) {
		// Into the scratch buffer, which lives until the load ends.
		char *copy = orvoi_push<char>(&ctx->gltf.scratch, size + 1);
		if (!copy) {
			ok = orvoi_fail(ctx, nullptr);
		} else {
			if (size > 0) memcpy(copy, data, size);
			out->data = copy;
			out->size = size;
		}
	}
	orvoi_free(tmp, data, capacity);
	return ok;
}

// A buffer in a file next to the model. The URI is percent-decoded and
// resolved against the model's folder.
bool load_external(orvoi_context *ctx, const char *uri, size_t uri_length, const char *path, orvoi_gltf_buffer *out)
{
	char *name = orvoi_push<char>(&ctx->gltf.scratch, uri_length + 1);
	if (!name) return orvoi_fail(ctx, nullptr);
	memcpy(name, uri, uri_length);
	size_t name_length = orvoi_uri_unescape(name, uri_length);
	name[name_length] = '\0';
	// Checked after unescaping, so "%2e%2e" climbs no further than "..".
	char place[ORVOI_GLTF_PATH_SIZE + 8];
	orvoi_format(place, sizeof(place), "%s.uri", path);
	if (!orvoi_check_reference(ctx, place, name, name_length)) return false;

	orvo_string resolved;
	if (!orvoi_resolve_filename(ctx, name, name_length, false, &resolved, nullptr)) return false;
	// The joined path takes the separator that the model's own path uses,
	// so a model named with "/" finds its buffers where "\\" separates
	// nothing.
	const orvo_metadata *metadata = &ctx->build.scene.metadata;
	size_t folder_length = metadata->source_folder.length;
	char *joined = orvoi_push<char>(&ctx->gltf.scratch, resolved.length + 1);
	if (!joined) return orvoi_fail(ctx, nullptr);
	memcpy(joined, resolved.data, resolved.length + 1);
	if (folder_length > 0 && folder_length < metadata->source_file.length &&
	    metadata->source_file.data[folder_length] == '/') {
		for (size_t i = 0; i < resolved.length; i++) {
			if (joined[i] == ctx->opts.path_separator_char) joined[i] = '/';
		}
	}
	orvo_string original = {name, name_length};
	orvo_stream stream;
	memset(&stream, 0, sizeof(stream));
	orvoi_open_failure why;
	if (!orvoi_open_reference(ctx, &stream, joined, resolved.length, original, ORVO_OPEN_GLTF_BUFFER, &why)) {
		return orvoi_fail_external(ctx, place, original, &why);
	}
	return read_stream(ctx, &stream, path, out);
}

// A `data:` URI: base64 after ";base64,". Plain percent-encoded data URIs
// are not used for buffers.
bool load_data_uri(orvoi_context *ctx, const char *uri, size_t length, const char *path, orvoi_gltf_buffer *out)
{
	const char *comma = (const char *)memchr(uri, ',', length);
	if (!comma || comma - uri < 7 || memcmp(comma - 7, ";base64", 7) != 0) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.uri: a data URI that is not base64", path);
	}
	const char *text = comma + 1;
	size_t text_length = length - (size_t)(text - uri);
	char *data = orvoi_push<char>(&ctx->gltf.scratch, orvoi_base64_max_size(text_length) + 1);
	if (!data) return orvoi_fail(ctx, nullptr);
	size_t size = 0;
	if (!orvoi_base64_decode(text, text_length, (unsigned char *)data, &size, ORVOI_BASE64_PADDING_OPTIONAL)) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.uri: invalid base64", path);
	}
	out->data = data;
	out->size = size;
	return true;
}

// Loads a buffer on first use and hands out the same entry afterwards. `index` must already be
// known to name an item of "buffers", as it is not checked here; buffer_range gets it from
// orvoi_gltf_get_ref.
bool get_buffer(orvoi_context *ctx, uint64_t index, const orvoi_gltf_buffer **out)
{
	orvoi_gltf_state *g = &ctx->gltf;
	orvoi_gltf_buffer *buffer = &g->buffers[index];
	*out = buffer;
	if (buffer->loaded) return true;

	char path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(path, sizeof(path), "buffers[%zu]", index);
	const orvoi_json_value *json = orvoi_gltf_item(ctx, "buffers", index);
	uint64_t byte_length = 0;
	// Passing null for `found` makes byteLength mandatory: its absence is a failure.
	if (!orvoi_gltf_get_uint(ctx, json, "byteLength", path, &byte_length, nullptr)) return false;

	const orvoi_json_value *uri = orvoi_json_find(json, "uri");
	if (uri && uri->type != ORVOI_JSON_STRING) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.uri: not a string", path);
	}
	if (!uri) {
		// The binary chunk of a GLB file is the first buffer, without a URI.
		if (index != 0 || !g->has_bin) {
			return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.uri", path);
		}
		buffer->data = g->bin;
		buffer->size = g->bin_size;
	} else if (uri->length >= 5 && memcmp(uri->string, "data:", 5) == 0) {
		if (!load_data_uri(ctx, uri->string, uri->length, path, buffer)) return false;
	} else {
		if (!load_external(ctx, uri->string, uri->length, path, buffer)) return false;
	}
	// Holds for all three sources: they may carry more bytes than declared, but not fewer. With
	// byteLength 10, a 12-byte chunk passes and is cut to 10, while an 8-byte one fails.
	if (buffer->size < byte_length) {
		return orvoi_gltf_fail(ctx, "$Truncated file", "%s: byteLength %zu, %zu bytes present", path, byte_length,
		                       (uint64_t)buffer->size);
	}
	// Only the declared bytes belong to the buffer (a GLB chunk may be
	// padded).
	buffer->size = (size_t)byte_length;
	// Set last, so a buffer that failed on the way is never taken for a loaded one.
	buffer->loaded = true;
	return true;
}

// The range [offset, offset + length) of a buffer, checked.
bool buffer_range(orvoi_context *ctx, const orvoi_json_value *object, const char *path, const char **data,
                  uint64_t *length)
{
	uint64_t buffer_index = 0, offset = 0;
	bool found = false;
	if (!orvoi_gltf_get_ref(ctx, object, "buffer", path, "buffers", &buffer_index, nullptr)) return false;
	// With `found` given, a missing byteOffset is accepted and the range starts at 0, while
	// "buffer" and "byteLength" are required.
	if (!orvoi_gltf_get_uint(ctx, object, "byteOffset", path, &offset, &found)) return false;
	if (!orvoi_gltf_get_uint(ctx, object, "byteLength", path, length, nullptr)) return false;
	const orvoi_gltf_buffer *buffer = nullptr;
	if (!get_buffer(ctx, buffer_index, &buffer)) return false;
	// Written as a subtraction so that huge values cannot wrap. In a buffer of 100 bytes, offset
	// 60 leaves 40, so a length of 50 fails.
	if (offset > buffer->size || *length > buffer->size - offset) {
		return orvoi_gltf_fail(ctx, "$glTF data out of bounds",
		                       "%s: bytes %zu to %zu of buffers[%zu], which has %zu", path, offset, offset + *length,
		                       buffer_index, (uint64_t)buffer->size);
	}
	*data = buffer->data + offset;
	return true;
}

struct meshopt_name {
	const char *text;
	orvoi_meshopt_mode mode;
};
// The names are compared exactly, case included; a mode found nowhere in this table fails the
// load.
constexpr meshopt_name meshopt_modes[] = {
    {"ATTRIBUTES", ORVOI_MESHOPT_ATTRIBUTES},
    {"TRIANGLES", ORVOI_MESHOPT_TRIANGLES},
    {"INDICES", ORVOI_MESHOPT_INDICES},
};
struct meshopt_filter_name {
	const char *text;
	orvoi_meshopt_filter filter;
};
constexpr meshopt_filter_name meshopt_filters[] = {
    {"NONE", ORVOI_MESHOPT_FILTER_NONE},
    {"OCTAHEDRAL", ORVOI_MESHOPT_FILTER_OCTAHEDRAL},
    {"QUATERNION", ORVOI_MESHOPT_FILTER_QUATERNION},
    {"EXPONENTIAL", ORVOI_MESHOPT_FILTER_EXPONENTIAL},
};

// Whether `count` elements of `stride` bytes can come out of `src_length`
// compressed bytes; checked before the output is reserved, so that a
// damaged claim costs nothing. The codecs' densest forms bound it: an
// attribute stream spends at least 2 bits on every 16 bytes of one byte
// column (a block header), an index stream a 4-bit code on every triangle
// and a sequence a byte on every index. The bounds below are twice as
// loose, so no intact stream comes near them.
bool meshopt_claim_fits(orvoi_meshopt_mode mode, uint64_t count, uint64_t stride, uint64_t src_length)
{
	uint64_t slack = 4096;
	if (src_length > (UINT64_MAX - slack) / 128) return true;
	switch (mode) {
	case ORVOI_MESHOPT_ATTRIBUTES: return count * stride <= src_length * 128 + slack;
	case ORVOI_MESHOPT_TRIANGLES: return count <= src_length * 12 + slack;
	default: return count <= src_length * 2 + slack;
	}
}

// A meshopt-compressed view: the extension object names the compressed
// range and how to decode it into `count` elements of `byteStride` bytes.
bool decode_meshopt(orvoi_context *ctx, const orvoi_json_value *ext, const char *path, orvoi_gltf_view *view)
{
	const char *src = nullptr;
	uint64_t src_length = 0, count = 0, stride = 0;
	if (!buffer_range(ctx, ext, path, &src, &src_length)) return false;
	if (!orvoi_gltf_get_uint(ctx, ext, "count", path, &count, nullptr)) return false;
	if (!orvoi_gltf_get_uint(ctx, ext, "byteStride", path, &stride, nullptr)) return false;

	const orvoi_json_value *mode_json = orvoi_json_find(ext, "mode");
	const orvoi_json_value *filter_json = orvoi_json_find(ext, "filter");
	bool mode_ok = false;
	orvoi_meshopt_mode mode = ORVOI_MESHOPT_ATTRIBUTES;
	orvoi_meshopt_filter filter = ORVOI_MESHOPT_FILTER_NONE;
	for (const meshopt_name &m : meshopt_modes) {
		if (mode_json && mode_json->type == ORVOI_JSON_STRING && strcmp(mode_json->string, m.text) == 0) {
			mode = m.mode;
			mode_ok = true;
		}
	}
	if (!mode_ok) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.mode", path);
	if (filter_json) {
		bool filter_ok = false;
		for (const meshopt_filter_name &f : meshopt_filters) {
			if (filter_json->type == ORVOI_JSON_STRING && strcmp(filter_json->string, f.text) == 0) {
				filter = f.filter;
				filter_ok = true;
			}
		}
		if (!filter_ok) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.filter", path);
	}
	if (stride == 0 || stride > 256 || count > (SIZE_MAX / 2) / stride) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s: count %zu of byteStride %zu", path, count, stride);
	}
	if (!meshopt_claim_fits(mode, count, stride, src_length)) {
		return orvoi_gltf_fail(ctx, "$EXT_meshopt_compression: damaged data",
		                       "%s: %zu elements of %zu bytes cannot come from %zu compressed bytes", path, count, stride,
		                       src_length);
	}
	size_t size = (size_t)(count * stride);
	char *dst = orvoi_push<char>(&ctx->gltf.scratch, size + 1);
	if (!dst) return orvoi_fail(ctx, nullptr);
	if (!orvoi_meshopt_decode(ctx, dst, count, stride, src, src_length, mode, filter)) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", path);
	}
	view->data = dst;
	view->size = size;
	return true;
}

} // namespace

// Works in place because the write position never passes the read position. "a%20b" becomes "a b"
// and returns 3; "%zz" or a "%" too near the end is kept as text. No terminator is written.
size_t orvoi_uri_unescape(char *text, size_t length)
{
	size_t n = 0;
	for (size_t i = 0; i < length; i++) {
		if (text[i] == '%' && i + 2 < length) {
			int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
			if (hi >= 0 && lo >= 0) {
				text[n++] = (char)(hi << 4 | lo);
				i += 2;
				continue;
			}
		}
		text[n++] = text[i];
	}
	return n;
}

// Must run before any view is asked for, since it creates the tables that get_buffer and
// orvoi_gltf_get_view index. Input without the GLB magic is parsed whole as JSON.
bool orvoi_gltf_read_container(orvoi_context *ctx)
{
	orvoi_gltf_state *g = &ctx->gltf;
	if (!read_whole_input(ctx)) return false;

	const char *json = g->file;
	size_t json_size = g->file_size;
	if (g->file_size >= 4 && read_u32(g->file) == GLB_MAGIC) {
		if (!split_glb(ctx, &json, &json_size)) return false;
	}
	if (!orvoi_json_parse(ctx, &g->json, json, json_size)) return false;
	g->root = &g->json.root;
	if (g->root->type != ORVOI_JSON_OBJECT) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "the document is not a JSON object");
	}

	g->num_buffers = orvoi_gltf_count(ctx, "buffers");
	g->num_views = orvoi_gltf_count(ctx, "bufferViews");
	// Zeroed entries start with `loaded` and `resolved` false, which is what makes the first use
	// of each do the work.
	g->buffers = orvoi_push_zero<orvoi_gltf_buffer>(&g->scratch, g->num_buffers);
	g->views = orvoi_push_zero<orvoi_gltf_view>(&g->scratch, g->num_views);
	if (!g->buffers || !g->views) return orvoi_fail(ctx, nullptr);
	return true;
}

// Resolves a view once and returns the stored entry later. `index` must name an existing view, as
// it indexes the table unchecked. `*out` is set before resolving, so it is usable only when the
// call returns true.
bool orvoi_gltf_get_view(orvoi_context *ctx, uint64_t index, const char *path, const orvoi_gltf_view **out,
                         uint64_t *stride)
{
	orvoi_gltf_state *g = &ctx->gltf;
	char view_path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(view_path, sizeof(view_path), "bufferViews[%zu]", index);
	(void)path;
	const orvoi_json_value *json = orvoi_gltf_item(ctx, "bufferViews", index);
	bool found = false;
	*stride = 0;
	// Read on every call, before the early return, because it is handed out through `stride` and
	// not kept in the view.
	if (!orvoi_gltf_get_uint(ctx, json, "byteStride", view_path, stride, &found)) return false;

	orvoi_gltf_view *view = &g->views[index];
	*out = view;
	if (view->resolved) return true;

	bool ok = true;
	// Null alone may just mean that there are no extensions; `ok` tells that from a member of the
	// wrong type.
	const orvoi_json_value *extensions = orvoi_gltf_get_object(ctx, json, "extensions", view_path, &ok);
	if (!ok) return false;
	// If both names are present, EXT_meshopt_compression wins, and the path built for failures
	// follows the same order.
	const orvoi_json_value *meshopt = orvoi_json_find(extensions, "EXT_meshopt_compression");
	if (!meshopt) meshopt = orvoi_json_find(extensions, "KHR_meshopt_compression");
	if (meshopt) {
		char ext_path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(ext_path, sizeof(ext_path), "%s.extensions.%s", view_path,
		             orvoi_json_find(extensions, "EXT_meshopt_compression") ? "EXT_meshopt_compression"
		                                                                     : "KHR_meshopt_compression");
		if (meshopt->type != ORVOI_JSON_OBJECT) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", ext_path);
		if (!decode_meshopt(ctx, meshopt, ext_path, view)) return false;
	} else {
		const char *data = nullptr;
		uint64_t length = 0;
		if (!buffer_range(ctx, json, view_path, &data, &length)) return false;
		// An uncompressed view shares the buffer's memory; only compressed ones get memory of
		// their own.
		view->data = data;
		view->size = (size_t)length;
	}
	view->resolved = true;
	return true;
}
