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

#include "orvo/core/vector_math.h"
#include "orvo/scene/anim.h"
#include "orvo/scene/finalize.h"
#include "orvo/scene/skin_math.h"

#include <algorithm>
#include <math.h>
#include <string.h>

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

// `normal_offsets` (null: none asked for) gets the shapes' normal offsets
// per vertex.
void apply_blend_deformer(const orvoi_context *ctx, const orvo_blend_deformer *deformer, orvo_vec3 *positions,
                          orvo_vec3 *normal_offsets, size_t num_vertices)
{
	for (const orvo_blend_channel *channel : deformer->channels) {
		size_t n = channel->keyframes.count;
		double weight = orvoi_channel_weight(ctx, channel);
		if (n == 0 || weight == 0.0) continue;
		for (size_t j = 0; j < n; j++) {
			double share = keyframe_share(channel->keyframes.data, n, j, weight);
			const orvo_blend_shape *shape = channel->keyframes.data[j].shape;
			if (share == 0.0 || !shape) continue;
			for (size_t i = 0; i < shape->num_offsets; i++) {
				uint32_t v = shape->offset_vertices.data[i];
				if (v >= num_vertices) continue;
				const orvo_vec3 &d = shape->position_offsets.data[i];
				positions[v].x += d.x * share;
				positions[v].y += d.y * share;
				positions[v].z += d.z * share;
				if (normal_offsets && shape->normal_offsets.count == shape->num_offsets) {
					const orvo_vec3 &dn = shape->normal_offsets.data[i];
					normal_offsets[v].x += dn.x * share;
					normal_offsets[v].y += dn.y * share;
					normal_offsets[v].z += dn.z * share;
				}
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

orvo_vec3 lerp3(orvo_vec3 a, orvo_vec3 b, double t)
{
	return orvo_vec3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// The influences of one vertex summed up, in cluster order: the weighted
// sum of the placement matrices and of the dual quaternions, and the
// total weight. Whether a vertex's influences come from the skin's
// per-vertex table or from the clusters' lists, they are added in the
// same order, so both give the same result to the last bit.
struct skin_sum {
	orvo_matrix matrix;
	orvoi_dual_quat dq;
	double total;
	uint32_t count;
	uint32_t first; // the cluster of the first influence: the side quaternions join
};

// What a skin's evaluation needs of its method.
struct skin_method {
	bool linear; // matrices are summed
	bool dq;     // dual quaternions are summed
};

skin_method method_of(const orvo_skin_deformer *skin)
{
	switch (skin->skinning_method) {
	case ORVO_SKINNING_METHOD_DUAL_QUATERNION: return skin_method{false, true};
	case ORVO_SKINNING_METHOD_BLENDED: return skin_method{true, true};
	default: return skin_method{true, false};
	}
}

// The share of dual-quaternion skinning of vertex `v`.
double dq_share_of(const orvo_skin_deformer *skin, size_t v)
{
	switch (skin->skinning_method) {
	case ORVO_SKINNING_METHOD_DUAL_QUATERNION: return 1.0;
	case ORVO_SKINNING_METHOD_BLENDED: return v < skin->blend_weights.count ? skin->blend_weights.data[v] : 0.0;
	default: return 0.0;
	}
}

constexpr skin_sum empty_sum = {{}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}}, 0.0, 0, 0};

// Weights of zero change nothing and are passed over.
inline void add_influence(skin_sum &sum, skin_method method, const cluster_placement *placements, uint32_t k, double w)
{
	if (w == 0.0) return;
	if (sum.count++ == 0) sum.first = k;
	sum.total += w;
	const cluster_placement &p = placements[k];
	if (method.linear) orvoi_add_scaled_matrix(&sum.matrix, p.matrix, w);
	if (method.dq) {
		// Quaternions of opposite sign are the same rotation: each joins
		// the sum on the side of the first, so that they do not cancel.
		double signed_w = orvoi_quat_dot(placements[sum.first].dq.real, p.dq.real) < 0.0 ? -w : w;
		sum.dq.real = orvoi_quat_add(sum.dq.real, orvoi_quat_scale(p.dq.real, signed_w));
		sum.dq.dual = orvoi_quat_add(sum.dq.dual, orvoi_quat_scale(p.dq.dual, signed_w));
		sum.dq.scale = orvo_vec3{sum.dq.scale.x + p.dq.scale.x * w, sum.dq.scale.y + p.dq.scale.y * w,
		                         sum.dq.scale.z + p.dq.scale.z * w};
	}
}

// Where a vertex's influences put it; a vertex no bone moves (or the part
// of one that its weights leave to the mesh) follows the mesh's node
// (`mesh_to_world`).
orvo_vec3 place_vertex(const orvo_skin_deformer *skin, skin_method method, const skin_sum &sum, double dq_share,
                       orvo_vec3 v, const orvo_matrix &mesh_to_world)
{
	if (sum.count == 0 || sum.total == 0.0) return orvo_transform_position(&mesh_to_world, v);
	// Normalised weights unless the weights are to be taken as they are.
	bool normalize = skin->link_mode == ORVO_SKIN_LINK_MODE_NORMALIZE;
	double scale = normalize ? 1.0 / sum.total : 1.0;
	orvo_vec3 linear = {0, 0, 0};
	if (method.linear && dq_share < 1.0) {
		orvo_matrix m = orvoi_scaled_matrix(sum.matrix, scale);
		linear = orvo_transform_position(&m, v);
	}
	orvo_vec3 blended = linear;
	if (method.dq && dq_share > 0.0) {
		// The rotation part is normalised when placing; the scales are
		// averaged.
		orvoi_dual_quat dq = sum.dq;
		double inv_total = 1.0 / sum.total;
		dq.scale = orvo_vec3{dq.scale.x * inv_total, dq.scale.y * inv_total, dq.scale.z * inv_total};
		orvo_vec3 placed = orvoi_dual_quat_place(dq, v);
		// Weights that are not to be normalised keep their total.
		if (!normalize) placed = lerp3(orvo_vec3{0, 0, 0}, placed, sum.total);
		blended = lerp3(linear, placed, dq_share);
	}
	if (skin->link_mode == ORVO_SKIN_LINK_MODE_TOTAL_ONE && sum.total < 1.0) {
		orvo_vec3 rest = orvo_transform_position(&mesh_to_world, v);
		blended = orvo_vec3{blended.x + rest.x * (1.0 - sum.total), blended.y + rest.y * (1.0 - sum.total),
		                    blended.z + rest.z * (1.0 - sum.total)};
	}
	return blended;
}

// The inverse transpose of the linear part of `m` (its translation left
// out): how it turns normals. Scaled to determinant one where `m` has an
// inverse, so that it blends with other such matrices by weight.
orvo_matrix normal_matrix_of(const orvo_matrix &m)
{
	orvo_matrix n = orvo_matrix_for_normals(&m);
	double det = fabs(orvo_matrix_determinant(&m));
	if (det > 1e-300) n = orvoi_scaled_matrix(n, 1.0 / det);
	n.cols[3] = orvo_vec3{0, 0, 0};
	return n;
}

// How a vertex's influences turn its normals: the inverse transpose of the
// blended matrix (with the share its weights leave to the mesh's node),
// the rotation of the blended dual quaternion over its scale, or their
// blend; as `place_vertex` places the vertex.
orvo_matrix turn_normals(const orvo_skin_deformer *skin, skin_method method, const skin_sum &sum, double dq_share,
                         const orvo_matrix &mesh_to_world)
{
	if (sum.count == 0 || sum.total == 0.0) return normal_matrix_of(mesh_to_world);
	bool normalize = skin->link_mode == ORVO_SKIN_LINK_MODE_NORMALIZE;
	orvo_matrix linear = {};
	if (method.linear && dq_share < 1.0) {
		orvo_matrix m = orvoi_scaled_matrix(sum.matrix, normalize ? 1.0 / sum.total : 1.0);
		if (skin->link_mode == ORVO_SKIN_LINK_MODE_TOTAL_ONE && sum.total < 1.0) {
			orvoi_add_scaled_matrix(&m, mesh_to_world, 1.0 - sum.total);
		}
		linear = normal_matrix_of(m);
	}
	if (!(method.dq && dq_share > 0.0)) return linear;
	double length = sqrt(orvoi_quat_dot(sum.dq.real, sum.dq.real));
	orvo_quat q = length > 0.0 ? orvoi_quat_scale(sum.dq.real, 1.0 / length) : orvo_quat{0, 0, 0, 1};
	double inv_total = 1.0 / sum.total;
	const double scale[3] = {sum.dq.scale.x * inv_total, sum.dq.scale.y * inv_total, sum.dq.scale.z * inv_total};
	const orvo_vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	orvo_matrix turned = {};
	for (int c = 0; c < 3; c++) {
		orvo_vec3 r = orvo_quat_rotate_vec3(q, axes[c]);
		double inv = scale[c] != 0.0 ? 1.0 / scale[c] : 0.0;
		turned.cols[c] = orvo_vec3{r.x * inv, r.y * inv, r.z * inv};
	}
	orvo_matrix blended;
	for (int i = 0; i < 12; i++) blended.v[i] = linear.v[i] + (turned.v[i] - linear.v[i]) * dq_share;
	return blended;
}

// True when every cluster of `skin` lists its vertices in ascending order
// (as files write them).
bool clusters_ascending(const orvo_skin_deformer *skin)
{
	for (const orvo_skin_cluster *cluster : skin->clusters) {
		for (size_t i = 1; i < cluster->num_weights; i++) {
			if (cluster->vertices.data[i] < cluster->vertices.data[i - 1]) return false;
		}
	}
	return true;
}

// The skin that poses a mesh: its first one whose clusters were checked
// against a mesh of as many vertices. The clusters' lists serve as they
// are (`*by_clusters`) unless out of order: the link stage then made the
// per-vertex table.
const orvo_skin_deformer *first_skin(const orvo_mesh *mesh, bool *by_clusters)
{
	for (const orvo_element *element : mesh->skin_deformers) {
		const orvo_skin_deformer *skin = (const orvo_skin_deformer *)element;
		if (skin->clusters.count == 0) continue;
		const orvo_mesh *linked = orvoi_deformer_mesh(&skin->element);
		if (!linked || linked->num_vertices != mesh->num_vertices) continue;
		*by_clusters = clusters_ascending(skin);
		if (*by_clusters || skin->vertices.count == mesh->num_vertices) return skin;
	}
	return nullptr;
}

// `nodes` are the scene's nodes being posed: a cluster's bone is the one
// of the same number there.
void place_clusters(const orvo_skin_deformer *skin, const orvo_node_list &nodes, const orvo_matrix &mesh_to_world,
                    cluster_placement *out)
{
	for (size_t k = 0; k < skin->clusters.count; k++) {
		const orvo_skin_cluster *cluster = skin->clusters.data[k];
		const orvo_node *bone = cluster->bone_node ? nodes.data[cluster->bone_node->element.typed_id] : nullptr;
		// A cluster kept without its bone moves its vertices with the mesh.
		out[k].matrix = bone ? orvo_matrix_mul(&bone->world_matrix, &cluster->geometry_to_bone) : mesh_to_world;
		out[k].dq = orvoi_dual_quat_of(out[k].matrix);
	}
}

bool has_shapes(const orvoi_context *ctx, const orvo_mesh *mesh)
{
	for (const orvo_element *element : mesh->blend_deformers) {
		for (const orvo_blend_channel *channel : ((const orvo_blend_deformer *)element)->channels) {
			if (orvoi_channel_weight(ctx, channel) != 0.0 && channel->keyframes.count > 0) return true;
		}
	}
	return false;
}

// Vertices of one skinning task: enough that a task outweighs handing it
// out, few enough that every worker gets several.
constexpr size_t skin_range_vertices = 16384;
// Vertices whose sums a task keeps at once when it reads the clusters.
constexpr size_t skin_block_vertices = 128;

// What every range of the skinning pass reads; `positions` holds the
// shaped positions in the mesh's space and gets the placed ones.
struct skin_pass {
	const orvo_skin_deformer *skin;
	skin_method method;
	const cluster_placement *placements;
	orvo_matrix mesh_to_world;
	orvo_vec3 *positions;
	// Per range and cluster, the entry of the cluster's list where the
	// range's next block starts (null: found by bisection for each block).
	size_t *cursors;
	// Per vertex, how its normals turn (null: the mesh keeps no normals).
	orvo_matrix *normal_matrices;
};

void place_range(const skin_pass *pass, const skin_sum *sums, size_t begin, size_t end)
{
	for (size_t v = begin; v < end; v++) {
		orvo_vec3 local = pass->positions[v];
		double dq_share = dq_share_of(pass->skin, v);
		pass->positions[v] = place_vertex(pass->skin, pass->method, sums[v - begin], dq_share, local, pass->mesh_to_world);
		if (pass->normal_matrices) {
			pass->normal_matrices[v] =
			    turn_normals(pass->skin, pass->method, sums[v - begin], dq_share, pass->mesh_to_world);
		}
	}
}

// From the skin's per-vertex table.
void skin_range_by_table(const void *args, size_t begin, size_t end)
{
	const skin_pass *pass = (const skin_pass *)args;
	const orvo_skin_deformer *skin = pass->skin;
	for (size_t v = begin; v < end; v++) {
		skin_sum sum = empty_sum;
		const orvo_skin_vertex &vertex = skin->vertices.data[v];
		const orvo_skin_weight *weights = skin->weights.data + vertex.weight_begin;
		for (uint32_t i = 0; i < vertex.num_weights; i++) {
			add_influence(sum, pass->method, pass->placements, weights[i].cluster_index, weights[i].weight);
		}
		place_range(pass, &sum, v, v + 1);
	}
}

// From the clusters' lists, when each lists its vertices in ascending
// order: a range finds its part of each cluster by bisection and walks
// it block by block.
void skin_range_by_clusters(const void *args, size_t begin, size_t end)
{
	const skin_pass *pass = (const skin_pass *)args;
	const orvo_skin_deformer *skin = pass->skin;
	size_t *cursors = pass->cursors ? pass->cursors + begin / skin_range_vertices * skin->clusters.count : nullptr;
	for (size_t k = 0; cursors && k < skin->clusters.count; k++) {
		const orvo_skin_cluster *cluster = skin->clusters.data[k];
		const uint32_t *first = cluster->vertices.data, *last = first + cluster->num_weights;
		cursors[k] = (size_t)(std::lower_bound(first, last, (uint32_t)begin) - first);
	}
	skin_sum sums[skin_block_vertices];
	for (size_t block = begin; block < end; block += skin_block_vertices) {
		size_t block_end = end - block < skin_block_vertices ? end : block + skin_block_vertices;
		for (size_t i = 0; i < block_end - block; i++) sums[i] = empty_sum;
		for (size_t k = 0; k < skin->clusters.count; k++) {
			const orvo_skin_cluster *cluster = skin->clusters.data[k];
			const uint32_t *first = cluster->vertices.data, *last = first + cluster->num_weights;
			const uint32_t *at = cursors ? first + cursors[k] : std::lower_bound(first, last, (uint32_t)block);
			for (; at != last && *at < block_end; at++) {
				add_influence(sums[*at - block], pass->method, pass->placements, (uint32_t)k,
				              cluster->weights.data[at - first]);
			}
			if (cursors) cursors[k] = (size_t)(at - first);
		}
		place_range(pass, sums, block, block_end);
	}
}

// Cursors for the ranges of `skin` over `n` vertices: a few megabytes at
// most, else none.
size_t *skin_cursors(orvoi_context *ctx, const orvo_skin_deformer *skin, size_t n, bool *failed)
{
	*failed = false;
	size_t ranges = (n + skin_range_vertices - 1) / skin_range_vertices;
	if (skin->clusters.count == 0 || ranges > ((size_t)1 << 19) / skin->clusters.count) return nullptr;
	size_t *cursors = orvoi_scene_scratch<size_t>(ctx, ranges * skin->clusters.count);
	*failed = !cursors;
	return cursors;
}

// What every range of the normal pass reads: the stored normals, turned
// by their vertex's matrix after the shapes' offsets, renormalised. Over
// the normal values when they are one per vertex, else over the corners.
struct normal_pass {
	const orvo_mesh *mesh;
	const orvo_matrix *matrices; // per vertex; null: none (shapes only)
	const orvo_vec3 *offsets;    // per vertex; null: none
	bool per_vertex;
	orvo_vec3 *out;
};

constexpr size_t normal_range_values = 16384;

void turn_normal_range(const void *args, size_t begin, size_t end)
{
	const normal_pass *pass = (const normal_pass *)args;
	const orvo_mesh *mesh = pass->mesh;
	const orvo_vertex_vec3 &normals = mesh->vertex_normal;
	size_t num_vertices = mesh->vertex_position.values.count;
	for (size_t i = begin; i < end; i++) {
		size_t v = pass->per_vertex ? i : mesh->vertex_position.indices.data[i];
		size_t value = pass->per_vertex ? i : normals.indices.data[i];
		// A corner whose index is out of range has no normal to turn.
		if (v >= num_vertices || value >= normals.values.count) {
			pass->out[i] = orvo_vec3{0, 0, 0};
			continue;
		}
		orvo_vec3 n = normals.values.data[value];
		if (pass->offsets) n = orvo_vec3{n.x + pass->offsets[v].x, n.y + pass->offsets[v].y, n.z + pass->offsets[v].z};
		if (pass->matrices) n = orvo_transform_direction(&pass->matrices[v], n);
		pass->out[i] = orvoi_normalize_vec3(n, ORVOI_TINY, orvo_vec3{0, 0, 0});
	}
}

// `0, 1, 2 ...` for `count` corners: the load's shared list when it is
// long enough, else a list of this scene's own.
const uint32_t *consecutive_indices(orvoi_context *ctx, size_t count)
{
	if (ctx->build.consecutive_indices && ctx->build.max_consecutive_indices >= count) {
		return ctx->build.consecutive_indices;
	}
	uint32_t *indices = orvoi_push<uint32_t>(&ctx->result, count ? count : 1);
	if (!indices) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	for (size_t i = 0; i < count; i++) indices[i] = (uint32_t)i;
	return indices;
}

// The deformed normals of a mesh that keeps normals, once the positions
// are posed: one per normal value when those are one per vertex, else one
// per corner.
bool deform_normals(orvoi_context *ctx, orvo_mesh *mesh, const orvo_matrix *matrices, const orvo_vec3 *offsets)
{
	const orvo_vertex_vec3 &normals = mesh->vertex_normal;
	size_t num_vertices = mesh->vertex_position.values.count;
	bool per_vertex = normals.one_per_vertex && normals.values.count == num_vertices;
	size_t count = per_vertex ? num_vertices : normals.indices.count;
	if (!per_vertex && mesh->vertex_position.indices.count != count) return true;
	orvo_vec3 *values = orvoi_push<orvo_vec3>(&ctx->result, count + 1);
	if (!values) return orvoi_fail(ctx, nullptr);
	values[0] = orvo_vec3{0, 0, 0};
	normal_pass pass = {mesh, matrices, offsets, per_vertex, values + 1};
	if (!orvoi_run_ranges(ctx, count, normal_range_values, &turn_normal_range, &pass)) return false;
	orvo_vertex_vec3 deformed = normals;
	deformed.values = orvo_list<orvo_vec3>{values + 1, count};
	deformed.w_values = orvoi_empty_list<double>();
	if (!per_vertex) {
		const uint32_t *indices = consecutive_indices(ctx, count);
		if (!indices) return false;
		deformed.indices = orvo_list<uint32_t>{(uint32_t *)indices, count};
		deformed.one_per_vertex = false;
	}
	mesh->deformed_normal = deformed;
	return true;
}

bool has_normal_offsets(const orvo_mesh *mesh)
{
	for (const orvo_element *element : mesh->blend_deformers) {
		for (const orvo_blend_channel *channel : ((const orvo_blend_deformer *)element)->channels) {
			for (const orvo_blend_keyframe &key : channel->keyframes) {
				if (key.shape && key.shape->num_offsets > 0 && key.shape->normal_offsets.count == key.shape->num_offsets)
					return true;
			}
		}
	}
	return false;
}

bool deform_mesh(orvoi_context *ctx, orvo_mesh *mesh)
{
	size_t n = mesh->vertex_position.values.count;
	bool by_clusters = false;
	const orvo_skin_deformer *skin = n > 0 ? first_skin(mesh, &by_clusters) : nullptr;
	if (n == 0 || (!skin && !has_shapes(ctx, mesh))) return true;
	const orvo_node *node = mesh->element.instance_nodes.count > 0 ? mesh->element.instance_nodes.data[0] : nullptr;
	const orvo_matrix mesh_to_world = node ? node->mesh_to_world : orvoi_identity_matrix;

	// Value lists keep a zero value in front, as every list of the scene.
	orvo_vec3 *values = orvoi_push<orvo_vec3>(&ctx->result, n + 1);
	if (!values) return orvoi_fail(ctx, nullptr);
	values[0] = orvo_vec3{0, 0, 0};
	orvo_vec3 *positions = values + 1;
	memcpy(positions, mesh->vertex_position.values.data, n * sizeof(orvo_vec3));
	// Normals, where the mesh keeps them, turn with the vertices.
	bool normals = mesh->vertex_normal.values.count > 0 && mesh->vertex_normal.indices.count > 0;
	orvo_vec3 *normal_offsets = nullptr;
	if (normals && has_normal_offsets(mesh)) {
		normal_offsets = orvoi_scene_scratch<orvo_vec3>(ctx, n);
		if (!normal_offsets) return false;
		memset(normal_offsets, 0, n * sizeof(orvo_vec3));
	}
	for (const orvo_element *element : mesh->blend_deformers) {
		apply_blend_deformer(ctx, (const orvo_blend_deformer *)element, positions, normal_offsets, n);
	}
	orvo_matrix *normal_matrices = nullptr;
	if (normals && skin) {
		normal_matrices = orvoi_scene_scratch<orvo_matrix>(ctx, n);
		if (!normal_matrices) return false;
	}

	bool in_world = false;
	if (skin) {
		// The bones' placements once per skin, not once per vertex.
		cluster_placement *placements = orvoi_scene_scratch<cluster_placement>(ctx, skin->clusters.count);
		if (!placements) return false;
		place_clusters(skin, ctx->build.scene.nodes, mesh_to_world, placements);
		bool failed = false;
		size_t *cursors = by_clusters ? skin_cursors(ctx, skin, n, &failed) : nullptr;
		if (failed) return false;
		skin_pass pass = {skin, method_of(skin), placements, mesh_to_world, positions, cursors, normal_matrices};
		orvoi_range_fn *fn = by_clusters ? &skin_range_by_clusters : &skin_range_by_table;
		if (!orvoi_run_ranges(ctx, n, skin_range_vertices, fn, &pass)) return false;
		in_world = true;
	}

	if (normals && !deform_normals(ctx, mesh, normal_matrices, normal_offsets)) return false;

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
	// The skins of a scene posed outside its load are shared.
	if (ctx->opts.omit_skin_vertex_weights && !ctx->build.posing_copy) {
		for (orvo_skin_deformer *skin : ctx->build.scene.skin_deformers) {
			skin->vertices = orvoi_empty_list<orvo_skin_vertex>();
			skin->weights = orvoi_empty_list<orvo_skin_weight>();
		}
	}
	return true;
}
