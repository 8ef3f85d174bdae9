// The glTF reader as the table of formats sees it: its content test, its
// extensions, the load and its clean-up.
#pragma once

#include <stddef.h>

struct orvoi_context;

// True when the first `size` bytes are a GLB container or glTF JSON.
bool orvoi_is_gltf(const char *data, size_t size);
// The name's extensions, in any case (the case switch makes ".GLB" count).
inline constexpr const char *orvoi_gltf_extensions[] = {"\\c\\.gltf", "\\c\\.glb"};

bool orvoi_load_gltf(orvoi_context *ctx);
void orvoi_release_gltf(orvoi_context *ctx);
// glTF files state their frame: metres, right-handed, +Y up, +Z front.
void orvoi_update_scene_settings_gltf(orvoi_context *ctx);
