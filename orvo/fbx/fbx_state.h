// Load-context state of the FBX syntax layer: version, encoding and the
// streamed node tree.
#pragma once

#include "orvo/core/frame.h"

struct orvoi_fbx_state {
	uint32_t version;     // as written by the file (7400 = 7.4), 0 until known
	bool from_ascii;      // ASCII encoding, else binary
	bool version_known;   // the version came from the file
	bool file_big_endian; // binary file stores numbers big-endian
	bool local_big_endian;
};
