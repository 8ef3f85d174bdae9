// The console lines of one conversion, written through or held.
#include "app/console_block.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t k_first_text_capacity = 512;
constexpr size_t k_first_piece_capacity = 8;

FILE *stream_file(console_stream stream) { return stream == CONSOLE_ERR ? stderr : stdout; }

void write_direct(console_stream stream, const char *format, va_list args)
{
	// An error line follows the output lines printed before it, whatever
	// the buffering of the two streams.
	if (stream == CONSOLE_ERR) fflush(stdout);
	FILE *file = stream_file(stream);
	vfprintf(file, format, args);
	fflush(file);
}

// Room for `more` bytes of text and a NUL after it; false when the storage
// cannot grow.
bool reserve_text(console_block *console, size_t more)
{
	if (more > (size_t)-1 / 2 - console->length) return false;
	size_t needed = console->length + more + 1;
	if (needed <= console->capacity) return true;
	size_t capacity = console->capacity ? console->capacity : k_first_text_capacity;
	while (capacity < needed) capacity *= 2;
	char *larger = (char *)realloc(console->text, capacity);
	if (!larger) return false;
	console->text = larger;
	console->capacity = capacity;
	return true;
}

bool reserve_piece(console_block *console)
{
	if (console->piece_count < console->piece_capacity) return true;
	size_t capacity = console->piece_capacity ? console->piece_capacity * 2 : k_first_piece_capacity;
	if (capacity > (size_t)-1 / sizeof(console_piece)) return false;
	console_piece *larger = (console_piece *)realloc(console->pieces, capacity * sizeof(console_piece));
	if (!larger) return false;
	console->pieces = larger;
	console->piece_capacity = capacity;
	return true;
}

// Appends `length` bytes of text of kind `stream`: to the piece that ends
// the block when it is of the same printed stream, else as a new piece
// (every note is a piece of its own).
bool keep(console_block *console, console_stream stream, const char *text, size_t length)
{
	console_piece *last = console->piece_count ? &console->pieces[console->piece_count - 1] : nullptr;
	bool joins = last && last->stream == stream && stream <= CONSOLE_ERR;
	if (!joins && !reserve_piece(console)) return false;
	if (!reserve_text(console, length)) return false;
	memcpy(console->text + console->length, text, length);
	size_t begin = console->length;
	console->length += length;
	console->text[console->length] = '\0';
	if (joins) {
		last->end = console->length;
	} else {
		console->pieces[console->piece_count++] = console_piece{stream, begin, console->length};
	}
	return true;
}

// The text of one call, formatted: in `line` when it fits, else in a heap
// copy that the caller frees (`*heap`). Null when it cannot be formatted.
const char *format_text(char *line, size_t line_size, char **heap, size_t *length, const char *format, va_list args)
{
	*heap = nullptr;
	va_list again;
	va_copy(again, args);
	int n = vsnprintf(line, line_size, format, args);
	const char *text = nullptr;
	if (n >= 0 && (size_t)n < line_size) {
		text = line;
	} else if (n >= 0) {
		*heap = (char *)malloc((size_t)n + 1);
		if (*heap) {
			vsnprintf(*heap, (size_t)n + 1, format, again);
			text = *heap;
		}
	}
	va_end(again);
	*length = text ? (size_t)n : 0;
	return text;
}

void write_text(console_stream stream, const char *text, size_t length)
{
	// An error line follows the output lines printed before it, whatever
	// the buffering of the two streams.
	if (stream == CONSOLE_ERR) fflush(stdout);
	FILE *file = stream_file(stream);
	fwrite(text, 1, length, file);
	fflush(file);
}

// Prints or holds one text bound for `stream`.
void put_text(console_block *console, console_stream stream, const char *text, size_t length)
{
	if (!console->held) {
		write_text(stream, text, length);
	} else if (!keep(console, stream, text, length)) {
		// Out of memory: the lines held so far and this one go out now,
		// out of turn but not lost.
		console_print_held(console);
		console->held = false;
		write_text(stream, text, length);
	}
}

void put_note(console_block *console, console_stream kind, const char *text, size_t length)
{
	if (console->keeps_notes && !keep(console, kind, text, length)) console->keeps_notes = false;
}

void write_line(console_block *console, console_stream stream, const char *format, va_list args)
{
	bool noted = stream == CONSOLE_ERR && console->keeps_notes;
	if (!console->held && !noted) {
		write_direct(stream, format, args);
		return;
	}
	va_list again;
	va_copy(again, args);
	char line[512];
	char *heap = nullptr;
	size_t length = 0;
	const char *text = format_text(line, sizeof(line), &heap, &length, format, args);
	if (text) {
		put_text(console, stream, text, length);
		if (noted) put_note(console, CONSOLE_NOTE_ERROR, text, length);
		free(heap);
	} else {
		// Out of memory for a long line: it is printed all the same.
		console_print_held(console);
		console->held = false;
		console->keeps_notes = false;
		write_direct(stream, format, again);
	}
	va_end(again);
}

} // namespace

console_block console_direct()
{
	console_block console = {};
	console.keeps_notes = true;
	return console;
}

console_block *console_stdio()
{
	static console_block direct = {};
	return &direct;
}

console_block console_held()
{
	console_block console = {};
	console.held = true;
	console.keeps_notes = true;
	return console;
}

bool console_is_direct(const console_block *console) { return !console->held; }

void console_out(console_block *console, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	write_line(console, CONSOLE_OUT, format, args);
	va_end(args);
}

void console_err(console_block *console, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	write_line(console, CONSOLE_ERR, format, args);
	va_end(args);
}

void console_warn(console_block *console, const char *format, ...)
{
	char line[512];
	char *heap = nullptr;
	size_t length = 0;
	va_list args;
	va_start(args, format);
	const char *text = format_text(line, sizeof(line), &heap, &length, format, args);
	va_end(args);
	if (!text) {
		console_out(console, "      (a warning did not fit in memory)\n");
		return;
	}
	put_note(console, CONSOLE_NOTE_WARNING, text, length);
	console_out(console, "      (%s)\n", text);
	free(heap);
}

void console_print_held(console_block *console)
{
	if (!console->held) return;
	for (size_t i = 0; i < console->piece_count; i++) {
		const console_piece &piece = console->pieces[i];
		if (piece.stream <= CONSOLE_ERR) write_text(piece.stream, console->text + piece.begin, piece.end - piece.begin);
	}
}

void console_release(console_block *console)
{
	free(console->text);
	free(console->pieces);
	*console = console_block{};
}
