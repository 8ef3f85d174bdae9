// Load-context state of the scene being built: the scene record that the
// readers fill and finalization completes.
#pragma once

#include "orvo/core/frame.h"

struct orvoi_scene_state {
	orvo_scene scene;
};
