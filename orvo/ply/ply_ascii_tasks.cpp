// Runs of ASCII PLY rows read by worker tasks (or, without a pool, by the
// loading thread the same way).
//
// In a large ASCII file nearly all the text is vertex rows of plain numbers
// and face rows of one corner count. With a worker pool the window's text
// is cut into pieces at line ends as the text readers cut theirs
// (core/text_pieces.h); tasks count each piece's lines, the loading thread
// adds the counts up, reserves each row's place where the plain path would
// write it, and hands each piece to a task. A task reads only rows the plain path would read the same way:
// plain numbers (orvoi_read_plain_real) in the declared order, and for
// faces the count of the element's first row. At the first other row (a
// blank line, an exponent, extra values, another corner count) it stops
// and says how far it got; the loading thread keeps the rows before it and
// reads on through the plain path, so a pooled load gives the plain load's
// rows and its failures, whatever the threads do.

#include "orvo/ply/ply_internal.h"

#include "orvo/core/parse_number.h"
#include "orvo/core/range_tasks.h"
#include "orvo/core/text_pieces.h"
#include "orvo/core/worker_pool.h"

namespace {

// A run shorter than this is read in place: a task costs more than it saves.
constexpr size_t min_run_bytes = 64 * 1024;
// Text per task.
constexpr size_t piece_bytes = 256 * 1024;

// Pieces of one run at most.
constexpr size_t MAX_PIECES = 64;

// The whole lines of each piece of a run: their count and where the last
// of them ends.
struct line_count_job {
	const char *text;
	size_t size;
	uint64_t *lines; // MAX_PIECES each
	size_t *ends;
};

void count_lines_of_pieces(const void *job_ptr, size_t begin, size_t end)
{
	const line_count_job *job = (const line_count_job *)job_ptr;
	for (size_t k = begin; k < end; k++) {
		orvoi_text_piece piece = orvoi_text_piece_at(job->text, job->size, piece_bytes, k, '\n');
		uint64_t lines = 0;
		const char *last = piece.begin;
		for (const char *p = piece.begin; p < piece.end; p++) {
			if (*p == '\n') lines++, last = p + 1;
		}
		job->lines[k] = lines;
		job->ends[k] = (size_t)(last - job->text);
	}
}

struct piece_result {
	uint64_t rows;
	size_t bytes;
	bool all_named; // every corner read names a vertex read before the run
};

// What the rows of one run go to, shared by its pieces.
struct run_layout {
	const orvoi_ply_element *element;
	double scales[ORVOI_PLY_ROLE_COUNT]; // colour scale per role
	uint32_t corners;                    // face rows: the corner count
	// Vertex rows: the lists of the run's first row; face rows: faces and
	// corner indices, the first face's first index.
	orvo_vec3 *positions, *normals;
	orvo_vec4 *colors;
	orvo_vec2 *uvs;
	orvo_face *faces;
	uint32_t *indices;
	uint64_t first_index;
	uint64_t num_vertices; // read before the run
};

struct piece_args {
	const run_layout *layout;
	const char *text; // whole lines, the last ending in a line feed
	size_t size;
	uint64_t first_row; // of the run
	uint64_t max_rows;
	piece_result *result;
};
static_assert(sizeof(piece_args) <= ORVOI_TASK_ARGS_SIZE, "task arguments must fit the task record");

const char *skip_blanks(const char *p)
{
	while (*p == ' ' || *p == '\t') p++;
	return p;
}

// The end of the row's line (after its line feed) when only blanks are
// left on it, else null.
const char *row_end(const char *p)
{
	p = skip_blanks(p);
	if (*p == '\r') p++;
	return *p == '\n' ? p + 1 : nullptr;
}

const char *read_vertex_row(const run_layout *l, const char *p, uint64_t row)
{
	const orvoi_ply_element *e = l->element;
	double values[ORVOI_PLY_ROLE_COUNT] = {};
	values[ORVOI_PLY_ROLE_ALPHA] = 1.0;
	for (size_t i = 0; i < e->num_properties; i++) {
		double v;
		p = orvoi_read_plain_real(skip_blanks(p), &v);
		if (!p) return nullptr;
		orvoi_ply_role role = e->properties[i].role;
		values[role] = v * l->scales[role];
	}
	p = row_end(p);
	if (!p) return nullptr;
	l->positions[row] = orvo_vec3{values[ORVOI_PLY_ROLE_X], values[ORVOI_PLY_ROLE_Y], values[ORVOI_PLY_ROLE_Z]};
	if (l->normals) l->normals[row] = orvo_vec3{values[ORVOI_PLY_ROLE_NX], values[ORVOI_PLY_ROLE_NY], values[ORVOI_PLY_ROLE_NZ]};
	if (l->colors) {
		l->colors[row] = orvo_vec4{values[ORVOI_PLY_ROLE_RED], values[ORVOI_PLY_ROLE_GREEN], values[ORVOI_PLY_ROLE_BLUE],
		                           values[ORVOI_PLY_ROLE_ALPHA]};
	}
	if (l->uvs) l->uvs[row] = orvo_vec2{values[ORVOI_PLY_ROLE_U], values[ORVOI_PLY_ROLE_V]};
	return p;
}

// A whole number of plain digits that ends at a separator.
const char *read_digits(const char *p, uint64_t *out)
{
	uint64_t v = 0;
	int n = 0;
	while ((unsigned char)(*p - '0') < 10 && n < ORVOI_MAX_PLAIN_DIGITS) v = v * 10 + (uint64_t)(*p++ - '0'), n++;
	if (n == 0 || !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) return nullptr;
	*out = v;
	return p;
}

const char *read_face_row(const run_layout *l, const char *p, uint64_t row, bool *named)
{
	uint64_t count = 0;
	p = read_digits(skip_blanks(p), &count);
	if (!p || count != l->corners) return nullptr;
	uint32_t *corners = l->indices + row * l->corners;
	for (uint32_t c = 0; c < l->corners; c++) {
		uint64_t index = 0;
		p = read_digits(skip_blanks(p), &index);
		if (!p) return nullptr;
		corners[c] = orvoi_ply_corner(index > (uint64_t)INT64_MAX ? -1 : (int64_t)index);
		*named &= corners[c] < l->num_vertices;
	}
	p = row_end(p);
	if (!p) return nullptr;
	l->faces[row] = orvo_face{(uint32_t)(l->first_index + row * l->corners), l->corners};
	return p;
}

const char *piece_task(void *args_ptr, void *, size_t, char *, size_t)
{
	piece_args *t = (piece_args *)args_ptr;
	const run_layout *l = t->layout;
	bool faces = l->element->kind == ORVOI_PLY_FACE;
	const char *p = t->text, *end = t->text + t->size;
	uint64_t rows = 0;
	bool named = true;
	while (p < end && rows < t->max_rows) {
		const char *next =
		    faces ? read_face_row(l, p, t->first_row + rows, &named) : read_vertex_row(l, p, t->first_row + rows);
		if (!next) break;
		p = next;
		rows++;
	}
	*t->result = piece_result{rows, (size_t)(p - t->text), named};
	// A row a task cannot read is no failure: the loading thread reads it.
	return nullptr;
}

// The rows of this element the tasks can take: every property a plain
// number (vertex), or the corner list alone (faces).
bool takes_rows(const orvoi_ply_element *e)
{
	if (e->kind == ORVOI_PLY_VERTEX) {
		for (size_t i = 0; i < e->num_properties; i++) {
			if (e->properties[i].count_type != ORVOI_PLY_NONE) return false;
		}
		return true;
	}
	return e->kind == ORVOI_PLY_FACE && e->num_properties == 1;
}

template <typename T> T *push_rows(orvoi_growable *g, uint64_t rows)
{
	return (T *)orvoi_growable_push(g, (size_t)rows * sizeof(T));
}

} // namespace

bool orvoi_ply_read_ascii_rows_in_tasks(orvoi_context *ctx, const orvoi_ply_element *element, const char *text,
                                        size_t size, uint32_t corners, uint64_t max_rows, orvoi_ply_lists *lists,
                                        uint64_t *rows_read, size_t *bytes_read)
{
	*rows_read = 0;
	*bytes_read = 0;
	// Without a pool the loading thread reads the pieces itself: the
	// plain rows' quick reading pays also on one thread.
	if (size < min_run_bytes || !takes_rows(element) || max_rows == 0) return true;
	if (element->kind == ORVOI_PLY_FACE && (corners == 0 || corners > 64)) return true;

	// Whole lines of the run, one row a line, cut into pieces as the text
	// readers cut theirs; the tasks count each piece's lines, and the
	// counts added up in order give each piece its first row.
	uint64_t piece_lines[MAX_PIECES];
	size_t piece_ends[MAX_PIECES];
	line_count_job counting = {text, size, piece_lines, piece_ends};
	size_t num_pieces = orvoi_text_piece_count(size, piece_bytes);
	if (num_pieces > MAX_PIECES) num_pieces = MAX_PIECES;
	if (!orvoi_run_in_ranges(ctx, num_pieces, 1, &count_lines_of_pieces, &counting)) return false;
	piece_result results[MAX_PIECES];
	size_t starts[MAX_PIECES + 1];
	uint64_t piece_rows[MAX_PIECES];
	uint64_t rows = 0;
	size_t pos = 0, kept_pieces = 0;
	for (size_t k = 0; k < num_pieces && rows < max_rows; k++) {
		uint64_t n = piece_lines[k];
		size_t end = piece_ends[k];
		if (rows + n > max_rows) {
			// The run ends inside this piece: after its line max_rows.
			n = max_rows - rows;
			end = pos;
			for (uint64_t i = 0; i < n; i++) end = (size_t)((const char *)memchr(text + end, '\n', size - end) - text) + 1;
		}
		starts[kept_pieces] = pos;
		piece_rows[kept_pieces] = n;
		kept_pieces++;
		rows += n;
		pos = end;
		// Only the last piece can end inside a line; a piece without a
		// line end ends the run here too.
		if (end < size && (n == 0 || text[end - 1] != '\n')) break;
	}
	num_pieces = kept_pieces;
	starts[num_pieces] = pos;
	if (pos < min_run_bytes || rows == 0) return true;

	run_layout layout = {};
	layout.element = element;
	for (size_t r = 0; r < ORVOI_PLY_ROLE_COUNT; r++) layout.scales[r] = 1.0;
	for (size_t i = 0; i < element->num_properties; i++) {
		const orvoi_ply_property *p = &element->properties[i];
		if (p->role >= ORVOI_PLY_ROLE_RED && p->role <= ORVOI_PLY_ROLE_ALPHA) layout.scales[p->role] = orvoi_ply_color_scale(p->type);
	}
	// The rows' places, where the plain path would put them.
	bool ok = true;
	if (element->kind == ORVOI_PLY_VERTEX) {
		if (lists->num_vertices + rows >= UINT32_MAX - 1) return true;
		ok = (layout.positions = push_rows<orvo_vec3>(&lists->positions, rows)) != nullptr;
		if (ok && lists->has_normals) ok = (layout.normals = push_rows<orvo_vec3>(&lists->normals, rows)) != nullptr;
		if (ok && lists->has_colors) ok = (layout.colors = push_rows<orvo_vec4>(&lists->colors, rows)) != nullptr;
		if (ok && lists->has_uvs) ok = (layout.uvs = push_rows<orvo_vec2>(&lists->uvs, rows)) != nullptr;
	} else {
		if (rows * corners > UINT32_MAX - 1 - lists->num_indices) return true;
		layout.corners = corners;
		layout.first_index = lists->num_indices;
		layout.num_vertices = lists->num_vertices;
		ok = (layout.faces = push_rows<orvo_face>(&lists->faces, rows)) != nullptr &&
		     (layout.indices = push_rows<uint32_t>(&lists->indices, rows * corners)) != nullptr;
	}
	if (!ok) return orvoi_fail(ctx, nullptr);

	// The window is not touched until every piece is read: the tasks read
	// it in place.
	uint64_t first_row = 0;
	for (size_t i = 0; i < num_pieces; i++) {
		bool failed = false;
		piece_args *t = (piece_args *)orvoi_task_begin(ctx, 0, false, &failed);
		if (failed) return false;
		piece_args local;
		if (!t) t = &local;
		*t = piece_args{&layout, text + starts[i], starts[i + 1] - starts[i], first_row, piece_rows[i], &results[i]};
		if (t == &local) {
			piece_task(t, nullptr, 0, nullptr, 0);
		} else {
			orvoi_task_submit_held(ctx, &piece_task);
		}
		first_row += piece_rows[i];
	}
	if (!orvoi_finish_tasks(ctx, true)) return false;

	// Rows up to the first a piece could not read are kept; the rest of
	// the reserved room is given back.
	uint64_t kept = 0;
	size_t bytes = 0;
	// The corners checked against the vertices stay a prefix of the list.
	bool checked = element->kind == ORVOI_PLY_FACE && lists->checked_indices == lists->num_indices;
	for (size_t i = 0; i < num_pieces; i++) {
		kept += results[i].rows;
		bytes += results[i].bytes;
		checked &= results[i].all_named;
		if (checked) lists->checked_indices += results[i].rows * corners;
		if (results[i].rows < piece_rows[i]) break;
	}
	uint64_t unread = rows - kept;
	if (element->kind == ORVOI_PLY_VERTEX) {
		lists->positions.size -= (size_t)unread * sizeof(orvo_vec3);
		if (lists->has_normals) lists->normals.size -= (size_t)unread * sizeof(orvo_vec3);
		if (lists->has_colors) lists->colors.size -= (size_t)unread * sizeof(orvo_vec4);
		if (lists->has_uvs) lists->uvs.size -= (size_t)unread * sizeof(orvo_vec2);
		lists->num_vertices += kept;
	} else {
		lists->faces.size -= (size_t)unread * sizeof(orvo_face);
		lists->indices.size -= (size_t)(unread * corners) * sizeof(uint32_t);
		lists->num_faces += kept;
		lists->num_indices += kept * corners;
	}
	*rows_read = kept;
	*bytes_read = bytes;
	return true;
}
