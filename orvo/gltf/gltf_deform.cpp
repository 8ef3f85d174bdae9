// glTF skins and morph targets as the scene's deformer records, connected
// as FBX files connect theirs: a skin deformer on the mesh with one
// cluster per joint (its inverse bind matrix as the geometry-to-bone
// matrix, the joint's node connected to it), and a blend deformer with one
// channel per morph target holding one shape. Joint and weight sets
// (JOINTS_n, WEIGHTS_n) of every component type are read; weights are
// normalised when the pose is evaluated. Read only when deformer data is
// asked for. The sets of Draco-compressed primitives come from the stream;
// their morph targets are not read.

#include "orvo/gltf/gltf_internal.h"

#include "orvo/scene/deform.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/finalize.h"
#include "orvo/scene/skin_math.h"

namespace {

// Joint and weight sets a primitive may have; each holds four influences.
constexpr uint32_t MAX_INFLUENCE_SETS = 8;

struct primitive_span {
	const orvoi_json_value *json;
	uint64_t base;
	uint64_t num_vertices;
};

bool accessor_member(orvoi_context *ctx, const orvoi_json_value *object, const char *key, const char *path,
                     uint32_t min_components, uint32_t max_components, orvoi_gltf_accessor *out, bool *found)
{
	uint64_t index = 0;
	if (!orvoi_gltf_get_uint(ctx, object, key, path, &index, found)) return false;
	if (!*found) return true;
	char member_path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(member_path, sizeof(member_path), "%s.%s", path, key);
	return orvoi_gltf_get_accessor(ctx, index, member_path, min_components, max_components, out);
}

// The vertex range of every primitive, as the mesh builder laid them out;
// false in `*usable` when one is Draco-compressed and the mesh has morph
// targets, which are not decoded from the stream.
bool primitive_spans(orvoi_context *ctx, const orvoi_json_value *primitives, const char *path, primitive_span *spans,
                     bool *usable)
{
	*usable = true;
	uint64_t base = 0;
	for (size_t i = 0; i < primitives->length; i++) {
		const orvoi_json_value *prim = &primitives->items[i];
		bool ok = true;
		char prim_path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(prim_path, sizeof(prim_path), "%s.primitives[%zu]", path, (uint64_t)i);
		const orvoi_json_value *extensions = orvoi_gltf_get_object(ctx, prim, "extensions", prim_path, &ok);
		if (!ok) return false;
		if (orvoi_json_find(extensions, "KHR_draco_mesh_compression") && orvoi_json_find(prim, "targets")) {
			*usable = false;
			return true;
		}
		const orvoi_json_value *attributes = orvoi_gltf_get_object(ctx, prim, "attributes", prim_path, &ok);
		if (!ok) return false;
		char attr_path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(attr_path, sizeof(attr_path), "%s.attributes", prim_path);
		orvoi_gltf_accessor position;
		bool found = false;
		if (!accessor_member(ctx, attributes, "POSITION", attr_path, 3, 3, &position, &found)) return false;
		spans[i] = primitive_span{prim, base, found ? position.count : 0};
		base += spans[i].num_vertices;
	}
	return true;
}

// A sparse accessor's elements in full (gltf scratch): the skin's ranges
// read accessors in pieces, which a sparse part does not allow.
bool dense_copy(orvoi_context *ctx, const orvoi_gltf_accessor *acc, const char *path, const double **out)
{
	*out = nullptr;
	if (acc->sparse_count == 0) return true;
	double *values = orvoi_push<double>(&ctx->gltf.scratch, (size_t)acc->count * 4 + 1);
	if (!values) return orvoi_fail(ctx, nullptr);
	*out = values;
	return orvoi_gltf_read_reals(ctx, acc, path, values, 4, 0.0, 0.0);
}

// The values of a Draco-decoded set, four per vertex as the skin reads
// them (gltf scratch).
bool draco_values(orvoi_context *ctx, const float *values, uint32_t components, uint64_t count, const double **out)
{
	double *dense = orvoi_push<double>(&ctx->gltf.scratch, (size_t)count * 4 + 1);
	if (!dense) return orvoi_fail(ctx, nullptr);
	uint32_t n = components < 4 ? components : 4;
	for (uint64_t v = 0; v < count; v++) {
		for (uint32_t c = 0; c < 4; c++) dense[v * 4 + c] = c < n ? (double)values[v * components + c] : 0.0;
	}
	*out = dense;
	return true;
}

// JOINTS_n and WEIGHTS_n of one primitive as sets of the mesh; they are
// read when the skin is made (from the Draco stream's values for a
// compressed primitive). A set missing its other half is left out.
bool note_influences(orvoi_context *ctx, orvoi_gltf_mesh *rec, size_t primitive, const primitive_span &span,
                     const char *path)
{
	bool ok = true;
	const orvoi_json_value *attributes = orvoi_gltf_get_object(ctx, span.json, "attributes", path, &ok);
	if (!ok || !attributes) return ok;
	char attr_path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(attr_path, sizeof(attr_path), "%s.attributes", path);
	for (uint32_t set = 0; set < rec->influences / 4; set++) {
		char joints_name[16], weights_name[16];
		orvoi_format(joints_name, sizeof(joints_name), "JOINTS_%u", set);
		orvoi_format(weights_name, sizeof(weights_name), "WEIGHTS_%u", set);
		orvoi_gltf_influence_set entry = {};
		bool has_j = false, has_w = false;
		if (!accessor_member(ctx, attributes, joints_name, attr_path, 4, 4, &entry.joints, &has_j) ||
		    !accessor_member(ctx, attributes, weights_name, attr_path, 4, 4, &entry.weights, &has_w))
			return false;
		if (!has_j || !has_w) continue;
		if (entry.joints.count != span.num_vertices || entry.weights.count != span.num_vertices) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.%s: %zu values for %zu vertices", attr_path,
			                       joints_name,
			                       entry.joints.count != span.num_vertices ? entry.joints.count : entry.weights.count,
			                       span.num_vertices);
		}
		if (span.num_vertices == 0) continue;
		const orvoi_gltf_draco_influences *draco = rec->draco_influences ? &rec->draco_influences[primitive] : nullptr;
		if (draco && draco->joints[set] && draco->weights[set]) {
			if (!draco_values(ctx, draco->joints[set], draco->joint_components[set], span.num_vertices,
			                  &entry.dense_joints) ||
			    !draco_values(ctx, draco->weights[set], draco->weight_components[set], span.num_vertices,
			                  &entry.dense_weights))
				return false;
		} else if (draco) {
			continue; // compressed, but the stream holds no such set
		} else if (!dense_copy(ctx, &entry.joints, attr_path, &entry.dense_joints) ||
		           !dense_copy(ctx, &entry.weights, attr_path, &entry.dense_weights)) {
			return false;
		}
		entry.primitive = primitive;
		entry.base = span.base;
		entry.num_vertices = span.num_vertices;
		entry.set = set;
		rec->influence_sets[rec->num_influence_sets++] = entry;
	}
	return true;
}

// The morph targets of the mesh as channels, each with the shape of the
// offsets of every primitive that has the target (zero offsets left out),
// and their normal offsets where the mesh keeps normals.
bool make_morph_targets(orvoi_context *ctx, orvoi_gltf_mesh *rec, const orvoi_json_value *json, const char *path,
                        const primitive_span *spans, size_t num_prims, size_t num_targets)
{
	uint64_t deformer_id = 0;
	orvo_blend_deformer *deformer =
	    orvoi_push_synthetic_element<orvo_blend_deformer>(ctx, &deformer_id, nullptr, nullptr, ORVO_ELEMENT_BLEND_DEFORMER);
	if (!deformer || !orvoi_connect_oo(ctx, deformer_id, rec->mesh_fbx_id)) return false;
	rec->blend_fbx_id = deformer_id;
	rec->channels = orvoi_push_zero<orvo_blend_channel *>(&ctx->gltf.scratch, num_targets);
	if (!rec->channels) return orvoi_fail(ctx, nullptr);
	rec->num_channels = num_targets;
	// Read before the offsets are allocated: every way out after that
	// frees them.
	double weights[256] = {};
	bool has_weights = false;
	if (num_targets <= 256 && !orvoi_gltf_get_numbers(ctx, json, "weights", path, num_targets, weights, &has_weights))
		return false;
	bool with_normals = !ctx->opts.skip_vertex_attributes && rec->mesh->vertex_normal.values.count > 0;
	size_t num_vertices = (size_t)rec->num_vertices;
	orvo_vec3 *offsets = orvoi_alloc<orvo_vec3>(&ctx->ator_tmp, num_vertices * (with_normals ? 2 : 1));
	if (!offsets && rec->num_vertices > 0) return orvoi_fail(ctx, nullptr);
	orvo_vec3 *normal_offsets = with_normals ? offsets + num_vertices : nullptr;

	bool ok = true;
	for (size_t t = 0; t < num_targets && ok; t++) {
		memset(offsets, 0, num_vertices * (with_normals ? 2 : 1) * sizeof(orvo_vec3));
		bool has_normals = false;
		for (size_t i = 0; i < num_prims && ok; i++) {
			char target_path[ORVOI_GLTF_PATH_SIZE];
			orvoi_format(target_path, sizeof(target_path), "%s.primitives[%zu].targets", path, (uint64_t)i);
			const orvoi_json_value *targets = orvoi_json_find(spans[i].json, "targets");
			if (!targets || targets->type != ORVOI_JSON_ARRAY || t >= targets->length) continue;
			orvoi_format(target_path, sizeof(target_path), "%s.primitives[%zu].targets[%zu]", path, (uint64_t)i,
			             (uint64_t)t);
			if (targets->items[t].type != ORVOI_JSON_OBJECT) {
				ok = orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", target_path);
				break;
			}
			orvoi_gltf_accessor acc;
			bool found = false;
			ok = accessor_member(ctx, &targets->items[t], "POSITION", target_path, 3, 3, &acc, &found);
			if (!ok || !found) continue;
			if (acc.count != spans[i].num_vertices) {
				ok = orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.POSITION: %zu offsets for %zu vertices",
				                     target_path, acc.count, spans[i].num_vertices);
				break;
			}
			ok = orvoi_gltf_read_reals(ctx, &acc, target_path, &offsets[spans[i].base].x, 3, 0.0, 0.0);
			if (!ok || !normal_offsets) continue;
			bool has_normal = false;
			ok = accessor_member(ctx, &targets->items[t], "NORMAL", target_path, 3, 3, &acc, &has_normal);
			if (!ok || !has_normal) continue;
			if (acc.count != spans[i].num_vertices) {
				ok = orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.NORMAL: %zu offsets for %zu vertices", target_path,
				                     acc.count, spans[i].num_vertices);
				break;
			}
			ok = orvoi_gltf_read_reals(ctx, &acc, target_path, &normal_offsets[spans[i].base].x, 3, 0.0, 0.0);
			has_normals = true;
		}
		if (!ok) break;
		// A vertex is in the shape when either of its offsets is not zero.
		auto moved = [&](uint64_t v) {
			const orvo_vec3 &d = offsets[v];
			if (d.x != 0.0 || d.y != 0.0 || d.z != 0.0) return true;
			if (!has_normals) return false;
			const orvo_vec3 &n = normal_offsets[v];
			return n.x != 0.0 || n.y != 0.0 || n.z != 0.0;
		};
		size_t count = 0;
		for (uint64_t v = 0; v < rec->num_vertices; v++) count += moved(v);
		uint64_t channel_id = 0, shape_id = 0;
		orvo_blend_channel *channel =
		    orvoi_push_synthetic_element<orvo_blend_channel>(ctx, &channel_id, nullptr, nullptr, ORVO_ELEMENT_BLEND_CHANNEL);
		orvo_blend_shape *shape =
		    orvoi_push_synthetic_element<orvo_blend_shape>(ctx, &shape_id, nullptr, nullptr, ORVO_ELEMENT_BLEND_SHAPE);
		if (!channel || !shape || !orvoi_connect_oo(ctx, shape_id, channel_id) ||
		    !orvoi_connect_oo(ctx, channel_id, deformer_id)) {
			ok = false;
			break;
		}
		channel->weight = weights[t];
		channel->keyframes = orvoi_empty_list<orvo_blend_keyframe>();
		rec->channels[t] = channel;
		uint32_t *vertices = orvoi_push<uint32_t>(&ctx->result, count ? count : 1);
		orvo_vec3 *values = orvoi_push<orvo_vec3>(&ctx->result, count ? count : 1);
		orvo_vec3 *normal_values = has_normals ? orvoi_push<orvo_vec3>(&ctx->result, count ? count : 1) : nullptr;
		if (!vertices || !values || (has_normals && !normal_values)) {
			ok = orvoi_fail(ctx, nullptr);
			break;
		}
		size_t n = 0;
		for (uint64_t v = 0; v < rec->num_vertices; v++) {
			if (!moved(v)) continue;
			vertices[n] = (uint32_t)v;
			if (normal_values) normal_values[n] = normal_offsets[v];
			values[n++] = offsets[v];
		}
		shape->offset_vertices = orvo_list<uint32_t>{vertices, n};
		shape->position_offsets = orvo_list<orvo_vec3>{values, n};
		shape->normal_offsets = normal_values ? orvo_list<orvo_vec3>{normal_values, n} : orvoi_empty_list<orvo_vec3>();
		shape->num_offsets = n;
	}
	orvoi_free(&ctx->ator_tmp, offsets, num_vertices * (with_normals ? 2 : 1));
	return ok;
}

// The influences of a mesh's vertices `[begin, end)` in slot order (by
// vertex, then set, then component), those of weight zero left out:
// `visit(vertex, slot, joint, weight)`. Decoded in blocks from the
// accessors; reads nothing else, so ranges of vertices may be visited on
// other threads.
constexpr size_t influence_block = 64;

void decode_block(const orvoi_gltf_influence_set &set, uint64_t first, size_t count, double *joints, double *weights)
{
	if (set.dense_joints) memcpy(joints, set.dense_joints + first * 4, count * 4 * sizeof(double));
	else orvoi_gltf_read_reals_at(&set.joints, first, count, joints, 4);
	if (set.dense_weights) memcpy(weights, set.dense_weights + first * 4, count * 4 * sizeof(double));
	else orvoi_gltf_read_reals_at(&set.weights, first, count, weights, 4);
}

template <typename Visit> void visit_influences(const orvoi_gltf_mesh *rec, uint64_t begin, uint64_t end, Visit &&visit)
{
	const orvoi_gltf_influence_set *sets = rec->influence_sets;
	size_t n = rec->num_influence_sets;
	double joints[MAX_INFLUENCE_SETS][influence_block * 4], weights[MAX_INFLUENCE_SETS][influence_block * 4];
	for (size_t i = 0; i < n;) {
		// The sets of one primitive are neighbours.
		size_t j = i;
		while (j < n && sets[j].primitive == sets[i].primitive) j++;
		uint64_t first = sets[i].base, last = first + sets[i].num_vertices;
		uint64_t lo = first > begin ? first : begin, hi = last < end ? last : end;
		for (uint64_t v0 = lo; v0 < hi; v0 += influence_block) {
			size_t count = (size_t)(hi - v0 < influence_block ? hi - v0 : influence_block);
			for (size_t k = i; k < j; k++) decode_block(sets[k], v0 - first, count, joints[k - i], weights[k - i]);
			for (size_t v = 0; v < count; v++) {
				for (size_t k = i; k < j; k++) {
					for (uint32_t c = 0; c < 4; c++) {
						double w = weights[k - i][v * 4 + c];
						if (w == 0.0) continue;
						double jv = joints[k - i][v * 4 + c];
						uint32_t joint = jv >= 0.0 && jv < 4294967295.0 ? (uint32_t)jv : UINT32_MAX;
						visit(v0 + v, (v0 + v) * rec->influences + sets[k].set * 4 + c, joint, w);
					}
				}
			}
		}
		i = j;
	}
}

// The clusters' lists of a skin, gathered over ranges of vertices: each
// range counts its influences per joint, the counts give each range its
// place in every cluster's list, and each range writes its part there, so
// the lists are in vertex order whatever runs the ranges.
struct skin_lists_pass {
	const orvoi_gltf_mesh *rec;
	size_t num_joints;
	size_t range_size;
	size_t *counts;       // per range and joint: influences, then the first entry of the range
	uint64_t *bad_slots;  // per range: the first slot naming no joint (UINT64_MAX: none)
	uint32_t *bad_joints; // the joint it names
	uint32_t **vertices;  // per joint: its cluster's vertex list
	double **weights;     // per joint: its cluster's weights
};

void count_joint_range(const void *args, size_t begin, size_t end)
{
	const skin_lists_pass *pass = (const skin_lists_pass *)args;
	size_t range = begin / pass->range_size;
	size_t *counts = pass->counts + range * pass->num_joints;
	memset(counts, 0, pass->num_joints * sizeof(size_t));
	uint64_t bad = UINT64_MAX;
	uint32_t bad_joint = 0;
	size_t num_joints = pass->num_joints;
	visit_influences(pass->rec, begin, end, [&](uint64_t, uint64_t slot, uint32_t joint, double) {
		if (joint < num_joints) counts[joint]++;
		else if (bad == UINT64_MAX) bad = slot, bad_joint = joint;
	});
	pass->bad_slots[range] = bad;
	pass->bad_joints[range] = bad_joint;
}

void fill_joint_range(const void *args, size_t begin, size_t end)
{
	const skin_lists_pass *pass = (const skin_lists_pass *)args;
	size_t *next = pass->counts + begin / pass->range_size * pass->num_joints;
	visit_influences(pass->rec, begin, end, [&](uint64_t vertex, uint64_t, uint32_t joint, double w) {
		size_t at = next[joint]++;
		pass->vertices[joint][at] = (uint32_t)vertex;
		pass->weights[joint][at] = w;
	});
}

// Ranges of the gathering: of 16384 vertices, fewer for
// a skin of very many joints so that the counts stay small.
size_t skin_range_size(uint64_t num_vertices, size_t num_joints)
{
	constexpr size_t range_vertices = 16384, max_counts = (size_t)1 << 22;
	size_t max_ranges = max_counts / (num_joints ? num_joints : 1);
	if (max_ranges == 0) max_ranges = 1;
	size_t ranges = (size_t)((num_vertices + range_vertices - 1) / range_vertices);
	if (ranges > max_ranges) ranges = max_ranges;
	if (ranges == 0) ranges = 1;
	size_t size = (size_t)((num_vertices + ranges - 1) / ranges);
	return size ? size : 1;
}

// One skin of one mesh: a cluster per joint with the vertices it moves.
bool make_skin(orvoi_context *ctx, const orvoi_gltf_skin_use &use)
{
	orvoi_gltf_mesh *rec = use.mesh;
	char path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(path, sizeof(path), "skins[%zu]", use.skin);
	const orvoi_json_value *json = orvoi_gltf_item(ctx, "skins", use.skin);
	if (!json || json->type != ORVOI_JSON_OBJECT) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", path);
	const orvoi_json_value *joints = orvoi_json_find(json, "joints");
	if (!joints || joints->type != ORVOI_JSON_ARRAY) return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.joints", path);
	size_t num_joints = joints->length;

	orvoi_gltf_accessor ibm;
	bool has_ibm = false;
	if (!accessor_member(ctx, json, "inverseBindMatrices", path, 16, 16, &ibm, &has_ibm)) return false;
	double *matrices = nullptr;
	if (has_ibm) {
		if (ibm.count < num_joints) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.inverseBindMatrices: %zu matrices for %zu joints",
			                       path, ibm.count, (uint64_t)num_joints);
		}
		matrices = orvoi_push<double>(&ctx->gltf.scratch, (size_t)ibm.count * 16);
		if (!matrices) return orvoi_fail(ctx, nullptr);
		if (!orvoi_gltf_read_reals(ctx, &ibm, path, matrices, 16, 0.0, 0.0)) return false;
	}

	// Influences per joint and range, and the joint numbers checked.
	size_t joint_slots = num_joints ? num_joints : 1;
	skin_lists_pass pass = {};
	pass.rec = rec;
	pass.num_joints = num_joints;
	pass.range_size = skin_range_size(rec->num_vertices, num_joints);
	size_t num_ranges = (size_t)((rec->num_vertices + pass.range_size - 1) / pass.range_size);
	if (num_ranges == 0) num_ranges = 1;
	pass.counts = orvoi_push<size_t>(&ctx->gltf.scratch, num_ranges * joint_slots);
	pass.bad_slots = orvoi_push<uint64_t>(&ctx->gltf.scratch, num_ranges);
	pass.bad_joints = orvoi_push<uint32_t>(&ctx->gltf.scratch, num_ranges);
	pass.vertices = orvoi_push<uint32_t *>(&ctx->gltf.scratch, joint_slots);
	pass.weights = orvoi_push<double *>(&ctx->gltf.scratch, joint_slots);
	if (!pass.counts || !pass.bad_slots || !pass.bad_joints || !pass.vertices || !pass.weights)
		return orvoi_fail(ctx, nullptr);
	if (!orvoi_run_ranges(ctx, (size_t)rec->num_vertices, pass.range_size, &count_joint_range, &pass)) return false;
	for (size_t r = 0; r < num_ranges && rec->num_vertices > 0; r++) {
		if (pass.bad_slots[r] == UINT64_MAX) continue;
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s: vertex %zu names joint %u of %zu", path,
		                       (uint64_t)(pass.bad_slots[r] / rec->influences), pass.bad_joints[r], (uint64_t)num_joints);
	}

	uint64_t skin_id = 0;
	orvo_skin_deformer *skin =
	    orvoi_push_synthetic_element<orvo_skin_deformer>(ctx, &skin_id, nullptr, nullptr, ORVO_ELEMENT_SKIN_DEFORMER);
	if (!skin || !orvoi_connect_oo(ctx, skin_id, rec->mesh_fbx_id)) return false;
	skin->blend_weights = orvoi_empty_list<double>();
	const orvoi_json_value *name = orvoi_json_find(json, "name");
	if (name && name->type == ORVOI_JSON_STRING) {
		size_t length = name->length;
		const char *pooled = orvoi_push_string(&ctx->string_pool, name->string, &length, true, false);
		if (!pooled) return orvoi_fail(ctx, nullptr);
		skin->element.name = orvo_string{pooled, length};
	}

	for (size_t j = 0; j < num_joints; j++) {
		const orvoi_json_value &item = joints->items[j];
		size_t num_nodes = orvoi_gltf_count(ctx, "nodes");
		if (item.type != ORVOI_JSON_NUMBER || item.number < 0 || item.number >= (double)num_nodes ||
		    item.number != floor(item.number)) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.joints[%zu]", path, (uint64_t)j);
		}
		uint64_t cluster_id = 0;
		orvo_skin_cluster *cluster =
		    orvoi_push_synthetic_element<orvo_skin_cluster>(ctx, &cluster_id, nullptr, nullptr, ORVO_ELEMENT_SKIN_CLUSTER);
		if (!cluster || !orvoi_connect_oo(ctx, cluster_id, skin_id)) return false;
		// A joint outside the placed scene has no node: the link stage
		// treats the cluster as a broken link.
		uint64_t joint_node = ctx->gltf.node_fbx_ids[(size_t)item.number];
		if (joint_node != 0 && !orvoi_connect_oo(ctx, joint_node, cluster_id)) return false;
		orvo_matrix m = orvoi_identity_matrix;
		if (matrices) {
			const double *src = matrices + 16 * j;
			for (int c = 0; c < 4; c++) {
				for (int r = 0; r < 3; r++) m.v[c * 3 + r] = src[c * 4 + r];
			}
		}
		cluster->geometry_to_bone = m;
		cluster->bind_to_world = orvo_matrix_invert(&m);
		cluster->mesh_bind_to_world = orvoi_identity_matrix;
		// The ranges' counts become their first entries in the lists.
		size_t total = 0;
		for (size_t r = 0; r < num_ranges; r++) {
			size_t count = pass.counts[r * num_joints + j];
			pass.counts[r * num_joints + j] = total;
			total += count;
		}
		uint32_t *vertices = orvoi_push<uint32_t>(&ctx->result, total ? total : 1);
		double *weights = orvoi_push<double>(&ctx->result, total ? total : 1);
		if (!vertices || !weights) return orvoi_fail(ctx, nullptr);
		cluster->vertices = orvo_list<uint32_t>{vertices, total};
		cluster->weights = orvo_list<double>{weights, total};
		cluster->num_weights = total;
		pass.vertices[j] = vertices;
		pass.weights[j] = weights;
	}
	return orvoi_run_ranges(ctx, (size_t)rec->num_vertices, pass.range_size, &fill_joint_range, &pass);
}

} // namespace

bool orvoi_gltf_read_deform_data(orvoi_context *ctx, uint64_t index, orvoi_gltf_mesh *rec)
{
	if (!orvoi_reads_deformer_data(ctx) || ctx->opts.skip_geometry) return true;
	char path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(path, sizeof(path), "meshes[%zu]", index);
	const orvoi_json_value *json = orvoi_gltf_item(ctx, "meshes", index);
	const orvoi_json_value *primitives = orvoi_json_find(json, "primitives");
	if (!primitives || primitives->type != ORVOI_JSON_ARRAY || primitives->length == 0) return true;
	size_t num_prims = primitives->length;
	primitive_span *spans = orvoi_push_zero<primitive_span>(&ctx->gltf.scratch, num_prims);
	if (!spans) return orvoi_fail(ctx, nullptr);
	bool usable = true;
	if (!primitive_spans(ctx, primitives, path, spans, &usable)) return false;
	if (!usable) return true;
	rec->num_vertices = rec->mesh->vertex_position.values.count;

	uint32_t sets = 0;
	size_t num_targets = 0;
	for (size_t i = 0; i < num_prims; i++) {
		const orvoi_json_value *attributes = orvoi_json_find(spans[i].json, "attributes");
		for (uint32_t set = sets; set < MAX_INFLUENCE_SETS; set++) {
			char name[16];
			orvoi_format(name, sizeof(name), "JOINTS_%u", set);
			if (orvoi_json_find(attributes, name)) sets = set + 1;
		}
		const orvoi_json_value *targets = orvoi_json_find(spans[i].json, "targets");
		if (targets && targets->type == ORVOI_JSON_ARRAY && targets->length > num_targets) num_targets = targets->length;
	}

	if (sets > 0) {
		rec->influences = sets * 4;
		rec->influence_sets = orvoi_push<orvoi_gltf_influence_set>(&ctx->gltf.scratch, num_prims * sets);
		if (!rec->influence_sets) return orvoi_fail(ctx, nullptr);
		rec->num_influence_sets = 0;
		for (size_t i = 0; i < num_prims; i++) {
			char prim_path[ORVOI_GLTF_PATH_SIZE];
			orvoi_format(prim_path, sizeof(prim_path), "%s.primitives[%zu]", path, (uint64_t)i);
			if (!note_influences(ctx, rec, i, spans[i], prim_path)) return false;
		}
	}
	if (num_targets > 0 && !make_morph_targets(ctx, rec, json, path, spans, num_prims, num_targets)) return false;
	return true;
}

namespace {

// A second skinned placement of a mesh gets a mesh of its own, sharing the
// first one's data, so that each skin deforms its own copy: the scene
// model gives a mesh one skin.
orvoi_gltf_mesh *skinned_copy(orvoi_context *ctx, const orvoi_gltf_mesh *mesh)
{
	orvoi_gltf_mesh *copy = orvoi_push<orvoi_gltf_mesh>(&ctx->gltf.scratch, 1);
	if (!copy) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	*copy = *mesh;
	copy->skinned = false;
	orvo_mesh *record = orvoi_push_synthetic_element<orvo_mesh>(ctx, &copy->mesh_fbx_id, nullptr, nullptr, ORVO_ELEMENT_MESH);
	if (!record) return nullptr;
	orvo_element element = record->element;
	*record = *mesh->mesh;
	element.name = mesh->mesh->element.name;
	record->element = element;
	copy->mesh = record;
	if (mesh->blend_fbx_id != 0 && !orvoi_connect_oo(ctx, mesh->blend_fbx_id, copy->mesh_fbx_id)) return nullptr;
	return copy;
}

} // namespace

bool orvoi_gltf_note_placement(orvoi_context *ctx, uint64_t index, const orvoi_json_value *json, const char *path,
                               uint64_t fbx_id, orvoi_gltf_mesh **placed)
{
	orvoi_gltf_mesh *mesh = *placed;
	orvoi_gltf_state *g = &ctx->gltf;
	if (!g->node_fbx_ids) {
		size_t num_nodes = orvoi_gltf_count(ctx, "nodes");
		g->node_fbx_ids = orvoi_push_zero<uint64_t>(&g->scratch, num_nodes ? num_nodes : 1);
		if (!g->node_fbx_ids) return orvoi_fail(ctx, nullptr);
	}
	if (g->node_fbx_ids[index] == 0) g->node_fbx_ids[index] = fbx_id;
	if (!mesh || !orvoi_reads_deformer_data(ctx)) return true;

	// A node's own target weights replace the mesh's; a mesh placed by
	// several nodes takes those of the first that has any.
	if (mesh->num_channels > 0 && !mesh->weights_from_node && mesh->num_channels <= 256) {
		double weights[256];
		bool found = false;
		if (!orvoi_gltf_get_numbers(ctx, json, "weights", path, mesh->num_channels, weights, &found)) return false;
		if (found) {
			for (size_t t = 0; t < mesh->num_channels; t++) mesh->channels[t]->weight = weights[t];
			mesh->weights_from_node = true;
		}
	}
	uint64_t skin = 0;
	bool has_skin = false;
	if (!orvoi_gltf_get_ref(ctx, json, "skin", path, "skins", &skin, &has_skin)) return false;
	if (!has_skin || mesh->influences == 0) return true;
	if (mesh->skinned) {
		mesh = skinned_copy(ctx, mesh);
		if (!mesh) return false;
		*placed = mesh;
	}
	mesh->skinned = true;
	// Few meshes are skinned: the list is copied as it grows.
	orvoi_gltf_skin_use *uses = orvoi_push<orvoi_gltf_skin_use>(&g->scratch, g->num_skin_uses + 1);
	if (!uses) return orvoi_fail(ctx, nullptr);
	if (g->num_skin_uses > 0) memcpy(uses, g->skin_uses, g->num_skin_uses * sizeof(orvoi_gltf_skin_use));
	uses[g->num_skin_uses++] = orvoi_gltf_skin_use{mesh, skin, index};
	g->skin_uses = uses;
	return true;
}

bool orvoi_gltf_make_skins(orvoi_context *ctx)
{
	orvoi_gltf_state *g = &ctx->gltf;
	for (size_t i = 0; i < g->num_skin_uses; i++) {
		if (!make_skin(ctx, g->skin_uses[i])) return false;
	}
	return true;
}
