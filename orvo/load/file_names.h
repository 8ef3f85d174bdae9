// The file names of a load: the main file's name and folder in the scene's
// metadata, and the names of the files it refers to.
#pragma once

#include "orvo/orvo.h"

struct orvoi_context;

// Fills the metadata's source file and folder names; false when interning
// them runs out of memory.
bool orvoi_set_file_names(orvoi_context *ctx);

// Interns a name that the main file refers to (a material library, a
// texture), relative names joined to `source_folder` (`source_folder_raw`
// when `raw`): the result goes to `*text`, or to `*blob` when `raw`.
bool orvoi_resolve_filename(orvoi_context *ctx, const char *name, size_t length, bool raw, orvo_string *text,
                            orvo_blob *blob);
