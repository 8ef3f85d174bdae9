// The polygon index list of a big mesh turned into faces by the worker
// tasks, in three passes over pieces of the list: count the polygons each
// piece ends (and check its entries), then write each piece's faces from
// the offsets the counts give and complement its polygon ends, then find
// every vertex's first corner. A polygon belongs to the piece holding its
// last corner; its first corner follows the last polygon end before it,
// which the counting pass finds for every piece. The faces, the counts and
// the first corners are those of the single pass in mesh_reader.cpp, which
// a list with a bad entry is left to, so that its failure is that pass's.

#include "orvo/fbx/content_reader.h"

#include <atomic>

#include "orvo/core/range_tasks.h"

namespace {

constexpr uint32_t no_index = 0xFFFFFFFFu;
constexpr size_t no_position = SIZE_MAX;

// Corners of one piece: enough that a piece is worth a task.
constexpr size_t piece_corners = (size_t)1 << 16;

// What the passes find and write, per piece.
struct piece_result {
	size_t faces;      // polygon ends in the piece
	size_t last_end;   // position of the last one, or `no_position`
	bool bad;          // an entry names a vertex past the mesh's
	size_t first_face; // faces before the piece (set between the passes)
	size_t first_corner; // the first corner of the piece's first polygon
	// Counts of the piece's polygons, added up after the second pass.
	size_t triangles;
	size_t max_face_triangles;
	size_t line_faces;
	size_t point_faces;
};

struct polygon_job {
	uint32_t *indices;
	size_t num_indices;
	size_t num_vertices;
	size_t num_pieces;
	piece_result *pieces;
	orvo_face *faces;
	uint32_t *first_index;
};

size_t piece_begin(const polygon_job *job, size_t k)
{
	size_t base = job->num_indices / job->num_pieces, extra = job->num_indices % job->num_pieces;
	return k * base + (k < extra ? k : extra);
}

// Pass 1 over pieces [begin, end): polygon ends and checks; and every
// vertex's first corner set to none, by vertex ranges in proportion.
void count_pieces(const void *job_ptr, size_t begin, size_t end)
{
	const polygon_job *job = (const polygon_job *)job_ptr;
	for (size_t k = begin; k < end; k++) {
		piece_result *r = &job->pieces[k];
		size_t from = piece_begin(job, k), to = piece_begin(job, k + 1);
		size_t faces = 0, last_end = no_position;
		bool bad = false;
		for (size_t p = from; p < to; p++) {
			uint32_t index = job->indices[p];
			bool ends = (int32_t)index < 0;
			if (ends) {
				index = ~index;
				faces++;
				last_end = p;
			}
			bad |= index >= job->num_vertices;
		}
		r->faces = faces;
		r->last_end = last_end;
		r->bad = bad;
	}
}

// Pass 2 over pieces: faces, complemented ends and counts.
void write_pieces(const void *job_ptr, size_t begin, size_t end)
{
	const polygon_job *job = (const polygon_job *)job_ptr;
	size_t nv_base = job->num_vertices / job->num_pieces, nv_extra = job->num_vertices % job->num_pieces;
	for (size_t k = begin; k < end; k++) {
		piece_result *r = &job->pieces[k];
		size_t from = piece_begin(job, k), to = piece_begin(job, k + 1);
		size_t face = r->first_face, first = r->first_corner;
		size_t triangles = 0, max_triangles = 0, lines = 0, points = 0;
		for (size_t p = from; p < to; p++) {
			uint32_t index = job->indices[p];
			if ((int32_t)index >= 0) continue;
			job->indices[p] = ~index;
			size_t corners = p - first + 1;
			job->faces[face].first_index = (uint32_t)first;
			job->faces[face].num_indices = (uint32_t)corners;
			face++;
			first = p + 1;
			if (corners >= 3) {
				triangles += corners - 2;
				if (corners - 2 > max_triangles) max_triangles = corners - 2;
			} else if (corners == 2) {
				lines++;
			} else {
				points++;
			}
		}
		r->triangles = triangles;
		r->max_face_triangles = max_triangles;
		r->line_faces = lines;
		r->point_faces = points;
		size_t v_from = k * nv_base + (k < nv_extra ? k : nv_extra);
		size_t v_to = (k + 1) * nv_base + (k + 1 < nv_extra ? k + 1 : nv_extra);
		for (size_t v = v_from; v < v_to; v++) job->first_index[v] = no_index;
	}
}

// Pass 3 over pieces: the lowest corner of every vertex. Pieces meet at
// shared vertices; the lowest position wins whatever the order.
void first_corners(const void *job_ptr, size_t begin, size_t end)
{
	const polygon_job *job = (const polygon_job *)job_ptr;
	for (size_t k = begin; k < end; k++) {
		size_t from = piece_begin(job, k), to = piece_begin(job, k + 1);
		for (size_t p = from; p < to; p++) {
			std::atomic_ref<uint32_t> entry(job->first_index[job->indices[p]]);
			uint32_t seen = entry.load(std::memory_order_relaxed);
			while ((uint32_t)p < seen && !entry.compare_exchange_weak(seen, (uint32_t)p, std::memory_order_relaxed)) {
			}
		}
	}
}

} // namespace

bool orvoi_process_indices_in_ranges(orvoi_context *ctx, orvo_mesh *mesh, uint32_t *indices, size_t num_indices,
                                     bool *done)
{
	*done = false;
	size_t num_pieces = num_indices / piece_corners;
	if (num_pieces > ORVOI_MAX_RANGE_PIECES) num_pieces = ORVOI_MAX_RANGE_PIECES;
	if (!orvoi_pool_active(ctx) || num_pieces < 2 || num_indices > UINT32_MAX) return true;

	piece_result pieces[ORVOI_MAX_RANGE_PIECES] = {};
	polygon_job job = {indices, num_indices, mesh->num_vertices, num_pieces, pieces, nullptr, nullptr};
	if (!orvoi_run_in_ranges(ctx, num_pieces, 1, &count_pieces, &job)) return false;

	size_t num_faces = 0, last_end = no_position;
	for (size_t k = 0; k < num_pieces; k++) {
		// A bad entry is reported by the single pass, with its position.
		if (pieces[k].bad) return true;
		pieces[k].first_face = num_faces;
		pieces[k].first_corner = last_end == no_position ? 0 : last_end + 1;
		num_faces += pieces[k].faces;
		if (pieces[k].last_end != no_position) last_end = pieces[k].last_end;
	}

	orvo_face *faces = orvoi_push<orvo_face>(&ctx->result, num_faces);
	if (!faces) return orvoi_fail(ctx, nullptr);
	uint32_t *first_index = orvoi_push<uint32_t>(&ctx->result, mesh->num_vertices);
	if (!first_index) return orvoi_fail(ctx, nullptr);
	job.faces = faces;
	job.first_index = first_index;
	if (!orvoi_run_in_ranges(ctx, num_pieces, 1, &write_pieces, &job)) return false;
	if (!orvoi_run_in_ranges(ctx, num_pieces, 1, &first_corners, &job)) return false;

	for (size_t k = 0; k < num_pieces; k++) {
		mesh->num_triangles += pieces[k].triangles;
		if (pieces[k].max_face_triangles > mesh->max_face_triangles) {
			mesh->max_face_triangles = pieces[k].max_face_triangles;
		}
		mesh->num_line_faces += pieces[k].line_faces;
		mesh->num_point_faces += pieces[k].point_faces;
	}
	mesh->faces.data = faces;
	mesh->faces.count = num_faces;
	mesh->num_faces = num_faces;
	mesh->vertex_first_index.data = first_index;
	mesh->vertex_first_index.count = mesh->num_vertices;
	if (num_faces > ctx->build.max_zero_indices) ctx->build.max_zero_indices = num_faces;
	if (num_faces > ctx->build.max_consecutive_indices) ctx->build.max_consecutive_indices = num_faces;
	*done = true;
	return true;
}
