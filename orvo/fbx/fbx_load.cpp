// The FBX stage of a load: the file header, then the node tree from top to
// end. The content readers take over the walk through the top-level
// sections; until they do, a file parses to the end of its top level and
// yields a scene without content.

#include "orvo/core/stages.h"
#include "orvo/fbx/node_tree.h"

bool orvoi_load_fbx(orvoi_context *ctx)
{
	if (!orvoi_begin_parse(ctx)) return false;

	if (ctx->fbx.version >= 6000) {
		if (!orvoi_parse_toplevel(ctx, nullptr)) return false;
	} else {
		do {
			if (!orvoi_parse_legacy_toplevel(ctx)) return false;
		} while (ctx->fbx.top_node);
	}

	if (ctx->opts.keep_document_tree) {
		orvoi_dom_node *root = orvoi_retain_dom_root(ctx);
		if (!root) return false;
		ctx->build.scene.dom_root = root;
	}
	return true;
}
