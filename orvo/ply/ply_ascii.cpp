// ASCII PLY rows: one row a line, its values in the declared order; values
// after the declared ones are ignored (some writers add them), blank lines
// between rows are passed over. Numbers go through the library's decimal
// parser; a value that is no number names its line.

#include "orvo/ply/ply_internal.h"

#include "orvo/core/parse_number.h"
#include "orvo/core/stream.h"
#include "orvo/core/text_lines.h"
#include "orvo/core/worker_pool.h"

namespace {

constexpr size_t RUN_BYTES = 1 << 20;
// With a worker pool, runs long enough to keep its threads busy.
constexpr size_t POOL_RUN_BYTES = 8 << 20;
// Rows the plain path reads after a row the quick reading left to it,
// before the quick reading is tried again.
constexpr uint64_t PLAIN_ROWS_BETWEEN_RUNS = 4096;
constexpr uint64_t MAX_LIST_ITEMS = (uint64_t)1 << 24;

struct ascii_rows {
	orvoi_context *ctx;
	const orvoi_ply_element *element;
	orvoi_ply_lists *lists;
	orvoi_text_cursor cursor;
	uint32_t parse_flags;
	uint64_t row;
	uint32_t face_corners; // of the element's first face row, for the tasks
	orvoi_growable strip_items; // temp
};

bool fail_here(ascii_rows *r, const char *message, const char *what)
{
	char name[160];
	orvoi_quote_token(name, sizeof(name), r->element->name, r->element->name_length, "");
	return orvoi_failf(r->ctx, message, "line %zu, element %s row %zu: %s", r->cursor.line, name, r->row, what);
}

bool number(ascii_rows *r, double *out)
{
	const char *token;
	size_t length = orvoi_cursor_token(&r->cursor, &token);
	const char *end = token;
	if (length > 0) *out = orvoi_parse_double(token, length, &end, r->parse_flags);
	if (length == 0 || end != token + length) {
		char found[160], what[200];
		orvoi_quote_token(found, sizeof(found), token, length, "the end of the line");
		orvoi_format(what, sizeof(what), "a number expected, found %s", found);
		return fail_here(r, "$Bad PLY data", what);
	}
	return true;
}

// A count or an index: a whole number (written as one, or with a zero
// fraction).
bool whole_number(ascii_rows *r, int64_t *out)
{
	const char *start = r->cursor.p;
	double v = 0;
	if (!number(r, &v)) return false;
	if (!(v >= -9e18 && v <= 9e18) || v != (double)(int64_t)v) {
		r->cursor.p = start;
		const char *token;
		size_t length = orvoi_cursor_token(&r->cursor, &token);
		char found[160], what[200];
		orvoi_quote_token(found, sizeof(found), token, length, "");
		orvoi_format(what, sizeof(what), "a whole number expected, found %s", found);
		return fail_here(r, "$Bad PLY data", what);
	}
	*out = (int64_t)v;
	return true;
}


bool read_row(ascii_rows *r)
{
	const orvoi_ply_element *e = r->element;
	double values[ORVOI_PLY_ROLE_COUNT] = {};
	values[ORVOI_PLY_ROLE_ALPHA] = 1.0;
	for (size_t i = 0; i < e->num_properties; i++) {
		const orvoi_ply_property *prop = &e->properties[i];
		if (prop->count_type == ORVOI_PLY_NONE) {
			double v = 0;
			if (!number(r, &v)) return false;
			if (prop->role >= ORVOI_PLY_ROLE_RED && prop->role <= ORVOI_PLY_ROLE_ALPHA) v *= orvoi_ply_color_scale(prop->type);
			values[prop->role] = v;
			continue;
		}
		int64_t count = 0;
		if (!whole_number(r, &count)) return false;
		if (count < 0 || (uint64_t)count > MAX_LIST_ITEMS) return fail_here(r, "$Bad PLY data", "a list count that is negative or beyond any face");
		if (prop->role != ORVOI_PLY_ROLE_INDICES) {
			for (int64_t c = 0; c < count; c++) {
				double v;
				if (!number(r, &v)) return false;
			}
			continue;
		}
		if (e->kind == ORVOI_PLY_FACE) {
			if (count == 0) continue;
			if (r->row == 0) r->face_corners = (uint32_t)count;
			uint32_t *corners = orvoi_ply_push_face(r->ctx, r->lists, (uint64_t)count);
			if (!corners) return false;
			for (int64_t c = 0; c < count; c++) {
				int64_t index = 0;
				if (!whole_number(r, &index)) return false;
				corners[c] = orvoi_ply_corner(index);
			}
			continue;
		}
		r->strip_items.size = 0;
		int64_t *items = (int64_t *)orvoi_growable_push(&r->strip_items, (size_t)count * sizeof(int64_t));
		if (!items && count > 0) return orvoi_fail(r->ctx, nullptr);
		for (int64_t c = 0; c < count; c++) {
			if (!whole_number(r, &items[c])) return false;
		}
		if (!orvoi_ply_push_strips(r->ctx, r->lists, items, (uint64_t)count)) return false;
	}
	if (e->kind == ORVOI_PLY_VERTEX) return orvoi_ply_push_vertex(r->ctx, r->lists, values);
	return true;
}

} // namespace

bool orvoi_ply_read_ascii_element(orvoi_context *ctx, const orvoi_ply_header *header,
                                  const orvoi_ply_element *element, uint64_t *line, orvoi_ply_lists *lists)
{
	(void)header;
	ascii_rows r = {};
	r.ctx = ctx;
	r.element = element;
	r.lists = lists;
	r.cursor.line = *line;
	r.parse_flags = orvoi_parse_double_init_flags();
	r.strip_items.ator = &ctx->ator_tmp;
	bool ok = true;
	size_t run_bytes = orvoi_pool_active(ctx) ? POOL_RUN_BYTES : RUN_BYTES;
	while (ok && r.row < element->count) {
		orvoi_text_run run;
		if (!orvoi_next_text_run(ctx, run_bytes, r.cursor.line, &run)) {
			ok = false;
			break;
		}
		orvoi_cursor_begin_run(&r.cursor, &run);
		// Rows after the first go to the quick reading of plain rows, on the
		// worker pool when there is one; the plain path reads whatever it
		// leaves, and after some rows of its own (or a face element's first
		// row, which gives the corner count) hands the rest back.
		bool quick_due = r.row > 0 || element->kind != ORVOI_PLY_FACE;
		uint64_t plain_rows = 0;
		while (ok && r.row < element->count && r.cursor.p < r.cursor.end) {
			if (quick_due) {
				quick_due = false;
				plain_rows = 0;
				uint64_t rows = 0;
				size_t bytes = 0;
				ok = orvoi_ply_read_ascii_rows_in_tasks(ctx, element, r.cursor.p, (size_t)(r.cursor.end - r.cursor.p),
				                                        r.face_corners, element->count - r.row, lists, &rows, &bytes);
				r.row += rows;
				r.cursor.p += bytes;
				r.cursor.line += rows;
				continue;
			}
			orvoi_cursor_skip_blanks(&r.cursor);
			if (orvoi_cursor_at_line_end(&r.cursor)) {
				orvoi_cursor_end_line(&r.cursor);
				continue;
			}
			ok = read_row(&r);
			if (!ok) break;
			orvoi_cursor_next_line(&r.cursor);
			r.row++;
			quick_due = r.row == 1 || ++plain_rows >= PLAIN_ROWS_BETWEEN_RUNS;
		}
		if (!ok) break;
		orvoi_consume(ctx, (size_t)(r.cursor.p - run.data));
		if (r.row < element->count && run.at_end && r.cursor.p == r.cursor.end) {
			char what[96];
			orvoi_format(what, sizeof(what), "the file ends after %zu of %zu rows", r.row, element->count);
			ok = fail_here(&r, "$Truncated file", what);
		}
	}
	*line = r.cursor.line;
	orvoi_growable_free(&r.strip_items);
	return ok;
}
