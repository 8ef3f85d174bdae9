// The state of one load. Every loader routine takes it first.
//
// The context composes the state of every subsystem, readers of each format
// included, so it lives with the load pipeline rather than in orvo/core:
// the core pieces (allocators, buffers, streams, errors, strings, maps,
// numbers, the worker pool) stay free of any format, and the few core
// routines that work on a whole load (the input stream, detection, the
// worker pool) take this record without reading any format's part of it.
// Splitting the record into a core part and a composed part would have
// meant rewriting every `ctx->` of the readers for no change in behaviour.
#pragma once

#include "orvo/core/frame.h"
#include "orvo/core/worker_pool.h"
#include "orvo/fbx/fbx_state.h"
#include "orvo/fbx/content_state.h"
#include "orvo/scene/scene_state.h"
#include "orvo/obj/obj_state.h"
#include "orvo/gltf/gltf_state.h"
#include "orvo/threemf/threemf_state.h"

struct orvoi_context {
	// First, so that every failing routine writes straight into it.
	orvo_error error;

	// FBX syntax: version, encoding, node streaming (orvo/fbx).
	orvoi_fbx_state fbx;

	// Private copy of the caller's options, completed with defaults.
	orvo_load_options opts;

	orvoi_allocator ator_tmp;    // "temp": dies with the load
	orvoi_allocator ator_result; // "result": the scene's arena

	// Input.
	orvoi_read_state read;
	const void *prefix_data; // bytes handed in before the stream
	size_t prefix_size;

	// Temporary lists (ordered, on the temp allocator) and the scene's
	// arena (on the result allocator).
	orvoi_buf tmp;
	orvoi_buf tmp_stack;
	orvoi_buf result;

	orvoi_string_pool string_pool;

	// FBX content reading (templates, object ids, connections).
	orvoi_content_state content;
	// Scene being built and finalized.
	orvoi_scene_state build;
	orvoi_obj_state obj;
	orvoi_gltf_state gltf;
	orvoi_3mf_state threemf;

	orvoi_warnings warnings;
	orvo_file_format format;

	// The caller's worker threads, when lent to this load.
	orvoi_worker_pool pool;

	// Entry point.
	bool load_by_path;
	const char *path;
	size_t path_len;
};

// Shorthand for recording a failure of the load.
inline bool orvoi_fail(orvoi_context *ctx, const char *message) { return orvoi_fail_error(&ctx->error, message); }
// A failure with a formatted detail (see `orvoi_fail_error_detail`).
bool orvoi_failf(orvoi_context *ctx, const char *message, const char *fmt, ...);
