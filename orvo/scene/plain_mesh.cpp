// Nodes and meshes of the plain formats (see plain_mesh.h).

#include "orvo/scene/plain_mesh.h"

#include "orvo/scene/elements.h"
#include "orvo/scene/finalize.h"

namespace {

// Takes one slot more than asked and returns the address of the second, so index -1 reads as zero.
// Just that front slot is cleared: the caller has to fill all `count` values. A count of 0 still
// gives a non-null pointer, which keeps an empty list distinct from a missing attribute.
template <typename T> T *push_values(orvoi_context *ctx, size_t count)
{
	// Keeps the size in bytes of `count + 1` values within size_t; a count of SIZE_MAX would
	// otherwise wrap to a request for 0 values.
	if (count >= SIZE_MAX / sizeof(T) - 1) {
		orvoi_fail(ctx, "$Out of memory");
		return nullptr;
	}
	T *values = orvoi_push<T>(&ctx->result, count + 1);
	if (!values) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	memset(values, 0, sizeof(T));
	return values + 1;
}

// A parent id of 0 means no parent, which is how the root is made. On success `*fbx_id` holds the
// new node's id, ready for further connections; on failure `*out` is left untouched.
bool add_node(orvoi_context *ctx, uint64_t parent_fbx_id, orvo_string name, uint64_t *fbx_id, orvo_node **out)
{
	orvo_node *node = orvoi_push_synthetic_element<orvo_node>(ctx, fbx_id, nullptr, nullptr, ORVO_ELEMENT_NODE);
	if (!node) return false;
	node->element.name = name;
	// Node ids are recorded in order of creation, so the root has to be added before any mesh
	// node.
	uint32_t *node_id = orvoi_push<uint32_t>(&ctx->content.tmp_node_ids, 1);
	if (!node_id) return orvoi_fail(ctx, nullptr);
	*node_id = node->element.element_id;
	if (parent_fbx_id != 0 && !orvoi_connect_oo(ctx, *fbx_id, parent_fbx_id)) return false;
	*out = node;
	return true;
}

} // namespace

orvo_vec2 *orvoi_push_plain_vec2(orvoi_context *ctx, size_t count) { return push_values<orvo_vec2>(ctx, count); }
orvo_vec3 *orvoi_push_plain_vec3(orvoi_context *ctx, size_t count) { return push_values<orvo_vec3>(ctx, count); }
orvo_vec4 *orvoi_push_plain_vec4(orvoi_context *ctx, size_t count) { return push_values<orvo_vec4>(ctx, count); }

bool orvoi_create_plain_root(orvoi_context *ctx, uint64_t *root_fbx_id)
{
	orvo_node *root = nullptr;
	if (!add_node(ctx, 0, orvo_string{orvoi_empty_char, 0}, root_fbx_id, &root)) return false;
	orvoi_setup_root_node(ctx, root);
	ctx->content.root_id = *root_fbx_id;
	return true;
}

// The lists of `src` are linked, not copied, so they must live as long as the scene and not be
// reused for another mesh.
bool orvoi_add_plain_mesh(orvoi_context *ctx, uint64_t root_fbx_id, const orvoi_plain_mesh *src)
{
	uint64_t node_fbx_id = 0, mesh_fbx_id = 0;
	orvo_node *node = nullptr;
	if (!add_node(ctx, root_fbx_id, src->name, &node_fbx_id, &node)) return false;
	orvo_mesh *mesh = orvoi_push_synthetic_element<orvo_mesh>(ctx, &mesh_fbx_id, nullptr, nullptr, ORVO_ELEMENT_MESH);
	if (!mesh) return false;
	mesh->element.name = src->name;
	if (!orvoi_connect_oo(ctx, mesh_fbx_id, node_fbx_id)) return false;

	// Corners that are the vertices in order share the scene's list of
	// 0, 1, 2, ... instead of a list of their own.
	orvoi_scene_state *build = &ctx->build;
	uint32_t *indices = src->indices;
	if (!indices) {
		// Each vertex is then first used by the corner of its own number.
		indices = orvoi_sentinel_index_consecutive;
		// Keeps the longest length asked for: meshes of 300 and 900 corners leave 900. Corners
		// alone raise it, so without indices the vertices must not outnumber them.
		if (build->max_consecutive_indices < src->num_indices) build->max_consecutive_indices = src->num_indices;
		mesh->vertex_first_index = orvo_list<uint32_t>{orvoi_sentinel_index_consecutive, src->num_vertices};
	}
	orvo_list<uint32_t> index_list = {indices, src->num_indices};
	size_t nv = src->num_vertices;
	mesh->vertex_position = orvo_vertex_vec3{true, {src->positions, nv}, index_list, 3, true, {}};
	if (src->normals) mesh->vertex_normal = orvo_vertex_vec3{true, {src->normals, nv}, index_list, 3, true, {}};
	if (src->uvs) mesh->vertex_uv = orvo_vertex_vec2{true, {src->uvs, nv}, index_list, 2, true, {}};
	// With indices of their own the colours number `num_colors`, not one per vertex, so the
	// per-vertex flag is false here.
	if (src->colors && src->color_indices) {
		orvo_list<uint32_t> color_list = {src->color_indices, src->num_indices};
		mesh->vertex_color = orvo_vertex_vec4{true, {src->colors, src->num_colors}, color_list, 4, false, {}};
	} else if (src->colors) {
		mesh->vertex_color = orvo_vertex_vec4{true, {src->colors, nv}, index_list, 4, true, {}};
	}
	mesh->faces = orvo_list<orvo_face>{src->faces, src->num_faces};
	// No materials: every face has slot 0, from the scene's shared zeros.
	if (build->max_zero_indices < src->num_faces) build->max_zero_indices = src->num_faces;
	mesh->face_material = orvo_list<uint32_t>{orvoi_sentinel_index_zero, src->num_faces};
	// Comes last because the mesh must already have its lists and its node connection.
	return orvoi_finalize_mesh(&ctx->result, &ctx->error, mesh);
}

// With 10 vertices, index 12 becomes 9 when clamped and UINT32_MAX when marked invalid. A failure
// stops at the first bad corner, leaving later ones unexamined.
bool orvoi_fix_plain_indices(orvoi_context *ctx, uint32_t *indices, uint64_t count, uint64_t num_vertices,
                             uint64_t checked)
{
	for (uint64_t i = checked; i < count; i++) {
		if (indices[i] < num_vertices) continue;
		uint64_t bad = indices[i];
		switch (ctx->opts.index_error_handling) {
		case ORVO_INDEX_ERROR_HANDLING_MARK_INVALID: indices[i] = UINT32_MAX; break;
		case ORVO_INDEX_ERROR_HANDLING_KEEP_UNCHECKED: break;
		case ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST:
			// Without vertices there is no last one to clamp to, and 0 - 1 would wrap, so this
			// case fails the load.
			if (num_vertices > 0) {
				indices[i] = (uint32_t)(num_vertices - 1);
				if (!orvoi_warnf(&ctx->warnings, ORVO_WARN_INDEX_CLAMPED, UINT32_MAX, "Clamped index")) return false;
				break;
			}
			[[fallthrough]];
		default:
			return orvoi_failf(ctx, "$Bad index", "corner %zu: vertex %s of %zu", i,
			                   bad == UINT32_MAX ? "out of range" : "past the last", num_vertices);
		}
	}
	return true;
}

void orvoi_plain_scene_settings(orvoi_context *ctx)
{
	orvo_scene_settings *settings = &ctx->build.scene.file_settings;
	settings->meters_per_unit = 0.0;
	settings->original_meters_per_unit = 0.0;
	settings->file_axes = orvo_axis_set{ORVO_AXIS_UNKNOWN, ORVO_AXIS_UNKNOWN, ORVO_AXIS_UNKNOWN};
}
