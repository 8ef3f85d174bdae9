// The FBX reader as the table of formats sees it: its content test, its
// extensions, the load and its clean-up.
#pragma once

#include <stddef.h>

struct orvoi_context;
struct orvoi_scene_rules;

// True when the first `size` bytes are a binary or ASCII FBX file.
bool orvoi_is_fbx(const char *data, size_t size);
// The name's extension, in any case (the case switch makes ".FBX" count).
inline constexpr const char *orvoi_fbx_extensions[] = {"\\c\\.fbx"};

// Reads the file's syntax and content into the scene being built.
bool orvoi_load_fbx(orvoi_context *ctx);
// The FBX reader as the pipeline calls it: `orvoi_load_fbx` and the rules
// of FBX files (version warning, metadata, file names); and its rewrite of
// a failed load's error (files of unsupported versions).
bool orvoi_fbx_read_file(orvoi_context *ctx);
void orvoi_fbx_finish_error(orvoi_context *ctx);
// The rules of FBX files that finalization follows, by the file's version.
void orvoi_fbx_scene_rules(const orvoi_context *ctx, orvoi_scene_rules *rules);
// Releases the node streaming's temporary memory (end of every load).
void orvoi_release_fbx(orvoi_context *ctx);
