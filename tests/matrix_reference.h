// Reference matrices for tests: row-major 4x4 products, Rodrigues
// rotations and Euler compositions written independently of the library.
#pragma once

#include <gtest/gtest.h>

#include "orvo/orvo.h"

#include <math.h>

namespace ref {

// Row-major 4x4 reference matrices (last row 0 0 0 1).
struct M4 {
	// Indexed [row][column] for column vectors, with the translation in column 3. orvo_matrix
	// instead stores four columns of three values, so a[1][3] here is v[10] there.
	double a[4][4];
};

inline M4 m4_identity()
{
	M4 m = {};
	for (int i = 0; i < 4; i++) m.a[i][i] = 1.0;
	return m;
}

// The product applies y first and x second. The sums are built in place, so r has to start at
// zero.
inline M4 m4_mul(const M4 &x, const M4 &y)
{
	M4 r = {};
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			for (int k = 0; k < 4; k++) r.a[i][j] += x.a[i][k] * y.a[k][j];
	return r;
}

// The twelve stored values fill the upper three rows, v[9] to v[11] becoming the translation; the
// last row stays that of the identity.
inline M4 m4_from(const orvo_matrix &m)
{
	M4 r = m4_identity();
	for (int col = 0; col < 4; col++) {
		r.a[0][col] = m.v[col * 3 + 0];
		r.a[1][col] = m.v[col * 3 + 1];
		r.a[2][col] = m.v[col * 3 + 2];
	}
	return r;
}

// Drops the last row, so nothing is lost only while that row is 0 0 0 1.
inline orvo_matrix to_orvo(const M4 &m)
{
	orvo_matrix r;
	for (int col = 0; col < 4; col++)
		for (int row = 0; row < 3; row++) r.v[col * 3 + row] = m.a[row][col];
	return r;
}

// Rotation by `degrees` about a unit axis (Rodrigues).
inline M4 m4_rotation(orvo_vec3 axis, double degrees)
{
	// The axis is normalized here, so it may have any length but zero.
	double len = sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
	double x = axis.x / len, y = axis.y / len, z = axis.z / len;
	double t = degrees * M_PI / 180.0, c = cos(t), s = sin(t), C = 1.0 - c;
	M4 r = m4_identity();
	// For 90 degrees about z, c is 0 and s is 1: a[0][1] becomes -1 and a[1][0] becomes 1, which
	// turns +x into +y.
	r.a[0][0] = c + x * x * C, r.a[0][1] = x * y * C - z * s, r.a[0][2] = x * z * C + y * s;
	r.a[1][0] = y * x * C + z * s, r.a[1][1] = c + y * y * C, r.a[1][2] = y * z * C - x * s;
	r.a[2][0] = z * x * C - y * s, r.a[2][1] = z * y * C + x * s, r.a[2][2] = c + z * z * C;
	return r;
}

inline M4 m4_scale(orvo_vec3 s)
{
	M4 r = m4_identity();
	r.a[0][0] = s.x, r.a[1][1] = s.y, r.a[2][2] = s.z;
	return r;
}

inline M4 m4_translation(orvo_vec3 t)
{
	M4 r = m4_identity();
	r.a[0][3] = t.x, r.a[1][3] = t.y, r.a[2][3] = t.z;
	return r;
}

// Dividing by 360 instead of 180 gives the half angle in radians, and dividing its sine by the
// length normalizes the axis in the same step. A half turn about z gives about (0, 0, 1, 0), w
// last.
inline orvo_quat axis_angle_quat(orvo_vec3 axis, double degrees)
{
	double len = sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
	double h = degrees * M_PI / 360.0;
	double s = sin(h) / len;
	return {axis.x * s, axis.y * s, axis.z * s, cos(h)};
}

// Compares the twelve stored values; the last row of `expected` is not looked at.
inline void expect_matrix_near(const orvo_matrix &actual, const M4 &expected, double tol = 1e-12)
{
	for (int col = 0; col < 4; col++)
		for (int row = 0; row < 3; row++)
			EXPECT_NEAR(actual.v[col * 3 + row], expected.a[row][col], tol) << "row " << row << " column " << col;
}

inline void expect_vec_near(orvo_vec3 a, orvo_vec3 b, double tol = 1e-12)
{
	EXPECT_NEAR(a.x, b.x, tol);
	EXPECT_NEAR(a.y, b.y, tol);
	EXPECT_NEAR(a.z, b.z, tol);
}

// Pass w = 1 for a position and w = 0 for a direction, which leaves the translation out.
inline orvo_vec3 m4_apply(const M4 &m, orvo_vec3 p, double w)
{
	return {m.a[0][0] * p.x + m.a[0][1] * p.y + m.a[0][2] * p.z + m.a[0][3] * w,
	        m.a[1][0] * p.x + m.a[1][1] * p.y + m.a[1][2] * p.z + m.a[1][3] * w,
	        m.a[2][0] * p.x + m.a[2][1] * p.y + m.a[2][2] * p.z + m.a[2][3] * w};
}

// Euler rotation with `order` naming the axes in the order they apply
// ("XYZ": x first), so the first-applied matrix is on the right.
inline M4 m4_euler(orvo_vec3 degrees, const char *order)
{
	M4 r = m4_identity();
	for (int i = 0; i < 3; i++) {
		char axis = order[i];
		orvo_vec3 unit = {axis == 'X' ? 1.0 : 0.0, axis == 'Y' ? 1.0 : 0.0, axis == 'Z' ? 1.0 : 0.0};
		double angle = axis == 'X' ? degrees.x : axis == 'Y' ? degrees.y : degrees.z;
		// Multiplying from the left puts later axes outside: "XYZ" ends as Z * Y * X.
		r = m4_mul(m4_rotation(unit, angle), r);
	}
	return r;
}

// The transpose undoes a pure rotation only. Scale would not be inverted, and any translation in
// `m` is dropped.
inline M4 m4_inverse_rotation(const M4 &m)
{
	M4 r = m4_identity();
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++) r.a[i][j] = m.a[j][i];
	return r;
}

} // namespace ref
