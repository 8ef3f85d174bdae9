// Scene finalization stages of the load pipeline: the order of the
// finalization steps (linking in hierarchy.cpp, meshes in
// mesh_finalize.cpp), the final transform pass and the release of
// everything finalization kept in temporary memory. The stage before
// finalization, helper nodes and pivots, is in helper_nodes.cpp.

#include "orvo/scene/finalize.h"
#include "orvo/load/stages.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/transforms.h"

// Lists and texts of the metadata that no reader filled point at the
// shared empty ones, as everywhere else in a scene.
static void complete_metadata_props(orvo_scene *scene)
{
	if (!scene->file_settings.props.props.data) scene->file_settings.props.props = orvoi_empty_list<orvo_prop>();
	if (!scene->metadata.scene_props.props.data) scene->metadata.scene_props.props = orvoi_empty_list<orvo_prop>();
	orvo_props *thumb = &scene->metadata.thumbnail.props;
	if (!thumb->props.data) thumb->props = orvoi_empty_list<orvo_prop>();
	if (!scene->metadata.creator.data) scene->metadata.creator = orvoi_empty_string;
}

bool orvoi_finalize_scene(orvoi_context *ctx)
{
	orvoi_prepare_build_state(ctx);
	orvo_scene *scene = &ctx->build.scene;
	complete_metadata_props(scene);

	if (!orvoi_link_scene(ctx)) return false;
	if (!orvoi_finalize_scene_meshes(ctx)) return false;

	orvo_anim *anim = orvoi_push_zero<orvo_anim>(&ctx->result, 1);
	if (!anim) return orvoi_fail(ctx, nullptr);
	scene->default_anim = anim;
	return true;
}

void orvoi_update_scene_transforms(orvoi_context *ctx)
{
	orvoi_update_scene(&ctx->build.scene, true, nullptr, 0);
}

void orvoi_release_build(orvoi_context *ctx, bool)
{
	orvoi_scene_state *build = &ctx->build;
	orvoi_release_elements(ctx);
	orvoi_buf_free(&build->tmp);
	if (build->helper_map.ator) orvoi_map_free(&build->helper_map);
	memset(&build->tmp, 0, sizeof(build->tmp));
	memset(&build->helper_map, 0, sizeof(build->helper_map));
	build->element_fbx_ids = nullptr;
}
