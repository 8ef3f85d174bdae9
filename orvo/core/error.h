// Error records and warnings: every failing routine records a reason in an
// error record and returns false; warnings are collected for the scene's
// metadata.
#pragma once

#include "orvo/core/buffer.h"

// Records a failure. A message is a text starting with "$" (the "$" is not
// part of it); the first named reason of a load wins and later messages are
// ignored. Passing null records nothing but still marks the failure path.
// Always returns false so that callers can write `return orvoi_fail(...)`.
bool orvoi_fail_error(orvo_error *error, const char *message);
// Records a failure whose message is followed by a formatted detail saying
// what exactly is wrong and where. Like `orvoi_fail_error`, it changes
// nothing once the load has a reason, so the detail always belongs to the
// message it is shown with.
bool orvoi_fail_error_detail(orvo_error *error, const char *message, const char *fmt, ...);
bool orvoi_vfail_error_detail(orvo_error *error, const char *message, const char *fmt, va_list args);
// Detail text: cut to 255 bytes, NUL-terminated, invalid UTF-8 repaired.
void orvoi_set_error_detail(orvo_error *error, const char *data, size_t length);
void orvoi_format_error_detail(orvo_error *error, const char *fmt, ...);
void orvoi_clear_error(orvo_error *error);
// Rewrites control characters (C0, DEL and UTF-8's C1) of `length` bytes
// at `text` as "\x1b" and so on, in place within `capacity` bytes (at most
// 256 are read), cutting what does not fit; terminates and returns the new
// length. Every detail and warning goes through it, so a text from a file
// cannot clear, move or retitle the terminal that prints a message.
size_t orvoi_escape_controls(char *text, size_t length, size_t capacity);
// Turns a working record into the caller's: message or fallback, code from
// the message text.
void orvoi_finish_error(orvo_error *error, const char *fallback, orvo_error *caller);

struct orvoi_warnings {
	orvo_error *error;
	orvoi_buf *result; // texts live here
	orvoi_buf tmp_list; // orvo_warning records in the order raised
	uint32_t object_number; // 1-based number of the object being read, 0 = none
	orvoi_buf object_slots; // uint32_t element id per announced object (temp)
	uint32_t *current_slot;
	size_t num_object_slots;
	// The kind's latest warning: [0] without an element, [1] with one.
	orvo_warning *prev[ORVO_WARN_KIND_COUNT][2];
};

void orvoi_init_warnings(orvoi_warnings *ws, orvo_error *error, orvoi_allocator *tmp_ator, orvoi_buf *result);
void orvoi_free_warnings(orvoi_warnings *ws);

bool orvoi_warnf(orvoi_warnings *ws, orvo_warning_kind kind, uint32_t element_id, const char *fmt, ...);
bool orvoi_announce_object(orvoi_warnings *ws);
void orvoi_object_made_element(orvoi_warnings *ws, uint32_t element_id);
void orvoi_end_object(orvoi_warnings *ws);
// Moves the warnings into the scene's metadata and resolves provisional
// element ids.
bool orvoi_collect_warnings(orvoi_warnings *ws, orvo_metadata *metadata);
