// ASCII FBX values and arrays: a token stored as a node value or as the
// next element of an array (embedded files decoded from Base64), and the
// fast paths that convert runs of plain numbers straight from the window.

#include "orvo/fbx/ascii_values.h"

#include "orvo/core/base64.h"
#include "orvo/core/parse_number.h"
#include "orvo/fbx/ascii_tokenizer.h"
#include "orvo/core/number_convert.h"
#include "orvo/fbx/parse_schema.h"

#include <string.h>

namespace {

bool decode_base64(orvoi_context *ctx, orvo_blob *blob, const char *text, size_t length, bool *warned,
                   bool *bad, orvoi_buf *buf)
{
	blob->data = nullptr;
	blob->size = 0;
	size_t capacity = orvoi_base64_max_size(length);
	unsigned char *dst =
	    (unsigned char *)orvoi_push_size(ctx->opts.keep_document_tree ? &ctx->result : buf, 1, capacity);
	if (!dst) return orvoi_fail(ctx, nullptr);
	size_t size = 0;
	if (!orvoi_base64_decode(text, length, dst, &size, ORVOI_BASE64_PADDED)) {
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

} // namespace

// Stores the consumed token as a value slot.
bool orvoi_ascii_store_value(orvoi_context *ctx, orvoi_value *value, uint32_t *kind, const orvoi_ascii_token *tok, bool raw)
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

namespace {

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

} // namespace

// Stores the consumed token as the next element of an array of `letter`.
bool orvoi_ascii_store_element(orvoi_context *ctx, char letter, const orvoi_ascii_token *tok, size_t *count, bool *bad_base64,
                   bool *warned, orvoi_buf *buf)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	if (letter == '-') return true;
	if (letter == 's' || letter == 'S' || letter == 'C') {
		if (tok->type != 'S') return orvoi_ascii_fail_unexpected(ctx, "a string", tok);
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
			v = 0;
			if (x > -2147483649.0 && x < 2147483648.0) v = (int8_t)(uint8_t)((uint32_t)(int32_t)x & 0xFFu);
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

namespace {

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
		if (avail <= ORVOI_ASCII_FAST_PATH_MARGIN) return true;
		const char *window_end = p + avail;
		const char *q = p; // start of the next element's text
		size_t num = 0;
		bool stopped = false;
		while (num < fast_batch && (size_t)(window_end - q) > ORVOI_ASCII_FAST_PATH_MARGIN) {
			const char *limit = window_end - ORVOI_ASCII_FAST_PATH_MARGIN;
			const char *start = q;
			while (start < limit && orvoi_ascii_is_space(*start)) start++;
			const char *end = nullptr;
			Wide value;
			bool plain = read_element(start, limit, &end, &value);
			// Stop before the separator following the last element so that
			// the tokenizer sees the comma and the loop continues normally.
			const char *after = end;
			while (plain && after < window_end && orvoi_ascii_is_space(*after)) after++;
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

} // namespace

// Runs of plain integers: optional sign and digits.
bool orvoi_ascii_read_int_array(orvoi_context *ctx, char letter, size_t *count)
{
	auto read_element = [](const char *start, const char *, const char **end, int64_t *value) {
		return orvoi_ascii_plain_integer(start, end, value);
	};
	auto narrow_element = [](int64_t n) { return (int32_t)(uint32_t)((uint64_t)n & 0xFFFFFFFFu); };
	return read_plain_run<int32_t, int64_t>(ctx, letter == 'i', count, read_element, narrow_element);
}

// Runs of plain decimal numbers.
bool orvoi_ascii_read_float_array(orvoi_context *ctx, char letter, size_t *count)
{
	uint32_t flags = ctx->fbx.ascii.double_flags;
	auto read_element = [flags](const char *start, const char *limit, const char **end, double *value) {
		return orvoi_ascii_plain_decimal(start, limit, end, value, flags);
	};
	return read_plain_run<float, double>(ctx, letter == 'f', count, read_element, orvoi_double_to_float);
}
