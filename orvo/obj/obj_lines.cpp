// Lines and tokens of OBJ and MTL files.
//
// A logical line ends at a line feed that is not escaped by a backslash
// (directly, or with a carriage return between). Lines are found in the
// read window and tokenized in place; only the last line of the input,
// which has no line feed of its own, is copied so that every line ends with
// one.

#include "orvo/obj/obj_internal.h"
#include "orvo/core/text_lines.h"
#include "orvo/load/stages.h"
#include "orvo/core/stream.h"
#include "orvo/core/parse_number.h"
#include "orvo/core/utf8_encode.h"

// True when the line feed at `pos` continues the line: a backslash right
// before it, or a backslash and a carriage return.
// Lines end at ORVOI_MAX_TEXT_LINE: a file without line ends (an endless
// device, a damaged upload) would otherwise be held whole, growing until
// memory runs out. No sound OBJ line comes near it.
static bool fail_line_too_long(orvoi_context *ctx)
{
	return orvoi_failf(ctx, "$Line too long", "line %zu: more than %zu bytes", (size_t)ctx->obj.line_number,
	                   (uint64_t)ORVOI_MAX_TEXT_LINE);
}

static bool is_escaped_line_feed(const char *data, size_t pos)
{
	if (pos >= 1 && data[pos - 1] == '\\') return true;
	if (pos >= 2 && data[pos - 1] == '\r' && data[pos - 2] == '\\') return true;
	return false;
}

// Length of the backslash-newline at `pos` (2 or 3 bytes), 0 if there is
// none. Such a sequence separates tokens like a blank.
static size_t escaped_newline_length(const char *data, size_t pos, size_t length)
{
	if (data[pos] != '\\') return 0;
	if (pos + 1 < length && data[pos + 1] == '\n') return 2;
	if (pos + 2 < length && data[pos + 1] == '\r' && data[pos + 2] == '\n') return 3;
	return 0;
}

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Takes `size` bytes off the front of the window. The window may be
// shorter than what is held when progress is reported; widening it is what
// reports progress about once per interval.
static bool consume(orvoi_context *ctx, size_t size)
{
	if (size > ctx->read.yield_size) {
		if (!orvoi_yield(ctx, size)) return false;
	}
	orvoi_consume(ctx, size);
	return true;
}

// The last line: whatever is left (possibly nothing), copied so that a line
// feed can be appended.
static bool read_last_line(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_read_state *r = &ctx->read;
	size_t held = r->yield_size + r->data_size;
	if (held == SIZE_MAX) return orvoi_failf(ctx, "$Line too long", "line %zu", (size_t)obj->line_number);
	if (!orvoi_grow_array(&ctx->ator_tmp, &obj->line_copy, &obj->line_copy_capacity, held + 1)) {
		return orvoi_fail(ctx, nullptr);
	}
	if (held > 0) memcpy(obj->line_copy, r->data, held);
	obj->line_copy[held] = '\n';
	obj->line = obj->line_copy;
	obj->line_length = held + 1;
	obj->eof = true;
	return held == 0 || consume(ctx, held);
}

// -- UTF-16 input ---------------------------------------------------------------

static uint32_t utf16_unit(const orvoi_obj_state *obj, const char *at)
{
	uint8_t a = (uint8_t)at[0], b = (uint8_t)at[1];
	return obj->utf16_big_endian ? (uint32_t)(a << 8 | b) : (uint32_t)(b << 8 | a);
}


// Converts `num_units` UTF-16 units into the line copy as UTF-8, ending
// with a line feed. Unpaired surrogates become U+FFFD.
static bool transcode_utf16_line(orvoi_context *ctx, const char *data, size_t num_units)
{
	orvoi_obj_state *obj = &ctx->obj;
	// Each unit gives at most three bytes (a pair gives four for two).
	if (num_units > (SIZE_MAX - 1) / 3) return orvoi_failf(ctx, "$Line too long", "line %zu", (size_t)obj->line_number);
	if (!orvoi_grow_array(&ctx->ator_tmp, &obj->line_copy, &obj->line_copy_capacity, num_units * 3 + 1)) {
		return orvoi_fail(ctx, nullptr);
	}
	size_t length = 0;
	for (size_t i = 0; i < num_units; i++) {
		uint32_t c = utf16_unit(obj, data + 2 * i);
		if (c >= 0xD800 && c <= 0xDBFF && i + 1 < num_units) {
			uint32_t low = utf16_unit(obj, data + 2 * (i + 1));
			if (low >= 0xDC00 && low <= 0xDFFF) {
				c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
				i++;
			}
		}
		if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
		length += orvoi_put_utf8(obj->line_copy + length, c);
	}
	if (length == 0 || obj->line_copy[length - 1] != '\n') obj->line_copy[length++] = '\n';
	obj->line = obj->line_copy;
	obj->line_length = length;
	return true;
}

static bool is_escaped_utf16_line_feed(const orvoi_obj_state *obj, const char *data, size_t unit)
{
	if (unit >= 1 && utf16_unit(obj, data + 2 * (unit - 1)) == '\\') return true;
	if (unit >= 2 && utf16_unit(obj, data + 2 * (unit - 1)) == '\r' &&
	    utf16_unit(obj, data + 2 * (unit - 2)) == '\\') {
		return true;
	}
	return false;
}

// The line reader for UTF-16 input: the same rules on 16-bit units.
static bool read_utf16_line(orvoi_context *ctx, uint64_t *num_continued)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_read_state *r = &ctx->read;
	size_t searched = 0; // units
	for (;;) {
		const char *data = r->data;
		size_t held = r->yield_size + r->data_size;
		size_t num_units = held / 2;
		for (size_t u = searched; u < num_units; u++) {
			if (utf16_unit(obj, data + 2 * u) != '\n') continue;
			if (is_escaped_utf16_line_feed(obj, data, u)) {
				(*num_continued)++;
				continue;
			}
			if (!transcode_utf16_line(ctx, data, u + 1)) return false;
			return consume(ctx, 2 * (u + 1));
		}
		searched = num_units;
		if (r->eof) {
			// A stray last byte is half a unit and no text.
			if (!transcode_utf16_line(ctx, data, num_units)) return false;
			obj->eof = true;
			return held == 0 || consume(ctx, held);
		}
		size_t want = held > 0 ? held * 2 : 2;
		if (want < held || held / 2 > ORVOI_MAX_TEXT_LINE) return fail_line_too_long(ctx);
		if (!orvoi_refill(ctx, want, false)) return false;
		if (r->yield_size + r->data_size == held && !r->eof) {
			if (!transcode_utf16_line(ctx, r->data, num_units)) return false;
			obj->eof = true;
			return held == 0 || consume(ctx, held);
		}
	}
}

// A byte-order mark at the start of the input: UTF-8 marks are skipped,
// UTF-16 marks switch to the UTF-16 line reader.
static bool check_bom(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_read_state *r = &ctx->read;
	obj->bom_checked = true;
	if (r->yield_size + r->data_size < 3 && !r->eof) {
		if (!orvoi_refill(ctx, 3, false)) return false;
	}
	size_t held = r->yield_size + r->data_size;
	const uint8_t *d = (const uint8_t *)r->data;
	if (held >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) return consume(ctx, 3);
	if (held >= 2 && ((d[0] == 0xFE && d[1] == 0xFF) || (d[0] == 0xFF && d[1] == 0xFE))) {
		obj->utf16 = true;
		obj->utf16_big_endian = d[0] == 0xFE;
		return consume(ctx, 2);
	}
	return true;
}

static bool read_utf8_line(orvoi_context *ctx, uint64_t *num_continued);

bool orvoi_obj_skip_lines(orvoi_context *ctx, size_t size, uint64_t num_lines)
{
	orvoi_read_state *r = &ctx->read;
	ctx->obj.next_line_number += num_lines;
	// Line by line, the window is widened (and progress reported) by the
	// first line that reaches past it; the same lines widen it here.
	while (size > 0) {
		if (size <= r->yield_size) {
			orvoi_consume(ctx, size);
			return true;
		}
		// Whole lines within the window go at once; the line that reaches
		// past it is consumed on its own.
		const char *data = r->data;
		size_t within = r->yield_size;
		while (within > 0 && data[within - 1] != '\n') within--;
		if (within > 0) {
			orvoi_consume(ctx, within);
			size -= within;
			continue;
		}
		const char *lf = (const char *)memchr(data, '\n', size);
		size_t line = lf ? (size_t)(lf - data) + 1 : size;
		if (!consume(ctx, line)) return false;
		size -= line;
	}
	return true;
}

bool orvoi_obj_read_line(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (!obj->bom_checked && orvoi_input_position(ctx) == 0 && !check_bom(ctx)) return false;
	obj->bom_checked = true;
	if (obj->next_line_number == 0) obj->next_line_number = 1;
	obj->line_number = obj->next_line_number;
	uint64_t num_continued = 0;
	bool ok = obj->utf16 ? read_utf16_line(ctx, &num_continued) : read_utf8_line(ctx, &num_continued);
	obj->next_line_number += 1 + num_continued;
	return ok;
}

// Finds the end of the next logical line in the window; `*num_continued`
// counts the escaped line feeds inside it.
static bool read_utf8_line(orvoi_context *ctx, uint64_t *num_continued)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_read_state *r = &ctx->read;

	// Bytes already searched without finding the end of the line; they are
	// not searched again after a refill.
	size_t searched = 0;
	for (;;) {
		const char *data = r->data;
		size_t held = r->yield_size + r->data_size;
		const char *begin = data + searched;
		size_t left = held - searched;
		while (left > 0) {
			const char *lf = (const char *)memchr(begin, '\n', left);
			if (!lf) break;
			size_t pos = (size_t)(lf - data);
			if (!is_escaped_line_feed(data, pos)) {
				obj->line = data;
				obj->line_length = pos + 1;
				if (!consume(ctx, pos + 1)) return false;
				// The window may have been rebuilt; the bytes stay in place.
				obj->line = r->data - (pos + 1);
				return true;
			}
			(*num_continued)++;
			begin = lf + 1;
			left = held - (pos + 1);
		}
		searched = held;
		if (r->eof) return read_last_line(ctx);

		size_t want = held > 0 ? held * 2 : 1;
		if (want < held || held > ORVOI_MAX_TEXT_LINE) return fail_line_too_long(ctx);
		// Every refill is a read call: while the input lasts the window
		// doubles, up to 64 times the configured read size, so that a large
		// file is read in large pieces.
		size_t roomy = r->read_buffer_size * 2;
		size_t roomy_cap = ctx->opts.read_buffer_bytes <= SIZE_MAX / 64 ? ctx->opts.read_buffer_bytes * 64 : SIZE_MAX;
		if (want < roomy && roomy <= roomy_cap) want = roomy;
		if (!orvoi_refill(ctx, want, false)) return false;
		if (r->yield_size + r->data_size == held && !r->eof) {
			// A refill that neither added bytes nor reached the end would
			// loop forever: treat it as the end.
			return read_last_line(ctx);
		}
	}
}

static bool push_token(orvoi_context *ctx, const char *data, size_t length)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (obj->num_tokens == obj->tokens_capacity &&
	    !orvoi_grow_array(&ctx->ator_tmp, &obj->tokens, &obj->tokens_capacity, obj->num_tokens + 1)) {
		return orvoi_fail(ctx, nullptr);
	}
	obj->tokens[obj->num_tokens++] = orvo_string{data, length};
	return true;
}

bool orvoi_obj_tokenize(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	const char *line = obj->line;
	size_t length = obj->line_length;
	obj->num_tokens = 0;
	size_t pos = 0;
	while (pos < length) {
		char c = line[pos];
		if (is_blank(c)) {
			pos++;
			continue;
		}
		size_t escape = escaped_newline_length(line, pos, length);
		if (escape > 0) {
			pos += escape;
			continue;
		}
		if (c == '#') {
			// A comment: the whole line when it comes first (the directive
			// "#", whose rest is still split for the comment reader), else
			// the end of the line.
			if (obj->num_tokens > 0) break;
			if (!push_token(ctx, line + pos, 1)) return false;
			pos++;
			continue;
		}
		size_t start = pos;
		while (pos < length && !is_blank(line[pos]) && escaped_newline_length(line, pos, length) == 0) pos++;
		if (!push_token(ctx, line + start, pos - start)) return false;
	}
	return true;
}

bool orvoi_obj_tokenize_line(orvoi_context *ctx)
{
	if (!orvoi_obj_read_line(ctx)) return false;
	return orvoi_obj_tokenize(ctx);
}

orvo_string orvoi_obj_span_token(orvoi_context *ctx, size_t first, size_t last)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (first >= obj->num_tokens || first > last) return orvo_string{orvoi_empty_char, 0};
	if (last >= obj->num_tokens) last = obj->num_tokens - 1;
	const char *begin = obj->tokens[first].data;
	const char *end = obj->tokens[last].data + obj->tokens[last].length;
	return orvo_string{begin, (size_t)(end - begin)};
}

bool orvoi_obj_token_is(const orvo_string &token, const char *text)
{
	size_t length = strlen(text);
	return token.length == length && memcmp(token.data, text, length) == 0;
}

bool orvoi_obj_parse_real(orvoi_context *ctx, const orvo_string &token, double *value)
{
	const char *end = nullptr;
	*value = orvoi_parse_double(token.data, token.length, &end, ctx->obj.double_parse_flags);
	return end == token.data + token.length;
}

void orvoi_obj_quote(char (&out)[ORVOI_OBJ_QUOTE_SIZE], const orvo_string &token)
{
	constexpr size_t keep = 40;
	size_t length = token.length;
	bool cut = length > keep;
	if (cut) length = keep;
	memcpy(out, token.data, length);
	if (cut) {
		memcpy(out + length, "...", 3);
		length += 3;
	}
	out[length] = '\0';
	// A zero byte inside the token would end the quote early.
	for (size_t i = 0; i < length; i++) {
		if (out[i] == '\0') out[i] = '?';
	}
}

bool orvoi_obj_fail_number(orvoi_context *ctx, const orvo_string &token)
{
	char text[ORVOI_OBJ_QUOTE_SIZE];
	orvoi_obj_quote(text, token);
	return orvoi_failf(ctx, "$Bad number", "\"%s\" on line %zu", text, (size_t)ctx->obj.line_number);
}

// -- Switching the input -------------------------------------------------------

static void forget_line(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	obj->line = nullptr;
	obj->line_length = 0;
	obj->line_number = 0;
	obj->next_line_number = 1;
	obj->num_tokens = 0;
	obj->eof = false;
	obj->bom_checked = false;
	obj->utf16 = false;
	obj->utf16_big_endian = false;
}

void orvoi_obj_reset_input(orvoi_context *ctx)
{
	orvoi_close_input(ctx);
	orvoi_read_state *r = &ctx->read;
	r->read_fn = nullptr;
	r->skip_fn = nullptr;
	r->size_fn = nullptr;
	r->close_fn = nullptr;
	r->read_user = nullptr;
	r->data_begin = r->read_buffer;
	r->data = r->read_buffer;
	r->yield_size = 0;
	r->data_size = 0;
	r->data_offset = 0;
	r->eof = false;
	forget_line(ctx);
}

void orvoi_obj_set_input_memory(orvoi_context *ctx, const void *data, size_t size)
{
	orvoi_obj_reset_input(ctx);
	orvoi_read_state *r = &ctx->read;
	r->data_begin = (const char *)data;
	r->data = (const char *)data;
	r->data_size = size;
}

void orvoi_obj_set_input_stream(orvoi_context *ctx, const orvo_stream *stream)
{
	orvoi_obj_reset_input(ctx);
	orvoi_read_state *r = &ctx->read;
	r->read_fn = stream->read;
	r->skip_fn = stream->skip;
	r->size_fn = stream->size;
	r->close_fn = stream->close;
	r->read_user = stream->user;
}
