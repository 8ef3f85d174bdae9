// The arithmetic of skinning: weighted sums of affine matrices and the
// blending of rigid placements as dual quaternions.
#pragma once

#include "orvo/orvo.h"

#include <math.h>

constexpr orvo_matrix orvoi_identity_matrix = {{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}};

inline void orvoi_add_scaled_matrix(orvo_matrix *sum, const orvo_matrix &m, double w)
{
	for (int i = 0; i < 12; i++) sum->v[i] += m.v[i] * w;
}

inline orvo_matrix orvoi_scaled_matrix(const orvo_matrix &m, double w)
{
	orvo_matrix r;
	for (int i = 0; i < 12; i++) r.v[i] = m.v[i] * w;
	return r;
}

// Euler angles in degrees, applied X first, then Y, then Z (R = Rz Ry Rx),
// of a unit quaternion. At the poles only the difference of the X and Z
// angles is defined; X is taken as 0 there.
inline orvo_vec3 orvoi_quat_to_euler_xyz(orvo_quat q)
{
	constexpr double to_degrees = 57.29577951308232;
	double r00 = 1 - 2 * (q.y * q.y + q.z * q.z), r01 = 2 * (q.x * q.y - q.z * q.w);
	double r10 = 2 * (q.x * q.y + q.z * q.w), r11 = 1 - 2 * (q.x * q.x + q.z * q.z);
	double r20 = 2 * (q.x * q.z - q.y * q.w), r21 = 2 * (q.y * q.z + q.x * q.w), r22 = 1 - 2 * (q.x * q.x + q.y * q.y);
	double sy = -r20 > 1 ? 1 : -r20 < -1 ? -1 : -r20;
	double x, y = asin(sy), z;
	if (fabs(r20) < 0.9999999) {
		x = atan2(r21, r22);
		z = atan2(r10, r00);
	} else {
		x = 0;
		z = atan2(-r01, r11);
	}
	return orvo_vec3{x * to_degrees, y * to_degrees, z * to_degrees};
}

// A placement split for dual-quaternion blending: rotation `real`, the
// translation as the dual part (0.5 t q), and the scale applied first.
struct orvoi_dual_quat {
	orvo_quat real;
	orvo_quat dual;
	orvo_vec3 scale;
};

inline orvo_quat orvoi_quat_scale(orvo_quat q, double s) { return orvo_quat{q.x * s, q.y * s, q.z * s, q.w * s}; }
inline orvo_quat orvoi_quat_add(orvo_quat a, orvo_quat b)
{
	return orvo_quat{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline double orvoi_quat_dot(orvo_quat a, orvo_quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline orvo_quat orvoi_quat_conjugate(orvo_quat q) { return orvo_quat{-q.x, -q.y, -q.z, q.w}; }

inline orvoi_dual_quat orvoi_dual_quat_of(const orvo_matrix &m)
{
	orvo_transform t = orvo_matrix_to_transform(&m);
	orvo_quat translation = {t.translation.x, t.translation.y, t.translation.z, 0.0};
	orvoi_dual_quat dq;
	dq.real = t.rotation;
	dq.dual = orvoi_quat_scale(orvo_quat_mul(translation, t.rotation), 0.5);
	dq.scale = t.scale;
	return dq;
}

// Places `v` by a blend of dual quaternions (`real` not yet normalised).
inline orvo_vec3 orvoi_dual_quat_place(const orvoi_dual_quat &dq, orvo_vec3 v)
{
	double length = sqrt(orvoi_quat_dot(dq.real, dq.real));
	if (!(length > 0.0)) return v;
	orvo_quat real = orvoi_quat_scale(dq.real, 1.0 / length);
	orvo_quat dual = orvoi_quat_scale(dq.dual, 1.0 / length);
	// The translation of a unit dual quaternion: 2 dual conj(real).
	orvo_quat t = orvoi_quat_scale(orvo_quat_mul(dual, orvoi_quat_conjugate(real)), 2.0);
	orvo_vec3 scaled = {v.x * dq.scale.x, v.y * dq.scale.y, v.z * dq.scale.z};
	orvo_vec3 r = orvo_quat_rotate_vec3(real, scaled);
	return orvo_vec3{r.x + t.x, r.y + t.y, r.z + t.z};
}
