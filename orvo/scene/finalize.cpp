// Scene finalization stages of the load pipeline that bracket the
// structural work of hierarchy.cpp: the final transform pass and the
// release of everything finalization kept in temporary memory. The stage
// before finalization, helper nodes and pivots, is in helper_nodes.cpp.

#include "orvo/scene/finalize.h"
#include "orvo/core/stages.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/transforms.h"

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
