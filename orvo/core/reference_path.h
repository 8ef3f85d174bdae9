// The names by which a model refers to other files (a glTF buffer's `uri`,
// an OBJ "mtllib", the parts of a package): whether a name stays inside the
// model's folder, and the failure that names it when it does not.
//
// Model files come from strangers, so a reference is never taken as a path
// of the caller's machine: it is a path relative to the model's folder, and
// it must stay below that folder after "." and ".." are worked out. This
// check is textual; the built-in opener adds the check on the real file
// (symbolic links, a file that is not a regular one).
#pragma once

#include "orvo/core/core_context.h"

// What a reference is, read as text.
enum orvoi_reference_form {
	ORVOI_REFERENCE_INSIDE = 0, // a relative name that stays below the folder
	ORVOI_REFERENCE_EMPTY,      // nothing, or only separators and "." segments
	ORVOI_REFERENCE_ABSOLUTE,   // "/x", "\\server\share", "C:x", "C:\x"
	ORVOI_REFERENCE_LEAVES,     // a ".." that climbs above the folder
	ORVOI_REFERENCE_ZERO_BYTE,  // a zero byte, which would cut the name short
};

// Classifies `length` bytes of a reference. Both "/" and "\" separate
// folders: a model may have been written on either kind of system, and a
// Windows opener takes both.
orvoi_reference_form orvoi_reference_form_of(const char *name, size_t length);

// The words that follow the place in a refusal ("leaves the model's
// folder"); null for ORVOI_REFERENCE_INSIDE.
const char *orvoi_reference_refusal(orvoi_reference_form form);

// Checks the reference `name` that the model writes at `place` (a JSON path
// such as "buffers[0].uri", or "mtllib on line 3"). True when it may be
// opened; otherwise fails the load with "External file refused" and a
// detail naming the place, the cause and the name ("buffers[0].uri leaves
// the model's folder: ../../etc/passwd"). With `external_files_root` set
// the caller trusts the files to climb, so only empty, absolute and cut
// names are refused here; the opener then checks the real file against
// that root.
bool orvoi_check_reference(orvoi_core_context *ctx, const char *place, const char *name, size_t length);
// The same test without failing: true when `orvoi_check_reference` passes.
bool orvoi_reference_allowed(const orvoi_core_context *ctx, const char *name, size_t length);
