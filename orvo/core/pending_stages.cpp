// Stages whose readers are not part of the library yet. Each fails with a
// named reason, so a load of such a file reports what is missing instead of
// producing an empty or half-built scene.

#include "orvo/core/stages.h"

void orvoi_release_content(orvoi_context *, bool) {}
