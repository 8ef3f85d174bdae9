// The batch report: one JSON object per file, one a line, so that reports of
// many runs and machines merge by putting their lines together.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "app/batch.h"
#include "app/console_block.h"

namespace {

// A growing text; once a step runs out of memory it stays failed.
struct json_text {
	char *data;
	size_t length;
	size_t capacity;
	bool failed;
};

bool reserve(json_text *json, size_t more)
{
	if (json->failed) return false;
	if (more > (size_t)-1 / 2 - json->length) {
		json->failed = true;
		return false;
	}
	size_t needed = json->length + more + 1;
	if (needed <= json->capacity) return true;
	size_t capacity = json->capacity ? json->capacity : 256;
	while (capacity < needed) capacity *= 2;
	char *larger = (char *)realloc(json->data, capacity);
	if (!larger) {
		json->failed = true;
		return false;
	}
	json->data = larger;
	json->capacity = capacity;
	return true;
}

void append(json_text *json, const char *text, size_t length)
{
	if (!reserve(json, length)) return;
	memcpy(json->data + json->length, text, length);
	json->length += length;
	json->data[json->length] = '\0';
}

void append_text(json_text *json, const char *text) { append(json, text, strlen(text)); }

void append_format(json_text *json, const char *format, ...) TESSARO_PRINTF_LIKE(2, 3);
void append_format(json_text *json, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	va_list again;
	va_copy(again, args);
	int length = vsnprintf(nullptr, 0, format, args);
	va_end(args);
	if (length < 0) {
		json->failed = true;
	} else if (reserve(json, (size_t)length)) {
		vsnprintf(json->data + json->length, (size_t)length + 1, format, again);
		json->length += (size_t)length;
	}
	va_end(again);
}

// The length of the well-formed UTF-8 sequence at `p` (of `left` bytes), or
// 0 when the byte there starts none: overlong forms, surrogates and values
// past U+10FFFF are refused as a JSON reader would.
size_t utf8_sequence_length(const unsigned char *p, size_t left)
{
	unsigned char c = p[0];
	size_t length;
	uint32_t value;
	if (c < 0x80) return 1;
	if (c >= 0xC2 && c <= 0xDF) {
		length = 2;
		value = c & 0x1Fu;
	} else if (c >= 0xE0 && c <= 0xEF) {
		length = 3;
		value = c & 0x0Fu;
	} else if (c >= 0xF0 && c <= 0xF4) {
		length = 4;
		value = c & 0x07u;
	} else {
		return 0;
	}
	if (left < length) return 0;
	for (size_t i = 1; i < length; i++) {
		if ((p[i] & 0xC0) != 0x80) return 0;
		value = (value << 6) | (p[i] & 0x3Fu);
	}
	if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF) return 0;
	if (value >= 0xD800 && value <= 0xDFFF) return 0;
	return length;
}

// `length` bytes of `text` as a JSON string. Bytes that are no UTF-8 (a
// file name on a system that allows any bytes) become U+FFFD, so that the
// line stays valid JSON; the name then only identifies the file as far as
// its readable part does.
void append_string(json_text *json, const char *text, size_t length)
{
	append(json, "\"", 1);
	const unsigned char *p = (const unsigned char *)text;
	size_t i = 0;
	while (i < length) {
		unsigned char c = p[i];
		if (c == '"' || c == '\\') {
			char escaped[2] = {'\\', (char)c};
			append(json, escaped, 2);
			i++;
		} else if (c == '\n') {
			append(json, "\\n", 2);
			i++;
		} else if (c == '\t') {
			append(json, "\\t", 2);
			i++;
		} else if (c < 0x20 || c == 0x7F) {
			append_format(json, "\\u%04x", c);
			i++;
		} else {
			size_t n = utf8_sequence_length(p + i, length - i);
			if (n == 0) {
				append(json, "\xEF\xBF\xBD", 3);
				i++;
			} else {
				append(json, text + i, n);
				i += n;
			}
		}
	}
	append(json, "\"", 1);
}

void append_field_string(json_text *json, const char *name, const char *value)
{
	append_format(json, ",\"%s\":", name);
	if (value) {
		append_string(json, value, strlen(value));
	} else {
		append_text(json, "null");
	}
}

// The readable text of an error note: each line without the indent and
// the "! " mark of the console, without the line ends at the end.
void append_note_lines(json_text *json, const char *text, size_t length)
{
	// A library error text ends in a line end of its own.
	while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) length--;
	size_t at = 0;
	bool first = true;
	while (at < length) {
		const char *end = (const char *)memchr(text + at, '\n', length - at);
		size_t line_end = end ? (size_t)(end - text) : length;
		size_t begin = at;
		while (begin < line_end && text[begin] == ' ') begin++;
		if (line_end - begin >= 2 && text[begin] == '!' && text[begin + 1] == ' ') begin += 2;
		if (!first) append(json, "\n", 1);
		append(json, text + begin, line_end - begin);
		first = false;
		at = line_end + 1;
	}
}

// The notes of `kind` as one text each, the readable lines of error notes
// joined into one text.
void append_notes(json_text *json, const console_block *console, console_stream kind, bool as_list)
{
	json_text joined = {};
	bool any = false;
	for (size_t i = 0; console && i < console->piece_count; i++) {
		const console_piece &piece = console->pieces[i];
		if (piece.stream != kind) continue;
		const char *text = console->text + piece.begin;
		size_t length = piece.end - piece.begin;
		if (as_list) {
			if (any) append(json, ",", 1);
			json_text one = {};
			append_note_lines(&one, text, length);
			append_string(json, one.data ? one.data : "", one.length);
			if (one.failed) json->failed = true;
			free(one.data);
		} else {
			if (any) append(&joined, "\n", 1);
			append_note_lines(&joined, text, length);
		}
		any = true;
	}
	if (!as_list) {
		if (joined.failed) json->failed = true;
		if (any) {
			append_string(json, joined.data ? joined.data : "", joined.length);
		} else {
			append_text(json, "null");
		}
		free(joined.data);
	}
}

constexpr const char *k_status_names[] = {"ok", "failed", "skipped"};

} // namespace

char *batch_report_line(const batch_entry *entry)
{
	json_text json = {};
	append_text(&json, "{\"input\":");
	append_string(&json, entry->input, strlen(entry->input));
	append_field_string(&json, "output", entry->output);
	append_field_string(&json, "status", k_status_names[entry->status]);
	const conversion_result &r = entry->result;
	append_format(&json, ",\"triangles\":%llu,\"meshes\":%llu", (unsigned long long)r.triangles,
	              (unsigned long long)r.meshes);
	if (r.checked) {
		// In pieces: each fits the formatter's short buffer.
		const model_check &c = r.check;
		append_format(&json, ",\"check\":{\"closed\":%s,\"open_edges\":%llu", c.open_edges == 0 ? "true" : "false",
		              (unsigned long long)c.open_edges);
		append_format(&json, ",\"overshared_edges\":%llu,\"shells\":%llu", (unsigned long long)c.overshared_edges,
		              (unsigned long long)c.shells);
		append_format(&json, ",\"open_shells\":%llu,\"inside_out_shells\":%llu}", (unsigned long long)c.open_shells,
		              (unsigned long long)c.inside_out_shells);
	}
	// A file that converted has no failure: whatever it printed on the
	// error stream (the STL count limit passed) is a warning about it.
	append_text(&json, ",\"warnings\":[");
	json_text warnings = {};
	append_notes(&warnings, entry->console, CONSOLE_NOTE_WARNING, true);
	if (entry->status == BATCH_CONVERTED) {
		json_text errors = {};
		append_notes(&errors, entry->console, CONSOLE_NOTE_ERROR, true);
		if (warnings.length > 0 && errors.length > 0) append(&warnings, ",", 1);
		if (errors.data) append(&warnings, errors.data, errors.length);
		if (errors.failed) warnings.failed = true;
		free(errors.data);
	}
	if (warnings.data) append(&json, warnings.data, warnings.length);
	if (warnings.failed) json.failed = true;
	free(warnings.data);
	append_text(&json, "],\"failure\":");
	if (entry->status == BATCH_FAILED) {
		append_notes(&json, entry->console, CONSOLE_NOTE_ERROR, false);
	} else {
		append_text(&json, "null");
	}
	append_format(&json, ",\"bytes_read\":%llu,\"bytes_written\":%llu,\"seconds\":%.4f}\n",
	              (unsigned long long)r.bytes_read, (unsigned long long)r.bytes_written, entry->seconds);
	if (json.failed) {
		free(json.data);
		return nullptr;
	}
	return json.data;
}
