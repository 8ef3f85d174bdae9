// Mesh finalization: brings every mesh into its finished form. Counts and
// derived lists of one mesh, the shared index arrays that stand for
// all-zero and 0, 1, 2, ... lists, and the scene stage that completes every
// mesh: materials, deformers, and on request normals (mesh_normals.cpp),
// per-material and per-group face parts (mesh_parts.cpp) and reversed
// winding (mesh_winding.cpp).

#include "orvo/scene/mesh_scratch.h"
#include "orvo/scene/sort.h"

#include <math.h>

// Lists of indices that are all zero or simply count upwards are first handed out as markers: they
// point at one of these two one-element arrays and carry the wanted length, while the context
// remembers the longest request. The scene stage then allocates one real array of each kind, swaps
// the markers for it, and only afterwards reads or copies any index list. Each mesh next gets its
// counts and derived lists, then materials, face parts and deformers, in that order, because the
// parts depend on the number of materials. Memory comes from the context's result buffer, and the
// first failure ends the whole stage.
uint32_t orvoi_sentinel_index_zero[1];
uint32_t orvoi_sentinel_index_consecutive[1];

// The returned list must not be read past its first element until the scene stage has swapped its
// data pointer; until then only its address and count mean anything. Requests of 8, 300 and 24
// leave the maximum at 300, so one array serves all three.
orvo_list<uint32_t> orvoi_zero_index_list(orvoi_context *ctx, size_t count)
{
	if (count > ctx->build.max_zero_indices) ctx->build.max_zero_indices = count;
	return orvo_list<uint32_t>{orvoi_sentinel_index_zero, count};
}

// Works like the all-zero list but with its own maximum, so the two shared arrays can differ in
// length.
orvo_list<uint32_t> orvoi_consecutive_index_list(orvoi_context *ctx, size_t count)
{
	if (count > ctx->build.max_consecutive_indices) ctx->build.max_consecutive_indices = count;
	return orvo_list<uint32_t>{orvoi_sentinel_index_consecutive, count};
}

// -- Completing one mesh -----------------------------------------------------------

void orvoi_update_vertex_first_index(orvo_mesh *mesh)
{
	// Records for each vertex the first corner that uses it. With four vertices and indices 2, 0,
	// 2 the result is 1, UINT32_MAX, 0, UINT32_MAX. The output list must already be allocated,
	// since its count is taken as the number of vertices.
	uint32_t *first = mesh->vertex_first_index.data;
	size_t num_vertices = mesh->vertex_first_index.count;
	for (size_t i = 0; i < num_vertices; i++) first[i] = UINT32_MAX;
	const uint32_t *indices = mesh->vertex_indices.data;
	for (size_t i = 0; i < mesh->vertex_indices.count; i++) {
		uint32_t v = orvoi_index_at(indices, i);
		// The range test comes first because an index may exceed the vertex count, and such a
		// corner is skipped. The UINT32_MAX test keeps the earliest corner when a vertex is used
		// again.
		if (v < num_vertices && first[v] == UINT32_MAX) first[v] = (uint32_t)i;
	}
}

// Sets the number of reals per value for every attribute, including absent ones. It runs last in
// the mesh's completion so that sets and deformed attributes created there by copying are covered
// as well.
void orvoi_patch_mesh_reals(orvo_mesh *mesh)
{
	mesh->vertex_position.value_reals = 3;
	mesh->vertex_normal.value_reals = 3;
	mesh->vertex_uv.value_reals = 2;
	mesh->vertex_tangent.value_reals = 3;
	mesh->vertex_binormal.value_reals = 3;
	mesh->vertex_color.value_reals = 4;
	mesh->vertex_crease.value_reals = 1;
	mesh->deformed_position.value_reals = 3;
	mesh->deformed_normal.value_reals = 3;
	for (orvo_uv_set &set : mesh->uv_sets) {
		set.vertex_uv.value_reals = 2;
		set.vertex_tangent.value_reals = 3;
		set.vertex_binormal.value_reals = 3;
	}
	for (orvo_color_set &set : mesh->color_sets) set.vertex_color.value_reals = 4;
}

// Completes one mesh from whatever the caller has filled in, keeping lists that already exist. It
// returns false only when an allocation fails. Index lists must hold real data by now, since the
// first-corner pass reads them.
bool orvoi_finalize_mesh(orvoi_buf *result, orvo_error *error, orvo_mesh *mesh)
{
	// The mesh-level lists share storage with the position attribute here; nothing is copied. This
	// has to precede the counts below, which are taken from these lists.
	if (mesh->vertices.count == 0) mesh->vertices = mesh->vertex_position.values;
	if (mesh->vertex_indices.count == 0) mesh->vertex_indices = mesh->vertex_position.indices;

	// A zero count means not yet known, while a nonzero one set earlier has to agree with the list
	// it describes.
	orvoi_assert((mesh->num_vertices) == 0 || (mesh->num_vertices) == (mesh->vertices.count));
	orvoi_assert((mesh->num_indices) == 0 || (mesh->num_indices) == (mesh->vertex_indices.count));
	orvoi_assert((mesh->num_faces) == 0 || (mesh->num_faces) == (mesh->faces.count));
	mesh->num_vertices = mesh->vertices.count;
	mesh->num_indices = mesh->vertex_indices.count;
	mesh->num_faces = mesh->faces.count;

	// Faces are recounted if either figure is missing. The three bad-face counters are indexed by
	// corner count: 0 for empty, 1 for point and 2 for line faces.
	if (mesh->num_triangles == 0 || mesh->max_face_triangles == 0) {
		orvoi_face_counts counts = {};
		for (const orvo_face &face : mesh->faces) orvoi_count_face(&counts, face.num_indices);
		size_t num_triangles = counts.num_triangles, max_face_triangles = counts.max_face_triangles;
		size_t *num_bad_faces = counts.num_bad;
		orvoi_assert((mesh->num_triangles) == 0 || (mesh->num_triangles) == (num_triangles));
		orvoi_assert((mesh->max_face_triangles) == 0 || (mesh->max_face_triangles) == (max_face_triangles));
		orvoi_assert((mesh->num_empty_faces) == 0 || (mesh->num_empty_faces) == (num_bad_faces[0]));
		orvoi_assert((mesh->num_point_faces) == 0 || (mesh->num_point_faces) == (num_bad_faces[1]));
		orvoi_assert((mesh->num_line_faces) == 0 || (mesh->num_line_faces) == (num_bad_faces[2]));
		mesh->num_triangles = num_triangles;
		mesh->max_face_triangles = max_face_triangles;
		mesh->num_empty_faces = num_bad_faces[0];
		mesh->num_point_faces = num_bad_faces[1];
		mesh->num_line_faces = num_bad_faces[2];
	}

	// Without deformed positions of its own, the mesh reuses its plain positions and normals,
	// sharing their lists, and is flagged as still being in local space.
	if (!mesh->deformed_position.present) {
		mesh->deformed_is_local = true;
		mesh->deformed_position = mesh->vertex_position;
		mesh->deformed_normal = mesh->vertex_normal;
	}

	// Sized by the vertex count, so it can only be done once that has been settled above. A list
	// supplied earlier is kept as it is.
	if (mesh->vertex_first_index.count == 0) {
		uint32_t *first = orvoi_push<uint32_t>(result, mesh->num_vertices);
		if (!first) return orvoi_fail_error(error, nullptr);
		mesh->vertex_first_index = orvo_list<uint32_t>{first, mesh->num_vertices};
		orvoi_update_vertex_first_index(mesh);
	}

	// Attributes stored only on the mesh are wrapped in a single unnamed set, so code that walks
	// the sets finds them too. The set shares the attribute's lists.
	if (mesh->uv_sets.count == 0 && mesh->vertex_uv.present) {
		orvo_uv_set *set = orvoi_push_zero<orvo_uv_set>(result, 1);
		if (!set) return orvoi_fail_error(error, nullptr);
		set->name = orvoi_empty_string;
		set->vertex_uv = mesh->vertex_uv;
		set->vertex_tangent = mesh->vertex_tangent;
		set->vertex_binormal = mesh->vertex_binormal;
		mesh->uv_sets = orvo_list<orvo_uv_set>{set, 1};
	}
	if (mesh->color_sets.count == 0 && mesh->vertex_color.present) {
		orvo_color_set *set = orvoi_push_zero<orvo_color_set>(result, 1);
		if (!set) return orvoi_fail_error(error, nullptr);
		set->name = orvoi_empty_string;
		set->vertex_color = mesh->vertex_color;
		mesh->color_sets = orvo_list<orvo_color_set>{set, 1};
	}

	orvoi_patch_mesh_reals(mesh);
	return true;
}

// -- Scene stage --------------------------------------------------------------------------------

static void replace_sentinels(orvoi_context *ctx, orvo_list<uint32_t> *indices)
{
	// The comparison is by address, not by content, so a genuine list of zeros is left alone. A
	// list already swapped matches neither marker, which makes a second pass harmless. The
	// assertion holds as long as every marker list was obtained through the functions that record
	// the maximum.
	if (indices->data == orvoi_sentinel_index_zero) {
		orvoi_assert(indices->count <= ctx->build.max_zero_indices);
		indices->data = ctx->build.zero_indices;
	} else if (indices->data == orvoi_sentinel_index_consecutive) {
		orvoi_assert(indices->count <= ctx->build.max_consecutive_indices);
		indices->data = ctx->build.consecutive_indices;
	}
}

// Every index list that may carry a marker has to be named here; one left out would keep pointing
// at a single element while claiming a larger count.
static void replace_mesh_sentinels(orvoi_context *ctx, orvo_mesh *mesh)
{
	replace_sentinels(ctx, &mesh->vertex_position.indices);
	replace_sentinels(ctx, &mesh->vertex_normal.indices);
	replace_sentinels(ctx, &mesh->vertex_uv.indices);
	replace_sentinels(ctx, &mesh->vertex_tangent.indices);
	replace_sentinels(ctx, &mesh->vertex_binormal.indices);
	replace_sentinels(ctx, &mesh->vertex_color.indices);
	replace_sentinels(ctx, &mesh->vertex_crease.indices);
	replace_sentinels(ctx, &mesh->deformed_position.indices);
	replace_sentinels(ctx, &mesh->deformed_normal.indices);
	replace_sentinels(ctx, &mesh->vertex_indices);
	replace_sentinels(ctx, &mesh->vertex_first_index);
	replace_sentinels(ctx, &mesh->face_material);
	replace_sentinels(ctx, &mesh->face_group);
	for (orvo_uv_set &set : mesh->uv_sets) {
		replace_sentinels(ctx, &set.vertex_uv.indices);
		replace_sentinels(ctx, &set.vertex_tangent.indices);
		replace_sentinels(ctx, &set.vertex_binormal.indices);
	}
	for (orvo_color_set &set : mesh->color_sets) replace_sentinels(ctx, &set.vertex_color.indices);
	if (mesh->face_group_parts.count == 1) replace_sentinels(ctx, &mesh->face_group_parts[0].face_indices);
}

// The shared all-zero and 0, 1, 2, ... arrays, long enough for every
// reader's request and for the per-face lists made here.
static bool make_shared_indices(orvoi_context *ctx)
{
	orvoi_scene_state *build = &ctx->build;
	// The face numbers 0, 1, 2, ... serve only as the face list of a mesh's
	// single part; without parts a large mesh need not pay for them.
	bool build_parts = !ctx->opts.omit_material_parts && !ctx->opts.skip_geometry;
	// The maxima must be raised before allocating, because later steps take per-face lists
	// straight from these arrays without checking. If readers asked for at most 100 zeros and one
	// mesh has 250 faces, the zero array gets 250 entries.
	for (orvo_mesh *mesh : build->scene.meshes) {
		if (mesh->faces.count > build->max_zero_indices) build->max_zero_indices = mesh->faces.count;
		if (build_parts && mesh->faces.count > build->max_consecutive_indices) {
			build->max_consecutive_indices = mesh->faces.count;
		}
	}
	uint32_t *zero = orvoi_push_zero<uint32_t>(&ctx->result, build->max_zero_indices);
	uint32_t *consecutive = orvoi_push<uint32_t>(&ctx->result, build->max_consecutive_indices);
	if (!zero || !consecutive) return orvoi_fail(ctx, nullptr);
	for (size_t i = 0; i < build->max_consecutive_indices; i++) consecutive[i] = (uint32_t)i;
	build->zero_indices = zero;
	build->consecutive_indices = consecutive;
	return true;
}

// Collects materials joined object to object; a connection that names a property at either end is
// ignored. Failure is reported through the flag, since an empty list is also a valid result. The
// counting and filling passes use the same test, so the list fits exactly.
static orvo_list<orvo_material *> connected_materials(orvoi_context *ctx, orvo_element *element, bool *ok)
{
	size_t count = 0;
	for (const orvo_connection &c : element->dst_connections) {
		if (c.src->type == ORVO_ELEMENT_MATERIAL && c.src_prop.length == 0 && c.dst_prop.length == 0) count++;
	}
	*ok = true;
	if (count == 0) return orvoi_empty_list<orvo_material *>();
	orvo_material **list = orvoi_push<orvo_material *>(&ctx->result, count);
	if (!list) {
		*ok = orvoi_fail(ctx, nullptr);
		return orvoi_empty_list<orvo_material *>();
	}
	size_t n = 0;
	for (const orvo_connection &c : element->dst_connections) {
		if (c.src->type == ORVO_ELEMENT_MATERIAL && c.src_prop.length == 0 && c.dst_prop.length == 0) {
			list[n++] = (orvo_material *)c.src;
		}
	}
	return orvo_list<orvo_material *>{list, n};
}

// A mesh's materials: its own connections, or else those of the node that
// carries it (FBX connects materials to models). Nodes with fewer materials
// than the mesh get the mesh's remaining ones.
static bool assign_materials(orvoi_context *ctx, orvo_mesh *mesh)
{
	bool ok = true;
	mesh->materials = connected_materials(ctx, &mesh->element, &ok);
	if (!ok) return false;
	// Only the first instance decides the mesh's fallback materials. A geometry transform helper
	// is stepped over to its parent, whose list is then shared with the mesh, so node materials
	// must be filled in before this stage.
	if (mesh->materials.count == 0 && mesh->element.instance_nodes.count > 0) {
		orvo_node *node = mesh->element.instance_nodes[0];
		if (node->is_geometry_transform_helper && node->parent) node = node->parent;
		mesh->materials = node->materials;
	}
	size_t count = mesh->materials.count;
	// A node holding A under a mesh with X, Y, Z ends up with A, Y, Z. The result goes into a new
	// array, so a list shared with another owner is not altered. Nodes with at least as many
	// materials as the mesh are left alone.
	for (orvo_node *node : mesh->element.instance_nodes) {
		size_t own = node->materials.count;
		if (own >= count) continue;
		orvo_material **list = orvoi_push<orvo_material *>(&ctx->result, count);
		if (!list) return orvoi_fail(ctx, nullptr);
		for (size_t i = 0; i < own; i++) list[i] = node->materials[i];
		for (size_t i = own; i < count; i++) list[i] = mesh->materials[i];
		node->materials = orvo_list<orvo_material *>{list, count};
	}
	return true;
}

static bool build_material_parts(orvoi_context *ctx, orvo_mesh *mesh)
{
	bool build_parts = !ctx->opts.omit_material_parts && !ctx->opts.skip_geometry;
	size_t num_materials = mesh->materials.count;
	// With two or more materials the faces must be sorted out per material, and the call is made
	// even when no parts are wanted. Otherwise a single part covers the whole mesh, even one with
	// no material.
	if (num_materials >= 2) {
		if (!orvoi_finalize_mesh_material(&ctx->result, ctx, mesh, build_parts)) return false;
	} else if (build_parts) {
		orvo_mesh_part *part = orvoi_push_zero<orvo_mesh_part>(&ctx->result, 1);
		uint32_t *usage = orvoi_push_zero<uint32_t>(&ctx->result, 1);
		if (!part || !usage) return orvoi_fail(ctx, nullptr);
		// The mesh totals are reused as the part's counts, so the mesh must have been completed
		// first.
		orvoi_face_counts counts = {mesh->num_faces, mesh->num_triangles, mesh->max_face_triangles,
		                      {mesh->num_empty_faces, mesh->num_point_faces, mesh->num_line_faces}};
		orvoi_set_part_counts(part, &counts);
		// The shared array is long enough because its maximum was raised to each mesh's face count
		// under the same option test. The one zeroed usage entry refers to part 0.
		part->face_indices = orvo_list<uint32_t>{ctx->build.consecutive_indices, mesh->num_faces};
		mesh->material_parts = orvo_list<orvo_mesh_part>{part, 1};
		mesh->parts_by_usage = orvo_list<uint32_t>{usage, 1};
	}
	// With one material any earlier per-face list is replaced by zeros, so no face can refer to a
	// material that is not there; with none the list is emptied.
	if (num_materials == 1) {
		mesh->face_material = orvo_list<uint32_t>{ctx->build.zero_indices, mesh->num_faces};
	} else if (num_materials == 0) {
		mesh->face_material = orvoi_empty_list<uint32_t>();
	}
	return true;
}

// The deformers connected to the mesh, per kind and all together, in
// connection order.
static bool assign_deformers(orvoi_context *ctx, orvo_mesh *mesh)
{
	static constexpr orvo_element_type kinds[] = {ORVO_ELEMENT_SKIN_DEFORMER, ORVO_ELEMENT_BLEND_DEFORMER,
	                                              ORVO_ELEMENT_CACHE_DEFORMER};
	orvo_list<orvo_element *> *lists[] = {&mesh->skin_deformers, &mesh->blend_deformers, &mesh->cache_deformers};
	size_t total = 0;
	for (const orvo_connection &c : mesh->element.dst_connections) {
		if (c.src_prop.length != 0 || c.dst_prop.length != 0) continue;
		for (orvo_element_type kind : kinds) total += c.src->type == kind;
	}
	if (total == 0) return true;
	// One block holds both views: the first half lists all deformers in connection order, the
	// second half groups them by kind. Connections blend B, skin S1, cache C, skin S2 take eight
	// slots: B, S1, C, S2, then S1, S2, B, C.
	orvo_element **all = orvoi_push<orvo_element *>(&ctx->result, total * 2);
	if (!all) return orvoi_fail(ctx, nullptr);
	mesh->deformers = orvo_list<orvo_element *>{all, 0};
	orvo_element **next = all + total;
	// The kinds and the list pointers are paired by position, so the two arrays must keep the same
	// order. Each kind's slice starts where the previous one ended.
	for (size_t k = 0; k < 3; k++) {
		*lists[k] = orvo_list<orvo_element *>{next, 0};
		for (const orvo_connection &c : mesh->element.dst_connections) {
			if (c.src_prop.length != 0 || c.dst_prop.length != 0 || c.src->type != kinds[k]) continue;
			next[lists[k]->count++] = c.src;
		}
		next += lists[k]->count;
	}
	for (const orvo_connection &c : mesh->element.dst_connections) {
		if (c.src_prop.length != 0 || c.dst_prop.length != 0) continue;
		for (orvo_element_type kind : kinds) {
			if (c.src->type == kind) all[mesh->deformers.count++] = c.src;
		}
	}
	return true;
}

// Earlier steps may return without touching a list, as happens for a mesh without deformers, so
// this runs after them. It tests the data pointer rather than the count, leaving any list that
// already has storage.
static void complete_empty_lists(orvo_mesh *mesh)
{
	orvo_list<orvo_material *> *lists[] = {&mesh->materials};
	for (auto *list : lists) {
		if (!list->data) *list = orvoi_empty_list<orvo_material *>();
	}
	if (!mesh->material_parts.data) mesh->material_parts = orvoi_empty_list<orvo_mesh_part>();
	if (!mesh->face_group_parts.data) mesh->face_group_parts = orvoi_empty_list<orvo_mesh_part>();
	if (!mesh->parts_by_usage.data) mesh->parts_by_usage = orvoi_empty_list<uint32_t>();
	if (!mesh->face_material.data) mesh->face_material = orvoi_empty_list<uint32_t>();
	if (!mesh->face_groups.data) mesh->face_groups = orvoi_empty_list<orvo_face_group>();
	if (!mesh->uv_sets.data) mesh->uv_sets = orvoi_empty_list<orvo_uv_set>();
	if (!mesh->color_sets.data) mesh->color_sets = orvoi_empty_list<orvo_color_set>();
	orvo_list<orvo_element *> *deformers[] = {&mesh->skin_deformers, &mesh->blend_deformers, &mesh->cache_deformers,
	                                          &mesh->deformers};
	for (auto *list : deformers) {
		if (!list->data) *list = orvoi_empty_list<orvo_element *>();
	}
}

bool orvoi_finalize_scene_meshes(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	// This comes first because both the marker swap and the material step read the shared arrays.
	if (!make_shared_indices(ctx)) return false;

	size_t max_face_triangles = 0;
	for (orvo_mesh *mesh : scene->meshes) {
		if (!mesh->vertex_position.present && !ctx->opts.permit_missing_positions) {
			// Corners without positions cannot be placed anywhere.
			if (mesh->vertex_position.indices.count > 0 || mesh->vertex_indices.count > 0 || mesh->num_indices > 0) {
				// The three corner counts may disagree while the mesh is incomplete, so the
				// message reports the largest.
				size_t corners = mesh->num_indices;
				if (mesh->vertex_indices.count > corners) corners = mesh->vertex_indices.count;
				if (mesh->vertex_position.indices.count > corners) corners = mesh->vertex_position.indices.count;
				const orvo_string &name = mesh->element.name;
				return orvoi_failf(ctx, "$Bad mesh positions", "%zu corners without positions in mesh \"%s\"", corners,
				                   name.length > 0 ? name.data : "");
			}
			// A mesh with no corners at all is accepted: its positions count as present but empty,
			// which lets the later steps treat it like any other mesh.
			mesh->vertex_position.present = true;
			mesh->vertex_position.values = orvoi_empty_list<orvo_vec3>();
			mesh->vertex_position.indices = orvoi_empty_list<uint32_t>();
			mesh->vertex_position.one_per_vertex = true;
			mesh->deformed_position = mesh->vertex_position;
		}

		// The swap must precede completion, which copies index lists between attributes and walks
		// the corners. A marker left in place would be read beyond its single element.
		replace_mesh_sentinels(ctx, mesh);
		if (!orvoi_finalize_mesh(&ctx->result, &ctx->error, mesh)) return false;

		if (!mesh->vertex_normal.present && ctx->opts.compute_missing_normals && mesh->vertex_position.present) {
			if (!orvoi_generate_normals(ctx, mesh)) return false;
		}
		// The first set is authoritative, so the mesh-level attributes are made to mirror it.
		// Completion has already set the reals per value on the sets, and the copies carry that
		// along.
		if (mesh->uv_sets.count > 0) {
			mesh->vertex_uv = mesh->uv_sets[0].vertex_uv;
			mesh->vertex_tangent = mesh->uv_sets[0].vertex_tangent;
			mesh->vertex_binormal = mesh->uv_sets[0].vertex_binormal;
		}
		if (mesh->color_sets.count > 0) mesh->vertex_color = mesh->color_sets[0].vertex_color;

		if (!assign_materials(ctx, mesh)) return false;
		if (!build_material_parts(ctx, mesh)) return false;
		if (!assign_deformers(ctx, mesh)) return false;
		complete_empty_lists(mesh);

		// The scene keeps the largest value over its meshes: 2, 6 and 4 give 6, and a scene
		// without meshes gives 0.
		if (mesh->max_face_triangles > max_face_triangles) max_face_triangles = mesh->max_face_triangles;
	}
	scene->metadata.max_face_triangles = max_face_triangles;
	return true;
}
