// The counterpart of `orvoi_init_context_memory` for tests that set up a
// load context themselves and drive single stages: gives back the
// warnings, the string pool, the context's buffers and both allocators.
// Retiring an allocator checks that nothing is left outstanding, so a stage
// that leaks temporary memory fails the test that drove it.
#pragma once

#include "orvo/load/context.h"

inline void free_context_memory(orvoi_context *ctx)
{
	orvoi_free_warnings(&ctx->warnings);
	orvoi_free_string_pool(&ctx->string_pool);
	orvoi_buf_free(&ctx->string_pool.buf);
	orvoi_buf_free(&ctx->tmp);
	orvoi_buf_free(&ctx->tmp_stack);
	orvoi_buf_free(&ctx->result);
	orvoi_retire_allocator(&ctx->ator_tmp);
	orvoi_retire_allocator(&ctx->ator_result);
}
