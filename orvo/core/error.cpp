// Error records, their public text, and warnings.
//
// Every failing routine records a reason and returns false; callers pass
// the failure up. Only the first named reason of a load survives, so the
// innermost cause reaches the user rather than a vague outer one.
// Assertions, the message formatter and panics, which need neither memory
// nor a load context, are in assert_format_panic.cpp.

#include "orvo/core/error.h"

#include "orvo/core/core_context.h"

#include <stdio.h>

// The fixed message of each error code but ORVO_ERROR_UNKNOWN (any other
// text); the code of a failure is derived from its message at the end of
// the load.
struct error_code_message {
	orvo_error_code code;
	const char *message;
};
// Messages are matched by their whole text, without the leading '$' that marks a named reason at
// the place of failure: "$Out of memory" is stored as "Out of memory" and yields
// ORVO_ERROR_OUT_OF_MEMORY. Rewording one side alone turns the code into ORVO_ERROR_UNKNOWN.
static constexpr error_code_message error_code_messages[] = {
    {ORVO_ERROR_FILE_NOT_FOUND, "File not found"},
    {ORVO_ERROR_EMPTY_FILE, "Empty file"},
    {ORVO_ERROR_EXTERNAL_FILE_NOT_FOUND, "External file not found"},
    {ORVO_ERROR_OUT_OF_MEMORY, "Out of memory"},
    {ORVO_ERROR_MEMORY_LIMIT, "Memory limit exceeded"},
    {ORVO_ERROR_ALLOCATION_LIMIT, "Allocation limit exceeded"},
    {ORVO_ERROR_TRUNCATED_FILE, "Truncated file"},
    {ORVO_ERROR_IO, "IO error"},
    {ORVO_ERROR_CANCELLED, "Cancelled"},
    {ORVO_ERROR_UNRECOGNIZED_FILE_FORMAT, "Unrecognized file format"},
    {ORVO_ERROR_INVALID_UTF8, "Invalid UTF-8"},
    {ORVO_ERROR_BAD_INDEX, "Bad index"},
    {ORVO_ERROR_NODE_DEPTH_LIMIT, "Node depth limit exceeded"},
    {ORVO_ERROR_UNSAFE_OPTIONS, "Unsafe options"},
};

static orvo_error_code error_code_from_message(const char *message)
{
	for (const error_code_message &entry : error_code_messages) {
		if (strcmp(message, entry.message) == 0) return entry.code;
	}
	if (strcmp(message, "External file refused") == 0) return ORVO_ERROR_EXTERNAL_FILE_REFUSED;
	return ORVO_ERROR_UNKNOWN;
}

// Rewrites `text` in place and returns its new length without the terminator. `capacity` counts
// the terminator, and input past 256 bytes is dropped. The source is copied first because an
// escape is four times as long as its byte and would overwrite input not yet read: "a" plus a line
// feed (2 bytes) becomes "a\x0a" (5 bytes).
size_t orvoi_escape_controls(char *text, size_t length, size_t capacity)
{
	if (capacity == 0) return 0;
	char source[256];
	if (length > sizeof(source)) length = sizeof(source);
	memcpy(source, text, length);
	static constexpr char hex[] = "0123456789abcdef";
	size_t out = 0;
	for (size_t i = 0; i < length; i++) {
		unsigned char c = (unsigned char)source[i];
		// C0 controls, DEL, and the C1 controls of UTF-8 (0xC2 0x80 to 0x9F),
		// which some terminals take as the start of a command too.
		bool c1 = c == 0xC2 && i + 1 < length && (unsigned char)source[i + 1] >= 0x80 &&
		          (unsigned char)source[i + 1] <= 0x9F;
		if (c >= 32 && c != 127 && !c1) {
			if (out + 1 >= capacity) break;
			text[out++] = (char)c;
			continue;
		}
		size_t units = c1 ? 2 : 1;
		// An escape is written whole or not at all, with one byte kept for the terminator. At
		// capacity 256 a one-byte control still fits at position 251 (ending at 255) but not at
		// 252. A C1 control needs eight bytes, four for each of its two.
		if (out + 4 * units >= capacity) break;
		for (size_t k = 0; k < units; k++) {
			unsigned char b = (unsigned char)source[i + k];
			text[out++] = '\\';
			text[out++] = 'x';
			text[out++] = hex[b >> 4];
			text[out++] = hex[b & 15];
		}
		i += units - 1;
	}
	text[out] = '\0';
	return out;
}

// Only a message starting with '$' is recorded, and only while none is set; any other text, or
// null, just passes the failure on. The pointer is kept, not the text, so messages must outlive
// the error record, as string literals do.
bool orvoi_fail_error(orvo_error *error, const char *message)
{
	if (error && message && message[0] == '$' && !error->message.data) {
		error->message.data = message + 1;
		error->message.length = strlen(message + 1);
	}
	return false;
}

bool orvoi_vfail_error_detail(orvo_error *error, const char *message, const char *fmt, va_list args)
{
	// Checked before the detail is touched: a later failure would otherwise replace the detail
	// that belongs to the first recorded message.
	if (!error || error->message.data || !message || message[0] != '$') return orvoi_fail_error(error, message);
	size_t length = orvoi_vformat(error->detail, sizeof(error->detail), fmt, args);
	orvoi_utf8_repair_in_place(error->detail, length);
	error->detail_length = orvoi_escape_controls(error->detail, length, sizeof(error->detail));
	return orvoi_fail_error(error, message);
}

bool orvoi_fail_error_detail(orvo_error *error, const char *message, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	orvoi_vfail_error_detail(error, message, fmt, args);
	va_end(args);
	return false;
}

// Replaces the detail whether or not a message is recorded. A `length` of SIZE_MAX means that
// `data` is null-terminated.
void orvoi_set_error_detail(orvo_error *error, const char *data, size_t length)
{
	if (!error) return;
	if (length == SIZE_MAX) length = strlen(data);
	// Leaves room for the terminator. The cut can split a multi-byte character, so the repair has
	// to come after it.
	if (length > 255) length = 255;
	memcpy(error->detail, data, length);
	error->detail[length] = '\0';
	orvoi_utf8_repair_in_place(error->detail, length);
	error->detail_length = orvoi_escape_controls(error->detail, length, sizeof(error->detail));
}

void orvoi_format_error_detail(orvo_error *error, const char *fmt, ...)
{
	if (!error) return;
	va_list args;
	va_start(args, fmt);
	size_t length = orvoi_vformat(error->detail, sizeof(error->detail), fmt, args);
	va_end(args);
	orvoi_utf8_repair_in_place(error->detail, length);
	error->detail_length = orvoi_escape_controls(error->detail, length, sizeof(error->detail));
}

void orvoi_clear_error(orvo_error *error)
{
	if (!error) return;
	error->code = ORVO_ERROR_NONE;
	// Not null, so `orvoi_fail_error` records nothing in a cleared record. A record that is to
	// collect failures needs a null message pointer instead.
	error->message.data = orvoi_empty_char;
	error->message.length = 0;
	error->frame_count = 0;
	error->detail[0] = '\0';
	error->detail_length = 0;
}

// The fallback must be in place before the code is derived from the message. It is stored as
// given, so it takes no leading '$'.
void orvoi_finish_error(orvo_error *error, const char *fallback, orvo_error *caller)
{
	if (!error->message.data) {
		error->message.data = fallback;
		error->message.length = strlen(fallback);
	}
	error->code = error_code_from_message(error->message.data);
	if (caller) *caller = *error;
}

// -- Public error text -------------------------------------------------------

size_t orvo_format_error(char *buffer, size_t buffer_size, const orvo_error *error)
{
	if (!buffer || buffer_size == 0) return 0;
	buffer[0] = '\0';
	if (!error) return 0;

	const uint32_t major = ORVO_VERSION_MAJOR, minor = ORVO_VERSION_MINOR, patch = ORVO_VERSION_PATCH;
	const char *message = error->message.data ? error->message.data : "Unknown error";
	size_t length = 0;
	// `snprintf` returns the length it wanted, which may exceed the room. With a 16-byte buffer
	// and 40 bytes wanted, `length` stops at 15, so the next call still gets one byte for its
	// terminator and the size never wraps below zero.
	auto append = [&](int written) {
		if (written > 0) length += (size_t)written;
		if (length > buffer_size - 1) length = buffer_size - 1;
	};

	if (error->detail_length > 0 && error->detail_length <= 255) {
		append(snprintf(buffer, buffer_size, "orvo v%u.%u.%u error: %s (%.*s)\n", major, minor, patch, message,
		                (int)error->detail_length, error->detail));
	} else {
		append(snprintf(buffer, buffer_size, "orvo v%u.%u.%u error: %s\n", major, minor, patch, message));
	}
	uint32_t frames = error->frame_count < 8 ? error->frame_count : 8;
	for (uint32_t i = 0; i < frames; i++) {
		const orvo_error_frame *f = &error->frames[i];
		append(snprintf(buffer + length, buffer_size - length, "%6u:%s: %s\n", f->line_number,
		                f->function_name.data ? f->function_name.data : "",
		                f->message.data ? f->message.data : ""));
	}
	return length;
}

// -- Warnings ----------------------------------------------------------------

void orvoi_init_warnings(orvoi_warnings *ws, orvo_error *error, orvoi_allocator *tmp_ator, orvoi_buf *result)
{
	memset(ws, 0, sizeof(*ws));
	ws->error = error;
	ws->result = result;
	// The zeroed `unordered` flag makes both lists ordered, which the pops in
	// `orvoi_collect_warnings` require.
	ws->tmp_list.ator = tmp_ator;
	ws->object_slots.ator = tmp_ator;
}

void orvoi_free_warnings(orvoi_warnings *ws)
{
	orvoi_buf_free(&ws->tmp_list);
	orvoi_buf_free(&ws->object_slots);
}

bool orvoi_warnf(orvoi_warnings *ws, orvo_warning_kind kind, uint32_t element_id, const char *fmt, ...)
{
	// A warning raised while an object is read concerns that object; its
	// element id is not known yet, so a provisional id names the object.
	if (element_id == UINT32_MAX && ws->object_number > 0) {
		// The top bit marks a provisional id and the rest is the object's index: the third object
		// gets 0x80000002. `orvoi_collect_warnings` replaces it.
		element_id = 0x80000000u | (ws->object_number - 1);
	}
	// The last warning of each kind is remembered separately with and without an element id. Only
	// a direct repeat merges: elements 5, 6, 5 give three records. A merged warning keeps the
	// first text.
	orvo_warning **slot = &ws->prev[kind][element_id != UINT32_MAX ? 1 : 0];
	if (kind >= ORVO_WARN_INDEX_CLAMPED && *slot && (*slot)->element_id == element_id) {
		(*slot)->repeat_count++;
		return true;
	}

	char text[256];
	va_list args;
	va_start(args, fmt);
	size_t length = orvoi_vformat(text, sizeof(text), fmt, args);
	va_end(args);
	orvoi_utf8_repair_in_place(text, length);
	length = orvoi_escape_controls(text, length, sizeof(text));

	// The text goes straight to the result arena, as it must outlive the temporary list; the
	// length includes the terminator.
	char *copy = orvoi_push_copy<char>(ws->result, length + 1, text);
	orvo_warning *warning = orvoi_push_zero<orvo_warning>(&ws->tmp_list, 1);
	if (!copy || !warning) return orvoi_fail_error(ws->error, nullptr);
	warning->kind = kind;
	warning->text.data = copy;
	warning->text.length = length;
	warning->element_id = element_id;
	warning->repeat_count = 1;
	*slot = warning;
	return true;
}

bool orvoi_announce_object(orvoi_warnings *ws)
{
	// The pointer stays valid while later slots are pushed, because chunks never move. UINT32_MAX
	// remains if the object never makes an element.
	uint32_t *slot = orvoi_push<uint32_t>(&ws->object_slots, 1);
	if (!slot) return orvoi_fail_error(ws->error, nullptr);
	*slot = UINT32_MAX;
	ws->current_slot = slot;
	ws->num_object_slots++;
	// Counted from 1, so that 0 can mean that no object is being read.
	ws->object_number = (uint32_t)ws->num_object_slots;
	return true;
}

void orvoi_object_made_element(orvoi_warnings *ws, uint32_t element_id)
{
	if (ws->current_slot) *ws->current_slot = element_id;
}

void orvoi_end_object(orvoi_warnings *ws)
{
	ws->object_number = 0;
	ws->current_slot = nullptr;
}

// Moves the warnings to the result arena and resolves provisional ids. Call it after the last
// warning: `prev` still points into the list emptied here.
bool orvoi_collect_warnings(orvoi_warnings *ws, orvo_metadata *metadata)
{
	size_t count = ws->tmp_list.num_items;
	orvo_warning *list = orvoi_push_pop<orvo_warning>(ws->result, &ws->tmp_list, count);
	if (!list) return orvoi_fail_error(ws->error, nullptr);
	metadata->warning_list.data = list;
	metadata->warning_list.count = count;

	uint32_t *slots = nullptr;
	size_t num_slots = ws->num_object_slots;
	if (num_slots > 0) {
		// Slots may be spread over several chunks; one flat array lets them be indexed by object.
		slots = orvoi_alloc<uint32_t>(ws->object_slots.ator, num_slots);
		if (!slots) return orvoi_fail_error(ws->error, nullptr);
		orvoi_pop<uint32_t>(&ws->object_slots, num_slots, slots);
		ws->num_object_slots = 0;
	}
	for (size_t i = 0; i < count; i++) {
		orvo_warning *w = &list[i];
		metadata->warning_kinds_seen[w->kind] = true;
		// As signed values, provisional ids run from 0x80000000 up to -2, while -1 is UINT32_MAX,
		// "no element". Real element ids must therefore stay below 0x80000000. For example,
		// 0x80000002 becomes `slots[2]`.
		if ((int32_t)w->element_id <= -2) {
			uint32_t object = w->element_id & 0x7FFFFFFFu;
			w->element_id = object < num_slots ? slots[object] : UINT32_MAX;
		}
	}
	if (slots) orvoi_free<uint32_t>(ws->object_slots.ator, slots, num_slots);
	return true;
}

bool orvoi_failf(orvoi_core_context *ctx, const char *message, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	orvoi_vfail_error_detail(&ctx->error, message, fmt, args);
	va_end(args);
	return false;
}
