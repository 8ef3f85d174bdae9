// Load-context state of the OBJ and MTL readers.
#pragma once

#include "orvo/core/frame.h"

struct orvoi_obj_state {
	bool active;
};
