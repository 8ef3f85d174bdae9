// Long number arrays of ASCII FBX files parsed by worker tasks.
//
// The loading thread brings a long stretch of the array's text into the
// read window and hands it to tasks in two steps. Count: each task finds
// its piece's bounds at commas from its cut point (text_pieces.h), counts
// the piece's commas and looks for the array's closing brace; the loading
// thread adds the counts up in file order, which gives the end of the
// array's text in the window and every piece the place of its first
// element in the final storage. Convert: the tasks convert their pieces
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
#include "orvo/core/text_pieces.h"

#include <string.h>

namespace {

// Pieces of one round; a round of a large window makes fewer but longer
// pieces.
constexpr size_t max_pieces = 64;

struct piece_result {
	size_t taken;     // elements converted
	const char *stop; // just past the comma of the last element taken
};

// One piece of a round: what the count found, where its elements go, what
// the conversion took.
struct array_piece {
	const char *begin;
	const char *end;   // just past the last comma counted (`begin` when none)
	size_t commas;     // elements of the piece, each followed by a comma
	bool brace;        // the array's closing brace is in the piece
	size_t first;      // slot of the piece's first element
	piece_result result;
};

// What every task of a round reads; written before the tasks start.
struct array_round {
	const char *text;
	size_t size;
	size_t piece_bytes; // distance of the cut points
	char letter;
	uint32_t double_flags;
	char *slots; // the slot of the round's first element
	size_t elem_size;
	array_piece *pieces;
};

enum class round_step : uint32_t { count, convert };

struct text_piece_args {
	const array_round *round;
	size_t index;
	round_step step;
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

// The count step of one piece: its commas before the closing brace, if the
// brace is in it.
void count_piece(const array_round *round, size_t index, array_piece *piece)
{
	orvoi_text_piece text = orvoi_text_piece_at(round->text, round->size, round->piece_bytes, index, ',');
	const char *brace = (const char *)memchr(text.begin, '}', (size_t)(text.end - text.begin));
	const char *limit = brace ? brace : text.end;
	const char *last = last_comma(text.begin, limit);
	piece->begin = text.begin;
	piece->end = last ? last + 1 : text.begin;
	piece->commas = count_commas(text.begin, piece->end);
	piece->brace = brace != nullptr;
}

void convert_piece_text(const array_round *round, array_piece *piece)
{
	const char *begin = piece->begin, *text_end = piece->end;
	void *dst = round->slots + piece->first * round->elem_size;
	auto read_integer = [](const char *start, const char *, const char **end, int64_t *value) {
		return orvoi_ascii_plain_integer(start, end, value);
	};
	uint32_t flags = round->double_flags;
	auto read_decimal = [flags](const char *start, const char *limit, const char **end, double *value) {
		return orvoi_ascii_plain_decimal(start, limit, end, value, flags);
	};
	auto narrow_integer = [](int64_t n) { return (int32_t)(uint32_t)((uint64_t)n & 0xFFFFFFFFu); };
	auto keep_integer = [](int64_t n) { return n; };
	auto keep_decimal = [](double x) { return x; };
	switch (round->letter) {
	case 'i':
		piece->result = convert_piece<int32_t, int64_t>(begin, text_end, (int32_t *)dst, read_integer, narrow_integer);
		break;
	case 'l':
		piece->result = convert_piece<int64_t, int64_t>(begin, text_end, (int64_t *)dst, read_integer, keep_integer);
		break;
	case 'f':
		piece->result = convert_piece<float, double>(begin, text_end, (float *)dst, read_decimal, orvoi_double_to_float);
		break;
	default:
		piece->result = convert_piece<double, double>(begin, text_end, (double *)dst, read_decimal, keep_decimal);
		break;
	}
}

const char *text_piece_task(void *args_ptr, void *, size_t, char *, size_t)
{
	const text_piece_args *t = (const text_piece_args *)args_ptr;
	array_piece *piece = &t->round->pieces[t->index];
	if (t->step == round_step::count) {
		count_piece(t->round, t->index, piece);
	} else {
		convert_piece_text(t->round, piece);
	}
	// A piece never fails: what it cannot take is left to the loading
	// thread, which names the failure where a load without a pool does.
	return nullptr;
}

// Runs one step over the first `num_pieces` pieces on tasks (or here,
// when the pool takes no more) and waits for them. Meanwhile the input
// that follows is read ahead when `front`, the bytes the round will leave
// of the window, is given (SIZE_MAX: none).
bool run_step(orvoi_context *ctx, const array_round *round, size_t num_pieces, round_step step, size_t front)
{
	for (size_t i = 0; i < num_pieces; i++) {
		bool failed = false;
		text_piece_args *t = (text_piece_args *)orvoi_task_begin(ctx, 0, false, &failed);
		if (failed) return false;
		text_piece_args local;
		if (!t) t = &local;
		*t = text_piece_args{round, i, step};
		if (t == &local) {
			text_piece_task(t, nullptr, 0, nullptr, 0);
		} else {
			orvoi_task_submit(ctx, &text_piece_task);
		}
	}
	if (front != SIZE_MAX && !orvoi_read_ahead(ctx, front)) return orvoi_finish_tasks(ctx, false);
	return orvoi_finish_tasks(ctx, true);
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
		// A short array is not worth the tasks: its brace comes soon.
		if (avail < sizes.min_run || memchr(p, '}', sizes.min_run)) return true;

		// Cut points every piece, fewer when the window holds many pieces.
		size_t piece_bytes = sizes.piece > 0 ? sizes.piece : avail;
		if (orvoi_text_piece_count(avail, piece_bytes) > max_pieces) piece_bytes = avail / max_pieces + 1;
		size_t num_pieces = orvoi_text_piece_count(avail, piece_bytes);
		array_piece pieces[max_pieces];
		array_round round = {p, avail, piece_bytes, letter, A->double_flags, (char *)A->direct + *count * elem_size,
		                     elem_size, pieces};
		if (!run_step(ctx, &round, num_pieces, round_step::count, SIZE_MAX)) return false;

		// The pieces before the brace, as far as the declared count holds
		// their elements: more elements than it holds go the growing way.
		size_t room = A->direct_capacity - *count;
		size_t used = 0, elements = 0;
		bool brace = false, full = false;
		for (size_t i = 0; i < num_pieces && !brace; i++) {
			if (pieces[i].commas > room - elements) {
				full = true;
				break;
			}
			pieces[i].first = elements;
			elements += pieces[i].commas;
			brace = pieces[i].brace;
			used = i + 1;
		}
		const char *run_end = used > 0 ? pieces[used - 1].end : p;
		if ((size_t)(run_end - p) < sizes.min_run) return true;
		// While the tasks convert an array that goes on past the window,
		// the window that follows is read.
		size_t held = ctx->read.yield_size + ctx->read.data_size;
		size_t front = brace || full ? SIZE_MAX : held - (size_t)(run_end - p);
		if (!run_step(ctx, &round, used, round_step::convert, front)) return false;

		size_t taken = 0;
		const char *resume = p;
		bool stopped = false;
		for (size_t i = 0; i < used; i++) {
			if (pieces[i].commas == 0) continue;
			taken += pieces[i].result.taken;
			resume = pieces[i].result.stop;
			if (pieces[i].result.taken < pieces[i].commas) {
				stopped = true;
				break;
			}
		}
		// Slots that later pieces filled past a stop are cleared again: the
		// single-thread path fills them, or they stay as a load without a
		// pool leaves them.
		if (stopped) memset(round.slots + taken * elem_size, 0, (elements - taken) * elem_size);
		*count += taken;
		orvoi_consume(ctx, (size_t)(resume - p));
		// Done at a stop, at the array's end and when the storage is full;
		// otherwise the array goes on past the window: another round.
		if (stopped || brace || full) return true;
	}
}
