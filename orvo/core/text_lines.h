// Line-oriented text through the read window: runs of whole lines for the
// readers of plain text formats (ASCII STL, PLY and OFF), and a cursor that
// walks a run token by token while it counts lines. Line ends are LF, CRLF
// and CR alone, so that the line a failure names is the line an editor
// shows.
#pragma once

#include "orvo/core/core_context.h"

// Bytes of one line the readers accept: a longer line is no model text
// (a binary file, or no line ends at all), and reading on would hold it
// all in memory.
constexpr size_t ORVOI_MAX_TEXT_LINE = (size_t)256 << 20;

// The size of the whole input in bytes, or 0 when the stream does not
// tell it.
uint64_t orvoi_input_size(orvoi_core_context *ctx);

// Up to `want` bytes at the read position, in the window; `*got` is fewer
// only at the end of the input. Null after a failure (read error).
const char *orvoi_window_up_to(orvoi_core_context *ctx, size_t want, size_t *got);

// A run of whole lines at the read position: `size` bytes ending after a
// line end, or everything left when `at_end`. The caller consumes the run
// (`orvoi_consume`) once it is read.
struct orvoi_text_run {
	const char *data;
	size_t size;
	bool at_end;
};

// The next run: about `want` bytes, more when a single line is longer (up
// to ORVOI_MAX_TEXT_LINE, then "Line too long" naming `line`).
bool orvoi_next_text_run(orvoi_core_context *ctx, size_t want, uint64_t line, orvoi_text_run *run);

// Walks runs of text: `p` the next byte, `line` its 1-based line.
struct orvoi_text_cursor {
	const char *p;
	const char *end;
	uint64_t line;
	// The previous run ended in CR: an LF that starts the next run ends
	// the same line.
	bool after_cr;
};

inline bool orvoi_is_line_end(char c) { return c == '\n' || c == '\r'; }
inline bool orvoi_is_inline_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Starts the cursor on a new run.
inline void orvoi_cursor_begin_run(orvoi_text_cursor *c, const orvoi_text_run *run)
{
	c->p = run->data;
	c->end = run->data + run->size;
	if (c->after_cr && c->p < c->end && *c->p == '\n') c->p++;
	c->after_cr = false;
}

inline void orvoi_cursor_skip_blanks(orvoi_text_cursor *c)
{
	while (c->p < c->end && orvoi_is_inline_blank(*c->p)) c->p++;
}

// True at the end of the line (or of the run).
inline bool orvoi_cursor_at_line_end(const orvoi_text_cursor *c) { return c->p == c->end || orvoi_is_line_end(*c->p); }

// Moves past the line end at the cursor (which must be at one or at the
// end of the run) and counts the line.
inline void orvoi_cursor_end_line(orvoi_text_cursor *c)
{
	if (c->p == c->end) return;
	if (*c->p++ == '\r') {
		if (c->p < c->end && *c->p == '\n') {
			c->p++;
		} else if (c->p == c->end) {
			c->after_cr = true;
		}
	}
	c->line++;
}

// Moves to the start of the next line, whatever is left of this one.
inline void orvoi_cursor_next_line(orvoi_text_cursor *c)
{
	while (c->p < c->end && !orvoi_is_line_end(*c->p)) c->p++;
	orvoi_cursor_end_line(c);
}

// The next token of the line: blanks skipped, then bytes up to a blank or
// the line end. Empty at the line end.
inline size_t orvoi_cursor_token(orvoi_text_cursor *c, const char **token)
{
	orvoi_cursor_skip_blanks(c);
	const char *start = c->p;
	while (c->p < c->end && !orvoi_is_inline_blank(*c->p) && !orvoi_is_line_end(*c->p)) c->p++;
	*token = start;
	return (size_t)(c->p - start);
}

// A token of the file as a message shows it: in double quotes, cut after
// 32 bytes ("..." then follows), control bytes as \xNN so that a file
// cannot drive the user's terminal; "the end of the line" for an empty
// token. `out` holds `size` bytes (at least 160 fit any token).
void orvoi_quote_token(char *out, size_t size, const char *token, size_t length, const char *empty);

// True when the token is `word` (lower case) in any ASCII case.
bool orvoi_token_is(const char *token, size_t length, const char *word);
