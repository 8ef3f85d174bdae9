// The stages of a load, in the order the pipeline runs them. Each returns
// false after recording its reason in the context's error record.
#pragma once

#include "orvo/core/context.h"

// Input (stream.cpp).
bool orvoi_open_main_file(orvoi_context *ctx);
bool orvoi_begin_progress(orvoi_context *ctx);
void orvoi_close_input(orvoi_context *ctx);
void orvoi_set_file_names(orvoi_context *ctx);

// Format detection (format_detect.cpp).
bool orvoi_determine_format(orvoi_context *ctx);

// Fixed names interned at the start of every load (known_names.cpp).
bool orvoi_intern_known_names(orvoi_context *ctx);

// Parsing: FBX (orvo/fbx), OBJ and MTL (orvo/obj). Each fills the scene
// being built in `ctx->build`.
bool orvoi_load_fbx(orvoi_context *ctx);
bool orvoi_load_obj(orvoi_context *ctx);
bool orvoi_load_mtl(orvoi_context *ctx);

// Finalization (orvo/scene).
bool orvoi_pre_finalize_scene(orvoi_context *ctx);
bool orvoi_finalize_scene(orvoi_context *ctx);
bool orvoi_read_scene_settings(orvoi_context *ctx);
bool orvoi_convert_scene(orvoi_context *ctx);
bool orvoi_post_process_scene(orvoi_context *ctx);
void orvoi_update_scene_transforms(orvoi_context *ctx);
