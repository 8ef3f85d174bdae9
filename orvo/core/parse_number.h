// Decimal text to numbers: the one conversion of decimal text in the library,
// used by every reader of a text format for its tokens, arrays and values.
//
// The result is always the nearest double (or, on request, the nearest
// float32) to the decimal value written, ties to even, whatever the locale
// or the C library's own conversion does. Nothing here allocates, throws or
// touches global state, so the readers call it from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Flags of orvoi_parse_double.
enum : uint32_t {
	// The floating-point unit rounds to nearest, so a short input may be
	// converted with one multiplication or division by an exact power of ten.
	// Take it from orvoi_parse_double_init_flags, never set it blindly.
	ORVOI_PARSE_DOUBLE_FAST_PATH = 1,
	// Round to the nearest float32 instead of the nearest double; the result
	// is that float32 widened to double (so it converts back without loss).
	ORVOI_PARSE_DOUBLE_AS_FLOAT32 = 2,
	// Testing aid: skip every shortcut and convert with big integers only.
	// Results are identical, only slower; readers never pass it.
	ORVOI_PARSE_DOUBLE_EXACT_ONLY = 4,
};

// 10^0 to 10^22, each exactly representable as a double.
extern const double orvoi_pow10_tab_f64[23];
// 5^0 to 5^27. Multiplying by 5^k and shifting left by k multiplies by 10^k;
// 5^27 is the largest power of five below 2^64 and the step for larger ones.
extern const uint64_t orvoi_pow5_tab[28];
// DBL_MIN, read through a volatile so that the rounding-mode probe in
// orvoi_parse_double_init_flags is evaluated at run time.
extern volatile double orvoi_volatile_eps;

// Returns ORVOI_PARSE_DOUBLE_FAST_PATH when the current rounding mode is
// round-to-nearest (1.0 + DBL_MIN and 1.0 - DBL_MIN are then both 1.0) and
// the compiler evaluates doubles in double precision, else 0. A load stores
// the answer once and passes it to every conversion.
uint32_t orvoi_parse_double_init_flags();

// Converts the decimal number at the start of `text` (`length` bytes, no NUL
// needed). Never fails: `*end` receives the position after the last
// character used, and a caller that wants a whole token to be a number
// compares it with the token's end. Reads:
//   [+|-] digits with at most one '.' (either side may be empty)
//   [(e|E) [+|-] digits]   exponent digits stop once its magnitude reaches
//                          10000, the digit that reaches it included
// An empty text is +0.0 with `*end == text`; a lone sign or dot is a zero
// and is consumed. When the scan stops at '#', 'i', 'I', 'n' or 'N', the
// whole text is tried as an infinity or NaN (orvoi_parse_inf_nan); if it is
// none, `*end` stops at the '#', or right after the sign for a letter.
// Significant digits beyond the first 126 to 144 (as many as fit the
// 14-word big integer in groups of 18) are ignored; the result is the
// correctly rounded value of the digits kept.
double orvoi_parse_double(const char *text, size_t length, const char **end, uint32_t flags);

// Digits of a plain number kept by `orvoi_read_plain_real`: the
// significand stays below 10^18, so it is exact in 64 bits, and the
// general parser's fast case (significand below 2^53, at most 22
// decimals) gives the same double.
constexpr int ORVOI_MAX_PLAIN_DIGITS = 18;

// The quick conversion of the text readers' common numbers: a token of the
// form [+-]digits[.digits] (at least one digit) that ends at a blank, tab,
// CR or LF, converted exactly as orvoi_parse_double converts it. Returns
// the end of the token, or null when the token is anything else (the
// caller then takes the general parser). The text must go on to a
// separator: the scan stops only there.
inline const char *orvoi_read_plain_real(const char *p, double *out)
{
	bool negative = false;
	if (*p == '-' || *p == '+') negative = *p++ == '-';
	uint64_t significand = 0;
	int num_digits = 0, num_decimals = 0;
	while ((unsigned char)(*p - '0') < 10) {
		significand = significand * 10 + (uint64_t)(*p++ - '0');
		num_digits++;
	}
	if (*p == '.') {
		p++;
		while ((unsigned char)(*p - '0') < 10) {
			significand = significand * 10 + (uint64_t)(*p++ - '0');
			num_digits++;
			num_decimals++;
		}
	}
	if (num_digits == 0 || num_digits > ORVOI_MAX_PLAIN_DIGITS) return nullptr;
	if (!(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) return nullptr;
	if (significand >= (1ull << 53)) return nullptr;
	double value = (double)significand;
	if (num_decimals > 0) value /= orvoi_pow10_tab_f64[num_decimals];
	*out = negative ? -value : value;
	return p;
}

// Recognises, without regard to case and after an optional sign:
//   "1.#INF" (any digit in place of 1, trailing digits consumed), "1.#NAN",
//   "1.#IND", "NAN", "NAN(letters and digits)", "INF", "INFINITY".
// Returns false for anything else, with `*value` a zero of the sign and
// `*end` right after the sign. NaNs are the quiet NaN 0x7FF8000000000000
// with the sign bit of the text.
bool orvoi_parse_inf_nan(double *value, const char *text, size_t length, const char **end);

// Accumulates digits of `radix` (10, or 16 with a-f and A-F) from the start
// of the NUL-terminated `text` until the first other character. No sign and
// no overflow check: the value wraps modulo 2^32.
uint32_t orvoi_parse_uint32_radix(const char *text, uint32_t radix);

// Reads exactly 8 characters as hexadecimal digits, most significant first;
// a character that is not a hexadecimal digit counts as 0.
uint32_t orvoi_parse_hex(const char *text);

// ---------------------------------------------------------------------------
// Big integers of the exact conversion path
// ---------------------------------------------------------------------------

// Room for every integer the conversion forms: 10^309 (1027 bits), and the
// numerator of the division for the smallest inputs (about 1160 bits).
#define ORVOI_BIGINT_MAX_WORDS 48

// An unsigned integer of 32-bit `words`, least significant first. `count`
// words are in use and the top one is non-zero (zero has `count` 0). The
// caller supplies the storage, normally a stack array of `capacity` words.
struct orvoi_bigint {
	uint32_t *words;
	uint32_t count;
	uint32_t capacity;
};

// `*big = *big * multiplier + addend`. Returns false, leaving `*big`
// unspecified but within its storage, when the result needs more than
// `capacity` words.
bool orvoi_bigint_mad(orvoi_bigint *big, uint64_t multiplier, uint64_t addend);
// `*big <<= bits`, with the same failure rule.
bool orvoi_bigint_shift_left(orvoi_bigint *big, uint32_t bits);
// `*quotient = *numerator / *denominator`; `*numerator` is replaced by the
// remainder. The denominator must be non-zero with at most
// ORVOI_BIGINT_MAX_WORDS words, and the numerator needs one spare word of
// capacity. Returns false (no result) when a capacity is too small.
bool orvoi_bigint_div(orvoi_bigint *quotient, orvoi_bigint *numerator, const orvoi_bigint *denominator);
// The top 64 bits of a non-zero `big`, as an integer with bit 63 set:
// `big == top * 2^*exponent + rest`, where rest (the bits dropped, none when
// the exponent is zero or negative) is below 2^*exponent and `*sticky` tells
// whether it is non-zero. Zero gives 0 with exponent 0.
uint64_t orvoi_bigint_extract_high(const orvoi_bigint *big, int32_t *exponent, bool *sticky);
