// The ASCII FBX encoding: a tokenizer over the read window (comments, the
// version comment, names, strings with their entity escapes, numbers and
// bare words) and the node grammar that turns tokens into the same node
// records the binary reader produces. Characters are read in order through
// the window, so input of any size is read without holding it whole; the
// end of the input reads as character 0.

#include "orvo/fbx/number_convert.h"
#include "orvo/fbx/ascii_plain_number.h"
#include "orvo/fbx/ascii_array_task.h"
#include "orvo/load/context.h"
#include "orvo/core/stream.h"
#include "orvo/fbx/fbx_errors.h"
#include "orvo/fbx/node_tree.h"
#include "orvo/core/parse_number.h"
#include "orvo/fbx/parse_schema.h"

#include <math.h>
#include <string.h>

namespace {

constexpr uint32_t max_depth = 32;
constexpr size_t max_name_length = 255;
// Integer texts this long cannot be a 64-bit value anyway.
constexpr size_t max_integer_length = ORVOI_ASCII_MAX_INTEGER_LENGTH;
constexpr size_t min_token_capacity = 256;
// Array fast paths stop this close to the end of the window so that a
// number is never cut by it.
constexpr size_t fast_path_margin = 32;

// -- Reading characters -------------------------------------------------------

// Extends the window when it is used up; 0 at the end of the input (and
// after a failure, which `ascii_failed` then tells).
int refill_peek(orvoi_context *ctx)
{
	orvoi_read_state *r = &ctx->read;
	if (r->data_size == 0) {
		if (r->eof) return 0;
		if (!orvoi_refill(ctx, 1, false)) {
			ctx->fbx.ascii.read_failed = true;
			return 0;
		}
		if (r->data_size == 0) return 0;
	}
	if (!orvoi_yield(ctx, 1)) {
		ctx->fbx.ascii.read_failed = true;
		return 0;
	}
	return (unsigned char)r->data[0];
}

// The character at the position, not consumed.
inline int peek(orvoi_context *ctx)
{
	if (ctx->read.yield_size > 0) return (unsigned char)ctx->read.data[0];
	return refill_peek(ctx);
}

// Consumes the character `peek` returned (never at the end).
inline void advance(orvoi_context *ctx)
{
	ctx->read.data++;
	ctx->read.yield_size--;
}

inline bool at_end(const orvoi_context *ctx) { return ctx->read.yield_size == 0; }

inline bool failed(const orvoi_context *ctx) { return ctx->fbx.ascii.read_failed; }

inline bool is_space(int c) { return orvoi_ascii_is_space(c); }
inline bool is_digit(int c) { return orvoi_ascii_is_digit(c); }
inline bool is_letter(int c) { return orvoi_ascii_is_letter(c); }
inline bool is_word_char(int c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-' || c == '(' || c == ')'; }
inline bool is_number_char(int c) { return orvoi_ascii_is_number_char(c); }
inline bool is_number_tail_char(int c) { return orvoi_ascii_is_number_tail_char(c); }

// -- Token text -----------------------------------------------------------------

bool reserve_text(orvoi_context *ctx, orvoi_ascii_token *tok, size_t extra)
{
	size_t needed = tok->length + extra + 1;
	if (needed <= tok->capacity) return true;
	size_t capacity = tok->capacity < min_token_capacity ? min_token_capacity : tok->capacity;
	while (capacity < needed) capacity *= 2;
	char *text = orvoi_realloc<char>(&ctx->ator_tmp, tok->text, tok->capacity, capacity);
	if (!text) return orvoi_fail(ctx, nullptr);
	tok->text = text;
	tok->capacity = capacity;
	return true;
}

inline bool append_char(orvoi_context *ctx, orvoi_ascii_token *tok, char c)
{
	if (tok->length + 2 > tok->capacity && !reserve_text(ctx, tok, 1)) return false;
	tok->text[tok->length++] = c;
	return true;
}

bool append_bytes(orvoi_context *ctx, orvoi_ascii_token *tok, const char *data, size_t size)
{
	if (!reserve_text(ctx, tok, size)) return false;
	memcpy(tok->text + tok->length, data, size);
	tok->length += size;
	return true;
}

inline void terminate(orvoi_ascii_token *tok)
{
	if (tok->text) tok->text[tok->length] = '\0';
}

// -- Comments and the version -------------------------------------------------

// Reads the rest of the comment line into `line` (at most `size` - 1
// characters kept) and consumes the line feed.
size_t read_comment_line(orvoi_context *ctx, char *line, size_t size)
{
	size_t kept = 0;
	for (;;) {
		int c = peek(ctx);
		if (at_end(ctx)) break;
		advance(ctx);
		if (c == '\n') break;
		if (kept + 1 < size) line[kept++] = (char)c;
	}
	line[kept] = '\0';
	return kept;
}

// Skips the rest of a comment line, a window at a time.
void skip_comment_line(orvoi_context *ctx)
{
	for (;;) {
		peek(ctx);
		if (at_end(ctx)) return;
		const char *lf = (const char *)memchr(ctx->read.data, '\n', ctx->read.yield_size);
		if (lf) {
			orvoi_consume(ctx, (size_t)(lf - ctx->read.data) + 1);
			return;
		}
		orvoi_consume(ctx, ctx->read.yield_size);
	}
}

} // namespace

// " FBX ?.?.?" where each space matches any run of spaces and tabs.
uint32_t orvoi_ascii_parse_version_text(const char *text)
{
	const char *p = text;
	while (*p == ' ' || *p == '\t') p++;
	if (p[0] != 'F' || p[1] != 'B' || p[2] != 'X') return 0;
	p += 3;
	while (*p == ' ' || *p == '\t') p++;
	uint32_t digits[3];
	for (int i = 0; i < 3; i++) {
		if (!is_digit(*p)) return 0;
		digits[i] = (uint32_t)(*p - '0');
		p++;
		if (i < 2) {
			if (*p != '.') return 0;
			p++;
		}
	}
	return digits[0] * 1000 + digits[1] * 100 + digits[2] * 10;
}

namespace {

// Skips one comment (the semicolon is at the position). The first comment
// of the file is examined for the version and the Blender exporter note.
void skip_comment(orvoi_context *ctx)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	advance(ctx); // ';'
	if (A->comment_seen) {
		skip_comment_line(ctx);
		return;
	}
	A->comment_seen = true;
	char line[64];
	read_comment_line(ctx, line, sizeof(line));
	uint32_t version = orvoi_ascii_parse_version_text(line);
	if (version == 0) return;
	ctx->fbx.version = version;
	A->version_found = true;

	if (peek(ctx) != ';' || at_end(ctx)) return;
	advance(ctx);
	char note[33];
	read_comment_line(ctx, note, sizeof(note));
	static constexpr char blender[] = " Created by Blender";
	if (strncmp(note, blender, sizeof(blender) - 1) == 0) ctx->fbx.content.exporter = ORVO_EXPORTER_BLENDER_ASCII;
}

int skip_whitespace(orvoi_context *ctx)
{
	for (;;) {
		int c = peek(ctx);
		if (is_space(c)) {
			advance(ctx);
		} else if (c == ';') {
			skip_comment(ctx);
		} else {
			return c;
		}
	}
}

// -- Tokens ---------------------------------------------------------------------

// Texts quoted in failure messages are cut to this many bytes.
constexpr int quoted_text_max = 40;

// A number token whose text is not a number.
bool fail_number(orvoi_context *ctx, const orvoi_ascii_token *tok)
{
	return orvoi_fbx_fail(ctx, "$Bad number", "\"%.*s\" is not a number", quoted_text_max, tok->text);
}

// A token where the grammar wants something else.
bool fail_unexpected(orvoi_context *ctx, const char *wanted, const orvoi_ascii_token *tok)
{
	switch (tok->type) {
	case 0: return orvoi_fbx_fail(ctx, "$Truncated file", "expected %s", wanted);
	case 'S':
		return orvoi_fbx_fail(ctx, "$Unexpected token", "expected %s, found \"%.*s\"", wanted, quoted_text_max,
		                      tok->text ? tok->text : "");
	case 'N':
		return orvoi_fbx_fail(ctx, "$Unexpected token", "expected %s, found name \"%.*s:\"", wanted, quoted_text_max,
		                      tok->text ? tok->text : "");
	case 'I':
	case 'F':
	case 'B':
		return orvoi_fbx_fail(ctx, "$Unexpected token", "expected %s, found %.*s", wanted, quoted_text_max,
		                      tok->text ? tok->text : "");
	default: {
		const char c[2] = {tok->type, '\0'};
		return orvoi_fbx_fail(ctx, "$Unexpected token", "expected %s, found '%s'", wanted, c);
	}
	}
}

bool finish_integer(orvoi_context *ctx, orvoi_ascii_token *tok)
{
	if (tok->length >= max_integer_length) {
		return orvoi_fbx_fail(ctx, "$Bad number", "integer \"%.*s\" is too long", quoted_text_max, tok->text);
	}
	const char *p = tok->text;
	bool negative = false;
	if (*p == '-' || *p == '+') negative = *p++ == '-';
	if (!is_digit(*p)) return fail_number(ctx, tok);
	uint64_t value = 0;
	bool beyond_u64 = false;
	for (; *p; p++) {
		if (!is_digit(*p)) return fail_number(ctx, tok);
		uint64_t digit = (uint64_t)(*p - '0');
		if (value > (UINT64_MAX - digit) / 10) beyond_u64 = true;
		value = value * 10 + digit;
	}
	tok->integer = (int64_t)(negative ? 0 - value : value);
	// Integer fields keep the value modulo 2^64, but a text beyond the
	// 64-bit signed range still means its decimal value where a real is
	// read from it: an array of reals must not turn 1e20 written without a
	// dot into some unrelated number.
	uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
	tok->wide = beyond_u64 || value > limit;
	if (tok->wide) {
		orvoi_ascii_state *A = &ctx->fbx.ascii;
		uint32_t flags = A->exact_float32 ? ORVOI_PARSE_DOUBLE_AS_FLOAT32 : A->double_flags;
		const char *end = nullptr;
		tok->real = orvoi_parse_double(tok->text, tok->length, &end, flags);
	}
	return true;
}

bool finish_float(orvoi_context *ctx, orvoi_ascii_token *tok)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	uint32_t flags = A->double_flags;
	if (A->exact_float32) flags = ORVOI_PARSE_DOUBLE_AS_FLOAT32;
	const char *end = nullptr;
	tok->real = orvoi_parse_double(tok->text, tok->length, &end, flags);
	if (end != tok->text + tok->length) return fail_number(ctx, tok);
	return true;
}

bool read_number(orvoi_context *ctx, orvoi_ascii_token *tok, int c)
{
	tok->negative = c == '-';
	bool is_float = false;
	for (;;) {
		c = peek(ctx);
		if (at_end(ctx) || !is_number_char(c)) break;
		if (c == '.' || c == 'e' || c == 'E') is_float = true;
		if (!append_char(ctx, tok, (char)c)) return false;
		advance(ctx);
	}
	if (!at_end(ctx) && is_number_tail_char(c)) {
		is_float = true;
		for (;;) {
			c = peek(ctx);
			if (at_end(ctx) || !(is_number_tail_char(c) || is_number_char(c))) break;
			if (!append_char(ctx, tok, (char)c)) return false;
			advance(ctx);
		}
	}
	if (failed(ctx)) return false;
	terminate(tok);
	tok->type = is_float ? 'F' : 'I';
	if (ctx->fbx.ascii.numbers_unread) return true;
	return is_float ? finish_float(ctx, tok) : finish_integer(ctx, tok);
}

bool read_word(orvoi_context *ctx, orvoi_ascii_token *tok)
{
	for (;;) {
		int c = peek(ctx);
		if (at_end(ctx) || !is_word_char(c)) break;
		if (!append_char(ctx, tok, (char)c)) return false;
		advance(ctx);
	}
	terminate(tok);
	int c = skip_whitespace(ctx);
	if (failed(ctx)) return false;
	if (c == ':' && !at_end(ctx)) {
		advance(ctx);
		tok->type = 'N';
		tok->integer = (int64_t)tok->length;
	} else {
		tok->type = 'B';
	}
	return true;
}

// The entity sequences of quoted strings and what they stand for.
struct string_entity {
	const char *text;
	char replacement;
};
constexpr string_entity string_entities[] = {{"&quot;", '"'}, {"&lf;", '\n'}, {"&cr;", '\r'}};

// Reads an entity starting at '&' (at the position). Keeps the characters
// matched so far when the sequence breaks off.
bool read_entity(orvoi_context *ctx, orvoi_ascii_token *tok)
{
	char seq[8];
	size_t len = 0;
	for (;;) {
		int c = peek(ctx);
		if (at_end(ctx)) break;
		bool prefix = false;
		for (const string_entity &e : string_entities) {
			if (strlen(e.text) > len && strncmp(e.text, seq, len) == 0 && e.text[len] == (char)c) prefix = true;
		}
		if (!prefix) break;
		seq[len++] = (char)c;
		advance(ctx);
		for (const string_entity &e : string_entities) {
			if (strlen(e.text) == len && strncmp(e.text, seq, len) == 0) return append_char(ctx, tok, e.replacement);
		}
	}
	if (failed(ctx)) return false;
	return append_bytes(ctx, tok, seq, len);
}

bool read_string(orvoi_context *ctx, orvoi_ascii_token *tok)
{
	advance(ctx); // '"'
	for (;;) {
		peek(ctx);
		if (failed(ctx)) return false;
		if (at_end(ctx)) return orvoi_fbx_fail(ctx, "$Truncated file", "string not closed");
		// Copy the run up to the next quote, ampersand or NUL at once.
		const char *p = ctx->read.data;
		size_t n = ctx->read.yield_size, run = 0;
		while (run < n && p[run] != '"' && p[run] != '&' && p[run] != '\0') run++;
		if (run > 0) {
			if (!append_bytes(ctx, tok, p, run)) return false;
			orvoi_consume(ctx, run);
			continue;
		}
		char c = p[0];
		if (c == '\0') return orvoi_fbx_fail(ctx, "$Bad string value", "zero byte inside a string");
		if (c == '"') {
			advance(ctx);
			break;
		}
		if (!read_entity(ctx, tok)) return false;
	}
	terminate(tok);
	tok->type = 'S';
	int c = peek(ctx);
	if (c == ':' && !at_end(ctx)) {
		advance(ctx);
		tok->type = 'N';
		tok->integer = (int64_t)tok->length;
	}
	return !failed(ctx);
}

} // namespace

bool orvoi_ascii_next_token(orvoi_context *ctx)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	orvoi_ascii_token swap = A->prev_token;
	A->prev_token = A->token;
	A->token = swap;
	orvoi_ascii_token *tok = &A->token;
	tok->length = 0;
	tok->negative = false;
	tok->integer = 0;
	tok->wide = false;
	tok->real = 0.0;
	if (!reserve_text(ctx, tok, 0)) return false;
	terminate(tok);

	int c = skip_whitespace(ctx);
	if (failed(ctx)) return false;
	if (at_end(ctx)) {
		tok->type = 0;
		return true;
	}
	if (is_letter(c) || c == '_') return read_word(ctx, tok);
	if (c == '-' || c == '+' || c == '.' || is_digit(c)) return read_number(ctx, tok, c);
	if (c == '"') return read_string(ctx, tok);
	advance(ctx);
	tok->type = (char)c;
	return true;
}

void orvoi_ascii_release(orvoi_context *ctx)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	orvoi_free(&ctx->ator_tmp, A->token.text, A->token.capacity);
	orvoi_free(&ctx->ator_tmp, A->prev_token.text, A->prev_token.capacity);
	if (A->elements.ator) orvoi_buf_free(&A->elements);
	memset(A, 0, sizeof(*A));
}

bool orvoi_ascii_begin_parse(orvoi_context *ctx)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	orvoi_ascii_release(ctx);
	A->double_flags = orvoi_parse_double_init_flags();
	// Failures name their line: the window counts line feeds from here on.
	ctx->read.count_lines = orvoi_input_position(ctx) == 0;
	ctx->read.lines_before = 0;
	A->elements.ator = &ctx->ator_tmp;
	ctx->fbx.version = 0;
	return orvoi_ascii_next_token(ctx);
}

// -- Base64 ---------------------------------------------------------------------

namespace {

inline int base64_digit(char c)
{
	if (c >= 'A' && c <= 'Z') return c - 'A';
	if (c >= 'a' && c <= 'z') return c - 'a' + 26;
	if (c >= '0' && c <= '9') return c - '0' + 52;
	if (c == '+') return 62;
	if (c == '/') return 63;
	return -1;
}

} // namespace

// Decodes standard Base64 into `dst` (room for length / 4 * 3 bytes).
// Returns false for text that is not Base64: a length that is not a
// multiple of four, other characters, or padding before the last group.
bool orvoi_decode_base64_text(unsigned char *dst, size_t *size, const char *text, size_t length)
{
	*size = 0;
	if (length % 4 != 0) return false;
	size_t out = 0;
	for (size_t i = 0; i < length; i += 4) {
		bool last = i + 4 == length;
		int d[4];
		size_t pad = 0;
		for (size_t j = 0; j < 4; j++) {
			char c = text[i + j];
			if (c == '=') {
				if (!last || j < 2) return false;
				d[j] = 0;
				pad++;
			} else {
				if (pad > 0) return false;
				d[j] = base64_digit(c);
				if (d[j] < 0) return false;
			}
		}
		uint32_t bits = (uint32_t)d[0] << 18 | (uint32_t)d[1] << 12 | (uint32_t)d[2] << 6 | (uint32_t)d[3];
		dst[out++] = (unsigned char)(bits >> 16);
		if (pad < 2) dst[out++] = (unsigned char)(bits >> 8);
		if (pad < 1) dst[out++] = (unsigned char)bits;
	}
	*size = out;
	return true;
}

namespace {

bool decode_base64(orvoi_context *ctx, orvo_blob *blob, const char *text, size_t length, bool *warned,
                   bool *bad, orvoi_buf *buf)
{
	blob->data = nullptr;
	blob->size = 0;
	size_t capacity = length / 4 * 3 + 3;
	unsigned char *dst =
	    (unsigned char *)orvoi_push_size(ctx->opts.keep_document_tree ? &ctx->result : buf, 1, capacity);
	if (!dst) return orvoi_fail(ctx, nullptr);
	size_t size = 0;
	if (!orvoi_decode_base64_text(dst, &size, text, length)) {
		*bad = true;
		if (!*warned) {
			*warned = true;
			if (!orvoi_warnf(&ctx->warnings, ORVO_WARN_BASE64_BAD, UINT32_MAX, "Ignored bad base64 embedded content")) {
				return false;
			}
		}
		return true;
	}
	blob->data = dst;
	blob->size = size;
	return true;
}

// -- Values and elements --------------------------------------------------------

// An integer token as a double, keeping the sign of a written "-0".
inline double integer_real(const orvoi_ascii_token *tok)
{
	if (tok->wide) return tok->real;
	if (tok->integer == 0 && tok->negative) return -0.0;
	return (double)tok->integer;
}

// A bare word as a number: an infinity or NaN spelling, else the code of
// its first character.
void bare_word_number(const orvoi_ascii_token *tok, int64_t *integer, double *real)
{
	if (tok->length >= 2 && tok->length <= 63) {
		const char *end = nullptr;
		double v = 0.0;
		if (orvoi_parse_inf_nan(&v, tok->text, tok->length, &end) && end == tok->text + tok->length) {
			*integer = 0;
			*real = v;
			return;
		}
	}
	*integer = (int8_t)tok->text[0];
	*real = (double)*integer;
}

// Stores the consumed token as a value slot.
bool store_value(orvoi_context *ctx, orvoi_value *value, uint32_t *kind, const orvoi_ascii_token *tok, bool raw)
{
	memset(value, 0, sizeof(*value));
	*kind = ORVOI_VALUE_NUMBER;
	switch (tok->type) {
	case 'I':
		value->integer = tok->integer;
		value->real = integer_real(tok);
		return true;
	case 'F':
		value->real = tok->real;
		value->integer = orvoi_saturate_int64(tok->real);
		return true;
	case 'B': {
		int64_t integer;
		double real;
		bare_word_number(tok, &integer, &real);
		value->integer = integer;
		value->real = real;
		return true;
	}
	default:
		*kind = ORVOI_VALUE_STRING;
		return orvoi_intern_value_string(ctx, value, tok->text, tok->length, raw);
	}
}

// Room for `num` more elements after the `count` already read: in the
// array's final storage while it has room, else on the element stack. An
// array outgrowing its declared count moves what it has to the stack once.
void *element_slots(orvoi_context *ctx, size_t elem_size, size_t count, size_t num)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	if (A->direct) {
		if (num <= A->direct_capacity - count) return (char *)A->direct + count * elem_size;
		if (count > 0 && !orvoi_push_size_copy(&A->elements, elem_size, count, A->direct)) {
			orvoi_fail(ctx, nullptr);
			return nullptr;
		}
		A->direct = nullptr;
		A->direct_capacity = 0;
	}
	void *dst = orvoi_push_size(&A->elements, elem_size, num);
	if (!dst) orvoi_fail(ctx, nullptr);
	return dst;
}

// Stores the consumed token as the next element of an array of `letter`.
bool store_element(orvoi_context *ctx, char letter, const orvoi_ascii_token *tok, size_t *count, bool *bad_base64,
                   bool *warned, orvoi_buf *buf)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	if (letter == '-') return true;
	if (letter == 's' || letter == 'S' || letter == 'C') {
		if (tok->type != 'S') return fail_unexpected(ctx, "a string", tok);
		if (letter == 'C') {
			orvo_blob *blob = orvoi_push<orvo_blob>(&A->elements, 1);
			if (!blob) return orvoi_fail(ctx, nullptr);
			(*count)++;
			return decode_base64(ctx, blob, tok->text, tok->length, warned, bad_base64, buf);
		}
		orvo_string *str = orvoi_push<orvo_string>(&A->elements, 1);
		if (!str) return orvoi_fail(ctx, nullptr);
		size_t length = tok->length;
		const char *interned = orvoi_push_string(&ctx->string_pool, tok->text, &length, true, letter == 's');
		if (!interned) return false;
		str->data = interned;
		str->length = length;
		(*count)++;
		return true;
	}
	if (tok->type == 'S') return true;

	int64_t n;
	double x;
	bool from_float = tok->type == 'F';
	if (tok->type == 'I') {
		n = tok->integer;
		x = integer_real(tok);
	} else if (from_float) {
		x = tok->real;
		n = 0;
	} else {
		bare_word_number(tok, &n, &x);
	}

	void *elem = element_slots(ctx, orvoi_array_type_size(letter), *count, 1);
	if (!elem) return false;
	(*count)++;
	switch (letter) {
	case 'b': *(uint8_t *)elem = from_float ? (x != 0.0) : (n != 0); break;
	case 'c': {
		int8_t v;
		if (from_float) {
			v = (x > -2147483649.0 && x < 2147483648.0) ? (int8_t)(uint8_t)((uint32_t)(int32_t)x & 0xFFu) : 0;
		} else {
			v = (int8_t)(uint8_t)((uint64_t)n & 0xFFu);
		}
		*(int8_t *)elem = v;
		break;
	}
	case 'i': {
		int32_t v = from_float ? orvoi_saturate_int32(x) : (int32_t)(uint32_t)((uint64_t)n & 0xFFFFFFFFu);
		memcpy(elem, &v, sizeof(v));
		break;
	}
	case 'l': {
		int64_t v = from_float ? orvoi_saturate_int64(x) : n;
		memcpy(elem, &v, sizeof(v));
		break;
	}
	case 'f': {
		float v = orvoi_double_to_float(x);
		memcpy(elem, &v, sizeof(v));
		break;
	}
	default: memcpy(elem, &x, sizeof(x)); break;
	}
	return true;
}

// -- Array fast paths -----------------------------------------------------------

// Elements a fast path converts before handing them to the element buffer
// in one push: a push and a consume per number would cost about as much as
// converting it.
constexpr size_t fast_batch = 256;

// Appends the staged elements to the array being read.
bool flush_batch(orvoi_context *ctx, size_t elem_size, const void *batch, size_t num, size_t *count)
{
	if (num == 0) return true;
	void *dst = element_slots(ctx, elem_size, *count, num);
	if (!dst) return false;
	memcpy(dst, batch, elem_size * num);
	*count += num;
	return true;
}

// Points `batch` at the array's final storage when a whole batch fits
// there, so that the elements are converted in place.
inline bool batch_in_place(orvoi_context *ctx, size_t elem_size, size_t count, void **batch)
{
	const orvoi_ascii_state *A = &ctx->fbx.ascii;
	if (!A->direct || A->direct_capacity - count < fast_batch) return false;
	*batch = (char *)A->direct + count * elem_size;
	return true;
}

// Converts runs of plain elements straight from the window, in batches of
// `fast_batch`, into the array's final storage when a whole batch fits there
// and through a staging batch otherwise. `read_element` (text start, limit,
// out end, out value) tells whether the text at the start is an element the
// tokenizer would read the same way; the run stops at the first one that is
// not, at a missing comma, and near the end of the window, leaving the
// position at that element's text for the tokenizer.
template <typename Narrow, typename Wide, typename ReadElement, typename NarrowElement>
bool read_plain_run(orvoi_context *ctx, bool narrow, size_t *count, ReadElement read_element,
                    NarrowElement narrow_element)
{
	size_t elem_size = narrow ? sizeof(Narrow) : sizeof(Wide);
	Narrow staged_narrow[fast_batch];
	Wide staged_wide[fast_batch];
	for (;;) {
		void *batch = narrow ? (void *)staged_narrow : (void *)staged_wide;
		bool in_place = batch_in_place(ctx, elem_size, *count, &batch);
		Narrow *batch_narrow = (Narrow *)batch;
		Wide *batch_wide = (Wide *)batch;
		const char *p = ctx->read.data;
		size_t avail = ctx->read.yield_size;
		if (avail <= fast_path_margin) return true;
		const char *window_end = p + avail;
		const char *q = p; // start of the next element's text
		size_t num = 0;
		bool stopped = false;
		while (num < fast_batch && (size_t)(window_end - q) > fast_path_margin) {
			const char *limit = window_end - fast_path_margin;
			const char *start = q;
			while (start < limit && is_space(*start)) start++;
			const char *end = nullptr;
			Wide value;
			bool plain = read_element(start, limit, &end, &value);
			// Stop before the separator following the last element so that
			// the tokenizer sees the comma and the loop continues normally.
			const char *after = end;
			while (plain && after < window_end && is_space(*after)) after++;
			if (!plain || after >= window_end || *after != ',') {
				q = start;
				stopped = true;
				break;
			}
			if (narrow) {
				batch_narrow[num++] = narrow_element(value);
			} else {
				batch_wide[num++] = value;
			}
			q = after + 1;
		}
		if (in_place) {
			*count += num;
		} else if (!flush_batch(ctx, elem_size, batch, num, count)) {
			return false;
		}
		orvoi_consume(ctx, (size_t)(q - p));
		if (stopped || num < fast_batch) return true;
	}
}

// Runs of plain integers: optional sign and digits.
bool read_int_array(orvoi_context *ctx, char letter, size_t *count)
{
	auto read_element = [](const char *start, const char *, const char **end, int64_t *value) {
		return orvoi_ascii_plain_integer(start, end, value);
	};
	auto narrow_element = [](int64_t n) { return (int32_t)(uint32_t)((uint64_t)n & 0xFFFFFFFFu); };
	return read_plain_run<int32_t, int64_t>(ctx, letter == 'i', count, read_element, narrow_element);
}

// Runs of plain decimal numbers.
bool read_float_array(orvoi_context *ctx, char letter, size_t *count)
{
	uint32_t flags = ctx->fbx.ascii.double_flags;
	auto read_element = [flags](const char *start, const char *limit, const char **end, double *value) {
		return orvoi_ascii_plain_decimal(start, limit, end, value, flags);
	};
	return read_plain_run<float, double>(ctx, letter == 'f', count, read_element, orvoi_double_to_float);
}

} // namespace

// -- Nodes ----------------------------------------------------------------------

namespace {

inline bool next(orvoi_context *ctx) { return orvoi_ascii_next_token(ctx); }

// Skips raw text up to (not including) `c`; the end of the input fails.
bool skip_until(orvoi_context *ctx, char c)
{
	for (;;) {
		peek(ctx);
		if (failed(ctx)) return false;
		if (at_end(ctx)) {
			const char wanted[2] = {c, '\0'};
			return orvoi_fbx_fail(ctx, "$Truncated file", "no closing '%s'", wanted);
		}
		const char *hit = (const char *)memchr(ctx->read.data, c, ctx->read.yield_size);
		if (hit) {
			orvoi_consume(ctx, (size_t)(hit - ctx->read.data));
			return true;
		}
		orvoi_consume(ctx, ctx->read.yield_size);
	}
}

// Unwanted content: a comma and a string right after the name are passed
// over as raw text, so that large embedded files are never copied.
bool ignore_leading_string(orvoi_context *ctx)
{
	int c = skip_whitespace(ctx);
	if (failed(ctx)) return false;
	if (c != ',' || at_end(ctx)) return true;
	advance(ctx);
	c = skip_whitespace(ctx);
	if (failed(ctx)) return false;
	if (c != '"' || at_end(ctx)) return true;
	advance(ctx);
	if (!skip_until(ctx, '"')) return false;
	advance(ctx);
	return true;
}

// The size of the input when it is known: from the progress total, else
// asked of the stream once (a load without progress has no total, but a
// file knows its size). 0 when unknown.
uint64_t input_total(orvoi_context *ctx)
{
	orvoi_read_state *r = &ctx->read;
	if (r->progress_bytes_total > 0) return r->progress_bytes_total;
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	if (!A->size_asked && r->size_fn) {
		A->size_asked = true;
		uint64_t remaining = r->size_fn(r->read_user);
		// A stream that cannot tell (or a pipe, which tells 0) leaves the
		// arrays growing as they are read.
		if (remaining != UINT64_MAX && remaining > 0) {
			A->size_from_stream = orvoi_input_position(ctx) + r->yield_size + r->data_size + remaining;
		}
	}
	return A->size_from_stream;
}

// Numeric arrays that declare their count get their final storage up
// front, sparing the element stack's growth and the copy out of it. A count
// is believed only as far as the rest of the input could hold that many
// elements (each takes at least a digit and a comma); beyond that, or with
// an input of unknown size, the array grows as it is read.
bool start_direct(orvoi_context *ctx, char letter, uint8_t flags, int64_t declared, orvoi_buf *buf)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	bool numeric = letter == 'b' || letter == 'c' || letter == 'i' || letter == 'l' || letter == 'f' || letter == 'd';
	if (!numeric || declared <= 0) return true;
	uint64_t total = input_total(ctx);
	uint64_t position = orvoi_input_position(ctx);
	if (total <= position || (uint64_t)declared > (total - position) / 2) return true;
	void *data = orvoi_push_array_data(ctx, letter, flags, (size_t)declared, buf);
	if (!data) return false;
	A->direct = data;
	A->direct_capacity = (size_t)declared;
	return true;
}

} // namespace

bool orvoi_ascii_parse_node(orvoi_context *ctx, uint32_t depth, orvoi_parse_state parent_state, bool *end, orvoi_buf *buf,
                            bool recursive)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	orvoi_fbx_state *fbx = &ctx->fbx;
	*end = false;

	char type = A->token.type;
	if (type == '}') {
		*end = true;
		return next(ctx);
	}
	if (type == 0) {
		if (depth == 0) {
			*end = true;
			return true;
		}
		return orvoi_fail(ctx, "$Truncated file");
	}
	orvoi_fbx_path_at(ctx, depth);
	if (depth >= max_depth) return orvoi_fbx_fail(ctx, "$Bad node record", "nodes nested more than %u deep", max_depth);
	if (type != 'N') {
		if (depth == 0 && !fbx->version_known) return orvoi_fail(ctx, "$Not an FBX file");
		return fail_unexpected(ctx, "a node name", &A->token);
	}

	// The name is consumed only once the node is known, so that the token
	// after it is already read the way the node's array wants it.
	const orvoi_ascii_token *name_tok = &A->token;
	if (name_tok->length > max_name_length) {
		return orvoi_fbx_fail(ctx, "$Bad node record", "node name of %zu bytes is longer than %zu", name_tok->length,
		                      max_name_length);
	}
	size_t name_len = name_tok->length;
	const char *name = orvoi_push_string(&ctx->string_pool, name_tok->text, &name_len, true, true);
	if (!name) return false;

	orvoi_node *node = orvoi_push_zero<orvoi_node>(&fbx->node_stack, 1);
	if (!node) return orvoi_fail(ctx, nullptr);
	node->name = name;
	node->name_len = (uint8_t)name_len;
	orvoi_fbx_path_enter(ctx, depth, name);

	orvoi_parse_state state = orvoi_update_parse_state(parent_state, name);
	orvoi_array_info info;
	bool is_array = orvoi_is_array_node(ctx, parent_state, name, &info);
	if (failed(ctx)) return false;

	char letter = 0;
	orvoi_value values[ORVOI_MAX_NODE_VALUES];
	uint16_t kinds = 0;
	size_t num_values = 0;
	size_t count = 0;
	bool bad_base64 = false, warned = false;
	int raw = -1;

	if (is_array) {
		letter = info.type == 'r' ? 'd' : info.type;
		if (info.flags & ORVOI_ARRAY_EXACT_FLOAT32) A->exact_float32 = true;
	}
	if (letter == '-' && !ignore_leading_string(ctx)) return false;
	// A skipped array written as a plain list (no "*N { a: ... }") is
	// passed over token by token: its numbers are neither converted nor
	// checked, as the raw text of the braced form is not.
	A->numbers_unread = letter == '-';
	if (!next(ctx)) return false;

	if (A->token.type == ',' && !next(ctx)) return false;

	bool in_braces = false;
	for (;;) {
		char t = A->token.type;
		if (t == 'S' || t == 'I' || t == 'F' || t == 'B') {
			if (!next(ctx)) return false;
			const orvoi_ascii_token *tok = &A->prev_token;
			if (is_array) {
				if (!store_element(ctx, letter, tok, &count, &bad_base64, &warned, buf)) return false;
			} else {
				if (num_values < ORVOI_MAX_NODE_VALUES) {
					if (tok->type == 'S' && raw < 0) raw = orvoi_is_raw_string(ctx, parent_state, name) ? 1 : 0;
					uint32_t kind;
					if (!store_value(ctx, &values[num_values], &kind, tok, raw > 0)) return false;
					kinds |= (uint16_t)(kind << (2 * num_values));
					if (num_values == 0 && state == ORVOI_PARSE_FBX_VERSION && tok->type == 'I' && !A->version_found &&
					    tok->integer >= 6000 && tok->integer <= 10000) {
						fbx->version = (uint32_t)tok->integer;
						A->version_found = true;
					}
				}
				num_values++;
			}
			if (A->token.type != ',') break;
			if (is_array && !A->exact_float32) {
				// Runs of plain numbers go straight from the window to the
				// element stack; the tokenizer takes over at anything else.
				bool ints = letter == 'i' || letter == 'l';
				bool reals = letter == 'f' || letter == 'd';
				if (ints || reals) {
					// Long arrays are cut into pieces for the worker tasks
					// first; whatever they leave goes the single-thread way.
					if (!orvoi_ascii_parse_array_tasks(ctx, letter, &count)) return false;
					if (ints ? !read_int_array(ctx, letter, &count) : !read_float_array(ctx, letter, &count)) {
						return false;
					}
				}
			}
			if (!next(ctx)) return false;
		} else if (t == '*') {
			if (!next(ctx)) return false;
			if (A->token.type != 'I' || in_braces) return fail_unexpected(ctx, "an element count after '*'", &A->token);
			int64_t declared = A->token.negative ? -1 : A->token.integer;
			if (!next(ctx)) return false;
			if (A->token.type == '{') {
				if (!next(ctx)) return false;
				if (A->token.type != 'N') return fail_unexpected(ctx, "a label after '{'", &A->token);
				in_braces = true;
				if (is_array && count == 0 && !start_direct(ctx, letter, info.flags, declared, buf)) return false;
				if (letter == '-') {
					// The label was read ahead; the content after it is
					// passed over as raw text.
					if (!skip_until(ctx, '}')) return false;
				}
				if (!next(ctx)) return false;
			}
		} else {
			break;
		}
	}
	if (in_braces) {
		if (A->token.type != '}') return fail_unexpected(ctx, "'}' after the elements", &A->token);
		if (!next(ctx)) return false;
	}
	A->exact_float32 = false;
	A->numbers_unread = false;

	if (is_array) {
		orvoi_value_array *arr = orvoi_push_zero<orvoi_value_array>(buf, 1);
		if (!arr) return orvoi_fail(ctx, nullptr);
		node->value_kinds = ORVOI_VALUE_ARRAY;
		node->array = arr;
		arr->type = letter;
		bool padded = (info.flags & ORVOI_ARRAY_PAD_FRONT) != 0;
		arr->data = (void *)(orvoi_zero_size_buffer + (padded ? 32 : 0));
		arr->count = 0;
		size_t elem_size = orvoi_array_type_size(letter);
		if (A->direct) {
			if (count > 0) {
				arr->data = A->direct;
				arr->count = count;
			}
			A->direct = nullptr;
			A->direct_capacity = 0;
		} else if (letter == '-' || bad_base64) {
			if (count > 0) orvoi_pop_size(&A->elements, elem_size, count, nullptr, false);
		} else if (count > 0) {
			void *data = orvoi_push_array_data(ctx, letter, info.flags, count, buf);
			if (!data) return false;
			orvoi_pop_size(&A->elements, elem_size, count, data, false);
			arr->data = data;
			arr->count = count;
		}
	} else {
		size_t kept = num_values < ORVOI_MAX_NODE_VALUES ? num_values : ORVOI_MAX_NODE_VALUES;
		if (kept > 0) {
			orvoi_value *dst = orvoi_push_copy<orvoi_value>(buf, kept, values);
			if (!dst) return orvoi_fail(ctx, nullptr);
			node->values = dst;
		}
		node->value_kinds = kinds;
	}

	if (A->token.type != '{') {
		fbx->has_children = false;
		return true;
	}
	if (!next(ctx)) return false;
	if (!recursive) {
		fbx->has_children = true;
		return true;
	}

	size_t num_children = 0;
	for (;;) {
		bool child_end = false;
		if (!orvoi_ascii_parse_node(ctx, depth + 1, state, &child_end, buf, true)) return false;
		if (child_end) break;
		num_children++;
	}
	if (num_children > UINT32_MAX) return orvoi_fbx_fail(ctx, "$Bad node record", "more than 2^32 children");
	orvoi_node *children = orvoi_push_pop<orvoi_node>(buf, &fbx->node_stack, num_children);
	if (!children) return orvoi_fail(ctx, nullptr);
	node->children = children;
	node->num_children = (uint32_t)num_children;
	return true;
}
