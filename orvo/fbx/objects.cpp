// The "Objects" section: every object becomes at most one element of the
// kind its class and sub-type select, with its FBX id, name and properties.
// The "Connections" section becomes the flat list of id-level connections
// that finalization resolves.

#include "orvo/fbx/content_reader.h"
#include "orvo/fbx/anim_reader.h"
#include "orvo/fbx/deformer_reader.h"
#include "orvo/scene/props.h"

namespace {

// Interned-text addresses above this are not used as ids directly: the
// range above belongs to synthetic ids.
constexpr uint64_t max_address_id = 0x3FFFFFFFFFFFFFFFull;

enum class object_reader_kind : uint8_t {
	element,    // create the element, nothing else
	model,      // a scene node
	bone,       // a bone attribute; sub-type "Root" marks a root bone
	marker,     // an effector marker of type `marker_type`
	mesh,       // polygon-mesh geometry
	shape,      // blend-shape geometry
	skin,       // skin deformer
	cluster,    // skin cluster of one bone
	channel,    // blend-shape channel
	pose,       // stored pose
	curve,      // animation curve
	unknown,    // an unknown element with the class as super type
	scene_info, // properties go to the scene metadata
	skip,       // no element
};

struct object_reader {
	const char *class_name; // interned known name
	const char *sub_type;   // interned known name, null = any sub-type
	object_reader_kind kind;
	orvo_element_type type;
	size_t size;
	uint32_t marker_type;
};

using K = object_reader_kind;

// Object dispatch by class and sub-type. The first entry whose class
// matches and whose sub-type is null or matches decides; an entry without
// sub-type after the specific ones of its class is that class's fallback.
// Classes not listed become unknown elements whose super type is the class.
constexpr object_reader object_readers[] = {
	{orvoi_Model, nullptr, K::model, ORVO_ELEMENT_NODE, sizeof(orvo_node), 0},

	{orvoi_NodeAttribute, orvoi_Light, K::element, ORVO_ELEMENT_LIGHT, sizeof(orvo_light), 0},
	{orvoi_NodeAttribute, orvoi_Camera, K::element, ORVO_ELEMENT_CAMERA, sizeof(orvo_camera), 0},
	{orvoi_NodeAttribute, orvoi_LimbNode, K::bone, ORVO_ELEMENT_BONE, sizeof(orvo_bone), 0},
	{orvoi_NodeAttribute, orvoi_Limb, K::bone, ORVO_ELEMENT_BONE, sizeof(orvo_bone), 0},
	{orvoi_NodeAttribute, orvoi_Root, K::bone, ORVO_ELEMENT_BONE, sizeof(orvo_bone), 0},
	{orvoi_NodeAttribute, orvoi_Null, K::element, ORVO_ELEMENT_EMPTY, sizeof(orvo_empty), 0},
	{orvoi_NodeAttribute, orvoi_Marker, K::element, ORVO_ELEMENT_EMPTY, sizeof(orvo_empty), 0},
	{orvoi_NodeAttribute, orvoi_CameraStereo, K::element, ORVO_ELEMENT_STEREO_CAMERA, sizeof(orvo_stereo_camera), 0},
	{orvoi_NodeAttribute, orvoi_CameraSwitcher, K::element, ORVO_ELEMENT_CAMERA_SWITCHER,
	 sizeof(orvo_camera_switcher), 0},
	{orvoi_NodeAttribute, orvoi_FKEffector, K::marker, ORVO_ELEMENT_MARKER, sizeof(orvo_marker), 1},
	{orvoi_NodeAttribute, orvoi_IKEffector, K::marker, ORVO_ELEMENT_MARKER, sizeof(orvo_marker), 2},
	{orvoi_NodeAttribute, orvoi_LodGroup, K::element, ORVO_ELEMENT_LOD_GROUP, sizeof(orvo_lod_group), 0},
	{orvoi_NodeAttribute, nullptr, K::unknown, ORVO_ELEMENT_UNKNOWN, sizeof(orvo_unknown), 0},

	{orvoi_Geometry, orvoi_Mesh, K::mesh, ORVO_ELEMENT_MESH, sizeof(orvo_mesh), 0},
	{orvoi_Geometry, orvoi_Shape, K::shape, ORVO_ELEMENT_BLEND_SHAPE, sizeof(orvo_blend_shape), 0},
	{orvoi_Geometry, orvoi_NurbsCurve, K::element, ORVO_ELEMENT_NURBS_CURVE, sizeof(orvo_nurbs_curve), 0},
	{orvoi_Geometry, orvoi_NurbsSurface, K::element, ORVO_ELEMENT_NURBS_SURFACE, sizeof(orvo_nurbs_surface), 0},
	{orvoi_Geometry, orvoi_Line, K::element, ORVO_ELEMENT_LINE_CURVE, sizeof(orvo_line_curve), 0},
	{orvoi_Geometry, orvoi_TrimNurbsSurface, K::element, ORVO_ELEMENT_NURBS_TRIM_SURFACE,
	 sizeof(orvo_nurbs_trim_surface), 0},
	{orvoi_Geometry, orvoi_Boundary, K::element, ORVO_ELEMENT_NURBS_TRIM_BOUNDARY, sizeof(orvo_nurbs_trim_boundary),
	 0},
	{orvoi_Geometry, nullptr, K::unknown, ORVO_ELEMENT_UNKNOWN, sizeof(orvo_unknown), 0},

	{orvoi_Deformer, orvoi_Skin, K::skin, ORVO_ELEMENT_SKIN_DEFORMER, sizeof(orvo_skin_deformer), 0},
	{orvoi_Deformer, orvoi_Cluster, K::cluster, ORVO_ELEMENT_SKIN_CLUSTER, sizeof(orvo_skin_cluster), 0},
	{orvoi_Deformer, orvoi_BlendShape, K::element, ORVO_ELEMENT_BLEND_DEFORMER, sizeof(orvo_blend_deformer), 0},
	{orvoi_Deformer, orvoi_BlendShapeChannel, K::channel, ORVO_ELEMENT_BLEND_CHANNEL, sizeof(orvo_blend_channel), 0},
	{orvoi_Deformer, orvoi_VertexCacheDeformer, K::element, ORVO_ELEMENT_CACHE_DEFORMER, sizeof(orvo_cache_deformer),
	 0},
	{orvoi_Deformer, nullptr, K::unknown, ORVO_ELEMENT_UNKNOWN, sizeof(orvo_unknown), 0},

	{orvoi_Material, nullptr, K::element, ORVO_ELEMENT_MATERIAL, sizeof(orvo_material), 0},
	{orvoi_Texture, nullptr, K::element, ORVO_ELEMENT_TEXTURE, sizeof(orvo_texture), 0},
	{orvoi_LayeredTexture, nullptr, K::element, ORVO_ELEMENT_TEXTURE, sizeof(orvo_texture), 0},
	{orvoi_Video, nullptr, K::element, ORVO_ELEMENT_VIDEO, sizeof(orvo_video), 0},
	{orvoi_AnimationStack, nullptr, K::element, ORVO_ELEMENT_ANIM_STACK, sizeof(orvo_anim_stack), 0},
	{orvoi_AnimationLayer, nullptr, K::element, ORVO_ELEMENT_ANIM_LAYER, sizeof(orvo_anim_layer), 0},
	{orvoi_AnimationCurveNode, nullptr, K::element, ORVO_ELEMENT_ANIM_VALUE, sizeof(orvo_anim_value), 0},
	{orvoi_AnimationCurve, nullptr, K::curve, ORVO_ELEMENT_ANIM_CURVE, sizeof(orvo_anim_curve), 0},
	{orvoi_Pose, nullptr, K::pose, ORVO_ELEMENT_POSE, sizeof(orvo_pose), 0},
	{orvoi_Implementation, nullptr, K::element, ORVO_ELEMENT_SHADER, sizeof(orvo_shader), 0},
	{orvoi_BindingTable, nullptr, K::element, ORVO_ELEMENT_SHADER_BINDING, sizeof(orvo_shader_binding), 0},
	{orvoi_Collection, orvoi_SelectionSet, K::element, ORVO_ELEMENT_SELECTION_SET, sizeof(orvo_selection_set), 0},
	{orvoi_Collection, nullptr, K::skip, ORVO_ELEMENT_UNKNOWN, 0, 0},
	{orvoi_CollectionExclusive, orvoi_DisplayLayer, K::element, ORVO_ELEMENT_DISPLAY_LAYER,
	 sizeof(orvo_display_layer), 0},
	{orvoi_CollectionExclusive, nullptr, K::skip, ORVO_ELEMENT_UNKNOWN, 0, 0},
	{orvoi_SelectionNode, nullptr, K::element, ORVO_ELEMENT_SELECTION_NODE, sizeof(orvo_selection_node), 0},
	{orvoi_Constraint, orvoi_Character, K::element, ORVO_ELEMENT_CHARACTER, sizeof(orvo_character), 0},
	{orvoi_Constraint, nullptr, K::element, ORVO_ELEMENT_CONSTRAINT, sizeof(orvo_constraint), 0},
	{orvoi_SceneInfo, nullptr, K::scene_info, ORVO_ELEMENT_UNKNOWN, 0, 0},
	{orvoi_Cache, nullptr, K::element, ORVO_ELEMENT_CACHE_FILE, sizeof(orvo_cache_file), 0},
	{orvoi_ObjectMetaData, nullptr, K::element, ORVO_ELEMENT_METADATA_OBJECT, sizeof(orvo_metadata_object), 0},
	{orvoi_AudioLayer, nullptr, K::element, ORVO_ELEMENT_AUDIO_LAYER, sizeof(orvo_audio_layer), 0},
	{orvoi_Audio, nullptr, K::element, ORVO_ELEMENT_AUDIO_CLIP, sizeof(orvo_audio_clip), 0},
};

constexpr object_reader unknown_object_reader = {nullptr, nullptr, K::unknown, ORVO_ELEMENT_UNKNOWN,
                                                 sizeof(orvo_unknown), 0};

const object_reader *find_object_reader(const char *class_name, const char *sub_type)
{
	for (const object_reader &reader : object_readers) {
		if (reader.class_name != class_name) continue;
		if (!reader.sub_type || reader.sub_type == sub_type) return &reader;
	}
	return &unknown_object_reader;
}

// Interns `length` bytes of a name that came from the file: unlike library
// texts they are checked as UTF-8 and repaired as the load options say.
bool intern_file_text(orvoi_context *ctx, orvo_string *out, const char *data, size_t length)
{
	const char *interned = orvoi_push_string(&ctx->string_pool, data, &length, true, false);
	if (!interned) return orvoi_fail(ctx, nullptr);
	out->data = interned;
	out->length = length;
	return true;
}

// The text of value `index` as an interned pointer (repaired texts are
// interned on their own); false in `*ok` when it is not a string with text.
bool interned_text(orvoi_context *ctx, const orvoi_node *node, size_t index, orvo_string *out, bool *ok)
{
	const orvoi_value *value = orvoi_value_string(node, index);
	*ok = value && orvoi_string_text(value, out);
	if (!*ok || value->text_length == 0) return true;
	return orvoi_intern_text(ctx, out, out->data, out->length);
}

// Removes the "Fbx" prefix that some exporters write before sub-types
// ("FbxNull" is "Null").
bool strip_fbx_prefix(orvoi_context *ctx, orvo_string *sub_type)
{
	if (sub_type->length <= 3 || memcmp(sub_type->data, "Fbx", 3) != 0) return true;
	return orvoi_intern_text(ctx, sub_type, sub_type->data + 3, sub_type->length - 3);
}

bool read_object_inner(orvoi_context *ctx, orvoi_node *node)
{
	if (node->name == orvoi_GlobalSettings) return orvoi_read_global_settings(ctx, node);

	orvoi_object_info info = {};
	info.name = orvoi_empty_string;
	if (ctx->opts.keep_document_tree) info.dom_node = orvoi_find_dom_node(ctx, node);

	orvo_string name_value, sub_type;
	if (ctx->fbx.version >= 7000) {
		const orvoi_value *id = orvoi_value_number(node, 0);
		if (!id || !orvoi_value_bytes(node, 1, &name_value) || !orvoi_value_bytes(node, 2, &sub_type)) return true;
		info.fbx_id = orvoi_fbx_id_from_int(ctx, id->integer);
		if (id->integer < 0 && info.fbx_id == 0) return false;
	} else {
		if (!orvoi_value_bytes(node, 0, &name_value) || !orvoi_value_bytes(node, 1, &sub_type)) return true;
		info.fbx_id = orvoi_fbx_id_from_address(ctx, name_value.data);
		if (info.fbx_id == 0) return false;
	}
	if (!strip_fbx_prefix(ctx, &sub_type)) return false;

	orvo_string type_part;
	if (!orvoi_split_type_and_name(ctx, name_value, &type_part, &info.name)) return false;

	const object_reader *reader = find_object_reader(node->name, sub_type.data);
	if (reader->kind == K::skip) return true;
	if (reader->kind == K::scene_info) return orvoi_read_scene_info(ctx, node);

	if (!orvoi_read_properties(ctx, node, &info.props)) return false;
	info.props.defaults = orvoi_find_template(ctx, node->name, sub_type);

	switch (reader->kind) {
	case K::model:
		if (ctx->fbx.version < 7000 && !orvoi_read_synthetic_attribute(ctx, node, &info, type_part, sub_type))
			return false;
		return orvoi_read_model(ctx, node, &info);
	case K::element: return orvoi_read_element(ctx, &info, reader->size, reader->type);
	case K::bone: return orvoi_read_bone(ctx, node, &info, sub_type.data);
	case K::marker: return orvoi_read_marker(ctx, node, &info, reader->marker_type);
	case K::mesh: return orvoi_read_mesh(ctx, node, &info);
	case K::shape: return orvoi_read_shape(ctx, node, &info);
	case K::skin: return orvoi_read_skin(ctx, node, &info);
	case K::cluster: return orvoi_read_skin_cluster(ctx, node, &info);
	case K::channel: return orvoi_read_blend_channel(ctx, node, &info);
	case K::pose: return orvoi_read_pose(ctx, node, &info, sub_type);
	case K::curve: return orvoi_read_anim_curve(ctx, node, &info);
	case K::unknown: return orvoi_read_unknown(ctx, node, &info, type_part, node->name, sub_type);
	case K::scene_info:
	case K::skip: break;
	}
	return true;
}

// Value slots of a connection record: source, source property, destination
// and destination property; 0 = absent. The kind ("OO", "OP", "PO", "PP")
// decides where the property names sit between the ids.
struct connection_slots {
	size_t src, src_prop, dst, dst_prop;
};

bool connection_slots_of(const char *kind, connection_slots *slots)
{
	if (kind == orvoi_OO) *slots = {1, 0, 2, 0};
	else if (kind == orvoi_OP) *slots = {1, 0, 2, 3};
	else if (kind == orvoi_PO) *slots = {1, 2, 3, 0};
	else if (kind == orvoi_PP) *slots = {1, 2, 3, 4};
	else return false;
	return true;
}

// The property names of a connection, interned. Returns false on a memory
// failure; `*usable` tells whether both names (where present) were text.
bool connection_prop_names(orvoi_context *ctx, const orvoi_node *node, const connection_slots &slots,
                           orvo_string *src_name, orvo_string *dst_name, bool *usable)
{
	*src_name = orvoi_empty_string;
	*dst_name = orvoi_empty_string;
	*usable = true;
	if (slots.src_prop) {
		if (!interned_text(ctx, node, slots.src_prop, src_name, usable)) return false;
		if (!*usable) return true;
	}
	if (slots.dst_prop) {
		if (!interned_text(ctx, node, slots.dst_prop, dst_name, usable)) return false;
	}
	return true;
}

// One connection of a file of version 7000 or later: ids are numbers
// (negative ones map to synthetic ids), property names texts.
bool read_connection_by_id(orvoi_context *ctx, const orvoi_node *node, const char *kind)
{
	connection_slots slots;
	if (!connection_slots_of(kind, &slots)) return true;

	const orvoi_value *src_value = orvoi_value_number(node, slots.src);
	const orvoi_value *dst_value = orvoi_value_number(node, slots.dst);
	if (!src_value || !dst_value) return true;
	orvo_string src_name, dst_name;
	bool usable;
	if (!connection_prop_names(ctx, node, slots, &src_name, &dst_name, &usable)) return false;
	if (!usable) return true;

	uint64_t src_id = orvoi_fbx_id_from_int(ctx, src_value->integer);
	uint64_t dst_id = orvoi_fbx_id_from_int(ctx, dst_value->integer);
	if ((src_value->integer < 0 && src_id == 0) || (dst_value->integer < 0 && dst_id == 0)) return false;
	return orvoi_connect_pp(ctx, src_id, dst_id, src_name, dst_name);
}

// One connection of a file below version 7000: objects are named, and an
// object's id is the address of its interned name.
bool read_connection_by_name(orvoi_context *ctx, const orvoi_node *node, const char *kind)
{
	connection_slots slots;
	if (!connection_slots_of(kind, &slots)) return true;

	orvo_string src_text, dst_text;
	if (!orvoi_value_text(node, slots.src, &src_text) || !orvoi_value_text(node, slots.dst, &dst_text)) return true;
	orvo_string src_name, dst_name;
	bool usable;
	if (!connection_prop_names(ctx, node, slots, &src_name, &dst_name, &usable)) return false;
	if (!usable) return true;

	// The id is the address of the interned value bytes, exactly as for the
	// object's own name value.
	uint64_t src_id = orvoi_fbx_id_from_address(ctx, node->values[slots.src].data);
	uint64_t dst_id = orvoi_fbx_id_from_address(ctx, node->values[slots.dst].data);
	if (src_id == 0 || dst_id == 0) return orvoi_fail(ctx, nullptr);
	return orvoi_connect_pp(ctx, src_id, dst_id, src_name, dst_name);
}

} // namespace

uint64_t orvoi_fbx_id_from_address(orvoi_context *ctx, const void *address)
{
	uint64_t value = (uint64_t)(uintptr_t)address;
	if (value <= max_address_id) return value;
	return orvoi_synthetic_id_from_ptr_id(ctx, (uintptr_t)address, 0);
}

uint64_t orvoi_fbx_id_from_int(orvoi_context *ctx, int64_t file_id)
{
	if (file_id >= 0) return (uint64_t)file_id;
	return orvoi_synthetic_id_from_ptr_id(ctx, 0, (uint64_t)file_id);
}

bool orvoi_split_type_and_name(orvoi_context *ctx, orvo_string value, orvo_string *type, orvo_string *name)
{
	*type = orvoi_empty_string;
	*name = orvoi_empty_string;
	const char *data = value.data;
	size_t length = value.length;
	const char sep0 = ctx->fbx.from_ascii ? ':' : '\0';
	const char sep1 = ctx->fbx.from_ascii ? ':' : '\x01';

	size_t split = SIZE_MAX;
	for (size_t i = 0; i + 1 < length; i++) {
		if (data[i] == sep0 && data[i + 1] == sep1) {
			split = i;
			break;
		}
	}
	if (split == SIZE_MAX) return intern_file_text(ctx, name, data, length);

	const char *first = data, *second = data + split + 2;
	size_t first_len = split, second_len = length - split - 2;
	// ASCII files write the class first, binary files the name first.
	if (ctx->fbx.from_ascii) {
		if (!intern_file_text(ctx, type, first, first_len)) return false;
		return intern_file_text(ctx, name, second, second_len);
	}
	if (!intern_file_text(ctx, name, first, first_len)) return false;
	return intern_file_text(ctx, type, second, second_len);
}

bool orvoi_read_element(orvoi_context *ctx, orvoi_object_info *info, size_t size, orvo_element_type type)
{
	return orvoi_push_element_size(ctx, info, size, type) != nullptr;
}

bool orvoi_read_model(orvoi_context *ctx, orvoi_node *, orvoi_object_info *info)
{
	orvo_node *node = orvoi_push_element<orvo_node>(ctx, info, ORVO_ELEMENT_NODE);
	if (!node) return false;
	uint32_t *id = orvoi_push<uint32_t>(&ctx->content.tmp_node_ids, 1);
	if (!id) return orvoi_fail(ctx, nullptr);
	*id = node->element.element_id;

	static const uint32_t inherit_key = orvoi_prop_key("InheritType", 11);
	const orvo_prop *inherit = orvoi_find_prop_with_key(&node->element.props, orvoi_InheritType, inherit_key);
	node->file_inherit_type = ORVO_INHERIT_TYPE_FULL;
	if (inherit && inherit->value_int == 0) node->file_inherit_type = ORVO_INHERIT_TYPE_PER_AXIS_SCALE;
	else if (inherit && inherit->value_int == 2) node->file_inherit_type = ORVO_INHERIT_TYPE_NO_PARENT_SCALE;

	// Any other policy leaves the applied type to the transform stage.
	if (ctx->opts.inherit_mode_policy == 0) {
		node->inherit_type = node->file_inherit_type;
	} else if (ctx->opts.inherit_mode_policy == 4) {
		node->inherit_type = ORVO_INHERIT_TYPE_FULL;
		node->file_inherit_type = ORVO_INHERIT_TYPE_FULL;
	}
	return true;
}

bool orvoi_read_bone(orvoi_context *ctx, orvoi_node *, orvoi_object_info *info, const char *sub_type)
{
	orvo_bone *bone = orvoi_push_element<orvo_bone>(ctx, info, ORVO_ELEMENT_BONE);
	if (!bone) return false;
	bone->is_root_bone = sub_type == orvoi_Root;
	return true;
}

bool orvoi_read_marker(orvoi_context *ctx, orvoi_node *, orvoi_object_info *info, uint32_t marker_type)
{
	orvo_marker *marker = orvoi_push_element<orvo_marker>(ctx, info, ORVO_ELEMENT_MARKER);
	if (!marker) return false;
	marker->marker_type = marker_type;
	return true;
}

bool orvoi_read_unknown(orvoi_context *ctx, orvoi_node *, orvoi_object_info *info, orvo_string type_name,
                        const char *super_type, orvo_string sub_type)
{
	orvo_unknown *unknown = orvoi_push_element<orvo_unknown>(ctx, info, ORVO_ELEMENT_UNKNOWN);
	if (!unknown) return false;
	unknown->type_name = type_name;
	unknown->super_type.data = super_type;
	unknown->super_type.length = strlen(super_type);
	// Sub-types came as raw bytes: give them a checked text form.
	return intern_file_text(ctx, &unknown->sub_type, sub_type.data, sub_type.length);
}

bool orvoi_read_object(orvoi_context *ctx, orvoi_node *node)
{
	if (!orvoi_announce_object(&ctx->warnings)) return false;
	bool ok = read_object_inner(ctx, node);
	orvoi_end_object(&ctx->warnings);
	return ok;
}

bool orvoi_read_objects(orvoi_context *ctx)
{
	for (;;) {
		orvoi_node *node = nullptr;
		if (!orvoi_parse_toplevel_child(ctx, &node, nullptr)) return false;
		if (!node) return true;
		if (!orvoi_read_object(ctx, node)) return false;
	}
}

bool orvoi_read_connections(orvoi_context *ctx)
{
	for (;;) {
		orvoi_node *node = nullptr;
		if (!orvoi_parse_toplevel_child(ctx, &node, nullptr)) return false;
		if (!node) return true;
		orvo_string kind;
		bool ok = true;
		if (!interned_text(ctx, node, 0, &kind, &ok)) return false;
		if (!ok) continue;
		bool read = ctx->fbx.version >= 7000 ? read_connection_by_id(ctx, node, kind.data)
		                                     : read_connection_by_name(ctx, node, kind.data);
		if (!read) return false;
	}
}
