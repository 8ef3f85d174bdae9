// Opens a memory block as a load context so that tests can drive the FBX
// node parser through its internal interface and inspect the node records,
// without the rest of the load pipeline.
#pragma once

#include "orvo/load/context.h"
#include "orvo/load/stages.h"
#include "orvo/fbx/fbx_format.h"
#include "orvo/fbx/known_names.h"
#include "orvo/fbx/node_tree.h"
#include "context_memory.h"

#include <string>
#include <vector>

namespace fbxt {

class ParseContext {
public:
	explicit ParseContext(const std::vector<unsigned char> &data, const orvo_load_options *opts = nullptr)
	    : data_(data)
	{
		ctx_ = new orvoi_context();
		orvoi_context *ctx = ctx_;
		if (opts) ctx->opts = *opts;
		if (ctx->opts.read_buffer_bytes == 0) ctx->opts.read_buffer_bytes = 16384;
		ctx->opts.progress_step_bytes = SIZE_MAX;
		ctx->read.progress_interval = SIZE_MAX;
		orvoi_init_context_memory(ctx);
		ctx->read.data_begin = (const char *)data_.data();
		ctx->read.data = ctx->read.data_begin;
		ctx->read.data_size = data_.size();
		ctx->read.progress_bytes_total = data_.size();
		ctx->format = ORVO_FILE_FORMAT_FBX;
		ok_ = orvoi_intern_known_names(ctx);
	}

	~ParseContext()
	{
		orvoi_context *ctx = ctx_;
		orvoi_release_fbx(ctx);
		free_context_memory(ctx);
		delete ctx_;
	}

	ParseContext(const ParseContext &) = delete;
	ParseContext &operator=(const ParseContext &) = delete;

	orvoi_context *ctx() { return ctx_; }
	bool ready() const { return ok_; }

	// The interned pointer of a name, as the parser would produce it.
	const char *name(const char *text)
	{
		size_t length = strlen(text);
		return orvoi_push_string(&ctx_->string_pool, text, &length, true, true);
	}

	std::string error_message() const
	{
		return ctx_->error.message.data ? std::string(ctx_->error.message.data, ctx_->error.message.length)
		                                : std::string();
	}

	// The detail that says what and where, "" when there is none.
	std::string error_detail() const { return std::string(ctx_->error.detail, ctx_->error.detail_length); }

	// Parses the header and the whole top level, keeping every node.
	bool parse_all()
	{
		if (!ok_ || !orvoi_begin_parse(ctx_)) return false;
		return orvoi_parse_toplevel(ctx_, nullptr);
	}

	// The kept top-level nodes after `parse_all`.
	std::vector<orvoi_node *> top_nodes() const
	{
		return std::vector<orvoi_node *>(ctx_->fbx.top_nodes, ctx_->fbx.top_nodes + ctx_->fbx.top_nodes_len);
	}

private:
	std::vector<unsigned char> data_;
	orvoi_context *ctx_ = nullptr;
	bool ok_ = false;
};

} // namespace fbxt
