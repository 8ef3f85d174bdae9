// Public math functions against computations written independently here:
// plain 4x4 row-major products, Rodrigues rotations, the rule of Sarrus.
#include <gtest/gtest.h>

#include "orvo/orvo.h"
#include "matrix_reference.h"

#include <math.h>
#include <stdint.h>

using namespace ref;

namespace {

// A general affine matrix: rotation, non-uniform scale, shear, translation.
M4 sample_affine()
{
	// The two shear entries add 0.4 * y to x and -0.3 * x to z. They do not meet in any product of
	// the determinant, so the shear has determinant 1, and the determinant test below relies on
	// that when it expects exactly the product of the scales.
	M4 shear = m4_identity();
	shear.a[0][1] = 0.4;
	shear.a[2][0] = -0.3;
	// Read from right to left: a point is scaled, then sheared, then rotated, and moved last.
	// Another order would give another matrix, and translating first would also scale and turn the
	// offset.
	return m4_mul(m4_mul(m4_translation({1.5, -2.0, 0.25}), m4_rotation({1, 2, 3}, 37.0)),
	              m4_mul(shear, m4_scale({2.0, 0.5, -1.5})));
}

} // namespace

TEST(Math, TransformPositionAndDirection)
{
	orvo_matrix m = to_orvo(sample_affine());
	M4 ref = sample_affine();
	// The origin shows the translation alone and the three unit vectors show one column each, so a
	// swapped row and column fails here. The last point mixes all of them.
	const orvo_vec3 points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-3.5, 2.25, 7.0}};
	for (orvo_vec3 p : points) {
		// The reference takes w as its last argument: 1 lets the translation column act on a
		// position, 0 switches it off for a direction.
		expect_vec_near(orvo_transform_position(&m, p), m4_apply(ref, p, 1.0));
		expect_vec_near(orvo_transform_direction(&m, p), m4_apply(ref, p, 0.0));
	}
	// Field names give row and column: m03 is the x translation.
	orvo_matrix t = {};
	// The matrix starts as all zeros, so the diagonal has to be set before it passes x, y and z
	// through. {1, 2, 3} then becomes {1+4, 2+5, 3+6} as a position and stays unchanged as a
	// direction.
	t.m00 = t.m11 = t.m22 = 1.0;
	t.m03 = 4.0, t.m13 = 5.0, t.m23 = 6.0;
	expect_vec_near(orvo_transform_position(&t, {1, 2, 3}), {5, 7, 9});
	expect_vec_near(orvo_transform_direction(&t, {1, 2, 3}), {1, 2, 3});
}

TEST(Math, MatrixProductAppliesTheRightOperandFirst)
{
	M4 a = sample_affine();
	// This matrix turns about another axis than the first and scales unevenly, so the two do not
	// commute and swapped operands would show up as a different product.
	M4 b = m4_mul(m4_translation({-1, 3, 2}), m4_mul(m4_rotation({0, 1, 1}, -75.0), m4_scale({3, 1, 0.5})));
	orvo_matrix oa = to_orvo(a), ob = to_orvo(b);
	orvo_matrix ab = orvo_matrix_mul(&oa, &ob);
	expect_matrix_near(ab, m4_mul(a, b));
	orvo_vec3 p = {0.3, -0.7, 2.0};
	// The same rule without the reference code: the product must act like b on the point first and
	// a on the result.
	expect_vec_near(orvo_transform_position(&ab, p), orvo_transform_position(&oa, orvo_transform_position(&ob, p)));
}

TEST(Math, DeterminantOfTheLinearPart)
{
	M4 m = sample_affine();
	// Rule of Sarrus on the 3x3 part.
	const double(*a)[4] = m.a;
	double sarrus = a[0][0] * a[1][1] * a[2][2] + a[0][1] * a[1][2] * a[2][0] + a[0][2] * a[1][0] * a[2][1] -
	                a[0][2] * a[1][1] * a[2][0] - a[0][0] * a[1][2] * a[2][1] - a[0][1] * a[1][0] * a[2][2];
	orvo_matrix om = to_orvo(m);
	EXPECT_NEAR(orvo_matrix_determinant(&om), sarrus, 1e-12);
	// Scales 2 * 0.5 * -1.5; rotation and shear have determinant 1.
	EXPECT_NEAR(orvo_matrix_determinant(&om), -1.5, 1e-12);
	// The translation column takes no part in the determinant. What is left is the identity, whose
	// products are exact, so this compares without a tolerance.
	orvo_matrix translation_only = to_orvo(m4_translation({5, 6, 7}));
	EXPECT_EQ(orvo_matrix_determinant(&translation_only), 1.0);
}

TEST(Math, InverseUndoesTheMatrixAndSingularMatricesGiveZero)
{
	orvo_matrix m = to_orvo(sample_affine());
	orvo_matrix inv = orvo_matrix_invert(&m);
	// Both orders are checked because the translation of the inverse must be right from either
	// side; a wrongly rotated offset shows up in these products.
	expect_matrix_near(orvo_matrix_mul(&m, &inv), m4_identity());
	expect_matrix_near(orvo_matrix_mul(&inv, &m), m4_identity());

	struct Case {
		const char *name;
		orvo_matrix m;
	};
	orvo_matrix zero_column = to_orvo(sample_affine());
	zero_column.cols[1] = {0, 0, 0};
	orvo_matrix dependent = to_orvo(sample_affine());
	// Column 2 becomes twice column 0. Doubling is exact in floating point, so the two are truly
	// parallel and no rounding leaves them slightly independent.
	dependent.cols[2] = {2 * dependent.m00, 2 * dependent.m10, 2 * dependent.m20};
	// On paper this matrix can be inverted, but its determinant, 1e-60 cubed, is so small that it
	// counts as singular. The 1e-50 scale further down has determinant 1e-150 and must be
	// inverted, so the cut-off lies between the two.
	orvo_matrix tiny = to_orvo(m4_scale({1e-60, 1e-60, 1e-60}));
	orvo_matrix all_zero = {};
	const Case cases[] = {
		{"zero column", zero_column},
		{"dependent columns", dependent},
		{"determinant 1e-180", tiny},
		{"all zero", all_zero},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		orvo_matrix r = orvo_matrix_invert(&c.m);
		for (double v : r.v) EXPECT_EQ(v, 0.0);
	}

	// Just above the cut-off the inverse exists.
	orvo_matrix small = to_orvo(m4_scale({1e-50, 1e-50, 1e-50}));
	orvo_matrix small_inv = orvo_matrix_invert(&small);
	// The tolerance looks huge but is relative: 1e36 against 1e50 allows an error of one part in
	// 1e14.
	EXPECT_NEAR(small_inv.m00, 1e50, 1e36);
}

TEST(Math, TransformToMatrixIsTranslationRotationScale)
{
	struct Case {
		orvo_vec3 t;
		orvo_vec3 axis;
		double degrees;
		orvo_vec3 s;
	};
	// The cases go from the identity to a negative angle beyond a half turn combined with a
	// mirrored x axis, so neither the angle's range nor the sign of the scale may be taken for
	// granted.
	const Case cases[] = {
		{{0, 0, 0}, {1, 0, 0}, 0.0, {1, 1, 1}},
		{{1, 2, 3}, {0, 0, 1}, 90.0, {1, 1, 1}},
		{{-4, 0.5, 2}, {1, -2, 0.5}, 123.0, {2, 3, 0.25}},
		{{0, 0, 7}, {0, 1, 0}, -200.0, {-1, 2, 1}},
	};
	for (const Case &c : cases) {
		orvo_transform t = {c.t, axis_angle_quat(c.axis, c.degrees), c.s};
		orvo_matrix m = orvo_transform_to_matrix(&t);
		expect_matrix_near(m, m4_mul(m4_translation(c.t), m4_mul(m4_rotation(c.axis, c.degrees), m4_scale(c.s))));
	}

	// The quaternion is used as given, without normalising: (1, 0, 0, 1)
	// has squared length 2.
	orvo_transform raw = {{0, 0, 0}, {1, 0, 0, 1}, {1, 1, 1}};
	// With x = w = 1 the usual formula gives 1 - 2*x*x = -1 on the y and z diagonal and 2*x*w = 2
	// beside it. Normalising first would make this a quarter turn about x, with columns {0, 0, 1}
	// and {0, -1, 0} instead.
	orvo_matrix m = orvo_transform_to_matrix(&raw);
	expect_vec_near(m.cols[0], {1, 0, 0});
	expect_vec_near(m.cols[1], {0, -1, 2});
	expect_vec_near(m.cols[2], {0, -2, -1});
}

TEST(Math, MatrixToTransformRecoversTheParts)
{
	// The trace of a rotation is 1 + 2 cos(angle): 30 degrees gives about 2.73 and 170 degrees
	// about -0.97. The large angles therefore leave the positive branch, and the longest part of
	// the axis decides which diagonal entry is largest.
	struct Case {
		orvo_vec3 t;
		orvo_vec3 axis;
		double degrees;
		orvo_vec3 s;
	};
	// Rotations cover each branch of the quaternion extraction (positive
	// trace, and each diagonal entry the largest).
	const Case cases[] = {
		{{1, 2, 3}, {1, 1, 1}, 30.0, {1, 2, 3}},
		{{0, 0, 0}, {1, 0.1, 0.2}, 170.0, {0.5, 0.5, 0.5}},
		{{-1, 0, 4}, {0.1, 1, -0.2}, 175.0, {3, 1, 2}},
		{{5, 5, 5}, {0.2, -0.1, 1}, 179.0, {1, 1, 4}},
		{{0, 0, 0}, {0, 0, 1}, 180.0, {2, 2, 2}},
	};
	for (const Case &c : cases) {
		orvo_quat q = axis_angle_quat(c.axis, c.degrees);
		orvo_transform in = {c.t, q, c.s};
		orvo_matrix m = orvo_transform_to_matrix(&in);
		orvo_transform out = orvo_matrix_to_transform(&m);
		expect_vec_near(out.translation, c.t);
		expect_vec_near(out.scale, c.s, 1e-12);
		// q and -q are the same rotation.
		double dot = q.x * out.rotation.x + q.y * out.rotation.y + q.z * out.rotation.z + q.w * out.rotation.w;
		EXPECT_NEAR(fabs(dot), 1.0, 1e-12);
		// Rebuilding the matrix checks the parts together and does not depend on which of the two
		// quaternion signs was returned.
		orvo_matrix back = orvo_transform_to_matrix(&out);
		expect_matrix_near(back, m4_from(m), 1e-12);
	}

	// A mirror is folded into the first non-zero scale.
	orvo_matrix mirror = to_orvo(m4_mul(m4_rotation({0, 1, 0}, 40.0), m4_scale({2, 3, -4})));
	// Column lengths are 2, 3 and 4, and the sign of the single mirror goes to x although it was
	// put on z. The rotation makes up for it with an extra half turn about y, which negates x and
	// z, so the rebuilt matrix still matches.
	orvo_transform mt = orvo_matrix_to_transform(&mirror);
	expect_vec_near(mt.scale, {-2, 3, 4});
	orvo_matrix mirror_back = orvo_transform_to_matrix(&mt);
	expect_matrix_near(mirror_back, m4_from(mirror));

	// A zero column gives scale 0; a singular matrix folds no mirror.
	orvo_matrix zero_x = to_orvo(m4_rotation({0, 0, 1}, 30.0));
	zero_x.cols[0] = {0, 0, 0};
	// Column 2 is still {0, 0, 1}, so columns 1 and 2 point in opposite directions and the
	// determinant is 0. The y scale must stay +1, as there is no handedness to fold in.
	zero_x.cols[1] = {0, 0, -1};
	orvo_transform zt = orvo_matrix_to_transform(&zero_x);
	EXPECT_EQ(zt.scale.x, 0.0);
	EXPECT_EQ(zt.scale.y, 1.0);

	orvo_matrix all_zero = {};
	orvo_transform zero = orvo_matrix_to_transform(&all_zero);
	double len_sq = zero.rotation.x * zero.rotation.x + zero.rotation.y * zero.rotation.y +
	                zero.rotation.z * zero.rotation.z + zero.rotation.w * zero.rotation.w;
	EXPECT_NEAR(len_sq, 1.0, 1e-12) << "rotation of a zero matrix is still a unit quaternion";
	expect_vec_near(zero.scale, {0, 0, 0});
}

TEST(Math, NormalMatrixIsTheScaledInverseTranspose)
{
	const M4 matrices[] = {
		sample_affine(),
		m4_mul(m4_translation({3, 4, 5}), m4_rotation({1, 0, 1}, 60.0)),
		m4_mul(m4_rotation({0, 1, 0}, 20.0), m4_scale({1, -2, 3})),
	};
	for (const M4 &ref : matrices) {
		orvo_matrix m = to_orvo(ref);
		orvo_matrix n = orvo_matrix_for_normals(&m);
		orvo_matrix inv = orvo_matrix_invert(&m);
		double det = orvo_matrix_determinant(&m);
		// Values are stored column by column, so [col * 3 + row] on one side and [row * 3 + col]
		// on the other compare against the transpose. The factor is the absolute determinant: a
		// mirror must not turn the normals round.
		for (int row = 0; row < 3; row++)
			for (int col = 0; col < 3; col++)
				EXPECT_NEAR(n.v[col * 3 + row], fabs(det) * inv.v[row * 3 + col], 1e-12);
		expect_vec_near(n.cols[3], {0, 0, 0}, 0.0);

		// A normal stays perpendicular to the mapped surface and on the
		// same side of it.
		orvo_vec3 tu = {1, 0.5, 0}, tv = {0, 1, -2};
		// The normal is the cross product of the two tangents, here {-1, 2, 1}. It is built by
		// hand so that the expected side does not come from the functions under test.
		orvo_vec3 normal = {tu.y * tv.z - tu.z * tv.y, tu.z * tv.x - tu.x * tv.z, tu.x * tv.y - tu.y * tv.x};
		orvo_vec3 mu = orvo_transform_direction(&m, tu), mv = orvo_transform_direction(&m, tv);
		orvo_vec3 mn = orvo_transform_direction(&n, normal);
		EXPECT_NEAR(mn.x * mu.x + mn.y * mu.y + mn.z * mu.z, 0.0, 1e-12);
		EXPECT_NEAR(mn.x * mv.x + mn.y * mv.y + mn.z * mv.z, 0.0, 1e-12);
		orvo_vec3 cross = {mu.y * mv.z - mu.z * mv.y, mu.z * mv.x - mu.x * mv.z, mu.x * mv.y - mu.y * mv.x};
		double side = cross.x * mn.x + cross.y * mn.y + cross.z * mn.z;
		// The cross product of the mapped tangents changes side under a mirror while the mapped
		// normal does not, so the sign of the determinant has to be taken out before comparing.
		EXPECT_GT(side * (det < 0 ? -1.0 : 1.0), 0.0);
	}

	// A singular matrix uses the sign +1.
	orvo_matrix singular = {};
	singular.cols[0] = {1, 0, 0};
	singular.cols[1] = {0, 2, 0};
	orvo_matrix n = orvo_matrix_for_normals(&singular);
	// Column 2 is the cross product of the first two, {1, 0, 0} x {0, 2, 0} = {0, 0, 2}. It cannot
	// come from orvo_matrix_invert, which gives zeros for a singular matrix.
	expect_vec_near(n.cols[2], {0, 0, 2}, 0.0);
}

TEST(Math, EulerAnglesFollowTheRotationOrder)
{
	// Each order names the axes in the order their rotations apply.
	const orvo_vec3 angles = {30.0, -50.0, 110.0};
	M4 rx = m4_rotation({1, 0, 0}, angles.x);
	M4 ry = m4_rotation({0, 1, 0}, angles.y);
	M4 rz = m4_rotation({0, 0, 1}, angles.z);
	struct Case {
		orvo_rotation_order order;
		M4 expected;
	};
	// The first axis in the name stands rightmost in the product, since the rightmost matrix acts
	// first: XYZ is rz * ry * rx.
	const Case cases[] = {
		{ORVO_ROTATION_ORDER_XYZ, m4_mul(rz, m4_mul(ry, rx))},
		{ORVO_ROTATION_ORDER_XZY, m4_mul(ry, m4_mul(rz, rx))},
		{ORVO_ROTATION_ORDER_YZX, m4_mul(rx, m4_mul(rz, ry))},
		{ORVO_ROTATION_ORDER_YXZ, m4_mul(rz, m4_mul(rx, ry))},
		{ORVO_ROTATION_ORDER_ZXY, m4_mul(ry, m4_mul(rx, rz))},
		{ORVO_ROTATION_ORDER_ZYX, m4_mul(rx, m4_mul(ry, rz))},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "order " << c.order);
		orvo_quat q = orvo_euler_to_quat(angles, c.order);
		orvo_transform t = {{0, 0, 0}, q, {1, 1, 1}};
		expect_matrix_near(orvo_transform_to_matrix(&t), c.expected, 1e-12);
	}

	struct Mapping {
		orvo_vec3 angles;
		orvo_rotation_order order;
		orvo_vec3 from, to;
	};
	// Cases that can be followed by hand. With {90, 90, 0} in XYZ order, y turns to z about x and
	// then z turns to x about y. In YXZ order the turn about y leaves y alone, and the turn about
	// x then takes it to z.
	const Mapping mappings[] = {
		{{90, 0, 0}, ORVO_ROTATION_ORDER_XYZ, {0, 1, 0}, {0, 0, 1}},
		{{90, 90, 0}, ORVO_ROTATION_ORDER_XYZ, {0, 1, 0}, {1, 0, 0}},
		{{90, 90, 0}, ORVO_ROTATION_ORDER_YXZ, {0, 1, 0}, {0, 0, 1}},
		{{0, 0, 90}, ORVO_ROTATION_ORDER_ZYX, {1, 0, 0}, {0, 1, 0}},
	};
	for (const Mapping &mp : mappings) {
		orvo_quat q = orvo_euler_to_quat(mp.angles, mp.order);
		expect_vec_near(orvo_quat_rotate_vec3(q, mp.from), mp.to);
	}

	// For these order values the angles, though not zero, are ignored and the exact identity comes
	// back.
	for (uint32_t order : {6u, 7u, 100u}) {
		orvo_quat q = orvo_euler_to_quat(angles, (orvo_rotation_order)order);
		EXPECT_EQ(q.x, 0.0);
		EXPECT_EQ(q.y, 0.0);
		EXPECT_EQ(q.z, 0.0);
		EXPECT_EQ(q.w, 1.0);
	}
}

TEST(Math, QuaternionProductAndRotation)
{
	// Hamilton's rules: i j = k, j i = -k, i i = -1.
	const orvo_quat i = {1, 0, 0, 0}, j = {0, 1, 0, 0};
	orvo_quat ij = orvo_quat_mul(i, j), ji = orvo_quat_mul(j, i), ii = orvo_quat_mul(i, i);
	EXPECT_EQ(ij.z, 1.0);
	EXPECT_EQ(ji.z, -1.0);
	EXPECT_EQ(ii.w, -1.0);
	EXPECT_EQ(ij.x + ij.y + ij.w, 0.0);

	orvo_vec3 axis_a = {1, 2, -1}, axis_b = {-3, 0.5, 2};
	orvo_quat a = axis_angle_quat(axis_a, 70.0), b = axis_angle_quat(axis_b, -140.0);
	// As with matrices, the right operand acts first: rotating by ab equals rotating by b and then
	// by a.
	orvo_quat ab = orvo_quat_mul(a, b);
	M4 ref = m4_mul(m4_rotation(axis_a, 70.0), m4_rotation(axis_b, -140.0));
	const orvo_vec3 vectors[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, -3, 0.5}};
	for (orvo_vec3 v : vectors) {
		expect_vec_near(orvo_quat_rotate_vec3(a, v), m4_apply(m4_rotation(axis_a, 70.0), v, 0.0));
		expect_vec_near(orvo_quat_rotate_vec3(ab, v), m4_apply(ref, v, 0.0));
		expect_vec_near(orvo_quat_rotate_vec3(ab, v), orvo_quat_rotate_vec3(a, orvo_quat_rotate_vec3(b, v)));
	}
}

TEST(MathDeathTest, NullArgumentsStopTheProgram)
{
	orvo_matrix m = {};
	// Each statement runs in a child process, so the test goes on after it dies. The expected text
	// quotes the failed condition, so renaming a parameter or rewording an assertion in the
	// library changes what has to stand here.
	EXPECT_DEATH(orvo_transform_position(nullptr, {0, 0, 0}), "assertion failed: m\n");
	EXPECT_DEATH(orvo_transform_direction(nullptr, {0, 0, 0}), "assertion failed: m\n");
	EXPECT_DEATH(orvo_matrix_mul(&m, nullptr), "assertion failed: a && b\n");
	EXPECT_DEATH(orvo_matrix_mul(nullptr, &m), "assertion failed: a && b\n");
	EXPECT_DEATH(orvo_matrix_determinant(nullptr), "assertion failed: m\n");
	EXPECT_DEATH(orvo_matrix_invert(nullptr), "assertion failed: m\n");
	EXPECT_DEATH(orvo_transform_to_matrix(nullptr), "assertion failed: t\n");
	EXPECT_DEATH(orvo_matrix_to_transform(nullptr), "assertion failed: m\n");
	EXPECT_DEATH(orvo_matrix_for_normals(nullptr), "assertion failed: m\n");
}
