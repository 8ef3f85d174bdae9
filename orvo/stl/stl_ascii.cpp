// ASCII STL: "solid NAME", then facets of "facet normal ...", "outer
// loop", three "vertex X Y Z" lines, "endloop" and "endfacet", then
// "endsolid"; several solids may follow one another, each a mesh and a
// node of its own named after it. Keywords are read in any case and across
// any blanks and line ends. The stored normal and the words after
// "endloop" and "endfacet" are not read: writers put anything there.

#include "orvo/stl/stl_internal.h"

#include "orvo/core/parse_number.h"
#include "orvo/core/stream.h"
#include "orvo/core/text_lines.h"
#include "orvo/scene/plain_mesh.h"

namespace {

constexpr size_t RUN_BYTES = 1 << 20;

struct ascii_reader {
	orvoi_context *ctx;
	orvoi_text_cursor cursor;
	orvoi_text_run run;
	bool have_run;
	uint32_t parse_flags;
	// The current solid's corners (result memory, the zero value first).
	orvoi_growable corners;
	size_t num_corners;
};

bool fail_at(ascii_reader *r, const char *message, const char *what)
{
	return orvoi_failf(r->ctx, message, "line %zu: %s", r->cursor.line, what);
}

// Gives back the run read so far and takes the next one.
bool next_run(ascii_reader *r)
{
	if (r->have_run) orvoi_consume(r->ctx, r->run.size);
	if (!orvoi_next_text_run(r->ctx, RUN_BYTES, r->cursor.line, &r->run)) return false;
	r->have_run = true;
	orvoi_cursor_begin_run(&r->cursor, &r->run);
	return true;
}

// A control byte (other than the blanks) has no place in a text file: it is
// a damaged file, or a binary one.
bool check_text(ascii_reader *r, const char *token, size_t length)
{
	for (size_t i = 0; i < length; i++) {
		unsigned char c = (unsigned char)token[i];
		if (c < 0x20 || c == 0x7f) {
			char what[64];
			static const char hex[] = "0123456789abcdef";
			char byte[3] = {hex[c >> 4], hex[c & 15], 0};
			orvoi_format(what, sizeof(what), "control byte 0x%s in the text", byte);
			return fail_at(r, "$Bad ASCII STL", what);
		}
	}
	return true;
}

// The next token across line ends and runs; empty at the end of the file.
bool next_token(ascii_reader *r, const char **token, size_t *length)
{
	for (;;) {
		*length = orvoi_cursor_token(&r->cursor, token);
		if (*length > 0) return check_text(r, *token, *length);
		if (r->cursor.p < r->cursor.end) {
			orvoi_cursor_end_line(&r->cursor);
			continue;
		}
		if (r->run.at_end) return true;
		if (!next_run(r)) return false;
	}
}

// The rest of the current line, blanks trimmed at both ends; the cursor
// moves to the next line.
void rest_of_line(ascii_reader *r, const char **text, size_t *length)
{
	orvoi_cursor_skip_blanks(&r->cursor);
	const char *start = r->cursor.p;
	while (r->cursor.p < r->cursor.end && !orvoi_is_line_end(*r->cursor.p)) r->cursor.p++;
	const char *stop = r->cursor.p;
	while (stop > start && orvoi_is_inline_blank(stop[-1])) stop--;
	*text = start;
	*length = (size_t)(stop - start);
	orvoi_cursor_end_line(&r->cursor);
}

void skip_rest_of_line(ascii_reader *r)
{
	const char *text;
	size_t length;
	rest_of_line(r, &text, &length);
}

void quote(char *out, size_t size, const char *token, size_t length)
{
	orvoi_quote_token(out, size, token, length, "the end of the file");
}

bool expect(ascii_reader *r, const char *word)
{
	const char *token;
	size_t length;
	if (!next_token(r, &token, &length)) return false;
	if (orvoi_token_is(token, length, word)) return true;
	char what[256], found[160];
	quote(found, sizeof(found), token, length);
	orvoi_format(what, sizeof(what), "\"%s\" expected, found %s", word, found);
	return fail_at(r, "$Bad ASCII STL", what);
}

bool read_vertex(ascii_reader *r, orvo_vec3 *out)
{
	double xyz[3];
	for (int i = 0; i < 3; i++) {
		const char *token;
		size_t length;
		if (!next_token(r, &token, &length)) return false;
		const char *end = token;
		xyz[i] = orvoi_parse_double(token, length, &end, r->parse_flags);
		if (length == 0 || end != token + length) {
			char what[256], found[160];
			quote(found, sizeof(found), token, length);
			orvoi_format(what, sizeof(what), "a vertex coordinate expected, found %s", found);
			return fail_at(r, "$Bad ASCII STL", what);
		}
	}
	*out = orvo_vec3{xyz[0], xyz[1], xyz[2]};
	return true;
}

// One facet after its "facet" keyword.
bool read_facet(ascii_reader *r)
{
	skip_rest_of_line(r); // "normal" and the stored normal
	if (!expect(r, "outer") || !expect(r, "loop")) return false;
	orvo_vec3 v[3];
	uint32_t count = 0;
	for (;;) {
		const char *token;
		size_t length;
		if (!next_token(r, &token, &length)) return false;
		if (orvoi_token_is(token, length, "endloop")) break;
		if (!orvoi_token_is(token, length, "vertex")) {
			char what[256], found[160];
			quote(found, sizeof(found), token, length);
			orvoi_format(what, sizeof(what), "\"vertex\" or \"endloop\" expected, found %s", found);
			return fail_at(r, "$Bad ASCII STL", what);
		}
		if (count == 3) return fail_at(r, "$Bad ASCII STL", "a facet loop holds more than 3 vertices");
		if (!read_vertex(r, &v[count])) return false;
		count++;
	}
	if (count != 3) {
		char what[64];
		orvoi_format(what, sizeof(what), "a facet loop holds %u vertices, not 3", count);
		return fail_at(r, "$Bad ASCII STL", what);
	}
	skip_rest_of_line(r);
	if (!expect(r, "endfacet")) return false;
	skip_rest_of_line(r);
	if (r->num_corners > (size_t)UINT32_MAX - 4) return fail_at(r, "$Too many STL triangles", "more than 4294967294 corners");
	orvo_vec3 *dst = (orvo_vec3 *)orvoi_growable_push(&r->corners, sizeof(v));
	if (!dst) return orvoi_fail(r->ctx, nullptr);
	memcpy(dst, v, sizeof(v));
	r->num_corners += 3;
	return true;
}

// The solid read so far as a mesh and node.
bool finish_solid(ascii_reader *r, uint64_t root_fbx_id, orvo_string name)
{
	orvoi_context *ctx = r->ctx;
	size_t corners = r->num_corners;
	orvo_vec3 *positions = (orvo_vec3 *)orvoi_growable_give(&r->corners, &ctx->result);
	if (!positions) return orvoi_fail(ctx, nullptr);
	size_t triangles = corners / 3;
	orvo_face *faces = orvoi_push<orvo_face>(&ctx->result, triangles);
	if (!faces) return orvoi_fail(ctx, nullptr);
	for (size_t t = 0; t < triangles; t++) faces[t] = orvo_face{(uint32_t)(3 * t), 3};
	orvoi_plain_mesh mesh = {};
	mesh.name = name;
	mesh.positions = positions + 1;
	mesh.num_vertices = corners;
	mesh.faces = faces;
	mesh.num_faces = triangles;
	mesh.num_indices = corners;
	r->num_corners = 0;
	return orvoi_add_plain_mesh(ctx, root_fbx_id, &mesh);
}

bool begin_solid(ascii_reader *r)
{
	if (!orvoi_growable_push(&r->corners, sizeof(orvo_vec3))) return orvoi_fail(r->ctx, nullptr);
	memset(r->corners.data, 0, sizeof(orvo_vec3));
	return true;
}

bool read_solids(ascii_reader *r, uint64_t root_fbx_id)
{
	bool any = false;
	for (;;) {
		const char *token;
		size_t length;
		if (!next_token(r, &token, &length)) return false;
		if (length == 0 && any) return true;
		if (!orvoi_token_is(token, length, "solid")) {
			char what[256], found[160];
			quote(found, sizeof(found), token, length);
			orvoi_format(what, sizeof(what), "\"solid\" expected, found %s", found);
			return fail_at(r, "$Bad ASCII STL", what);
		}
		any = true;
		const char *text;
		size_t name_length;
		rest_of_line(r, &text, &name_length);
		if (!check_text(r, text, name_length)) return false;
		const char *pooled = orvoi_push_string(&r->ctx->string_pool, text, &name_length, true, false);
		if (!pooled) return orvoi_fail(r->ctx, nullptr);
		orvo_string name = {pooled, name_length};
		if (!begin_solid(r)) return false;

		for (;;) {
			if (!next_token(r, &token, &length)) return false;
			if (orvoi_token_is(token, length, "facet")) {
				if (!read_facet(r)) return false;
				continue;
			}
			// A file may end without its last "endsolid".
			bool at_end = length == 0;
			if (!at_end && !orvoi_token_is(token, length, "endsolid")) {
				char what[256], found[160];
				quote(found, sizeof(found), token, length);
				orvoi_format(what, sizeof(what), "\"facet\" or \"endsolid\" expected, found %s", found);
				return fail_at(r, "$Bad ASCII STL", what);
			}
			if (!at_end) skip_rest_of_line(r);
			if (!finish_solid(r, root_fbx_id, name)) return false;
			if (at_end) return true;
			break;
		}
	}
}

} // namespace

bool orvoi_stl_read_ascii(orvoi_context *ctx, uint64_t root_fbx_id)
{
	ascii_reader r = {};
	r.ctx = ctx;
	r.cursor.line = 1;
	r.parse_flags = orvoi_parse_double_init_flags();
	r.corners.ator = &ctx->ator_result;
	bool ok = next_run(&r) && read_solids(&r, root_fbx_id);
	if (ok && r.have_run) orvoi_consume(ctx, r.run.size);
	orvoi_growable_free(&r.corners);
	return ok;
}
