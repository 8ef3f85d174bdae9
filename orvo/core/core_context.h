// The part of a load's state that names no format: memory, input, errors,
// warnings, strings and the worker pool. The core routines (the input
// stream, the worker pool) take this record; the readers and the scene
// stages take the whole context of orvo/load/context.h, which is built on
// it, and pass it wherever a core routine asks for this part.
#pragma once

#include "orvo/core/stream.h"
#include "orvo/core/string_pool.h"
#include "orvo/core/worker_pool.h"

struct orvoi_core_context {
	// First, so that every failing routine writes straight into it.
	orvo_error error;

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
	orvoi_warnings warnings;

	// The format being read, once detection has decided it.
	orvo_file_format format;

	// The caller's worker threads, when lent to this load.
	orvoi_worker_pool pool;

	// Entry point.
	bool load_by_path;
	const char *path;
	size_t path_len;
};

// Shorthand for recording a failure of the load.
inline bool orvoi_fail(orvoi_core_context *ctx, const char *message) { return orvoi_fail_error(&ctx->error, message); }
// A failure with a formatted detail (see `orvoi_fail_error_detail`).
bool orvoi_failf(orvoi_core_context *ctx, const char *message, const char *fmt, ...);
