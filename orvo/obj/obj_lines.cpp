// Lines and tokens of OBJ and MTL files.
//
// A logical line ends at a line feed that is not escaped by a backslash
// (directly, or with a carriage return between). Lines are found in the
// read window and tokenized in place; only the last line of the input,
// which has no line feed of its own, is copied so that every line ends with
// one.

#include "orvo/obj/obj_internal.h"
#include "orvo/core/stages.h"
#include "orvo/core/stream.h"
#include "orvo/fbx/parse_number.h"

// True when the line feed at `pos` continues the line: a backslash right
// before it, or a backslash and a carriage return.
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
	if (held == SIZE_MAX) return orvoi_fail(ctx, nullptr);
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

bool orvoi_obj_read_line(orvoi_context *ctx)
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
			begin = lf + 1;
			left = held - (pos + 1);
		}
		searched = held;
		if (r->eof) return read_last_line(ctx);

		size_t want = held > 0 ? held * 2 : 1;
		if (want < held) return orvoi_fail(ctx, nullptr);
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
	if (!orvoi_grow_array(&ctx->ator_tmp, &obj->tokens, &obj->tokens_capacity, obj->num_tokens + 1)) {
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

// -- Switching the input -------------------------------------------------------

static void forget_line(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	obj->line = nullptr;
	obj->line_length = 0;
	obj->num_tokens = 0;
	obj->eof = false;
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
