// Fast paths for the lines that make up nearly all of a large OBJ file:
// "v", "vt" and "vn" with plain decimal numbers here, and "f" with plain
// corners (obj_faces.cpp). They read the line in place, without tokens, and
// convert the numbers as they go. A line is taken only when it is certain to read
// exactly as the general path would read it; at the first thing out of the
// ordinary (a comment, a continuation, an exponent, a vertex colour, a
// stray character) the line is left to the tokenizer untouched.

#include "orvo/obj/obj_internal.h"
#include "orvo/core/parse_number.h"
#include "orvo/obj/obj_plain_numbers.h"

namespace {

inline bool is_separator(char c) { return orvoi_obj_is_separator(c); }
inline const char *skip_blanks(const char *p) { return orvoi_obj_skip_blanks(p); }
constexpr int max_plain_digits = ORVOI_MAX_PLAIN_DIGITS;

// Reads a vertex line's numbers; the directive has been matched and `p` is
// just past it. `max_extra` more plain numbers may follow and are ignored,
// as the general path ignores further components.
template <orvoi_obj_attrib attrib>
bool fast_vertex(orvoi_context *ctx, const char *p, uint32_t max_extra, bool *done)
{
	orvoi_obj_state *obj = &ctx->obj;
	// A constant stride lets the record be stored without a copy loop.
	constexpr uint32_t stride = orvoi_obj_attrib_stride[attrib];
	double values[stride];
	if (!orvoi_obj_read_plain_vertex<stride>(p, obj->line + obj->line_length - 1, max_extra, values)) return true;

	double *dst = orvoi_obj_push_record(ctx, attrib);
	if (!dst) return false;
	for (uint32_t i = 0; i < stride; i++) dst[i] = values[i];
	obj->vertex_count[attrib]++;
	*done = true;
	return true;
}

} // namespace

bool orvoi_obj_fast_line(orvoi_context *ctx, bool *done)
{
	orvoi_obj_state *obj = &ctx->obj;
	*done = false;
	// The conversion above is the general parser's fast case; without it
	// (or with skipped geometry) every line goes the general way.
	if (obj->double_parse_flags != ORVOI_PARSE_DOUBLE_FAST_PATH || ctx->opts.skip_geometry) return true;
	const char *p = obj->line;
	if (obj->line_length < 2) return true;
	// Every line ends with a line feed, so the scans below stop at the
	// latest there.
	bool positions_only = ctx->opts.skip_vertex_attributes;
	if (p[0] == 'v') {
		// A colour after the position is read only when it is kept.
		if (is_separator(p[1])) return fast_vertex<ORVOI_OBJ_ATTRIB_POSITION>(ctx, p + 1, positions_only ? 4 : 0, done);
		if (obj->line_length < 3) return true;
		// Texture coordinates and normals that are not kept are not read.
		if (positions_only && (p[1] == 't' || p[1] == 'n') && is_separator(p[2])) {
			*done = true;
			return true;
		}
		if (p[1] == 't') return fast_vertex<ORVOI_OBJ_ATTRIB_UV>(ctx, p + 2, 1, done);
		if (p[1] == 'n') return fast_vertex<ORVOI_OBJ_ATTRIB_NORMAL>(ctx, p + 2, 0, done);
		return true;
	}
	if (p[0] == 'f') return orvoi_obj_fast_face(ctx, p + 1, positions_only, done);
	return true;
}
