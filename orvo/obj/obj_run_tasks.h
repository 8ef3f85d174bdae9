// Runs of OBJ lines read by worker tasks: what the round driver
// (obj_run_tasks.cpp) asks of the vertex and face readers
// (obj_vertex_tasks.cpp, obj_face_tasks.cpp).
#pragma once

#include "orvo/obj/obj_internal.h"
#include "orvo/obj/obj_plain_numbers.h"

// True when the line at `p` (ending at the line feed `lf`) starts with the
// directive of run kind `kind` as the fast path matches it and is not
// continued on the next line; `*rest` is then just past the directive.
inline bool orvoi_obj_is_run_line(const char *p, const char *lf, uint32_t kind, const char **rest)
{
	size_t length = (size_t)(lf - p) + 1;
	if (length < 2) return false;
	if (lf[-1] == '\\' || (length >= 3 && lf[-1] == '\r' && lf[-2] == '\\')) return false;
	if (p[0] == 'f') {
		*rest = p + 1;
		return kind == ORVOI_OBJ_RUN_FACES && orvoi_obj_is_separator(p[1]);
	}
	if (p[0] != 'v') return false;
	if (orvoi_obj_is_separator(p[1])) {
		*rest = p + 1;
		return kind == ORVOI_OBJ_ATTRIB_POSITION;
	}
	if (length < 3 || !orvoi_obj_is_separator(p[2])) return false;
	*rest = p + 2;
	if (p[1] == 't') return kind == ORVOI_OBJ_ATTRIB_UV;
	if (p[1] == 'n') return kind == ORVOI_OBJ_ATTRIB_NORMAL;
	return false;
}

// Vertex runs. Reserve: room for `lines` records at the end of the latest
// run of the round's attribute (false on failure, recorded). Convert: a
// task's work on one piece. Keep: the records of the first `kept` lines
// stay, the rest of the room is given back.
bool orvoi_obj_reserve_vertex_round(orvoi_context *ctx, orvoi_obj_round *round, uint64_t lines);
void orvoi_obj_convert_vertex_piece(const orvoi_obj_round *round, orvoi_obj_piece *piece);
void orvoi_obj_keep_vertex_round(orvoi_context *ctx, const orvoi_obj_round *round, uint64_t reserved, uint64_t kept);

// Face runs likewise, the corners counted too. Ready: the faces of a run
// would all go to the current mesh, material and face group as its first
// face did, which a run needs. Reserve sets `*declined` (and reserves
// nothing) when the corners would not fit the mesh's 32-bit index lists:
// the general path then reads them and names the face.
bool orvoi_obj_face_run_ready(const orvoi_context *ctx);
bool orvoi_obj_reserve_face_round(orvoi_context *ctx, orvoi_obj_round *round, uint64_t lines, uint64_t corners,
                                  bool *declined);
void orvoi_obj_convert_face_piece(const orvoi_obj_round *round, orvoi_obj_piece *piece);
// `num_pieces` pieces were kept, the last one perhaps in part.
bool orvoi_obj_keep_face_round(orvoi_context *ctx, const orvoi_obj_round *round, size_t num_pieces,
                               uint64_t reserved_lines, uint64_t reserved_corners, uint64_t kept,
                               uint64_t kept_corners);
