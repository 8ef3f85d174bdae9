// Runs of OBJ lines read by worker tasks.
//
// In a large file most of the text is long runs of "v", "vt", "vn" or "f"
// lines. A vertex line depends on nothing but itself, and a face line in a
// run of faces only on the records read before the run and on the mesh
// and material its first face chose. So with a worker pool, after the fast
// path has read such a line, the loading thread hands the text that
// follows it in the read window to tasks, in two rounds:
//
// - count: each task finds its piece's bounds from its cut point (a fixed
//   byte offset; text_pieces.h) and counts the lines of the run's kind
//   there, and the corners of faces, up to the first line of another
//   kind. The loading thread adds the counts up in file order, which gives
//   the run's end and every piece the place of its first record;
// - convert: each task reads its piece's lines with the fast path's own
//   reading (obj_plain_numbers.h, obj_plain_faces.h) into those places.
//
// A task stops at the first line it cannot read the fast way (a comment,
// a colour, an exponent, a damaged number, a continuation) and says how
// far it got; the loading thread keeps the records before that line, gives
// the rest of the room back and reads the line itself, through the plain
// path, so a failure has the plain path's message and line. Everything
// that depends on order (groups, materials, meshes, index resolution)
// stays on the loading thread. A pooled load is therefore the plain load,
// record for record, whatever the threads do.

#include "orvo/obj/obj_run_tasks.h"

#include "orvo/core/stream.h"
#include "orvo/core/text_pieces.h"
#include "orvo/core/worker_pool.h"

namespace {

enum class round_step : uint32_t { count, convert };

struct piece_task_args {
	const orvoi_obj_round *round;
	size_t index;
	round_step step;
};
static_assert(sizeof(piece_task_args) <= ORVOI_TASK_ARGS_SIZE, "task arguments must fit the task record");

// orvoi_obj_is_separator without branches.
inline uint8_t is_separator_byte(char c) { return (uint8_t)((c == ' ') | (c == '\t') | (c == '\r') | (c == '\n')); }

// Tokens of whole lines of text: bytes that are no separator and follow
// one (the text starts after a line feed). In blocks of a fixed length
// with a byte-wide sum, which compilers turn into vector compares.
uint64_t count_tokens(const char *p, const char *end)
{
	if (p == end) return 0;
	uint64_t n = !is_separator_byte(*p);
	p++;
	constexpr size_t block = 128;
	while ((size_t)(end - p) >= block) {
		uint8_t sum = 0;
		for (size_t i = 0; i < block; i++) sum = (uint8_t)(sum + (is_separator_byte(p[i - 1]) & (is_separator_byte(p[i]) ^ 1)));
		n += sum;
		p += block;
	}
	for (; p < end; p++) n += is_separator_byte(p[-1]) & (is_separator_byte(*p) ^ 1);
	return n;
}

void count_piece(const orvoi_obj_round *round, orvoi_obj_piece *piece, size_t index)
{
	orvoi_text_piece text = orvoi_text_piece_at(round->text, round->size, round->piece_bytes, index, '\n');
	const char *p = text.begin;
	uint64_t lines = 0, corners = 0;
	bool stopped = false;
	while (p < text.end) {
		// Pieces end just past a line feed.
		const char *lf = (const char *)memchr(p, '\n', (size_t)(text.end - p));
		const char *rest = nullptr;
		if (!orvoi_obj_is_run_line(p, lf, round->kind, &rest)) {
			stopped = true;
			break;
		}
		lines++;
		p = lf + 1;
	}
	// A face's corners are the tokens of its line but the directive.
	if (round->kind == ORVOI_OBJ_RUN_FACES) corners = count_tokens(text.begin, p) - lines;
	piece->begin = text.begin;
	piece->lines = lines;
	piece->corners = corners;
	piece->bytes = (size_t)(p - text.begin);
	piece->stopped = stopped;
}

const char *piece_task(void *args_ptr, void *, size_t, char *, size_t)
{
	const piece_task_args *t = (const piece_task_args *)args_ptr;
	orvoi_obj_piece *piece = &t->round->pieces[t->index];
	if (t->step == round_step::count) {
		count_piece(t->round, piece, t->index);
	} else if (t->round->kind == ORVOI_OBJ_RUN_FACES) {
		orvoi_obj_convert_face_piece(t->round, piece);
	} else {
		orvoi_obj_convert_vertex_piece(t->round, piece);
	}
	// A line a task cannot read is no failure: the loading thread reads it.
	return nullptr;
}

// Runs one step over the first `num_pieces` pieces on tasks (or here,
// when the pool takes no more) and waits for them. Meanwhile the input
// that follows is read ahead when `front`, the bytes the round will leave
// of the window, is given (SIZE_MAX: none).
bool run_step(orvoi_context *ctx, const orvoi_obj_round *round, size_t num_pieces, round_step step, size_t front)
{
	for (size_t i = 0; i < num_pieces; i++) {
		bool failed = false;
		piece_task_args *t = (piece_task_args *)orvoi_task_begin(ctx, 0, false, &failed);
		if (failed) return false;
		piece_task_args local;
		if (!t) t = &local;
		*t = piece_task_args{round, i, step};
		if (t == &local) {
			piece_task(t, nullptr, 0, nullptr, 0);
		} else {
			orvoi_task_submit(ctx, &piece_task);
		}
	}
	if (front != SIZE_MAX && !orvoi_read_ahead(ctx, front)) return orvoi_finish_tasks(ctx, false);
	return orvoi_finish_tasks(ctx, true);
}

// Bytes of lines of `kind` from `p`, looking at no more than about
// `limit` bytes.
size_t run_prefix(const char *p, size_t size, uint32_t kind, size_t limit)
{
	size_t pos = 0;
	while (pos < size && pos < limit) {
		const char *lf = (const char *)memchr(p + pos, '\n', size - pos);
		const char *rest = nullptr;
		if (!lf || !orvoi_obj_is_run_line(p + pos, lf, kind, &rest)) break;
		pos = (size_t)(lf - p) + 1;
	}
	return pos;
}

// Brings up to `want` bytes into the read window (fewer at the end of the
// input); half of it will do, rather than moving what is held for a few
// more bytes. Earlier pointers into the window become invalid.
bool bring_window(orvoi_context *ctx, size_t want)
{
	orvoi_read_state *r = &ctx->read;
	size_t held = r->yield_size + r->data_size;
	if (held >= want / 2 || !r->read_fn || r->eof) return true;
	return orvoi_refill(ctx, want, false);
}

} // namespace

bool orvoi_obj_read_run(orvoi_context *ctx, uint32_t kind)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_read_state *r = &ctx->read;
	if (!orvoi_pool_active(ctx) || obj->utf16 || obj->eof) return true;
	bool faces = kind == ORVOI_OBJ_RUN_FACES;
	// Texture coordinates and normals that are not kept have no records to
	// read: their lines are only counted and passed over.
	bool skipped = !faces && kind != ORVOI_OBJ_ATTRIB_POSITION && ctx->opts.skip_vertex_attributes;
	if (faces && !orvoi_obj_face_run_ready(ctx)) return true;
	// Text already looked at and found too short a run is not looked at
	// again.
	uint64_t position = orvoi_input_position(ctx);
	if (position < obj->run_scan_end) return true;

	const orvoi_text_task_sizes sizes = orvoi_text_task_tuning;
	if (!bring_window(ctx, sizes.window)) return false;
	const char *data = r->data;
	size_t held = r->yield_size + r->data_size;
	size_t size = held < sizes.window ? held : sizes.window;
	while (size > 0 && data[size - 1] != '\n') size--;

	// A run is worth tasks when it is long; where the latest round of this
	// kind ran to the end of its text, the run most likely goes on.
	bool continued = obj->continued_run == kind;
	obj->continued_run = UINT32_MAX;
	if (!continued || size < sizes.min_run) {
		size_t run = run_prefix(data, size, kind, sizes.min_run);
		if (run < sizes.min_run) {
			obj->run_scan_end = position + run;
			return true;
		}
	}

	size_t num_pieces = orvoi_text_piece_count(size, sizes.piece);
	if (!orvoi_grow_array(&ctx->ator_tmp, &obj->pieces, &obj->pieces_capacity, num_pieces)) return orvoi_fail(ctx, nullptr);
	if (!obj->round) {
		obj->round = orvoi_alloc<orvoi_obj_round>(&ctx->ator_tmp, 1);
		if (!obj->round) return orvoi_fail(ctx, nullptr);
	}
	orvoi_obj_round *round = obj->round;
	*round = orvoi_obj_round{};
	round->text = data;
	round->size = size;
	round->piece_bytes = sizes.piece;
	round->kind = kind;
	round->positions_only = ctx->opts.skip_vertex_attributes;
	round->pieces = obj->pieces;

	// The window is not touched until both steps are over: the tasks read
	// it in place.
	if (!run_step(ctx, round, num_pieces, round_step::count, SIZE_MAX)) return false;
	uint64_t lines = 0, corners = 0;
	size_t used = 0, run_bytes = 0;
	bool stopped = false;
	for (size_t i = 0; i < num_pieces && !stopped; i++) {
		orvoi_obj_piece *piece = &obj->pieces[i];
		piece->first_line = lines;
		piece->first_corner = corners;
		lines += piece->lines;
		corners += piece->corners;
		used = i + 1;
		run_bytes = (size_t)(piece->begin - data) + piece->bytes;
		stopped = piece->stopped;
	}
	if (lines == 0) return true;
	if (skipped) {
		if (!stopped) obj->continued_run = kind;
		return orvoi_obj_skip_lines(ctx, run_bytes, lines);
	}

	bool declined = false;
	bool reserved = faces ? orvoi_obj_reserve_face_round(ctx, round, lines, corners, &declined)
	                      : orvoi_obj_reserve_vertex_round(ctx, round, lines);
	if (!reserved) return false;
	if (declined) {
		obj->run_scan_end = position + run_bytes;
		return true;
	}
	// While the tasks convert a run that goes on past the window, the
	// window that follows is read.
	if (!run_step(ctx, round, used, round_step::convert, stopped ? SIZE_MAX : held - run_bytes)) return false;

	// Records up to the first line a piece could not read are kept; the
	// plain path goes on from that line.
	uint64_t kept = 0, kept_corners = 0;
	size_t kept_bytes = 0, kept_pieces = 0;
	bool odd = false;
	for (size_t i = 0; i < used && !odd; i++) {
		const orvoi_obj_piece *piece = &obj->pieces[i];
		kept += piece->converted;
		kept_corners += piece->converted_corners;
		kept_bytes = (size_t)(piece->begin - data) + piece->converted_bytes;
		kept_pieces = i + 1;
		odd = piece->converted < piece->lines;
	}
	if (faces) {
		if (!orvoi_obj_keep_face_round(ctx, round, kept_pieces, lines, corners, kept, kept_corners)) return false;
	} else {
		orvoi_obj_keep_vertex_round(ctx, round, lines, kept);
	}
	// The rest of a run that held an odd line is left to the plain path, so
	// that a run of alternating odd and plain lines is not looked at again
	// and again.
	if (odd) obj->run_scan_end = position + run_bytes;
	if (!odd && !stopped) obj->continued_run = kind;
	return orvoi_obj_skip_lines(ctx, kept_bytes, kept);
}
