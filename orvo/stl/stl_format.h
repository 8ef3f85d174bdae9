// The STL reader as the table of formats sees it: its content test, its
// extensions, the load and its clean-up.
#pragma once

#include <stddef.h>

struct orvoi_context;

// True when the first `size` bytes open with the word "solid": an ASCII
// STL file, or one of the many binary files whose header starts with it.
// A binary STL file has no signature: it is known by its extension.
bool orvoi_is_stl(const char *data, size_t size);
inline constexpr const char *orvoi_stl_extensions[] = {"\\c\\.stl"};

bool orvoi_load_stl(orvoi_context *ctx);
void orvoi_release_stl(orvoi_context *ctx);
