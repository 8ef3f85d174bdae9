// The binary FBX encoding: the file header, node records with 13- or
// 25-byte headers, scalar values, typed arrays (raw or zlib-compressed)
// and files written big-endian. Values are decoded straight out of the
// read window; arrays that need neither conversion nor byte swapping are
// read or inflated directly into their final memory.

#include "orvo/core/number_convert.h"
#include "orvo/load/context.h"
#include "orvo/core/stream.h"
#include "orvo/fbx/binary_reader.h"
#include "orvo/fbx/fbx_errors.h"
#include "orvo/fbx/inflate.h"
#include "orvo/fbx/inflate_task.h"
#include "orvo/core/range_tasks.h"
#include "orvo/fbx/node_tree.h"
#include "orvo/fbx/parse_schema.h"

#include <math.h>

namespace {

// The signature that begins a binary file. It fills the first 22 bytes of the header; the byte at
// index 22 tells the byte order and the four bytes at 23 hold the version, which makes the 27
// bytes of file_header_size.
constexpr char binary_magic[22] = {'K', 'a', 'y', 'd', 'a', 'r', 'a', ' ', 'F', 'B', 'X',
                                   ' ', 'B', 'i', 'n', 'a', 'r', 'y', ' ', ' ', 0x00, 0x1A};
constexpr size_t file_header_size = 27;
// Bounds the recursion of orvoi_binary_parse_node, so that a deeply nested file ends in an error
// and not in an exhausted stack. Depths 0 to 31 are accepted.
constexpr uint32_t max_depth = 32;
// Bytes of an array value's type code and header: count, encoding, payload length.
constexpr size_t array_header_size = 13;
// DEFLATE cannot expand more than 1032:1 (a 258-byte match in two bits);
// a header promising more than this can be rejected before allocating.
constexpr uint64_t max_inflate_ratio = 1040;

// -- Reading the window -------------------------------------------------------

inline uint64_t file_offset(const orvoi_context *ctx) { return orvoi_input_position(ctx); }

// The window is read inline: these run once per value.

// `n` readable bytes at the read position, or null after a failure.
inline const char *need(orvoi_context *ctx, size_t n)
{
	// Nothing is consumed here, so a caller may peek and ask again for more. The pointer holds
	// only until the next call that may move the window: take what is needed from it, or fetch it
	// anew, before calling again.
	if (ctx->read.yield_size >= n) return ctx->read.data;
	return orvoi_yield(ctx, n);
}

inline void consume(orvoi_context *ctx, size_t n)
{
	// Only bytes already obtained through need or still counted in yield_size may be consumed.
	// Beyond that the subtraction would wrap and the window would seem almost endless.
	orvoi_assert(n <= ctx->read.yield_size);
	ctx->read.data += n;
	ctx->read.yield_size -= n;
}

// Byte order counts only relative to this machine: a big-endian file on a big-endian machine needs
// no swapping. Both flags are set in orvoi_begin_parse and must be there before any number is
// loaded.
inline bool needs_swap(const orvoi_context *ctx) { return ctx->fbx.file_big_endian != ctx->fbx.local_big_endian; }

template <typename T> inline T swap_bytes(T v)
{
	unsigned char b[sizeof(T)];
	memcpy(b, &v, sizeof(T));
	for (size_t i = 0; i < sizeof(T) / 2; i++) {
		unsigned char t = b[i];
		b[i] = b[sizeof(T) - 1 - i];
		b[sizeof(T) - 1 - i] = t;
	}
	memcpy(&v, b, sizeof(T));
	return v;
}

template <typename T> inline T load(const char *p, bool swap)
{
	T v;
	// Values lie at arbitrary offsets in the file, so a cast pointer could be misaligned; the copy
	// works at any address.
	memcpy(&v, p, sizeof(T));
	return swap ? swap_bytes(v) : v;
}

void raise_progress_total(orvoi_context *ctx, uint64_t end)
{
	// The total only grows. Nested nodes and array payloads end before the node around them does,
	// and their smaller offsets must not pull the estimate back.
	if (end > ctx->read.progress_bytes_total) ctx->read.progress_bytes_total = end;
}

// Grows one of the context's scratch buffers to at least `size` bytes.
char *scratch(orvoi_context *ctx, char **buffer, size_t *capacity, size_t size)
{
	// Empty arrays need no room, and the buffer may not exist yet: hand out
	// the shared zero-size block, which nothing writes to.
	if (size == 0) return (char *)orvoi_zero_size_buffer;
	if (size > *capacity) {
		// At least doubles, so that a run of slightly longer arrays does not reallocate each time.
		// With a capacity of 1000, a request for 1200 gives 2000 and a request for 5000 gives
		// 5000.
		size_t new_capacity = size > *capacity * 2 ? size : *capacity * 2;
		char *grown = orvoi_realloc<char>(&ctx->ator_tmp, *buffer, *capacity, new_capacity);
		// The buffer pointer and its capacity are replaced only after success; until then the
		// context still describes the old block correctly.
		if (!grown) {
			orvoi_fail(ctx, nullptr);
			return nullptr;
		}
		*buffer = grown;
		*capacity = new_capacity;
	}
	return *buffer;
}

// -- Element conversion -------------------------------------------------------

// Bytes take the low 8 bits of the truncated 32-bit value; outside the
// 32-bit range (and NaN) they are 0.
inline int8_t float_to_byte(double v)
{
	// Written as a negated range test so that NaN, which fails every comparison, also lands here.
	// The lower bound lets -2147483648.5 through, since it truncates to a valid int32. Inside the
	// range 300.7 becomes 300, or 0x12C, and keeps the low byte 0x2C, which is 44.
	if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
	return (int8_t)(uint8_t)((uint32_t)(int32_t)v & 0xFFu);
}

// The destination type picks the specialization and the source type picks the overload of from, so
// each pair of element types has its own rule and the loop in convert_elements needs no branch on
// types.
template <typename Dst> struct convert;

template <> struct convert<int8_t> {
	static int8_t from(int8_t v) { return v; }
	static int8_t from(int32_t v) { return (int8_t)(uint8_t)((uint32_t)v & 0xFFu); }
	static int8_t from(int64_t v) { return (int8_t)(uint8_t)((uint64_t)v & 0xFFu); }
	static int8_t from(float v) { return float_to_byte(v); }
	static int8_t from(double v) { return float_to_byte(v); }
};
template <> struct convert<int32_t> {
	static int32_t from(int8_t v) { return v; }
	static int32_t from(int32_t v) { return v; }
	// Integers that are too wide keep their low bits, so 2^32 + 5 becomes 5, while reals go
	// through the saturating helper in the overloads below. The detour through unsigned types
	// keeps the masking well defined for negative values.
	static int32_t from(int64_t v) { return (int32_t)(uint32_t)((uint64_t)v & 0xFFFFFFFFu); }
	static int32_t from(float v) { return orvoi_saturate_int32(v); }
	static int32_t from(double v) { return orvoi_saturate_int32(v); }
};
template <> struct convert<int64_t> {
	static int64_t from(int8_t v) { return v; }
	static int64_t from(int32_t v) { return v; }
	static int64_t from(int64_t v) { return v; }
	static int64_t from(float v) { return orvoi_saturate_int64(v); }
	static int64_t from(double v) { return orvoi_saturate_int64(v); }
};
template <> struct convert<float> {
	static float from(int8_t v) { return (float)v; }
	static float from(int32_t v) { return (float)v; }
	static float from(int64_t v) { return (float)v; }
	static float from(float v) { return v; }
	static float from(double v) { return orvoi_double_to_float(v); }
};
template <> struct convert<double> {
	static double from(int8_t v) { return (double)v; }
	static double from(int32_t v) { return (double)v; }
	static double from(int64_t v) { return (double)v; }
	static double from(float v) { return (double)v; }
	static double from(double v) { return v; }
};

// The source may sit unaligned in the read buffer.
template <typename Src, typename Dst> void convert_elements(const void *src, void *dst, size_t count)
{
	const char *s = (const char *)src;
	Dst *d = (Dst *)dst;
	for (size_t i = 0; i < count; i++) {
		Src v;
		memcpy(&v, s + i * sizeof(Src), sizeof(Src));
		d[i] = convert<Dst>::from(v);
	}
}

// Turns the run-time destination letter into a compile-time type. An unknown letter returns false
// with nothing written and no error recorded; the caller has to report it.
template <typename Src> bool convert_from(char dst_type, const void *src, void *dst, size_t count)
{
	switch (dst_type) {
	case 'c': convert_elements<Src, int8_t>(src, dst, count); return true;
	case 'i': convert_elements<Src, int32_t>(src, dst, count); return true;
	case 'l': convert_elements<Src, int64_t>(src, dst, count); return true;
	case 'f': convert_elements<Src, float>(src, dst, count); return true;
	case 'd': convert_elements<Src, double>(src, dst, count); return true;
	default: return false;
	}
}

// One element, by source letter.
bool convert_from_letter(char src_type, char dst_type, const void *src, void *dst)
{
	switch (src_type) {
	case 'c': return convert_from<int8_t>(dst_type, src, dst, 1);
	case 'i': return convert_from<int32_t>(dst_type, src, dst, 1);
	case 'l': return convert_from<int64_t>(dst_type, src, dst, 1);
	case 'f': return convert_from<float>(dst_type, src, dst, 1);
	case 'd': return convert_from<double>(dst_type, src, dst, 1);
	default: return false;
	}
}

// The element format arrays of type `type` are decoded into: bools as
// bytes, reals as doubles.
char destination_letter(char type)
{
	if (type == 'b') return 'c';
	if (type == 'r') return 'd';
	return type;
}

// -- Values -------------------------------------------------------------------

struct node_header {
	// An absolute offset in the file, not a length. Together with an empty name, zero marks the
	// record that closes a list of children; with a name, it means the node has no children to
	// read.
	uint64_t end_offset;
	uint64_t num_values;
	// Counts the bytes of the values alone, starting after the name. The fields are 64 bits wide
	// so that both header layouts fit the same struct.
	uint64_t values_len;
	uint8_t name_len;
};

bool fail_conversion(orvoi_context *ctx, char dst_type)
{
	const char letter[2] = {dst_type, '\0'};
	return orvoi_fbx_fail(ctx, "$Bad array value", "numbers cannot become elements of type '%s'", letter);
}

bool read_node_header(orvoi_context *ctx, node_header *h)
{
	bool swap = needs_swap(ctx);
	// From version 7500 on the three numbers take eight bytes each, and with the name length that
	// makes 3 * 8 + 1 = 25 bytes; before that it is 3 * 4 + 1 = 13. The version must therefore be
	// known before the first node is read.
	if (ctx->fbx.version >= 7500) {
		const char *p = need(ctx, 25);
		if (!p) return false;
		h->end_offset = load<uint64_t>(p, swap);
		h->num_values = load<uint64_t>(p + 8, swap);
		h->values_len = load<uint64_t>(p + 16, swap);
		h->name_len = (uint8_t)p[24];
		consume(ctx, 25);
	} else {
		const char *p = need(ctx, 13);
		if (!p) return false;
		h->end_offset = load<uint32_t>(p, swap);
		h->num_values = load<uint32_t>(p + 4, swap);
		h->values_len = load<uint32_t>(p + 8, swap);
		h->name_len = (uint8_t)p[12];
		consume(ctx, 13);
	}
	return true;
}

inline bool is_array_code(char code)
{
	return code == 'b' || code == 'c' || code == 'd' || code == 'f' || code == 'i' || code == 'l';
}

inline void set_number(orvoi_value *value, int64_t integer)
{
	// Both forms are filled so that later code can read either one. Integers beyond 2^53 may be
	// rounded in the real; the integer field keeps them exact.
	value->real = (double)integer;
	value->integer = integer;
}

inline void set_real(orvoi_value *value, double real)
{
	value->real = real;
	value->integer = orvoi_saturate_int64(real);
}

// Reads one string's bytes (length already consumed) and hands them out
// in the window.
const char *read_string_bytes(orvoi_context *ctx, uint64_t values_end, uint32_t length)
{
	// Tested before need is called, so that a false length is refused without trying to buffer up
	// to 4 GB. At offset 100 with values ending at 110, a length of 10 passes and 11 fails. The
	// sum is done in 64 bits and does not wrap at 32.
	if (file_offset(ctx) + length > values_end) {
		orvoi_fbx_fail(ctx, "$Bad string value", "string of %u bytes runs past the node's values", length);
		return nullptr;
	}
	return need(ctx, length);
}

// Skips the array payload of an array code met where a scalar is expected.
bool skip_array_value(orvoi_context *ctx, uint64_t values_end)
{
	// Twelve bytes and not array_header_size, because read_value has already consumed the type
	// code. Count and encoding are passed over; the payload length at offset 8 is enough to skip
	// the array.
	const char *p = need(ctx, 12);
	if (!p) return false;
	uint32_t payload = load<uint32_t>(p + 8, needs_swap(ctx));
	consume(ctx, 12);
	if (file_offset(ctx) + payload > values_end) {
		return orvoi_fbx_fail(ctx, "$Bad array value", "array payload of %u bytes runs past the node's values", payload);
	}
	return orvoi_skip(ctx, payload);
}

// One scalar value into a slot; returns its kind, or NONE for a skipped
// array value. Fails on an unknown type code.
bool read_value(orvoi_context *ctx, orvoi_value *value, uint32_t *kind, uint64_t values_end, bool raw)
{
	const char *p = need(ctx, 1);
	if (!p) return false;
	char code = p[0];
	consume(ctx, 1);
	bool swap = needs_swap(ctx);
	*kind = ORVOI_VALUE_NUMBER;

	switch (code) {
	case 'C':
	case 'B':
	case 'Z':
		if (!(p = need(ctx, 1))) return false;
		set_number(value, (uint8_t)p[0]);
		consume(ctx, 1);
		return true;
	case 'Y':
		if (!(p = need(ctx, 2))) return false;
		set_number(value, load<int16_t>(p, swap));
		consume(ctx, 2);
		return true;
	case 'I':
		if (!(p = need(ctx, 4))) return false;
		set_number(value, load<int32_t>(p, swap));
		consume(ctx, 4);
		return true;
	case 'L':
		if (!(p = need(ctx, 8))) return false;
		set_number(value, load<int64_t>(p, swap));
		consume(ctx, 8);
		return true;
	case 'F':
		if (!(p = need(ctx, 4))) return false;
		set_real(value, (double)load<float>(p, swap));
		consume(ctx, 4);
		return true;
	case 'D':
		if (!(p = need(ctx, 8))) return false;
		set_real(value, load<double>(p, swap));
		consume(ctx, 8);
		return true;
	case 'S':
	case 'R': {
		if (!(p = need(ctx, 4))) return false;
		uint32_t length = load<uint32_t>(p, swap);
		consume(ctx, 4);
		if (!(p = read_string_bytes(ctx, values_end, length))) return false;
		// The text must be interned before the window moves on, since p points into the window and
		// not at a copy.
		if (!orvoi_intern_value_string(ctx, value, p, length, raw)) return false;
		consume(ctx, length);
		*kind = ORVOI_VALUE_STRING;
		return true;
	}
	default:
		if (is_array_code(code)) {
			*kind = ORVOI_VALUE_NONE;
			return skip_array_value(ctx, values_end);
		}
		// The type code has already been consumed, so the failure is placed one byte back, at the
		// code itself.
		return orvoi_fbx_fail_at(ctx, file_offset(ctx) - 1, "$Bad value type", "unknown value type code %u",
		                         (uint32_t)(uint8_t)code);
	}
}

bool read_value_node(orvoi_context *ctx, orvoi_node *node, const node_header *h, uint64_t values_end,
                     orvoi_parse_state parent_state, orvoi_buf *buf)
{
	// Values past the limit are not decoded here; orvoi_binary_parse_node skips whatever is left
	// up to the end of the values.
	uint32_t num_kept = h->num_values < ORVOI_MAX_NODE_VALUES ? (uint32_t)h->num_values : ORVOI_MAX_NODE_VALUES;
	if (num_kept == 0) return true;
	orvoi_value *values = orvoi_push<orvoi_value>(buf, num_kept);
	if (!values) return orvoi_fail(ctx, nullptr);
	node->values = values;

	// Asked once per node, and only when some string needs it.
	int raw = -1;
	uint16_t kinds = 0;
	for (uint32_t i = 0; i < num_kept; i++) {
		// An array in a scalar's place writes nothing into its slot, so the slot has to be zero
		// beforehand. Its kind is then ORVOI_VALUE_NONE.
		memset(&values[i], 0, sizeof(orvoi_value));
		const char *p = need(ctx, 1);
		if (!p) return false;
		// The code is only peeked at here, and read_value fetches and consumes it again. The
		// negative start value of raw means not asked yet, so a node without strings never pays
		// for the lookup.
		if ((p[0] == 'S' || p[0] == 'R') && raw < 0) raw = orvoi_is_raw_string(ctx, parent_state, node->name) ? 1 : 0;
		uint32_t kind;
		if (!read_value(ctx, &values[i], &kind, values_end, raw > 0)) return false;
		// Each value has two bits for its kind, the first value in the lowest: the third one, with
		// i = 2, sits in bits 4 and 5.
		kinds |= (uint16_t)(kind << (2 * i));
	}
	node->value_kinds = kinds;
	return true;
}

// -- Arrays -------------------------------------------------------------------

// Pulls the next piece of a compressed payload out of the read window,
// refilling it from the stream.
struct inflate_source {
	orvoi_context *ctx;
	uint64_t remaining; // payload bytes not yet handed out
};

ptrdiff_t pull_compressed(void *user, const void **data, size_t *size)
{
	inflate_source *src = (inflate_source *)user;
	orvoi_context *ctx = src->ctx;
	// The inflater wants more although the payload has been handed out in full. inflate_payload
	// reports this as data that ends early.
	if (src->remaining == 0) return ORVO_INFLATE_INPUT_FAILED;
	if (ctx->read.yield_size == 0) {
		// Pieces of a buffer's size, or of the progress step when smaller,
		// so that long arrays still report progress and can be cancelled.
		size_t step = ctx->opts.read_buffer_bytes ? ctx->opts.read_buffer_bytes : 16384;
		if (ctx->read.progress_interval > 0 && ctx->read.progress_interval < step) step = ctx->read.progress_interval;
		// Never asks for more than the payload still holds. With 100000 bytes left and a step of
		// 16384 the request is 16384; with 500 left it is 500, which also works when the payload
		// ends the file.
		size_t want = src->remaining < step ? (size_t)src->remaining : step;
		if (!orvoi_yield(ctx, want)) {
			return ctx->error.message.data && strcmp(ctx->error.message.data, "Cancelled") == 0
			           ? ORVO_INFLATE_CANCELLED
			           : ORVO_INFLATE_INPUT_FAILED;
		}
	}
	// The window may hold bytes that follow the payload. The cap keeps them there for the next
	// record.
	size_t give = ctx->read.yield_size < src->remaining ? ctx->read.yield_size : (size_t)src->remaining;
	*data = ctx->read.data;
	*size = give;
	// Consuming only moves the read position, so the piece just handed out stays readable until
	// the next pull refills the window.
	consume(ctx, give);
	src->remaining -= give;
	return 0;
}

void *inflate_alloc(void *user, size_t size) { return orvoi_alloc_size((orvoi_allocator *)user, 1, size); }
void inflate_free(void *user, void *block, size_t size) { orvoi_free_size((orvoi_allocator *)user, 1, block, size); }

// Inflates a payload of `payload` bytes at the read position into `dst`;
// `array_offset` is where the array's record starts, for failure messages.
bool inflate_payload(orvoi_context *ctx, void *dst, size_t dst_size, uint32_t payload, uint64_t array_offset)
{
	orvo_inflate_retain *retain = &ctx->fbx.inflate_retain;
	// Set up once and then kept in the context, so later arrays can reuse what the inflater
	// retains. Its memory comes from the temporary allocator.
	if (!retain->alloc_fn) {
		retain->alloc_fn = &inflate_alloc;
		retain->free_fn = &inflate_free;
		retain->user = &ctx->ator_tmp;
	}

	// The bytes in the window are handed over (and consumed) first; zlib
	// is done with them before the pull callback moves the window.
	size_t initial = ctx->read.yield_size < payload ? ctx->read.yield_size : payload;
	orvo_inflate_input input = {};
	// The total covers the whole payload, the data only what the window holds now. With a payload
	// of 1000 bytes and 300 of them in the window, 300 are passed along directly and the source
	// starts with 700 remaining.
	input.total_size = payload;
	input.data = ctx->read.data;
	input.data_size = initial;
	consume(ctx, initial);
	inflate_source source = {ctx, payload - initial};
	input.pull = &pull_compressed;
	input.pull_user = &source;

	ptrdiff_t res = orvo_inflate(dst, dst_size, &input, retain);
	if (res == ORVO_INFLATE_CANCELLED) return orvoi_fail(ctx, "$Cancelled");
	if (res == ORVO_INFLATE_INPUT_FAILED) {
		// A failed refill has named its reason; otherwise the payload ran out.
		return orvoi_fbx_fail_at(ctx, array_offset, "$Bad DEFLATE data", "compressed payload of %u bytes ends early",
		                         payload);
	}
	// Exactly the promised size is required: a shorter result would leave the end of the
	// destination unset.
	if (res != (ptrdiff_t)dst_size) {
		return orvoi_fbx_fail_at(ctx, array_offset, "$Bad DEFLATE data",
		                         "compressed payload of %u bytes does not inflate to %zu bytes", payload, dst_size);
	}
	// A stream may end before its payload does; the rest is padding.
	if (source.remaining > 0 && !orvoi_skip(ctx, source.remaining)) return false;
	return true;
}

// A raw array converted element by element (floats stored where doubles
// are read, and the like): a long one is cut into element ranges for the
// worker tasks, each converting its own range in place.
struct convert_job {
	char src_type;
	char dst_type;
	const char *src;
	char *dst;
};

void convert_range(const void *job_ptr, size_t begin, size_t end)
{
	const convert_job *job = (const convert_job *)job_ptr;
	size_t src_size = orvoi_array_type_size(job->src_type), dst_size = orvoi_array_type_size(job->dst_type);
	orvoi_binary_convert_array(nullptr, job->src_type, job->dst_type, job->src + begin * src_size,
	                           job->dst + begin * dst_size, end - begin);
}

// Elements of one range task: a few hundred kilobytes of input.
constexpr size_t convert_piece = (size_t)1 << 16;

bool convert_array_in_ranges(orvoi_context *ctx, char src_type, char dst_type, const void *src, void *dst, size_t count)
{
	// Byte-swapped files convert through the context's swap buffer; a pair
	// of types that does not convert fails here, as it does inline.
	if (needs_swap(ctx) || count < 2 * convert_piece || !orvoi_pool_active(ctx) ||
	    !orvoi_binary_convert_array(ctx, src_type, dst_type, src, dst, 0)) {
		return orvoi_binary_convert_array(ctx, src_type, dst_type, src, dst, count);
	}
	convert_job job = {src_type, dst_type, (const char *)src, (char *)dst};
	return orvoi_run_in_ranges(ctx, count, convert_piece, &convert_range, &job);
}

// An array value (type code already peeked) decoded into `info`'s type.
// `*deferred`: a worker task finishes the elements; with `late` that task
// may run on until the end of the parse.
bool read_array_value(orvoi_context *ctx, orvoi_value_array *arr, const orvoi_array_info &info, uint64_t values_end,
                      orvoi_buf *buf, bool late, bool *deferred)
{
	const uint64_t array_offset = file_offset(ctx);
	const char *p = need(ctx, array_header_size);
	if (!p) return false;
	bool swap = needs_swap(ctx);
	char src_type = p[0] == 'b' ? 'c' : p[0];
	uint32_t count = load<uint32_t>(p + 1, swap);
	uint32_t encoding = load<uint32_t>(p + 5, swap);
	uint32_t payload = load<uint32_t>(p + 9, swap);
	consume(ctx, array_header_size);

	char dst_type = destination_letter(info.type);
	if (dst_type != 'c' && dst_type != 'i' && dst_type != 'l' && dst_type != 'f' && dst_type != 'd') {
		return orvoi_fbx_fail_at(ctx, array_offset, "$Bad array value", "a number array where texts or data belong");
	}
	uint64_t payload_end = file_offset(ctx) + payload;
	if (payload_end > values_end) {
		return orvoi_fbx_fail_at(ctx, array_offset, "$Bad array value",
		                         "array payload of %u bytes runs past the node's values", payload);
	}

	size_t src_size = orvoi_array_type_size(src_type);
	uint64_t decoded_size = (uint64_t)count * src_size;
	if (encoding == 0) {
		if (decoded_size != payload) {
			return orvoi_fbx_fail_at(ctx, array_offset, "$Bad array value",
			                         "%u elements of %u bytes in a payload of %u bytes", count, (uint32_t)src_size,
			                         payload);
		}
	} else if (encoding == 1) {
		if (decoded_size > (uint64_t)payload * max_inflate_ratio + 1024) {
			return orvoi_fbx_fail_at(ctx, array_offset, "$Bad DEFLATE data",
			                         "%u elements cannot come from %u compressed bytes", count, payload);
		}
	} else {
		return orvoi_fbx_fail_at(ctx, array_offset, "$Bad array value", "unknown array encoding %u", encoding);
	}

	void *data = orvoi_push_array_data(ctx, info.type, info.flags, count, buf);
	if (!data) return false;
	arr->data = data;
	arr->count = count;
	raise_progress_total(ctx, payload_end);

	bool direct = src_type == dst_type && !swap;
	if (encoding == 0) {
		if (direct) return orvoi_read_to(ctx, data, payload);
		if (ctx->read.yield_size >= payload) {
			// The tasks read the window in place: it stays until they are done.
			if (!convert_array_in_ranges(ctx, src_type, dst_type, ctx->read.data, data, count)) return false;
			consume(ctx, payload);
			return true;
		}
		char *tmp = scratch(ctx, &ctx->fbx.decode_buffer, &ctx->fbx.decode_buffer_size, payload);
		if (!tmp || !orvoi_read_to(ctx, tmp, payload)) return false;
		return convert_array_in_ranges(ctx, src_type, dst_type, tmp, data, count);
	}

	if (!orvoi_defer_inflate(ctx, deferred, data, count, src_type, dst_type, info.type == 'b', payload, array_offset,
	                         late)) {
		return false;
	}
	if (*deferred) return true;
	if (direct) return inflate_payload(ctx, data, (size_t)decoded_size, payload, array_offset);
	char *tmp = scratch(ctx, &ctx->fbx.decode_buffer, &ctx->fbx.decode_buffer_size, (size_t)decoded_size);
	if (!tmp || !inflate_payload(ctx, tmp, (size_t)decoded_size, payload, array_offset)) return false;
	return convert_array_in_ranges(ctx, src_type, dst_type, tmp, data, count);
}

bool read_array_node(orvoi_context *ctx, orvoi_node *node, const node_header *h, uint64_t values_end,
                     const orvoi_array_info &info, orvoi_buf *buf, bool late)
{
	orvoi_value_array *arr = orvoi_push_zero<orvoi_value_array>(buf, 1);
	if (!arr) return orvoi_fail(ctx, nullptr);
	node->value_kinds = ORVOI_VALUE_ARRAY;
	node->array = arr;
	// Reals are stored as doubles and are labelled so. Bools keep 'b' although their elements are
	// bytes, and the normalization at the end depends on that label.
	arr->type = info.type == 'r' ? 'd' : info.type;

	// Empty arrays share the zero block; padded ones point into its middle
	// so that the elements in front read as zero too.
	bool padded = (info.flags & ORVOI_ARRAY_PAD_FRONT) != 0;
	arr->data = (void *)(orvoi_zero_size_buffer + (padded ? 32 : 0));
	arr->count = 0;

	// Nothing is read for a node without values or one whose array type is '-'. The bytes stay
	// unread, and orvoi_binary_parse_node skips them by the stated length.
	if (h->num_values == 0 || info.type == '-') {
		if (info.type == '-') arr->type = '-';
		return true;
	}
	const char *p = need(ctx, 1);
	if (!p) return false;
	char code = p[0];
	if (code == '-' || code == '0') {
		if (code == '-') arr->type = '-';
		return true;
	}

	bool deferred = false;
	if (is_array_code(code)) {
		if (!read_array_value(ctx, arr, info, values_end, buf, late, &deferred)) return false;
	} else {
		// Scalars: each is at least two bytes, which bounds the count
		// before anything is allocated.
		if (h->num_values > h->values_len / 2) {
			return orvoi_fbx_fail(ctx, "$Bad node record", "%zu values cannot fit in %zu bytes", (size_t)h->num_values,
			                      (size_t)h->values_len);
		}
		size_t count = (size_t)h->num_values;
		void *data = orvoi_push_array_data(ctx, info.type, info.flags, count, buf);
		if (!data) return false;
		if (!orvoi_binary_parse_multivalue_array(ctx, destination_letter(info.type), data, count, buf)) return false;
		arr->data = data;
		arr->count = count;
	}

	// Any nonzero byte becomes 1, so 2 or 255 read as true in the same form. A deferred array is
	// left alone because its elements may still be on their way.
	if (arr->type == 'b' && !deferred) {
		unsigned char *bytes = (unsigned char *)arr->data;
		for (size_t i = 0; i < arr->count; i++) bytes[i] = bytes[i] != 0;
	}
	return true;
}

} // namespace

// -- Interfaces -----------------------------------------------------------------

const void *orvoi_swap_endian(orvoi_context *ctx, const void *src, size_t count, size_t elem_size)
{
	// Division keeps the test itself from overflowing. Without it the product could wrap, and the
	// scratch buffer would be too small for count elements.
	if (count > SIZE_MAX / elem_size) {
		orvoi_fbx_fail(ctx, "$Bad array value", "%zu elements are too many", count);
		return nullptr;
	}
	size_t total = count * elem_size;
	// A buffer of its own, apart from decode_buffer: the source is often that buffer, and
	// reversing in place would overwrite bytes still to be read. The result lasts until the next
	// call that swaps.
	char *dst = scratch(ctx, &ctx->fbx.swap_buffer, &ctx->fbx.swap_buffer_size, total);
	if (!dst) return nullptr;
	const char *s = (const char *)src;
	for (size_t i = 0; i < total; i += elem_size) {
		for (size_t j = 0; j < elem_size; j++) dst[i + j] = s[i + elem_size - 1 - j];
	}
	return dst;
}

bool orvoi_binary_convert_array(orvoi_context *ctx, char src_type, char dst_type, const void *src, void *dst,
                                size_t count)
{
	size_t src_size = orvoi_array_type_size(src_type);
	// Without a context there is no byte order to consult and nowhere to record an error: the
	// source is then taken as native, and a failure shows only in the return value.
	if (ctx && needs_swap(ctx) && src_size > 1) {
		src = orvoi_swap_endian(ctx, src, count, src_size);
		if (!src) return false;
	}
	bool ok = false;
	switch (src_type) {
	case 'c': ok = convert_from<int8_t>(dst_type, src, dst, count); break;
	case 'i': ok = convert_from<int32_t>(dst_type, src, dst, count); break;
	case 'l': ok = convert_from<int64_t>(dst_type, src, dst, count); break;
	case 'f': ok = convert_from<float>(dst_type, src, dst, count); break;
	case 'd': ok = convert_from<double>(dst_type, src, dst, count); break;
	default: break;
	}
	if (!ok && ctx) fail_conversion(ctx, dst_type);
	return ok;
}

bool orvoi_binary_parse_multivalue_array(orvoi_context *ctx, char dst_type, void *dst, size_t count, orvoi_buf *buf)
{
	bool swap = needs_swap(ctx);
	if (dst_type == 's' || dst_type == 'S' || dst_type == 'C') {
		// A single blob, or any blob when the document tree is kept, is copied into the result
		// memory; the others go into the caller's buffer and live only as long as that.
		bool blob_in_result = count == 1 || ctx->opts.keep_document_tree;
		for (size_t i = 0; i < count; i++) {
			// One byte of type code and four of length. The code is tested before anything is
			// consumed.
			const char *p = need(ctx, 5);
			if (!p) return false;
			if (p[0] != 'S' && p[0] != 'R') {
				return orvoi_fbx_fail(ctx, "$Bad value type", "value type code %u where a text belongs", (uint32_t)(uint8_t)p[0]);
			}
			size_t length = load<uint32_t>(p + 1, swap);
			consume(ctx, 5);
			if (!(p = need(ctx, length))) return false;
			if (dst_type == 'C') {
				orvo_blob *blob = (orvo_blob *)dst + i;
				blob->data = nullptr;
				blob->size = length;
				if (length > 0) {
					void *copy = orvoi_push_copy<char>(blob_in_result ? &ctx->result : buf, length, p);
					if (!copy) return orvoi_fail(ctx, nullptr);
					blob->data = copy;
				}
			} else {
				orvo_string *str = (orvo_string *)dst + i;
				const char *interned = orvoi_push_string(&ctx->string_pool, p, &length, true, dst_type == 's');
				if (!interned) return false;
				str->data = interned;
				str->length = length;
			}
			consume(ctx, length);
		}
		return true;
	}

	size_t dst_size = orvoi_array_type_size(dst_type);
	char *out = (char *)dst;
	for (size_t i = 0; i < count; i++) {
		const char *p = need(ctx, 1);
		if (!p) return false;
		char code = p[0];
		size_t size;
		char src_type;
		switch (code) {
		case 'C':
		case 'B':
		case 'Z': size = 1; src_type = 'c'; break;
		case 'Y': size = 2; src_type = 'Y'; break;
		case 'I': size = 4; src_type = 'i'; break;
		case 'L': size = 8; src_type = 'l'; break;
		case 'F': size = 4; src_type = 'f'; break;
		case 'D': size = 8; src_type = 'd'; break;
		default: return orvoi_fbx_fail(ctx, "$Bad value type", "value type code %u where a number belongs", (uint32_t)(uint8_t)code);
		}
		// The second request may refill and move the window, so the payload address is taken from
		// the new pointer and not from the one used to peek at the code.
		if (!(p = need(ctx, 1 + size))) return false;
		const char *payload = p + 1;
		char *elem = out + i * dst_size;
		if (src_type == dst_type && !swap) {
			memcpy(elem, payload, size);
		} else if (src_type == 'Y') {
			// No array element type is 16 bits wide: widen to 32 first.
			int32_t wide = load<int16_t>(payload, swap);
			// For example, a stored -2 is widened to the int32 -2 and then becomes -2.0 in an
			// array of doubles. The load has already put the bytes in native order.
			convert_from<int32_t>(dst_type, &wide, elem, 1);
		} else if (swap && size > 1) {
			char swapped[8];
			// convert_from_letter knows nothing of byte order, so the element is reversed into a
			// local copy first. Eight bytes suffice, as no scalar here is larger.
			for (size_t j = 0; j < size; j++) swapped[j] = payload[size - 1 - j];
			if (!convert_from_letter(src_type, dst_type, swapped, elem)) return fail_conversion(ctx, dst_type);
		} else {
			if (!convert_from_letter(src_type, dst_type, payload, elem)) return fail_conversion(ctx, dst_type);
		}
		consume(ctx, 1 + size);
	}
	return true;
}

// Reads the header, name and values, then the children by calling itself. The finished node is
// left on node_stack, where the caller collects it. Without recursive it stops after the values
// and reports through has_children whether child records follow, leaving them to the caller.
bool orvoi_binary_parse_node(orvoi_context *ctx, uint32_t depth, orvoi_parse_state parent_state, bool *end,
                             orvoi_buf *buf, bool recursive)
{
	*end = false;
	orvoi_fbx_path_at(ctx, depth);
	uint64_t node_offset = file_offset(ctx);
	if (depth >= max_depth) {
		return orvoi_fbx_fail_at(ctx, node_offset, "$Bad node record", "nodes nested more than %u deep", max_depth);
	}

	node_header h;
	if (!read_node_header(ctx, &h)) return false;
	// The closing record consists of a header only, so it is already consumed and no node is
	// pushed for it. The caller sees true with end set, which is not a failure.
	if (h.end_offset == 0 && h.name_len == 0) {
		*end = true;
		return true;
	}
	if (h.num_values > UINT32_MAX) {
		return orvoi_fbx_fail_at(ctx, node_offset, "$Bad node record", "%zu values", (size_t)h.num_values);
	}
	raise_progress_total(ctx, h.end_offset);

	orvoi_node *node = orvoi_push_zero<orvoi_node>(&ctx->fbx.node_stack, 1);
	if (!node) return orvoi_fail(ctx, nullptr);

	const char *p = need(ctx, h.name_len);
	if (!p) return false;
	// Interning receives the length by address, so it gets a copy; the window still advances by
	// the length in the header.
	size_t name_len = h.name_len;
	const char *name = orvoi_push_string(&ctx->string_pool, p, &name_len, true, true);
	if (!name) return false;
	consume(ctx, h.name_len);
	node->name = name;
	node->name_len = (uint8_t)name_len;
	orvoi_fbx_path_enter(ctx, depth, name);

	uint64_t values_start = file_offset(ctx);
	// Rules out a wrapped values_end, which would lie before the values and make every later
	// bounds check meaningless.
	if (h.values_len > UINT64_MAX - values_start) {
		return orvoi_fbx_fail_at(ctx, node_offset, "$Bad node record", "values of %zu bytes", (size_t)h.values_len);
	}
	uint64_t values_end = values_start + h.values_len;

	orvoi_array_info info;
	if (orvoi_is_array_node(ctx, parent_state, name, &info)) {
		bool late = orvoi_array_values_read_late(parent_state, name);
		if (!read_array_node(ctx, node, &h, values_end, info, buf, late)) return false;
	} else {
		if (!read_value_node(ctx, node, &h, values_end, parent_state, buf)) return false;
	}

	uint64_t offset = file_offset(ctx);
	// Numbers are read without a check against values_end; only strings and array payloads are
	// tested on the way. An overrun by the others is caught here.
	if (offset > values_end) {
		return orvoi_fbx_fail_at(ctx, node_offset, "$Bad node record", "values run past their stated length of %zu bytes",
		                         (size_t)h.values_len);
	}
	if (offset < values_end) {
		// Whatever was not decoded is passed over: scalars beyond the kept ones, arrays that are
		// not wanted, and padding. The children start exactly at values_end.
		if (!orvoi_skip(ctx, values_end - offset)) return false;
		offset = values_end;
	}

	if (!recursive) {
		ctx->fbx.has_children = offset < h.end_offset;
		return true;
	}

	// Ends the leaves: either no end offset is given or the values reach right up to it. Their
	// child count stays zero from the zeroed allocation.
	if (h.end_offset == 0 || offset == h.end_offset) return true;
	if (offset > h.end_offset) {
		return orvoi_fbx_fail_at(ctx, node_offset, "$Bad node record", "end offset %zu lies inside its values",
		                         (size_t)h.end_offset);
	}

	orvoi_parse_state state = orvoi_update_parse_state(parent_state, name);
	size_t num_children = 0;
	// The list ends at a closing record or at the end offset, whichever comes first, so a file
	// that leaves out the closing record is still read.
	while (file_offset(ctx) < h.end_offset) {
		bool child_end = false;
		if (!orvoi_binary_parse_node(ctx, depth + 1, state, &child_end, buf, true)) return false;
		if (child_end) break;
		num_children++;
	}
	if (file_offset(ctx) > h.end_offset) {
		// The children have moved the error path to their own level; entering again makes the
		// message name this node.
		orvoi_fbx_path_enter(ctx, depth, name);
		return orvoi_fbx_fail_at(ctx, node_offset, "$Bad node record", "children run past its end offset %zu",
		                         (size_t)h.end_offset);
	}
	if (num_children > UINT32_MAX) {
		return orvoi_fbx_fail_at(ctx, node_offset, "$Bad node record", "more than 2^32 - 1 children");
	}

	// Each child left one node on the stack, above this one. They move together into one
	// contiguous array, and this node becomes the top entry again for its own parent to collect.
	// The node pointer is still used after those pushes, so stack entries must not move.
	orvoi_node *children = orvoi_push_pop<orvoi_node>(buf, &ctx->fbx.node_stack, num_children);
	if (!children) return orvoi_fail(ctx, nullptr);
	node->children = children;
	node->num_children = (uint32_t)num_children;
	return true;
}

bool orvoi_begin_parse(orvoi_context *ctx)
{
	orvoi_fbx_state *fbx = &ctx->fbx;
	const uint16_t probe = 1;
	fbx->local_big_endian = *(const unsigned char *)&probe == 0;
	ctx->read.describe_place = &orvoi_fbx_describe_place;

	// Text files may be shorter than the binary header.
	orvoi_read_state *r = &ctx->read;
	if (r->yield_size + r->data_size < file_header_size && r->read_fn && !r->eof) {
		if (!orvoi_refill(ctx, file_header_size, false)) return false;
	}
	// A cut-off binary header is still binary (and truncated).
	size_t held = r->yield_size + r->data_size;
	size_t magic_len = held < sizeof(binary_magic) ? held : sizeof(binary_magic);
	bool is_binary = held >= file_header_size || (held > 0 && memcmp(r->data, binary_magic, magic_len) == 0);
	const char *p = nullptr;
	if (is_binary) {
		if (!(p = need(ctx, file_header_size))) return false;
		is_binary = memcmp(p, binary_magic, sizeof(binary_magic)) == 0;
	}

	if (!is_binary) {
		fbx->from_ascii = true;
		if (!orvoi_ascii_begin_parse(ctx)) return false;
		if (fbx->version != 0) {
			fbx->version_known = true;
		} else {
			if (ctx->opts.strict_parsing) return orvoi_fail(ctx, "$Not an FBX file");
			fbx->version = 7400;
		}
		return true;
	}

	fbx->file_big_endian = p[22] != 0;
	fbx->version = load<uint32_t>(p + 23, needs_swap(ctx));
	fbx->version_known = true;
	consume(ctx, file_header_size);
	return true;
}
