// Normals generated on request: corners that share a vertex are joined
// across the edges that the smoothing data marks smooth (a union-find over
// the corners), and each group of corners gets the normalized sum of its
// faces' weighted normals, each face counted once.

#include "orvo/scene/mesh_scratch.h"
#include "orvo/scene/sort.h"

#include <math.h>

// An edge of one face, keyed by its two vertices in ascending order, to
// pair it with the same edge of the neighbouring face.
struct edge_key {
	uint32_t lo, hi;
	uint32_t corner;
};

static uint32_t find_root(uint32_t *parent, uint32_t x)
{
	while (parent[x] != x) {
		parent[x] = parent[parent[x]];
		x = parent[x];
	}
	return x;
}

static void join(uint32_t *parent, uint32_t a, uint32_t b)
{
	a = find_root(parent, a);
	b = find_root(parent, b);
	// The smaller corner becomes the root: keeps the result independent of
	// the order in which edges are visited.
	if (a < b) parent[b] = a;
	else if (b < a) parent[a] = b;
}

// The mesh edge (from `edges`) that runs between corners `a` and `b` of
// one face, or UINT32_MAX.
static uint32_t find_mesh_edge(const orvo_mesh *mesh, const uint32_t *edge_at, uint32_t a, uint32_t b)
{
	uint32_t e = edge_at[a];
	if (e != UINT32_MAX && mesh->edges[e].b == b) return e;
	e = edge_at[b];
	if (e != UINT32_MAX && mesh->edges[e].b == a) return e;
	return UINT32_MAX;
}

// Numbers the normals of a mesh whose corners are grouped by `parent` (when
// `joined`; otherwise every corner stands alone), sums the face normals of
// each group and stores the result as the mesh's normals. `face_of` maps
// corners to their faces (UINT32_MAX when no polygon reaches them).
static bool number_and_sum_normals(orvoi_mesh_scratch *scratch, orvoi_context *ctx, orvo_mesh *mesh, const uint32_t *face_of,
                                   uint32_t *number, uint32_t *parent, bool joined)
{
	size_t num_indices = mesh->num_indices;
	size_t num_vertices = mesh->num_vertices;
	const uint32_t *vertex_of = mesh->vertex_indices.data;

	// Number the normals vertex by vertex (each vertex's corners in index
	// order), then whatever no polygon reaches in index order.
	// Without joins every corner is its own root and gets a number of its
	// own; no root table is needed.
	uint32_t *root_number = joined ? orvoi_scratch_alloc<uint32_t>(scratch, num_indices) : nullptr;
	uint32_t *corner_start = orvoi_scratch_alloc<uint32_t>(scratch, num_vertices + 1);
	uint32_t *corners_by_vertex = orvoi_scratch_alloc<uint32_t>(scratch, num_indices);
	if ((joined && !root_number) || !corner_start || !corners_by_vertex) return false;
	memset(corner_start, 0, (num_vertices + 1) * sizeof(uint32_t));
	if (joined) {
		for (size_t c = 0; c < num_indices; c++) root_number[c] = UINT32_MAX;
	}
	for (size_t c = 0; c < num_indices; c++) {
		if (face_of[c] != UINT32_MAX && vertex_of[c] < num_vertices) corner_start[vertex_of[c] + 1]++;
	}
	for (size_t v = 0; v < num_vertices; v++) corner_start[v + 1] += corner_start[v];
	for (size_t c = 0; c < num_indices; c++) {
		if (face_of[c] != UINT32_MAX && vertex_of[c] < num_vertices) {
			corners_by_vertex[corner_start[vertex_of[c]]++] = (uint32_t)c;
		}
	}
	uint32_t num_normals = 0;
	for (size_t i = 0; i < corner_start[num_vertices]; i++) {
		uint32_t c = corners_by_vertex[i];
		if (!joined) {
			number[c] = num_normals++;
			continue;
		}
		uint32_t root = find_root(parent, c);
		if (root_number[root] == UINT32_MAX) root_number[root] = num_normals++;
		number[c] = root_number[root];
	}
	for (size_t c = 0; c < num_indices; c++) {
		if (number[c] == UINT32_MAX) number[c] = num_normals++;
	}

	// Values follow one zero value, like every attribute's.
	orvo_vec3 *values = orvoi_push_zero<orvo_vec3>(&ctx->result, (size_t)num_normals + 1);
	uint32_t *indices = orvoi_push_copy<uint32_t>(&ctx->result, num_indices, number);
	if (!values || !indices) return orvoi_fail(ctx, nullptr);
	// A joined normal may meet one face at several corners and takes that
	// face once; an unjoined one belongs to a single corner.
	uint32_t *last_face = joined ? orvoi_scratch_alloc<uint32_t>(scratch, num_normals) : nullptr;
	if (joined && !last_face) return false;
	values++;
	if (joined) {
		for (uint32_t n = 0; n < num_normals; n++) last_face[n] = UINT32_MAX;
	}
	for (size_t f = 0; f < mesh->num_faces; f++) {
		orvo_face face = mesh->faces[f];
		if (face.num_indices < 3) continue;
		orvo_vec3 normal = orvo_get_weighted_face_normal(&mesh->vertex_position, face);
		for (uint32_t k = 0; k < face.num_indices; k++) {
			uint32_t n = number[face.first_index + k];
			if (joined) {
				if (last_face[n] == (uint32_t)f) continue;
				last_face[n] = (uint32_t)f;
			}
			values[n].x += normal.x;
			values[n].y += normal.y;
			values[n].z += normal.z;
		}
	}
	orvoi_normalize_vec3_list(orvo_list<orvo_vec3>{values, num_normals});

	orvo_vertex_vec3 *normal = &mesh->vertex_normal;
	normal->present = true;
	normal->values = orvo_list<orvo_vec3>{values, num_normals};
	normal->indices = orvo_list<uint32_t>{indices, num_indices};
	normal->value_reals = 3;
	normal->one_per_vertex = num_normals == num_vertices;
	mesh->deformed_normal = *normal;
	mesh->normals_generated = true;
	return true;
}

static bool generate_normals(orvoi_mesh_scratch *scratch, orvoi_context *ctx, orvo_mesh *mesh)
{
	size_t num_indices = mesh->num_indices;
	size_t num_vertices = mesh->num_vertices;
	const uint32_t *vertex_of = mesh->vertex_indices.data;
	orvoi_assert(num_indices < UINT32_MAX);

	// Only smoothing data can join corners: without it every corner keeps
	// its own face's normal, and the half-edges, their sort (most of the
	// cost for large meshes) and the joining are all skipped.
	bool use_edges = mesh->edge_smoothing.count > 0;
	bool use_faces = !use_edges && mesh->face_smoothing.count > 0;
	bool may_join = use_edges || use_faces;

	uint32_t *face_of = orvoi_scratch_alloc<uint32_t>(scratch, num_indices);
	uint32_t *number = orvoi_scratch_alloc<uint32_t>(scratch, num_indices);
	if (!face_of || !number) return false;
	uint32_t *next_of = nullptr, *twin = nullptr, *parent = nullptr;
	edge_key *keys = nullptr, *key_scratch = nullptr;
	if (may_join) {
		next_of = orvoi_scratch_alloc<uint32_t>(scratch, num_indices);
		twin = orvoi_scratch_alloc<uint32_t>(scratch, num_indices);
		parent = orvoi_scratch_alloc<uint32_t>(scratch, num_indices);
		keys = orvoi_scratch_alloc<edge_key>(scratch, num_indices);
		key_scratch = orvoi_scratch_alloc<edge_key>(scratch, num_indices);
		if (!next_of || !twin || !parent || !keys || !key_scratch) return false;
	}

	for (size_t i = 0; i < num_indices; i++) {
		face_of[i] = UINT32_MAX;
		number[i] = UINT32_MAX;
	}
	if (may_join) {
		for (size_t i = 0; i < num_indices; i++) {
			next_of[i] = (uint32_t)i;
			twin[i] = UINT32_MAX;
			parent[i] = (uint32_t)i;
		}
	}
	for (size_t f = 0; f < mesh->num_faces; f++) {
		orvo_face face = mesh->faces[f];
		if (face.num_indices < 3) continue;
		for (uint32_t k = 0; k < face.num_indices; k++) face_of[face.first_index + k] = (uint32_t)f;
	}
	if (!may_join) return number_and_sum_normals(scratch, ctx, mesh, face_of, number, nullptr, false);

	// Half-edges of the polygons and their twins in neighbouring faces.
	size_t num_keys = 0;
	for (size_t f = 0; f < mesh->num_faces; f++) {
		orvo_face face = mesh->faces[f];
		if (face.num_indices < 3) continue;
		for (uint32_t k = 0; k < face.num_indices; k++) {
			uint32_t c = face.first_index + k;
			uint32_t next = k + 1 < face.num_indices ? c + 1 : face.first_index;
			next_of[c] = next;
			uint32_t a = vertex_of[c], b = vertex_of[next];
			if (a >= num_vertices || b >= num_vertices || a == b) continue;
			keys[num_keys++] = edge_key{a < b ? a : b, a < b ? b : a, c};
		}
	}
	orvoi_stable_sort(keys, num_keys, key_scratch, [](const edge_key &x, const edge_key &y) {
		return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi;
	});
	for (size_t i = 0; i < num_keys;) {
		size_t end = i + 1;
		while (end < num_keys && keys[end].lo == keys[i].lo && keys[end].hi == keys[i].hi) end++;
		// Only a manifold edge (two faces, opposite directions) joins faces.
		if (end - i == 2) {
			uint32_t c = keys[i].corner, t = keys[i + 1].corner;
			if (vertex_of[c] == vertex_of[next_of[t]]) {
				twin[c] = t;
				twin[t] = c;
			}
		}
		i = end;
	}

	uint32_t *edge_at = nullptr;
	if (use_edges) {
		edge_at = orvoi_scratch_alloc<uint32_t>(scratch, num_indices);
		if (!edge_at) return false;
		for (size_t i = 0; i < num_indices; i++) edge_at[i] = UINT32_MAX;
		for (size_t e = 0; e < mesh->edges.count; e++) {
			uint32_t a = mesh->edges[e].a;
			if (a < num_indices && edge_at[a] == UINT32_MAX) edge_at[a] = (uint32_t)e;
		}
	}

	// Corners joined by a smooth edge share a normal.
	for (size_t c = 0; c < num_indices; c++) {
		uint32_t t = twin[c];
		if (t == UINT32_MAX || t < c) continue;
		bool smooth = false;
		if (use_edges) {
			uint32_t e = find_mesh_edge(mesh, edge_at, (uint32_t)c, next_of[c]);
			if (e == UINT32_MAX) e = find_mesh_edge(mesh, edge_at, t, next_of[t]);
			smooth = e < mesh->edge_smoothing.count && mesh->edge_smoothing[e];
		} else if (use_faces) {
			uint32_t fc = face_of[c], ft = face_of[t];
			smooth = (fc < mesh->face_smoothing.count && mesh->face_smoothing[fc]) ||
			         (ft < mesh->face_smoothing.count && mesh->face_smoothing[ft]);
		}
		if (!smooth) continue;
		join(parent, (uint32_t)c, next_of[t]);
		join(parent, next_of[(uint32_t)c], t);
	}

	return number_and_sum_normals(scratch, ctx, mesh, face_of, number, parent, true);
}

bool orvoi_generate_normals(orvoi_context *ctx, orvo_mesh *mesh)
{
	orvoi_mesh_scratch scratch = {ctx, {}, {}, 0};
	bool ok = generate_normals(&scratch, ctx, mesh);
	orvoi_scratch_release(&scratch);
	return ok;
}
