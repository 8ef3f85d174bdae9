// Runs of plain `<vertex>` and `<triangle>` elements, read in tasks on the
// worker pool while the part's next window inflates. A mesh is nearly all
// such elements, one after another, each of one short form; the element
// reader (threemf_model.cpp) hands a run to these readers and takes over
// again at the first element of any other form, so that every failure and
// every unusual element is still read, and named, by the one reader.
#pragma once

#include "orvo/load/context.h"
#include "orvo/threemf/xml_reader.h"

// What one list's runs carry from one call to the next.
struct orvoi_3mf_runs {
	// Pieces the next window is cut into: one after a run stopped at an
	// element of another form, doubling after each run that did not, so a
	// part full of such elements costs no parsing in vain.
	size_t pieces;
	// After a stop the element reader reads on its own up to this input
	// offset (the end of the piece that stopped).
	uint64_t resume_at;
};

// Reads the `<vertex x= y= z=/>` elements from the XML reader's position
// on, in the core namespace as the caller has checked, appending their
// points to `vertices` (orvo_vec3) and adding to `*count`; stops before the
// first element of another form, or when `*count` would reach `limit`.
bool orvoi_3mf_read_vertex_runs(orvoi_context *ctx, orvoi_xml_reader *x, orvoi_3mf_runs *runs, uint32_t double_flags,
                                orvoi_growable *vertices, size_t *count, size_t limit);

// The same for `<triangle v1= v2= v3=/>` elements (no properties), whose
// indices are below `num_vertices`; appends three uint32_t a triangle.
bool orvoi_3mf_read_triangle_runs(orvoi_context *ctx, orvoi_xml_reader *x, orvoi_3mf_runs *runs,
                                  uint64_t num_vertices, orvoi_growable *indices, size_t *count, size_t limit);
