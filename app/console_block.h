// The console lines of one conversion. Every line a conversion prints goes
// through its block: written straight to stdout and stderr when one file is
// converted at a time (so that a progress line redrawn in place still works
// on a terminal), or held until the conversion ends when several files are
// converted at once, so that each file's lines come out whole and in the
// order of the input list instead of mixed with the others'.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
// Checked as the C library's own printf is, on every system.
#define TESSARO_PRINTF_LIKE(format_at, args_at) __attribute__((format(printf, format_at, args_at)))
#else
#define TESSARO_PRINTF_LIKE(format_at, args_at)
#endif

enum console_stream : uint8_t {
	CONSOLE_OUT = 0, // standard output
	CONSOLE_ERR = 1, // standard error
};

// A run of held text bound for one stream: `text[begin, end)` of its block.
struct console_piece {
	console_stream stream;
	size_t begin;
	size_t end;
};

// Zero-initialised, a block writes straight through. A held block keeps its
// text until `console_print_held`; should its storage run out, it prints
// what it holds and writes straight through from then on, so that no line
// is ever lost.
struct console_block {
	bool held;
	char *text;
	size_t length;
	size_t capacity;
	console_piece *pieces;
	size_t piece_count;
	size_t piece_capacity;
};

// A block that writes straight through to stdout and stderr.
console_block console_direct();

// One block that writes straight through, for callers that print outside
// any batch (a direct block holds no state, so it can be shared).
console_block *console_stdio();

// A block that keeps its lines until `console_print_held`.
console_block console_held();

// True when the block writes straight to the console, where a line redrawn
// in place (with "\r") shows as it is drawn.
bool console_is_direct(const console_block *console);

// printf into the block, bound for standard output or standard error.
// Written straight through, each call is flushed (an error line so after
// the output lines before it) so that the lines keep their order on a
// shared console.
void console_out(console_block *console, const char *format, ...) TESSARO_PRINTF_LIKE(2, 3);
void console_err(console_block *console, const char *format, ...) TESSARO_PRINTF_LIKE(2, 3);

// Writes the held text to stdout and stderr, each piece to its stream in
// the order it was printed, and empties the block. Nothing for a block that
// writes straight through.
void console_print_held(console_block *console);

// Releases the block's storage; held text not printed is dropped.
void console_release(console_block *console);
