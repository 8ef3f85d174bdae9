// Node transforms as the readers of formats that state a matrix or a
// translation, rotation and scale set them: the transform properties that
// the transform pass evaluates.

#include "orvo/scene/node_trs.h"

#include <math.h>

#include "orvo/core/number_convert.h"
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
		p->value_int = orvoi_saturate_int64(defs[i].value.x);
	}
	orvoi_sort_properties(props, 3, nullptr);
	node->element.props.props = orvo_list<orvo_prop>{props, 3};
	return true;
}

