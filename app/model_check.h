// What a slicer will meet in a model ("--check"): whether its surface is
// closed, how many separate shells it has and how many of them are inside
// out. The triangles are those the output holds, placed and in the file's
// floats; corners at the same position count as one vertex whichever mesh
// or index they come from.
//
// An edge is open when one triangle has it, and shared by too many when
// more than two have it. A shell is a set of triangles joined through
// their vertices; the volume of a closed shell, from the triangles' turning
// sense, is negative when the shell is inside out (an open one encloses
// nothing and is never counted so). Nothing is repaired.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/output_memory.h"
#include "orvo/orvo.h"

class worker_pool;

struct model_check {
	uint64_t triangles;         // checked (those without area at a vertex are left out)
	uint64_t shells;
	uint64_t open_edges;
	uint64_t open_shells;       // shells with at least one open edge
	uint64_t overshared_edges;  // edges of more than two triangles
	uint64_t inside_out_shells; // closed shells of negative volume
};

// The threads a check may use. The figures are the same for every thread
// count: the welded vertex of a position is its lowest corner number, a
// shell's root its lowest vertex, and volumes are added up in the order of
// the faces, so no figure depends on which thread came first.
struct model_check_threads {
	worker_pool *pool; // null: the calling thread alone
	unsigned helpers;  // workers of the pool that may help the calling thread
	uint32_t chunk;    // corners or faces per task; 0 = MODEL_CHECK_CHUNK
};

// Corners or faces per task: enough work to outweigh handing it out, and
// tasks enough to share a model of a few hundred thousand triangles.
constexpr uint32_t MODEL_CHECK_CHUNK = 16384;

// Checks every mesh instance of the scene, placed and multiplied by
// `scale` as the STL walk places them. False when out of memory.
bool check_model(const orvo_scene *scene, double scale, const output_memory *memory, model_check *check,
                 const model_check_threads *threads = nullptr);

// The line of a check, without indentation or line end ("closed, 3
// shells", "214 open edges in 2 of 5 shells, 1 shell inside out").
void format_check(char *text, size_t size, const model_check *check);
