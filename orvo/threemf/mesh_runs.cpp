// The runs of plain vertices and triangles. A window of the part's text is
// cut into pieces as the text readers cut theirs (core/text_pieces.h),
// here just after a '>'; each piece is read by a task, straight into room
// reserved at the end of the list, while the loading thread inflates the
// next window. Only whole elements of the one plain form are read
// (attribute values without references, in either quotes, white space
// between elements); anything else ends a piece, and the element reader
// goes on from there.
//
// Cutting after any '>' is sound because pieces are taken in order: the
// first starts where the element reader stands, and a piece counts only
// when the one before it read plain elements up to its very end. A plain
// element holds one '>', its last byte, so such an end is always the end
// of an element; a cut that fell inside a comment or other markup is never
// reached that way, and what a task read past it is dropped.

#include "orvo/threemf/mesh_runs.h"

#include "orvo/core/text_pieces.h"
#include "orvo/core/worker_pool.h"
#include "orvo/threemf/threemf_numbers.h"

namespace {

// Pieces of one round at most (the round's window and pieces come from
// the text tasks' sizes).
constexpr size_t MAX_PIECES = 64;
// Room kept in front of the read-ahead for the window's rest (the part of
// the last element a window cut), so that the two buffers swap rather than
// the text being copied.
constexpr size_t REST_ROOM = 4096;

// The shortest plain elements: <vertex x="0" y="0" z="0"/> and
// <triangle v1="0" v2="0" v3="0"/>. A piece cut every n bytes holds at
// most n / shortest + 2 elements (each ends at a '>', and the piece ends at
// the first '>' past its cut), which is the room reserved for it.
constexpr size_t SHORTEST_VERTEX = 27;
constexpr size_t SHORTEST_TRIANGLE = 32;

enum run_kind : uint32_t { RUN_VERTICES = 0, RUN_TRIANGLES = 1 };

enum piece_end : uint32_t {
	PIECE_WHOLE = 0,   // every byte read
	PIECE_CUT = 1,     // the text ended inside an element
	PIECE_STOPPED = 2, // an element of another form, or other markup
};

struct piece_result {
	size_t bytes; // read, up to the end of the last whole element (and the space after it)
	size_t count;
	uint64_t lines;
	piece_end end;
};

struct piece_args {
	const char *text; // the round's text, cut every `piece_bytes`
	size_t size;
	size_t piece_bytes;
	size_t index;
	void *out;
	size_t max_count;
	uint64_t num_vertices;
	uint32_t kind;
	uint32_t double_flags;
	piece_result *result;
};
static_assert(sizeof(piece_args) <= ORVOI_TASK_ARGS_SIZE, "task arguments must fit the task record");

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The value of an attribute whose quote is at `q`: its text and the byte
// after the closing quote, or null when the text ends first (`*cut`) or
// the value holds a reference or a '<' (the element reader decodes or
// refuses those).
const char *attribute_value(const char *q, const char *e, const char **value, size_t *length, bool *cut)
{
	char quote = *q;
	const char *v = q + 1, *r = v;
	while (r < e && *r != quote && *r != '&' && *r != '<') r++;
	if (r == e) {
		*cut = true;
		return nullptr;
	}
	if (*r != quote) return nullptr;
	*value = v;
	*length = (size_t)(r - v);
	return r + 1;
}

// One attribute slot of a plain element: `q` at its first byte after the
// white space, `name_length` bytes of name, then '=' and a quote. Returns
// the slot (0, 1, 2) that `slot_of` gives the name, or -1.
template <typename SlotOf>
int attribute_slot(const char *q, const char *e, size_t name_length, SlotOf slot_of, bool *cut)
{
	if ((size_t)(e - q) < name_length + 2) {
		*cut = true;
		return -1;
	}
	if (q[name_length] != '=' || (q[name_length + 1] != '"' && q[name_length + 1] != '\'')) return -1;
	return slot_of(q);
}

// Reads one plain element at `p` (its '<'): `tag` with a space after it,
// then the three attributes that `slot_of` names (each once, in any order)
// and "/>"; `read_value` converts a value into its slot. Returns the byte
// after the element, or null.
template <size_t N, typename SlotOf, typename ReadValue>
const char *read_element(const char *p, const char *e, const char (&tag)[N], size_t name_length, SlotOf slot_of,
                         ReadValue read_value, bool *cut)
{
	if ((size_t)(e - p) < N) {
		*cut = true;
		return nullptr;
	}
	if (memcmp(p, tag, N - 1) != 0 || !is_space(p[N - 1])) return nullptr;
	const char *q = p + N - 1;
	unsigned seen = 0;
	for (;;) {
		const char *before = q;
		while (q < e && is_space(*q)) q++;
		if (q == e) {
			*cut = true;
			return nullptr;
		}
		if (*q == '/') {
			if (q + 1 == e) {
				*cut = true;
				return nullptr;
			}
			return q[1] == '>' && seen == 7 ? q + 2 : nullptr;
		}
		if (q == before) return nullptr; // no space before the attribute
		int slot = attribute_slot(q, e, name_length, slot_of, cut);
		if (slot < 0 || (seen & 1u << slot)) return nullptr;
		const char *value = nullptr;
		size_t length = 0;
		q = attribute_value(q + name_length + 1, e, &value, &length, cut);
		if (!q || !read_value(slot, value, length)) return nullptr;
		seen |= 1u << slot;
	}
}

const char *read_vertex(const char *p, const char *e, uint32_t double_flags, orvo_vec3 *out, bool *cut)
{
	double v[3];
	auto slot_of = [](const char *q) { return *q >= 'x' && *q <= 'z' ? *q - 'x' : -1; };
	auto read_value = [&](int slot, const char *value, size_t length) {
		return orvoi_3mf_parse_number(double_flags, value, length, &v[slot]);
	};
	const char *after = read_element(p, e, "<vertex", 1, slot_of, read_value, cut);
	if (after) *out = orvo_vec3{v[0], v[1], v[2]};
	return after;
}

const char *read_triangle(const char *p, const char *e, uint64_t num_vertices, uint32_t *out, bool *cut)
{
	auto slot_of = [](const char *q) { return q[0] == 'v' && q[1] >= '1' && q[1] <= '3' ? q[1] - '1' : -1; };
	auto read_value = [&](int slot, const char *value, size_t length) {
		return orvoi_3mf_parse_uint(value, length, &out[slot]) && out[slot] < num_vertices;
	};
	return read_element(p, e, "<triangle", 2, slot_of, read_value, cut);
}

uint64_t count_lines(const char *p, size_t n)
{
	uint64_t lines = 0;
	for (size_t i = 0; i < n; i++) lines += p[i] == '\n';
	return lines;
}

void read_piece(const piece_args *a)
{
	orvoi_text_piece piece = orvoi_text_piece_at(a->text, a->size, a->piece_bytes, a->index, '>');
	const char *p = piece.begin, *e = piece.end;
	piece_result r = {0, 0, 0, PIECE_WHOLE};
	for (;;) {
		const char *q = p;
		while (q < e && is_space(*q)) q++;
		p = q;
		if (q == e) break;
		bool cut = false;
		const char *after = nullptr;
		if (*q == '<' && r.count < a->max_count) {
			after = a->kind == RUN_VERTICES
			            ? read_vertex(q, e, a->double_flags, (orvo_vec3 *)a->out + r.count, &cut)
			            : read_triangle(q, e, a->num_vertices, (uint32_t *)a->out + 3 * r.count, &cut);
		}
		if (!after) {
			r.end = cut ? PIECE_CUT : PIECE_STOPPED;
			break;
		}
		r.count++;
		p = after;
	}
	r.bytes = (size_t)(p - piece.begin);
	r.lines = count_lines(piece.begin, r.bytes);
	*a->result = r;
}

const char *piece_task(void *args, void *, size_t, char *, size_t)
{
	read_piece((const piece_args *)args);
	return nullptr;
}

bool read_runs(orvoi_context *ctx, orvoi_xml_reader *x, orvoi_3mf_runs *runs, run_kind kind, uint32_t double_flags,
               uint64_t num_vertices, orvoi_growable *list, size_t *count, size_t limit)
{
	const size_t item_size = kind == RUN_VERTICES ? sizeof(orvo_vec3) : 3 * sizeof(uint32_t);
	const size_t shortest = kind == RUN_VERTICES ? SHORTEST_VERTEX : SHORTEST_TRIANGLE;
	const orvoi_text_task_sizes sizes = orvoi_text_task_tuning;
	const bool pool = orvoi_pool_active(ctx);
	for (;;) {
		size_t size = 0;
		if (orvoi_xml_offset(x) < runs->resume_at || !orvoi_xml_unread(x, &size)) return true;
		if (size < sizes.min_run && !x->eof) {
			if (!orvoi_xml_read_ahead(x, sizes.window, size) || !orvoi_xml_advance(x, 0, 0)) return false;
			continue;
		}
		const char *text = orvoi_xml_unread(x, &size);
		if (size == 0) return true;

		// The pieces: without a pool, or for a short rest, one piece reads
		// the whole window, as the loading thread reads it alone anyway.
		const bool split = pool && size >= sizes.min_run;
		const size_t piece_bytes = split ? sizes.piece : size;
		size_t allowed = runs->pieces ? runs->pieces : MAX_PIECES;
		size_t n = orvoi_text_piece_count(size, piece_bytes);
		if (n > allowed) n = allowed;
		// Where the last piece ends: the rest of the window waits for the
		// next round.
		const size_t cover = n * piece_bytes >= size ? size : orvoi_piece_boundary(text, size, n * piece_bytes, '>');
		const size_t room_each = piece_bytes / shortest + 2;
		if (!orvoi_growable_grow(list, n * room_each * item_size)) return orvoi_fail(ctx, nullptr);
		char *base = list->data + list->size;

		piece_result results[MAX_PIECES] = {};
		size_t submitted = 0;
		for (size_t k = 0; k < n; k++) {
			bool failed = false;
			piece_args *t = (piece_args *)orvoi_task_begin(ctx, 0, false, &failed);
			if (failed) return orvoi_finish_tasks(ctx, false);
			piece_args local;
			if (!t) t = &local;
			*t = piece_args{text, size, piece_bytes, k, base + k * room_each * item_size, room_each, num_vertices, kind,
			                double_flags, &results[k]};
			submitted++;
			if (t == &local) {
				read_piece(t);
				// Read in order: pieces after one that stopped would be dropped.
				if (results[k].end != PIECE_WHOLE) break;
			} else {
				orvoi_task_submit(ctx, &piece_task);
			}
		}
		// While the tasks read, the next window inflates (once the rest of
		// this one is short).
		bool ok = true;
		if (!x->eof && size - cover < sizes.window) ok = orvoi_xml_read_ahead(x, sizes.window, size - cover + REST_ROOM);
		if (!orvoi_finish_tasks(ctx, ok)) return false;

		size_t consumed = 0, total = 0, stop_end = 0;
		uint64_t lines = 0;
		bool stopped = false;
		for (size_t k = 0; k < submitted; k++) {
			const piece_result &r = results[k];
			if (total + r.count > limit - *count) {
				stopped = true;
				stop_end = consumed;
				break;
			}
			memmove(base + total * item_size, base + k * room_each * item_size, r.count * item_size);
			total += r.count;
			consumed += r.bytes;
			lines += r.lines;
			if (r.end == PIECE_WHOLE) continue;
			// The window's end may cut the last element of the last piece;
			// it is read again with the next window.
			bool cut_by_window = r.end == PIECE_CUT && k == n - 1 && cover == size && !x->eof;
			if (!cut_by_window || r.bytes == 0) {
				stopped = true;
				stop_end = (size_t)(orvoi_text_piece_at(text, size, piece_bytes, k, '>').end - text);
			}
			break;
		}
		uint64_t offset = orvoi_xml_offset(x);
		list->size += total * item_size;
		*count += total;
		if (!orvoi_xml_advance(x, consumed, lines)) return false;
		if (stopped) {
			runs->pieces = 1;
			runs->resume_at = offset + (stop_end > consumed ? stop_end : consumed + 1);
			return true;
		}
		runs->pieces = allowed * 2 < MAX_PIECES ? allowed * 2 : MAX_PIECES;
	}
}

} // namespace

bool orvoi_3mf_read_vertex_runs(orvoi_context *ctx, orvoi_xml_reader *x, orvoi_3mf_runs *runs, uint32_t double_flags,
                                orvoi_growable *vertices, size_t *count, size_t limit)
{
	return read_runs(ctx, x, runs, RUN_VERTICES, double_flags, 0, vertices, count, limit);
}

bool orvoi_3mf_read_triangle_runs(orvoi_context *ctx, orvoi_xml_reader *x, orvoi_3mf_runs *runs,
                                  uint64_t num_vertices, orvoi_growable *indices, size_t *count, size_t limit)
{
	return read_runs(ctx, x, runs, RUN_TRIANGLES, 0, num_vertices, indices, count, limit);
}
