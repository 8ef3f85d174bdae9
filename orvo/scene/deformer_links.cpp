// The links between deformer records, made once the connections are
// resolved: which clusters make up a skin and which bone each follows,
// the binding matrices a cluster lacks (from the bind pose), the
// per-vertex weight tables of each skin, and the channels of each blend
// deformer with their shapes in order of target weight.

#include "orvo/scene/deform.h"

#include "orvo/scene/connected.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/finalize.h"
#include "orvo/scene/skin_math.h"

#include <algorithm>

namespace {

bool is_zero_matrix(const orvo_matrix &m)
{
	for (double v : m.v) {
		if (v != 0.0) return false;
	}
	return true;
}

// `what` and `name` name the element in the warning.
bool warn_dropped(orvoi_context *ctx, const char *what, const orvo_element *element, const char *reason)
{
	const char *name = element->name.length > 0 ? element->name.data : "";
	if (ctx->opts.strict_parsing) return orvoi_failf(ctx, "$Bad deformer", "%s \"%s\": %s", what, name, reason);
	return orvoi_warnf(&ctx->warnings, ORVO_WARN_GEOMETRY_DATA_MISSING, element->element_id,
	                   "Missing geometry data: %s \"%s\" dropped, %s", what, name, reason);
}

// The node a bone cluster follows: the first node connected to it.
orvo_node *bone_of(const orvo_skin_cluster *cluster)
{
	for (const orvo_connection &c : cluster->element.dst_connections) {
		if (c.src->type == ORVO_ELEMENT_NODE && c.src_prop.length == 0) return (orvo_node *)c.src;
	}
	return nullptr;
}

bool resolve_pending_poses(orvoi_context *ctx)
{
	for (orvoi_pending_bone_poses *p = ctx->build.pending_bone_poses; p; p = p->next) {
		size_t n = 0;
		for (size_t i = 0; i < p->pose->bone_poses.count; i++) {
			orvo_element *element = orvoi_find_element_by_fbx_id(ctx, p->ids[i]);
			if (!element || element->type != ORVO_ELEMENT_NODE) continue;
			orvo_bone_pose entry = p->pose->bone_poses.data[i];
			entry.bone_node = (orvo_node *)element;
			p->pose->bone_poses.data[n++] = entry;
		}
		p->pose->bone_poses.count = n;
	}
	return true;
}

// The bind-pose placement of `node`, when a bind pose has one.
bool bind_pose_of(const orvo_scene *scene, const orvo_node *node, orvo_matrix *out)
{
	if (!node) return false;
	for (const orvo_pose *pose : scene->poses) {
		if (!pose->is_bind_pose) continue;
		for (const orvo_bone_pose &entry : pose->bone_poses) {
			if (entry.bone_node == node) {
				*out = entry.bone_to_world;
				return true;
			}
		}
	}
	return false;
}

// A cluster's missing matrices from the bind pose, else (a file that
// never bound the mesh) from where the nodes are now, so that the mesh
// stays as stored.
void complete_matrices(const orvo_scene *scene, orvo_skin_cluster *cluster, const orvo_node *mesh_node)
{
	if (is_zero_matrix(cluster->bind_to_world)) {
		if (bind_pose_of(scene, cluster->bone_node, &cluster->bind_to_world)) cluster->matrices_from_bind_pose = true;
		else if (cluster->bone_node) cluster->bind_to_world = cluster->bone_node->world_matrix;
		else cluster->bind_to_world = orvoi_identity_matrix;
	}
	if (is_zero_matrix(cluster->geometry_to_bone)) {
		if (bind_pose_of(scene, mesh_node, &cluster->mesh_bind_to_world)) cluster->matrices_from_bind_pose = true;
		else if (mesh_node) cluster->mesh_bind_to_world = mesh_node->world_matrix;
		else cluster->mesh_bind_to_world = orvoi_identity_matrix;
		orvo_matrix to_bone = orvo_matrix_invert(&cluster->bind_to_world);
		cluster->geometry_to_bone = orvo_matrix_mul(&to_bone, &cluster->mesh_bind_to_world);
	} else {
		cluster->mesh_bind_to_world = orvo_matrix_mul(&cluster->bind_to_world, &cluster->geometry_to_bone);
	}
}

// The first node that carries `mesh`.
const orvo_node *first_instance(const orvo_mesh *mesh)
{
	return mesh && mesh->element.instance_nodes.count > 0 ? mesh->element.instance_nodes.data[0] : nullptr;
}

// Drops the influences of clusters that name vertices the mesh does not
// have: a cluster is whole or not used. `*ascending` is cleared when the
// cluster's vertices are not in ascending order.
bool check_cluster_vertices(orvoi_context *ctx, orvo_skin_cluster *cluster, size_t num_vertices, bool *ascending)
{
	uint32_t previous = 0;
	for (uint32_t v : cluster->vertices) {
		if (v < previous) *ascending = false;
		previous = v;
		if (v < num_vertices) continue;
		char reason[96];
		orvoi_format(reason, sizeof(reason), "vertex %u of a mesh of %zu vertices", v, num_vertices);
		cluster->vertices = orvoi_empty_list<uint32_t>();
		cluster->weights = orvoi_empty_list<double>();
		cluster->num_weights = 0;
		return warn_dropped(ctx, "skin cluster", &cluster->element, reason);
	}
	return true;
}

// Vertices of one task of the table: see `skin_range_vertices`.
constexpr size_t table_range_vertices = 16384;

// The per-vertex table gathered over ranges of vertices, when every
// cluster lists its vertices in ascending order (as files write them): a
// range finds its part of each cluster by bisection, and its vertices get
// their influences in cluster order, as the scatter below gives them.
struct table_pass {
	const orvo_skin_cluster *const *clusters;
	size_t num_clusters;
	bool drop_zero;
	orvo_skin_vertex *vertices;
	orvo_skin_weight *weights; // null while counting
	const orvo_real_list *blend_weights;
	size_t *range_counts; // per range: its weights (counting), then its first weight
	size_t *range_max;    // per range: the most weights of one of its vertices
};

// The part of `cluster`'s entries whose vertices lie in `[begin, end)`.
void cluster_part(const orvo_skin_cluster *cluster, size_t begin, size_t end, size_t *lo, size_t *hi)
{
	const uint32_t *first = cluster->vertices.data, *last = first + cluster->num_weights;
	*lo = (size_t)(std::lower_bound(first, last, (uint32_t)begin) - first);
	*hi = end > UINT32_MAX ? cluster->num_weights : (size_t)(std::lower_bound(first + *lo, last, (uint32_t)end) - first);
}

void count_range(const void *args, size_t begin, size_t end)
{
	const table_pass *pass = (const table_pass *)args;
	for (size_t v = begin; v < end; v++) pass->vertices[v] = orvo_skin_vertex{0, 0, 0.0};
	size_t total = 0;
	for (size_t k = 0; k < pass->num_clusters; k++) {
		const orvo_skin_cluster *cluster = pass->clusters[k];
		size_t lo = 0, hi = 0;
		cluster_part(cluster, begin, end, &lo, &hi);
		for (size_t i = lo; i < hi; i++) {
			if (pass->drop_zero && cluster->weights.data[i] == 0.0) continue;
			pass->vertices[cluster->vertices.data[i]].num_weights++;
			total++;
		}
	}
	pass->range_counts[begin / table_range_vertices] = total;
}

void fill_range(const void *args, size_t begin, size_t end)
{
	const table_pass *pass = (const table_pass *)args;
	size_t next = pass->range_counts[begin / table_range_vertices], max_weights = 0;
	for (size_t v = begin; v < end; v++) {
		orvo_skin_vertex &vertex = pass->vertices[v];
		vertex.weight_begin = (uint32_t)next;
		next += vertex.num_weights;
		if (vertex.num_weights > max_weights) max_weights = vertex.num_weights;
		vertex.num_weights = 0;
		if (v < pass->blend_weights->count) vertex.dq_weight = pass->blend_weights->data[v];
	}
	for (size_t k = 0; k < pass->num_clusters; k++) {
		const orvo_skin_cluster *cluster = pass->clusters[k];
		size_t lo = 0, hi = 0;
		cluster_part(cluster, begin, end, &lo, &hi);
		for (size_t i = lo; i < hi; i++) {
			double w = cluster->weights.data[i];
			if (pass->drop_zero && w == 0.0) continue;
			orvo_skin_vertex &vertex = pass->vertices[cluster->vertices.data[i]];
			pass->weights[vertex.weight_begin + vertex.num_weights++] = orvo_skin_weight{(uint32_t)k, w};
		}
	}
	pass->range_max[begin / table_range_vertices] = max_weights;
}

bool too_many_weights(orvoi_context *ctx, const orvo_skin_deformer *skin)
{
	return orvoi_failf(ctx, "$Bad deformer", "skin \"%s\": more than 4294967295 weights", skin->element.name.data);
}

bool build_table_in_ranges(orvoi_context *ctx, orvo_skin_deformer *skin, size_t num_vertices)
{
	size_t num_ranges = (num_vertices + table_range_vertices - 1) / table_range_vertices;
	orvo_skin_vertex *vertices = orvoi_push<orvo_skin_vertex>(&ctx->result, num_vertices);
	size_t *range_counts = orvoi_scene_scratch<size_t>(ctx, num_ranges);
	size_t *range_max = orvoi_scene_scratch<size_t>(ctx, num_ranges);
	if (!vertices) return orvoi_fail(ctx, nullptr);
	if (!range_counts || !range_max) return false;
	table_pass pass = {skin->clusters.data, skin->clusters.count, ctx->opts.drop_zero_skin_weights, vertices, nullptr,
	                   &skin->blend_weights, range_counts, range_max};
	if (!orvoi_run_ranges(ctx, num_vertices, table_range_vertices, &count_range, &pass)) return false;
	size_t total = 0;
	for (size_t r = 0; r < num_ranges; r++) {
		size_t count = range_counts[r];
		range_counts[r] = total;
		total += count;
	}
	if (total > UINT32_MAX) return too_many_weights(ctx, skin);
	pass.weights = orvoi_push<orvo_skin_weight>(&ctx->result, total ? total : 1);
	if (!pass.weights) return orvoi_fail(ctx, nullptr);
	if (!orvoi_run_ranges(ctx, num_vertices, table_range_vertices, &fill_range, &pass)) return false;
	size_t max_weights = 0;
	for (size_t r = 0; r < num_ranges; r++) max_weights = range_max[r] > max_weights ? range_max[r] : max_weights;
	skin->vertices = orvo_list<orvo_skin_vertex>{vertices, num_vertices};
	skin->weights = orvo_list<orvo_skin_weight>{pass.weights, total};
	skin->max_weights_per_vertex = max_weights;
	return true;
}

// The per-vertex table of a skin: for every mesh vertex its influences, in
// cluster order. Zero weights stay unless `drop_zero_skin_weights`.
bool build_vertex_table(orvoi_context *ctx, orvo_skin_deformer *skin, size_t num_vertices, bool ascending)
{
	skin->vertices = orvoi_empty_list<orvo_skin_vertex>();
	skin->weights = orvoi_empty_list<orvo_skin_weight>();
	if (num_vertices == 0) return true;
	if (ascending) return build_table_in_ranges(ctx, skin, num_vertices);
	// Clusters in any order: scattered on this thread.
	bool drop_zero = ctx->opts.drop_zero_skin_weights;
	orvo_skin_vertex *vertices = orvoi_push_zero<orvo_skin_vertex>(&ctx->result, num_vertices);
	if (!vertices) return orvoi_fail(ctx, nullptr);
	size_t total = 0;
	for (const orvo_skin_cluster *cluster : skin->clusters) {
		for (size_t i = 0; i < cluster->num_weights; i++) {
			if (drop_zero && cluster->weights.data[i] == 0.0) continue;
			vertices[cluster->vertices.data[i]].num_weights++;
			total++;
		}
	}
	if (total > UINT32_MAX) return too_many_weights(ctx, skin);
	orvo_skin_weight *weights = orvoi_push<orvo_skin_weight>(&ctx->result, total ? total : 1);
	if (!weights) return orvoi_fail(ctx, nullptr);
	size_t begin = 0, max_weights = 0;
	for (size_t v = 0; v < num_vertices; v++) {
		vertices[v].weight_begin = (uint32_t)begin;
		begin += vertices[v].num_weights;
		if (vertices[v].num_weights > max_weights) max_weights = vertices[v].num_weights;
		vertices[v].num_weights = 0;
		if (v < skin->blend_weights.count) vertices[v].dq_weight = skin->blend_weights.data[v];
	}
	for (size_t k = 0; k < skin->clusters.count; k++) {
		const orvo_skin_cluster *cluster = skin->clusters.data[k];
		for (size_t i = 0; i < cluster->num_weights; i++) {
			double w = cluster->weights.data[i];
			if (drop_zero && w == 0.0) continue;
			orvo_skin_vertex &vertex = vertices[cluster->vertices.data[i]];
			weights[vertex.weight_begin + vertex.num_weights++] = orvo_skin_weight{(uint32_t)k, w};
		}
	}
	skin->vertices = orvo_list<orvo_skin_vertex>{vertices, num_vertices};
	skin->weights = orvo_list<orvo_skin_weight>{weights, total};
	skin->max_weights_per_vertex = max_weights;
	return true;
}

bool link_skin(orvoi_context *ctx, orvo_skin_deformer *skin)
{
	if (!orvoi_connected_sources(ctx, &skin->element, ORVO_ELEMENT_SKIN_CLUSTER, &skin->clusters)) return false;
	orvo_mesh *mesh = orvoi_deformer_mesh(&skin->element);
	const orvo_node *mesh_node = first_instance(mesh);
	size_t kept = 0;
	bool ascending = true;
	for (orvo_skin_cluster *cluster : skin->clusters) {
		cluster->bone_node = bone_of(cluster);
		if (!cluster->bone_node && !ctx->opts.keep_broken_connections) {
			if (!warn_dropped(ctx, "skin cluster", &cluster->element, "no bone node is connected")) return false;
			continue;
		}
		complete_matrices(&ctx->build.scene, cluster, mesh_node);
		if (mesh && !check_cluster_vertices(ctx, cluster, mesh->num_vertices, &ascending)) return false;
		skin->clusters.data[kept++] = cluster;
	}
	skin->clusters.count = kept;
	if (kept > 0) skin->link_mode = skin->clusters.data[0]->link_mode;
	// Tables are left out when not wanted. The evaluation reads the
	// clusters' lists as they are when they are in vertex order, and
	// otherwise the table, which it then drops.
	if (!mesh || (ctx->opts.omit_skin_vertex_weights && (!ctx->opts.compute_skinning || ascending))) {
		skin->vertices = orvoi_empty_list<orvo_skin_vertex>();
		skin->weights = orvoi_empty_list<orvo_skin_weight>();
		return true;
	}
	return build_vertex_table(ctx, skin, mesh->num_vertices, ascending);
}

bool link_blend_channel(orvoi_context *ctx, orvo_blend_channel *channel)
{
	orvo_list<orvo_blend_shape *> shapes;
	if (!orvoi_connected_sources(ctx, &channel->element, ORVO_ELEMENT_BLEND_SHAPE, &shapes)) return false;
	// The full weights pair with the shapes in order; without them (or
	// with a count that does not match) the shapes share the range evenly
	// and the last applies fully at 100 %.
	if (channel->keyframes.count != shapes.count) {
		if (channel->keyframes.count != 0) {
			if (!warn_dropped(ctx, "in-between weights of channel", &channel->element, "they do not match the shapes"))
				return false;
		}
		orvo_blend_keyframe *keys = orvoi_push_zero<orvo_blend_keyframe>(&ctx->result, shapes.count ? shapes.count : 1);
		if (!keys) return orvoi_fail(ctx, nullptr);
		for (size_t i = 0; i < shapes.count; i++) keys[i].target_weight = (double)(i + 1) / (double)shapes.count;
		channel->keyframes = orvo_list<orvo_blend_keyframe>{keys, shapes.count};
	}
	for (size_t i = 0; i < shapes.count; i++) channel->keyframes.data[i].shape = shapes.data[i];
	std::stable_sort(channel->keyframes.begin(), channel->keyframes.end(),
	                 [](const orvo_blend_keyframe &a, const orvo_blend_keyframe &b) {
		                 return a.target_weight < b.target_weight;
	                 });
	return true;
}

bool check_shape_vertices(orvoi_context *ctx, orvo_blend_shape *shape, size_t num_vertices)
{
	for (uint32_t v : shape->offset_vertices) {
		if (v < num_vertices) continue;
		char reason[96];
		orvoi_format(reason, sizeof(reason), "vertex %u of a mesh of %zu vertices", v, num_vertices);
		shape->offset_vertices = orvoi_empty_list<uint32_t>();
		shape->position_offsets = orvoi_empty_list<orvo_vec3>();
		shape->normal_offsets = orvoi_empty_list<orvo_vec3>();
		shape->num_offsets = 0;
		return warn_dropped(ctx, "shape", &shape->element, reason);
	}
	return true;
}

} // namespace

orvo_mesh *orvoi_deformer_mesh(const orvo_element *deformer)
{
	for (const orvo_connection &c : deformer->src_connections) {
		if (c.dst->type == ORVO_ELEMENT_MESH) return (orvo_mesh *)c.dst;
	}
	return nullptr;
}

bool orvoi_reads_deformer_data(const orvoi_context *ctx)
{
	return ctx->opts.compute_skinning || ctx->opts.read_deformers;
}

orvoi_pending_bone_poses *orvoi_push_pending_bone_poses(orvoi_context *ctx, orvo_pose *pose, size_t count)
{
	orvo_bone_pose *entries = orvoi_push_zero<orvo_bone_pose>(&ctx->result, count);
	if (!entries) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	orvoi_pending_bone_poses *pending = orvoi_scene_scratch<orvoi_pending_bone_poses>(ctx, 1);
	uint64_t *ids = orvoi_scene_scratch<uint64_t>(ctx, count);
	if (!pending || !ids) return nullptr;
	pose->bone_poses = orvo_list<orvo_bone_pose>{entries, count};
	*pending = orvoi_pending_bone_poses{pose, ids, ctx->build.pending_bone_poses};
	ctx->build.pending_bone_poses = pending;
	return pending;
}

bool orvoi_link_deformers(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	if (!resolve_pending_poses(ctx)) return false;
	for (orvo_skin_deformer *skin : scene->skin_deformers) {
		if (!link_skin(ctx, skin)) return false;
	}
	for (orvo_blend_channel *channel : scene->blend_channels) {
		if (!link_blend_channel(ctx, channel)) return false;
	}
	for (orvo_blend_deformer *deformer : scene->blend_deformers) {
		if (!orvoi_connected_sources(ctx, &deformer->element, ORVO_ELEMENT_BLEND_CHANNEL, &deformer->channels)) return false;
		orvo_mesh *mesh = orvoi_deformer_mesh(&deformer->element);
		if (!mesh) continue;
		for (orvo_blend_channel *channel : deformer->channels) {
			for (orvo_blend_keyframe &key : channel->keyframes) {
				if (!check_shape_vertices(ctx, key.shape, mesh->num_vertices)) return false;
			}
		}
	}
	return true;
}
