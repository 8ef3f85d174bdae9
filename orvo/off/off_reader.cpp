// OFF models (the Object File Format of Geomview, used by mesh research
// and shape data sets): a keyword, the vertex, face and edge counts, one
// vertex a line, one face a line as its corner count and indices. The
// variants' extra columns (normals, colours, texture coordinates) and the
// colour after a face's indices are read past; "#" starts a comment
// anywhere. The counts are checked against what follows before anything
// is reserved. OFF states no unit and no axes.

#include "orvo/off/off_format.h"

#include "orvo/core/parse_number.h"
#include "orvo/core/stream.h"
#include "orvo/core/text_lines.h"
#include "orvo/load/file_names.h"
#include "orvo/scene/plain_mesh.h"

namespace {

constexpr size_t RUN_BYTES = 1 << 20;
// Corners one face may have: far beyond any polygon a writer makes.
constexpr uint64_t MAX_FACE_CORNERS = (uint64_t)1 << 24;

// The keyword's variant letters, in the order they are written.
struct keyword {
	bool texture, color, normal, four, n_dim;
	size_t length; // of the keyword, up to the end of "OFF"
};

bool take_prefix(const char *token, size_t length, size_t *at, const char *prefix)
{
	size_t n = strlen(prefix);
	if (length - *at < n || memcmp(token + *at, prefix, n) != 0) return false;
	*at += n;
	return true;
}

// Reads the keyword at the start of `token`; false when it is none.
bool parse_keyword(const char *token, size_t length, keyword *out)
{
	*out = keyword{};
	size_t i = 0;
	out->texture = take_prefix(token, length, &i, "ST");
	out->color = take_prefix(token, length, &i, "C");
	out->normal = take_prefix(token, length, &i, "N");
	out->four = take_prefix(token, length, &i, "4");
	out->n_dim = take_prefix(token, length, &i, "n");
	if (!take_prefix(token, length, &i, "OFF")) return false;
	// "OFF" may be glued to the first count ("OFF8 6 12").
	if (i < length && !(token[i] >= '0' && token[i] <= '9')) return false;
	out->length = i;
	return true;
}

struct off_reader {
	orvoi_context *ctx;
	orvoi_text_cursor cursor;
	orvoi_text_run run;
	bool have_run;
	uint32_t parse_flags;
};

bool fail_at(off_reader *r, const char *message, const char *what)
{
	return orvoi_failf(r->ctx, message, "line %zu: %s", r->cursor.line, what);
}

bool next_run(off_reader *r)
{
	if (r->have_run) orvoi_consume(r->ctx, r->run.size);
	if (!orvoi_next_text_run(r->ctx, RUN_BYTES, r->cursor.line, &r->run)) return false;
	r->have_run = true;
	orvoi_cursor_begin_run(&r->cursor, &r->run);
	return true;
}

// The next token of the current line; a "#" ends the line's content.
size_t line_token(off_reader *r, const char **token)
{
	size_t length = orvoi_cursor_token(&r->cursor, token);
	const char *hash = length > 0 ? (const char *)memchr(*token, '#', length) : nullptr;
	if (hash) {
		// A comment, also one glued to a value ("1 2 3#note").
		length = (size_t)(hash - *token);
		r->cursor.p = hash;
		while (r->cursor.p < r->cursor.end && !orvoi_is_line_end(*r->cursor.p)) r->cursor.p++;
	}
	return length;
}

// Moves to the next line that holds a value; `*at_end` when the file has
// none left.
bool next_content_line(off_reader *r, bool *at_end)
{
	*at_end = false;
	for (;;) {
		if (r->cursor.p == r->cursor.end) {
			if (r->run.at_end) {
				*at_end = true;
				return true;
			}
			if (!next_run(r)) return false;
			continue;
		}
		orvoi_cursor_skip_blanks(&r->cursor);
		if (r->cursor.p < r->cursor.end && *r->cursor.p == '#') {
			orvoi_cursor_next_line(&r->cursor);
			continue;
		}
		if (orvoi_cursor_at_line_end(&r->cursor)) {
			orvoi_cursor_end_line(&r->cursor);
			continue;
		}
		return true;
	}
}

bool fail_value(off_reader *r, const char *what_value, const char *token, size_t length)
{
	char found[160], what[256];
	orvoi_quote_token(found, sizeof(found), token, length, "the end of the line");
	orvoi_format(what, sizeof(what), "%s expected, found %s", what_value, found);
	return fail_at(r, "$Bad OFF data", what);
}

bool number(off_reader *r, const char *what_value, double *out)
{
	const char *token;
	size_t length = line_token(r, &token);
	const char *end = token;
	if (length > 0) *out = orvoi_parse_double(token, length, &end, r->parse_flags);
	if (length == 0 || end != token + length) return fail_value(r, what_value, token, length);
	return true;
}

// A whole number up to `limit`; `*missing` (when given) instead of a
// failure at the end of the line.
bool whole_number(off_reader *r, const char *what_value, uint64_t limit, uint64_t *out, bool *missing = nullptr)
{
	const char *token;
	size_t length = line_token(r, &token);
	if (length == 0 && missing) {
		*missing = true;
		return true;
	}
	uint64_t value = 0;
	bool ok = length > 0 && length <= 19;
	for (size_t i = 0; ok && i < length; i++) {
		ok = token[i] >= '0' && token[i] <= '9';
		value = value * 10 + (uint64_t)(token[i] - '0');
	}
	if (!ok || value > limit) return fail_value(r, what_value, token, length);
	*out = value;
	return true;
}

// The keyword, the dimension of "nOFF" and the counts, which may follow
// the keyword on its line or come on the next.
bool read_header(off_reader *r, keyword *kw, uint64_t *dimension, uint64_t *num_vertices, uint64_t *num_faces)
{
	bool at_end = false;
	if (!next_content_line(r, &at_end)) return false;
	const char *token = "";
	size_t length = at_end ? 0 : line_token(r, &token);
	if (length == 0 || !parse_keyword(token, length, kw)) {
		char found[160], what[200];
		orvoi_quote_token(found, sizeof(found), token, length, "the end of the file");
		orvoi_format(what, sizeof(what), "\"OFF\" expected, found %s", found);
		return fail_at(r, "$Bad OFF header", what);
	}
	// Counts glued to the keyword are read from right after it.
	r->cursor.p = token + kw->length;
	const char *peek = r->cursor.p;
	const char *rest;
	size_t rest_length = line_token(r, &rest);
	if (rest_length > 0 && orvoi_token_is(rest, rest_length, "binary")) {
		return fail_at(r, "$Bad OFF header", "binary OFF files are not read");
	}
	r->cursor.p = peek;

	*dimension = kw->four ? 4 : 3;
	uint64_t values[3] = {};
	size_t wanted = kw->n_dim ? 3 : 2, have = 0;
	while (have < wanted) {
		bool missing = false;
		const char *what = have == 0 && kw->n_dim ? "the dimension" : "a count";
		if (!whole_number(r, what, UINT32_MAX - 1, &values[have], &missing)) return false;
		if (!missing) {
			have++;
			continue;
		}
		orvoi_cursor_next_line(&r->cursor);
		if (!next_content_line(r, &at_end)) return false;
		if (at_end) return fail_at(r, "$Bad OFF header", "the file ends before the vertex and face counts");
	}
	size_t at = 0;
	if (kw->n_dim) {
		*dimension = values[at++] + (kw->four ? 1 : 0);
		if (*dimension < 3 || *dimension > 64) return fail_at(r, "$Bad OFF header", "a dimension from 3 to 64 expected");
	}
	*num_vertices = values[at];
	*num_faces = values[at + 1];
	// The edge count, when given, says nothing the reader needs.
	orvoi_cursor_next_line(&r->cursor);
	return true;
}

bool check_counts(off_reader *r, uint64_t num_vertices, uint64_t num_faces)
{
	orvoi_context *ctx = r->ctx;
	uint64_t size = orvoi_input_size(ctx);
	if (size == 0) return true;
	uint64_t position = orvoi_input_position(ctx) + (uint64_t)(r->cursor.p - r->run.data);
	uint64_t left = size > position ? size - position : 0;
	// Every vertex and face takes a line of at least two bytes.
	if (num_vertices + num_faces <= left / 2) return true;
	char what[200];
	orvoi_format(what, sizeof(what), "%zu vertices and %zu faces declared, %zu bytes are left", num_vertices, num_faces,
	             left);
	return fail_at(r, "$Truncated file", what);
}

bool read_vertices(off_reader *r, uint64_t count, uint64_t dimension, bool homogeneous, orvo_vec3 *positions)
{
	double values[64];
	for (uint64_t v = 0; v < count; v++) {
		bool at_end = false;
		if (!next_content_line(r, &at_end)) return false;
		if (at_end) {
			char what[96];
			orvoi_format(what, sizeof(what), "the file ends after %zu of %zu vertices", v, count);
			return fail_at(r, "$Truncated file", what);
		}
		for (uint64_t c = 0; c < dimension; c++) {
			if (!number(r, "a vertex coordinate", &values[c])) return false;
		}
		double w = homogeneous && values[dimension - 1] != 0 ? values[dimension - 1] : 1.0;
		positions[v] = orvo_vec3{values[0] / w, values[1] / w, values[2] / w};
		orvoi_cursor_next_line(&r->cursor);
	}
	return true;
}

bool read_faces(off_reader *r, uint64_t count, uint64_t num_vertices, orvoi_growable *faces, orvoi_growable *indices,
                uint64_t *num_indices)
{
	for (uint64_t f = 0; f < count; f++) {
		bool at_end = false;
		if (!next_content_line(r, &at_end)) return false;
		if (at_end) {
			char what[96];
			orvoi_format(what, sizeof(what), "the file ends after %zu of %zu faces", f, count);
			return fail_at(r, "$Truncated file", what);
		}
		uint64_t n = 0;
		if (!whole_number(r, "a face's corner count", MAX_FACE_CORNERS, &n)) return false;
		if (n > UINT32_MAX - 1 - *num_indices) return fail_at(r, "$Too many OFF corners", "more than 4294967294");
		orvo_face *face = (orvo_face *)orvoi_growable_push(faces, sizeof(orvo_face));
		uint32_t *corners = (uint32_t *)orvoi_growable_push(indices, (size_t)n * sizeof(uint32_t));
		if (!face || (!corners && n > 0)) return orvoi_fail(r->ctx, nullptr);
		*face = orvo_face{(uint32_t)*num_indices, (uint32_t)n};
		for (uint64_t c = 0; c < n; c++) {
			uint64_t index = 0;
			bool missing = false;
			if (!whole_number(r, "a vertex index", UINT64_MAX / 10, &index, &missing)) return false;
			if (missing) {
				char what[96];
				orvoi_format(what, sizeof(what), "face %zu holds %zu of its %zu indices", f, c, n);
				return fail_at(r, "$Bad OFF data", what);
			}
			corners[c] = index < num_vertices ? (uint32_t)index : UINT32_MAX;
		}
		*num_indices += n;
		// A colour may follow the indices.
		orvoi_cursor_next_line(&r->cursor);
	}
	return true;
}

bool read_model(off_reader *r, uint64_t root_fbx_id, orvoi_growable *faces, orvoi_growable *indices)
{
	orvoi_context *ctx = r->ctx;
	keyword kw;
	uint64_t dimension = 3, num_vertices = 0, num_faces = 0;
	if (!read_header(r, &kw, &dimension, &num_vertices, &num_faces)) return false;
	if (!check_counts(r, num_vertices, num_faces)) return false;

	orvo_vec3 *positions = orvoi_push_plain_vec3(ctx, (size_t)num_vertices);
	if (!positions) return false;
	if (!orvoi_growable_grow(faces, (size_t)num_faces * sizeof(orvo_face)) ||
	    !orvoi_growable_grow(indices, (size_t)num_faces * 3 * sizeof(uint32_t))) {
		return orvoi_fail(ctx, nullptr);
	}
	if (!read_vertices(r, num_vertices, dimension, kw.four, positions)) return false;
	uint64_t num_indices = 0;
	if (!read_faces(r, num_faces, num_vertices, faces, indices, &num_indices)) return false;

	orvoi_plain_mesh mesh = {};
	mesh.name = orvo_string{orvoi_empty_char, 0};
	mesh.positions = positions;
	mesh.num_vertices = (size_t)num_vertices;
	mesh.num_faces = (size_t)num_faces;
	mesh.num_indices = (size_t)num_indices;
	mesh.faces = (orvo_face *)orvoi_growable_give(faces, &ctx->result);
	mesh.indices = (uint32_t *)orvoi_growable_give(indices, &ctx->result);
	if (!mesh.faces || !mesh.indices) return orvoi_fail(ctx, nullptr);
	if (!orvoi_fix_plain_indices(ctx, mesh.indices, num_indices, num_vertices, 0)) return false;
	return orvoi_add_plain_mesh(ctx, root_fbx_id, &mesh);
}

} // namespace

bool orvoi_is_off(const char *data, size_t size)
{
	size_t i = 0;
	for (;;) {
		while (i < size && (orvoi_is_inline_blank(data[i]) || orvoi_is_line_end(data[i]))) i++;
		if (i < size && data[i] == '#') {
			while (i < size && !orvoi_is_line_end(data[i])) i++;
			continue;
		}
		break;
	}
	size_t start = i;
	while (i < size && !orvoi_is_inline_blank(data[i]) && !orvoi_is_line_end(data[i]) && data[i] != '#') i++;
	// The word must end inside the bytes, so that "OFFICE" is not taken.
	if (i == size || i == start) return false;
	keyword kw;
	return parse_keyword(data + start, i - start, &kw);
}

bool orvoi_load_off(orvoi_context *ctx)
{
	uint64_t root_fbx_id = 0;
	if (!orvoi_create_plain_root(ctx, &root_fbx_id)) return false;
	if (!orvoi_set_file_names(ctx)) return false;
	off_reader r = {};
	r.ctx = ctx;
	r.cursor.line = 1;
	r.parse_flags = orvoi_parse_double_init_flags();
	orvoi_growable faces = {}, indices = {};
	faces.ator = indices.ator = &ctx->ator_result;
	bool ok = next_run(&r) && read_model(&r, root_fbx_id, &faces, &indices);
	if (ok && r.have_run) orvoi_consume(ctx, (size_t)(r.cursor.p - r.run.data));
	orvoi_growable_free(&faces);
	orvoi_growable_free(&indices);
	return ok;
}

// The reader keeps nothing between the stages of a load.
void orvoi_release_off(orvoi_context *) {}
