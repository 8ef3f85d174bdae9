// Input streams and the read window of a load (see stream.h), the built-in
// file and memory openers and progress reports.

// 64-bit file offsets on every POSIX target, so that files beyond 2 GiB can
// be measured and skipped; must come before any system header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "orvo/core/stream.h"
#include "orvo/core/file_open.h"

#include "orvo/core/core_context.h"

#include <stdio.h>

// ---------------------------------------------------------------------------
// Platform: 64-bit seeking (opening is in file_open_*.cpp)
// ---------------------------------------------------------------------------

#ifdef _WIN32
static int seek_file(FILE *file, int64_t offset, int origin) { return _fseeki64(file, offset, origin); }
static int64_t tell_file(FILE *file) { return _ftelli64(file); }
#else
static int seek_file(FILE *file, int64_t offset, int origin) { return fseeko(file, (off_t)offset, origin); }
static int64_t tell_file(FILE *file) { return (int64_t)ftello(file); }
#endif

namespace {

// Largest amount handed to a skip function at once.
constexpr uint64_t max_skip = 1073741823;
constexpr size_t default_read_buffer = 16384;

// A record counts as named once its message has data. A zeroed record, as begin_file_context makes
// it, has none.
bool has_message(const orvo_error *error) { return error->message.data != nullptr; }

// Names a failure with a detail, keeping an earlier named reason intact.
bool fail_with_detail(orvo_error *error, const char *message, const char *detail, size_t detail_length)
{
	// The detail is guarded separately: without this test a later detail would end up beside the
	// message of an earlier failure.
	if (!has_message(error)) orvoi_set_error_detail(error, detail, detail_length);
	return orvoi_fail_error(error, message);
}

// ---- File contexts -------------------------------------------------------

// Every opener works in one of these: failures go to its own error record,
// and memory comes from a borrowed parent allocator (a load's temp memory)
// or from a private "file" allocator.
struct file_context {
	orvo_error error;
	// Null when the allocator is private. Both end_file_context and the callers branch on this to
	// know who owns `ator`.
	orvoi_allocator *parent;
	// A working copy of the parent's state, or the private allocator itself.
	orvoi_allocator ator;
};

// Must be paired with end_file_context. A parent is copied by value and only the copy is used in
// between, so nothing else may allocate from the parent until its state is handed back; those
// changes would be overwritten.
void begin_file_context(file_context *fc, orvoi_allocator *parent, const orvo_allocator_settings *settings)
{
	memset(fc, 0, sizeof(file_context));
	fc->parent = parent;
	if (parent) {
		fc->ator = *parent;
		// Redirects failures to the local record, so that a failed open does not write into the
		// owner's error; the caller decides what to report.
		fc->ator.error = &fc->error;
	} else {
		orvoi_init_allocator(&fc->ator, &fc->error, settings, "file");
	}
}

// Gives a borrowed allocator's state back to its owner.
void end_file_context(file_context *fc)
{
	// A private allocator stays alive in `fc->ator` here. The caller then either retires it or,
	// for a memory stream, moves it into the stream's block.
	if (!fc->parent) return;
	// The copy's error pointer refers to the local record, which goes away with the context, so
	// the owner's own pointer is saved across the assignment and put back.
	orvo_error *owner_error = fc->parent->error;
	*fc->parent = fc->ator;
	fc->parent->error = owner_error;
}

// ---- Standard file streams -----------------------------------------------

size_t stdio_read(void *user, void *data, size_t size)
{
	FILE *file = (FILE *)user;
	// If an earlier fread delivered some bytes before failing, those bytes were returned as a
	// normal short read; this test reports the failure on the following call. SIZE_MAX means an
	// error, 0 the end of the file.
	if (ferror(file)) return SIZE_MAX;
	size_t n = fread(data, 1, size, file);
	if (n == 0 && ferror(file)) return SIZE_MAX;
	return n;
}

bool stdio_skip(void *user, size_t size)
{
	orvoi_assert(size <= 1073741824);
	FILE *file = (FILE *)user;
	// A seek past the end of a file succeeds, so true does not prove that the skipped bytes exist.
	// orvoi_skip probes with a one-byte read for that reason.
	return seek_file(file, (int64_t)size, SEEK_CUR) == 0 && !ferror(file);
}

// Measures what is left from the current position, not the whole file: at position 100 of a
// 1000-byte file it gives 900. The position is restored afterwards. A stream that cannot seek,
// such as a pipe, gives 0.
uint64_t stdio_size(void *user)
{
	FILE *file = (FILE *)user;
	int64_t pos = tell_file(file);
	if (pos < 0) return 0;
	if (seek_file(file, 0, SEEK_END) != 0) return 0;
	int64_t end = tell_file(file);
	if (seek_file(file, pos, SEEK_SET) != 0) return 0;
	if (end < pos) return 0;
	return (uint64_t)(end - pos);
}

void stdio_close(void *user) { fclose((FILE *)user); }

// Opens `path` (`length` bytes of UTF-8, not necessarily terminated) for
// reading; with `root`, only a regular file inside it (see file_open.h).
// Fails with "File not found" and the path as detail; `why` (optional)
// receives the cause.
bool open_file_stream(file_context *fc, orvo_stream *stream, const char *path, size_t length, const char *root,
                      size_t root_length, orvoi_open_failure *why)
{
	orvoi_open_failure failure;
	if (!why) why = &failure;
	FILE *file = orvoi_open_read_file(&fc->ator, path, length, root, root_length, why);
	if (!file) return fail_with_detail(&fc->error, "$File not found", path, length);
	orvoi_stdio_stream(stream, file, true);
	return true;
}

// ---- Memory streams ------------------------------------------------------

struct memory_stream {
	// Used only with the private allocator, whose error pointer must refer to something that lives
	// as long as the stream.
	orvo_error error;          // receives failures of the private allocator
	orvoi_allocator local_ator; // the private allocator, kept with the data
	// Points at `local_ator` in this same block or at the parent. memory_close compares the
	// address to choose how to release the block.
	orvoi_allocator *ator;      // the allocator that owns this block
	// The full allocated size, header and copied data together, as orvoi_free needs it.
	size_t block_size;
	// Points just behind this header when the data was copied, or at the caller's memory with
	// `no_copy`, which must then outlive the stream.
	const char *data;
	size_t size;
	// Stays between 0 and `size`: memory_read clamps to what is left and memory_skip refuses to go
	// further. The subtractions `size - position` therefore cannot wrap.
	size_t position;
	orvo_close_memory_cb on_close;
};

// Returns fewer bytes than asked near the end and 0 at the end, which readers take as the end of
// the stream. With 10 bytes left, a request for 16 copies 10.
size_t memory_read(void *user, void *data, size_t size)
{
	memory_stream *ms = (memory_stream *)user;
	size_t left = ms->size - ms->position;
	size_t n = size < left ? size : left;
	if (n > 0) memcpy(data, ms->data + ms->position, n);
	ms->position += n;
	return n;
}

// All or nothing: a skip beyond the end fails and leaves the position where it was.
bool memory_skip(void *user, size_t size)
{
	memory_stream *ms = (memory_stream *)user;
	if (ms->size - ms->position < size) return false;
	ms->position += size;
	return true;
}

uint64_t memory_size(void *user) { return ((memory_stream *)user)->size; }

void memory_close(void *user)
{
	memory_stream *ms = (memory_stream *)user;
	// Runs before the block is freed, because `data` may lie inside it. The callback gets the
	// stream's data pointer, which is the internal copy unless `no_copy` was set.
	if (ms->on_close.fn) ms->on_close.fn(ms->on_close.user, (void *)ms->data, ms->size);
	if (ms->ator == &ms->local_ator) {
		// The allocator lives inside the block it releases: work on a copy.
		orvoi_allocator ator = ms->local_ator;
		orvo_error error = {};
		// The copied allocator still points at the error record inside the block, so it is
		// redirected to one that survives the free.
		ator.error = &error;
		orvoi_free(&ator, (char *)ms, ms->block_size);
		orvoi_retire_allocator(&ator);
	} else {
		orvoi_free(ms->ator, (char *)ms, ms->block_size);
	}
}

// ---- Read window helpers -------------------------------------------------

size_t bytes_held(const orvoi_read_state *r) { return r->yield_size + r->data_size; }

// With no interval set the step is SIZE_MAX, so one window covers everything held and progress is
// not split into steps.
size_t progress_step(const orvoi_read_state *r) { return r->progress_interval ? r->progress_interval : SIZE_MAX; }

size_t read_buffer_bytes(const orvoi_core_context *ctx)
{
	size_t n = ctx->opts.read_buffer_bytes;
	if (n == 0) return default_read_buffer;
	return n < 32 ? 32 : n;
}

// Moves `data` past `size` held bytes, from the window first.
void advance_held(orvoi_read_state *r, size_t size)
{
	// `size` must not exceed bytes_held. With 10 bytes in the window and 20 behind it, advancing
	// by 15 empties the window and leaves 15 behind it.
	r->data += size;
	if (size <= r->yield_size) {
		r->yield_size -= size;
	} else {
		r->data_size -= size - r->yield_size;
		r->yield_size = 0;
	}
}

// Counts '\n' only, so "a\r\nb\n" gives 2 and a lone '\r' is not a line. With size 0 the loop
// never starts and memchr is not called, which permits null pointers for an empty window.
size_t count_line_feeds(const char *data, size_t size)
{
	size_t lines = 0;
	const char *end = data + size;
	while (data < end) {
		const char *lf = (const char *)memchr(data, '\n', (size_t)(end - data));
		if (!lf) break;
		lines++;
		data = lf + 1;
	}
	return lines;
}

// Folds the bytes consumed so far into `data_offset`, for reads that bypass
// the buffer.
void rebase_window(orvoi_read_state *r)
{
	// Has to happen before `data_begin` moves, since the bytes in front of `data` are no longer
	// reachable from the read state afterwards.
	if (r->count_lines) r->lines_before += count_line_feeds(r->data_begin, (size_t)(r->data - r->data_begin));
	r->data_offset += (uint64_t)(r->data - r->data_begin);
	// With both pointers equal, the input position is exactly `data_offset`, so direct reads and
	// skips can advance that one field.
	r->data_begin = r->data;
}

} // namespace

// ---------------------------------------------------------------------------
// Public openers
// ---------------------------------------------------------------------------

void orvoi_stdio_stream(orvo_stream *out, FILE *file, bool close_file)
{
	// Clears the whole structure first, so that fields not set below are null.
	memset(out, 0, sizeof(orvo_stream));
	out->read = stdio_read;
	out->skip = stdio_skip;
	out->size = stdio_size;
	// Without a close function the FILE stays with the caller, who has to close it after the
	// stream is done.
	out->close = close_file ? stdio_close : nullptr;
	out->user = file;
}

bool orvo_open_file(orvo_stream *stream, const char *path, size_t path_len, orvo_error *error)
{
	if (path_len == SIZE_MAX) path_len = strlen(path);
	file_context fc;
	begin_file_context(&fc, nullptr, nullptr);
	bool ok = open_file_stream(&fc, stream, path, path_len, nullptr, 0, nullptr);
	end_file_context(&fc);
	orvoi_retire_allocator(&fc.ator);
	if (!ok) {
		orvoi_finish_error(&fc.error, "Failed to open file", error);
		return false;
	}
	orvoi_clear_error(error);
	return true;
}

bool orvo_default_open_file(void *, orvo_stream *stream, const char *path, size_t path_len,
                            const orvo_open_file_info *info)
{
	if (path_len == SIZE_MAX) path_len = strlen(path);
	orvoi_allocator *parent = info && info->context ? info->context->ator : nullptr;
	// Inside a load the files a model refers to come with the folder they
	// must stay in.
	const orvo_string *root = info && info->context && info->context->root.data ? &info->context->root : nullptr;
	file_context fc;
	begin_file_context(&fc, parent, nullptr);
	bool ok = open_file_stream(&fc, stream, path, path_len, root ? root->data : nullptr, root ? root->length : 0,
	                           info && info->context ? &info->context->failure : nullptr);
	end_file_context(&fc);
	if (!parent) orvoi_retire_allocator(&fc.ator);
	return ok;
}

// Builds a memory stream as one block: the memory_stream header and, unless `no_copy` is set, the
// copied data behind it. With a parent the block belongs to that allocator, which must outlive the
// stream. Without one, the private allocator is stored in the block and memory_close retires it.
// When opening fails, `on_close` is not called.
bool orvoi_open_memory_with(orvo_stream *stream, const void *data, size_t data_size,
                            const orvo_open_memory_options *options, orvoi_allocator *parent, orvo_error *error)
{
	orvo_open_memory_options opts = {};
	if (options) {
		orvoi_assert(options->_begin_zero == 0 && options->_end_zero == 0);
		opts = *options;
	}

	file_context fc;
	begin_file_context(&fc, parent, &opts.allocator);

	size_t copy_size = 0;
	bool ok = true;
	if (!opts.no_copy) {
		// Keeps both the rounding up by 7 and the later addition of the header size from wrapping
		// to a small block.
		if (data_size > SIZE_MAX - sizeof(memory_stream) - 7) {
			ok = orvoi_fail_error(&fc.error, "$Out of memory");
		} else {
			// Rounds up to a multiple of 8: 13 bytes become 20, and clearing the low three bits
			// gives 16.
			copy_size = (data_size + 7) & ~(size_t)7;
		}
	}
	size_t block_size = sizeof(memory_stream) + copy_size;
	memory_stream *ms = ok ? (memory_stream *)orvoi_alloc<char>(&fc.ator, block_size) : nullptr;
	if (ms) {
		memset(ms, 0, sizeof(memory_stream));
		ms->block_size = block_size;
		// The exact data size, not the rounded one, so readers do not see the padding.
		ms->size = data_size;
		ms->on_close = opts.on_close;
		if (opts.no_copy) {
			ms->data = (const char *)data;
		} else {
			char *copy = (char *)(ms + 1);
			// The guard avoids passing a possibly null `data` to memcpy when there is nothing to
			// copy.
			if (data_size > 0) memcpy(copy, data, data_size);
			ms->data = copy;
		}
	}
	end_file_context(&fc);

	if (!ms) {
		if (!parent) orvoi_retire_allocator(&fc.ator);
		orvoi_finish_error(&fc.error, "Failed to open file", error);
		return false;
	}
	if (parent) {
		ms->ator = parent;
	} else {
		// The private allocator moves into the block; from now on its
		// failures (none are expected: only the release is left) go there.
		ms->local_ator = fc.ator;
		// `fc` ends with this function, so the error pointer copied from it must be replaced by
		// one inside the block.
		ms->local_ator.error = &ms->error;
		ms->ator = &ms->local_ator;
	}

	memset(stream, 0, sizeof(orvo_stream));
	stream->read = memory_read;
	stream->skip = memory_skip;
	stream->size = memory_size;
	stream->close = memory_close;
	stream->user = ms;
	orvoi_clear_error(error);
	return true;
}

bool orvo_open_memory(orvo_stream *stream, const void *data, size_t data_size,
                      const orvo_open_memory_options *options, orvo_error *error)
{
	return orvoi_open_memory_with(stream, data, data_size, options, nullptr, error);
}

// Returns the number of units written, without a terminator. `dst` needs room for two units per
// source byte, the worst case, reached by invalid bytes. For example C3 A9 gives 00E9, and F0 9F
// 98 80 gives the pair D83D DE00.
size_t orvoi_utf8_to_utf16(uint16_t *dst, const char *src, size_t length)
{
	const unsigned char *s = (const unsigned char *)src;
	size_t n = 0;
	size_t i = 0;
	while (i < length) {
		unsigned char c = s[i++];
		if (c < 0x80) {
			dst[n++] = c;
			continue;
		}
		size_t count;
		uint32_t code;
		if ((c & 0xE0) == 0xC0) {
			count = 2;
			code = c & 0x1F;
		} else if ((c & 0xF0) == 0xE0) {
			count = 3;
			code = c & 0x0F;
		} else if ((c & 0xF8) == 0xF0) {
			count = 4;
			code = c & 0x07;
		} else {
			// Not a lead byte: a lone low surrogate after a non-surrogate
			// cannot name an existing file, so the open fails.
			dst[n++] = 0xD7BF;
			dst[n++] = 0xDFFF;
			continue;
		}
		size_t k = 1;
		// Each following byte adds six bits: for C3 A9 the lead leaves 3, and 3 * 64 + 0x29 is
		// 0xE9. The length test stops a sequence that is cut off by the end of the text.
		for (; k < count && i < length; k++, i++) code = (code << 6) | (s[i] & 0x3F);
		// A sequence cut short is written as one unit from the bits gathered so far. Complete
		// codes up to 0xFFFF also take one unit.
		if (k < count || code <= 0xFFFF) {
			dst[n++] = (uint16_t)code;
		} else {
			// Codes above 0xFFFF become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, whose
			// upper bits give 0x3D, hence D83D; the low ten bits, 0x200, give DE00.
			dst[n++] = (uint16_t)(0xD800 + ((code - 0x10000) >> 10));
			dst[n++] = (uint16_t)(0xDC00 + (code & 0x3FF));
		}
	}
	return n;
}

// ---------------------------------------------------------------------------
// Load stages
// ---------------------------------------------------------------------------

bool orvoi_open_file_cb(orvoi_core_context *ctx, orvo_stream *stream, const char *path, size_t path_len,
                        orvo_string original, orvo_open_file_type type, orvo_string root, orvoi_open_failure *why)
{
	orvo_open_file_context_data file_ctx = {&ctx->ator_tmp};
	if (type != ORVO_OPEN_MAIN_MODEL) file_ctx.root = root.data ? root : orvo_string{orvoi_empty_char, 0};
	orvo_open_file_info info = {};
	info.context = &file_ctx;
	info.original_filename = original;
	info.type = type;
	info.root_folder = file_ctx.root.data ? file_ctx.root : orvo_string{orvoi_empty_char, 0};
	memset(stream, 0, sizeof(orvo_stream));
	const orvo_open_file_cb &cb = ctx->opts.on_open_file;
	bool ok = cb.fn ? cb.fn(cb.user, stream, path, path_len, &info)
	                : orvo_default_open_file(nullptr, stream, path, path_len, &info);
	if (why) *why = file_ctx.failure;
	return ok;
}

bool orvoi_open_main_file(orvoi_core_context *ctx)
{
	if (!ctx->load_by_path) return true;
	if (ctx->path_len == SIZE_MAX) ctx->path_len = strlen(ctx->path);
	const char *path = ctx->path;
	size_t path_len = ctx->path_len;

	orvo_string *source_name = &ctx->opts.source_name;
	if (!source_name->data || source_name->length == 0) *source_name = orvo_string{path, path_len};

	orvo_stream stream = {};
	bool ok;
	const orvo_open_file_cb &cb = ctx->opts.on_open_file;
	if (ctx->opts.default_opener_for_main_file || !cb.fn || cb.fn == orvo_default_open_file) {
		file_context fc;
		begin_file_context(&fc, &ctx->ator_tmp, nullptr);
		ok = open_file_stream(&fc, &stream, path, path_len, nullptr, 0, nullptr);
		end_file_context(&fc);
	} else {
		// Callers' openers get a terminated path, as every text of the
		// interface is.
		char *copy = orvoi_alloc<char>(&ctx->ator_tmp, path_len + 1);
		if (!copy) return false;
		memcpy(copy, path, path_len);
		copy[path_len] = '\0';
		ok = orvoi_open_file_cb(ctx, &stream, copy, path_len, orvo_string{copy, path_len}, ORVO_OPEN_MAIN_MODEL,
		                        orvo_string{nullptr, 0}, nullptr);
		orvoi_free(&ctx->ator_tmp, copy, path_len + 1);
	}
	if (!ok) return fail_with_detail(&ctx->error, "$File not found", path, path_len);

	orvoi_read_state *r = &ctx->read;
	r->read_fn = stream.read;
	r->skip_fn = stream.skip;
	r->size_fn = stream.size;
	r->close_fn = stream.close;
	r->read_user = stream.user;
	return true;
}

bool orvoi_begin_progress(orvoi_core_context *ctx)
{
	orvoi_read_state *r = &ctx->read;
	if (!r->progress_cb.fn) return true;
	if (r->progress_bytes_total == 0 && ctx->opts.progress_total_hint != 0) {
		r->progress_bytes_total = ctx->opts.progress_total_hint;
	}
	if (r->progress_bytes_total == 0 && r->size_fn) {
		uint64_t remaining = r->size_fn(r->read_user);
		if (remaining == UINT64_MAX) return orvoi_fail(ctx, "$Stream size unknown");
		r->progress_bytes_total = orvoi_input_position(ctx) + bytes_held(r) + remaining;
	}
	return true;
}

void orvoi_close_input(orvoi_core_context *ctx)
{
	orvoi_read_state *r = &ctx->read;
	if (r->close_fn) {
		orvo_close_fn *close_fn = r->close_fn;
		r->close_fn = nullptr;
		close_fn(r->read_user);
	}
	r->read_fn = nullptr;
	r->skip_fn = nullptr;
	r->size_fn = nullptr;
	if (r->read_buffer_size > 0) orvoi_free(&ctx->ator_tmp, r->read_buffer, r->read_buffer_size);
	r->read_buffer = nullptr;
	r->read_buffer_size = 0;
	if (r->ahead_capacity > 0) orvoi_free(&ctx->ator_tmp, r->ahead_buffer, r->ahead_capacity);
	r->ahead_buffer = nullptr;
	r->ahead_capacity = 0;
	r->ahead_size = 0;
	r->ahead_end = ORVOI_AHEAD_OPEN;
	r->data_begin = r->data = nullptr;
	r->yield_size = 0;
	r->data_size = 0;
}

// ---------------------------------------------------------------------------
// Read window
// ---------------------------------------------------------------------------

uint64_t orvoi_input_position(const orvoi_core_context *ctx)
{
	const orvoi_read_state *r = &ctx->read;
	return r->data_offset + (uint64_t)(r->data - r->data_begin);
}

uint64_t orvoi_input_line(const orvoi_core_context *ctx)
{
	const orvoi_read_state *r = &ctx->read;
	if (!r->count_lines) return 0;
	return r->lines_before + count_line_feeds(r->data_begin, (size_t)(r->data - r->data_begin)) + 1;
}

// A read function that reports more bytes than it was asked for: nothing
// it wrote can be trusted.
static bool fail_overlong_read(orvoi_core_context *ctx, size_t wanted, size_t got)
{
	return orvoi_failf(ctx, "$Bad stream read", "asked for %zu bytes, told %zu", wanted, got);
}

// A read that needs bytes the input does not have, at `offset` (where the
// missing bytes would start). Every truncation names its place: the byte,
// or what the format being read makes of it (an FBX file adds its node
// path). `missing` is 0 when the count is not known.
static bool fail_truncated(orvoi_core_context *ctx, uint64_t offset, size_t missing)
{
	char place[ORVOI_PLACE_TEXT_SIZE];
	if (ctx->read.describe_place) {
		ctx->read.describe_place(ctx, offset, place, sizeof(place));
	} else {
		orvoi_format(place, sizeof(place), "at byte %zu", (size_t)offset);
	}
	if (missing > 0) return orvoi_failf(ctx, "$Truncated file", "%zu bytes missing %s", missing, place);
	return orvoi_failf(ctx, "$Truncated file", "%s", place);
}

bool orvoi_report_progress(orvoi_core_context *ctx)
{
	orvoi_read_state *r = &ctx->read;
	if (!r->progress_cb.fn) return true;
	uint64_t position = orvoi_input_position(ctx);
	orvo_progress_info info = {};
	info.bytes_read = position;
	info.bytes_total = r->progress_bytes_total > position ? r->progress_bytes_total : position;
	r->latest_progress_bytes = position;
	orvo_progress_result result = r->progress_cb.fn(r->progress_cb.user, &info);
	orvoi_assert(result == ORVO_PROGRESS_CONTINUE || result == ORVO_PROGRESS_CANCEL);
	if (result == ORVO_PROGRESS_CANCEL) return orvoi_fail(ctx, "$Cancelled");
	return true;
}

bool orvoi_resume_progress(orvoi_core_context *ctx)
{
	orvoi_read_state *r = &ctx->read;
	size_t held = bytes_held(r);
	size_t step = progress_step(r);
	size_t window = held < step ? held : step;
	r->yield_size = window;
	r->data_size = held - window;
	if (!r->progress_cb.fn) return true;
	if (orvoi_input_position(ctx) - r->latest_progress_bytes >= step) return orvoi_report_progress(ctx);
	return true;
}

// ---------------------------------------------------------------------------
// Reading ahead
// ---------------------------------------------------------------------------

namespace {

bool ahead_pending(const orvoi_read_state *r) { return r->ahead_size > 0 || r->ahead_end != ORVOI_AHEAD_OPEN; }

// Joins the block read ahead to the held bytes, which it follows: they are
// one run at `data` again, with the end or the failed read the reading met
// as the input's own. Where the held bytes fit the room kept before the
// block they are copied there and the two buffers trade places; otherwise
// both go to the read buffer. False when the load fails (reason recorded).
bool join_ahead(orvoi_core_context *ctx)
{
	orvoi_read_state *r = &ctx->read;
	size_t held = bytes_held(r);
	uint64_t consumed = (uint64_t)(r->data - r->data_begin);
	size_t consumed_lines = r->count_lines ? count_line_feeds(r->data_begin, (size_t)consumed) : 0;
	const char *ahead = r->ahead_buffer + r->ahead_front;
	char *block = nullptr;
	if (held <= r->ahead_front) {
		block = r->ahead_buffer + r->ahead_front - held;
		if (held > 0) memcpy(block, r->data, held);
		char *buffer = r->read_buffer;
		size_t buffer_size = r->read_buffer_size;
		r->read_buffer = r->ahead_buffer;
		r->read_buffer_size = r->ahead_capacity;
		r->ahead_buffer = buffer;
		r->ahead_capacity = buffer_size;
	} else {
		size_t total = held + r->ahead_size;
		if (r->read_buffer_size < total) {
			char *buffer = orvoi_alloc<char>(&ctx->ator_tmp, total);
			if (!buffer) return false;
			if (held > 0) memcpy(buffer, r->data, held);
			if (r->read_buffer_size > 0) orvoi_free(&ctx->ator_tmp, r->read_buffer, r->read_buffer_size);
			r->read_buffer = buffer;
			r->read_buffer_size = total;
		} else if (held > 0 && r->data != r->read_buffer) {
			memmove(r->read_buffer, r->data, held);
		}
		block = r->read_buffer;
		memcpy(block + held, ahead, r->ahead_size);
	}
	r->data_offset += consumed;
	r->lines_before += consumed_lines;
	r->data_begin = block;
	r->data = block;
	r->yield_size = 0;
	r->data_size = held + r->ahead_size;
	r->ahead_size = 0;
	uint8_t end = r->ahead_end;
	r->ahead_end = ORVOI_AHEAD_OPEN;
	if (end == ORVOI_AHEAD_EOF) r->eof = true;
	if (end == ORVOI_AHEAD_IO_ERROR) return orvoi_fail(ctx, "$IO error");
	if (end == ORVOI_AHEAD_OVERLONG) return fail_overlong_read(ctx, r->ahead_wanted, r->ahead_got);
	return true;
}

} // namespace

bool orvoi_read_ahead(orvoi_core_context *ctx, size_t front)
{
	orvoi_read_state *r = &ctx->read;
	if (!r->read_fn || r->eof || ahead_pending(r)) return true;
	// A block as large as the read buffer, so that the two can trade
	// places round after round without being made anew.
	size_t capacity = r->read_buffer_size;
	if (front >= capacity / 2) return true;
	if (r->ahead_capacity < capacity) {
		if (r->ahead_capacity > 0) orvoi_free(&ctx->ator_tmp, r->ahead_buffer, r->ahead_capacity);
		r->ahead_capacity = 0;
		r->ahead_buffer = orvoi_alloc<char>(&ctx->ator_tmp, capacity);
		if (!r->ahead_buffer) return false;
		r->ahead_capacity = capacity;
	}
	size_t room = r->ahead_capacity - front;
	size_t got = 0;
	while (got < room) {
		size_t wanted = room - got;
		size_t n = r->read_fn(r->read_user, r->ahead_buffer + front + got, wanted);
		if (n == SIZE_MAX) {
			r->ahead_end = ORVOI_AHEAD_IO_ERROR;
			break;
		}
		if (n > wanted) {
			r->ahead_end = ORVOI_AHEAD_OVERLONG;
			r->ahead_wanted = wanted;
			r->ahead_got = n;
			break;
		}
		if (n == 0) {
			r->ahead_end = ORVOI_AHEAD_EOF;
			break;
		}
		got += n;
	}
	r->ahead_front = front;
	r->ahead_size = got;
	return true;
}

bool orvoi_refill(orvoi_core_context *ctx, size_t size, bool required)
{
	orvoi_read_state *uc = &ctx->read;
	uc->data_size += uc->yield_size;
	uc->yield_size = 0;
	orvoi_assert(uc->data_size < size);

	// Bytes read ahead come first; the stream is asked only when they are
	// not enough.
	if (ahead_pending(uc)) {
		if (!join_ahead(ctx)) return false;
		size_t joined = uc->data_size;
		if (joined >= size) return true;
		if (uc->eof) {
			if (!required) return true;
			if (joined == 0 && uc->data_offset == 0) return orvoi_fail(ctx, "$Empty file");
			return fail_truncated(ctx, orvoi_input_position(ctx), 0);
		}
	}

	// The end is final: a stream that reported it is not asked again.
	if (uc->eof) return fail_truncated(ctx, orvoi_input_position(ctx), 0);

	size_t held = uc->data_size;
	if (!uc->read_fn) {
		// A memory block: everything is held already.
		if (required) {
			if (held == 0 && orvoi_input_position(ctx) == 0) return orvoi_fail(ctx, "$Empty file");
			return fail_truncated(ctx, orvoi_input_position(ctx), 0);
		}
		uc->eof = true;
		return true;
	}

	// Line feeds are counted before the held bytes move over them.
	uint64_t consumed = (uint64_t)(uc->data - uc->data_begin);
	size_t consumed_lines = uc->count_lines ? count_line_feeds(uc->data_begin, (size_t)consumed) : 0;
	if (uc->read_buffer_size < size) {
		size_t grown = uc->read_buffer_size <= SIZE_MAX / 2 ? uc->read_buffer_size * 2 : SIZE_MAX;
		size_t new_size = read_buffer_bytes(ctx);
		if (new_size < size) new_size = size;
		if (new_size < grown) new_size = grown;
		char *buffer = orvoi_alloc<char>(&ctx->ator_tmp, new_size);
		if (!buffer) return false;
		if (held > 0) memcpy(buffer, uc->data, held);
		if (uc->read_buffer_size > 0) orvoi_free(&ctx->ator_tmp, uc->read_buffer, uc->read_buffer_size);
		uc->read_buffer = buffer;
		uc->read_buffer_size = new_size;
	} else if (held > 0 && uc->data != uc->read_buffer) {
		memmove(uc->read_buffer, uc->data, held);
	}
	uc->data_offset += consumed;
	uc->lines_before += consumed_lines;
	uc->data_begin = uc->read_buffer;
	uc->data = uc->read_buffer;

	while (held < uc->read_buffer_size) {
		size_t wanted = uc->read_buffer_size - held;
		size_t n = uc->read_fn(uc->read_user, uc->read_buffer + held, wanted);
		if (n == SIZE_MAX) {
			uc->data_size = held;
			return orvoi_fail(ctx, "$IO error");
		}
		if (n > wanted) {
			uc->data_size = held;
			return fail_overlong_read(ctx, wanted, n);
		}
		if (n == 0) {
			uc->eof = true;
			break;
		}
		held += n;
	}
	uc->data_size = held;

	if (required) {
		if (held == 0 && uc->data_offset == 0) return orvoi_fail(ctx, "$Empty file");
		if (held < size) return fail_truncated(ctx, orvoi_input_position(ctx), 0);
	}
	return true;
}

const char *orvoi_yield(orvoi_core_context *ctx, size_t size)
{
	orvoi_read_state *r = &ctx->read;
	size_t available = bytes_held(r);
	if (available < size) {
		if (!orvoi_refill(ctx, size, true)) return nullptr;
		available = r->data_size;
	}
	size_t step = progress_step(r);
	size_t window = size > step ? size : step;
	if (window > available) window = available;
	r->yield_size = window;
	r->data_size = available - window;
	if (!orvoi_report_progress(ctx)) return nullptr;
	return r->data;
}

void orvoi_consume(orvoi_core_context *ctx, size_t size)
{
	orvoi_read_state *uc = &ctx->read;
	orvoi_assert(size <= uc->yield_size);
	uc->data += size;
	uc->yield_size -= size;
}

bool orvoi_skip(orvoi_core_context *ctx, uint64_t size)
{
	orvoi_read_state *r = &ctx->read;
	// The stream's position is past the bytes read ahead.
	if (ahead_pending(r) && !join_ahead(ctx)) return false;
	if (r->skip_fn) {
		size_t held = bytes_held(r);
		size_t take = size < held ? (size_t)size : held;
		advance_held(r, take);
		size -= take;
		if (size > 0) {
			if (r->eof) return fail_truncated(ctx, orvoi_input_position(ctx), 0);
			rebase_window(r);
			// Skip functions take at most max_skip bytes; a one-byte read
			// after each full round proves the data really goes on, since
			// seeking past the end of a file succeeds.
			while (size > max_skip) {
				if (!r->skip_fn(r->read_user, (size_t)max_skip)) return fail_truncated(ctx, r->data_offset, 0);
				char byte;
				size_t n = r->read_fn ? r->read_fn(r->read_user, &byte, 1) : 0;
				if (n == SIZE_MAX) return orvoi_fail(ctx, "$IO error");
				if (n == 0) {
					r->eof = true;
					return fail_truncated(ctx, r->data_offset, 0);
				}
				if (n > 1) return fail_overlong_read(ctx, 1, n);
				size -= max_skip + 1;
				r->data_offset += max_skip + 1;
			}
			if (size > 0) {
				if (!r->skip_fn(r->read_user, (size_t)size)) return fail_truncated(ctx, r->data_offset, 0);
				r->data_offset += size;
			}
		}
		return orvoi_resume_progress(ctx);
	}

	size_t step = read_buffer_bytes(ctx);
	if (step < r->read_buffer_size) step = r->read_buffer_size;
	while (size > 0) {
		if (bytes_held(r) == 0) {
			size_t want = size < step ? (size_t)size : step;
			if (!orvoi_yield(ctx, want)) return false;
		}
		size_t held = bytes_held(r);
		size_t take = size < held ? (size_t)size : held;
		advance_held(r, take);
		size -= take;
	}
	return orvoi_resume_progress(ctx);
}

bool orvoi_read_to(orvoi_core_context *ctx, void *dst, size_t size)
{
	orvoi_read_state *r = &ctx->read;
	if (ahead_pending(r) && !join_ahead(ctx)) return false;
	size_t held = bytes_held(r);
	size_t take = size < held ? size : held;
	if (take > 0) memcpy(dst, r->data, take);
	advance_held(r, take);

	size_t got = take;
	if (got < size) {
		rebase_window(r);
		if (!r->read_fn || r->eof) return fail_truncated(ctx, orvoi_input_position(ctx), size - got);
		while (got < size) {
			size_t wanted = size - got;
			size_t n = r->read_fn(r->read_user, (char *)dst + got, wanted);
			if (n == SIZE_MAX) return orvoi_fail(ctx, "$IO error");
			if (n == 0) {
				r->eof = true;
				return fail_truncated(ctx, r->data_offset, size - got);
			}
			if (n > wanted) return fail_overlong_read(ctx, wanted, n);
			got += n;
			r->data_offset += n;
		}
	}
	return orvoi_resume_progress(ctx);
}
