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

// Appends `length` bytes of text to the piece of `stream` that ends the
// block, or to a new one when the last piece is bound for the other stream.
bool hold(console_block *console, console_stream stream, const char *text, size_t length)
{
	console_piece *last = console->piece_count ? &console->pieces[console->piece_count - 1] : nullptr;
	bool joins = last && last->stream == stream;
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

void write_held(console_block *console, console_stream stream, const char *format, va_list args)
{
	char line[512];
	va_list again;
	va_copy(again, args);
	int length = vsnprintf(line, sizeof(line), format, args);
	bool kept = false;
	if (length >= 0 && (size_t)length < sizeof(line)) {
		kept = hold(console, stream, line, (size_t)length);
	} else if (length >= 0) {
		char *long_line = (char *)malloc((size_t)length + 1);
		if (long_line) {
			vsnprintf(long_line, (size_t)length + 1, format, again);
			kept = hold(console, stream, long_line, (size_t)length);
			free(long_line);
		}
	}
	if (!kept) {
		// Out of memory: the lines held so far and this one go out now,
		// out of turn but not lost.
		console_print_held(console);
		console->held = false;
		write_direct(stream, format, again);
	}
	va_end(again);
}

void write_line(console_block *console, console_stream stream, const char *format, va_list args)
{
	if (console->held) {
		write_held(console, stream, format, args);
	} else {
		write_direct(stream, format, args);
	}
}

} // namespace

console_block console_direct() { return console_block{}; }

console_block *console_stdio()
{
	static console_block direct = {};
	return &direct;
}

console_block console_held()
{
	console_block console = {};
	console.held = true;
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

void console_print_held(console_block *console)
{
	for (size_t i = 0; i < console->piece_count; i++) {
		const console_piece &piece = console->pieces[i];
		if (piece.stream == CONSOLE_ERR) fflush(stdout);
		FILE *file = stream_file(piece.stream);
		fwrite(console->text + piece.begin, 1, piece.end - piece.begin, file);
		fflush(file);
	}
	console->length = 0;
	console->piece_count = 0;
}

void console_release(console_block *console)
{
	free(console->text);
	free(console->pieces);
	*console = console_block{};
}
