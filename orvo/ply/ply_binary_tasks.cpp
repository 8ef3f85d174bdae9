// Binary PLY rows read in tasks on the worker pool. Two forms of element
// cover nearly every large file: vertex rows without lists (every row the
// same size, so a range of rows is a range of bytes), and faces whose only
// property is the corner list, every row a triangle. A round takes a
// window of whole rows, reserves the lists' room for all of them and lets
// each task convert its range straight into that room, taking the first
// touch of the scene's fresh memory with it.
//
// Face rows are taken to be triangles; a task stops at the first row that
// is not one, and the rows before it are kept: the plain row reader reads
// on from there, and after some rows of its own hands back to the tasks.

#include "orvo/ply/ply_internal.h"
#include "orvo/ply/ply_values.h"

#include "orvo/core/stream.h"
#include "orvo/core/text_lines.h"
#include "orvo/core/worker_pool.h"

namespace {

// Bytes of rows read from the window per round, rows per task, and the
// fewest rows worth a round.
constexpr size_t ROUND_BYTES = (size_t)4 << 20;
constexpr size_t TASK_ROWS = 32768;
constexpr uint64_t MIN_ROWS = 2 * TASK_ROWS;
// Rows the plain reader reads after a row the tasks could not, before the
// tasks are tried again.
constexpr uint64_t PLAIN_ROWS_AFTER_STOP = 65536;

// Where a vertex row keeps a value the scene uses.
struct vertex_value {
	size_t offset;
	orvoi_ply_type type;
	orvoi_ply_role role;
	double scale; // colours into 0..1
};

struct vertex_plan {
	vertex_value values[ORVOI_PLY_ROLE_COUNT];
	size_t num_values;
	size_t row_size;
	bool normals, colors, uvs;
};

// The corner list of a face row of triangles: its count, then three items.
struct face_plan {
	orvoi_ply_type count_type, item_type;
	size_t count_size, item_size, row_size;
};

struct vertex_args {
	const vertex_plan *plan;
	const unsigned char *rows;
	size_t count;
	orvo_vec3 *positions, *normals;
	orvo_vec4 *colors;
	orvo_vec2 *uvs;
	bool big_endian;
};
static_assert(sizeof(vertex_args) <= ORVOI_TASK_ARGS_SIZE, "task arguments must fit the task record");

struct face_args {
	const face_plan *plan;
	const unsigned char *rows;
	size_t count;
	uint32_t first_index; // of the first row's first corner
	uint32_t num_vertices; // read so far: corners below it need no repair
	orvo_face *faces;
	uint32_t *indices;
	size_t *rows_read;
	bool *all_named; // every corner read names one of those vertices
	bool big_endian;
};
static_assert(sizeof(face_args) <= ORVOI_TASK_ARGS_SIZE, "task arguments must fit the task record");

// The same values as the plain reader's, in the same order.
template <bool big_endian> void convert_vertices(const vertex_args *a)
{
	const vertex_plan *plan = a->plan;
	const unsigned char *p = a->rows;
	for (size_t r = 0; r < a->count; r++, p += plan->row_size) {
		double v[ORVOI_PLY_ROLE_COUNT] = {};
		v[ORVOI_PLY_ROLE_ALPHA] = 1.0;
		for (size_t i = 0; i < plan->num_values; i++) {
			const vertex_value &value = plan->values[i];
			v[value.role] = orvoi_ply_scalar<big_endian>(p + value.offset, value.type) * value.scale;
		}
		a->positions[r] = orvo_vec3{v[ORVOI_PLY_ROLE_X], v[ORVOI_PLY_ROLE_Y], v[ORVOI_PLY_ROLE_Z]};
		if (plan->normals) a->normals[r] = orvo_vec3{v[ORVOI_PLY_ROLE_NX], v[ORVOI_PLY_ROLE_NY], v[ORVOI_PLY_ROLE_NZ]};
		if (plan->colors) {
			a->colors[r] =
			    orvo_vec4{v[ORVOI_PLY_ROLE_RED], v[ORVOI_PLY_ROLE_GREEN], v[ORVOI_PLY_ROLE_BLUE], v[ORVOI_PLY_ROLE_ALPHA]};
		}
		if (plan->uvs) a->uvs[r] = orvo_vec2{v[ORVOI_PLY_ROLE_U], v[ORVOI_PLY_ROLE_V]};
	}
}

template <bool big_endian> void convert_triangles(const face_args *a)
{
	const face_plan *plan = a->plan;
	const unsigned char *p = a->rows;
	size_t r = 0;
	bool named = true;
	for (; r < a->count; r++, p += plan->row_size) {
		if (orvoi_ply_integer<big_endian>(p, plan->count_type) != 3) break;
		const unsigned char *items = p + plan->count_size;
		uint32_t *corners = a->indices + 3 * r;
		for (size_t c = 0; c < 3; c++) {
			corners[c] = orvoi_ply_corner(orvoi_ply_integer<big_endian>(items + c * plan->item_size, plan->item_type));
			named &= corners[c] < a->num_vertices;
		}
		a->faces[r] = orvo_face{a->first_index + (uint32_t)(3 * r), 3};
	}
	*a->rows_read = r;
	*a->all_named = named;
}

const char *vertex_task(void *args, void *, size_t, char *, size_t)
{
	const vertex_args *a = (const vertex_args *)args;
	if (a->big_endian) convert_vertices<true>(a);
	else convert_vertices<false>(a);
	return nullptr;
}

const char *face_task(void *args, void *, size_t, char *, size_t)
{
	const face_args *a = (const face_args *)args;
	if (a->big_endian) convert_triangles<true>(a);
	else convert_triangles<false>(a);
	return nullptr;
}

// The plan of a vertex element whose rows have no lists; false for any
// other.
bool plan_vertices(const orvoi_ply_element *e, const orvoi_ply_lists *lists, vertex_plan *plan)
{
	if (e->kind != ORVOI_PLY_VERTEX || e->fixed_row_size == 0) return false;
	*plan = vertex_plan{};
	size_t offset = 0;
	for (size_t i = 0; i < e->num_properties; i++) {
		const orvoi_ply_property *prop = &e->properties[i];
		if (prop->role != ORVOI_PLY_ROLE_NONE && plan->num_values < ORVOI_PLY_ROLE_COUNT) {
			bool color = prop->role >= ORVOI_PLY_ROLE_RED && prop->role <= ORVOI_PLY_ROLE_ALPHA;
			plan->values[plan->num_values++] =
			    vertex_value{offset, prop->type, prop->role, color ? orvoi_ply_color_scale(prop->type) : 1.0};
		}
		offset += orvoi_ply_type_size[prop->type];
	}
	plan->row_size = e->fixed_row_size;
	plan->normals = lists->has_normals;
	plan->colors = lists->has_colors;
	plan->uvs = lists->has_uvs;
	return true;
}

// The plan of a face element whose one property is its corner list.
bool plan_faces(const orvoi_ply_element *e, face_plan *plan)
{
	if (e->kind != ORVOI_PLY_FACE || e->num_properties != 1) return false;
	const orvoi_ply_property *prop = &e->properties[0];
	if (prop->role != ORVOI_PLY_ROLE_INDICES || prop->count_type == ORVOI_PLY_NONE) return false;
	*plan = face_plan{prop->count_type, prop->type, orvoi_ply_type_size[prop->count_type],
	                  orvoi_ply_type_size[prop->type], 0};
	plan->row_size = plan->count_size + 3 * plan->item_size;
	return true;
}

template <typename T> T *push(orvoi_growable *g, size_t count) { return (T *)orvoi_growable_push(g, count * sizeof(T)); }

// Hands `count` rows from `rows` to tasks of TASK_ROWS rows, `submit_one`
// filling each task's arguments (or running it inline) for a row range.
template <typename Submit> bool submit_rows(orvoi_context *ctx, size_t count, Submit submit_one)
{
	for (size_t first = 0; first < count; first += TASK_ROWS) {
		size_t n = count - first < TASK_ROWS ? count - first : TASK_ROWS;
		bool failed = false;
		void *args = orvoi_task_begin(ctx, 0, false, &failed);
		if (failed) return orvoi_finish_tasks(ctx, false);
		submit_one(args, first, n);
	}
	return orvoi_finish_tasks(ctx, true);
}

// One round of vertex rows: `n` rows at `p`.
bool vertex_round(orvoi_context *ctx, const vertex_plan *plan, bool big_endian, const unsigned char *p, size_t n,
                  orvoi_ply_lists *lists)
{
	orvo_vec3 *positions = push<orvo_vec3>(&lists->positions, n);
	orvo_vec3 *normals = plan->normals ? push<orvo_vec3>(&lists->normals, n) : nullptr;
	orvo_vec4 *colors = plan->colors ? push<orvo_vec4>(&lists->colors, n) : nullptr;
	orvo_vec2 *uvs = plan->uvs ? push<orvo_vec2>(&lists->uvs, n) : nullptr;
	if (!positions || (plan->normals && !normals) || (plan->colors && !colors) || (plan->uvs && !uvs)) {
		return orvoi_fail(ctx, nullptr);
	}
	bool ok = submit_rows(ctx, n, [&](void *args, size_t first, size_t count) {
		vertex_args local;
		vertex_args *a = args ? (vertex_args *)args : &local;
		*a = vertex_args{plan,
		                 p + first * plan->row_size,
		                 count,
		                 positions + first,
		                 normals ? normals + first : nullptr,
		                 colors ? colors + first : nullptr,
		                 uvs ? uvs + first : nullptr,
		                 big_endian};
		if (args) orvoi_task_submit(ctx, &vertex_task);
		else vertex_task(a, nullptr, 0, nullptr, 0);
	});
	if (!ok) return false;
	lists->num_vertices += n;
	return true;
}

// One round of face rows: the triangles up to the first other row are
// kept (`*kept`), and the room reserved past them is given back.
bool face_round(orvoi_context *ctx, const face_plan *plan, bool big_endian, const unsigned char *p, size_t n,
                orvoi_ply_lists *lists, size_t *kept)
{
	orvo_face *faces = push<orvo_face>(&lists->faces, n);
	uint32_t *indices = push<uint32_t>(&lists->indices, 3 * n);
	if (!faces || !indices) return orvoi_fail(ctx, nullptr);
	// A round holds at most ROUND_BYTES rows (of one byte each).
	size_t rows_read[ROUND_BYTES / TASK_ROWS + 1] = {};
	bool all_named[ROUND_BYTES / TASK_ROWS + 1] = {};
	size_t tasks = (n + TASK_ROWS - 1) / TASK_ROWS;
	const uint32_t first_index = (uint32_t)lists->num_indices;
	bool ok = submit_rows(ctx, n, [&](void *args, size_t first, size_t count) {
		face_args local;
		face_args *a = args ? (face_args *)args : &local;
		*a = face_args{plan,
		               p + first * plan->row_size,
		               count,
		               first_index + (uint32_t)(3 * first),
		               (uint32_t)lists->num_vertices,
		               faces + first,
		               indices + 3 * first,
		               &rows_read[first / TASK_ROWS],
		               &all_named[first / TASK_ROWS],
		               big_endian};
		if (args) orvoi_task_submit(ctx, &face_task);
		else face_task(a, nullptr, 0, nullptr, 0);
	});
	size_t done = 0;
	// The checked corners stay a prefix of the list.
	bool checked = lists->checked_indices == lists->num_indices;
	for (size_t t = 0; ok && t < tasks; t++) {
		done += rows_read[t];
		checked &= all_named[t];
		if (checked) lists->checked_indices += 3 * rows_read[t];
		if (rows_read[t] < (t + 1 < tasks ? TASK_ROWS : n - t * TASK_ROWS)) break;
	}
	if (!ok) return false;
	lists->faces.size -= (n - done) * sizeof(orvo_face);
	lists->indices.size -= 3 * (n - done) * sizeof(uint32_t);
	lists->num_faces += done;
	lists->num_indices += 3 * done;
	*kept = done;
	return true;
}

} // namespace

bool orvoi_ply_read_binary_rows_in_tasks(orvoi_context *ctx, const orvoi_ply_element *element, bool big_endian,
                                         orvoi_ply_lists *lists, uint64_t *row, uint64_t *next_try)
{
	if (!orvoi_pool_active(ctx) || *row < *next_try) return true;
	vertex_plan vertices;
	face_plan faces;
	bool is_vertex = plan_vertices(element, lists, &vertices);
	if (!is_vertex && !plan_faces(element, &faces)) {
		*next_try = UINT64_MAX;
		return true;
	}
	const size_t row_size = is_vertex ? vertices.row_size : faces.row_size;
	const size_t round_rows = ROUND_BYTES / row_size > MIN_ROWS ? ROUND_BYTES / row_size : MIN_ROWS;
	while (element->count - *row >= MIN_ROWS) {
		uint64_t left = element->count - *row;
		size_t want = (size_t)(left < round_rows ? left : round_rows);
		size_t got = 0;
		const unsigned char *p = (const unsigned char *)orvoi_window_up_to(ctx, want * row_size, &got);
		if (!p) return false;
		size_t n = got / row_size;
		if (n > want) n = want;
		// A short input, and counts past what the scene can index, are the
		// plain reader's to report.
		if (n < MIN_ROWS) return true;
		if (is_vertex ? lists->num_vertices + n > UINT32_MAX - 1 : lists->num_indices + 3 * n > UINT32_MAX - 1) {
			return true;
		}
		size_t kept = n;
		bool ok = is_vertex ? vertex_round(ctx, &vertices, big_endian, p, n, lists)
		                    : face_round(ctx, &faces, big_endian, p, n, lists, &kept);
		if (!ok) return false;
		orvoi_consume(ctx, kept * row_size);
		*row += kept;
		if (kept < n) {
			*next_try = *row + PLAIN_ROWS_AFTER_STOP;
			return true;
		}
	}
	return true;
}
