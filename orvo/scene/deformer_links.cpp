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

// The first mesh a deformer is connected to.
orvo_mesh *mesh_of(const orvo_element *deformer)
{
	for (const orvo_connection &c : deformer->src_connections) {
		if (c.dst->type == ORVO_ELEMENT_MESH) return (orvo_mesh *)c.dst;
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
// have: a cluster is whole or not used.
bool check_cluster_vertices(orvoi_context *ctx, orvo_skin_cluster *cluster, size_t num_vertices)
{
	for (uint32_t v : cluster->vertices) {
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

// The per-vertex table of a skin: for every mesh vertex its influences, in
// cluster order. Zero weights stay unless `drop_zero_skin_weights`.
bool build_vertex_table(orvoi_context *ctx, orvo_skin_deformer *skin, size_t num_vertices)
{
	skin->vertices = orvoi_empty_list<orvo_skin_vertex>();
	skin->weights = orvoi_empty_list<orvo_skin_weight>();
	if (num_vertices == 0) return true;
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
	if (total > UINT32_MAX) return orvoi_failf(ctx, "$Bad deformer", "skin \"%s\": more than 4294967295 weights",
	                                          skin->element.name.data);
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
	orvo_mesh *mesh = mesh_of(&skin->element);
	const orvo_node *mesh_node = first_instance(mesh);
	size_t kept = 0;
	for (orvo_skin_cluster *cluster : skin->clusters) {
		cluster->bone_node = bone_of(cluster);
		if (!cluster->bone_node && !ctx->opts.keep_broken_connections) {
			if (!warn_dropped(ctx, "skin cluster", &cluster->element, "no bone node is connected")) return false;
			continue;
		}
		complete_matrices(&ctx->build.scene, cluster, mesh_node);
		if (mesh && !check_cluster_vertices(ctx, cluster, mesh->num_vertices)) return false;
		skin->clusters.data[kept++] = cluster;
	}
	skin->clusters.count = kept;
	if (kept > 0) skin->link_mode = skin->clusters.data[0]->link_mode;
	// Without evaluation the tables are left out when not wanted; the
	// evaluation needs them and drops them afterwards.
	if (!mesh || (ctx->opts.omit_skin_vertex_weights && !ctx->opts.compute_skinning)) {
		skin->vertices = orvoi_empty_list<orvo_skin_vertex>();
		skin->weights = orvoi_empty_list<orvo_skin_weight>();
		return true;
	}
	return build_vertex_table(ctx, skin, mesh->num_vertices);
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
		orvo_mesh *mesh = mesh_of(&deformer->element);
		if (!mesh) continue;
		for (orvo_blend_channel *channel : deformer->channels) {
			for (orvo_blend_keyframe &key : channel->keyframes) {
				if (!check_shape_vertices(ctx, key.shape, mesh->num_vertices)) return false;
			}
		}
	}
	return true;
}
