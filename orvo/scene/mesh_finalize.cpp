// Mesh finalization: brings every mesh into its finished form. Counts and
// derived lists, the shared index arrays that stand for all-zero and
// 0, 1, 2, ... lists, normals on request, materials and per-material face
// parts, face groups, and the reversal of face winding.

#include "orvo/scene/finalize.h"
#include "orvo/scene/sort.h"

#include <math.h>

// Turns meshes into complete ones, with orvoi_finalize_scene_meshes as the driver: it builds the
// shared index arrays, then takes each mesh through sentinel replacement, derived counts and
// lists, optional normals, materials with their parts, and deformers. Until the shared arrays
// exist, an all-zero or consecutive list is only a sentinel address plus a length, and the context
// tracks the longest length asked for. Face grouping and winding reversal are separate entry
// points that also accept sentinel lists. Data that stays with a mesh goes to a result buffer,
// while working arrays live in a mesh_scratch that wrapper functions release.
uint32_t orvoi_sentinel_index_zero[1];
// One element is enough because only the address matters. A list pointing here may have a count
// far above one, so its data must go through index_at or an address comparison until
// replace_sentinels has run.
uint32_t orvoi_sentinel_index_consecutive[1];

orvo_list<uint32_t> orvoi_zero_index_list(orvoi_context *ctx, size_t count)
{
	// Keeps a high-water mark, not a sum: requests of 10, 500 and 20 entries leave 500, and
	// make_shared_indices later allocates one array that serves all three.
	if (count > ctx->build.max_zero_indices) ctx->build.max_zero_indices = count;
	return orvo_list<uint32_t>{orvoi_sentinel_index_zero, count};
}

orvo_list<uint32_t> orvoi_consecutive_index_list(orvoi_context *ctx, size_t count)
{
	if (count > ctx->build.max_consecutive_indices) ctx->build.max_consecutive_indices = count;
	return orvo_list<uint32_t>{orvoi_sentinel_index_consecutive, count};
}

// Scratch arrays of one mesh routine, given back when the routine ends so
// that temporary memory does not grow with the number of meshes.
struct mesh_scratch {
	orvoi_context *ctx;
	// Fixed capacity, checked in scratch_alloc. The largest user here, normal generation with edge
	// smoothing, takes 12 blocks.
	void *blocks[24];
	// Sizes in bytes, kept because the release has to pass the size back and the element type is
	// no longer known there.
	size_t bytes[24];
	size_t count;
};

template <typename T> static T *scratch_alloc(mesh_scratch *s, size_t n)
{
	// Checked before allocating, so a block is not obtained that could not be recorded for
	// release.
	orvoi_assert(s->count < 24);
	T *block = orvoi_alloc<T>(&s->ctx->ator_tmp, n);
	if (!block) {
		// The failure is recorded in the context here, which is why callers of scratch_alloc
		// return plain false without reporting again.
		orvoi_fail(s->ctx, nullptr);
		return nullptr;
	}
	s->blocks[s->count] = block;
	s->bytes[s->count] = n * sizeof(T);
	s->count++;
	return block;
}

static void scratch_release(mesh_scratch *s)
{
	// Blocks go back newest first. Sizes were stored in bytes, hence the element size of 1.
	for (size_t i = s->count; i-- > 0;) orvoi_free_size(&s->ctx->ator_tmp, 1, s->blocks[i], s->bytes[i]);
	// With the count at zero the scratch can be used again, and a second release does nothing.
	s->count = 0;
}

// Reads entry `i` of an index list that may still be a sentinel.
static uint32_t index_at(const uint32_t *data, size_t i)
{
	// The address is tested before any read, because the sentinel arrays hold a single element.
	// Lists that already point to the context's shared arrays need no case of their own: those
	// hold real values and fall through to the plain read.
	if (data == orvoi_sentinel_index_zero) return 0;
	if (data == orvoi_sentinel_index_consecutive) return (uint32_t)i;
	return data[i];
}

// Counts one face of `num_corners` corners the way meshes and parts count
// them: triangles for polygons, separate counts for degenerate faces.
struct face_counts {
	size_t num_faces;
	size_t num_triangles;
	size_t max_face_triangles;
	size_t num_bad[3]; // faces of 0, 1 and 2 corners
};

static void count_face(face_counts *counts, uint32_t num_corners)
{
	counts->num_faces++;
	if (num_corners >= 3) {
		// A polygon of n corners makes n - 2 triangles: 1 for a triangle, 2 for a quad, 4 for a
		// hexagon.
		size_t triangles = num_corners - 2;
		counts->num_triangles += triangles;
		if (triangles > counts->max_face_triangles) counts->max_face_triangles = triangles;
	} else {
		// Here num_corners is 0, 1 or 2, so it indexes the three counters directly.
		counts->num_bad[num_corners]++;
	}
}

// Copies only the counts. The part's index and face list are left to the caller, and
// max_face_triangles has no place in a part.
static void set_part_counts(orvo_mesh_part *part, const face_counts *counts)
{
	part->num_faces = counts->num_faces;
	part->num_triangles = counts->num_triangles;
	part->num_empty_faces = counts->num_bad[0];
	part->num_point_faces = counts->num_bad[1];
	part->num_line_faces = counts->num_bad[2];
}

// -- Completing one mesh -----------------------------------------------------------

void orvoi_update_vertex_first_index(orvo_mesh *mesh)
{
	// The list must already have its storage and its count, as this only fills it. That lets the
	// winding reversal call it again after corners have moved.
	uint32_t *first = mesh->vertex_first_index.data;
	size_t num_vertices = mesh->vertex_first_index.count;
	// UINT32_MAX stays in place for a vertex that no corner uses.
	for (size_t i = 0; i < num_vertices; i++) first[i] = UINT32_MAX;
	const uint32_t *indices = mesh->vertex_indices.data;
	for (size_t i = 0; i < mesh->vertex_indices.count; i++) {
		uint32_t v = index_at(indices, i);
		// Corners are visited in ascending order and only the first hit is stored; corners naming
		// a vertex out of range are skipped. With 4 vertices and indices 2, 0, 2 the result is 1,
		// UINT32_MAX, 0, UINT32_MAX.
		if (v < num_vertices && first[v] == UINT32_MAX) first[v] = (uint32_t)i;
	}
}

// Sets how many reals make up one value of each attribute, whether or not the attribute is
// present. The sets hold their own attribute copies and so are patched separately.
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

// Fills in only what is still empty or zero and asserts that counts given beforehand agree with
// the lists. It reports through an error object instead of the context, so it can run with nothing
// but a buffer and a mesh.
bool orvoi_finalize_mesh(orvoi_buf *result, orvo_error *error, orvo_mesh *mesh)
{
	// The list shares its storage with the position attribute; nothing is copied. Code that later
	// gives the position indices new storage must set vertex_indices again, as flip_winding does.
	if (mesh->vertices.count == 0) mesh->vertices = mesh->vertex_position.values;
	if (mesh->vertex_indices.count == 0) mesh->vertex_indices = mesh->vertex_position.indices;

	// Zero means the count was not supplied. Any other value has to match the list it describes.
	orvoi_assert((mesh->num_vertices) == 0 || (mesh->num_vertices) == (mesh->vertices.count));
	orvoi_assert((mesh->num_indices) == 0 || (mesh->num_indices) == (mesh->vertex_indices.count));
	orvoi_assert((mesh->num_faces) == 0 || (mesh->num_faces) == (mesh->faces.count));
	mesh->num_vertices = mesh->vertices.count;
	mesh->num_indices = mesh->vertex_indices.count;
	mesh->num_faces = mesh->faces.count;

	// A mesh with no faces, or only degenerate ones, has true totals of zero and is simply counted
	// again. When both totals are supplied, the empty, point and line counts are kept as given.
	if (mesh->num_triangles == 0 || mesh->max_face_triangles == 0) {
		face_counts counts = {};
		for (const orvo_face &face : mesh->faces) count_face(&counts, face.num_indices);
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

	// Without deformed data the deformed attributes mirror the plain ones. Normals may still be
	// absent at this moment, so generating them later has to refresh deformed_normal too.
	if (!mesh->deformed_position.present) {
		mesh->deformed_is_local = true;
		mesh->deformed_position = mesh->vertex_position;
		mesh->deformed_normal = mesh->vertex_normal;
	}

	// Relies on num_vertices and vertex_indices, both settled above.
	if (mesh->vertex_first_index.count == 0) {
		uint32_t *first = orvoi_push<uint32_t>(result, mesh->num_vertices);
		if (!first) return orvoi_fail_error(error, nullptr);
		mesh->vertex_first_index = orvo_list<uint32_t>{first, mesh->num_vertices};
		orvoi_update_vertex_first_index(mesh);
	}

	// A mesh with UVs but no sets gets one unnamed set that shares the mesh's attributes, so code
	// that walks uv_sets finds them as well.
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

	// Comes after the sets are created, so that a set made just above gets its value sizes too.
	orvoi_patch_mesh_reals(mesh);
	return true;
}

// -- Material parts ----------------------------------------------------------------

static bool finalize_mesh_material(mesh_scratch *scratch, orvoi_buf *result, orvoi_context *ctx, orvo_mesh *mesh,
                                   bool build_parts)
{
	// Does two jobs: makes sure each face names an existing material, and, when build_parts is
	// set, sorts the faces into one part per material. Without parts only the first job is done.
	size_t num_materials = mesh->materials.count;
	size_t num_faces = mesh->num_faces;
	orvo_mesh_part *parts = nullptr;
	if (build_parts) {
		parts = orvoi_push_zero<orvo_mesh_part>(result, num_materials);
		if (!parts) return orvoi_fail(ctx, nullptr);
		mesh->material_parts = orvo_list<orvo_mesh_part>{parts, num_materials};
	}
	orvoi_assert(!parts || (mesh->material_parts.count == num_materials) ||
	             (mesh->material_parts.count == 1 && num_materials == 0));

	// Clamping writes into the list: a shared list must become the mesh's
	// own first.
	uint32_t *face_material = mesh->face_material.count > 0 ? mesh->face_material.data : nullptr;
	if (face_material && (face_material == ctx->build.consecutive_indices ||
	                      face_material == orvoi_sentinel_index_consecutive)) {
		// Only the data pointer is replaced, the count stays. Writing a corrected entry into the
		// shared consecutive array would change it for the other lists that use it.
		uint32_t *own = orvoi_push<uint32_t>(result, num_faces);
		if (!own) return orvoi_fail(ctx, nullptr);
		for (size_t i = 0; i < num_faces; i++) own[i] = (uint32_t)i;
		face_material = own;
		mesh->face_material.data = own;
	}

	face_counts *counts = nullptr;
	if (parts) {
		counts = scratch_alloc<face_counts>(scratch, num_materials);
		if (!counts) return false;
		memset(counts, 0, num_materials * sizeof(face_counts));
	}
	for (size_t f = 0; f < num_faces; f++) {
		uint32_t m = 0;
		// For the all-zero lists m stays 0 and nothing is read or written, which is why they need
		// no copy of their own above.
		if (face_material && face_material != orvoi_sentinel_index_zero && face_material != ctx->build.zero_indices) {
			m = face_material[f];
			if (m >= num_materials) {
				m = 0;
				// The correction is stored, not just used locally, because the passes below read
				// the list again and index the parts with it unchecked. With 3 materials, a face
				// naming material 7 ends up with 0.
				face_material[f] = 0;
			}
		}
		// Counting happens after the correction, so the totals match the slices that are filled
		// later.
		if (counts) count_face(&counts[m], mesh->faces[f].num_indices);
	}
	if (!parts) return true;

	// One array holds every part's face list as consecutive slices; a
	// second pass appends each face to its part, so every list ascends.
	uint32_t *face_indices = orvoi_push<uint32_t>(result, num_faces);
	uint32_t *usage = orvoi_push<uint32_t>(result, num_materials);
	// Holds the lowest face number of each material, or UINT32_MAX for a material no face uses.
	uint32_t *first_face = scratch_alloc<uint32_t>(scratch, num_materials);
	if (!face_indices || !usage) return orvoi_fail(ctx, nullptr);
	if (!first_face) return false;
	size_t offset = 0;
	for (size_t m = 0; m < num_materials; m++) {
		parts[m].index = (uint32_t)m;
		set_part_counts(&parts[m], &counts[m]);
		// The slice starts with count 0, and the count doubles as the write position below. For
		// face materials 1, 0, 1 the part sizes are 1 and 2, the slices start at 0 and 1, and the
		// shared array ends up as 1, 0, 2.
		parts[m].face_indices = orvo_list<uint32_t>{face_indices + offset, 0};
		offset += counts[m].num_faces;
		first_face[m] = UINT32_MAX;
	}
	for (size_t f = 0; f < num_faces; f++) {
		uint32_t m = face_material ? index_at(face_material, f) : 0;
		if (face_material == ctx->build.zero_indices) m = 0;
		orvo_mesh_part *part = &parts[m];
		if (first_face[m] == UINT32_MAX) first_face[m] = (uint32_t)f;
		// Cannot run into the next slice, since each part receives exactly the number of faces
		// counted for it above.
		part->face_indices.data[part->face_indices.count++] = (uint32_t)f;
	}

	// Parts in use first, in the order of their first face; unused parts
	// after them in number order.
	size_t n = 0;
	for (size_t f = 0; f < num_faces; f++) {
		uint32_t m = face_material ? index_at(face_material, f) : 0;
		if (face_material == ctx->build.zero_indices) m = 0;
		// A material in use has exactly one first face, so it is entered once. For face materials
		// 1, 0, 1 this gives the usage order 1, 0.
		if (first_face[m] == (uint32_t)f) usage[n++] = m;
	}
	for (size_t m = 0; m < num_materials; m++) {
		// Adds the materials skipped above, which brings n to num_materials: the list is a
		// permutation of all part numbers.
		if (first_face[m] == UINT32_MAX) usage[n++] = (uint32_t)m;
	}
	mesh->parts_by_usage = orvo_list<uint32_t>{usage, num_materials};
	return true;
}

// Owns the scratch arrays, so the worker can return early from any point without cleaning up.
bool orvoi_finalize_mesh_material(orvoi_buf *result, orvoi_context *ctx, orvo_mesh *mesh, bool build_parts)
{
	mesh_scratch scratch = {ctx, {}, {}, 0};
	bool ok = finalize_mesh_material(&scratch, result, ctx, mesh, build_parts);
	scratch_release(&scratch);
	return ok;
}

// -- Face groups -----------------------------------------------------------------------

static bool build_group_parts(orvoi_buf *result, orvo_mesh *mesh, orvo_mesh_part *parts, size_t num_parts)
{
	// Expects face_group to hold part numbers below num_parts, not the raw group numbers of the
	// file. The list may be a sentinel.
	size_t num_faces = mesh->num_faces;
	uint32_t *ids = orvoi_push<uint32_t>(result, num_faces);
	// Nothing is reported here, as one caller reports through the context and the other through an
	// error object.
	if (!ids) return false;
	// The counting below continues from the values found in the parts, so counts left from an
	// earlier call have to go first.
	for (size_t p = 0; p < num_parts; p++) memset(&parts[p], 0, sizeof(parts[p]));
	for (size_t f = 0; f < num_faces; f++) {
		uint32_t group = index_at(mesh->face_group.data, f);
		orvoi_assert(group < num_parts);
		// The part itself holds the running totals: they are loaded, one face is added, and they
		// are stored back. This avoids a separate counter array; the largest face is not kept in
		// parts, hence the 0.
		face_counts counts = {parts[group].num_faces, parts[group].num_triangles, 0,
		                      {parts[group].num_empty_faces, parts[group].num_point_faces,
		                       parts[group].num_line_faces}};
		count_face(&counts, mesh->faces[f].num_indices);
		set_part_counts(&parts[group], &counts);
	}
	uint32_t *face_indices = ids;
	for (size_t p = 0; p < num_parts; p++) {
		parts[p].index = (uint32_t)p;
		parts[p].face_indices = orvo_list<uint32_t>{face_indices, 0};
		// Advances by the part's face count, so the slices follow each other without gaps. A part
		// with no faces gets an empty list and takes no room.
		face_indices += parts[p].num_faces;
	}
	// Holds because each face was counted in exactly one part.
	orvoi_assert(face_indices == ids + num_faces);
	for (size_t f = 0; f < num_faces; f++) {
		orvo_mesh_part *part = &parts[index_at(mesh->face_group.data, f)];
		part->face_indices.data[part->face_indices.count++] = (uint32_t)f;
	}
	return true;
}

static bool assign_face_groups(mesh_scratch *scratch_set, orvoi_buf *result, orvoi_context *ctx, orvo_mesh *mesh,
                               size_t *max_consecutive, bool build_parts)
{
	// Replaces the raw group numbers in face_group by dense indices into face_groups, in place, so
	// the list must be the mesh's own storage. Numbers 7, -1, 7, 3 give the groups -1, 3, 7 and
	// the indices 2, 0, 2, 1.
	size_t num_faces = mesh->num_faces;
	orvoi_assert(mesh->face_group.count == num_faces);
	uint32_t *numbers = mesh->face_group.data;

	// The distinct group numbers, ascending (as the file's signed values).
	int32_t *sorted = scratch_alloc<int32_t>(scratch_set, num_faces);
	int32_t *scratch = scratch_alloc<int32_t>(scratch_set, num_faces);
	if (!sorted || !scratch) return false;
	// The numbers are copied as signed values, so that -1 sorts before 0 and the original list
	// stays readable for the lookup below.
	for (size_t f = 0; f < num_faces; f++) sorted[f] = (int32_t)numbers[f];
	orvoi_stable_sort(sorted, num_faces, scratch, [](int32_t a, int32_t b) { return a < b; });
	size_t num_groups = 0;
	for (size_t f = 0; f < num_faces; f++) {
		// Removes duplicates in place. The write position num_groups never passes the read
		// position f, so no unread entry is overwritten, and the first num_groups entries become
		// the table for the binary search.
		if (num_groups == 0 || sorted[num_groups - 1] != sorted[f]) sorted[num_groups++] = sorted[f];
	}

	orvo_face_group *groups = orvoi_push<orvo_face_group>(result, num_groups);
	if (!groups) return orvoi_fail(ctx, nullptr);
	for (size_t g = 0; g < num_groups; g++) groups[g] = orvo_face_group{sorted[g], orvoi_empty_string};
	mesh->face_groups = orvo_list<orvo_face_group>{groups, num_groups};

	// Files repeat a handful of group numbers over many faces: a small
	// cache in front of the binary search.
	struct cache_slot {
		int32_t id;
		// UINT32_MAX marks an unused slot. The id cannot do this, because 0 may be a real group
		// number.
		uint32_t index;
	};
	cache_slot cache[256];
	for (cache_slot &slot : cache) slot = cache_slot{0, UINT32_MAX};
	for (size_t f = 0; f < num_faces; f++) {
		int32_t id = (int32_t)numbers[f];
		// The multiplication wraps at 32 bits and its top eight bits select one of the 256 slots:
		// id 0 goes to slot 0 and id 1 to slot 158.
		cache_slot *slot = &cache[(uint32_t)id * 2654435761u >> 24];
		// Two ids can share a slot, so the stored id is compared as well. The later id then
		// replaces the earlier one, which costs another search but does not change the result.
		if (slot->index == UINT32_MAX || slot->id != id) {
			size_t lo = 0, hi = num_groups;
			// Finds the first entry not below id. The table was built from these same numbers, so
			// the id is present and the search cannot end at num_groups.
			while (lo < hi) {
				size_t mid = (lo + hi) / 2;
				if (sorted[mid] < id) lo = mid + 1;
				else hi = mid;
			}
			uint32_t index = (uint32_t)lo;
			orvoi_assert(index < num_groups);
			*slot = cache_slot{id, index};
		}
		numbers[f] = slot->index;
	}

	// With a single group every index is 0, so the list becomes a sentinel and the request is
	// noted in the context. replace_sentinels later points it to the shared array.
	if (num_groups == 1) {
		mesh->face_group = orvoi_zero_index_list(ctx, num_faces);
	}
	if (!build_parts) return true;

	orvo_mesh_part *parts = orvoi_push_zero<orvo_mesh_part>(result, num_groups);
	if (!parts) return orvoi_fail(ctx, nullptr);
	mesh->face_group_parts = orvo_list<orvo_mesh_part>{parts, num_groups};
	if (num_groups == 1) {
		// The only part covers the whole mesh and takes over its totals, so the mesh's face counts
		// must be set before face groups are assigned.
		face_counts counts = {num_faces, mesh->num_triangles, 0,
		                      {mesh->num_empty_faces, mesh->num_point_faces, mesh->num_line_faces}};
		set_part_counts(&parts[0], &counts);
		// Also a sentinel; replace_mesh_sentinels looks for it exactly when a mesh has one group
		// part.
		parts[0].face_indices = orvoi_consecutive_index_list(ctx, num_faces);
		// The caller may pass null. Otherwise its maximum is raised to cover this list, never
		// lowered.
		if (max_consecutive && *max_consecutive < num_faces) *max_consecutive = num_faces;
		return true;
	}
	if (!build_group_parts(result, mesh, parts, num_groups)) return orvoi_fail(ctx, nullptr);
	return true;
}

bool orvoi_assign_face_groups(orvoi_buf *result, orvoi_context *ctx, orvo_mesh *mesh, size_t *max_consecutive,
                              bool build_parts)
{
	mesh_scratch scratch = {ctx, {}, {}, 0};
	bool ok = assign_face_groups(&scratch, result, ctx, mesh, max_consecutive, build_parts);
	scratch_release(&scratch);
	return ok;
}

// Recomputes the group parts from the current faces and face_group, keeping the number of parts.
// With allocate set the results go to a new array and the old parts stay as they were; otherwise
// the existing parts are overwritten. The face lists get new storage either way.
bool orvoi_update_face_groups(orvoi_buf *result, orvo_error *error, orvo_mesh *mesh, bool allocate)
{
	size_t num_parts = mesh->face_group_parts.count;
	if (allocate) {
		orvo_mesh_part *parts = orvoi_push_zero<orvo_mesh_part>(result, num_parts);
		if (!parts) return orvoi_fail_error(error, nullptr);
		mesh->face_group_parts.data = parts;
	}
	if (!build_group_parts(result, mesh, mesh->face_group_parts.data, num_parts)) {
		return orvoi_fail_error(error, nullptr);
	}
	return true;
}

// -- Normals ------------------------------------------------------------------------------

// An edge of one face, keyed by its two vertices in ascending order, to
// pair it with the same edge of the neighbouring face.
struct edge_key {
	uint32_t lo, hi;
	// The corner where the edge starts; it ends at next_of[corner].
	uint32_t corner;
};

static uint32_t find_root(uint32_t *parent, uint32_t x)
{
	// Each step links the entry to its grandparent, so repeated lookups get shorter. In the chain
	// 5, 3, 1 a lookup of 5 returns 1 and leaves 5 pointing straight at 1. Links lead to smaller
	// corners only, so the loop ends.
	while (parent[x] != x) {
		parent[x] = parent[parent[x]];
		x = parent[x];
	}
	return x;
}

static void join(uint32_t *parent, uint32_t a, uint32_t b)
{
	// Comparing roots instead of the corners themselves makes joining two members of one group do
	// nothing.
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
	// edge_at holds the first mesh edge that starts at each corner. The mesh may store the edge in
	// either direction, so both ends are tried as its start.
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
static bool number_and_sum_normals(mesh_scratch *scratch, orvoi_context *ctx, orvo_mesh *mesh, const uint32_t *face_of,
                                   uint32_t *number, uint32_t *parent, bool joined)
{
	// Expects number to be filled with UINT32_MAX, which still marks the corners without a normal
	// after the first numbering pass. When joined is false, parent is not read and may be null.
	size_t num_indices = mesh->num_indices;
	size_t num_vertices = mesh->num_vertices;
	const uint32_t *vertex_of = mesh->vertex_indices.data;

	// Number the normals vertex by vertex (each vertex's corners in index
	// order), then whatever no polygon reaches in index order.
	// Without joins every corner is its own root and gets a number of its
	// own; no root table is needed.
	uint32_t *root_number = joined ? scratch_alloc<uint32_t>(scratch, num_indices) : nullptr;
	// The extra entry allows a counting sort: sizes are counted one place to the right, and
	// summing them turns entry v into the start of vertex v.
	uint32_t *corner_start = scratch_alloc<uint32_t>(scratch, num_vertices + 1);
	uint32_t *corners_by_vertex = scratch_alloc<uint32_t>(scratch, num_indices);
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
			// Uses each start as a write position and moves it on. For vertices 1, 0, 1 the starts
			// are 0 and 1, and the corners come out as 1, 0, 2. The last entry is not moved and
			// still holds the total for the loop below.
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
		// The first corner visited in a group gives the whole group its number, so numbers follow
		// vertex order and have no gaps.
		if (root_number[root] == UINT32_MAX) root_number[root] = num_normals++;
		number[c] = root_number[root];
	}
	for (size_t c = 0; c < num_indices; c++) {
		// Corners outside polygons, or with a vertex out of range, get a number each so that every
		// index is valid. Those outside polygons receive no face normal and their sum stays zero.
		if (number[c] == UINT32_MAX) number[c] = num_normals++;
	}

	// Values follow one zero value, like every attribute's.
	orvo_vec3 *values = orvoi_push_zero<orvo_vec3>(&ctx->result, (size_t)num_normals + 1);
	// The numbering sits in scratch memory that is released soon, so the mesh gets a copy in the
	// result buffer.
	uint32_t *indices = orvoi_push_copy<uint32_t>(&ctx->result, num_indices, number);
	if (!values || !indices) return orvoi_fail(ctx, nullptr);
	// A joined normal may meet one face at several corners and takes that
	// face once; an unjoined one belongs to a single corner.
	uint32_t *last_face = joined ? scratch_alloc<uint32_t>(scratch, num_normals) : nullptr;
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
				// Remembering only the latest face is enough, because all corners of one face are
				// handled before the next face starts.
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
	// orvoi_finalize_mesh has already copied the then absent normals into the deformed attribute,
	// so the copy must be renewed.
	mesh->deformed_normal = *normal;
	mesh->normals_generated = true;
	return true;
}

static bool generate_normals(mesh_scratch *scratch, orvoi_context *ctx, orvo_mesh *mesh)
{
	size_t num_indices = mesh->num_indices;
	size_t num_vertices = mesh->num_vertices;
	const uint32_t *vertex_of = mesh->vertex_indices.data;
	// Corner numbers are stored in 32 bits with UINT32_MAX as the marker for none, so no real
	// corner may reach that value.
	orvoi_assert(num_indices < UINT32_MAX);

	// Only smoothing data can join corners: without it every corner keeps
	// its own face's normal, and the half-edges, their sort (most of the
	// cost for large meshes) and the joining are all skipped.
	bool use_edges = mesh->edge_smoothing.count > 0;
	// Edge smoothing takes precedence: smoothing per face is looked at only when there is none per
	// edge.
	bool use_faces = !use_edges && mesh->face_smoothing.count > 0;
	bool may_join = use_edges || use_faces;

	uint32_t *face_of = scratch_alloc<uint32_t>(scratch, num_indices);
	uint32_t *number = scratch_alloc<uint32_t>(scratch, num_indices);
	if (!face_of || !number) return false;
	uint32_t *next_of = nullptr, *twin = nullptr, *parent = nullptr;
	edge_key *keys = nullptr, *key_scratch = nullptr;
	if (may_join) {
		next_of = scratch_alloc<uint32_t>(scratch, num_indices);
		twin = scratch_alloc<uint32_t>(scratch, num_indices);
		parent = scratch_alloc<uint32_t>(scratch, num_indices);
		keys = scratch_alloc<edge_key>(scratch, num_indices);
		key_scratch = scratch_alloc<edge_key>(scratch, num_indices);
		if (!next_of || !twin || !parent || !keys || !key_scratch) return false;
	}

	for (size_t i = 0; i < num_indices; i++) {
		face_of[i] = UINT32_MAX;
		number[i] = UINT32_MAX;
	}
	if (may_join) {
		for (size_t i = 0; i < num_indices; i++) {
			// Defaults for corners outside polygons: each follows itself, has no twin and is the
			// root of its own group.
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
			// The last corner wraps round to the first: in a quad starting at corner 4, corner 7
			// is followed by 4.
			uint32_t next = k + 1 < face.num_indices ? c + 1 : face.first_index;
			next_of[c] = next;
			uint32_t a = vertex_of[c], b = vertex_of[next];
			// An edge with a vertex out of range or with two equal ends gets no key, so it has no
			// twin and joins nothing. next_of is set before this test, since it is needed for
			// every polygon corner.
			if (a >= num_vertices || b >= num_vertices || a == b) continue;
			// Ordering the ends gives both sides the same key: the edges 5 to 2 and 2 to 5 both
			// become 2, 5.
			keys[num_keys++] = edge_key{a < b ? a : b, a < b ? b : a, c};
		}
	}
	// Sorting puts equal edges next to each other, so one pass over the runs finds all the pairs.
	orvoi_stable_sort(keys, num_keys, key_scratch, [](const edge_key &x, const edge_key &y) {
		return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi;
	});
	for (size_t i = 0; i < num_keys;) {
		size_t end = i + 1;
		while (end < num_keys && keys[end].lo == keys[i].lo && keys[end].hi == keys[i].hi) end++;
		// Only a manifold edge (two faces, opposite directions) joins faces.
		if (end - i == 2) {
			uint32_t c = keys[i].corner, t = keys[i + 1].corner;
			// The other edge has to end where this one starts, meaning the two faces run along it
			// in opposite directions. Border edges, edges shared by three or more faces, and pairs
			// running the same way keep UINT32_MAX as twin.
			if (vertex_of[c] == vertex_of[next_of[t]]) {
				twin[c] = t;
				twin[t] = c;
			}
		}
		i = end;
	}

	uint32_t *edge_at = nullptr;
	if (use_edges) {
		edge_at = scratch_alloc<uint32_t>(scratch, num_indices);
		if (!edge_at) return false;
		for (size_t i = 0; i < num_indices; i++) edge_at[i] = UINT32_MAX;
		for (size_t e = 0; e < mesh->edges.count; e++) {
			uint32_t a = mesh->edges[e].a;
			// If several edges start at one corner the lowest edge number is kept; edges with a
			// start out of range are ignored.
			if (a < num_indices && edge_at[a] == UINT32_MAX) edge_at[a] = (uint32_t)e;
		}
	}

	// Corners joined by a smooth edge share a normal.
	for (size_t c = 0; c < num_indices; c++) {
		uint32_t t = twin[c];
		// Skips border edges and handles each pair once, from its lower corner.
		if (t == UINT32_MAX || t < c) continue;
		bool smooth = false;
		if (use_edges) {
			uint32_t e = find_mesh_edge(mesh, edge_at, (uint32_t)c, next_of[c]);
			// The mesh may name the edge by the corners of the neighbouring face only, so the
			// twin's side is tried as well.
			if (e == UINT32_MAX) e = find_mesh_edge(mesh, edge_at, t, next_of[t]);
			// If neither side has the edge, e is UINT32_MAX and fails the count test, which leaves
			// the edge sharp.
			smooth = e < mesh->edge_smoothing.count && mesh->edge_smoothing[e];
		} else if (use_faces) {
			// One smooth face of the two is enough to smooth the edge between them.
			uint32_t fc = face_of[c], ft = face_of[t];
			smooth = (fc < mesh->face_smoothing.count && mesh->face_smoothing[fc]) ||
			         (ft < mesh->face_smoothing.count && mesh->face_smoothing[ft]);
		}
		if (!smooth) continue;
		// The twin runs the other way, so opposite ends meet. If c runs from vertex 5 to 2 and t
		// from 2 to 5, then c belongs with the corner after t at vertex 5, and t with the corner
		// after c at vertex 2.
		join(parent, (uint32_t)c, next_of[t]);
		join(parent, next_of[(uint32_t)c], t);
	}

	return number_and_sum_normals(scratch, ctx, mesh, face_of, number, parent, true);
}

bool orvoi_generate_normals(orvoi_context *ctx, orvo_mesh *mesh)
{
	mesh_scratch scratch = {ctx, {}, {}, 0};
	bool ok = generate_normals(&scratch, ctx, mesh);
	scratch_release(&scratch);
	return ok;
}

// -- Winding ---------------------------------------------------------------------------------

static bool flip_winding(mesh_scratch *scratch, orvoi_context *ctx, orvo_mesh *mesh)
{
	// Reverses the corners of each polygon except the first, so 10, 11, 12, 13 becomes 10, 13, 12,
	// 11. Only index lists and corner references change; the attribute values, normals included,
	// keep their direction.
	size_t num_indices = mesh->num_indices;
	const uint32_t *zero = ctx->build.zero_indices;
	const uint32_t *consecutive = ctx->build.consecutive_indices;

	// Each distinct list is reversed once, however many attributes share it.
	orvo_list<uint32_t> *lists[16];
	// An upper bound for the lists added below. The local array covers one UV set and one colour
	// set, 12 + 3 + 1 = 16; larger meshes use scratch memory.
	size_t max_lists = 12 + 3 * mesh->uv_sets.count + mesh->color_sets.count;
	orvo_list<uint32_t> **all = max_lists <= 16 ? lists : scratch_alloc<orvo_list<uint32_t> *>(scratch, max_lists);
	const uint32_t **flipped = scratch_alloc<const uint32_t *>(scratch, max_lists);
	if (!all || !flipped) return false;
	size_t num_lists = 0, num_flipped = 0;
	auto add = [&](orvo_list<uint32_t> *indices) { all[num_lists++] = indices; };
	add(&mesh->vertex_position.indices);
	add(&mesh->vertex_normal.indices);
	add(&mesh->vertex_crease.indices);
	add(&mesh->vertex_uv.indices);
	add(&mesh->vertex_tangent.indices);
	add(&mesh->vertex_binormal.indices);
	add(&mesh->vertex_color.indices);
	add(&mesh->deformed_position.indices);
	add(&mesh->deformed_normal.indices);
	for (orvo_uv_set &set : mesh->uv_sets) {
		add(&set.vertex_uv.indices);
		add(&set.vertex_tangent.indices);
		add(&set.vertex_binormal.indices);
	}
	for (orvo_color_set &set : mesh->color_sets) add(&set.vertex_color.indices);

	uint32_t *own_consecutive = nullptr;
	for (size_t i = 0; i < num_lists; i++) {
		orvo_list<uint32_t> *indices = all[i];
		if (indices->count == 0 || !indices->data) continue;
		// An all-zero list reads the same in both directions, so the shared array can stay in use.
		if (indices->data == zero || indices->data == orvoi_sentinel_index_zero) continue;
		orvoi_assert(indices->count == num_indices);
		if (indices->data == consecutive || indices->data == orvoi_sentinel_index_consecutive) {
			// The shared consecutive array serves other meshes and must not be reversed. One
			// private copy is made on first need and used for all such lists of this mesh, so the
			// check below reverses it once.
			if (!own_consecutive) {
				own_consecutive = orvoi_push<uint32_t>(&ctx->result, num_indices);
				if (!own_consecutive) return orvoi_fail(ctx, nullptr);
				for (size_t k = 0; k < num_indices; k++) own_consecutive[k] = (uint32_t)k;
			}
			indices->data = own_consecutive;
		}
		bool done = false;
		// Reversing a list twice would restore the old order, hence the search for storage already
		// handled.
		for (size_t k = 0; k < num_flipped && !done; k++) done = flipped[k] == indices->data;
		if (done) continue;
		flipped[num_flipped++] = indices->data;
		uint32_t *data = indices->data;
		for (const orvo_face &face : mesh->faces) {
			if (face.num_indices < 3) continue;
			// Starts at the second corner and the last and moves inwards. A triangle swaps its
			// last two corners; in a quad the third corner stays where it is.
			uint32_t *lo = data + face.first_index + 1, *hi = data + face.first_index + face.num_indices - 1;
			for (; lo < hi; lo++, hi--) {
				uint32_t t = *lo;
				*lo = *hi;
				*hi = t;
			}
		}
	}
	// The position indices may have moved to a private copy, and vertex_indices has to follow
	// them.
	mesh->vertex_indices = mesh->vertex_position.indices;

	// The first set is the source for the mesh's own attributes, whose index pointers may now be
	// out of date.
	if (mesh->uv_sets.count > 0) {
		mesh->vertex_uv = mesh->uv_sets[0].vertex_uv;
		mesh->vertex_tangent = mesh->uv_sets[0].vertex_tangent;
		mesh->vertex_binormal = mesh->uv_sets[0].vertex_binormal;
	}
	if (mesh->color_sets.count > 0) mesh->vertex_color = mesh->color_sets[0].vertex_color;
	// Corner positions have changed, so the first corner of a vertex may be a different one.
	if (mesh->vertex_first_index.count > 0) orvoi_update_vertex_first_index(mesh);

	// Edges name corner positions: move them with their corners.
	if (mesh->edges.count > 0) {
		uint32_t *moved = scratch_alloc<uint32_t>(scratch, num_indices);
		if (!moved) return false;
		for (size_t i = 0; i < num_indices; i++) moved[i] = (uint32_t)i;
		for (const orvo_face &face : mesh->faces) {
			for (uint32_t k = 1; k < face.num_indices; k++) {
				// Matches the swaps above: in a quad corner 1 moves to 3, 2 stays and 3 moves to
				// 1. For a line face the formula gives 1 for corner 1, which agrees with such
				// faces not being reversed.
				moved[face.first_index + k] = face.first_index + face.num_indices - k;
			}
		}
		for (orvo_edge &edge : mesh->edges) {
			// Edge ends beyond the corner list have no entry in the table and stay unchanged.
			if (edge.a < num_indices) edge.a = moved[edge.a];
			if (edge.b < num_indices) edge.b = moved[edge.b];
		}
	}
	mesh->winding_reversed = true;
	return true;
}

bool orvoi_flip_winding(orvoi_context *ctx, orvo_mesh *mesh)
{
	mesh_scratch scratch = {ctx, {}, {}, 0};
	bool ok = flip_winding(&scratch, ctx, mesh);
	scratch_release(&scratch);
	return ok;
}

// -- Scene stage --------------------------------------------------------------------------------

static void replace_sentinels(orvoi_context *ctx, orvo_list<uint32_t> *indices)
{
	// Needs the arrays from make_shared_indices. The count is kept, so the shared array must be at
	// least as long as the list, which the assertions check. Lists with data of their own are left
	// alone.
	if (indices->data == orvoi_sentinel_index_zero) {
		orvoi_assert(indices->count <= ctx->build.max_zero_indices);
		indices->data = ctx->build.zero_indices;
	} else if (indices->data == orvoi_sentinel_index_consecutive) {
		orvoi_assert(indices->count <= ctx->build.max_consecutive_indices);
		indices->data = ctx->build.consecutive_indices;
	}
}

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
	replace_sentinels(ctx, &mesh->face_material);
	replace_sentinels(ctx, &mesh->face_group);
	for (orvo_uv_set &set : mesh->uv_sets) {
		replace_sentinels(ctx, &set.vertex_uv.indices);
		replace_sentinels(ctx, &set.vertex_tangent.indices);
		replace_sentinels(ctx, &set.vertex_binormal.indices);
	}
	for (orvo_color_set &set : mesh->color_sets) replace_sentinels(ctx, &set.vertex_color.indices);
	// Only a mesh with a single group part uses a sentinel for its face list; with several groups
	// the lists are slices of real data.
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
	// The zero list for a single material and the face list of a single part are made later, after
	// these arrays have been allocated, so their lengths must be included now. If readers asked
	// for 8 zeros and a mesh has 120 faces, 120 are allocated.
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

static orvo_list<orvo_material *> connected_materials(orvoi_context *ctx, orvo_element *element, bool *ok)
{
	size_t count = 0;
	for (const orvo_connection &c : element->dst_connections) {
		// Accepts only connections between whole objects; one that names a property on either end
		// is not a material assignment. The filling loop repeats this test so that it writes
		// exactly count entries.
		if (c.src->type == ORVO_ELEMENT_MATERIAL && c.src_prop.length == 0 && c.dst_prop.length == 0) count++;
	}
	*ok = true;
	// An empty list with ok set means there are no materials; a failed allocation also returns an
	// empty list, so the caller has to look at ok.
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
	if (mesh->materials.count == 0 && mesh->element.instance_nodes.count > 0) {
		orvo_node *node = mesh->element.instance_nodes[0];
		// A geometry transform helper stands between the mesh and its real node, so the materials
		// are taken from its parent.
		if (node->is_geometry_transform_helper && node->parent) node = node->parent;
		mesh->materials = node->materials;
	}
	size_t count = mesh->materials.count;
	for (orvo_node *node : mesh->element.instance_nodes) {
		size_t own = node->materials.count;
		if (own >= count) continue;
		orvo_material **list = orvoi_push<orvo_material *>(&ctx->result, count);
		if (!list) return orvoi_fail(ctx, nullptr);
		for (size_t i = 0; i < own; i++) list[i] = node->materials[i];
		// Positions are kept, so material numbers mean the same on mesh and node: with mesh
		// materials A, B, C and a node that has only X, the node gets X, B, C. A new list is built
		// because the node's old one may also serve as the mesh's.
		for (size_t i = own; i < count; i++) list[i] = mesh->materials[i];
		node->materials = orvo_list<orvo_material *>{list, count};
	}
	return true;
}

static bool build_material_parts(orvoi_context *ctx, orvo_mesh *mesh)
{
	bool build_parts = !ctx->opts.omit_material_parts && !ctx->opts.skip_geometry;
	size_t num_materials = mesh->materials.count;
	if (num_materials >= 2) {
		// Called even when no parts are wanted, because material numbers out of range still have
		// to be corrected.
		if (!orvoi_finalize_mesh_material(&ctx->result, ctx, mesh, build_parts)) return false;
	} else if (build_parts) {
		orvo_mesh_part *part = orvoi_push_zero<orvo_mesh_part>(&ctx->result, 1);
		// The zeroed single entry is already the right order: part 0 is the only part.
		uint32_t *usage = orvoi_push_zero<uint32_t>(&ctx->result, 1);
		if (!part || !usage) return orvoi_fail(ctx, nullptr);
		face_counts counts = {mesh->num_faces, mesh->num_triangles, mesh->max_face_triangles,
		                      {mesh->num_empty_faces, mesh->num_point_faces, mesh->num_line_faces}};
		set_part_counts(part, &counts);
		// make_shared_indices used the same condition on the options, so the consecutive array
		// covers this mesh's faces whenever this branch runs.
		part->face_indices = orvo_list<uint32_t>{ctx->build.consecutive_indices, mesh->num_faces};
		mesh->material_parts = orvo_list<orvo_mesh_part>{part, 1};
		mesh->parts_by_usage = orvo_list<uint32_t>{usage, 1};
	}
	// With one material or none the stored numbers carry no choice, so they are replaced without
	// being read: by shared zeros for one material, by an empty list for none.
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
	// Must stay in the same order as kinds, since one index is used for both.
	orvo_list<orvo_element *> *lists[] = {&mesh->skin_deformers, &mesh->blend_deformers, &mesh->cache_deformers};
	size_t total = 0;
	for (const orvo_connection &c : mesh->element.dst_connections) {
		if (c.src_prop.length != 0 || c.dst_prop.length != 0) continue;
		// The comparison adds 0 or 1, and the kinds differ, so a connection counts at most once.
		for (orvo_element_type kind : kinds) total += c.src->type == kind;
	}
	if (total == 0) return true;
	// One block holds each deformer twice: the first half in connection order, the second grouped
	// by kind. Connections blend, skin, skin give blend, skin, skin in the first half and skin,
	// skin, blend in the second.
	orvo_element **all = orvoi_push<orvo_element *>(&ctx->result, total * 2);
	if (!all) return orvoi_fail(ctx, nullptr);
	mesh->deformers = orvo_list<orvo_element *>{all, 0};
	orvo_element **next = all + total;
	for (size_t k = 0; k < 3; k++) {
		*lists[k] = orvo_list<orvo_element *>{next, 0};
		for (const orvo_connection &c : mesh->element.dst_connections) {
			if (c.src_prop.length != 0 || c.dst_prop.length != 0 || c.src->type != kinds[k]) continue;
			// The list's count is also the write position; the next kind starts right after the
			// last entry written.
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

// Touches only lists whose data pointer is still null, so it has to run after the steps that fill
// materials, parts and deformers.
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
	// Has to succeed before the loop, as the steps below point lists into these arrays.
	if (!make_shared_indices(ctx)) return false;

	size_t max_face_triangles = 0;
	for (orvo_mesh *mesh : scene->meshes) {
		if (!mesh->vertex_position.present && !ctx->opts.permit_missing_positions) {
			// Corners without positions cannot be placed anywhere.
			if (mesh->vertex_position.indices.count > 0 || mesh->vertex_indices.count > 0 || mesh->num_indices > 0) {
				// Any of the three counts may be the only one set, so the message reports the
				// largest.
				size_t corners = mesh->num_indices;
				if (mesh->vertex_indices.count > corners) corners = mesh->vertex_indices.count;
				if (mesh->vertex_position.indices.count > corners) corners = mesh->vertex_position.indices.count;
				const orvo_string &name = mesh->element.name;
				return orvoi_failf(ctx, "$Bad mesh positions", "%zu corners without positions in mesh \"%s\"", corners,
				                   name.length > 0 ? name.data : "");
			}
			// A mesh without any corners is acceptable and gets a present but empty position
			// attribute.
			mesh->vertex_position.present = true;
			mesh->vertex_position.values = orvoi_empty_list<orvo_vec3>();
			mesh->vertex_position.indices = orvoi_empty_list<uint32_t>();
			mesh->vertex_position.one_per_vertex = true;
			mesh->deformed_position = mesh->vertex_position;
		}

		// Done before completion, which copies list pointers into vertex_indices, the deformed
		// attributes and new sets; those copies then start out with real data.
		replace_mesh_sentinels(ctx, mesh);
		if (!orvoi_finalize_mesh(&ctx->result, &ctx->error, mesh)) return false;

		if (!mesh->vertex_normal.present && ctx->opts.compute_missing_normals && mesh->vertex_position.present) {
			// Needs the counts and vertex_indices that orvoi_finalize_mesh has just settled.
			if (!orvoi_generate_normals(ctx, mesh)) return false;
		}
		if (mesh->uv_sets.count > 0) {
			mesh->vertex_uv = mesh->uv_sets[0].vertex_uv;
			mesh->vertex_tangent = mesh->uv_sets[0].vertex_tangent;
			mesh->vertex_binormal = mesh->uv_sets[0].vertex_binormal;
		}
		if (mesh->color_sets.count > 0) mesh->vertex_color = mesh->color_sets[0].vertex_color;

		if (!assign_materials(ctx, mesh)) return false;
		// Chooses its path by the number of materials, so they must have been assigned first.
		if (!build_material_parts(ctx, mesh)) return false;
		if (!assign_deformers(ctx, mesh)) return false;
		complete_empty_lists(mesh);

		if (mesh->max_face_triangles > max_face_triangles) max_face_triangles = mesh->max_face_triangles;
	}
	// The largest face over all meshes: a scene of quads and one pentagon gives 3, a scene without
	// meshes 0.
	scene->metadata.max_face_triangles = max_face_triangles;
	return true;
}
