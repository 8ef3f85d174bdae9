// Node transforms as the readers of formats that state a matrix or a
// translation, rotation and scale set them: the transform properties that
// the transform pass evaluates.

#include "orvo/scene/node_trs.h"

#include <math.h>

#include "orvo/scene/elements.h"
#include "orvo/scene/props.h"

namespace {

constexpr double RAD_TO_DEG = 57.29577951308232;

} // namespace

// Euler angles in degrees, applied X first, then Y, then Z (R = Rz Ry Rx),
// for a rotation matrix. At the poles only the difference of the X and Z
// angles is defined; X is taken as 0 there.
orvo_vec3 orvoi_rows_to_euler(const double r[3][3])
{
	double sy = -r[2][0];
	if (sy > 1) sy = 1;
	if (sy < -1) sy = -1;
	double x, y = asin(sy), z;
	if (fabs(r[2][0]) < 0.9999999) {
		x = atan2(r[2][1], r[2][2]);
		z = atan2(r[1][0], r[0][0]);
	} else {
		x = 0;
		z = atan2(-r[0][1], r[1][1]);
	}
	return orvo_vec3{x * RAD_TO_DEG, y * RAD_TO_DEG, z * RAD_TO_DEG};
}

// Splits a column-major 4x4 matrix into translation, rotation and scale
// (M = T R S). A mirroring matrix (negative determinant) gets a negative X
// scale so that the rotation stays proper.
void orvoi_matrix_to_trs(const double m[16], orvo_vec3 *t, double r[3][3], orvo_vec3 *s)
{
	*t = orvo_vec3{m[12], m[13], m[14]};
	double scale[3];
	for (int c = 0; c < 3; c++) scale[c] = sqrt(m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] + m[4 * c + 2] * m[4 * c + 2]);
	double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[4] * (m[1] * m[10] - m[2] * m[9]) +
	             m[8] * (m[1] * m[6] - m[2] * m[5]);
	if (det < 0) scale[0] = -scale[0];
	for (int c = 0; c < 3; c++) {
		for (int row = 0; row < 3; row++) {
			r[row][c] = scale[c] != 0 ? m[4 * c + row] / scale[c] : (row == c ? 1.0 : 0.0);
		}
	}
	*s = orvo_vec3{scale[0], scale[1], scale[2]};
}

// The node's transform as the properties a node's transform is computed
// from: translation, Euler rotation (degrees, X then Y then Z) and scale.
bool orvoi_set_trs_props(orvoi_context *ctx, orvo_node *node, orvo_vec3 t, orvo_vec3 euler, orvo_vec3 s)
{
	struct prop_def {
		const char *name;
		orvo_prop_type type;
		orvo_vec3 value;
	};
	const prop_def defs[] = {
	    {"Lcl Translation", ORVO_PROP_TRANSLATION, t},
	    {"Lcl Rotation", ORVO_PROP_ROTATION, euler},
	    {"Lcl Scaling", ORVO_PROP_SCALING, s},
	};
	orvo_prop *props = orvoi_push_zero<orvo_prop>(&ctx->result, 3);
	if (!props) return orvoi_fail(ctx, nullptr);
	for (size_t i = 0; i < 3; i++) {
		size_t length = strlen(defs[i].name);
		const char *pooled = orvoi_push_string(&ctx->string_pool, defs[i].name, &length, true, false);
		if (!pooled) return orvoi_fail(ctx, nullptr);
		orvo_prop *p = &props[i];
		p->name = orvo_string{pooled, length};
		p->internal_key = orvoi_prop_key(pooled, length);
		p->type = defs[i].type;
		p->flags = ORVO_PROP_FLAG_VALUE_REAL | ORVO_PROP_FLAG_VALUE_VEC2 | ORVO_PROP_FLAG_VALUE_VEC3;
		p->value_str = orvo_string{orvoi_empty_char, 0};
		p->value_blob = orvo_blob{orvoi_empty_char, 0};
		p->value_vec4 = orvo_vec4{defs[i].value.x, defs[i].value.y, defs[i].value.z, 0.0};
		// A file's number may lie beyond any integer (or be NaN): the
		// integer view saturates instead of converting out of range.
		double x = defs[i].value.x;
		p->value_int = x >= -9.2e18 && x <= 9.2e18 ? (int64_t)x : x > 0 ? INT64_MAX : x < 0 ? INT64_MIN : 0;
	}
	orvoi_sort_properties(props, 3, nullptr);
	node->element.props.props = orvo_list<orvo_prop>{props, 3};
	return true;
}

bool orvoi_set_matrix_props(orvoi_context *ctx, orvo_node *node, const double m[16])
{
	orvo_vec3 t, s;
	double rows[3][3];
	orvoi_matrix_to_trs(m, &t, rows, &s);
	return orvoi_set_trs_props(ctx, node, t, orvoi_rows_to_euler(rows), s);
}


namespace {

// Eigen decomposition of a symmetric 3x3 matrix by cyclic Jacobi rotations:
// `b` becomes diagonal (the eigenvalues), `v` holds the eigenvectors as
// columns.
void jacobi_eigen(double b[3][3], double v[3][3])
{
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) v[r][c] = r == c ? 1.0 : 0.0;
	}
	for (int sweep = 0; sweep < 64; sweep++) {
		double off = fabs(b[0][1]) + fabs(b[0][2]) + fabs(b[1][2]);
		double scale = fabs(b[0][0]) + fabs(b[1][1]) + fabs(b[2][2]);
		if (off <= 1e-300 || off <= 1e-17 * scale) break;
		for (int p = 0; p < 2; p++) {
			for (int q = p + 1; q < 3; q++) {
				if (b[p][q] == 0.0) continue;
				double theta = (b[q][q] - b[p][p]) / (2.0 * b[p][q]);
				double t = (theta >= 0 ? 1.0 : -1.0) / (fabs(theta) + sqrt(theta * theta + 1.0));
				double c = 1.0 / sqrt(t * t + 1.0), s = t * c;
				for (int k = 0; k < 3; k++) {
					double bkp = b[k][p], bkq = b[k][q];
					b[k][p] = c * bkp - s * bkq;
					b[k][q] = s * bkp + c * bkq;
				}
				for (int k = 0; k < 3; k++) {
					double bpk = b[p][k], bqk = b[q][k];
					b[p][k] = c * bpk - s * bqk;
					b[q][k] = s * bpk + c * bqk;
				}
				for (int k = 0; k < 3; k++) {
					double vkp = v[k][p], vkq = v[k][q];
					v[k][p] = c * vkp - s * vkq;
					v[k][q] = s * vkp + c * vkq;
				}
			}
		}
	}
}

double det3(const double a[3][3])
{
	return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
	       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

} // namespace

bool orvoi_split_sheared_matrix(const double m[16], double outer[16], double inner[16])
{
	// The linear part, a[row][column], and its column lengths.
	double a[3][3];
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) a[r][c] = m[4 * c + r];
	}
	double length[3];
	for (int c = 0; c < 3; c++) length[c] = sqrt(a[0][c] * a[0][c] + a[1][c] * a[1][c] + a[2][c] * a[2][c]);
	bool orthogonal = true;
	for (int i = 0; i < 3; i++) {
		for (int j = i + 1; j < 3; j++) {
			double dot = a[0][i] * a[0][j] + a[1][i] * a[1][j] + a[2][i] * a[2][j];
			if (fabs(dot) > 1e-9 * length[i] * length[j]) orthogonal = false;
		}
	}
	if (orthogonal) return false;

	// A = U S V^T: V and S from the eigen decomposition of A^T A, then
	// U = A V S^-1.
	double b[3][3], v[3][3];
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) b[r][c] = a[0][r] * a[0][c] + a[1][r] * a[1][c] + a[2][r] * a[2][c];
	}
	jacobi_eigen(b, v);
	if (det3(v) < 0) {
		for (int r = 0; r < 3; r++) v[r][2] = -v[r][2];
	}
	double s[3], u[3][3];
	double largest = 0;
	for (int k = 0; k < 3; k++) largest = fmax(largest, sqrt(fmax(b[k][k], 0.0)));
	for (int k = 0; k < 3; k++) {
		s[k] = sqrt(fmax(b[k][k], 0.0));
		// A singular direction: a transform that flattens the model is
		// no rotation and scales; it stays one TRS (as close as it gets).
		if (!(s[k] > 1e-12 * largest)) return false;
		for (int r = 0; r < 3; r++) u[r][k] = (a[r][0] * v[0][k] + a[r][1] * v[1][k] + a[r][2] * v[2][k]) / s[k];
	}
	// A mirror goes into the scale, so that U is a rotation.
	if (det3(u) < 0) {
		s[0] = -s[0];
		for (int r = 0; r < 3; r++) u[r][0] = -u[r][0];
	}
	for (int i = 0; i < 16; i++) outer[i] = inner[i] = 0.0;
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) {
			outer[4 * c + r] = u[r][c] * s[c];
			inner[4 * c + r] = v[c][r]; // V^T
		}
		outer[12 + r] = m[12 + r];
	}
	outer[15] = inner[15] = 1.0;
	return true;
}
