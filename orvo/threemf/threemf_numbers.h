// The numbers of 3MF model parts, shared by the element reader and the
// tasks that read runs of vertices and triangles: inline, as both call
// them for every attribute.
#pragma once

#include <math.h>

#include "orvo/core/parse_number.h"

// Drops XML white space around an attribute value.
inline void orvoi_3mf_trim(const char **text, size_t *length)
{
	const char *p = *text, *e = p + *length;
	while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
	while (e > p && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) e--;
	*text = p;
	*length = (size_t)(e - p);
}

// A non-negative integer below 2^32.
inline bool orvoi_3mf_parse_uint(const char *text, size_t length, uint32_t *out)
{
	orvoi_3mf_trim(&text, &length);
	if (length == 0 || length > 10) return false;
	uint64_t v = 0;
	for (size_t i = 0; i < length; i++) {
		unsigned d = (unsigned)(unsigned char)text[i] - '0';
		if (d > 9) return false;
		v = v * 10 + d;
	}
	if (v > UINT32_MAX) return false;
	*out = (uint32_t)v;
	return true;
}

// A 3MF number: [+-] digits [. digits] [e [+-] digits], the dot the only
// decimal separator. Plain decimals whose digits stay below 2^53 take the
// short way, which gives the same double as the general conversion.
inline bool orvoi_3mf_parse_number(uint32_t double_flags, const char *text, size_t length, double *out)
{
	orvoi_3mf_trim(&text, &length);
	if (length == 0) return false;
	const char *p = text, *e = text + length;
	if ((double_flags & ORVOI_PARSE_DOUBLE_FAST_PATH) && length <= 17) {
		bool negative = false;
		if (*p == '-' || *p == '+') negative = *p++ == '-';
		uint64_t significand = 0;
		int digits = 0, decimals = 0;
		while (p < e && (unsigned)(*p - '0') < 10) significand = significand * 10 + (uint64_t)(*p++ - '0'), digits++;
		if (p < e && *p == '.') {
			p++;
			while (p < e && (unsigned)(*p - '0') < 10) {
				significand = significand * 10 + (uint64_t)(*p++ - '0');
				digits++, decimals++;
			}
		}
		// Exact as a double below 2^53, and divided by an exact power of
		// ten: one rounding, the correct one.
		if (p == e && digits > 0 && significand < ((uint64_t)1 << 53)) {
			double value = (double)significand;
			if (decimals > 0) value /= orvoi_pow10_tab_f64[decimals];
			*out = negative ? -value : value;
			return true;
		}
		p = text;
	}
	// The general conversion also reads infinities and NaNs, which are no
	// 3MF numbers: only sign, digits, dot and exponent may appear.
	for (const char *q = text; q < e; q++) {
		char c = *q;
		if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return false;
	}
	const char *end = nullptr;
	double value = orvoi_parse_double(text, length, &end, double_flags);
	if (end != e || !isfinite(value)) return false;
	*out = value;
	return true;
}
