// The FBX stage of a load: the file header, then the content in the layout
// its version selects.

#include "orvo/core/stages.h"
#include "orvo/fbx/content_reader.h"
#include "orvo/fbx/fbx_errors.h"
#include "orvo/fbx/node_tree.h"

bool orvoi_load_fbx(orvoi_context *ctx)
{
	bool ok = orvoi_begin_parse(ctx);
	if (ok) {
		// The older flat layout has no sections to ask for: it is read node
		// by node with a reader of its own.
		if (ctx->fbx.version > 5999) ok = orvoi_read_root(ctx);
		else ok = orvoi_read_legacy_root(ctx);
	}
	if (ok) orvoi_read_application_metadata(ctx);
	if (ok && ctx->opts.keep_document_tree) {
		orvoi_dom_node *root = orvoi_retain_dom_root(ctx);
		if (!root) ok = false;
		else ctx->build.scene.dom_root = root;
	}
	// Every failing path should have named its reason; one that did not
	// still tells the user where in the file the reader gave up.
	if (!ok && !ctx->error.message.data) orvoi_fbx_fail(ctx, "$Bad FBX data", "reading stopped");
	orvoi_release_content_reader(ctx);
	return ok;
}
