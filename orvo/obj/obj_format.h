// The OBJ and MTL readers as the table of formats sees them: their content
// tests, their extensions, the loads and their clean-up.
#pragma once

#include <stddef.h>

struct orvoi_context;

// True when a line of the first `size` bytes is an OBJ statement (vertex
// data, a face, a material use or library).
bool orvoi_is_obj(const char *data, size_t size);
// True when a line of the first `size` bytes starts a material.
bool orvoi_is_mtl(const char *data, size_t size);
// The names' extensions, in any case (the case switch makes ".OBJ" count).
inline constexpr const char *orvoi_obj_extensions[] = {"\\c\\.obj"};
inline constexpr const char *orvoi_mtl_extensions[] = {"\\c\\.mtl"};

bool orvoi_load_obj(orvoi_context *ctx);
bool orvoi_load_mtl(orvoi_context *ctx);
// Releases the reader's temporary state; shared by both loads.
void orvoi_release_obj(orvoi_context *ctx);
// The scene settings of an OBJ file: unit and axes from the load options.
void orvoi_update_scene_settings_obj(orvoi_context *ctx);
