// Binary STL: an 80-byte header, a 32-bit triangle count and 50-byte
// records (normal, three corners, a 16-bit attribute word). The records
// are read in runs straight from the read window into the scene's lists:
// every corner is a vertex of its own, so the corner list is the shared
// 0, 1, 2, ... and nothing is looked up per triangle.
//
// The count is a claim the size can check: what counts is the whole
// records after the header. A count that disagrees gives a warning naming
// both numbers; bytes after the last whole record are ignored, also with
// a warning. The stored normal is not read: it cannot be trusted for the
// winding, and the scene computes normals where they are wanted.

#include "orvo/stl/stl_internal.h"

#include "orvo/core/range_tasks.h"
#include "orvo/core/stream.h"
#include "orvo/core/text_lines.h"
#include "orvo/core/worker_pool.h"
#include "orvo/scene/plain_mesh.h"

namespace {

constexpr size_t HEADER_SIZE = 84;
constexpr size_t RECORD_SIZE = 50;
// Records read from the window at a time, and with a worker pool the
// fewest records of one task: large runs let the pool's threads convert
// the records, and take the first touch of the scene's fresh memory, side
// by side.
constexpr size_t RUN_RECORDS = 8192;
constexpr size_t POOL_RUN_RECORDS = 81920;
constexpr size_t TASK_RECORDS = 8192;

uint32_t read_u32(const unsigned char *u)
{
	return (uint32_t)u[0] | (uint32_t)u[1] << 8 | (uint32_t)u[2] << 16 | (uint32_t)u[3] << 24;
}

float read_f32(const unsigned char *u)
{
	uint32_t bits = read_u32(u);
	float f;
	memcpy(&f, &bits, sizeof(f));
	return f;
}

// The lists of the mesh, written straight into the scene's memory: the
// corners (the zero value in front), the faces and, while colours are
// kept, the attribute words (temp).
struct triangle_lists {
	orvoi_growable positions;
	orvoi_growable faces;
	orvoi_growable words;
	size_t triangles;
};

void free_lists(triangle_lists *lists)
{
	orvoi_growable_free(&lists->positions);
	orvoi_growable_free(&lists->faces);
	orvoi_growable_free(&lists->words);
}

// Room for `n` more records' lists, null on failure.
bool push_records(orvoi_context *ctx, triangle_lists *lists, size_t n, bool keep_words, orvo_vec3 **pos,
                  orvo_face **faces, uint16_t **words)
{
	if (n > (UINT32_MAX - 1) / 3 - lists->triangles) {
		return orvoi_failf(ctx, "$Too many STL triangles", "more than %zu triangles", (uint64_t)lists->triangles);
	}
	*pos = (orvo_vec3 *)orvoi_growable_push(&lists->positions, n * 3 * sizeof(orvo_vec3));
	*faces = (orvo_face *)orvoi_growable_push(&lists->faces, n * sizeof(orvo_face));
	*words = keep_words ? (uint16_t *)orvoi_growable_push(&lists->words, n * sizeof(uint16_t)) : nullptr;
	if (!*pos || !*faces || (keep_words && !*words)) return orvoi_fail(ctx, nullptr);
	return true;
}

void read_records(const unsigned char *p, size_t count, size_t first, orvo_vec3 *pos, orvo_face *face,
                  uint16_t *words)
{
	for (size_t r = 0; r < count; r++, p += RECORD_SIZE) {
		// The normal (the first 12 bytes) is not read.
		for (size_t c = 0; c < 3; c++) {
			const unsigned char *q = p + 12 + 12 * c;
			pos[c] = orvo_vec3{read_f32(q), read_f32(q + 4), read_f32(q + 8)};
		}
		pos += 3;
		face[r] = orvo_face{(uint32_t)((first + r) * 3), 3};
		if (words) words[r] = (uint16_t)(p[48] | p[49] << 8);
	}
}

// A run of records converted in ranges (core/range_tasks.h), each range
// into its part of the lists.
struct record_job {
	const unsigned char *records;
	size_t first; // number of the run's first record
	orvo_vec3 *positions;
	orvo_face *faces;
	uint16_t *words;
};

void record_range(const void *job, size_t begin, size_t end)
{
	const record_job *j = (const record_job *)job;
	read_records(j->records + begin * RECORD_SIZE, end - begin, j->first + begin, j->positions + begin * 3,
	             j->faces + begin, j->words ? j->words + begin : nullptr);
}

// Converts `n` records at `p`, in tasks when the pool is lent; the window
// stays as it is until every task is done.
bool convert_records(orvoi_context *ctx, const unsigned char *p, size_t n, size_t first, orvo_vec3 *pos,
                     orvo_face *faces, uint16_t *words)
{
	record_job job = {p, first, pos, faces, words};
	return orvoi_run_in_ranges(ctx, n, TASK_RECORDS, &record_range, &job);
}

// Face colours from the attribute words, when any record has one: one
// value per face, every corner indexing its face's value.
bool build_colors(orvoi_context *ctx, const orvoi_stl_colors *convention, const uint16_t *words, size_t triangles,
                  orvoi_plain_mesh *mesh)
{
	bool any = false;
	double rgba[4];
	for (size_t t = 0; t < triangles && !any; t++) any = orvoi_stl_record_color(convention, words[t], rgba);
	if (!any) return true;
	orvo_vec4 *colors = orvoi_push_plain_vec4(ctx, triangles);
	if (!colors) return false;
	uint32_t *indices = orvoi_push<uint32_t>(&ctx->result, triangles * 3);
	if (!indices) return orvoi_fail(ctx, nullptr);
	for (size_t t = 0; t < triangles; t++) {
		// A record without a colour of its own shows white.
		if (!orvoi_stl_record_color(convention, words[t], rgba)) rgba[0] = rgba[1] = rgba[2] = rgba[3] = 1.0;
		colors[t] = orvo_vec4{rgba[0], rgba[1], rgba[2], rgba[3]};
		indices[3 * t] = indices[3 * t + 1] = indices[3 * t + 2] = (uint32_t)t;
	}
	mesh->colors = colors;
	mesh->color_indices = indices;
	mesh->num_colors = triangles;
	return true;
}

// The header's text up to its first zero byte, as the mesh's name when it
// is not the word "solid" alone.
bool header_name(orvoi_context *ctx, const unsigned char *header, orvo_string *name)
{
	size_t length = 0;
	while (length < 80 && header[length] != 0) length++;
	const char *text = (const char *)header;
	// Only "solid NAME" is a name; any other header is the writer's note.
	if (length < 6 || !orvoi_token_is(text, 5, "solid") || !orvoi_is_inline_blank(text[5])) return true;
	text += 6;
	length -= 6;
	while (length > 0 && orvoi_is_inline_blank(*text)) text++, length--;
	while (length > 0 && ((unsigned char)text[length - 1] <= ' ')) length--;
	if (length == 0) return true;
	const char *pooled = orvoi_push_string(&ctx->string_pool, text, &length, true, false);
	if (!pooled) return orvoi_fail(ctx, nullptr);
	*name = orvo_string{pooled, length};
	return true;
}

} // namespace

bool orvoi_stl_read_binary(orvoi_context *ctx, uint64_t root_fbx_id, uint64_t file_size)
{
	size_t got = 0;
	const unsigned char *header = (const unsigned char *)orvoi_window_up_to(ctx, HEADER_SIZE, &got);
	if (!header) return false;
	if (got < HEADER_SIZE) {
		return orvoi_failf(ctx, "$Truncated file", "binary STL header: %zu bytes, 84 needed", (uint64_t)got);
	}
	uint64_t count = read_u32(header + 80);
	orvoi_stl_colors convention = orvoi_stl_header_colors(header);
	orvoi_plain_mesh mesh = {};
	mesh.name = orvo_string{orvoi_empty_char, 0};
	if (!header_name(ctx, header, &mesh.name)) return false;
	orvoi_consume(ctx, HEADER_SIZE);

	bool keep_words = !ctx->opts.skip_vertex_attributes;
	triangle_lists lists = {};
	lists.positions.ator = &ctx->ator_result;
	lists.faces.ator = &ctx->ator_result;
	lists.words.ator = &ctx->ator_tmp;
	bool ok = orvoi_growable_push(&lists.positions, sizeof(orvo_vec3)) != nullptr;
	if (ok) memset(lists.positions.data, 0, sizeof(orvo_vec3));
	// A file of known size gets its room at once; the lists grow only when
	// the stream does not tell its size.
	if (ok && file_size >= HEADER_SIZE) {
		uint64_t records = (file_size - HEADER_SIZE) / RECORD_SIZE;
		if (records > (UINT32_MAX - 1) / 3) records = (UINT32_MAX - 1) / 3;
		size_t n = (size_t)records;
		ok = orvoi_growable_grow(&lists.positions, n * 3 * sizeof(orvo_vec3)) &&
		     orvoi_growable_grow(&lists.faces, n * sizeof(orvo_face)) &&
		     (!keep_words || orvoi_growable_grow(&lists.words, n * sizeof(uint16_t)));
	}
	if (!ok) orvoi_fail(ctx, nullptr);

	size_t triangles = 0;
	size_t run = orvoi_pool_active(ctx) ? POOL_RUN_RECORDS : RUN_RECORDS;
	while (ok) {
		const unsigned char *p = (const unsigned char *)orvoi_window_up_to(ctx, run * RECORD_SIZE, &got);
		if (!p) {
			ok = false;
			break;
		}
		size_t n = got / RECORD_SIZE;
		orvo_vec3 *pos = nullptr;
		orvo_face *faces = nullptr;
		uint16_t *words = nullptr;
		if (n > 0 && !push_records(ctx, &lists, n, keep_words, &pos, &faces, &words)) {
			ok = false;
			break;
		}
		if (!convert_records(ctx, p, n, triangles, pos, faces, words)) {
			ok = false;
			break;
		}
		triangles += n;
		lists.triangles = triangles;
		orvoi_consume(ctx, n * RECORD_SIZE);
		if (n < run) break; // the input ended
	}
	// Whatever follows the last whole record: a cut record, padding.
	uint64_t stray = 0;
	while (ok) {
		const char *p = orvoi_window_up_to(ctx, RECORD_SIZE * RUN_RECORDS, &got);
		if (!p) {
			ok = false;
			break;
		}
		if (got == 0) break;
		stray += got;
		orvoi_consume(ctx, got);
	}
	if (ok && triangles != count) {
		ok = orvoi_warnf(&ctx->warnings, ORVO_WARN_ARRAY_TRUNCATED, UINT32_MAX,
		                 "STL header counts %zu triangles, the file holds %zu records", count, (uint64_t)triangles);
	}
	if (ok && stray > 0) {
		ok = orvoi_warnf(&ctx->warnings, ORVO_WARN_ARRAY_TRUNCATED, UINT32_MAX,
		                 "%zu bytes after the last whole STL record (at byte %zu) ignored", stray,
		                 (uint64_t)(HEADER_SIZE + triangles * RECORD_SIZE));
	}

	const uint16_t *words = nullptr;
	if (ok) {
		orvo_vec3 *positions = (orvo_vec3 *)orvoi_growable_give(&lists.positions, &ctx->result);
		mesh.faces = (orvo_face *)orvoi_growable_give(&lists.faces, &ctx->result);
		if (!positions || !mesh.faces) ok = orvoi_fail(ctx, nullptr);
		mesh.positions = positions ? positions + 1 : nullptr;
		mesh.num_vertices = triangles * 3;
		mesh.num_faces = triangles;
		mesh.num_indices = triangles * 3;
		words = (const uint16_t *)lists.words.data;
	}
	if (ok && keep_words) ok = build_colors(ctx, &convention, words, triangles, &mesh);
	free_lists(&lists);
	return ok && orvoi_add_plain_mesh(ctx, root_fbx_id, &mesh);
}
