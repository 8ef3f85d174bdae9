// The deformer objects of FBX files: skins with their clusters (the
// vertices each bone moves, their weights and the two binding matrices),
// blend-shape channels with their in-between weights, the shape geometries
// they blend, and stored poses. Only the records are filled here; the
// links between them come from the connections once every object is read,
// and the bind pose fills in matrices a cluster lacks.
//
// Damaged data (weights that do not match their indices, a negative
// index, a matrix of the wrong size) drops the deformer's data with the
// warning "Missing geometry data" and the load goes on; under
// `strict_parsing` the load fails with "Bad deformer".

#include "orvo/fbx/deformer_reader.h"

#include "orvo/scene/deform.h"
#include "orvo/scene/finalize.h"
#include "orvo/scene/props.h"

#include <stdarg.h>
#include <string.h>

namespace {

constexpr size_t reason_size = 192;

// The child named `name`, compared by text: several of these names are not
// among the interned fixed names.
const orvoi_node *child_named(const orvoi_node *node, const char *name)
{
	for (uint32_t i = 0; i < node->num_children; i++) {
		if (strcmp(node->children[i].name, name) == 0) return &node->children[i];
	}
	return nullptr;
}

// The text of the first value of child `name`, or the empty text.
orvo_string child_text(const orvoi_node *node, const char *name)
{
	orvo_string text = {orvoi_empty_char, 0};
	const orvoi_node *child = child_named(node, name);
	if (child && !orvoi_value_text(child, 0, &text)) text = orvo_string{orvoi_empty_char, 0};
	return text;
}

bool text_is(orvo_string text, const char *name)
{
	size_t length = strlen(name);
	return text.length == length && memcmp(text.data, name, length) == 0;
}

// `what` names the element ("skin cluster \"Arm\"").
bool drop_deformer_data(orvoi_context *ctx, const char *what, const char *fmt, ...)
{
	char reason[reason_size];
	va_list args;
	va_start(args, fmt);
	orvoi_vformat(reason, sizeof(reason), fmt, args);
	va_end(args);
	if (ctx->opts.strict_parsing) return orvoi_failf(ctx, "$Bad deformer", "%s: %s", what, reason);
	return orvoi_warnf(&ctx->warnings, ORVO_WARN_GEOMETRY_DATA_MISSING, UINT32_MAX,
	                   "Missing geometry data: %s dropped, %s", what, reason);
}

void describe(char *out, size_t size, const char *kind, const orvo_element *element)
{
	if (element->name.length > 0) orvoi_format(out, size, "%s \"%s\"", kind, element->name.data);
	else orvoi_format(out, size, "%s %u", kind, element->element_id);
}

// An FBX matrix (16 reals, column by column, the last row 0 0 0 1) as an
// affine matrix. False when the array is not 16 reals.
bool matrix_from_array(const orvoi_value_array *array, orvo_matrix *out)
{
	if (!array || array->count != 16) return false;
	const double *m = (const double *)array->data;
	for (int c = 0; c < 4; c++) {
		for (int r = 0; r < 3; r++) out->v[c * 3 + r] = m[c * 4 + r];
	}
	return true;
}

// The vertex indices of an "Indexes" array, in place as unsigned values.
// False (and the data dropped) when one is negative.
bool checked_indices(const orvoi_value_array *array, orvo_uint32_list *out, size_t *bad_at)
{
	const int32_t *values = (const int32_t *)array->data;
	for (size_t i = 0; i < array->count; i++) {
		if (values[i] < 0) {
			*bad_at = i;
			return false;
		}
	}
	*out = orvo_uint32_list{(uint32_t *)array->data, array->count};
	return true;
}

orvo_skinning_method skinning_method_of(orvo_string text)
{
	if (text_is(text, "DualQuaternion")) return ORVO_SKINNING_METHOD_DUAL_QUATERNION;
	if (text_is(text, "Blend")) return ORVO_SKINNING_METHOD_BLENDED;
	if (text_is(text, "Rigid")) return ORVO_SKINNING_METHOD_RIGID;
	return ORVO_SKINNING_METHOD_LINEAR;
}

orvo_skin_link_mode link_mode_of(orvo_string text)
{
	if (text_is(text, "Additive")) return ORVO_SKIN_LINK_MODE_ADDITIVE;
	if (text_is(text, "Total1") || text_is(text, "TotalOne")) return ORVO_SKIN_LINK_MODE_TOTAL_ONE;
	return ORVO_SKIN_LINK_MODE_NORMALIZE;
}

} // namespace

bool orvoi_read_skin(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info)
{
	orvo_skin_deformer *skin = orvoi_push_element<orvo_skin_deformer>(ctx, info, ORVO_ELEMENT_SKIN_DEFORMER);
	if (!skin) return false;
	skin->skinning_method = skinning_method_of(child_text(node, "SkinningType"));
	skin->blend_weights = orvoi_empty_list<double>();
	if (!orvoi_reads_deformer_data(ctx)) return true;
	if (const orvoi_value_array *blend = orvoi_find_array(node->num_children, node->children, orvoi_BlendWeights, 'r')) {
		skin->blend_weights = orvo_real_list{(double *)blend->data, blend->count};
	}
	return true;
}

bool orvoi_read_skin_cluster(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info)
{
	orvo_skin_cluster *cluster = orvoi_push_element<orvo_skin_cluster>(ctx, info, ORVO_ELEMENT_SKIN_CLUSTER);
	if (!cluster) return false;
	cluster->vertices = orvoi_empty_list<uint32_t>();
	cluster->weights = orvoi_empty_list<double>();
	cluster->link_mode = link_mode_of(child_text(node, "Mode"));
	// An all-zero matrix stands for one the file does not give; the bind
	// pose may supply it once the links are known.
	char what[96];
	describe(what, sizeof(what), "skin cluster", &cluster->element);
	const orvoi_value_array *transform = orvoi_find_array(node->num_children, node->children, orvoi_Transform, 'r');
	const orvoi_value_array *link = orvoi_find_array(node->num_children, node->children, orvoi_TransformLink, 'r');
	// The file keeps "Transform" in the bone's space: it is the mesh's
	// geometry-to-bone matrix itself (the SDK's global form is
	// TransformLink times it).
	if (transform && !matrix_from_array(transform, &cluster->geometry_to_bone)) {
		if (!drop_deformer_data(ctx, what, "\"Transform\" has %zu values, not 16", transform->count)) return false;
	}
	if (link && !matrix_from_array(link, &cluster->bind_to_world)) {
		if (!drop_deformer_data(ctx, what, "\"TransformLink\" has %zu values, not 16", link->count)) return false;
	}
	if (!orvoi_reads_deformer_data(ctx)) return true;

	const orvoi_value_array *indexes = orvoi_find_array(node->num_children, node->children, orvoi_Indexes, 'i');
	const orvoi_value_array *weights = orvoi_find_array(node->num_children, node->children, orvoi_Weights, 'r');
	if (!indexes && !weights) return true; // a bone that moves no vertex
	if (!indexes || !weights || indexes->count != weights->count) {
		return drop_deformer_data(ctx, what, "%zu indexes for %zu weights", indexes ? indexes->count : 0,
		                          weights ? weights->count : 0);
	}
	size_t bad_at = 0;
	orvo_uint32_list vertices;
	if (!checked_indices(indexes, &vertices, &bad_at)) {
		return drop_deformer_data(ctx, what, "index %zu is negative", bad_at);
	}
	cluster->vertices = vertices;
	cluster->weights = orvo_real_list{(double *)weights->data, weights->count};
	cluster->num_weights = weights->count;
	return true;
}

bool orvoi_read_blend_channel(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info)
{
	orvo_blend_channel *channel = orvoi_push_element<orvo_blend_channel>(ctx, info, ORVO_ELEMENT_BLEND_CHANNEL);
	if (!channel) return false;
	// The property is what animation drives; older files write a child
	// node of the same name instead.
	double percent = 0.0;
	if (const orvo_prop *prop = orvo_find_prop(&channel->element.props, "DeformPercent")) {
		percent = prop->value_real;
	} else if (const orvoi_node *child = child_named(node, "DeformPercent")) {
		if (const orvoi_value *value = orvoi_value_number(child, 0)) percent = value->real;
	}
	channel->weight = percent / 100.0;
	channel->keyframes = orvoi_empty_list<orvo_blend_keyframe>();

	// The full weights give, in order, the channel weight at which each
	// connected shape applies fully; the shapes themselves are known only
	// from the connections.
	const orvoi_value_array *full = orvoi_find_array(node->num_children, node->children, orvoi_FullWeights, 'r');
	if (!full || full->count == 0) return true;
	orvo_blend_keyframe *keys = orvoi_push_zero<orvo_blend_keyframe>(&ctx->result, full->count);
	if (!keys) return orvoi_fail(ctx, nullptr);
	const double *values = (const double *)full->data;
	for (size_t i = 0; i < full->count; i++) keys[i].target_weight = values[i] / 100.0;
	channel->keyframes = orvo_list<orvo_blend_keyframe>{keys, full->count};
	return true;
}

bool orvoi_read_shape(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info)
{
	orvo_blend_shape *shape = orvoi_push_element<orvo_blend_shape>(ctx, info, ORVO_ELEMENT_BLEND_SHAPE);
	if (!shape) return false;
	shape->offset_vertices = orvoi_empty_list<uint32_t>();
	shape->position_offsets = orvoi_empty_list<orvo_vec3>();
	shape->normal_offsets = orvoi_empty_list<orvo_vec3>();
	if (!orvoi_reads_deformer_data(ctx)) return true;

	char what[96];
	describe(what, sizeof(what), "shape", &shape->element);
	const orvoi_value_array *indexes = orvoi_find_array(node->num_children, node->children, orvoi_Indexes, 'i');
	const orvoi_value_array *vertices = orvoi_find_array(node->num_children, node->children, orvoi_Vertices, 'r');
	const orvoi_value_array *normals = orvoi_find_array(node->num_children, node->children, orvoi_Normals, 'r');
	if (!indexes && !vertices) return true;
	if (!indexes || !vertices || vertices->count != indexes->count * 3) {
		return drop_deformer_data(ctx, what, "%zu indexes for %zu offset values", indexes ? indexes->count : 0,
		                          vertices ? vertices->count : 0);
	}
	size_t bad_at = 0;
	orvo_uint32_list list;
	if (!checked_indices(indexes, &list, &bad_at)) return drop_deformer_data(ctx, what, "index %zu is negative", bad_at);
	shape->offset_vertices = list;
	shape->position_offsets = orvo_list<orvo_vec3>{(orvo_vec3 *)vertices->data, indexes->count};
	shape->num_offsets = indexes->count;
	// Normals are a refinement: a list that does not fit is left out alone.
	if (normals && normals->count == vertices->count) {
		shape->normal_offsets = orvo_list<orvo_vec3>{(orvo_vec3 *)normals->data, indexes->count};
	}
	return true;
}

bool orvoi_read_pose(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info, orvo_string sub_type)
{
	orvo_pose *pose = orvoi_push_element<orvo_pose>(ctx, info, ORVO_ELEMENT_POSE);
	if (!pose) return false;
	pose->is_bind_pose = text_is(sub_type, "BindPose") || text_is(child_text(node, "Type"), "BindPose");
	pose->bone_poses = orvoi_empty_list<orvo_bone_pose>();

	size_t count = 0;
	for (uint32_t i = 0; i < node->num_children; i++) count += node->children[i].name == orvoi_PoseNode;
	if (count == 0) return true;
	// The nodes are known by id only until the connections are resolved:
	// their ids wait behind the records, in the same block.
	orvoi_pending_bone_poses *pending = orvoi_push_pending_bone_poses(ctx, pose, count);
	if (!pending) return false;
	size_t n = 0;
	for (uint32_t i = 0; i < node->num_children; i++) {
		const orvoi_node *child = &node->children[i];
		if (child->name != orvoi_PoseNode) continue;
		const orvoi_node *id_node = orvoi_find_child(child->num_children, child->children, orvoi_Node);
		const orvoi_value_array *matrix = orvoi_find_array(child->num_children, child->children, orvoi_Matrix, 'r');
		orvo_matrix m = {};
		if (!id_node || !matrix_from_array(matrix, &m)) continue;
		uint64_t id = 0;
		if (const orvoi_value *number = orvoi_value_number(id_node, 0)) {
			id = orvoi_fbx_id_from_int(ctx, number->integer);
			if (number->integer < 0 && id == 0) return false;
		} else if (orvoi_value_string(id_node, 0)) {
			// Files below version 7000 name the node, whose id is the
			// address of the interned name.
			id = orvoi_fbx_id_from_address(ctx, id_node->values[0].data);
			if (id == 0) return orvoi_fail(ctx, nullptr);
		} else {
			continue;
		}
		pending->ids[n] = id;
		pose->bone_poses.data[n].bone_to_world = m;
		n++;
	}
	pose->bone_poses.count = n;
	return true;
}
