// The ASCII FBX node grammar: tokens into the same node records the binary
// reader produces, with values, arrays in their plain and braced forms,
// skipped content passed over as raw text, and children.

#include "orvo/fbx/ascii_array_task.h"
#include "orvo/fbx/ascii_tokenizer.h"
#include "orvo/fbx/ascii_values.h"
#include "orvo/fbx/fbx_errors.h"
#include "orvo/fbx/node_tree.h"
#include "orvo/fbx/parse_schema.h"

#include <string.h>

namespace {

constexpr uint32_t max_depth = 32;
constexpr size_t max_name_length = 255;

inline bool next(orvoi_context *ctx) { return orvoi_ascii_next_token(ctx); }

// An array whose "*N" is not the number of its elements, at its closing
// brace.
bool warn_count_mismatch(orvoi_context *ctx, int64_t declared, size_t count)
{
	char place[ORVOI_FBX_PLACE_SIZE];
	orvoi_fbx_format_place(ctx, orvoi_input_position(ctx), place, sizeof(place));
	return orvoi_warnf(&ctx->warnings, ORVO_WARN_ARRAY_TRUNCATED, UINT32_MAX,
	                   "Element count *%zu disagrees with the %zu elements read %s", (size_t)declared, count, place);
}

// Skips raw text up to (not including) `c`; the end of the input fails.
bool skip_until(orvoi_context *ctx, char c)
{
	for (;;) {
		orvoi_ascii_peek(ctx);
		if (orvoi_ascii_failed(ctx)) return false;
		if (orvoi_ascii_at_end(ctx)) {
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
	int c = orvoi_ascii_skip_whitespace(ctx);
	if (orvoi_ascii_failed(ctx)) return false;
	if (c != ',' || orvoi_ascii_at_end(ctx)) return true;
	orvoi_ascii_advance(ctx);
	c = orvoi_ascii_skip_whitespace(ctx);
	if (orvoi_ascii_failed(ctx)) return false;
	if (c != '"' || orvoi_ascii_at_end(ctx)) return true;
	orvoi_ascii_advance(ctx);
	if (!skip_until(ctx, '"')) return false;
	orvoi_ascii_advance(ctx);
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
	// The place of a failure is the parent: the node being read is not
	// known yet, and a missing '}' belongs to the parent.
	orvoi_fbx_path_at(ctx, depth);
	if (type == 0) {
		if (depth == 0) {
			*end = true;
			return true;
		}
		return orvoi_fbx_fail(ctx, "$Truncated file", "no closing '}'");
	}
	if (depth >= max_depth) return orvoi_fbx_fail(ctx, "$Bad node record", "nodes nested more than %u deep", max_depth);
	if (type != 'N') {
		if (depth == 0 && !fbx->version_known) return orvoi_fail(ctx, "$Not an FBX file");
		return orvoi_ascii_fail_unexpected(ctx, "a node name", &A->token);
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
	if (orvoi_ascii_failed(ctx)) return false;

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
	int64_t declared = -1; // the element count after '*', -1 when none
	for (;;) {
		char t = A->token.type;
		if (t == 'S' || t == 'I' || t == 'F' || t == 'B') {
			if (!next(ctx)) return false;
			const orvoi_ascii_token *tok = &A->prev_token;
			if (is_array) {
				if (!orvoi_ascii_store_element(ctx, letter, tok, &count, &bad_base64, &warned, buf)) return false;
			} else {
				if (num_values < ORVOI_MAX_NODE_VALUES) {
					if (tok->type == 'S' && raw < 0) raw = orvoi_is_raw_string(ctx, parent_state, name) ? 1 : 0;
					uint32_t kind;
					if (!orvoi_ascii_store_value(ctx, &values[num_values], &kind, tok, raw > 0)) return false;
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
					if (ints ? !orvoi_ascii_read_int_array(ctx, letter, &count) : !orvoi_ascii_read_float_array(ctx, letter, &count)) {
						return false;
					}
				}
			}
			if (!next(ctx)) return false;
		} else if (t == '*') {
			if (!next(ctx)) return false;
			if (A->token.type != 'I' || in_braces) return orvoi_ascii_fail_unexpected(ctx, "an element count after '*'", &A->token);
			declared = A->token.negative ? -1 : A->token.integer;
			if (!next(ctx)) return false;
			if (A->token.type == '{') {
				if (!next(ctx)) return false;
				if (A->token.type != 'N') return orvoi_ascii_fail_unexpected(ctx, "a label after '{'", &A->token);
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
		if (A->token.type != '}') return orvoi_ascii_fail_unexpected(ctx, "'}' after the elements", &A->token);
		// The elements read are kept; a count that promised others hints
		// at a damaged or hand-edited file. Skipped arrays are not counted.
		if (is_array && letter != '-' && !bad_base64 && declared >= 0 && (uint64_t)declared != count &&
		    !warn_count_mismatch(ctx, declared, count)) {
			return false;
		}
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
