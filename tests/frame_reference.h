// World coordinates (right-handed Z-up: +X right, +Z up, -Y front) in the
// coordinates of another frame, by the meaning of right, up and front
// rather than through the library's axis matrix, so that the fixtures the
// axis conversion is checked against do not come from it.
#pragma once

#include "orvo/orvo.h"

// The file coordinate named by each axis code of `f` holds the signed
// extent along right, up or front.
inline orvo_vec3 world_to_frame(orvo_vec3 p, orvo_axis_set f)
{
	double right = p.x, up = p.z, front = -p.y;
	double c[3] = {0, 0, 0};
	c[f.coord_axis / 2] = f.coord_axis & 1 ? -right : right;
	c[f.up_axis / 2] = f.up_axis & 1 ? -up : up;
	c[f.front_axis / 2] = f.front_axis & 1 ? -front : front;
	return {c[0], c[1], c[2]};
}
