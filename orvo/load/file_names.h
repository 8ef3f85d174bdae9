// The file names of a load: the main file's name and folder in the scene's
// metadata, and the names of the files it refers to.
#pragma once

#include "orvo/orvo.h"
#include "orvo/core/file_open.h"

struct orvoi_context;

// Fills the metadata's source file and folder names; false when interning
// them runs out of memory.
bool orvoi_set_file_names(orvoi_context *ctx);

// Interns a name that the main file refers to (a material library, a
// texture), relative names joined to `source_folder` (`source_folder_raw`
// when `raw`): the result goes to `*text`, or to `*blob` when `raw`.
bool orvoi_resolve_filename(orvoi_context *ctx, const char *name, size_t length, bool raw, orvo_string *text,
                            orvo_blob *blob);

// The folder that the files a model refers to must stay in:
// `external_files_root` when set, else the model's own folder ("" = the
// working folder).
orvo_string orvoi_external_files_root(const orvoi_context *ctx);

// Opens a file the model refers to through the load's opener, with the
// folder it must stay in (see `orvoi_open_file_cb`).
bool orvoi_open_reference(orvoi_context *ctx, orvo_stream *stream, const char *path, size_t path_len,
                          orvo_string original, orvo_open_file_type type, orvoi_open_failure *why);

// Fails the load for a referred file at `place` that did not open: "External
// file refused" when the opener refused it, else "External file not found"
// (detail: the name alone when the file is missing, else the name and the
// system's reason).
bool orvoi_fail_external(orvoi_context *ctx, const char *place, orvo_string name, const orvoi_open_failure *why);
