// The ASCII FBX tokenizer (ascii_tokenizer.cpp) and the character reading
// over the read window that it shares with the value and node readers
// (ascii_values.cpp, ascii_nodes.cpp).
#pragma once

#include "orvo/fbx/ascii_plain_number.h"
#include "orvo/load/context.h"

// Array fast paths stop this close to the end of the window so that a
// number is never cut by it.
constexpr size_t ORVOI_ASCII_FAST_PATH_MARGIN = 32;

// Extends the window when it is used up; 0 at the end of the input (and
// after a failure, which `orvoi_ascii_failed` then tells).
int orvoi_ascii_refill_peek(orvoi_context *ctx);

// The character at the position, not consumed.
inline int orvoi_ascii_peek(orvoi_context *ctx)
{
	if (ctx->read.yield_size > 0) return (unsigned char)ctx->read.data[0];
	return orvoi_ascii_refill_peek(ctx);
}

// Consumes the character `orvoi_ascii_peek` returned (never at the end).
inline void orvoi_ascii_advance(orvoi_context *ctx)
{
	ctx->read.data++;
	ctx->read.yield_size--;
}

inline bool orvoi_ascii_at_end(const orvoi_context *ctx) { return ctx->read.yield_size == 0; }

// Refilling the window failed (the reason is recorded).
inline bool orvoi_ascii_failed(const orvoi_context *ctx) { return ctx->fbx.ascii.read_failed; }

// Skips blanks and comments; returns the next character, not consumed.
int orvoi_ascii_skip_whitespace(orvoi_context *ctx);

// Advances to the next token (the current one becomes the previous).
bool orvoi_ascii_next_token(orvoi_context *ctx);

// A token where the grammar wants `wanted`: the failure names both.
bool orvoi_ascii_fail_unexpected(orvoi_context *ctx, const char *wanted, const orvoi_ascii_token *tok);

// The version named by a first-comment text (what follows the semicolon):
// " FBX 7.4.0 ..." gives 7400; anything else 0.
uint32_t orvoi_ascii_parse_version_text(const char *text);
