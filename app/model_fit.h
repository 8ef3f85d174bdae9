// "--fit SIZE": the uniform scale that makes a model's largest side SIZE,
// and "--split": the names of the files of a model's parts.
#pragma once

#include <stddef.h>

#include "app/stl_writer.h"
#include "orvo/orvo.h"

// A size asked for: `value` in `meters` per unit, or in the output's own
// unit when `meters` is 0 (a bare number).
struct fit_size {
	double value;
	double meters;
};

// Reads the value of "--fit": a finite number above zero, optionally
// followed by "mm", "cm", "m" or "in". Returns null and sets `*fit`, or
// the reason the text was refused.
const char *parse_fit(const char *text, fit_size *fit);

// The box around every placed corner of the scene's mesh instances,
// multiplied by `scale`, as the STL walk places them. False when the scene
// has no triangle with finite corners, or when out of memory.
bool placed_extent(const orvo_scene *scene, double scale, stl_extent *box);

// The factor that brings the largest side of `box` to `size` output units;
// 0 when the box has no extent.
double fit_factor(const stl_extent &box, double size);

// A part's name made safe as a file name on every system: letters, digits,
// "-", "_" and "." kept (and every byte of a UTF-8 sequence), every other
// run of bytes one "_", no dot or blank at either end, at most 64 bytes,
// the names Windows reserves for devices (CON, NUL, COM1...) given a "_",
// "part" for nothing left. `out` holds 72 bytes.
void safe_part_name(char *out, const char *name, size_t length);
