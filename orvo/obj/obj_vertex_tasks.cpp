// Runs of vertex lines read by worker tasks.
//
// In a large file most of the text is long runs of "v", "vt" or "vn" lines.
// Their numbers depend on nothing but their own line, so with a worker pool
// the loading thread finds such a run in the read window, reserves the
// run's records where the plain path would write them, cuts the run at line
// ends into pieces and hands each piece to a task. Everything that depends
// on order (faces, groups, materials, index resolution) stays on the
// loading thread, which waits for the pieces before it reads on.
//
// A task reads only lines the fast path would take, with the fast path's
// own conversion (obj_plain_numbers.h). At the first line it cannot read
// (a comment, a colour, an exponent, a damaged number, a continuation) it
// stops and says how far it got; the loading thread keeps the records
// before that line and reads the line itself, through the plain path, so a
// failure has the plain path's message and line. A pooled load is
// therefore the plain load, record for record, whatever the threads do.

#include "orvo/obj/obj_internal.h"
#include "orvo/obj/obj_plain_numbers.h"
#include "orvo/core/stream.h"
#include "orvo/core/worker_pool.h"

namespace {

// A run shorter than this is read in place: a task costs more than it saves.
constexpr size_t min_run_bytes = 64 * 1024;
// Text per task: large enough to pay for the hand-over, small enough that
// the threads finish a run at about the same time.
constexpr size_t piece_bytes = 256 * 1024;

struct vertex_task_args {
	const char *text; // the piece: whole lines, the last ending in a line feed
	size_t size;
	double *dst;      // room for `num_lines` records
	uint64_t num_lines;
	uint32_t attrib;
	orvoi_obj_piece_result *result;
};
static_assert(sizeof(vertex_task_args) <= ORVOI_TASK_ARGS_SIZE, "task arguments must fit the task record");

// True when the line at `p` (ending at the line feed `lf`) starts with the
// directive of `attrib` as the fast path matches it; `*numbers` is then
// just past the directive.
bool has_directive(const char *p, const char *lf, uint32_t attrib, const char **numbers)
{
	size_t length = (size_t)(lf - p) + 1;
	if (length < 2 || p[0] != 'v') return false;
	if (orvoi_obj_is_separator(p[1])) {
		*numbers = p + 1;
		return attrib == ORVOI_OBJ_ATTRIB_POSITION;
	}
	if (length < 3) return false;
	*numbers = p + 2;
	if (p[1] == 't') return attrib == ORVOI_OBJ_ATTRIB_UV;
	if (p[1] == 'n') return attrib == ORVOI_OBJ_ATTRIB_NORMAL;
	return false;
}

// Reads a piece's lines as the fast path reads each of them; the same
// extra numbers are allowed (a third texture coordinate).
template <uint32_t attrib>
void read_piece(vertex_task_args *t)
{
	constexpr uint32_t stride = orvoi_obj_attrib_stride[attrib];
	constexpr uint32_t max_extra = attrib == ORVOI_OBJ_ATTRIB_UV ? 1 : 0;
	const char *p = t->text;
	const char *end = t->text + t->size;
	double *dst = t->dst;
	uint64_t num_lines = 0;
	while (p < end && num_lines < t->num_lines) {
		const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
		const char *numbers = nullptr;
		if (!lf || !has_directive(p, lf, attrib, &numbers)) break;
		if (!orvoi_obj_read_plain_vertex<stride>(numbers, lf, max_extra, dst)) break;
		dst += stride;
		num_lines++;
		p = lf + 1;
	}
	t->result->num_lines = num_lines;
	t->result->num_bytes = (size_t)(p - t->text);
}

const char *vertex_task(void *args_ptr, void *, size_t, char *, size_t)
{
	vertex_task_args *t = (vertex_task_args *)args_ptr;
	switch (t->attrib) {
	case ORVOI_OBJ_ATTRIB_POSITION: read_piece<ORVOI_OBJ_ATTRIB_POSITION>(t); break;
	case ORVOI_OBJ_ATTRIB_UV: read_piece<ORVOI_OBJ_ATTRIB_UV>(t); break;
	default: read_piece<ORVOI_OBJ_ATTRIB_NORMAL>(t); break;
	}
	// A line a task cannot read is no failure: the loading thread reads it.
	return nullptr;
}

} // namespace

bool orvoi_obj_read_vertex_run(orvoi_context *ctx, uint32_t attrib)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_read_state *r = &ctx->read;
	if (!orvoi_pool_active(ctx) || obj->utf16 || obj->eof) return true;
	// Texture coordinates and normals that are not kept have no records to
	// read: the fast path passes their lines over one by one.
	if (attrib != ORVOI_OBJ_ATTRIB_POSITION && ctx->opts.skip_vertex_attributes) return true;
	// Text already looked at and found too short a run is not scanned again.
	uint64_t position = orvoi_input_position(ctx);
	if (position < obj->vertex_scan_end) return true;

	// Whole lines of the run that the window holds, cut into pieces.
	const char *data = r->data;
	size_t held = r->yield_size + r->data_size;
	uint64_t num_lines = 0;
	size_t pos = 0;
	size_t num_pieces = 0;
	size_t piece_start = 0;
	while (pos < held) {
		const char *lf = (const char *)memchr(data + pos, '\n', held - pos);
		const char *numbers = nullptr;
		if (!lf || !has_directive(data + pos, lf, attrib, &numbers)) break;
		num_lines++;
		pos = (size_t)(lf - data) + 1;
		if (pos - piece_start >= piece_bytes) {
			num_pieces++;
			piece_start = pos;
		}
	}
	if (pos > piece_start) num_pieces++;
	if (pos < min_run_bytes) {
		obj->vertex_scan_end = position + pos;
		return true;
	}

	// The records go where the plain path would put them: at the end of
	// the latest run, which the line just read extended.
	uint32_t stride = orvoi_obj_attrib_stride[attrib];
	if (num_lines > SIZE_MAX / sizeof(double) / stride) return true;
	size_t record_bytes = stride * sizeof(double);
	double *dst = (double *)orvoi_growable_push(&obj->vertex_values[attrib], (size_t)num_lines * record_bytes);
	if (!dst) return orvoi_fail(ctx, nullptr);
	if (!orvoi_grow_array(&ctx->ator_tmp, &obj->piece_results, &obj->piece_results_capacity, num_pieces)) {
		return orvoi_fail(ctx, nullptr);
	}

	// The window is not touched until every piece is read: the tasks read
	// it in place.
	size_t piece = 0;
	piece_start = 0;
	uint64_t first_line = 0, line = 0;
	pos = 0;
	while (piece < num_pieces) {
		const char *lf = (const char *)memchr(data + pos, '\n', held - pos);
		pos = (size_t)(lf - data) + 1;
		line++;
		if (pos - piece_start < piece_bytes && line < num_lines) continue;
		bool failed = false;
		vertex_task_args *t = (vertex_task_args *)orvoi_task_begin(ctx, 0, false, &failed);
		orvoi_obj_piece_result *result = &obj->piece_results[piece];
		vertex_task_args local;
		if (failed) return false;
		if (!t) t = &local;
		t->text = data + piece_start;
		t->size = pos - piece_start;
		t->dst = dst + first_line * stride;
		t->num_lines = line - first_line;
		t->attrib = attrib;
		t->result = result;
		result->expected_lines = t->num_lines;
		if (t == &local) {
			vertex_task(t, nullptr, 0, nullptr, 0);
		} else {
			orvoi_task_submit(ctx, &vertex_task);
		}
		piece++;
		piece_start = pos;
		first_line = line;
	}
	if (!orvoi_finish_tasks(ctx, true)) return false;

	// Records up to the first line a piece could not read are kept; the
	// rest of the reserved room is given back and the plain path goes on
	// from that line.
	uint64_t lines_read = 0;
	size_t bytes_read = 0;
	for (size_t i = 0; i < num_pieces; i++) {
		const orvoi_obj_piece_result *result = &obj->piece_results[i];
		lines_read += result->num_lines;
		bytes_read += result->num_bytes;
		if (result->num_lines < result->expected_lines) break;
	}
	obj->vertex_values[attrib].size -= (size_t)(num_lines - lines_read) * record_bytes;
	obj->runs[attrib][obj->num_runs[attrib] - 1].count += lines_read;
	obj->vertex_count[attrib] += lines_read;
	// The rest of a run that held an odd line is left to the plain path, so
	// that a run of alternating odd and plain lines is not scanned again
	// and again.
	if (lines_read < num_lines) obj->vertex_scan_end = position + pos;
	return orvoi_obj_skip_lines(ctx, bytes_read, lines_read);
}
