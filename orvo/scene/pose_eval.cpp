// The pose a mesh's deformers give it: blend shapes at their channels'
// weights first, then the first skin. A skinned vertex is placed by the
// sum over its influences of weight x the bone's world matrix x the
// cluster's geometry-to-bone matrix, so the mesh's own placement does not
// enter (a mesh moved after binding stays where its bones put it); a vertex
// no bone moves follows the mesh's node. There is no cap on the influences
// of a vertex.
//
// The per-vertex work reads only the mesh, the skin and the per-cluster
// matrices and writes only its own output slots, so ranges of vertices
// can be handed to other threads.

#include "orvo/scene/deform.h"

#include "orvo/scene/finalize.h"
#include "orvo/scene/skin_math.h"

namespace {

// The share of keyframe `j` of a channel at weight `w`: linear between
// neighbouring in-between shapes, the first shape scaled from zero, and
// the last segment continued beyond the last shape.
double keyframe_share(const orvo_blend_keyframe *keys, size_t n, size_t j, double w)
{
	if (n == 1 || w <= keys[0].target_weight) {
		if (j != 0 || keys[0].target_weight == 0.0) return 0.0;
		return w / keys[0].target_weight;
	}
	size_t s = 0;
	while (s + 2 < n && keys[s + 1].target_weight <= w) s++;
	double span = keys[s + 1].target_weight - keys[s].target_weight;
	double a = span != 0.0 ? (w - keys[s].target_weight) / span : 1.0;
	if (j == s) return 1.0 - a;
	if (j == s + 1) return a;
	return 0.0;
}

void apply_blend_deformer(const orvo_blend_deformer *deformer, orvo_vec3 *positions, size_t num_vertices)
{
	for (const orvo_blend_channel *channel : deformer->channels) {
		size_t n = channel->keyframes.count;
		if (n == 0 || channel->weight == 0.0) continue;
		for (size_t j = 0; j < n; j++) {
			double share = keyframe_share(channel->keyframes.data, n, j, channel->weight);
			const orvo_blend_shape *shape = channel->keyframes.data[j].shape;
			if (share == 0.0 || !shape) continue;
			for (size_t i = 0; i < shape->num_offsets; i++) {
				uint32_t v = shape->offset_vertices.data[i];
				if (v >= num_vertices) continue;
				const orvo_vec3 &d = shape->position_offsets.data[i];
				positions[v].x += d.x * share;
				positions[v].y += d.y * share;
				positions[v].z += d.z * share;
			}
		}
	}
}

// Where the bones of a skin put the mesh now: one matrix per cluster, and
// the same as a dual quaternion.
struct cluster_placement {
	orvo_matrix matrix;
	orvoi_dual_quat dq;
};

double dq_share_of(const orvo_skin_deformer *skin, const orvo_skin_vertex &vertex)
{
	switch (skin->skinning_method) {
	case ORVO_SKINNING_METHOD_DUAL_QUATERNION: return 1.0;
	case ORVO_SKINNING_METHOD_BLENDED: return vertex.dq_weight;
	default: return 0.0;
	}
}

orvo_vec3 lerp3(orvo_vec3 a, orvo_vec3 b, double t)
{
	return orvo_vec3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// One vertex by its influences; `rest` is where the mesh's node puts it.
orvo_vec3 skin_vertex(const orvo_skin_deformer *skin, const cluster_placement *placements, const orvo_skin_vertex &vertex,
                      orvo_vec3 v, orvo_vec3 rest)
{
	const orvo_skin_weight *weights = skin->weights.data + vertex.weight_begin;
	double total = 0.0;
	for (uint32_t i = 0; i < vertex.num_weights; i++) total += weights[i].weight;
	if (vertex.num_weights == 0 || total == 0.0) return rest;

	// Normalised weights unless the weights are to be taken as they are.
	double scale = skin->link_mode == ORVO_SKIN_LINK_MODE_NORMALIZE ? 1.0 / total : 1.0;
	double dq_share = dq_share_of(skin, vertex);

	orvo_vec3 linear = {0, 0, 0};
	if (dq_share < 1.0) {
		orvo_matrix sum = {};
		for (uint32_t i = 0; i < vertex.num_weights; i++) {
			orvoi_add_scaled_matrix(&sum, placements[weights[i].cluster_index].matrix, weights[i].weight * scale);
		}
		linear = orvo_transform_position(&sum, v);
	}
	orvo_vec3 blended = linear;
	if (dq_share > 0.0) {
		// Quaternions of opposite sign are the same rotation: each joins
		// the sum on the side of the first, so that they do not cancel.
		orvoi_dual_quat sum = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}};
		orvo_quat first = placements[weights[0].cluster_index].dq.real;
		for (uint32_t i = 0; i < vertex.num_weights; i++) {
			const orvoi_dual_quat &dq = placements[weights[i].cluster_index].dq;
			double w = weights[i].weight / total;
			double sign = orvoi_quat_dot(first, dq.real) < 0.0 ? -1.0 : 1.0;
			sum.real = orvoi_quat_add(sum.real, orvoi_quat_scale(dq.real, w * sign));
			sum.dual = orvoi_quat_add(sum.dual, orvoi_quat_scale(dq.dual, w * sign));
			sum.scale = orvo_vec3{sum.scale.x + dq.scale.x * w, sum.scale.y + dq.scale.y * w,
			                      sum.scale.z + dq.scale.z * w};
		}
		orvo_vec3 placed = orvoi_dual_quat_place(sum, v);
		// Weights that are not to be normalised keep their total.
		if (skin->link_mode != ORVO_SKIN_LINK_MODE_NORMALIZE) placed = lerp3(orvo_vec3{0, 0, 0}, placed, total);
		blended = lerp3(linear, placed, dq_share);
	}
	if (skin->link_mode == ORVO_SKIN_LINK_MODE_TOTAL_ONE && total < 1.0) {
		blended = orvo_vec3{blended.x + rest.x * (1.0 - total), blended.y + rest.y * (1.0 - total),
		                    blended.z + rest.z * (1.0 - total)};
	}
	return blended;
}

const orvo_skin_deformer *first_skin(const orvo_mesh *mesh)
{
	for (const orvo_element *element : mesh->skin_deformers) {
		const orvo_skin_deformer *skin = (const orvo_skin_deformer *)element;
		if (skin->clusters.count > 0 && skin->vertices.count == mesh->num_vertices) return skin;
	}
	return nullptr;
}

void place_clusters(const orvo_skin_deformer *skin, const orvo_matrix &mesh_to_world, cluster_placement *out)
{
	for (size_t k = 0; k < skin->clusters.count; k++) {
		const orvo_skin_cluster *cluster = skin->clusters.data[k];
		// A cluster kept without its bone moves its vertices with the mesh.
		out[k].matrix = cluster->bone_node ? orvo_matrix_mul(&cluster->bone_node->world_matrix, &cluster->geometry_to_bone)
		                                   : mesh_to_world;
		out[k].dq = orvoi_dual_quat_of(out[k].matrix);
	}
}

bool has_deformation(const orvo_mesh *mesh)
{
	for (const orvo_element *element : mesh->blend_deformers) {
		for (const orvo_blend_channel *channel : ((const orvo_blend_deformer *)element)->channels) {
			if (channel->weight != 0.0 && channel->keyframes.count > 0) return true;
		}
	}
	return first_skin(mesh) != nullptr;
}

bool deform_mesh(orvoi_context *ctx, orvo_mesh *mesh)
{
	size_t n = mesh->vertex_position.values.count;
	if (n == 0 || !has_deformation(mesh)) return true;
	const orvo_node *node = mesh->element.instance_nodes.count > 0 ? mesh->element.instance_nodes.data[0] : nullptr;
	const orvo_matrix mesh_to_world = node ? node->mesh_to_world : orvoi_identity_matrix;

	// Value lists keep a zero value in front, as every list of the scene.
	orvo_vec3 *values = orvoi_push<orvo_vec3>(&ctx->result, n + 1);
	if (!values) return orvoi_fail(ctx, nullptr);
	values[0] = orvo_vec3{0, 0, 0};
	orvo_vec3 *positions = values + 1;
	memcpy(positions, mesh->vertex_position.values.data, n * sizeof(orvo_vec3));
	for (const orvo_element *element : mesh->blend_deformers) {
		apply_blend_deformer((const orvo_blend_deformer *)element, positions, n);
	}

	bool in_world = false;
	if (const orvo_skin_deformer *skin = first_skin(mesh)) {
		cluster_placement *placements = orvoi_scene_scratch<cluster_placement>(ctx, skin->clusters.count);
		if (!placements) return false;
		place_clusters(skin, mesh_to_world, placements);
		for (size_t v = 0; v < n; v++) {
			orvo_vec3 local = positions[v];
			positions[v] = skin_vertex(skin, placements, skin->vertices.data[v], local,
			                           orvo_transform_position(&mesh_to_world, local));
		}
		in_world = true;
	}

	mesh->deformed_position = mesh->vertex_position;
	mesh->deformed_position.values = orvo_list<orvo_vec3>{positions, n};
	mesh->deformed_position.w_values = orvoi_empty_list<double>();
	mesh->deformed_is_local = !in_world;
	mesh->is_deformed = true;
	return true;
}

} // namespace

bool orvoi_evaluate_deformers(orvoi_context *ctx)
{
	if (!ctx->opts.compute_skinning) return true;
	for (orvo_mesh *mesh : ctx->build.scene.meshes) {
		if (!deform_mesh(ctx, mesh)) return false;
	}
	if (ctx->opts.omit_skin_vertex_weights) {
		for (orvo_skin_deformer *skin : ctx->build.scene.skin_deformers) {
			skin->vertices = orvoi_empty_list<orvo_skin_vertex>();
			skin->weights = orvoi_empty_list<orvo_skin_weight>();
		}
	}
	return true;
}
