// Stages whose readers are not part of the library yet. Each fails with a
// named reason, so a load of such a file reports what is missing instead of
// producing an empty or half-built scene.

#include "orvo/core/stages.h"

bool orvoi_load_obj(orvoi_context *ctx) { return orvoi_fail(ctx, "$OBJ files are not supported yet"); }

// A material library on its own yields a scene without materials until the
// MTL reader exists.
bool orvoi_load_mtl(orvoi_context *ctx) { return orvoi_fail(ctx, "$MTL files are not supported yet"); }

void orvoi_release_obj(orvoi_context *) {}
void orvoi_release_content(orvoi_context *, bool) {}
