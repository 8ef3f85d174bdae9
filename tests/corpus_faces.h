// Shared by the corpus sweeps: whether a scene's faces split into the same
// triangles however they are split, which decides whether a peer's area and
// volume can be compared with ours.
#pragma once

#include <math.h>

#include <string>
#include <vector>

#include "orvo/orvo.h"

namespace corpus {

// True when the triangles of some face depend on how it is split: a face
// of four or more corners that is not planar, not convex, winds more than
// once or repeats a corner. The peer and this program may split such faces
// differently, so their area and volume need not agree; the count does.
inline bool triangulation_dependent(const orvo_mesh *mesh)
{
	for (const orvo_face &face : mesh->faces) {
		size_t n = face.num_indices;
		if (n < 4) continue;
		std::vector<orvo_vec3> p(n);
		for (size_t i = 0; i < n; i++) p[i] = mesh->vertex_position[face.first_index + i];
		// Newell normal and the face's size.
		double nx = 0, ny = 0, nz = 0, size = 0;
		for (size_t i = 0; i < n; i++) {
			const orvo_vec3 &a = p[i], &b = p[(i + 1) % n];
			nx += (a.y - b.y) * (a.z + b.z);
			ny += (a.z - b.z) * (a.x + b.x);
			nz += (a.x - b.x) * (a.y + b.y);
			double dx = a.x - p[0].x, dy = a.y - p[0].y, dz = a.z - p[0].z;
			size = fmax(size, sqrt(dx * dx + dy * dy + dz * dz));
		}
		double len = sqrt(nx * nx + ny * ny + nz * nz);
		if (!(len > 0) || !(size > 0)) return true;
		nx /= len, ny /= len, nz /= len;
		// A basis of the face's plane.
		double ux, uy, uz;
		if (fabs(nx) < 0.9) ux = 0, uy = -nz, uz = ny;
		else ux = nz, uy = 0, uz = -nx;
		double ul = sqrt(ux * ux + uy * uy + uz * uz);
		ux /= ul, uy /= ul, uz /= ul;
		double vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux;
		std::vector<double> qx(n), qy(n);
		for (size_t i = 0; i < n; i++) {
			double dx = p[i].x - p[0].x, dy = p[i].y - p[0].y, dz = p[i].z - p[0].z;
			if (fabs(dx * nx + dy * ny + dz * nz) > 1e-5 * size) return true;
			qx[i] = dx * ux + dy * uy + dz * uz;
			qy[i] = dx * vx + dy * vy + dz * vz;
		}
		double turning = 0;
		for (size_t i = 0; i < n; i++) {
			size_t j = (i + 1) % n, k = (i + 2) % n;
			double ex = qx[j] - qx[i], ey = qy[j] - qy[i];
			double fx = qx[k] - qx[j], fy = qy[k] - qy[j];
			if (ex * ex + ey * ey == 0 || fx * fx + fy * fy == 0) return true;
			double angle = atan2(ex * fy - ey * fx, ex * fx + ey * fy);
			if (angle < -1e-9) return true;
			turning += angle;
		}
		if (fabs(turning - 2 * 3.14159265358979323846) > 1e-6) return true;
	}
	return false;
}

inline bool scene_triangulation_dependent(const std::string &path)
{
	orvo_error error = {};
	orvo_scene *scene = orvo_load_file(path.c_str(), nullptr, &error);
	if (!scene) return false;
	bool dependent = false;
	for (const orvo_mesh *mesh : scene->meshes) dependent = dependent || triangulation_dependent(mesh);
	orvo_free_scene(scene);
	return dependent;
}

// True when some mesh is placed through a mirroring matrix. The converter
// writes such parts with their facets facing outward; a peer that keeps the
// triangulation order writes them inside out, so their volumes subtract
// in its total and the absolute volumes cannot be compared.
inline bool scene_has_mirrored_mesh(const std::string &path)
{
	orvo_error error = {};
	orvo_scene *scene = orvo_load_file(path.c_str(), nullptr, &error);
	if (!scene) return false;
	bool mirrored = false;
	for (const orvo_node *node : scene->nodes) {
		if (node->mesh && orvo_matrix_determinant(&node->mesh_to_world) < 0) mirrored = true;
	}
	orvo_free_scene(scene);
	return mirrored;
}

} // namespace corpus
