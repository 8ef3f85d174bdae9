// The small pattern matcher that format detection and the readers use for
// their keywords, content tests and file-name extensions.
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

// The blanks of the matcher's \s: space, tab, CR and LF.
inline bool orvoi_is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when some line of `data`, cut after each line feed and trimmed of
// blanks at both ends, matches one of the patterns: the content test of a
// text format that a telling line identifies.
bool orvoi_any_line_matches(const char *data, size_t size, const char *const *patterns, size_t num_patterns);
template <size_t N> bool orvoi_any_line_matches(const char *data, size_t size, const char *const (&patterns)[N])
{
	return orvoi_any_line_matches(data, size, patterns, N);
}
