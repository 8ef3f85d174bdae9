// The input side of a load: the read window that parsers read directly,
// progress and cancel, the openers behind `orvo_open_file`,
// `orvo_default_open_file` and `orvo_open_memory`, and the names under
// which the main file and the files it refers to are known.
//
// The window: `ctx->read.data` points at the next unread byte;
// `yield_size` bytes there may be read without asking, and `data_size` more
// bytes are already held after them. A parser checks `yield_size`, reads,
// and calls `orvoi_consume`; when it needs more it calls `orvoi_yield`,
// which may move the held bytes (earlier pointers into the window become
// invalid). Nothing assumes the input fits in memory: the buffer holds only
// a window, big arrays go straight to their destination with
// `orvoi_read_to`, and `orvoi_skip` passes over any amount.
//
// Set-up contract (orvo/load/load.cpp): a memory load points `data_begin` and `data`
// at the block with `data_size` its size and no read function; a stream
// load copies the stream's functions and, for a prefix, points `data_begin`
// and `data` at the prefix; `read_buffer` is then null (size 0) and is
// allocated by the first refill, so the caller's bytes are never written.
#pragma once

#include "orvo/core/file_open.h"
#include "orvo/core/error.h"

#include <stdio.h>

struct orvoi_core_context;

// The input state of a load: the stream, the read buffer and the window
// that parsers read directly.
// Room for the place text of a failure: the position (64) and " in " with a
// path (256).
constexpr size_t ORVOI_PLACE_TEXT_SIZE = 64 + 4 + 256;

// Writes the place of a failure at input byte `offset` ("at byte 48213 in
// Objects/Geometry") into `buffer` and returns its length.
typedef size_t orvoi_describe_place_fn(const orvoi_core_context *ctx, uint64_t offset, char *buffer, size_t size);

struct orvoi_read_state {
	orvo_read_fn *read_fn;
	orvo_skip_fn *skip_fn;
	orvo_size_fn *size_fn;
	orvo_close_fn *close_fn;
	void *read_user;

	char *read_buffer;
	size_t read_buffer_size;
	const char *data_begin;
	const char *data;  // current read position
	size_t yield_size; // bytes readable at `data` without asking
	size_t data_size;  // bytes held after the window
	uint64_t data_offset; // input bytes before `data_begin`
	bool eof;
	// Text formats count the line feeds of the bytes the window drops, so
	// that a failure can name its line without the parsers counting lines.
	bool count_lines;
	uint64_t lines_before; // line feeds before `data_begin`
	// Set by a reader that knows more of a place than its byte (the FBX
	// node path, or the line of a text file), so that a truncation found
	// down here says it as the reader's own failures do; null: "at byte N".
	orvoi_describe_place_fn *describe_place;

	// Bytes read ahead (orvoi_read_ahead): `ahead_size` bytes that follow
	// the held ones, at `ahead_buffer + ahead_front`, and how the reading
	// ended when it met the end of the input or a failed read.
	char *ahead_buffer;
	size_t ahead_capacity;
	size_t ahead_front;
	size_t ahead_size;
	uint8_t ahead_end; // ORVOI_AHEAD_*
	size_t ahead_wanted, ahead_got; // ORVOI_AHEAD_OVERLONG: the read's figures

	uint64_t progress_bytes_total;
	size_t progress_interval;
	uint64_t latest_progress_bytes;
	orvo_progress_cb progress_cb;
};

// Ensures `size` bytes at `data` (`yield_size` >= size) and reports
// progress. Null after a failure ("Truncated file", "Empty file", "IO
// error", "Cancelled").
const char *orvoi_yield(orvoi_core_context *ctx, size_t size);
// Makes at least `size` bytes available at the start of the buffer when the
// input has them; only called while fewer are held. Not `required`: at the
// end of the input it succeeds with what there is and marks the end. The
// window is left empty: everything held counts as `data_size`.
bool orvoi_refill(orvoi_core_context *ctx, size_t size, bool required);
// How reading ahead ended short of what it asked for.
enum : uint8_t {
	ORVOI_AHEAD_OPEN = 0,     // the input goes on
	ORVOI_AHEAD_EOF = 1,      // the end of the input
	ORVOI_AHEAD_IO_ERROR = 2, // a read failed
	ORVOI_AHEAD_OVERLONG = 3, // a read told more bytes than asked for
};
// Reads the input that follows the held bytes into a block of its own
// while worker tasks still read the window: nothing held moves. The next
// refill (or skip, or direct read) takes the block in place of reading,
// and names a failed read as it would have named it. `front` is the
// number of held bytes the caller expects to be left then (the end of a
// line or element); the block keeps room for them before the bytes read
// ahead, so that they are joined without moving the block. Reads nothing
// when a block is pending, the input is a memory block or its end was
// met, or `front` leaves no room to speak of. False when the load fails
// (out of memory).
bool orvoi_read_ahead(orvoi_core_context *ctx, size_t front);
// Advances past `size` bytes of the window (at most `yield_size`).
void orvoi_consume(orvoi_core_context *ctx, size_t size);
// Passes over `size` input bytes, through the stream's skip function in
// rounds when it has one.
bool orvoi_skip(orvoi_core_context *ctx, uint64_t size);
// Copies the next `size` input bytes to `dst`: held bytes first, the rest
// straight from the stream.
bool orvoi_read_to(orvoi_core_context *ctx, void *dst, size_t size);
// Calls `on_progress` with the current position; false (and "Cancelled")
// when the caller cancels.
bool orvoi_report_progress(orvoi_core_context *ctx);
// Rebuilds the window after the held bytes changed outside `orvoi_yield`
// and reports progress when the position moved by a step since the last
// report.
bool orvoi_resume_progress(orvoi_core_context *ctx);
// Input bytes before `data`.
uint64_t orvoi_input_position(const orvoi_core_context *ctx);
// The 1-based line of the read position, for inputs read with
// `count_lines` set from their start (0 otherwise). Counts the held bytes
// before the position: meant for failure messages, not for every token.
uint64_t orvoi_input_line(const orvoi_core_context *ctx);

// What `orvo_open_file_info::context` points at: openers that allocate do
// so through the load's temp allocator, so the load counts their memory.
struct orvo_open_file_context_data {
	orvoi_allocator *ator;
	// The folder the file must stay in; null data for the main file.
	orvo_string root = {nullptr, 0};
	// Filled by the built-in opener when it fails.
	orvoi_open_failure failure = {};
};

// Opens `path` through the load's `on_open_file` with an open-file context
// on the temp allocator. `original` is the name as the referring file wrote
// it. Returns false when the opener did; the caller names the failure.
// Files other than the main one are opened with `root`, the folder they
// must stay in: the built-in opener enforces it, a caller's opener sees it
// as `info->root_folder` (null data: the main file, no root). `why`
// (optional) receives the built-in opener's cause of a failure.
bool orvoi_open_file_cb(orvoi_core_context *ctx, orvo_stream *stream, const char *path, size_t path_len,
                        orvo_string original, orvo_open_file_type type, orvo_string root, orvoi_open_failure *why);

// `orvo_open_memory` for a load: the stream's state is allocated from
// `parent` (which must outlive the stream) instead of a private allocator.
bool orvoi_open_memory_with(orvo_stream *stream, const void *data, size_t data_size,
                            const orvo_open_memory_options *options, orvoi_allocator *parent, orvo_error *error);

// Converts a UTF-8 path to UTF-16 for the Windows file API, tolerating
// invalid input: a byte that cannot start a sequence becomes the pair
// 0xD7BF 0xDFFF (which names no file), a sequence cut off by the end gives
// its bits so far as one unit, and continuation bytes are not checked.
// `dst` must hold 2 * `length` units (no terminator is written). Returns
// the units written.
size_t orvoi_utf8_to_utf16(uint16_t *dst, const char *src, size_t length);

// The input stages of a load, in the order the pipeline runs them: the main
// file opened when the load was given a path, the progress total measured,
// and the input closed at the end of every load.
bool orvoi_open_main_file(orvoi_core_context *ctx);
bool orvoi_begin_progress(orvoi_core_context *ctx);
void orvoi_close_input(orvoi_core_context *ctx);
// A stream over an open FILE; `close_file` false leaves the file open.
void orvoi_stdio_stream(orvo_stream *out, FILE *file, bool close_file);
