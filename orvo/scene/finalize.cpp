// Scene finalization: turns the elements the readers created into the
// finished scene record.

#include "orvo/core/stages.h"

static const orvo_matrix identity_matrix = {{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}};
static const orvo_transform identity_transform = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};

template <typename T> static orvo_list<T> empty_list()
{
	return orvo_list<T>{(T *)(void *)orvoi_zero_size_buffer, 0};
}

static void init_root_node(orvo_node *root)
{
	root->element.name.data = orvoi_empty_char;
	root->element.props.props = empty_list<orvo_prop>();
	root->element.instance_nodes = empty_list<orvo_node *>();
	root->element.src_connections = empty_list<orvo_connection>();
	root->element.dst_connections = empty_list<orvo_connection>();
	root->element.type = ORVO_ELEMENT_NODE;
	root->children = empty_list<orvo_node *>();
	root->attributes = empty_list<orvo_element *>();
	root->materials = empty_list<orvo_material *>();
	root->transform = identity_transform;
	root->geometry_transform = identity_transform;
	root->inherited_scale = orvo_vec3{1, 1, 1};
	root->local_matrix = identity_matrix;
	root->world_matrix = identity_matrix;
	root->geometry_matrix = identity_matrix;
	root->mesh_to_world = identity_matrix;
	root->unscaled_world_matrix = identity_matrix;
	root->extra_rotation = orvo_quat{0, 0, 0, 1};
	root->extra_scale = 1.0;
	root->content_rotation = orvo_quat{0, 0, 0, 1};
	root->content_scale = 1.0;
	root->translation_factor = 1.0;
	root->visibility = true;
	root->is_scene_root = true;
	root->rotation_active = true;
}

bool orvoi_pre_finalize_scene(orvoi_context *) { return true; }

bool orvoi_finalize_scene(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	orvo_node *root = orvoi_push_zero<orvo_node>(&ctx->result, 1);
	orvo_node **nodes = orvoi_push<orvo_node *>(&ctx->result, 1);
	orvo_element **elements = orvoi_push<orvo_element *>(&ctx->result, 1);
	orvo_anim *anim = orvoi_push_zero<orvo_anim>(&ctx->result, 1);
	if (!root || !nodes || !elements || !anim) return orvoi_fail(ctx, nullptr);
	init_root_node(root);
	nodes[0] = root;
	elements[0] = &root->element;

	orvo_list<orvo_element *> *lists = (orvo_list<orvo_element *> *)&scene->unknowns;
	for (uint32_t kind = 0; kind < ORVO_ELEMENT_TYPE_COUNT; kind++) lists[kind] = empty_list<orvo_element *>();
	scene->nodes = orvo_list<orvo_node *>{nodes, 1};
	scene->elements = orvo_list<orvo_element *>{elements, 1};
	scene->root_node = root;
	scene->default_anim = anim;
	scene->name_table = empty_list<orvo_name_element>();
	scene->file_settings.props.props = empty_list<orvo_prop>();
	scene->metadata.scene_props.props = empty_list<orvo_prop>();
	scene->metadata.thumbnail.props.props = empty_list<orvo_prop>();
	return true;
}

bool orvoi_read_scene_settings(orvoi_context *ctx)
{
	orvo_scene_settings *settings = &ctx->build.scene.file_settings;
	settings->file_axes = orvo_axis_set{ORVO_AXIS_UNKNOWN, ORVO_AXIS_UNKNOWN, ORVO_AXIS_UNKNOWN};
	settings->frame_rate = 24.0;
	settings->time_mode = 11;
	settings->time_protocol = 2;
	settings->default_camera.data = orvoi_empty_char;
	return true;
}

bool orvoi_convert_scene(orvoi_context *) { return true; }
void orvoi_update_scene_transforms(orvoi_context *) {}
void orvoi_release_build(orvoi_context *, bool) {}
