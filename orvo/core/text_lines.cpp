// Runs of whole lines through the read window (see text_lines.h).

#include "orvo/core/text_lines.h"

#include "orvo/core/stream.h"

uint64_t orvoi_input_size(orvoi_core_context *ctx)
{
	orvoi_read_state *r = &ctx->read;
	// With no read function, or at the end of the stream, the position plus the buffered bytes is
	// the whole size.
	uint64_t held = orvoi_input_position(ctx) + r->yield_size + r->data_size + r->ahead_size;
	if (!r->read_fn || r->eof) return held;
	if (!r->size_fn) return 0;
	uint64_t remaining = r->size_fn(r->read_user);
	// Both values count as unknown, so UINT64_MAX never reaches the sum below, which would wrap.
	if (remaining == 0 || remaining == UINT64_MAX) return 0;
	return held + remaining;
}

const char *orvoi_window_up_to(orvoi_core_context *ctx, size_t want, size_t *got)
{
	orvoi_read_state *r = &ctx->read;
	size_t held = r->yield_size + r->data_size;
	if (held < want && !r->eof) {
		if (!orvoi_refill(ctx, want, false)) return nullptr;
		held = r->yield_size + r->data_size;
	}
	size_t n = held < want ? held : want;
	*got = n;
	// An empty result still needs a non-null pointer, since null means a failed read.
	if (n == 0) return r->data ? r->data : "";
	return orvoi_yield(ctx, n);
}

bool orvoi_next_text_run(orvoi_core_context *ctx, size_t want, uint64_t line, orvoi_text_run *run)
{
	// An ask of 64 KiB doubles up to exactly 256 MiB, then grows by one byte, so 256 MiB of text
	// plus a line end still passes.
	for (size_t ask = want;; ask = ask <= ORVOI_MAX_TEXT_LINE / 2 ? ask * 2 : ORVOI_MAX_TEXT_LINE + 1) {
		size_t got = 0;
		const char *p = orvoi_window_up_to(ctx, ask, &got);
		if (!p) return false;
		if (got < ask) {
			*run = orvoi_text_run{p, got, true};
			return true;
		}
		// The cut may fall between CR and LF; the cursor's `after_cr` then skips the LF that opens
		// the next run.
		size_t n = got;
		while (n > 0 && !orvoi_is_line_end(p[n - 1])) n--;
		if (n > 0) {
			*run = orvoi_text_run{p, n, false};
			return true;
		}
		if (ask > ORVOI_MAX_TEXT_LINE) {
			return orvoi_failf(ctx, "$Line too long", "line %zu: more than %zu bytes", line,
			                   (uint64_t)ORVOI_MAX_TEXT_LINE);
		}
	}
}

void orvoi_quote_token(char *out, size_t size, const char *token, size_t length, const char *empty)
{
	if (length == 0) {
		orvoi_format(out, size, "%s", empty);
		return;
	}
	static const char hex[] = "0123456789abcdef";
	// At worst 32 control bytes take four characters each, 128 in all, plus the NUL.
	char text[32 * 4 + 8];
	size_t n = 0;
	size_t shown = length < 32 ? length : 32;
	for (size_t i = 0; i < shown; i++) {
		unsigned char c = (unsigned char)token[i];
		if (c < 0x20 || c == 0x7f) {
			text[n++] = '\\';
			text[n++] = 'x';
			text[n++] = hex[c >> 4];
			text[n++] = hex[c & 15];
		} else {
			text[n++] = (char)c;
		}
	}
	text[n] = '\0';
	orvoi_format(out, size, "\"%s\"%s", text, shown < length ? "..." : "");
}

bool orvoi_token_is(const char *token, size_t length, const char *word)
{
	for (size_t i = 0; i < length; i++) {
		unsigned char c = (unsigned char)token[i];
		if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
		// The NUL test stops a token longer than `word` from reading past its end.
		if (word[i] == '\0' || c != (unsigned char)word[i]) return false;
	}
	// Rejects a mere prefix: "vert" against "vertex" finds 'e' here.
	return word[length] == '\0';
}
