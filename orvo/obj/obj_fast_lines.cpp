// Fast paths for the lines that make up nearly all of a large OBJ file:
// "v", "vt" and "vn" with plain decimal numbers, and "f" with plain
// corners. They read the line in place, without tokens, and convert the
// numbers as they go. A line is taken only when it is certain to read
// exactly as the general path would read it; at the first thing out of the
// ordinary (a comment, a continuation, an exponent, a vertex colour, a
// stray character) the line is left to the tokenizer untouched.

#include "orvo/obj/obj_internal.h"
#include "orvo/core/parse_number.h"
#include "orvo/obj/obj_plain_numbers.h"

namespace {

inline bool is_separator(char c) { return orvoi_obj_is_separator(c); }
inline bool is_digit(char c) { return orvoi_obj_is_digit(c); }
inline const char *skip_blanks(const char *p) { return orvoi_obj_skip_blanks(p); }
constexpr int max_plain_digits = ORVOI_OBJ_MAX_PLAIN_DIGITS;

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

// Faces with more corners than this go the general way.
constexpr size_t max_fast_corners = 32;

// Reads one part of a corner: [-]digits, empty, or (for the first part) not
// empty. Returns the position after it, or null for anything else.
inline const char *read_corner_part(const orvoi_obj_state *obj, const char *p, orvoi_obj_attrib attrib, uint64_t *index)
{
	bool relative = *p == '-';
	if (relative) p++;
	uint64_t value = 0;
	int num_digits = 0;
	while (is_digit(*p)) {
		value = value * 10 + (uint64_t)(*p++ - '0');
		num_digits++;
	}
	if (num_digits > max_plain_digits) return nullptr;
	if (num_digits == 0) {
		// A lone minus sign is left to the general path.
		if (relative) return nullptr;
		*index = ORVOI_OBJ_NO_INDEX;
		return p;
	}
	*index = orvoi_obj_resolve_index(obj, attrib, relative, value);
	return p;
}

// A face line of up to `max_fast_corners` corners. With `positions_only`
// (vertex attributes skipped) only the position part of each corner is
// read; whatever follows its slash up to the next blank is passed over, as
// the general path passes it over.
bool fast_face(orvoi_context *ctx, const char *p, bool positions_only, bool *done)
{
	orvoi_obj_state *obj = &ctx->obj;
	uint64_t indices[ORVOI_OBJ_NUM_INDEXED_ATTRIBS][max_fast_corners];
	size_t count = 0;
	for (;;) {
		if (!is_separator(*p)) return true;
		p = skip_blanks(p);
		if (*p == '\n') break;
		if (count == max_fast_corners) return true;
		// Position, then texture coordinate and normal, each after a slash
		// and each may be empty or missing.
		p = read_corner_part(obj, p, ORVOI_OBJ_ATTRIB_POSITION, &indices[0][count]);
		if (!p) return true;
		indices[1][count] = ORVOI_OBJ_NO_INDEX;
		indices[2][count] = ORVOI_OBJ_NO_INDEX;
		if (positions_only && *p == '/') {
			while (!is_separator(*p)) p++;
		}
		for (uint32_t a = 1; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS && *p == '/'; a++) {
			p = read_corner_part(obj, p + 1, (orvoi_obj_attrib)a, &indices[a][count]);
			if (!p) return true;
		}
		count++;
	}
	if (p + 1 != obj->line + obj->line_length) return true;

	*done = true;
	bool store = false;
	if (!orvoi_obj_begin_face(ctx, count, &store)) return false;
	if (!store) return true;
	uint32_t num_attribs = positions_only ? 1 : ORVOI_OBJ_NUM_INDEXED_ATTRIBS;
	for (uint32_t a = 0; a < num_attribs; a++) {
		if (!orvoi_obj_store_corners(ctx, a, indices[a], count)) return false;
	}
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
	if (p[0] == 'f') return fast_face(ctx, p + 1, positions_only, done);
	return true;
}
