// The scene's records as Python values: dictionaries of plain values and of
// numpy arrays that look into the scene's own memory. Every array is
// read-only and holds `owner` (the Python `_Scene`), so it stays valid as
// long as it is referenced, whatever happens to the scene object itself.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "orvo/orvo.h"

// name, parent and children (node indices), mesh (mesh index or None),
// world and mesh_to_world (4x4 float64 copies, scaled by `scale`).
pybind11::dict node_record(pybind11::object owner, const orvo_node *node, double scale);

// name, vertices (N x 3 float64 view), face_materials (uint32 view or
// None), materials (material indices), normals / uvs / colors with their
// per-corner index arrays, or None.
pybind11::dict mesh_record(pybind11::object owner, const orvo_mesh *mesh);

// The polygons: face_offsets (F + 1 int64, computed) and face_indices
// (uint32 view of the corners, face after face). Made on request, not with
// the record: the offsets take a pass over the faces and 8 bytes a face,
// which a caller of world_triangles alone never needs.
pybind11::tuple mesh_polygons(pybind11::object owner, const orvo_mesh *mesh);

// T x 3 uint32 vertex indices: every face split by the library's
// triangulator, faces in order.
pybind11::array_t<uint32_t> mesh_triangles(const orvo_mesh *mesh);

// name and base_color (red, green, blue), None when the file gives none.
pybind11::dict material_record(const orvo_material *material);

// unit (metres per unit, or None), axes (names), source application, file
// format.
pybind11::dict settings_record(const orvo_scene *scene);

pybind11::list warning_texts(const orvo_scene *scene);

// T x 3 x 3 float32: the triangles the converter writes to an STL file, in
// its order and with its float values, walked on `threads` threads (the
// result is the same for any count). False when out of memory.
bool world_triangles(const orvo_scene *scene, double scale, unsigned threads, pybind11::array_t<float> *result);
