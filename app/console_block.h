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
	CONSOLE_OUT = 0, // held text for standard output
	CONSOLE_ERR = 1, // held text for standard error
	// Kept, never printed: what the batch report tells of the file.
	CONSOLE_NOTE_WARNING = 2, // the text of one `console_warn` line
	CONSOLE_NOTE_ERROR = 3,   // the text of one `console_err` call, as printed
};

// A run of text of one kind: `text[begin, end)` of its block.
struct console_piece {
	console_stream stream;
	size_t begin;
	size_t end;
};

// Zero-initialised, a block writes straight through and keeps nothing. A
// held block keeps its text until `console_print_held`; should its storage
// run out, it prints what it holds and writes straight through from then
// on, so that no line is ever lost. A block that keeps notes also keeps
// the text of every warning and error line for the batch report (pieces of
// the two note kinds), as far as its storage allows.
struct console_block {
	bool held;
	bool keeps_notes;
	char *text;
	size_t length;
	size_t capacity;
	console_piece *pieces;
	size_t piece_count;
	size_t piece_capacity;
};

// A block that writes straight through to stdout and stderr and keeps the
// notes.
console_block console_direct();

// One block that writes straight through, for callers that print outside
// any batch (a direct block holds no state, so it can be shared).
console_block *console_stdio();

// A block that keeps its lines until `console_print_held`, and the notes.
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

// A warning about a file that converted all the same: printed on standard
// output as a note under the result, "      (" text ")", and kept as a
// note.
void console_warn(console_block *console, const char *format, ...) TESSARO_PRINTF_LIKE(2, 3);

// Writes the held text to stdout and stderr, each piece to its stream in
// the order it was printed. Nothing for a block that writes straight
// through. The block keeps its text (and its notes) until released.
void console_print_held(console_block *console);

// Releases the block's storage; held text not printed is dropped. The
// block then writes straight through as a zero-initialised one.
void console_release(console_block *console);
