// The PLY header: "ply", the format line, then elements each followed by
// its properties, up to "end_header". Comments ("comment", "obj_info") and
// lines without a PLY keyword (Blender 2.47 wrote one) are passed over;
// everything else must be well formed, since the header alone says how to
// read the data that follows.

#include "orvo/ply/ply_internal.h"

#include "orvo/core/text_lines.h"

namespace {

// Scalar type names, both spellings.
struct type_name {
	const char *name;
	orvoi_ply_type type;
};
// Matched as whole words and by case, so "Float" is no type. Both spellings of a type give the
// same value, and later code cannot tell them apart.
constexpr type_name type_names[] = {
    {"char", ORVOI_PLY_INT8},     {"int8", ORVOI_PLY_INT8},       {"uchar", ORVOI_PLY_UINT8},
    {"uint8", ORVOI_PLY_UINT8},   {"short", ORVOI_PLY_INT16},     {"int16", ORVOI_PLY_INT16},
    {"ushort", ORVOI_PLY_UINT16}, {"uint16", ORVOI_PLY_UINT16},   {"int", ORVOI_PLY_INT32},
    {"int32", ORVOI_PLY_INT32},   {"uint", ORVOI_PLY_UINT32},     {"uint32", ORVOI_PLY_UINT32},
    {"float", ORVOI_PLY_FLOAT32}, {"float32", ORVOI_PLY_FLOAT32}, {"double", ORVOI_PLY_FLOAT64},
    {"float64", ORVOI_PLY_FLOAT64},
};

// Vertex property names and what they are, under the names writers use.
struct role_name {
	const char *name;
	orvoi_ply_role role;
};
// Several names share a role. If a vertex declares both "red" and "diffuse_red", both get the red
// role, and read_vertex, which stores by role, keeps the one later in the row.
constexpr role_name vertex_roles[] = {
    {"x", ORVOI_PLY_ROLE_X},
    {"y", ORVOI_PLY_ROLE_Y},
    {"z", ORVOI_PLY_ROLE_Z},
    {"nx", ORVOI_PLY_ROLE_NX},
    {"ny", ORVOI_PLY_ROLE_NY},
    {"nz", ORVOI_PLY_ROLE_NZ},
    {"red", ORVOI_PLY_ROLE_RED},
    {"green", ORVOI_PLY_ROLE_GREEN},
    {"blue", ORVOI_PLY_ROLE_BLUE},
    {"alpha", ORVOI_PLY_ROLE_ALPHA},
    {"diffuse_red", ORVOI_PLY_ROLE_RED},
    {"diffuse_green", ORVOI_PLY_ROLE_GREEN},
    {"diffuse_blue", ORVOI_PLY_ROLE_BLUE},
    {"diffuse_alpha", ORVOI_PLY_ROLE_ALPHA},
    {"u", ORVOI_PLY_ROLE_U},
    {"v", ORVOI_PLY_ROLE_V},
    {"s", ORVOI_PLY_ROLE_U},
    {"t", ORVOI_PLY_ROLE_V},
    {"texture_u", ORVOI_PLY_ROLE_U},
    {"texture_v", ORVOI_PLY_ROLE_V},
    {"texture_s", ORVOI_PLY_ROLE_U},
    {"texture_t", ORVOI_PLY_ROLE_V},
};

// Most elements and properties a header may declare: far beyond any
// writer, small enough that a hostile header cannot make the reader work
// for nothing.
constexpr size_t MAX_ELEMENTS = 4096;
// A limit on the whole header, not on one element.
constexpr size_t MAX_PROPERTIES = 65536;

// The state the helpers share: they all read from one cursor, and errors carry the line stored
// here, which the main loop sets before it reads a line's first token.
struct header_parser {
	orvoi_context *ctx;
	orvoi_text_cursor cursor;
	uint64_t line; // of the line being read
};

bool fail_line(header_parser *h, const char *what)
{
	return orvoi_failf(h->ctx, "$Bad PLY header", "line %zu: %s", h->line, what);
}

// The longest `what` has 63 characters; with ", found " (8) and a full quote (159) that makes 230,
// which fits the 256 of `text`.
bool fail_token(header_parser *h, const char *what, const char *token, size_t length)
{
	char found[160], text[256];
	orvoi_quote_token(found, sizeof(found), token, length, "the end of the line");
	orvoi_format(text, sizeof(text), "%s, found %s", what, found);
	return fail_line(h, text);
}

// Moves the cursor past the token. Callers take a length of 0 as the end of the line.
size_t token(header_parser *h, const char **text) { return orvoi_cursor_token(&h->cursor, text); }

// `text` points into the header and has no terminator, so the length decides first: "vertex" does
// not match "vertex_index", and memcmp stays inside the token.
bool equals(const char *text, size_t length, const char *word)
{
	return strlen(word) == length && memcmp(text, word, length) == 0;
}

// ORVOI_PLY_NONE also marks a property as no list when it stands in `count_type`, so callers must
// refuse it as a type rather than store it and read on.
orvoi_ply_type find_type(const char *text, size_t length)
{
	for (const type_name &t : type_names) {
		if (equals(text, length, t.name)) return t.type;
	}
	return ORVOI_PLY_NONE;
}

bool read_type(header_parser *h, orvoi_ply_type *type)
{
	const char *text;
	size_t length = token(h, &text);
	*type = find_type(text, length);
	if (*type == ORVOI_PLY_NONE) return fail_token(h, "a property type expected", text, length);
	return true;
}

// A count: decimal digits only.
bool read_count(header_parser *h, uint64_t *count)
{
	const char *text;
	size_t length = token(h, &text);
	uint64_t value = 0;
	// Nineteen digits at most, leading zeros included: 9999999999999999999 is still below 2^64, so
	// the sum below cannot overflow and needs no check of its own.
	if (length == 0 || length > 19) return fail_token(h, "an element count expected", text, length);
	for (size_t i = 0; i < length; i++) {
		if (text[i] < '0' || text[i] > '9') return fail_token(h, "an element count expected", text, length);
		value = value * 10 + (uint64_t)(text[i] - '0');
	}
	*count = value;
	return true;
}

// Takes a token from the line, so it has to be the last read of that line.
bool expect_line_end(header_parser *h)
{
	const char *text;
	size_t length = token(h, &text);
	if (length > 0) return fail_token(h, "the end of the line expected", text, length);
	return true;
}

// A name other than these three gives ORVOI_PLY_OTHER, which is no error: such elements may
// repeat, and their rows are passed over.
orvoi_ply_kind kind_of(const char *name, size_t length)
{
	if (equals(name, length, "vertex")) return ORVOI_PLY_VERTEX;
	if (equals(name, length, "face")) return ORVOI_PLY_FACE;
	if (equals(name, length, "tristrips")) return ORVOI_PLY_TRISTRIPS;
	return ORVOI_PLY_OTHER;
}

// Needs the name and `count_type` of `p` already set. The form counts as much as the name: a list
// called "x" in a vertex, or a scalar called "vertex_indices" in a face, gets no role.
orvoi_ply_role role_of(orvoi_ply_kind kind, const orvoi_ply_property *p)
{
	bool is_list = p->count_type != ORVOI_PLY_NONE;
	if (kind == ORVOI_PLY_VERTEX && !is_list) {
		for (const role_name &r : vertex_roles) {
			if (equals(p->name, p->name_length, r.name)) return r.role;
		}
	}
	if ((kind == ORVOI_PLY_FACE || kind == ORVOI_PLY_TRISTRIPS) && is_list &&
	    (equals(p->name, p->name_length, "vertex_indices") || equals(p->name, p->name_length, "vertex_index"))) {
		return ORVOI_PLY_ROLE_INDICES;
	}
	return ORVOI_PLY_ROLE_NONE;
}

// Sizes of binary rows, and the roles each element kind needs.
bool complete_element(header_parser *h, orvoi_ply_element *e)
{
	uint64_t fixed = 0, min = 0;
	bool has_list = false, has_indices = false;
	for (size_t i = 0; i < e->num_properties; i++) {
		const orvoi_ply_property *p = &e->properties[i];
		if (p->count_type != ORVOI_PLY_NONE) {
			has_list = true;
			// A list may have no items, so only its count is sure to be there. A face with a uchar
			// count and int items has a least row of 1 byte, whereas a triangle takes 1 + 3 * 4 =
			// 13.
			min += orvoi_ply_type_size[p->count_type];
		} else {
			fixed += orvoi_ply_type_size[p->type];
			min += orvoi_ply_type_size[p->type];
		}
		if (p->role == ORVOI_PLY_ROLE_INDICES) {
			// A second index list is read past.
			if (has_indices) e->properties[i].role = ORVOI_PLY_ROLE_NONE;
			has_indices = true;
		}
	}
	// 0 tells the binary readers that rows differ in length and must be measured one by one. Three
	// floats and three uchars without a list give 15.
	e->fixed_row_size = has_list ? 0 : (size_t)fixed;
	e->min_row_size = (size_t)min;
	// A face element that declares no rows may lack the list, as nothing would be read from it.
	if ((e->kind == ORVOI_PLY_FACE || e->kind == ORVOI_PLY_TRISTRIPS) && !has_indices && e->count > 0) {
		// By now the parser stands on the next "element" line or on "end_header", so the element's
		// own line is put in for the message and the parser's line restored after it.
		uint64_t line = h->line;
		h->line = e->line;
		bool ok = fail_line(h, "the element has no \"vertex_indices\" list");
		h->line = line;
		return ok;
	}
	return true;
}

} // namespace

// Names in `out` point into `text`, and the element and property arrays lie in `scratch`, so both
// must outlive the header. On failure `out` may be partly filled.
bool orvoi_ply_parse_header(orvoi_context *ctx, const char *text, size_t size, orvoi_buf *scratch,
                            orvoi_ply_header *out)
{
	header_parser h = {};
	h.ctx = ctx;
	h.cursor = orvoi_text_cursor{text, text + size, 1, false};
	memset(out, 0, sizeof(*out));

	// The lists are counted first, so that each is one block.
	size_t num_elements = 0, num_properties = 0;
	for (orvoi_text_cursor c = h.cursor; c.p < c.end; orvoi_cursor_next_line(&c)) {
		const char *word;
		size_t length = orvoi_cursor_token(&c, &word);
		if (equals(word, length, "element")) num_elements++;
		if (equals(word, length, "property")) num_properties++;
	}
	if (num_elements > MAX_ELEMENTS || num_properties > MAX_PROPERTIES) {
		return orvoi_failf(ctx, "$Bad PLY header", "%zu elements and %zu properties declared",
		                   (uint64_t)num_elements, (uint64_t)num_properties);
	}
	// Zeroed memory matters: property counts are raised from 0, and a scalar property leaves
	// `count_type` untouched, which has to read as ORVOI_PLY_NONE.
	out->elements = orvoi_push_zero<orvoi_ply_element>(scratch, num_elements);
	orvoi_ply_property *properties = orvoi_push_zero<orvoi_ply_property>(scratch, num_properties);
	if (!out->elements || !properties) return orvoi_fail(ctx, nullptr);

	bool has_format = false, seen_kind[4] = {};
	orvoi_ply_element *element = nullptr;
	// Each `continue` moves on to the next line, dropping what is left of this one; the `break` at
	// "end_header" leaves `h.line` on that line.
	for (;; orvoi_cursor_next_line(&h.cursor)) {
		h.line = h.cursor.line;
		if (h.cursor.p == h.cursor.end) return fail_line(&h, "the header ends without \"end_header\"");
		const char *word;
		size_t length = token(&h, &word);
		if (h.line == 1) {
			if (!equals(word, length, "ply")) return fail_token(&h, "\"ply\" expected", word, length);
			if (!expect_line_end(&h)) return false;
			continue;
		}
		if (length == 0 || equals(word, length, "comment") || equals(word, length, "obj_info")) continue;
		if (equals(word, length, "end_header")) break;
		if (equals(word, length, "format")) {
			if (has_format) return fail_line(&h, "a second \"format\" line");
			has_format = true;
			length = token(&h, &word);
			if (equals(word, length, "ascii")) {
				out->encoding = ORVOI_PLY_ASCII;
			} else if (equals(word, length, "binary_little_endian")) {
				out->encoding = ORVOI_PLY_BINARY_LE;
			} else if (equals(word, length, "binary_big_endian")) {
				out->encoding = ORVOI_PLY_BINARY_BE;
			} else {
				return fail_token(&h, "\"ascii\", \"binary_little_endian\" or \"binary_big_endian\" expected", word,
				                  length);
			}
			length = token(&h, &word);
			if (!equals(word, length, "1.0") && !equals(word, length, "1")) {
				return fail_token(&h, "the format version 1.0 expected", word, length);
			}
			if (!expect_line_end(&h)) return false;
			continue;
		}
		if (!has_format) {
			if (equals(word, length, "element") || equals(word, length, "property")) {
				return fail_line(&h, "\"element\" before the \"format\" line");
			}
			continue;
		}
		if (equals(word, length, "element")) {
			// An element's properties follow its line, so it can be completed only when the next
			// element starts or, for the last one, after the loop.
			if (element && !complete_element(&h, element)) return false;
			element = &out->elements[out->num_elements++];
			length = token(&h, &word);
			if (length == 0) return fail_token(&h, "an element name expected", word, length);
			element->name = word;
			element->name_length = length;
			element->kind = kind_of(word, length);
			element->line = h.line;
			// Properties belong to the latest element, so each element's run is contiguous in the
			// shared array: after a vertex with three, the face's run starts at index 3.
			element->properties = properties + out->num_properties;
			if (element->kind != ORVOI_PLY_OTHER) {
				if (seen_kind[element->kind]) {
					char name[160], what[200];
					orvoi_quote_token(name, sizeof(name), word, length, "");
					orvoi_format(what, sizeof(what), "a second %s element", name);
					return fail_line(&h, what);
				}
				seen_kind[element->kind] = true;
			}
			if (!read_count(&h, &element->count) || !expect_line_end(&h)) return false;
			continue;
		}
		if (equals(word, length, "property")) {
			if (!element) return fail_line(&h, "\"property\" before any \"element\"");
			orvoi_ply_property *p = &properties[out->num_properties++];
			element->num_properties++;
			const char *type_text;
			size_t type_length = token(&h, &type_text);
			if (equals(type_text, type_length, "list")) {
				if (!read_type(&h, &p->count_type)) return false;
				// The row readers take the count as an integer to find where a list ends.
				if (p->count_type == ORVOI_PLY_FLOAT32 || p->count_type == ORVOI_PLY_FLOAT64) {
					return fail_line(&h, "a list count of a floating-point type");
				}
				if (!read_type(&h, &p->type)) return false;
			} else {
				// The token already read is the type itself, so it is looked up here; read_type
				// would take the property's name instead.
				p->type = find_type(type_text, type_length);
				if (p->type == ORVOI_PLY_NONE) {
					return fail_token(&h, "a property type or \"list\" expected", type_text, type_length);
				}
			}
			length = token(&h, &word);
			if (length == 0) return fail_token(&h, "a property name expected", word, length);
			p->name = word;
			p->name_length = length;
			p->role = role_of(element->kind, p);
			if (!expect_line_end(&h)) return false;
			continue;
		}
		// A line without a PLY keyword is a note of its writer.
	}
	if (!has_format) return fail_line(&h, "\"end_header\" before the \"format\" line");
	if (element && !complete_element(&h, element)) return false;
	// Lines count from 1, so this is the number of header lines with "end_header" included.
	out->lines = h.line;
	return true;
}
