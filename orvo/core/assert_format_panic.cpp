// Assertions, the small message formatter and panics: the parts of error
// reporting that need no memory and no load context, so that pure query
// functions (triangulation, math) can use them on their own.

#include "orvo/core/assert_format_panic.h"

#include <stdio.h>
#include <stdlib.h>

// Formats text into fixed buffers and reports failures that need no load context. The formatter
// reads a small printf subset and sends its output through a cursor that drops whatever does not
// fit, so an overlong message is cut, not refused. A panic builds its text on the stack with that
// formatter, then fills the caller's record or, given none, prints to stderr and asserts. A failed
// assertion prints its location and aborts.
[[noreturn]] void orvoi_assert_fail(const char *expression, const char *file, int line)
{
	fprintf(stderr, "%s:%d: orvo assertion failed: %s\n", file, line, expression);
	fflush(stderr);
	abort();
}

// -- Formatter ---------------------------------------------------------------

namespace {

struct format_out {
	char *buffer;
	size_t size;
	size_t length; // characters kept, at most size - 1
};

void put_chars(format_out *out, const char *data, size_t count)
{
	if (out->size == 0) return;
	// One byte stays reserved for the terminator, and length never passes size - 1, so this cannot
	// wrap: size 8 with 5 characters kept leaves room for 2.
	size_t room = out->size - 1 - out->length;
	if (count > room) count = room;
	memcpy(out->buffer + out->length, data, count);
	out->length += count;
}

void put_padded(format_out *out, const char *data, size_t count, int32_t width)
{
	// Width counts bytes and pads on the left; longer text is not cut.
	for (int32_t i = (int32_t)count; i < width; i++) put_chars(out, " ", 1);
	put_chars(out, data, count);
}

} // namespace

size_t orvoi_vformat(char *buffer, size_t size, const char *fmt, va_list args)
{
	format_out out = {buffer, size, 0};
	for (const char *p = fmt; *p; p++) {
		if (*p != '%') {
			put_chars(&out, p, 1);
			continue;
		}
		p++;
		if (*p == '%') {
			put_chars(&out, "%", 1);
			continue;
		}
		int32_t width = 0, precision = -1;
		if (*p == '*') {
			width = va_arg(args, int32_t);
			p++;
		}
		if (p[0] == '.' && p[1] == '*') {
			precision = va_arg(args, int32_t);
			p += 2;
		}
		bool wide = false;
		if (*p == 'z') {
			wide = true;
			p++;
		}
		char digits[24];
		if (*p == 's') {
			const char *str = va_arg(args, const char *);
			// With a precision the text need not be terminated: look no
			// further than the precision allows.
			const char *end = precision >= 0 ? (const char *)memchr(str, 0, (size_t)precision) : nullptr;
			size_t length = precision < 0 ? strlen(str) : end ? (size_t)(end - str) : (size_t)precision;
			put_padded(&out, str, length, width);
		} else if (*p == 'u') {
			uint64_t value = wide ? (uint64_t)va_arg(args, size_t) : (uint64_t)va_arg(args, uint32_t);
			size_t n = 0;
			do {
				digits[sizeof(digits) - 1 - n++] = (char)('0' + value % 10);
				value /= 10;
			} while (value);
			put_padded(&out, digits + sizeof(digits) - n, n, width);
		} else {
			orvoi_assert(0 && "Bad printf format");
		}
	}
	if (size > 0) buffer[out.length] = '\0';
	return out.length;
}

size_t orvoi_format(char *buffer, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	size_t length = orvoi_vformat(buffer, size, fmt, args);
	va_end(args);
	return length;
}

// -- Panics ------------------------------------------------------------------

void orvoi_panicf(orvo_panic_record *panic, const char *fmt, ...)
{
	if (panic && panic->raised) return; // the first message is kept
	char text[128];
	va_list args;
	va_start(args, fmt);
	size_t length = orvoi_vformat(text, sizeof(text), fmt, args);
	va_end(args);
	if (!panic) {
		fprintf(stderr, "orvo panic: %s\n", text);
		orvoi_assert(false && "orvo panic: See stderr for more information");
	}
	panic->raised = true;
	memcpy(panic->text, text, length + 1);
	panic->text_bytes = length;
}
