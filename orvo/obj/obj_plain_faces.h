// Plain face lines read in place: the reading shared by the loading
// thread's fast path (obj_faces.cpp) and the tasks that read runs of face
// lines on worker threads (obj_face_tasks.cpp). Both must take exactly the
// same lines and give exactly the same corners, so both use this function
// and nothing else.
#pragma once

#include "orvo/obj/obj_internal.h"
#include "orvo/obj/obj_plain_numbers.h"

// Faces with more corners than this go the general way.
constexpr size_t ORVOI_OBJ_MAX_FAST_CORNERS = 32;

// The corners of one plain face line, per indexed attribute, resolved to
// record numbers (ORVOI_OBJ_NO_INDEX where a part names none).
struct orvoi_obj_plain_face {
	uint64_t indices[ORVOI_OBJ_NUM_INDEXED_ATTRIBS][ORVOI_OBJ_MAX_FAST_CORNERS];
	size_t count;
};

// Reads one part of a corner: [-]digits, empty, or (for the first part) not
// empty. Returns the position after it, or null for anything else.
inline const char *orvoi_obj_read_corner_part(const char *p, uint64_t count, uint64_t *index)
{
	bool relative = *p == '-';
	if (relative) p++;
	uint64_t value = 0;
	int num_digits = 0;
	while (orvoi_obj_is_digit(*p)) {
		value = value * 10 + (uint64_t)(*p++ - '0');
		num_digits++;
	}
	if (num_digits > ORVOI_MAX_PLAIN_DIGITS) return nullptr;
	if (num_digits == 0) {
		// A lone minus sign is left to the general path.
		if (relative) return nullptr;
		*index = ORVOI_OBJ_NO_INDEX;
		return p;
	}
	*index = orvoi_obj_resolve_from(count, relative, value);
	return p;
}

// Reads the corners of a face line, `p` just past the "f"; relative
// corners count back from `vertex_count` (records read so far, per
// attribute). With `positions_only` only the position part of each corner
// is read; whatever follows its slash up to the next blank is passed over,
// as the general path passes it over. Returns the line feed that ends the
// corners, or null when the line is anything but up to
// ORVOI_OBJ_MAX_FAST_CORNERS plain corners separated by blanks (the
// general path must read it). The scan never passes the first line feed.
inline const char *orvoi_obj_read_plain_face(const char *p, const uint64_t *vertex_count, bool positions_only,
                                             orvoi_obj_plain_face *face)
{
	size_t count = 0;
	for (;;) {
		if (!orvoi_obj_is_separator(*p)) return nullptr;
		p = orvoi_obj_skip_blanks(p);
		if (*p == '\n') break;
		if (count == ORVOI_OBJ_MAX_FAST_CORNERS) return nullptr;
		// Position, then texture coordinate and normal, each after a slash
		// and each may be empty or missing.
		p = orvoi_obj_read_corner_part(p, vertex_count[0], &face->indices[0][count]);
		if (!p) return nullptr;
		face->indices[1][count] = ORVOI_OBJ_NO_INDEX;
		face->indices[2][count] = ORVOI_OBJ_NO_INDEX;
		if (positions_only && *p == '/') {
			while (!orvoi_obj_is_separator(*p)) p++;
		}
		for (uint32_t a = 1; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS && *p == '/'; a++) {
			p = orvoi_obj_read_corner_part(p + 1, vertex_count[a], &face->indices[a][count]);
			if (!p) return nullptr;
		}
		count++;
	}
	face->count = count;
	return p;
}
