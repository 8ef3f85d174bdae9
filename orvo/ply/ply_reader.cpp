// PLY models: the header, then the elements in the order it declares
// them, into one mesh under the root node. Vertex positions, normals,
// colours and texture coordinates come from the "vertex" element, faces
// from "face" (polygons of any size) and "tristrips"; every other element
// and property is read past by its declared layout. PLY states no unit and
// no axes.

#include "orvo/ply/ply_format.h"
#include "orvo/ply/ply_internal.h"

#include "orvo/core/stream.h"
#include "orvo/core/text_lines.h"
#include "orvo/load/file_names.h"
#include "orvo/scene/plain_mesh.h"

namespace {

// The header is looked for in growing steps up to this size: far beyond
// any writer's, and a bound on what a file without "end_header" costs.
constexpr size_t FIRST_LOOK = 4096;
constexpr size_t MAX_HEADER = (size_t)16 << 20;

bool starts_line(const char *p, const char *begin)
{
	return p == begin || orvoi_is_line_end(p[-1]);
}

// The bytes of the header, "end_header" and its line end included, or 0
// when the `size` bytes do not hold all of it.
size_t header_size(const char *data, size_t size, bool at_end)
{
	static constexpr char word[] = "end_header";
	const size_t n = sizeof(word) - 1;
	for (const char *p = data; (size_t)(p - data) + n <= size; p++) {
		p = (const char *)memchr(p, 'e', size - (size_t)(p - data));
		if (!p || (size_t)(p - data) + n > size) break;
		if (memcmp(p, word, n) != 0 || !starts_line(p, data)) continue;
		const char *q = p + n;
		const char *end = data + size;
		while (q < end && orvoi_is_inline_blank(*q)) q++;
		if (q == end) return at_end ? size : 0;
		if (*q == '\n') return (size_t)(q + 1 - data);
		if (*q != '\r') continue;
		// CRLF, or CR alone; the byte after a CR must be seen to tell.
		if (q + 1 == end) return at_end ? size : 0;
		return (size_t)(q + (q[1] == '\n' ? 2 : 1) - data);
	}
	return 0;
}

bool has_role(const orvoi_ply_element *e, orvoi_ply_role role)
{
	for (size_t i = 0; i < e->num_properties; i++) {
		if (e->properties[i].role == role) return true;
	}
	return false;
}

// The room of every list in use gets its zero value in front.
bool begin_list(orvoi_context *ctx, orvoi_growable *g, size_t value_size)
{
	g->ator = &ctx->ator_result;
	void *zero = orvoi_growable_push(g, value_size);
	if (!zero) return orvoi_fail(ctx, nullptr);
	memset(zero, 0, value_size);
	return true;
}

void free_lists(orvoi_ply_lists *lists)
{
	orvoi_growable *all[] = {&lists->positions, &lists->normals, &lists->colors,
	                         &lists->uvs,       &lists->faces,   &lists->indices};
	for (orvoi_growable *g : all) orvoi_growable_free(g);
}

// An element's count against what the input still holds, before any room
// is reserved for it: a binary row takes at least its fixed bytes, a text
// row at least a line end.
bool check_count(orvoi_context *ctx, const orvoi_ply_header *header, const orvoi_ply_element *e, uint64_t size)
{
	if (size == 0 || e->count == 0) return true;
	uint64_t position = orvoi_input_position(ctx);
	uint64_t left = size > position ? size - position : 0;
	uint64_t min_row = header->encoding == ORVOI_PLY_ASCII ? (e->num_properties > 0 ? 2 : 1) : e->min_row_size;
	if (min_row == 0 || e->count <= left / min_row) return true;
	char name[160];
	orvoi_quote_token(name, sizeof(name), e->name, e->name_length, "");
	return orvoi_failf(ctx, "$Truncated file",
	                   "element %s declares %zu rows of at least %zu bytes, %zu bytes are left at byte %zu", name,
	                   e->count, min_row, left, position);
}

bool build_mesh(orvoi_context *ctx, uint64_t root_fbx_id, orvoi_ply_lists *lists)
{
	orvoi_plain_mesh mesh = {};
	mesh.name = orvo_string{orvoi_empty_char, 0};
	orvo_vec3 *positions = (orvo_vec3 *)orvoi_growable_give(&lists->positions, &ctx->result);
	orvo_vec3 *normals = lists->has_normals ? (orvo_vec3 *)orvoi_growable_give(&lists->normals, &ctx->result) : nullptr;
	orvo_vec4 *colors = lists->has_colors ? (orvo_vec4 *)orvoi_growable_give(&lists->colors, &ctx->result) : nullptr;
	orvo_vec2 *uvs = lists->has_uvs ? (orvo_vec2 *)orvoi_growable_give(&lists->uvs, &ctx->result) : nullptr;
	lists->faces.ator = lists->indices.ator = &ctx->ator_result;
	orvo_face *faces = (orvo_face *)orvoi_growable_give(&lists->faces, &ctx->result);
	uint32_t *indices = (uint32_t *)orvoi_growable_give(&lists->indices, &ctx->result);
	if (!positions || (lists->has_normals && !normals) || (lists->has_colors && !colors) || (lists->has_uvs && !uvs) ||
	    !faces || !indices) {
		return orvoi_fail(ctx, nullptr);
	}
	if (!orvoi_fix_plain_indices(ctx, indices, lists->num_indices, lists->num_vertices, lists->checked_indices)) return false;
	mesh.positions = positions + 1;
	mesh.normals = normals ? normals + 1 : nullptr;
	mesh.colors = colors ? colors + 1 : nullptr;
	mesh.uvs = uvs ? uvs + 1 : nullptr;
	mesh.num_vertices = (size_t)lists->num_vertices;
	mesh.faces = faces;
	mesh.num_faces = (size_t)lists->num_faces;
	mesh.indices = indices;
	mesh.num_indices = (size_t)lists->num_indices;
	return orvoi_add_plain_mesh(ctx, root_fbx_id, &mesh);
}

bool read_elements(orvoi_context *ctx, const orvoi_ply_header *header, uint64_t root_fbx_id, orvoi_ply_lists *lists)
{
	const orvoi_ply_element *vertex = nullptr;
	for (size_t i = 0; i < header->num_elements; i++) {
		if (header->elements[i].kind == ORVOI_PLY_VERTEX) vertex = &header->elements[i];
	}
	if (vertex && vertex->count > 0 &&
	    !(has_role(vertex, ORVOI_PLY_ROLE_X) && has_role(vertex, ORVOI_PLY_ROLE_Y) && has_role(vertex, ORVOI_PLY_ROLE_Z))) {
		return orvoi_failf(ctx, "$Bad PLY header", "line %zu: the vertex element has no x, y and z", vertex->line);
	}
	bool attributes = !ctx->opts.skip_vertex_attributes && vertex;
	lists->has_normals = attributes && has_role(vertex, ORVOI_PLY_ROLE_NX) && has_role(vertex, ORVOI_PLY_ROLE_NY) &&
	                     has_role(vertex, ORVOI_PLY_ROLE_NZ);
	lists->has_colors = attributes && has_role(vertex, ORVOI_PLY_ROLE_RED) && has_role(vertex, ORVOI_PLY_ROLE_GREEN) &&
	                    has_role(vertex, ORVOI_PLY_ROLE_BLUE);
	lists->has_uvs = attributes && has_role(vertex, ORVOI_PLY_ROLE_U) && has_role(vertex, ORVOI_PLY_ROLE_V);
	if (!begin_list(ctx, &lists->positions, sizeof(orvo_vec3))) return false;
	if (lists->has_normals && !begin_list(ctx, &lists->normals, sizeof(orvo_vec3))) return false;
	if (lists->has_colors && !begin_list(ctx, &lists->colors, sizeof(orvo_vec4))) return false;
	if (lists->has_uvs && !begin_list(ctx, &lists->uvs, sizeof(orvo_vec2))) return false;
	lists->faces.ator = lists->indices.ator = &ctx->ator_result;

	uint64_t size = orvoi_input_size(ctx);
	uint64_t line = header->lines + 1;
	for (size_t i = 0; i < header->num_elements; i++) {
		const orvoi_ply_element *e = &header->elements[i];
		if (!check_count(ctx, header, e, size)) return false;
		// Without the input's size, room is reserved for a bounded number
		// of rows and grows from there.
		uint64_t reserve = size > 0 || e->count < 65536 ? e->count : 65536;
		if (!orvoi_ply_reserve(ctx, e, reserve, lists)) return false;
		bool ok = header->encoding == ORVOI_PLY_ASCII ? orvoi_ply_read_ascii_element(ctx, header, e, &line, lists)
		                                              : orvoi_ply_read_binary_element(ctx, header, e, lists);
		if (!ok) return false;
	}
	return build_mesh(ctx, root_fbx_id, lists);
}

} // namespace

bool orvoi_is_ply(const char *data, size_t size)
{
	if (size < 4 || memcmp(data, "ply", 3) != 0) return false;
	return data[3] == '\n' || (data[3] == '\r') || (data[3] == ' ' && size > 4);
}

bool orvoi_load_ply(orvoi_context *ctx)
{
	uint64_t root_fbx_id = 0;
	if (!orvoi_create_plain_root(ctx, &root_fbx_id)) return false;
	if (!orvoi_set_file_names(ctx)) return false;

	size_t size = 0;
	const char *data = nullptr;
	for (size_t look = FIRST_LOOK;; look *= 2) {
		size_t got = 0;
		data = orvoi_window_up_to(ctx, look, &got);
		if (!data) return false;
		if (got == 0) return orvoi_fail(ctx, "$Empty file");
		size = header_size(data, got, got < look);
		if (size > 0) break;
		if (got < look) return orvoi_failf(ctx, "$Bad PLY header", "no \"end_header\" line in the file's %zu bytes", (uint64_t)got);
		if (look >= MAX_HEADER) return orvoi_failf(ctx, "$Bad PLY header", "no \"end_header\" line in the first %zu bytes", (uint64_t)MAX_HEADER);
	}

	orvoi_buf scratch = {};
	scratch.ator = &ctx->ator_tmp;
	char *text = orvoi_push<char>(&scratch, size);
	bool ok = text != nullptr || orvoi_fail(ctx, nullptr);
	orvoi_ply_header header = {};
	orvoi_ply_lists lists = {};
	if (ok) {
		memcpy(text, data, size);
		orvoi_consume(ctx, size);
		ok = orvoi_ply_parse_header(ctx, text, size, &scratch, &header) && read_elements(ctx, &header, root_fbx_id, &lists);
	}
	free_lists(&lists);
	orvoi_buf_free(&scratch);
	return ok;
}

// The reader keeps nothing between the stages of a load.
void orvoi_release_ply(orvoi_context *) {}
