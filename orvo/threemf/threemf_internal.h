// The 3MF reader's internal interface: the package (threemf_package.cpp),
// the model parts (threemf_model.cpp) and the scene built from them with
// the load itself (threemf_reader.cpp).
#pragma once

#include "orvo/load/context.h"

// -- Package (threemf_package.cpp) ---------------------------------------------

// Reads the whole input and its ZIP directory, and finds the root model
// part through the package relationships; it becomes part 0.
bool orvoi_3mf_open_package(orvoi_context *ctx);

// The index of the part named `name` (a part name or a path relative to
// the part `from`), added to the parts when it is new. Names that leave the
// package, or that no entry has, fail naming the referring place `where`.
bool orvoi_3mf_part_index(orvoi_context *ctx, uint32_t from, const char *name, size_t length, const char *where,
                          uint32_t *index);

// The name of a part (its ZIP entry), NUL-terminated, for failure details.
const char *orvoi_3mf_part_name(orvoi_context *ctx, uint32_t part);

// -- Model parts (threemf_model.cpp) ---------------------------------------------

// Reads one model part: its unit (root part only), required extensions,
// resources and, for the root part, its build items.
bool orvoi_3mf_read_part(orvoi_context *ctx, uint32_t part);

// The object `id` of `part`, or null.
orvoi_3mf_object *orvoi_3mf_find_object(orvoi_context *ctx, uint32_t part, uint32_t id);
// The property group `id` of `part`, or null.
orvoi_3mf_group *orvoi_3mf_find_group(orvoi_context *ctx, uint32_t part, uint32_t id);

// Records "Invalid 3MF model" with the part's name and the formatted place
// and cause as detail.
bool orvoi_3mf_fail(orvoi_context *ctx, const char *message, uint32_t part, const char *fmt, ...);
