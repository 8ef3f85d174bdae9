// The elements of a text number array that can be converted without the
// tokenizer: the same decision and the same value on the loading thread's
// fast path and in the worker tasks that parse long arrays, so that where
// an element was converted never shows in the result.
#pragma once

#include "orvo/core/parse_number.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

// Integer texts this long cannot be a 64-bit value anyway.
constexpr size_t ORVOI_ASCII_MAX_INTEGER_LENGTH = 30;
// Integer texts up to this long, sign included, are within the 64-bit range.
constexpr size_t ORVOI_ASCII_EXACT_INTEGER_LENGTH = 18;

inline bool orvoi_ascii_is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool orvoi_ascii_is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool orvoi_ascii_is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool orvoi_ascii_is_number_char(int c)
{
	return orvoi_ascii_is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}
inline bool orvoi_ascii_is_number_tail_char(int c)
{
	return orvoi_ascii_is_letter(c) || orvoi_ascii_is_digit(c) || c == '#' || c == '(' || c == ')';
}

// A plain integer at `start`: optional sign and digits. Sets `*end` past
// it and `*value`; false when the text is anything the tokenizer reads
// differently (then it goes to the tokenizer, at its start). Reads at most
// one character past the element.
inline bool orvoi_ascii_plain_integer(const char *start, const char **end, int64_t *value)
{
	const char *r = start;
	bool negative = false;
	if (*r == '-' || *r == '+') negative = *r++ == '-';
	const char *digits = r;
	uint64_t magnitude = 0;
	while (orvoi_ascii_is_digit(*r) && r - start < 19) magnitude = magnitude * 10 + (uint64_t)(*r++ - '0');
	*end = r;
	*value = (int64_t)(negative ? 0 - magnitude : magnitude);
	return !(r == digits || orvoi_ascii_is_digit(*r) || orvoi_ascii_is_number_tail_char(*r) ||
	         orvoi_ascii_is_number_char(*r));
}

// A plain decimal number at `start`, read no further than `limit`; as
// `orvoi_ascii_plain_integer` otherwise. `flags` are the load's conversion
// flags.
inline bool orvoi_ascii_plain_decimal(const char *start, const char *limit, const char **end, double *value,
                                      uint32_t flags)
{
	// The number is converted in the same pass that finds its end; the
	// element is taken only when the conversion stopped where the run of
	// number characters ends, as the tokenizer would.
	double x = orvoi_parse_double(start, (size_t)(limit - start), end, flags);
	*value = x;
	// Infinities and NaNs may be spelled with letters and '#': those texts
	// go to the tokenizer, which knows every spelling.
	bool plain = *end != start && *end < limit && !orvoi_ascii_is_number_char(**end) &&
	             !orvoi_ascii_is_number_tail_char(**end) && isfinite(x);
	// A text without a dot or an exponent is an integer to the tokenizer,
	// which rejects it when it is too long or has no digit after its sign
	// (the decimal parser would read a lone sign as zero), and whose real
	// value past the 64-bit range depends on the sign rules of integers;
	// such rare texts go to the tokenizer. Texts of 18 characters or
	// fewer hold an integer the double conversion reads alike, so the scan
	// for a dot or an exponent is needed only for longer ones and the lone
	// sign.
	size_t length = (size_t)(*end - start);
	bool lone_sign = length == 1 && (*start == '-' || *start == '+');
	if (plain && (length > ORVOI_ASCII_EXACT_INTEGER_LENGTH || lone_sign) && !memchr(start, '.', length) &&
	    !memchr(start, 'e', length) && !memchr(start, 'E', length)) {
		plain = false;
	}
	// The tokenizer starts a number only at a sign, a dot or a digit: "e5"
	// is a bare word there, not zero.
	if (plain && (*start == 'e' || *start == 'E')) plain = false;
	// A plain integer written "-0" is a negative zero either way.
	return plain;
}
