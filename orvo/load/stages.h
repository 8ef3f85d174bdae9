// The stages of a load, in the order the pipeline runs them. Each returns
// false after recording its reason in the context's error record.
#pragma once

#include "orvo/load/context.h"
#include "orvo/load/file_names.h"

// The allocators, buffers, warnings and string pool of a context, set up
// from `ctx->opts` (also used by tests that drive single stages).
void orvoi_init_context_memory(orvoi_context *ctx);

// Input: opening, progress and closing (orvo/core/stream.h); the source
// file names (orvo/load/file_names.h).

// Format detection (orvo/formats/format_detect.cpp).
bool orvoi_determine_format(orvoi_context *ctx);

// Fixed names interned at the start of every load: orvo/fbx/known_names.h.

// Parsing: the reader of the detected format, through the table of formats
// (orvo/formats/format_table.h). Each fills the scene being built in
// `ctx->build`.

// Finalization (orvo/scene).
bool orvoi_pre_finalize_scene(orvoi_context *ctx);
bool orvoi_finalize_scene(orvoi_context *ctx);
bool orvoi_read_scene_settings(orvoi_context *ctx);
bool orvoi_convert_scene(orvoi_context *ctx);
bool orvoi_post_process_scene(orvoi_context *ctx);
void orvoi_update_scene_transforms(orvoi_context *ctx);
// Every stage after parsing, from pre-finalization to the transform pass,
// and the warnings moved into the metadata (orvo/load/load.cpp).
bool orvoi_complete_scene(orvoi_context *ctx);

// Release of each subsystem's temporary state at the end of every load,
// successful or not; each format's own release is in the table of formats.
// Everything allocated from the temp allocator must be given back here,
// since retiring an allocator with memory outstanding is a program error.
// Result memory that did not go into `ctx->result` or the string pool
// (other result-side buffers) is released by these on failure.
void orvoi_release_build(orvoi_context *ctx, bool failed);
