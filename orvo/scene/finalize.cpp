// Scene finalization stages of the load pipeline that bracket the
// structural work of hierarchy.cpp: the pre-finalization hook, the final
// transform pass, and the release of everything finalization kept in
// temporary memory.

#include "orvo/scene/finalize.h"
#include "orvo/core/stages.h"
#include "orvo/fbx/elements.h"
#include "orvo/scene/transforms.h"

// Pre-finalization runs on the readers' elements and id-level connections,
// before they are resolved: this is where helper nodes for geometric
// transforms and scale compensation, and the moving of pivots, belong. Such
// work records its helpers with `orvoi_helper_record_of` and sets
// `has_geometry_helpers` / `has_scale_helpers`; resolution then moves
// attributes and children onto them. With the default options (the only
// ones handled so far) the scene needs no rewriting.
bool orvoi_pre_finalize_scene(orvoi_context *ctx)
{
	orvoi_prepare_build_state(ctx);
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
