// File-format detection and the small pattern matcher it is built on, which
// the OBJ and MTL readers use for their keywords as well.
#pragma once

#include "orvo/orvo.h"

// True when `pattern` matches all `length` bytes of `text`. Patterns are
// NUL-terminated: literal characters, "." (any character), sets in square
// brackets with ranges ("[\-/0-9]"), groups with "|" alternatives, the
// repetitions "?", "*" and "+" (greedy, never giving back), and the escapes
// \s (blank, tab, CR, LF), \S (anything else), \d (digit), \F (a decimal
// number), \c (letters A-Z of the text compare as a-z from here on), \C
// (exact again) and a backslash before any other character for that
// character itself.
bool orvoi_match(const char *text, size_t length, const char *pattern);

// The content test of `format` (FBX, OBJ, MTL or glTF) on the first `size` bytes
// of an input.
bool orvoi_is_format(const char *data, size_t size, orvo_file_format format);
