// The 3MF reader as the table of formats sees it: its content test, its
// extensions, the load, its clean-up and the scene settings it fixes.
#pragma once

#include <stddef.h>

struct orvoi_context;

// True when the first `size` bytes start a ZIP archive.
bool orvoi_is_3mf(const char *data, size_t size);
// The name's extension, in any case (".3MF" too).
inline constexpr const char *orvoi_3mf_extensions[] = {"\\c\\.3mf"};

bool orvoi_load_3mf(orvoi_context *ctx);
void orvoi_release_3mf(orvoi_context *ctx);
// 3MF is right-handed, Z up, in the root model part's unit.
void orvoi_update_scene_settings_3mf(orvoi_context *ctx);
