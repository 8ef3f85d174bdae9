// JSON text into a tree of values. A recursive-descent reader over the
// whole text: values of an array or object being read wait on a stack and
// move into the tree as one block when the array or object closes, so every
// list in the tree is contiguous.

#include "orvo/gltf/json.h"

#include "orvo/load/context.h"

#include "orvo/core/parse_number.h"
#include "orvo/core/utf8_encode.h"

namespace {

struct json_reader {
	orvoi_context *ctx;
	orvoi_json *json;
	const char *pos;
	const char *end;
	const char *line_start; // first byte of the line being read
	uint32_t line;
	uint32_t depth;
};

// The 1-based column of the reader's position in characters, not bytes,
// as an editor counts them: UTF-8 continuation bytes do not start one.
// Most glTF files are written as a single line, where the line alone says
// nothing; counted only when a message needs it.
size_t column_of(const json_reader *r)
{
	size_t column = 1;
	for (const char *p = r->line_start; p < r->pos; p++) {
		if (((unsigned char)*p & 0xC0) != 0x80) column++;
	}
	return column;
}

bool fail_at(json_reader *r, const char *expected)
{
	orvo_error *error = &r->ctx->error;
	if (!error->message.data) {
		orvoi_format_error_detail(error, "line %u, column %zu: expected %s", r->line, column_of(r), expected);
	}
	return orvoi_fail(r->ctx, "$Invalid JSON");
}

bool fail_memory(json_reader *r) { return orvoi_fail(r->ctx, nullptr); }

void skip_space(json_reader *r)
{
	while (r->pos < r->end) {
		char c = *r->pos;
		if (c == '\n') {
			r->line++;
			r->line_start = r->pos + 1;
		} else if (c != ' ' && c != '\t' && c != '\r') {
			return;
		}
		r->pos++;
	}
}

// A plain range test also holds for negative char values, which isdigit does not accept.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Matches the literal `word` (true, false, null) at the position.
bool take_word(json_reader *r, const char *word, size_t length)
{
	// The length test comes first so that memcmp stays inside the text. On a mismatch pos is
	// unchanged.
	if ((size_t)(r->end - r->pos) < length || memcmp(r->pos, word, length) != 0) return false;
	r->pos += length;
	return true;
}

// A number is scanned ahead of the reader's position; its message points
// at the character that breaks it.
bool fail_number_at(json_reader *r, const char *p, const char *expected)
{
	r->pos = p;
	return fail_at(r, expected);
}

bool parse_number(json_reader *r, orvoi_json_value *out)
{
	const char *start = r->pos, *p = r->pos, *e = r->end;
	if (p < e && *p == '-') p++;
	if (p >= e || !is_digit(*p)) return fail_number_at(r, p, "a digit");
	if (*p == '0') {
		p++;
	} else {
		while (p < e && is_digit(*p)) p++;
	}
	if (p < e && *p == '.') {
		p++;
		if (p >= e || !is_digit(*p)) return fail_number_at(r, p, "a digit after '.'");
		while (p < e && is_digit(*p)) p++;
	}
	if (p < e && (*p == 'e' || *p == 'E')) {
		p++;
		if (p < e && (*p == '+' || *p == '-')) p++;
		if (p >= e || !is_digit(*p)) return fail_number_at(r, p, "a digit in the exponent");
		while (p < e && is_digit(*p)) p++;
	}
	const char *used = nullptr;
	out->type = ORVOI_JSON_NUMBER;
	out->number = orvoi_parse_double(start, (size_t)(p - start), &used, r->json->double_flags);
	r->pos = p;
	return true;
}

int hex_value(char c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

// Four hex digits after "\u".
bool parse_hex4(json_reader *r, uint32_t *out)
{
	if (r->end - r->pos < 4) return fail_at(r, "four hex digits");
	uint32_t value = 0;
	for (int i = 0; i < 4; i++) {
		int h = hex_value(r->pos[i]);
		if (h < 0) return fail_at(r, "four hex digits");
		// Shifts in one digit at a time: "00E9" goes 0, 0, 0xE, 0xE9.
		value = value << 4 | (uint32_t)h;
	}
	r->pos += 4;
	*out = value;
	return true;
}

// The code point of one escape after its backslash. A surrogate pair makes
// one code point; a surrogate without its partner is valid JSON but no
// character, and reads as U+FFFD.
bool parse_escape(json_reader *r, uint32_t *cp)
{
	if (r->pos >= r->end) return fail_at(r, "an escape character");
	char c = *r->pos++;
	switch (c) {
	case '"': *cp = '"'; return true;
	case '\\': *cp = '\\'; return true;
	case '/': *cp = '/'; return true;
	case 'b': *cp = '\b'; return true;
	case 'f': *cp = '\f'; return true;
	case 'n': *cp = '\n'; return true;
	case 'r': *cp = '\r'; return true;
	case 't': *cp = '\t'; return true;
	case 'u': break;
	default: r->pos--; return fail_at(r, "a valid escape");
	}
	uint32_t unit = 0;
	if (!parse_hex4(r, &unit)) return false;
	// A high surrogate needs a full second escape, six bytes, to pair up. For D83D followed by
	// DE00 the sum below is 0x10000 + 0xF400 + 0x200 = 0x1F600.
	if (unit >= 0xD800 && unit < 0xDC00 && r->end - r->pos >= 6 && r->pos[0] == '\\' && r->pos[1] == 'u') {
		const char *save = r->pos;
		r->pos += 2;
		uint32_t low = 0;
		if (!parse_hex4(r, &low)) return false;
		if (low >= 0xDC00 && low < 0xE000) {
			*cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
			return true;
		}
		r->pos = save; // the next escape stands on its own
		*cp = 0xFFFD;
		return true;
	}
	*cp = unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit;
	return true;
}

// Reads a string (at its opening quote) into a NUL-terminated copy in the
// arena. Decoding never makes a string longer than its source text.
bool parse_string(json_reader *r, const char **out, size_t *out_length)
{
	r->pos++; // opening quote
	const char *begin = r->pos;
	const char *p = begin;
	bool plain = true;
	while (p < r->end && *p != '"') {
		if (*p == '\\') {
			plain = false;
			p += p + 1 < r->end ? 2 : 1;
			continue;
		}
		if ((unsigned char)*p < 0x20) {
			r->pos = p;
			return fail_at(r, *p == '\n' ? "'\"' before the end of the line" : "no control character in a string");
		}
		p++;
	}
	if (p >= r->end) {
		r->pos = r->end;
		return fail_at(r, "'\"' closing the string");
	}
	size_t source_length = (size_t)(p - begin);
	char *dst = orvoi_push<char>(&r->json->arena, source_length + 1);
	if (!dst) return fail_memory(r);
	size_t n = 0;
	if (plain) {
		memcpy(dst, begin, source_length);
		n = source_length;
		r->pos = p + 1;
	} else {
		while (*r->pos != '"') {
			if (*r->pos != '\\') {
				dst[n++] = *r->pos++;
				continue;
			}
			r->pos++;
			uint32_t cp = 0;
			if (!parse_escape(r, &cp)) return false;
			n += orvoi_put_utf8(dst + n, cp);
		}
		r->pos++;
	}
	dst[n] = '\0';
	*out = dst;
	*out_length = n;
	return true;
}

bool parse_value(json_reader *r, orvoi_json_value *out);

bool enter(json_reader *r)
{
	if (++r->depth > ORVOI_JSON_MAX_DEPTH) {
		orvo_error *error = &r->ctx->error;
		if (!error->message.data) orvoi_format_error_detail(error, "line %u, column %zu", r->line, column_of(r));
		return orvoi_fail(r->ctx, "$JSON nesting too deep");
	}
	r->pos++; // '[' or '{'
	skip_space(r);
	return true;
}

bool parse_array(json_reader *r, orvoi_json_value *out)
{
	if (!enter(r)) return false;
	size_t count = 0;
	if (r->pos < r->end && *r->pos == ']') {
		r->pos++;
	} else {
		for (;;) {
			orvoi_json_value item;
			// After a comma a value is required, so "[1,]" fails here on the bracket.
			if (!parse_value(r, &item)) return false;
			if (!orvoi_push_copy<orvoi_json_value>(&r->json->stack, 1, &item)) return fail_memory(r);
			count++;
			skip_space(r);
			if (r->pos < r->end && *r->pos == ',') {
				r->pos++;
				continue;
			}
			if (r->pos < r->end && *r->pos == ']') {
				r->pos++;
				break;
			}
			return fail_at(r, "',' or ']'");
		}
	}
	out->type = ORVOI_JSON_ARRAY;
	out->length = count;
	// Takes just this array's own items off the top of the shared stack. In [1,[2,3]] the inner
	// array removes 2 and 3 before it is pushed itself, leaving two entries for the outer one.
	out->items = orvoi_push_pop<orvoi_json_value>(&r->json->arena, &r->json->stack, count);
	if (!out->items) return fail_memory(r);
	r->depth--;
	return true;
}

bool parse_object(json_reader *r, orvoi_json_value *out)
{
	if (!enter(r)) return false;
	size_t count = 0;
	if (r->pos < r->end && *r->pos == '}') {
		r->pos++;
	} else {
		for (;;) {
			// Needed on later rounds, where pos is right after the comma; enter has already
			// skipped the space before the first name.
			skip_space(r);
			if (r->pos >= r->end || *r->pos != '"') return fail_at(r, "a member name in quotes");
			orvoi_json_member member;
			if (!parse_string(r, &member.key, &member.key_length)) return false;
			skip_space(r);
			if (r->pos >= r->end || *r->pos != ':') return fail_at(r, "':'");
			r->pos++;
			if (!parse_value(r, &member.value)) return false;
			// Repeated keys are all kept, in source order; orvoi_json_find decides which one
			// counts.
			if (!orvoi_push_copy<orvoi_json_member>(&r->json->stack, 1, &member)) return fail_memory(r);
			count++;
			skip_space(r);
			if (r->pos < r->end && *r->pos == ',') {
				r->pos++;
				continue;
			}
			if (r->pos < r->end && *r->pos == '}') {
				r->pos++;
				break;
			}
			return fail_at(r, "',' or '}'");
		}
	}
	out->type = ORVOI_JSON_OBJECT;
	out->length = count;
	out->members = orvoi_push_pop<orvoi_json_member>(&r->json->arena, &r->json->stack, count);
	if (!out->members) return fail_memory(r);
	r->depth--;
	return true;
}

bool parse_value(json_reader *r, orvoi_json_value *out)
{
	// Callers pass uninitialized values, so fields the value's type does not use are cleared here.
	memset(out, 0, sizeof(*out));
	skip_space(r);
	// Taken after the space is skipped and before any nested value moves the line on.
	out->line = r->line;
	if (r->pos >= r->end) return fail_at(r, "a value");
	switch (*r->pos) {
	case '{': return parse_object(r, out);
	case '[': return parse_array(r, out);
	case '"':
		out->type = ORVOI_JSON_STRING;
		return parse_string(r, &out->string, &out->length);
	case 't':
		out->type = ORVOI_JSON_TRUE;
		return take_word(r, "true", 4) || fail_at(r, "a value");
	case 'f':
		out->type = ORVOI_JSON_FALSE;
		return take_word(r, "false", 5) || fail_at(r, "a value");
	case 'n':
		out->type = ORVOI_JSON_NULL;
		return take_word(r, "null", 4) || fail_at(r, "a value");
	default:
		if (*r->pos == '-' || is_digit(*r->pos)) return parse_number(r, out);
		return fail_at(r, "a value");
	}
}

} // namespace

bool orvoi_json_parse(orvoi_context *ctx, orvoi_json *json, const char *text, size_t size)
{
	json->arena.ator = &ctx->ator_tmp;
	json->stack.ator = &ctx->ator_tmp;
	json->double_flags = orvoi_parse_double_init_flags();
	json_reader r = {ctx, json, text, text + size, text, 1, 0};
	// The byte-order mark is no character of the first line.
	if (size >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) r.pos = r.line_start = text + 3;
	if (!parse_value(&r, &json->root)) return false;
	skip_space(&r);
	if (r.pos != r.end) return fail_at(&r, "the end of the text");
	return true;
}

// Every value, string and key of the tree dies with the arena. The zeroed root reads as JSON null,
// so a later lookup in it finds nothing.
void orvoi_json_free(orvoi_json *json)
{
	orvoi_buf_free(&json->arena);
	orvoi_buf_free(&json->stack);
	memset(json, 0, sizeof(*json));
}

// Accepting null lets lookups be chained without a test at each step. The result points into the
// tree, and key itself must not be null.
const orvoi_json_value *orvoi_json_find(const orvoi_json_value *object, const char *key)
{
	if (!object || object->type != ORVOI_JSON_OBJECT) return nullptr;
	size_t key_length = strlen(key);
	// Runs from length - 1 down to 0, so the last duplicate wins; an empty object skips the loop.
	for (size_t i = object->length; i-- > 0;) {
		const orvoi_json_member &m = object->members[i];
		if (m.key_length == key_length && memcmp(m.key, key, key_length) == 0) return &m.value;
	}
	return nullptr;
}
