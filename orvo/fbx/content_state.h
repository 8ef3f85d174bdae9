// Load-context state of the FBX content readers.
#pragma once

#include "orvo/core/frame.h"

struct orvoi_content_state {
	uint64_t root_id;
};
