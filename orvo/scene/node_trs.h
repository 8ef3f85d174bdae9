// Node transforms for readers of formats that state matrices or a
// translation, rotation and scale per node (glTF, 3MF).
#pragma once

#include "orvo/load/context.h"

// Euler angles in degrees, applied X first, then Y, then Z (R = Rz Ry Rx),
// for a rotation matrix given by rows.
orvo_vec3 orvoi_rows_to_euler(const double r[3][3]);
// Splits a column-major 4x4 matrix into translation, rotation (rows) and
// scale (M = T R S); a mirroring matrix gets a negative X scale.
void orvoi_matrix_to_trs(const double m[16], orvo_vec3 *t, double r[3][3], orvo_vec3 *s);
// Sets the node's transform properties ("Lcl Translation", "Lcl Rotation"
// in degrees, "Lcl Scaling").
bool orvoi_set_trs_props(orvoi_context *ctx, orvo_node *node, orvo_vec3 t, orvo_vec3 euler, orvo_vec3 s);
// Sets the same properties from a column-major 4x4 matrix, split as
// `orvoi_matrix_to_trs` does.
bool orvoi_set_matrix_props(orvoi_context *ctx, orvo_node *node, const double m[16]);
// For an affine matrix (column-major 4x4) whose linear part shears, so that
// no one translation, rotation and scale gives it: two matrices, each a
// translation, rotation and scale, whose product `outer` x `inner` is it
// (a parent and a child node). False when the matrix needs no split (or
// flattens a direction, where none helps).
bool orvoi_split_sheared_matrix(const double m[16], double outer[16], double inner[16]);
