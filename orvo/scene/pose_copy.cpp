// The scene an evaluation poses: a new scene record with copies of the
// source's nodes and meshes (the records a pose changes), every link
// between them and every list of the record that names them made to lead
// to the copies. Everything else stays the source's and is shared: the
// copies' vertex data, properties and connections, and the other elements.

#include "orvo/scene/anim.h"

#include "orvo/scene/finalize.h"

namespace {

struct copies {
	const orvo_scene *source;
	orvo_node *nodes;
	orvo_mesh *meshes;
	orvo_node **node_list;
	orvo_mesh **mesh_list;
};

orvo_node *node_copy(const copies &c, const orvo_node *node)
{
	return node ? &c.nodes[node->element.typed_id] : nullptr;
}

orvo_element *element_copy(const copies &c, orvo_element *element)
{
	if (!element) return nullptr;
	if (element->type == ORVO_ELEMENT_NODE) return &c.nodes[element->typed_id].element;
	if (element->type == ORVO_ELEMENT_MESH) return &c.meshes[element->typed_id].element;
	return element;
}

// A list of elements with nodes and meshes swapped for their copies
// (result memory).
bool copy_element_list(orvoi_context *ctx, const copies &c, orvo_element_list *list)
{
	if (list->count == 0) return true;
	orvo_element **items = orvoi_push<orvo_element *>(&ctx->result, list->count);
	if (!items) return orvoi_fail(ctx, nullptr);
	for (size_t i = 0; i < list->count; i++) items[i] = element_copy(c, list->data[i]);
	list->data = items;
	return true;
}

bool copy_node_list(orvoi_context *ctx, const copies &c, orvo_node_list *list)
{
	if (list->count == 0) return true;
	orvo_node **items = orvoi_push<orvo_node *>(&ctx->result, list->count);
	if (!items) return orvoi_fail(ctx, nullptr);
	for (size_t i = 0; i < list->count; i++) items[i] = node_copy(c, list->data[i]);
	list->data = items;
	return true;
}

bool link_node(orvoi_context *ctx, const copies &c, orvo_node *node)
{
	node->parent = node_copy(c, node->parent);
	// Children are a slice of the scene's node list: the same slice of the
	// copied list.
	if (node->children.count > 0) {
		node->children.data = c.node_list + (node->children.data - c.source->nodes.data);
	}
	node->mesh = node->mesh ? &c.meshes[node->mesh->element.typed_id] : nullptr;
	node->attribute = element_copy(c, node->attribute);
	node->geometry_transform_helper = node_copy(c, node->geometry_transform_helper);
	node->scale_helper = node_copy(c, node->scale_helper);
	node->inherit_scale_node = node_copy(c, node->inherit_scale_node);
	return copy_element_list(ctx, c, &node->attributes);
}

} // namespace

bool orvoi_copy_for_posing(orvoi_context *ctx, const orvo_scene *source)
{
	orvo_scene *scene = &ctx->build.scene;
	*scene = *source;
	size_t num_nodes = source->nodes.count, num_meshes = source->meshes.count;
	copies c = {source, orvoi_push<orvo_node>(&ctx->result, num_nodes ? num_nodes : 1),
	            orvoi_push<orvo_mesh>(&ctx->result, num_meshes ? num_meshes : 1),
	            orvoi_push<orvo_node *>(&ctx->result, num_nodes ? num_nodes : 1),
	            orvoi_push<orvo_mesh *>(&ctx->result, num_meshes ? num_meshes : 1)};
	if (!c.nodes || !c.meshes || !c.node_list || !c.mesh_list) return orvoi_fail(ctx, nullptr);
	for (size_t i = 0; i < num_nodes; i++) {
		c.nodes[i] = *source->nodes.data[i];
		c.node_list[i] = &c.nodes[i];
	}
	for (size_t i = 0; i < num_meshes; i++) {
		c.meshes[i] = *source->meshes.data[i];
		c.mesh_list[i] = &c.meshes[i];
	}
	for (size_t i = 0; i < num_nodes; i++) {
		if (!link_node(ctx, c, &c.nodes[i])) return false;
	}
	for (size_t i = 0; i < num_meshes; i++) {
		if (!copy_node_list(ctx, c, &c.meshes[i].element.instance_nodes)) return false;
	}

	scene->nodes = orvo_node_list{c.node_list, num_nodes};
	scene->meshes = orvo_mesh_list{c.mesh_list, num_meshes};
	scene->root_node = node_copy(c, source->root_node);
	if (!copy_element_list(ctx, c, &scene->elements)) return false;
	if (source->name_table.count > 0) {
		orvo_name_element *names = orvoi_push<orvo_name_element>(&ctx->result, source->name_table.count);
		if (!names) return orvoi_fail(ctx, nullptr);
		for (size_t i = 0; i < source->name_table.count; i++) {
			names[i] = source->name_table.data[i];
			names[i].element = element_copy(c, names[i].element);
		}
		scene->name_table = orvo_name_element_list{names, source->name_table.count};
	}
	ctx->build.posing_copy = true;
	return true;
}
