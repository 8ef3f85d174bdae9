// Small affine and quaternion math of the public interface. Matrices are
// affine 3x4, stored column by column (x, y, z axes, then translation);
// quaternions are (x, y, z, w) with w the scalar part.

#include "orvo/orvo.h"
#include "orvo/core/assert_format_panic.h"
#include "orvo/core/vector_math.h"

#include <math.h>

namespace {

// Degrees to radians, halved: quaternions use half angles.
constexpr double ORVOI_DEG_TO_HALF_RAD = 0.008726646259971648;

inline orvo_vec3 cross3(orvo_vec3 a, orvo_vec3 b)
{
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot3(orvo_vec3 a, orvo_vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

orvo_quat axis_quat(uint32_t axis, double half_angle)
{
	orvo_quat q = {0.0, 0.0, 0.0, cos(half_angle)};
	double s = sin(half_angle);
	if (axis == 0) q.x = s;
	if (axis == 1) q.y = s;
	if (axis == 2) q.z = s;
	return q;
}

// For each order: the axes in the order their rotations are applied
// (0 x, 1 y, 2 z). The quaternion is the product with the first-applied
// rotation on the right.
constexpr uint32_t ORVOI_ROTATION_AXES[6][3] = {
	{0, 1, 2}, // XYZ: qz qy qx
	{0, 2, 1}, // XZY: qy qz qx
	{1, 2, 0}, // YZX: qx qz qy
	{1, 0, 2}, // YXZ: qz qx qy
	{2, 0, 1}, // ZXY: qy qx qz
	{2, 1, 0}, // ZYX: qx qy qz
};

} // namespace

orvo_vec3 orvo_transform_position(const orvo_matrix *m, orvo_vec3 v)
{
	orvoi_assert(m);
	return {
		m->m00 * v.x + m->m01 * v.y + m->m02 * v.z + m->m03,
		m->m10 * v.x + m->m11 * v.y + m->m12 * v.z + m->m13,
		m->m20 * v.x + m->m21 * v.y + m->m22 * v.z + m->m23,
	};
}

orvo_vec3 orvo_transform_direction(const orvo_matrix *m, orvo_vec3 v)
{
	orvoi_assert(m);
	return {
		m->m00 * v.x + m->m01 * v.y + m->m02 * v.z,
		m->m10 * v.x + m->m11 * v.y + m->m12 * v.z,
		m->m20 * v.x + m->m21 * v.y + m->m22 * v.z,
	};
}

orvo_matrix orvo_matrix_mul(const orvo_matrix *a, const orvo_matrix *b)
{
	orvoi_assert(a && b);
	orvo_matrix r;
	r.cols[0] = orvo_transform_direction(a, b->cols[0]);
	r.cols[1] = orvo_transform_direction(a, b->cols[1]);
	r.cols[2] = orvo_transform_direction(a, b->cols[2]);
	r.cols[3] = orvo_transform_position(a, b->cols[3]);
	return r;
}

double orvo_matrix_determinant(const orvo_matrix *m)
{
	orvoi_assert(m);
	return dot3(m->cols[0], cross3(m->cols[1], m->cols[2]));
}

orvo_matrix orvo_matrix_invert(const orvo_matrix *m)
{
	orvoi_assert(m);
	orvo_matrix r = {};
	double det = orvo_matrix_determinant(m);
	if (!(fabs(det) > ORVOI_TINY)) return r;

	// The rows of the inverse are the cross products of the columns divided
	// by the determinant.
	double inv_det = 1.0 / det;
	orvo_vec3 row0 = cross3(m->cols[1], m->cols[2]);
	orvo_vec3 row1 = cross3(m->cols[2], m->cols[0]);
	orvo_vec3 row2 = cross3(m->cols[0], m->cols[1]);
	r.m00 = row0.x * inv_det, r.m01 = row0.y * inv_det, r.m02 = row0.z * inv_det;
	r.m10 = row1.x * inv_det, r.m11 = row1.y * inv_det, r.m12 = row1.z * inv_det;
	r.m20 = row2.x * inv_det, r.m21 = row2.y * inv_det, r.m22 = row2.z * inv_det;

	orvo_vec3 t = orvo_transform_direction(&r, m->cols[3]);
	r.m03 = -t.x, r.m13 = -t.y, r.m23 = -t.z;
	return r;
}

orvo_matrix orvo_transform_to_matrix(const orvo_transform *t)
{
	orvoi_assert(t);
	orvo_quat q = t->rotation;
	orvo_vec3 s = t->scale;
	double xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
	double xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
	double xw = q.x * q.w, yw = q.y * q.w, zw = q.z * q.w;

	orvo_matrix m;
	m.m00 = s.x * (1.0 - 2.0 * (yy + zz));
	m.m10 = s.x * (2.0 * (xy + zw));
	m.m20 = s.x * (2.0 * (xz - yw));
	m.m01 = s.y * (2.0 * (xy - zw));
	m.m11 = s.y * (1.0 - 2.0 * (xx + zz));
	m.m21 = s.y * (2.0 * (yz + xw));
	m.m02 = s.z * (2.0 * (xz + yw));
	m.m12 = s.z * (2.0 * (yz - xw));
	m.m22 = s.z * (1.0 - 2.0 * (xx + yy));
	m.cols[3] = t->translation;
	return m;
}

orvo_transform orvo_matrix_to_transform(const orvo_matrix *m)
{
	orvoi_assert(m);
	orvo_transform t;
	t.translation = m->cols[3];

	double scale[3];
	for (int i = 0; i < 3; i++) scale[i] = sqrt(dot3(m->cols[i], m->cols[i]));
	// A mirroring matrix cannot be a rotation: fold the mirror into the
	// first non-zero scale.
	if (orvo_matrix_determinant(m) < 0.0) {
		for (int i = 0; i < 3; i++) {
			if (scale[i] > 0.0) {
				scale[i] = -scale[i];
				break;
			}
		}
	}
	t.scale = {scale[0], scale[1], scale[2]};

	orvo_vec3 c[3];
	for (int i = 0; i < 3; i++) {
		orvo_vec3 col = m->cols[i];
		if (scale[i] != 0.0) {
			c[i] = {col.x / scale[i], col.y / scale[i], col.z / scale[i]};
		} else {
			c[i] = {0.0, 0.0, 0.0};
		}
	}
	// rIJ: row I, column J of the rotation part.
	double r00 = c[0].x, r10 = c[0].y, r20 = c[0].z;
	double r01 = c[1].x, r11 = c[1].y, r21 = c[1].z;
	double r02 = c[2].x, r12 = c[2].y, r22 = c[2].z;

	orvo_quat q;
	double trace = r00 + r11 + r22;
	if (trace > 0.0) {
		double s = 2.0 * sqrt(1.0 + trace);
		q = {(r21 - r12) / s, (r02 - r20) / s, (r10 - r01) / s, 0.25 * s};
	} else if (r00 >= r11 && r00 >= r22) {
		double s = 2.0 * sqrt(1.0 + r00 - r11 - r22);
		q = {0.25 * s, (r01 + r10) / s, (r02 + r20) / s, (r21 - r12) / s};
	} else if (r11 >= r22) {
		double s = 2.0 * sqrt(1.0 + r11 - r00 - r22);
		q = {(r01 + r10) / s, 0.25 * s, (r12 + r21) / s, (r02 - r20) / s};
	} else {
		double s = 2.0 * sqrt(1.0 + r22 - r00 - r11);
		q = {(r02 + r20) / s, (r12 + r21) / s, 0.25 * s, (r10 - r01) / s};
	}

	double len_sq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
	if (!(len_sq > ORVOI_TINY)) {
		q = {0.0, 0.0, 0.0, 1.0};
	} else if (fabs(len_sq - 1.0) > ORVOI_TINY) {
		double len = sqrt(len_sq);
		q = {q.x / len, q.y / len, q.z / len, q.w / len};
	}
	t.rotation = q;
	return t;
}

orvo_matrix orvo_matrix_for_normals(const orvo_matrix *m)
{
	orvoi_assert(m);
	// The cofactor matrix is the inverse transpose times the determinant;
	// only its sign matters once normals are renormalised.
	double det = orvo_matrix_determinant(m);
	double sign = det < 0.0 ? -1.0 : 1.0;
	orvo_vec3 c0 = cross3(m->cols[1], m->cols[2]);
	orvo_vec3 c1 = cross3(m->cols[2], m->cols[0]);
	orvo_vec3 c2 = cross3(m->cols[0], m->cols[1]);
	orvo_matrix r;
	r.cols[0] = {c0.x * sign, c0.y * sign, c0.z * sign};
	r.cols[1] = {c1.x * sign, c1.y * sign, c1.z * sign};
	r.cols[2] = {c2.x * sign, c2.y * sign, c2.z * sign};
	r.cols[3] = {0.0, 0.0, 0.0};
	return r;
}

orvo_quat orvo_euler_to_quat(orvo_vec3 angles, orvo_rotation_order order)
{
	if ((uint32_t)order >= 6) return {0.0, 0.0, 0.0, 1.0};
	const double half[3] = {angles.x * ORVOI_DEG_TO_HALF_RAD, angles.y * ORVOI_DEG_TO_HALF_RAD,
	                        angles.z * ORVOI_DEG_TO_HALF_RAD};
	const uint32_t *axes = ORVOI_ROTATION_AXES[order];
	orvo_quat first = axis_quat(axes[0], half[axes[0]]);
	orvo_quat second = axis_quat(axes[1], half[axes[1]]);
	orvo_quat third = axis_quat(axes[2], half[axes[2]]);
	return orvo_quat_mul(third, orvo_quat_mul(second, first));
}

orvo_quat orvo_quat_mul(orvo_quat a, orvo_quat b)
{
	return {
		a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
		a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
		a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
		a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
	};
}

orvo_vec3 orvo_quat_rotate_vec3(orvo_quat q, orvo_vec3 v)
{
	// v + w t + q x t with t = 2 (q x v): the sandwich product q v q*
	// without forming the conjugate.
	orvo_vec3 qv = {q.x, q.y, q.z};
	orvo_vec3 t = cross3(qv, v);
	t = {2.0 * t.x, 2.0 * t.y, 2.0 * t.z};
	orvo_vec3 u = cross3(qv, t);
	return {v.x + q.w * t.x + u.x, v.y + q.w * t.y + u.y, v.z + q.w * t.z + u.z};
}
