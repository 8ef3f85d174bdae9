// Recognising OBJ models and MTL material libraries from their first lines
// or their names. Both are plain statements, one a line; a line counts when
// it is a statement only that format writes, with the operands it needs.

#include "orvo/obj/obj_format.h"

#include "orvo/core/pattern_match.h"

namespace {

constexpr const char *obj_line_patterns[] = {
    "(vn?\\s+\\F|vt)\\s+\\F\\s+\\F.*|f\\s+[\\-/0-9]+\\s+[\\-/0-9]+\\s*[\\-/0-9]+.*|(usemtl|mtllib)\\s+\\S.*",
};
constexpr const char *mtl_line_patterns[] = {
    "newmtl\\s+\\S.*",
};

} // namespace

bool orvoi_is_obj(const char *data, size_t size) { return orvoi_any_line_matches(data, size, obj_line_patterns); }

bool orvoi_is_mtl(const char *data, size_t size) { return orvoi_any_line_matches(data, size, mtl_line_patterns); }
