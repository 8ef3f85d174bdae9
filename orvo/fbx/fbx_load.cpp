// The FBX stage of a load: the file header, then the content in the layout
// its version selects.

#include "orvo/load/stages.h"
#include "orvo/fbx/content_reader.h"
#include "orvo/fbx/fbx_errors.h"
#include "orvo/fbx/fbx_format.h"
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
	// Arrays still being inflated by tasks are complete from here on, and
	// a failure of theirs wins: it lies earlier in the file.
	ok = orvoi_finish_tasks(ctx, ok);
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

bool orvoi_fbx_read_file(orvoi_context *ctx)
{
	if (!orvoi_load_fbx(ctx)) return false;
	uint32_t version = ctx->fbx.version;
	if (version < 3000 || version > 7700) {
		if (!orvoi_warnf(&ctx->warnings, ORVO_WARN_VERSION_UNSUPPORTED, UINT32_MAX, "Unsupported FBX version (%u)",
		                 version))
			return false;
	}
	orvo_metadata *metadata = &ctx->build.scene.metadata;
	metadata->version = version;
	metadata->ascii = ctx->fbx.from_ascii;
	metadata->big_endian = ctx->fbx.file_big_endian;
	return orvoi_set_file_names(ctx);
}

void orvoi_fbx_scene_rules(const orvoi_context *ctx, orvoi_scene_rules *rules)
{
	uint32_t version = ctx->fbx.version;
	// Below 7000 a model object carries its attribute's properties.
	rules->attribute_shares_model_props = version >= 1 && version <= 6999;
	// Files below 6000 keep an animated property's default only in its
	// animation value.
	rules->animated_props_default_from_value = version <= 5999;
	// From 6000 on, a node without a parent is the file's own choice.
	rules->nodes_may_stay_outside_root = version >= 6000;
}

void orvoi_fbx_finish_error(orvoi_context *ctx)
{
	// A failure nobody named in a file of a version outside the range read
	// is most likely the version's fault.
	uint32_t version = ctx->fbx.version;
	if (ctx->error.code == ORVO_ERROR_UNKNOWN && (version < 3000 || version > 7700)) {
		ctx->error.code = ORVO_ERROR_UNSUPPORTED_VERSION;
		ctx->error.message.data = "Unsupported version";
		ctx->error.message.length = strlen(ctx->error.message.data);
		orvoi_format_error_detail(&ctx->error, "%u", version);
	}
}
