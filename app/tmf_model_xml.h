// The text of a 3MF model part (3D/3dmodel.model), made piece by piece
// from a plan (app/tmf_plan.h), so that no more than a piece of it is ever
// held and several threads can make pieces at once. Numbers are the
// shortest text that reads back to the same float (vertices) or double
// (transforms).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/output_memory.h"
#include "app/tmf_plan.h"

// What the triangles of a piece came to.
// Each counts every placement of an object, as the STL output counts them.
struct tmf_piece_counts {
	uint64_t triangles;  // written
	uint64_t degenerate; // faces of fewer than 3 corners, and triangles that repeat a vertex or a position
	uint64_t fanned;     // faces cut as a fan by the triangulator
	uint64_t non_finite; // triangles left out for a vertex at NaN or infinity
	// The box around the vertices written in world coordinates (those of
	// meshes placed once); meaningful when `has_box`.
	bool has_box;
	float min[3];
	float max[3];
};

// Widens the box of `into` by that of `more`.
void tmf_merge_box(tmf_piece_counts *into, const tmf_piece_counts &more);
// Widens the box of `counts` by one point.
void tmf_widen_box(tmf_piece_counts *counts, const float v[3]);

// One thread's working storage for making text: the triangle index scratch
// of polygons with more than four corners.
struct tmf_text_maker {
	const output_memory *memory;
	uint32_t *scratch;
	size_t scratch_triangles;
};

inline tmf_text_maker make_tmf_text_maker(const output_memory *memory) { return tmf_text_maker{memory, nullptr, 0}; }
void tmf_text_maker_free(tmf_text_maker *maker);

// Appends the text of piece `piece` of the plan to `text` and adds its
// triangles to `counts`. False when out of memory.
bool tmf_make_piece_text(tmf_text_maker *maker, const tmf_plan *plan, size_t piece, byte_buffer *text,
                         tmf_piece_counts *counts);

// An upper bound of the whole model text's length.
uint64_t tmf_text_bound(const tmf_plan *plan);

// The shortest text that reads back as `value` (no NUL); `out` holds 32
// bytes. Returns the length.
size_t tmf_float_text(char *out, float value);
size_t tmf_double_text(char *out, double value);

// The base colour of a material as its file gives it (MTL "Kd", FBX
// "DiffuseColor" times "DiffuseFactor", glTF "baseColorFactor"), with
// `*stated` true; light grey with `*stated` false when it gives none.
orvo_vec3 tmf_base_color(const orvo_material *material, bool *stated);

// The display colour of a material, "#RRGGBB" (`out` holds 8 bytes): the
// base colour its file gives (MTL "Kd", FBX "DiffuseColor" times
// "DiffuseFactor", glTF "baseColorFactor"), light grey when it gives none.
void tmf_display_color(char *out, const orvo_material *material);
