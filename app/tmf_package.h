// A 3MF package of a scene: the ZIP archive with the parts every 3MF
// reader looks for ([Content_Types].xml, the StartPart relationship in
// _rels/.rels, the model in 3D/3dmodel.model).
//
// The model text is made and deflated in pieces, on several threads where
// the settings allow, and written in order as the pieces are done: memory
// holds a few pieces per thread, whatever the size of the model, and the
// bytes are the same for every thread count.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/output_memory.h"
#include "app/tmf_model_xml.h"
#include "app/tmf_plan.h"
#include "app/zip_writer.h"
#include "orvo/orvo.h"

struct tmf_write_settings {
	tmf_plan_settings plan;
	int level;               // zlib's deflate level
	unsigned threads;        // threads in all, the calling one included; 0 = one per core
	zip_timestamp when;      // time of the entries
	uint64_t zip64_from;     // a model text bound from which the entry takes ZIP64 form; 0 = ZIP_32_LIMIT
	const output_memory *memory; // null = the heap
};

// What was written.
struct tmf_counts {
	uint64_t triangles;
	uint64_t meshes;     // mesh instances visited
	uint64_t objects;    // `<object>` elements
	uint64_t items;      // build items
	uint64_t degenerate; // faces of fewer than 3 corners and triangles that repeat a vertex or a position
	uint64_t fanned;     // faces cut as a fan by the triangulator
	uint64_t non_finite; // triangles with a vertex at NaN or infinity
	uint64_t model_bytes; // length of the model text
	bool has_box;
	float min[3]; // the box around every placed vertex, in the file's floats
	float max[3];
};

enum class tmf_failure {
	none,
	out_of_memory,
	write_failed,
};

// Writes the package of `scene` to `out`. A scene without triangles writes
// nothing (counts->triangles is 0) and succeeds.
tmf_failure tmf_write_package(const orvo_scene *scene, const tmf_write_settings *settings, zip_output out,
                              tmf_counts *counts);

// The fixed parts of every package.
extern const char *const TMF_CONTENT_TYPES;
extern const char *const TMF_RELATIONSHIPS;
