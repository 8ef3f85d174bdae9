// The lists a PLY load collects: vertices with their attributes, faces and
// their corner indices, strips turned into triangles. They are written
// straight into the scene's memory as the rows are read.

#include "orvo/ply/ply_internal.h"

namespace {

template <typename T> T *push(orvoi_growable *g, size_t count)
{
	return (T *)orvoi_growable_push(g, count * sizeof(T));
}

bool grow(orvoi_growable *g, uint64_t count, size_t size)
{
	if (count > SIZE_MAX / 8 / size) return false;
	return orvoi_growable_grow(g, (size_t)count * size);
}

} // namespace

double orvoi_ply_color_scale(orvoi_ply_type type)
{
	switch (type) {
	case ORVOI_PLY_INT8: return 1.0 / 127.0;
	case ORVOI_PLY_UINT8: return 1.0 / 255.0;
	case ORVOI_PLY_INT16: return 1.0 / 32767.0;
	case ORVOI_PLY_UINT16: return 1.0 / 65535.0;
	case ORVOI_PLY_INT32: return 1.0 / 2147483647.0;
	case ORVOI_PLY_UINT32: return 1.0 / 4294967295.0;
	default: return 1.0;
	}
}

bool orvoi_ply_reserve(orvoi_context *ctx, const orvoi_ply_element *element, uint64_t rows, orvoi_ply_lists *lists)
{
	bool ok = true;
	if (element->kind == ORVOI_PLY_VERTEX) {
		ok = grow(&lists->positions, rows, sizeof(orvo_vec3));
		if (ok && lists->has_normals) ok = grow(&lists->normals, rows, sizeof(orvo_vec3));
		if (ok && lists->has_colors) ok = grow(&lists->colors, rows, sizeof(orvo_vec4));
		if (ok && lists->has_uvs) ok = grow(&lists->uvs, rows, sizeof(orvo_vec2));
	} else if (element->kind == ORVOI_PLY_FACE) {
		// Most faces are triangles; a mesh of quads grows once.
		ok = grow(&lists->faces, rows, sizeof(orvo_face)) && grow(&lists->indices, rows * 3, sizeof(uint32_t));
	}
	return ok || orvoi_fail(ctx, nullptr);
}

bool orvoi_ply_push_vertex(orvoi_context *ctx, orvoi_ply_lists *lists, const double *v)
{
	if (lists->num_vertices >= UINT32_MAX - 1) {
		return orvoi_failf(ctx, "$Too many PLY vertices", "more than %zu", (uint64_t)(UINT32_MAX - 1));
	}
	orvo_vec3 *p = push<orvo_vec3>(&lists->positions, 1);
	if (!p) return orvoi_fail(ctx, nullptr);
	*p = orvo_vec3{v[ORVOI_PLY_ROLE_X], v[ORVOI_PLY_ROLE_Y], v[ORVOI_PLY_ROLE_Z]};
	if (lists->has_normals) {
		orvo_vec3 *n = push<orvo_vec3>(&lists->normals, 1);
		if (!n) return orvoi_fail(ctx, nullptr);
		*n = orvo_vec3{v[ORVOI_PLY_ROLE_NX], v[ORVOI_PLY_ROLE_NY], v[ORVOI_PLY_ROLE_NZ]};
	}
	if (lists->has_colors) {
		orvo_vec4 *c = push<orvo_vec4>(&lists->colors, 1);
		if (!c) return orvoi_fail(ctx, nullptr);
		*c = orvo_vec4{v[ORVOI_PLY_ROLE_RED], v[ORVOI_PLY_ROLE_GREEN], v[ORVOI_PLY_ROLE_BLUE], v[ORVOI_PLY_ROLE_ALPHA]};
	}
	if (lists->has_uvs) {
		orvo_vec2 *t = push<orvo_vec2>(&lists->uvs, 1);
		if (!t) return orvoi_fail(ctx, nullptr);
		*t = orvo_vec2{v[ORVOI_PLY_ROLE_U], v[ORVOI_PLY_ROLE_V]};
	}
	lists->num_vertices++;
	return true;
}

uint32_t *orvoi_ply_push_face(orvoi_context *ctx, orvoi_ply_lists *lists, uint64_t count)
{
	if (count > UINT32_MAX - 1 - lists->num_indices) {
		orvoi_failf(ctx, "$Too many PLY corners", "more than %zu", (uint64_t)(UINT32_MAX - 1));
		return nullptr;
	}
	orvo_face *face = push<orvo_face>(&lists->faces, 1);
	uint32_t *corners = push<uint32_t>(&lists->indices, (size_t)count);
	if (!face || !corners) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	*face = orvo_face{(uint32_t)lists->num_indices, (uint32_t)count};
	lists->num_faces++;
	lists->num_indices += count;
	return corners;
}

bool orvoi_ply_push_strips(orvoi_context *ctx, orvoi_ply_lists *lists, const int64_t *items, uint64_t count)
{
	uint64_t start = 0;
	while (start < count) {
		uint64_t end = start;
		while (end < count && items[end] != -1) end++;
		// Each index after the first two closes a triangle; every second
		// one is turned so that the strip keeps one winding. A triangle
		// that repeats an index only stitches two strips together.
		for (uint64_t i = start; i + 2 < end; i++) {
			int64_t a = items[i], b = items[i + 1], c = items[i + 2];
			if ((i - start) % 2 == 1) {
				int64_t t = a;
				a = b;
				b = t;
			}
			if (a == b || b == c || a == c) continue;
			uint32_t *corners = orvoi_ply_push_face(ctx, lists, 3);
			if (!corners) return false;
			corners[0] = orvoi_ply_corner(a);
			corners[1] = orvoi_ply_corner(b);
			corners[2] = orvoi_ply_corner(c);
		}
		start = end + 1;
	}
	return true;
}
