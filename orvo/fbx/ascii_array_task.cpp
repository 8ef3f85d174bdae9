// Long number arrays of ASCII FBX files parsed by worker tasks.
//
// The loading thread brings a long stretch of the array's text into the
// read window, finds where the array ends (a scan for the closing brace is
// far cheaper than parsing), cuts the text before it at commas into pieces
// and counts each piece's commas, which gives every piece the place of its
// first element in the final storage. The tasks convert their pieces
// there and, like the single-thread fast path, take only plain numbers
// each followed by a comma; a task stops at anything else and says where.
// After the barrier the elements up to the first stop are kept and the
// read position moves past them; the stopped element and what follows go
// the single-thread way, which reads them, and fails on them, exactly as a
// load without a pool does. The window does not move while tasks read it:
// the loading thread waits for every task before it consumes.

#include "orvo/fbx/ascii_array_task.h"

#include "orvo/load/context.h"
#include "orvo/core/stream.h"
#include "orvo/core/worker_pool.h"
#include "orvo/fbx/ascii_plain_number.h"
#include "orvo/fbx/node_tree.h"
#include "orvo/core/number_convert.h"

#include <string.h>

namespace {

// Pieces of one round; a round of a large window makes fewer but longer
// pieces.
constexpr size_t max_pieces = 64;

struct piece_result {
	size_t taken;     // elements converted
	const char *stop; // just past the comma of the last element taken
};

struct text_piece_args {
	const char *begin;
	const char *end; // just past a comma
	void *dst;       // the slot of the piece's first element
	char letter;
	uint32_t double_flags;
	piece_result *result;
};
static_assert(sizeof(text_piece_args) <= ORVOI_TASK_ARGS_SIZE, "task arguments must fit the task record");

// Converts plain elements, each followed by a comma, from `begin` up to
// `end`, stopping at the first that is not one.
template <typename Stored, typename Wide, typename ReadElement, typename Narrow>
piece_result convert_piece(const char *begin, const char *end, Stored *dst, ReadElement read_element, Narrow narrow)
{
	const char *q = begin;
	size_t n = 0;
	while (q < end) {
		const char *start = q;
		while (start < end && orvoi_ascii_is_space(*start)) start++;
		const char *element_end = nullptr;
		Wide value;
		if (!read_element(start, end, &element_end, &value)) break;
		const char *after = element_end;
		while (after < end && orvoi_ascii_is_space(*after)) after++;
		if (after >= end || *after != ',') break;
		dst[n++] = narrow(value);
		q = after + 1;
	}
	return piece_result{n, q};
}

const char *text_piece_task(void *args_ptr, void *, size_t, char *, size_t)
{
	const text_piece_args *t = (const text_piece_args *)args_ptr;
	auto read_integer = [](const char *start, const char *, const char **end, int64_t *value) {
		return orvoi_ascii_plain_integer(start, end, value);
	};
	uint32_t flags = t->double_flags;
	auto read_decimal = [flags](const char *start, const char *limit, const char **end, double *value) {
		return orvoi_ascii_plain_decimal(start, limit, end, value, flags);
	};
	auto narrow_integer = [](int64_t n) { return (int32_t)(uint32_t)((uint64_t)n & 0xFFFFFFFFu); };
	auto keep_integer = [](int64_t n) { return n; };
	auto keep_decimal = [](double x) { return x; };
	switch (t->letter) {
	case 'i':
		*t->result = convert_piece<int32_t, int64_t>(t->begin, t->end, (int32_t *)t->dst, read_integer, narrow_integer);
		break;
	case 'l':
		*t->result = convert_piece<int64_t, int64_t>(t->begin, t->end, (int64_t *)t->dst, read_integer, keep_integer);
		break;
	case 'f':
		*t->result = convert_piece<float, double>(t->begin, t->end, (float *)t->dst, read_decimal, orvoi_double_to_float);
		break;
	default:
		*t->result = convert_piece<double, double>(t->begin, t->end, (double *)t->dst, read_decimal, keep_decimal);
		break;
	}
	// A piece never fails: what it cannot take is left to the loading
	// thread, which names the failure where a load without a pool does.
	return nullptr;
}

size_t count_commas(const char *p, const char *end)
{
	size_t n = 0;
	// Blocks of a fixed length with a byte-wide sum, which compilers turn
	// into vector compares.
	constexpr size_t block = 128;
	while ((size_t)(end - p) >= block) {
		uint8_t sum = 0;
		for (size_t i = 0; i < block; i++) sum = (uint8_t)(sum + (p[i] == ','));
		n += sum;
		p += block;
	}
	for (; p < end; p++) n += *p == ',';
	return n;
}

const char *last_comma(const char *p, const char *end)
{
	while (end > p) {
		end--;
		if (*end == ',') return end;
	}
	return nullptr;
}

// Brings up to `want` bytes into the window; fewer at the end of the
// input. False when the input fails (reason recorded).
bool fill_window(orvoi_context *ctx, size_t want)
{
	orvoi_read_state *r = &ctx->read;
	if (r->yield_size >= want) return true;
	size_t held = r->yield_size + r->data_size;
	if (held < want && r->read_fn && !r->eof) {
		if (!orvoi_refill(ctx, want, false)) return false;
		held = r->data_size;
	}
	if (held == 0) return true;
	return orvoi_yield(ctx, held < want ? held : want) != nullptr;
}

} // namespace

bool orvoi_ascii_parse_array_tasks(orvoi_context *ctx, char letter, size_t *count)
{
	orvoi_ascii_state *A = &ctx->fbx.ascii;
	const orvoi_text_task_sizes sizes = orvoi_text_task_tuning;
	if (!orvoi_pool_active(ctx) || !A->direct || ctx->opts.single_thread_ascii) return true;
	size_t elem_size = orvoi_array_type_size(letter);

	for (;;) {
		if (A->direct_capacity <= *count) return true;
		if (!fill_window(ctx, sizes.window)) return false;
		const char *p = ctx->read.data;
		size_t avail = ctx->read.yield_size;
		const char *brace = (const char *)memchr(p, '}', avail);
		const char *last = last_comma(p, brace ? brace : p + avail);
		if (!last || (size_t)(last + 1 - p) < sizes.min_run) return true;
		const char *run_end = last + 1;

		// Pieces end just past a comma; each knows its first slot.
		size_t bytes = (size_t)(run_end - p);
		size_t num_pieces = sizes.piece > 0 ? bytes / sizes.piece : max_pieces;
		if (num_pieces < 1) num_pieces = 1;
		if (num_pieces > max_pieces) num_pieces = max_pieces;
		size_t target = bytes / num_pieces;
		if (target < 1) target = 1;
		const char *begins[max_pieces], *ends[max_pieces];
		size_t commas[max_pieces], firsts[max_pieces];
		piece_result results[max_pieces];
		size_t room = A->direct_capacity - *count;
		size_t pieces = 0, elements = 0;
		for (const char *b = p; b < run_end && pieces < max_pieces;) {
			const char *e = run_end;
			if (pieces + 1 < num_pieces && (size_t)(run_end - b) > target) {
				e = (const char *)memchr(b + target - 1, ',', (size_t)(run_end - (b + target - 1))) + 1;
			}
			size_t n = count_commas(b, e);
			// The declared count is a promise about the storage only: more
			// elements than it holds go the growing way.
			if (n > room - elements) break;
			begins[pieces] = b;
			ends[pieces] = e;
			commas[pieces] = n;
			firsts[pieces] = elements;
			elements += n;
			pieces++;
			b = e;
		}
		if (pieces == 0) return true;

		char *slots = (char *)A->direct + *count * elem_size;
		for (size_t i = 0; i < pieces; i++) {
			bool failed = false;
			text_piece_args *t = (text_piece_args *)orvoi_task_begin(ctx, 0, false, &failed);
			if (failed) return false;
			if (!t) {
				// No task after all: the piece is converted right here.
				text_piece_args inline_args = {begins[i], ends[i], slots + firsts[i] * elem_size,
				                               letter,    A->double_flags, &results[i]};
				text_piece_task(&inline_args, nullptr, 0, nullptr, 0);
				continue;
			}
			*t = text_piece_args{begins[i], ends[i], slots + firsts[i] * elem_size, letter, A->double_flags, &results[i]};
			orvoi_task_submit(ctx, &text_piece_task);
		}
		if (!orvoi_finish_tasks(ctx, true)) return false;

		size_t taken = 0;
		const char *resume = p;
		bool stopped = false;
		for (size_t i = 0; i < pieces; i++) {
			taken += results[i].taken;
			resume = results[i].stop;
			if (results[i].taken < commas[i]) {
				stopped = true;
				break;
			}
		}
		// Slots that later pieces filled past a stop are cleared again: the
		// single-thread path fills them, or they stay as a load without a
		// pool leaves them.
		if (stopped) memset(slots + taken * elem_size, 0, (elements - taken) * elem_size);
		*count += taken;
		orvoi_consume(ctx, (size_t)(resume - p));
		// Done at a stop, at the array's end and when the storage is full;
		// otherwise the array goes on past the window: another round.
		if (stopped || brace || ends[pieces - 1] != run_end) return true;
	}
}
