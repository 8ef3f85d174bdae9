// Binary PLY rows, in either byte order. A row is measured before it is
// read (its lists' counts say how long it is), so that a row is read only
// once all its bytes are in the window; elements the reader does not use
// are passed over by their declared layout, without a look at their
// values where the rows have no lists.

#include "orvo/ply/ply_internal.h"
#include "orvo/ply/ply_values.h"

#include "orvo/core/stream.h"
#include "orvo/core/text_lines.h"

namespace {

// Bytes asked of the window at a time.
constexpr size_t RUN_BYTES = 1 << 20;
// Items of one list the reader takes: a list beyond this is no face.
constexpr uint64_t MAX_LIST_ITEMS = (uint64_t)1 << 24;

struct row_reader {
	orvoi_context *ctx;
	const orvoi_ply_element *element;
	orvoi_ply_lists *lists;
	uint64_t row;
	orvoi_growable strip_items; // temp, for tristrips rows
};

bool fail_row(row_reader *r, const char *message, const char *what, uint64_t offset)
{
	char name[160];
	orvoi_quote_token(name, sizeof(name), r->element->name, r->element->name_length, "");
	return orvoi_failf(r->ctx, message, "element %s row %zu at byte %zu: %s", name, r->row, offset, what);
}

// The bytes of the row at `p` when the `available` bytes hold all of it,
// else 0 (and `*needed` the bytes it needs so far). A list too long for
// any face fails.
template <bool big_endian>
size_t row_size(row_reader *r, const unsigned char *p, size_t available, size_t *needed, bool *bad)
{
	const orvoi_ply_element *e = r->element;
	if (e->fixed_row_size > 0) {
		*needed = e->fixed_row_size;
		return available >= e->fixed_row_size ? e->fixed_row_size : 0;
	}
	uint64_t at = 0;
	for (size_t i = 0; i < e->num_properties; i++) {
		const orvoi_ply_property *prop = &e->properties[i];
		if (prop->count_type == ORVOI_PLY_NONE) {
			at += orvoi_ply_type_size[prop->type];
			continue;
		}
		size_t count_size = orvoi_ply_type_size[prop->count_type];
		if (at + count_size > available) {
			*needed = (size_t)(at + count_size);
			return 0;
		}
		int64_t count = orvoi_ply_integer<big_endian>(p + at, prop->count_type);
		if (count < 0 || (uint64_t)count > MAX_LIST_ITEMS) {
			*bad = true;
			*needed = (size_t)at;
			return 0;
		}
		at += count_size + (uint64_t)count * orvoi_ply_type_size[prop->type];
	}
	*needed = (size_t)at;
	return at <= available ? (size_t)at : 0;
}

template <bool big_endian> bool read_vertex(row_reader *r, const unsigned char *p)
{
	double values[ORVOI_PLY_ROLE_COUNT] = {};
	values[ORVOI_PLY_ROLE_ALPHA] = 1.0;
	const orvoi_ply_element *e = r->element;
	for (size_t i = 0; i < e->num_properties; i++) {
		const orvoi_ply_property *prop = &e->properties[i];
		if (prop->count_type != ORVOI_PLY_NONE) {
			int64_t count = orvoi_ply_integer<big_endian>(p, prop->count_type);
			p += orvoi_ply_type_size[prop->count_type] + (size_t)count * orvoi_ply_type_size[prop->type];
			continue;
		}
		if (prop->role != ORVOI_PLY_ROLE_NONE) {
			double v = orvoi_ply_scalar<big_endian>(p, prop->type);
			if (prop->role >= ORVOI_PLY_ROLE_RED && prop->role <= ORVOI_PLY_ROLE_ALPHA) v *= orvoi_ply_color_scale(prop->type);
			values[prop->role] = v;
		}
		p += orvoi_ply_type_size[prop->type];
	}
	return orvoi_ply_push_vertex(r->ctx, r->lists, values);
}

template <bool big_endian> bool read_face(row_reader *r, const unsigned char *p)
{
	const orvoi_ply_element *e = r->element;
	for (size_t i = 0; i < e->num_properties; i++) {
		const orvoi_ply_property *prop = &e->properties[i];
		if (prop->count_type == ORVOI_PLY_NONE) {
			p += orvoi_ply_type_size[prop->type];
			continue;
		}
		uint64_t count = (uint64_t)orvoi_ply_integer<big_endian>(p, prop->count_type);
		p += orvoi_ply_type_size[prop->count_type];
		size_t item = orvoi_ply_type_size[prop->type];
		if (prop->role == ORVOI_PLY_ROLE_INDICES && e->kind == ORVOI_PLY_FACE && count > 0) {
			uint32_t *corners = orvoi_ply_push_face(r->ctx, r->lists, count);
			if (!corners) return false;
			for (uint64_t c = 0; c < count; c++) corners[c] = orvoi_ply_corner(orvoi_ply_integer<big_endian>(p + c * item, prop->type));
		} else if (prop->role == ORVOI_PLY_ROLE_INDICES) {
			r->strip_items.size = 0;
			int64_t *items = (int64_t *)orvoi_growable_push(&r->strip_items, (size_t)count * sizeof(int64_t));
			if (!items && count > 0) return orvoi_fail(r->ctx, nullptr);
			for (uint64_t c = 0; c < count; c++) items[c] = orvoi_ply_integer<big_endian>(p + c * item, prop->type);
			if (!orvoi_ply_push_strips(r->ctx, r->lists, items, count)) return false;
		}
		p += (size_t)count * item;
	}
	return true;
}

template <bool big_endian> bool read_rows(row_reader *r)
{
	orvoi_context *ctx = r->ctx;
	const orvoi_ply_element *e = r->element;
	// Rows of an element the reader does not use, without lists, are one
	// block to pass over.
	if (e->kind == ORVOI_PLY_OTHER && e->fixed_row_size > 0) {
		uint64_t start = orvoi_input_position(ctx);
		if (e->count > UINT64_MAX / e->fixed_row_size || !orvoi_skip(ctx, e->count * e->fixed_row_size)) {
			orvoi_clear_error(&ctx->error);
			char what[96];
			orvoi_format(what, sizeof(what), "the file ends before %zu rows of %zu bytes", e->count,
			             (uint64_t)e->fixed_row_size);
			return fail_row(r, "$Truncated file", what, start);
		}
		return true;
	}
	size_t want = RUN_BYTES;
	uint64_t next_try = 0;
	while (r->row < e->count) {
		// Runs of rows of the common forms go to the pool's tasks.
		if (!orvoi_ply_read_binary_rows_in_tasks(ctx, e, big_endian, r->lists, &r->row, &next_try)) return false;
		if (r->row == e->count) break;
		size_t got = 0;
		const unsigned char *p = (const unsigned char *)orvoi_window_up_to(ctx, want, &got);
		if (!p) return false;
		size_t used = 0, needed = 0;
		while (r->row < e->count) {
			bool bad = false;
			size_t size = row_size<big_endian>(r, p + used, got - used, &needed, &bad);
			if (bad) {
				orvoi_consume(ctx, used);
				return fail_row(r, "$Bad PLY data", "a list count that is negative or beyond any face",
				                orvoi_input_position(ctx) + needed);
			}
			if (size == 0) break;
			bool ok = true;
			if (e->kind == ORVOI_PLY_VERTEX) {
				ok = read_vertex<big_endian>(r, p + used);
			} else if (e->kind != ORVOI_PLY_OTHER) {
				ok = read_face<big_endian>(r, p + used);
			}
			if (!ok) return false;
			used += size;
			r->row++;
		}
		orvoi_consume(ctx, used);
		if (r->row == e->count) break;
		if (got < want) {
			char what[96];
			orvoi_format(what, sizeof(what), "the file ends after %zu of %zu rows", r->row, e->count);
			return fail_row(r, "$Truncated file", what, orvoi_input_position(ctx));
		}
		// A row longer than what the window held: ask for all of it that
		// its counts tell so far.
		want = used > 0 ? RUN_BYTES : needed + needed / 2 + 1;
	}
	return true;
}

} // namespace

bool orvoi_ply_read_binary_element(orvoi_context *ctx, const orvoi_ply_header *header,
                                   const orvoi_ply_element *element, orvoi_ply_lists *lists)
{
	row_reader r = {};
	r.ctx = ctx;
	r.element = element;
	r.lists = lists;
	r.strip_items.ator = &ctx->ator_tmp;
	bool ok = header->encoding == ORVOI_PLY_BINARY_BE ? read_rows<true>(&r) : read_rows<false>(&r);
	orvoi_growable_free(&r.strip_items);
	return ok;
}
