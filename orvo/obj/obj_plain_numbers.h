// Plain vertex lines read in place: the conversion shared by the loading
// thread's fast path (obj_fast_lines.cpp) and the tasks that read runs of
// vertex lines on worker threads (obj_vertex_tasks.cpp). Both must take
// exactly the same lines and give exactly the same doubles, so both use
// these functions and nothing else.
#pragma once

#include "orvo/core/parse_number.h"

#include <stdint.h>

// Bytes that end a token.
inline bool orvoi_obj_is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool orvoi_obj_is_digit(char c) { return (unsigned char)(c - '0') < 10; }

inline const char *orvoi_obj_skip_blanks(const char *p)
{
	while (*p == ' ' || *p == '\t' || *p == '\r') p++;
	return p;
}

// Converts a token of the form [+-]digits[.digits] that ends at a
// separator, as orvoi_parse_double would (see orvoi_read_plain_real).
inline const char *orvoi_obj_read_plain_real(const char *p, double *out) { return orvoi_read_plain_real(p, out); }

// Reads the `stride` numbers of a vertex line into `values`; `p` is just
// past the directive and `lf` is the line's final line feed. Up to
// `max_extra` more plain numbers may follow and are ignored, as the
// general path ignores further components. False when the line is
// anything but plain numbers separated by blanks: the general path must
// read it. The scan never passes the first line feed, which is at `lf` at
// the latest.
template <uint32_t stride>
inline bool orvoi_obj_read_plain_vertex(const char *p, const char *lf, uint32_t max_extra, double *values)
{
	for (uint32_t i = 0; i < stride; i++) {
		if (!orvoi_obj_is_separator(*p)) return false;
		p = orvoi_obj_skip_blanks(p);
		p = orvoi_obj_read_plain_real(p, &values[i]);
		if (!p) return false;
	}
	for (uint32_t i = 0; i < max_extra; i++) {
		const char *q = orvoi_obj_skip_blanks(p);
		if (*q == '\n') break;
		double ignored;
		p = orvoi_obj_read_plain_real(q, &ignored);
		if (!p) return false;
	}
	p = orvoi_obj_skip_blanks(p);
	// Only the line's own final line feed may follow.
	return p == lf;
}
