// The signed volume of a mesh placed by a matrix, its faces split as fans:
// positive when a closed mesh's faces wind outward.
#pragma once

#include "orvo/orvo.h"

inline double signed_volume(const orvo_mesh *mesh, const orvo_matrix *to_world)
{
	double volume = 0;
	for (const orvo_face &face : mesh->faces) {
		orvo_vec3 p0 = orvo_transform_position(to_world, mesh->vertex_position[face.first_index]);
		for (uint32_t k = 1; k + 1 < face.num_indices; k++) {
			orvo_vec3 p1 = orvo_transform_position(to_world, mesh->vertex_position[face.first_index + k]);
			orvo_vec3 p2 = orvo_transform_position(to_world, mesh->vertex_position[face.first_index + k + 1]);
			volume += (p0.x * (p1.y * p2.z - p1.z * p2.y) - p0.y * (p1.x * p2.z - p1.z * p2.x) +
			           p0.z * (p1.x * p2.y - p1.y * p2.x)) /
			          6.0;
		}
	}
	return volume;
}
