// The PLY reader as the table of formats sees it: its content test, its
// extensions, the load and its clean-up.
#pragma once

#include <stddef.h>

struct orvoi_context;

// True when the first `size` bytes open with the line "ply".
bool orvoi_is_ply(const char *data, size_t size);
inline constexpr const char *orvoi_ply_extensions[] = {"\\c\\.ply"};

bool orvoi_load_ply(orvoi_context *ctx);
void orvoi_release_ply(orvoi_context *ctx);
