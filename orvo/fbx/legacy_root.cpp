// FBX files of version 5999 and below: a flat run of top-level nodes with no
// "Objects", "Connections" or "Definitions". Every "Model" node is one scene
// node that carries its own geometry or attribute data, names its children
// and holds its placement as animation channels. The reader turns them into
// the same elements and id-level connections that newer files produce, so
// that finalization treats both alike.
//
// Objects are named: the id of a model is the address of its interned name
// value, so a "Children" entry or a "Link" that repeats the value byte for
// byte reaches the model, whether it comes before or after it in the file.

#include "orvo/fbx/content_reader.h"
#include "orvo/scene/finalize.h"

namespace {

// Ticks per second of the time base these files were written with.
constexpr int64_t ktime_second_old = 46186158000;

constexpr uint64_t synthetic_id_base = 0xC000000000000000ull;

// Channel names that these files add to blend-shape channels.
constexpr char shape_suffix[] = " (Shape)";
constexpr size_t shape_suffix_len = sizeof(shape_suffix) - 1;

orvo_props no_props()
{
	orvo_props props = {};
	props.props.data = (orvo_prop *)(void *)orvoi_zero_size_buffer;
	return props;
}

// The id of an object named by the interned bytes at `data`.
bool id_from_name(orvoi_context *ctx, const char *data, uint64_t *id)
{
	*id = orvoi_fbx_id_from_address(ctx, data);
	return *id != 0 || orvoi_fail(ctx, nullptr);
}

// The text of value slot 0 as an interned text (repaired texts live behind
// the original bytes and are interned on their own); false when the node has
// no text there.
bool first_text(orvoi_context *ctx, const orvoi_node *node, orvo_string *text, bool *ok)
{
	const orvoi_value *value = orvoi_value_string(node, 0);
	*ok = value && orvoi_string_text(value, text);
	if (!*ok || value->text_length == 0) return true;
	return orvoi_intern_text(ctx, text, text->data, text->length);
}

bool make_root_node(orvoi_context *ctx)
{
	uint64_t root_id = 0;
	orvo_node *root = (orvo_node *)orvoi_push_legacy_element(ctx, &root_id, nullptr, orvoi_empty_string, nullptr,
	                                                         sizeof(orvo_node), ORVO_ELEMENT_NODE);
	if (!root) return false;
	ctx->content.root_id = root_id;
	orvoi_setup_root_node(ctx, root);
	uint32_t *slot = orvoi_push<uint32_t>(&ctx->content.tmp_node_ids, 1);
	if (!slot) return orvoi_fail(ctx, nullptr);
	*slot = root->element.element_id;
	return true;
}

// -- Animation channels ---------------------------------------------------------

bool has_component_data(const orvoi_node *channel)
{
	return orvoi_find_child(channel->num_children, channel->children, orvoi_Key) ||
	       orvoi_find_child(channel->num_children, channel->children, orvoi_Default);
}

// One animated property: an animation value on the legacy layer that drives
// `prop` of the model, with the channel's defaults. The components are the
// channel itself when it holds data, else its first three sub-channels that
// do ("X", "Y", "Z" of a translation).
bool read_property_channel(orvoi_context *ctx, uint64_t model_id, const orvoi_node *channel, orvo_string prop)
{
	const orvoi_node *components[3];
	size_t num_components = 0;
	if (has_component_data(channel)) {
		components[num_components++] = channel;
	} else {
		for (uint32_t i = 0; i < channel->num_children && num_components < 3; i++) {
			const orvoi_node *sub = &channel->children[i];
			orvo_string sub_name;
			if (sub->name != orvoi_Channel || !orvoi_value_text(sub, 0, &sub_name)) continue;
			if (has_component_data(sub)) components[num_components++] = sub;
		}
	}

	uint64_t value_id = 0;
	orvo_anim_value *value = (orvo_anim_value *)orvoi_push_legacy_element(
	    ctx, &value_id, channel, prop, nullptr, sizeof(orvo_anim_value), ORVO_ELEMENT_ANIM_VALUE);
	if (!value) return false;
	// A component without a default keeps the property's neutral value, so
	// that a scaling channel with a missing axis does not flatten the model.
	double neutral = prop.data == orvoi_Lcl_Scaling ? 1.0 : 0.0;
	double defaults[3] = {neutral, neutral, neutral};
	for (size_t i = 0; i < num_components; i++) {
		const orvoi_node *component = components[i];
		const orvoi_node *def = orvoi_find_child(component->num_children, component->children, orvoi_Default);
		if (const orvoi_value *number = def ? orvoi_value_number(def, 0) : nullptr) defaults[i] = number->real;
	}
	value->default_value = orvo_vec3{defaults[0], defaults[1], defaults[2]};

	if (!orvoi_connect_oo(ctx, value_id, ctx->fbx.content.legacy_anim_layer_id)) return false;
	return orvoi_connect_op(ctx, value_id, model_id, prop);
}

// A "Channel" child of a model. "Transform" bundles the placement as the
// sub-channels "T", "R" and "S"; any other channel animates the property
// of its name.
bool read_channel(orvoi_context *ctx, uint64_t model_id, const orvoi_node *channel, orvo_string name)
{
	if (name.data == orvoi_Transform) {
		for (uint32_t i = 0; i < channel->num_children; i++) {
			const orvoi_node *sub = &channel->children[i];
			if (sub->name != orvoi_Channel) continue;
			orvo_string sub_name;
			if (!orvoi_value_text(sub, 0, &sub_name)) {
				return orvoi_failf(ctx, "$Bad object", "Channel \"Transform\" holds a Channel without a name text");
			}
			const char *prop = nullptr;
			if (sub_name.data == orvoi_T) prop = orvoi_Lcl_Translation;
			else if (sub_name.data == orvoi_R) prop = orvoi_Lcl_Rotation;
			else if (sub_name.data == orvoi_S) prop = orvoi_Lcl_Scaling;
			if (!prop) continue;
			if (!read_property_channel(ctx, model_id, sub, orvo_string{prop, strlen(prop)})) return false;
		}
		return true;
	}

	orvo_string prop = name;
	if (ctx->fbx.version < 6000 && prop.length >= shape_suffix_len &&
	    memcmp(prop.data + prop.length - shape_suffix_len, shape_suffix, shape_suffix_len) == 0) {
		prop.length -= shape_suffix_len;
	}
	// Connections compare property names by pointer: intern the name.
	if (!orvoi_intern_text(ctx, &prop, prop.data, prop.length)) return false;
	return read_property_channel(ctx, model_id, channel, prop);
}

bool read_channels(orvoi_context *ctx, uint64_t model_id, const orvoi_node *node)
{
	for (uint32_t i = 0; i < node->num_children; i++) {
		const orvoi_node *channel = &node->children[i];
		if (channel->name != orvoi_Channel) continue;
		orvo_string name;
		bool ok = false;
		if (!first_text(ctx, channel, &name, &ok)) return false;
		if (!ok) continue;
		if (ctx->fbx.content.legacy_anim_layer_id == 0) ctx->fbx.content.legacy_anim_layer_id = orvoi_legacy_synthetic_id(ctx);
		if (!read_channel(ctx, model_id, channel, name)) return false;
	}
	return true;
}

// The channels hang on one layer of one stack, as in newer files; both are
// made once the whole file is read.
bool make_animation_layer(orvoi_context *ctx)
{
	uint64_t layer_id = ctx->fbx.content.legacy_anim_layer_id;
	if (layer_id == 0) return true;
	static constexpr char internal_name[] = "(internal)";
	orvo_string name;
	if (!orvoi_intern_text(ctx, &name, internal_name, sizeof(internal_name) - 1)) return false;

	orvoi_object_info info = {};
	info.fbx_id = layer_id;
	info.name = name;
	info.props = no_props();
	if (!orvoi_push_element<orvo_anim_layer>(ctx, &info, ORVO_ELEMENT_ANIM_LAYER)) return false;
	uint64_t stack_id = 0;
	if (!orvoi_push_legacy_element(ctx, &stack_id, nullptr, name, nullptr, sizeof(orvo_anim_stack),
	                               ORVO_ELEMENT_ANIM_STACK))
		return false;
	return orvoi_connect_oo(ctx, layer_id, stack_id);
}

// -- Mesh -------------------------------------------------------------------------

// Normals are one per vertex or one per corner; which one is told only by
// their count. When the counts agree, files of version 5000 meant vertices.
void read_normals(orvoi_context *ctx, orvo_mesh *mesh, const orvoi_node *node)
{
	orvoi_value_array *normals = orvoi_find_array(node->num_children, node->children, orvoi_Normals, 'r');
	if (!normals) return;
	size_t count = normals->count / 3;
	orvo_vertex_vec3 *attrib = &mesh->vertex_normal;
	if (count == mesh->num_vertices && (mesh->num_indices != count || ctx->fbx.version == 5000)) {
		attrib->indices = mesh->vertex_indices;
		attrib->one_per_vertex = true;
	} else if (count == mesh->num_indices) {
		attrib->indices = orvoi_consecutive_index_list(ctx, mesh->num_indices);
	} else {
		return;
	}
	attrib->present = true;
	attrib->values = orvo_list<orvo_vec3>{(orvo_vec3 *)normals->data, count};
}

// The single UV set of these files; also the mesh's own UVs.
bool read_uv_info(orvoi_context *ctx, orvo_mesh *mesh, orvoi_node *node)
{
	orvoi_node *info = orvoi_find_child(node->num_children, node->children, orvoi_GeometryUVInfo);
	if (!info) return true;
	orvo_uv_set *set = orvoi_push_zero<orvo_uv_set>(&ctx->result, 1);
	if (!set) return orvoi_fail(ctx, nullptr);
	set->name = orvoi_empty_string;
	set->index = 0;
	if (!orvoi_read_vertex_element(ctx, mesh, info, &set->vertex_uv, orvoi_TextureUV, orvoi_TextureUVVerticeIndex,
	                               nullptr, 2))
		return false;
	mesh->uv_sets = orvo_list<orvo_uv_set>{set, 1};
	mesh->vertex_uv = set->vertex_uv;
	return true;
}

bool read_face_materials(orvoi_context *ctx, orvo_mesh *mesh, orvoi_node *node)
{
	const orvoi_node *assignation = orvoi_find_child(node->num_children, node->children, orvoi_MaterialAssignation);
	orvo_string mode;
	if (!assignation || !orvoi_value_text(assignation, 0, &mode)) {
		// The mesh reads without its material layer.
		return orvoi_drop_mesh_layer(ctx, mesh, "Materials", "no MaterialAssignation text");
	}

	if (mode.data == orvoi_ByPolygon) {
		void *data = nullptr;
		size_t count = 0;
		if (!orvoi_read_truncated_array(ctx, &data, &count, node->num_children, node->children, orvoi_Materials, 'i',
		                                mesh->num_faces))
			return false;
		if (data) mesh->face_material = orvo_list<uint32_t>{(uint32_t *)data, count};
	} else if (mode.data == orvoi_AllSame) {
		orvoi_value_array *materials = orvoi_find_array(node->num_children, node->children, orvoi_Materials, 'i');
		uint32_t material = materials && materials->count > 0 ? ((const uint32_t *)materials->data)[0] : 0;
		if (material == 0) {
			mesh->face_material = orvoi_zero_index_list(ctx, mesh->num_faces);
			return true;
		}
		uint32_t *list = orvoi_push<uint32_t>(&ctx->result, mesh->num_faces);
		if (!list) return orvoi_fail(ctx, nullptr);
		for (size_t i = 0; i < mesh->num_faces; i++) list[i] = material;
		mesh->face_material = orvo_list<uint32_t>{list, mesh->num_faces};
	}
	return true;
}

// "Material" children become the mesh's materials in file order; "Link"
// children bind it to bones through one skin deformer.
bool read_mesh_links(orvoi_context *ctx, orvo_mesh *mesh, uint64_t mesh_id, orvoi_node *node)
{
	uint64_t deformer_id = 0;
	for (uint32_t i = 0; i < node->num_children; i++) {
		orvoi_node *child = &node->children[i];
		if (child->name != orvoi_Material && child->name != orvoi_Link) continue;
		orvo_string value, type_part, name;
		if (!orvoi_value_bytes(child, 0, &value)) {
			return orvoi_fail_mesh(ctx, mesh, "$Bad object", "%s without a name text", child->name);
		}
		if (!orvoi_split_type_and_name(ctx, value, &type_part, &name)) return false;

		if (child->name == orvoi_Material) {
			uint64_t material_id = 0;
			if (!orvoi_read_legacy_material(ctx, child, &material_id, name)) return false;
			if (!orvoi_connect_oo(ctx, material_id, mesh_id)) return false;
			continue;
		}

		uint64_t cluster_id = 0, bone_id = 0;
		if (!orvoi_read_legacy_link(ctx, child, &cluster_id, name)) return false;
		if (!id_from_name(ctx, value.data, &bone_id)) return false;
		if (!orvoi_connect_oo(ctx, bone_id, cluster_id)) return false;
		if (deformer_id == 0) {
			if (!orvoi_push_legacy_element(ctx, &deformer_id, nullptr, mesh->element.name, nullptr,
			                               sizeof(orvo_skin_deformer), ORVO_ELEMENT_SKIN_DEFORMER))
				return false;
			if (!orvoi_connect_oo(ctx, deformer_id, mesh_id)) return false;
		}
		if (!orvoi_connect_oo(ctx, cluster_id, deformer_id)) return false;
	}
	return true;
}

} // namespace

uint64_t orvoi_legacy_synthetic_id(orvoi_context *ctx)
{
	orvoi_content_state *content = &ctx->content;
	if (content->synthetic_id_counter < synthetic_id_base) content->synthetic_id_counter = synthetic_id_base;
	return ++content->synthetic_id_counter;
}

orvo_element *orvoi_push_legacy_element(orvoi_context *ctx, uint64_t *fbx_id, const orvoi_node *node,
                                        orvo_string name, const orvo_props *props, size_t size,
                                        orvo_element_type type)
{
	orvoi_object_info info = {};
	info.fbx_id = orvoi_legacy_synthetic_id(ctx);
	info.name = name;
	info.props = props ? *props : no_props();
	if (node && ctx->opts.keep_document_tree) info.dom_node = orvoi_find_dom_node(ctx, node);
	if (fbx_id) *fbx_id = info.fbx_id;
	return orvoi_push_element_size(ctx, &info, size, type);
}

bool orvoi_read_legacy_mesh(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info)
{
	orvoi_node *vertices_node = orvoi_find_child(node->num_children, node->children, orvoi_Vertices);
	orvoi_node *index_node = orvoi_find_child(node->num_children, node->children, orvoi_PolygonVertexIndex);
	if (!vertices_node || !index_node) return true;

	orvo_mesh *mesh = orvoi_push_element<orvo_mesh>(ctx, info, ORVO_ELEMENT_MESH);
	if (!mesh) return false;
	orvoi_patch_mesh_reals(mesh);
	if (ctx->opts.skip_geometry) return true;

	orvoi_value_array *vertices = orvoi_get_array(vertices_node, 'r');
	orvoi_value_array *indices = orvoi_get_array(index_node, 'i');
	if (!vertices) return orvoi_fail_mesh(ctx, mesh, "$Bad mesh positions", "Vertices: not an array of reals");
	if (!indices) {
		return orvoi_fail_mesh(ctx, mesh, "$Bad polygon indices", "PolygonVertexIndex: not an array of integers");
	}
	// These files have no edge list.
	if (!orvoi_read_mesh_polygons(ctx, mesh, vertices, indices, nullptr)) return false;

	if (!ctx->opts.skip_vertex_attributes) {
		read_normals(ctx, mesh, node);
		if (!read_uv_info(ctx, mesh, node)) return false;
	}
	if (!read_face_materials(ctx, mesh, node)) return false;
	if (!read_mesh_links(ctx, mesh, info->fbx_id, node)) return false;

	mesh->deformed_is_local = true;
	mesh->deformed_position = mesh->vertex_position;
	mesh->deformed_normal = mesh->vertex_normal;
	orvoi_patch_mesh_reals(mesh);
	return true;
}

bool orvoi_read_legacy_model(orvoi_context *ctx, orvoi_node *node)
{
	orvo_string value, type_part;
	if (!orvoi_value_bytes(node, 0, &value)) return orvoi_failf(ctx, "$Bad object", "Model without a name text");
	orvoi_object_info info = {};
	if (!id_from_name(ctx, value.data, &info.fbx_id)) return false;
	if (!orvoi_split_type_and_name(ctx, value, &type_part, &info.name)) return false;
	info.props = no_props();
	if (ctx->opts.keep_document_tree) info.dom_node = orvoi_find_dom_node(ctx, node);
	if (!orvoi_read_model(ctx, node, &info)) return false;

	// The attribute is connected even when none is made, as newer files
	// connect a model's attribute whatever it turns out to be.
	orvoi_object_info attrib = info;
	attrib.fbx_id = orvoi_legacy_synthetic_id(ctx);
	if (!orvoi_connect_oo(ctx, attrib.fbx_id, info.fbx_id)) return false;

	const orvoi_node *type = orvoi_find_child(node->num_children, node->children, orvoi_Type);
	orvo_string type_text = orvoi_empty_string;
	if (type && !orvoi_value_text(type, 0, &type_text)) type_text = orvoi_empty_string;
	bool made = true;
	if (type_text.data == orvoi_Light) {
		if (!orvoi_read_legacy_light(ctx, node, &attrib)) return false;
	} else if (type_text.data == orvoi_Camera) {
		if (!orvoi_read_legacy_camera(ctx, node, &attrib)) return false;
	} else if (type_text.data == orvoi_LimbNode) {
		if (!orvoi_read_legacy_limb_node(ctx, node, &attrib)) return false;
	} else if (orvoi_find_child(node->num_children, node->children, orvoi_Vertices)) {
		if (!orvoi_read_legacy_mesh(ctx, node, &attrib)) return false;
	} else {
		made = false;
	}
	if (made && !orvoi_insert_attribute_id(ctx, info.fbx_id, attrib.fbx_id)) return false;

	if (orvoi_value_array *children = orvoi_find_array(node->num_children, node->children, orvoi_Children, 's')) {
		const orvo_string *names = (const orvo_string *)children->data;
		for (size_t i = 0; i < children->count; i++) {
			uint64_t child_id = 0;
			if (!id_from_name(ctx, names[i].data, &child_id)) return false;
			if (!orvoi_connect_oo(ctx, child_id, info.fbx_id)) return false;
		}
	}
	return read_channels(ctx, info.fbx_id, node);
}

bool orvoi_read_legacy_media(orvoi_context *ctx, orvoi_node *node)
{
	const orvoi_node *videos = orvoi_find_child(node->num_children, node->children, orvoi_Video);
	if (!videos) return true;
	for (uint32_t i = 0; i < videos->num_children; i++) {
		const orvoi_node *video = &videos->children[i];
		orvo_string name;
		bool ok = false;
		if (!first_text(ctx, video, &name, &ok)) return false;
		if (!ok) return orvoi_failf(ctx, "$Bad object", "Video without a name text");
		// The file content and its name belong to the material subsystem;
		// the element keeps the video reachable by name.
		if (!orvoi_push_legacy_element(ctx, nullptr, video, name, nullptr, sizeof(orvo_video), ORVO_ELEMENT_VIDEO))
			return false;
	}
	return true;
}

bool orvoi_read_legacy_root(orvoi_context *ctx)
{
	orvo_metadata *metadata = &ctx->build.scene.metadata;
	if (!metadata->creator.data) metadata->creator = orvoi_empty_string;
	if (!orvoi_init_prop_types(ctx)) return false;
	if (!orvoi_init_node_prop_names(ctx)) return false;
	if (!make_root_node(ctx)) return false;
	// The header extension may set it again.
	ctx->fbx.content.ktime_second = ktime_second_old;
	metadata->ktime_second = ktime_second_old;

	for (;;) {
		if (!orvoi_parse_legacy_toplevel(ctx)) return false;
		orvoi_node *top = ctx->fbx.top_node;
		if (!top) break;
		const char *name = top->name;
		bool ok = true;
		if (name == orvoi_FBXHeaderExtension) ok = orvoi_read_header_extension(ctx);
		else if (name == orvoi_Media) ok = orvoi_read_legacy_media(ctx, top);
		else if (name == orvoi_Model) ok = orvoi_read_legacy_model(ctx, top);
		else if (name == orvoi_Settings) ok = orvoi_read_legacy_settings(ctx, top);
		// "Takes" hold keyframes, which a load does not evaluate: the
		// channel defaults of the models already give the placement.
		if (!ok) return false;
	}
	return make_animation_layer(ctx);
}
