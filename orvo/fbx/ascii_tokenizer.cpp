// The ASCII FBX tokenizer over the read window: comments (the first one
// with the version and the exporter's note), names, strings with their
// entity escapes, numbers and bare words. Characters are read in order
// through the window, so input of any size is read without holding it
// whole; the end of the input reads as character 0.

#include "orvo/fbx/ascii_tokenizer.h"

#include "orvo/core/number_convert.h"
#include "orvo/fbx/ascii_plain_number.h"
#include "orvo/fbx/fbx_errors.h"
#include "orvo/fbx/node_tree.h"
#include "orvo/core/parse_number.h"

#include <math.h>
#include <string.h>

// Extends the window when it is used up; 0 at the end of the input (and
// after a failure, which `orvoi_ascii_failed` then tells).
int orvoi_ascii_refill_peek(orvoi_context *ctx)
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

namespace {

// Integer texts this long cannot be a 64-bit value anyway.
constexpr size_t max_integer_length = ORVOI_ASCII_MAX_INTEGER_LENGTH;
constexpr size_t min_token_capacity = 256;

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
		int c = orvoi_ascii_peek(ctx);
		if (orvoi_ascii_at_end(ctx)) break;
		orvoi_ascii_advance(ctx);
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
		orvoi_ascii_peek(ctx);
		if (orvoi_ascii_at_end(ctx)) return;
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
	orvoi_ascii_advance(ctx); // ';'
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

	if (orvoi_ascii_peek(ctx) != ';' || orvoi_ascii_at_end(ctx)) return;
	orvoi_ascii_advance(ctx);
	char note[33];
	read_comment_line(ctx, note, sizeof(note));
	static constexpr char blender[] = " Created by Blender";
	if (strncmp(note, blender, sizeof(blender) - 1) == 0) ctx->fbx.content.exporter = ORVO_EXPORTER_BLENDER_ASCII;
}

} // namespace

int orvoi_ascii_skip_whitespace(orvoi_context *ctx)
{
	for (;;) {
		int c = orvoi_ascii_peek(ctx);
		if (orvoi_ascii_is_space(c)) {
			orvoi_ascii_advance(ctx);
		} else if (c == ';') {
			skip_comment(ctx);
		} else {
			return c;
		}
	}
}

// -- Tokens ---------------------------------------------------------------------

namespace {

// Texts quoted in failure messages are cut to this many bytes.
constexpr int quoted_text_max = 40;

// A number token whose text is not a number.
bool fail_number(orvoi_context *ctx, const orvoi_ascii_token *tok)
{
	return orvoi_fbx_fail(ctx, "$Bad number", "\"%.*s\" is not a number", quoted_text_max, tok->text);
}

} // namespace

bool orvoi_ascii_fail_unexpected(orvoi_context *ctx, const char *wanted, const orvoi_ascii_token *tok)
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

namespace {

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
		c = orvoi_ascii_peek(ctx);
		if (orvoi_ascii_at_end(ctx) || !is_number_char(c)) break;
		if (c == '.' || c == 'e' || c == 'E') is_float = true;
		if (!append_char(ctx, tok, (char)c)) return false;
		orvoi_ascii_advance(ctx);
	}
	if (!orvoi_ascii_at_end(ctx) && is_number_tail_char(c)) {
		is_float = true;
		for (;;) {
			c = orvoi_ascii_peek(ctx);
			if (orvoi_ascii_at_end(ctx) || !(is_number_tail_char(c) || is_number_char(c))) break;
			if (!append_char(ctx, tok, (char)c)) return false;
			orvoi_ascii_advance(ctx);
		}
	}
	if (orvoi_ascii_failed(ctx)) return false;
	terminate(tok);
	tok->type = is_float ? 'F' : 'I';
	if (ctx->fbx.ascii.numbers_unread) return true;
	return is_float ? finish_float(ctx, tok) : finish_integer(ctx, tok);
}

bool read_word(orvoi_context *ctx, orvoi_ascii_token *tok)
{
	for (;;) {
		int c = orvoi_ascii_peek(ctx);
		if (orvoi_ascii_at_end(ctx) || !is_word_char(c)) break;
		if (!append_char(ctx, tok, (char)c)) return false;
		orvoi_ascii_advance(ctx);
	}
	terminate(tok);
	int c = orvoi_ascii_skip_whitespace(ctx);
	if (orvoi_ascii_failed(ctx)) return false;
	if (c == ':' && !orvoi_ascii_at_end(ctx)) {
		orvoi_ascii_advance(ctx);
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
		int c = orvoi_ascii_peek(ctx);
		if (orvoi_ascii_at_end(ctx)) break;
		bool prefix = false;
		for (const string_entity &e : string_entities) {
			if (strlen(e.text) > len && strncmp(e.text, seq, len) == 0 && e.text[len] == (char)c) prefix = true;
		}
		if (!prefix) break;
		seq[len++] = (char)c;
		orvoi_ascii_advance(ctx);
		for (const string_entity &e : string_entities) {
			if (strlen(e.text) == len && strncmp(e.text, seq, len) == 0) return append_char(ctx, tok, e.replacement);
		}
	}
	if (orvoi_ascii_failed(ctx)) return false;
	return append_bytes(ctx, tok, seq, len);
}

bool read_string(orvoi_context *ctx, orvoi_ascii_token *tok)
{
	orvoi_ascii_advance(ctx); // '"'
	for (;;) {
		orvoi_ascii_peek(ctx);
		if (orvoi_ascii_failed(ctx)) return false;
		if (orvoi_ascii_at_end(ctx)) return orvoi_fbx_fail(ctx, "$Truncated file", "string not closed");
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
			orvoi_ascii_advance(ctx);
			break;
		}
		if (!read_entity(ctx, tok)) return false;
	}
	terminate(tok);
	tok->type = 'S';
	int c = orvoi_ascii_peek(ctx);
	if (c == ':' && !orvoi_ascii_at_end(ctx)) {
		orvoi_ascii_advance(ctx);
		tok->type = 'N';
		tok->integer = (int64_t)tok->length;
	}
	return !orvoi_ascii_failed(ctx);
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

	int c = orvoi_ascii_skip_whitespace(ctx);
	if (orvoi_ascii_failed(ctx)) return false;
	if (orvoi_ascii_at_end(ctx)) {
		tok->type = 0;
		return true;
	}
	if (is_letter(c) || c == '_') return read_word(ctx, tok);
	if (c == '-' || c == '+' || c == '.' || is_digit(c)) return read_number(ctx, tok, c);
	if (c == '"') return read_string(ctx, tok);
	orvoi_ascii_advance(ctx);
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
