// UTF-8 checks and the string pool that interns every text of a scene.
#pragma once

#include "orvo/core/map.h"


// Leading bytes of valid UTF-8 (no overlongs, surrogates or values above
// U+10FFFF; a zero byte ends the valid part).
size_t orvoi_utf8_valid_length(const char *data, size_t length);
// Replaces each invalid byte with "?".
void orvoi_utf8_repair_in_place(char *data, size_t length);

extern const char orvoi_empty_char[1];
// The empty text: every name or text a load leaves unset points here.
inline constexpr orvo_string orvoi_empty_string = {orvoi_empty_char, 0};

struct orvoi_warnings;

struct orvoi_string_pool {
	orvo_error *error;
	orvoi_buf buf; // result memory: the copied texts
	orvoi_map map; // entries are orvo_string
	size_t initial_size;
	orvo_utf8_error_handling error_handling;
	char *temp_str;
	size_t temp_cap;
	orvoi_warnings *warnings;
};

void orvoi_init_string_pool(orvoi_string_pool *pool, orvo_error *error, orvoi_allocator *map_ator,
                            orvoi_allocator *result_ator, orvoi_warnings *warnings,
                            orvo_utf8_error_handling error_handling);
void orvoi_free_string_pool(orvoi_string_pool *pool);
// Interns `length` bytes; returns the pooled pointer (the shared empty
// string for length 0) and updates `*length` when repair changed it. Null
// on failure. `copy` false stores the caller's pointer (it must outlive the
// scene); `trusted` skips UTF-8 validation.
const char *orvoi_push_string(orvoi_string_pool *pool, const char *data, size_t *length, bool copy, bool trusted);
bool orvoi_push_string_place(orvoi_string_pool *pool, orvo_string *str, bool trusted);
bool orvoi_push_blob_place(orvoi_string_pool *pool, orvo_blob *blob);
// Checks a caller-supplied text: valid UTF-8 or "Invalid UTF-8".
bool orvoi_check_caller_text(orvo_error *error, orvo_string *str);
// Interns the bytes of a string value read from a file, which may be raw
// data rather than text, and fills the value's fields:
// `*data` (NUL-terminated), `*length` (bytes stored) and `*text_length`:
// 0 when the bytes are the text; 0xFFFFFFFF for `raw` values (kept
// unchecked, no text form); otherwise the bytes were not valid UTF-8 and the
// repaired text of `*text_length` bytes follows them and a NUL, at
// `*data + *length + 1`. `hash` is the caller's orvoi_hash_string of the
// bytes, or null. Texts of 2^32 bytes or more fail.
bool orvoi_push_value_text(orvoi_string_pool *pool, const char *bytes, size_t size, const uint32_t *hash, bool raw,
                           const char **data, uint32_t *length, uint32_t *text_length);
