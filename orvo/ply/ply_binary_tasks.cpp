// Binary PLY rows read in tasks on the worker pool. Two forms of element
// cover nearly every large file: vertex rows without lists (every row the
// same size, so a range of rows is a range of bytes), and faces whose only
// property is the corner list, every row a triangle. A round takes a
// window of whole rows, reserves the lists' room for all of them and lets
// each task convert a range of them (core/range_tasks.h) straight into
// that room, taking the first touch of the scene's fresh memory with it.
//
// Face rows are taken to be triangles; a task stops at the first row that
// is not one, and the rows before it are kept: the plain row reader reads
// on from there, and after some rows of its own hands back to the tasks.

#include "orvo/ply/ply_internal.h"
#include "orvo/ply/ply_values.h"

#include <atomic>

#include "orvo/core/range_tasks.h"
#include "orvo/core/stream.h"
#include "orvo/core/text_lines.h"
#include "orvo/core/worker_pool.h"

namespace {

// Bytes of rows read from the window per round, the fewest rows of a task,
// and the fewest rows worth a round.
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

// A round of vertex rows: each range converts its rows into its part of
// the lists.
struct vertex_job {
	const vertex_plan *plan;
	const unsigned char *rows;
	orvo_vec3 *positions, *normals;
	orvo_vec4 *colors;
	orvo_vec2 *uvs;
	bool big_endian;
};

// A round of face rows. A range stops at its first row that is not a
// triangle; the first such row of the round, and the first row with a
// corner past the vertices read so far, are kept as the lowest any range
// saw.
struct face_job {
	const face_plan *plan;
	const unsigned char *rows;
	uint32_t first_index; // of the round's first corner
	uint32_t num_vertices;
	orvo_face *faces;
	uint32_t *indices;
	bool big_endian;
	std::atomic<size_t> *first_other;
	std::atomic<size_t> *first_unnamed;
};

void lower_to(std::atomic<size_t> *value, size_t v)
{
	size_t current = value->load(std::memory_order_relaxed);
	while (v < current && !value->compare_exchange_weak(current, v, std::memory_order_relaxed)) {
	}
}

// The same values as the plain reader's, in the same order.
template <bool big_endian> void convert_vertices(const vertex_job *job, size_t begin, size_t end)
{
	const vertex_plan *plan = job->plan;
	const unsigned char *p = job->rows + begin * plan->row_size;
	for (size_t r = begin; r < end; r++, p += plan->row_size) {
		double v[ORVOI_PLY_ROLE_COUNT] = {};
		v[ORVOI_PLY_ROLE_ALPHA] = 1.0;
		for (size_t i = 0; i < plan->num_values; i++) {
			const vertex_value &value = plan->values[i];
			v[value.role] = orvoi_ply_scalar<big_endian>(p + value.offset, value.type) * value.scale;
		}
		job->positions[r] = orvo_vec3{v[ORVOI_PLY_ROLE_X], v[ORVOI_PLY_ROLE_Y], v[ORVOI_PLY_ROLE_Z]};
		if (plan->normals) job->normals[r] = orvo_vec3{v[ORVOI_PLY_ROLE_NX], v[ORVOI_PLY_ROLE_NY], v[ORVOI_PLY_ROLE_NZ]};
		if (plan->colors) {
			job->colors[r] =
			    orvo_vec4{v[ORVOI_PLY_ROLE_RED], v[ORVOI_PLY_ROLE_GREEN], v[ORVOI_PLY_ROLE_BLUE], v[ORVOI_PLY_ROLE_ALPHA]};
		}
		if (plan->uvs) job->uvs[r] = orvo_vec2{v[ORVOI_PLY_ROLE_U], v[ORVOI_PLY_ROLE_V]};
	}
}

template <bool big_endian> void convert_triangles(const face_job *job, size_t begin, size_t end)
{
	const face_plan *plan = job->plan;
	const unsigned char *p = job->rows + begin * plan->row_size;
	size_t unnamed = SIZE_MAX;
	size_t r = begin;
	for (; r < end; r++, p += plan->row_size) {
		if (orvoi_ply_integer<big_endian>(p, plan->count_type) != 3) {
			lower_to(job->first_other, r);
			break;
		}
		const unsigned char *items = p + plan->count_size;
		uint32_t *corners = job->indices + 3 * r;
		for (size_t c = 0; c < 3; c++) {
			corners[c] = orvoi_ply_corner(orvoi_ply_integer<big_endian>(items + c * plan->item_size, plan->item_type));
			if (corners[c] >= job->num_vertices && unnamed == SIZE_MAX) unnamed = r;
		}
		job->faces[r] = orvo_face{job->first_index + (uint32_t)(3 * r), 3};
	}
	if (unnamed != SIZE_MAX) lower_to(job->first_unnamed, unnamed);
}

void vertex_range(const void *job, size_t begin, size_t end)
{
	const vertex_job *j = (const vertex_job *)job;
	if (j->big_endian) convert_vertices<true>(j, begin, end);
	else convert_vertices<false>(j, begin, end);
}

void face_range(const void *job, size_t begin, size_t end)
{
	const face_job *j = (const face_job *)job;
	if (j->big_endian) convert_triangles<true>(j, begin, end);
	else convert_triangles<false>(j, begin, end);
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

// One round of vertex rows: `n` rows at `p`.
bool vertex_round(orvoi_context *ctx, const vertex_plan *plan, bool big_endian, const unsigned char *p, size_t n,
                  orvoi_ply_lists *lists)
{
	vertex_job job = {plan, p, push<orvo_vec3>(&lists->positions, n),
	                  plan->normals ? push<orvo_vec3>(&lists->normals, n) : nullptr,
	                  plan->colors ? push<orvo_vec4>(&lists->colors, n) : nullptr,
	                  plan->uvs ? push<orvo_vec2>(&lists->uvs, n) : nullptr, big_endian};
	if (!job.positions || (plan->normals && !job.normals) || (plan->colors && !job.colors) || (plan->uvs && !job.uvs)) {
		return orvoi_fail(ctx, nullptr);
	}
	if (!orvoi_run_in_ranges(ctx, n, TASK_ROWS, &vertex_range, &job)) return false;
	lists->num_vertices += n;
	return true;
}

// One round of face rows: the triangles up to the first other row are
// kept (`*kept`), and the room reserved past them is given back.
bool face_round(orvoi_context *ctx, const face_plan *plan, bool big_endian, const unsigned char *p, size_t n,
                orvoi_ply_lists *lists, size_t *kept)
{
	std::atomic<size_t> first_other{n}, first_unnamed{n};
	face_job job = {plan,
	                p,
	                (uint32_t)lists->num_indices,
	                (uint32_t)lists->num_vertices,
	                push<orvo_face>(&lists->faces, n),
	                push<uint32_t>(&lists->indices, 3 * n),
	                big_endian,
	                &first_other,
	                &first_unnamed};
	if (!job.faces || !job.indices) return orvoi_fail(ctx, nullptr);
	if (!orvoi_run_in_ranges(ctx, n, TASK_ROWS, &face_range, &job)) return false;
	size_t done = first_other.load(std::memory_order_relaxed);
	size_t named = first_unnamed.load(std::memory_order_relaxed);
	// The checked corners stay a prefix of the list.
	if (lists->checked_indices == lists->num_indices) lists->checked_indices += 3 * (named < done ? named : done);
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
