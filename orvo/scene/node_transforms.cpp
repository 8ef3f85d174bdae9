// Node transforms. A node places itself with FBX transform properties:
// translation, Euler rotation in a selectable order, scale, rotation and
// scaling pivots and offsets, pre- and post-rotation, and a geometric
// transform that moves only the node's own geometry. As matrices the local
// transform is the chain
//   T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1,
// which is kept here as one translation, one rotation and one scale by
// applying the factors to a decomposed transform from the inside out.

#include "orvo/scene/transforms.h"

#include "orvo/scene/props.h"

namespace {

constexpr orvo_quat ORVOI_QUAT_IDENTITY = {0.0, 0.0, 0.0, 1.0};
constexpr orvo_transform ORVOI_TRANSFORM_IDENTITY = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 1.0}, {1.0, 1.0, 1.0}};
constexpr orvo_matrix ORVOI_MATRIX_IDENTITY = {{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}};

inline orvo_vec3 add(orvo_vec3 a, orvo_vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline orvo_vec3 sub(orvo_vec3 a, orvo_vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline orvo_vec3 mul(orvo_vec3 a, orvo_vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline orvo_vec3 scale(orvo_vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline orvo_vec3 neg(orvo_vec3 a) { return {-a.x, -a.y, -a.z}; }

// Property lookups by name bytes. Value-less placeholders count as missing
// so that the template's value shows through.
template <size_t N> const orvo_prop *find(const orvo_props *props, const char (&name)[N])
{
	return orvoi_find_value_prop_len(props, name, N - 1);
}

template <size_t N> orvo_vec3 find_vec3(const orvo_props *props, const char (&name)[N], orvo_vec3 def)
{
	const orvo_prop *prop = find(props, name);
	return prop ? prop->value_vec3 : def;
}

template <size_t N> bool find_flag(const orvo_props *props, const char (&name)[N], bool def)
{
	const orvo_prop *prop = find(props, name);
	return prop ? prop->value_int != 0 : def;
}

// Rotates the whole transform by `r` from the outside: the translation is
// rotated and `r` multiplies the rotation from the left.
void apply_rotation(orvo_transform *t, orvo_quat r)
{
	t->translation = orvo_quat_rotate_vec3(r, t->translation);
	t->rotation = orvo_quat_mul(r, t->rotation);
}

void apply_euler(orvo_transform *t, orvo_vec3 angles, orvo_rotation_order order, bool inverse)
{
	// Unrotated is by far the most common case; skipping it keeps the
	// values exact.
	if (angles.x == 0.0 && angles.y == 0.0 && angles.z == 0.0) return;
	orvo_quat q = orvo_euler_to_quat(angles, order);
	if (inverse) q = {-q.x, -q.y, -q.z, q.w};
	apply_rotation(t, q);
}

// Mirroring across axis k (1 x, 2 y, 3 z) negates that translation
// component and the two quaternion components of the other axes.
void apply_mirror(orvo_transform *t, uint32_t mirror_axis)
{
	switch (mirror_axis) {
	case 1:
		t->translation.x = -t->translation.x;
		t->rotation.y = -t->rotation.y;
		t->rotation.z = -t->rotation.z;
		break;
	case 2:
		t->translation.y = -t->translation.y;
		t->rotation.z = -t->rotation.z;
		t->rotation.x = -t->rotation.x;
		break;
	case 3:
		t->translation.z = -t->translation.z;
		t->rotation.x = -t->rotation.x;
		t->rotation.y = -t->rotation.y;
		break;
	default:
		break;
	}
}

bool quat_is_identity(orvo_quat q) { return q.x == 0.0 && q.y == 0.0 && q.z == 0.0 && q.w == 1.0; }

bool transform_is_identity(const orvo_transform &t)
{
	return t.translation.x == 0.0 && t.translation.y == 0.0 && t.translation.z == 0.0 &&
	       quat_is_identity(t.rotation) && t.scale.x == 1.0 && t.scale.y == 1.0 && t.scale.z == 1.0;
}

orvo_matrix unscaled_matrix(orvo_vec3 translation, orvo_quat rotation)
{
	orvo_transform t = {translation, rotation, {1.0, 1.0, 1.0}};
	return orvo_transform_to_matrix(&t);
}

const orvoi_transform_override *find_override(const orvoi_transform_override *overrides, size_t count,
                                              uint32_t node_id)
{
	size_t begin = 0, end = count;
	while (begin < end) {
		size_t mid = begin + (end - begin) / 2;
		if (overrides[mid].node_id < node_id) {
			begin = mid + 1;
		} else {
			end = mid;
		}
	}
	return begin < count && overrides[begin].node_id == node_id ? &overrides[begin] : nullptr;
}

} // namespace

orvo_transform orvoi_get_transform(const orvo_props *props, orvo_rotation_order order, const orvo_node *node,
                                   const orvo_vec3 *parent_scale)
{
	const orvo_vec3 zero = {0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0};
	orvo_vec3 T = find_vec3(props, "Lcl Translation", zero);
	orvo_vec3 R = find_vec3(props, "Lcl Rotation", zero);
	orvo_vec3 S = find_vec3(props, "Lcl Scaling", one);
	orvo_vec3 Roff = find_vec3(props, "RotationOffset", zero);
	orvo_vec3 Rp = find_vec3(props, "RotationPivot", zero);
	orvo_vec3 Soff = find_vec3(props, "ScalingOffset", zero);
	orvo_vec3 Sp = find_vec3(props, "ScalingPivot", zero);
	orvo_vec3 Rpre = find_vec3(props, "PreRotation", zero);
	orvo_vec3 Rpost = find_vec3(props, "PostRotation", zero);

	// A parent whose scale was moved to a helper no longer scales the
	// space its children are placed in, so their offsets take it over.
	if (parent_scale) T = mul(T, *parent_scale);

	// Innermost: Rp^-1 * Soff * Sp * S * Sp^-1.
	orvo_transform t;
	t.scale = S;
	t.rotation = ORVOI_QUAT_IDENTITY;
	t.translation = sub(add(add(mul(S, neg(Sp)), Sp), Soff), Rp);
	if (node->has_extra_transform) {
		if (!quat_is_identity(node->content_rotation)) t.rotation = node->content_rotation;
		t.scale = scale(S, node->content_scale);
	}

	// Rpre * R * Rpost^-1. Without an active rotation chain only the plain
	// Euler rotation counts, in the default order.
	if (node->rotation_active) {
		apply_euler(&t, Rpost, ORVO_ROTATION_ORDER_XYZ, true);
		apply_euler(&t, R, order, false);
		apply_euler(&t, Rpre, ORVO_ROTATION_ORDER_XYZ, false);
	} else {
		apply_euler(&t, R, ORVO_ROTATION_ORDER_XYZ, false);
	}

	// Outermost: T * Roff * Rp.
	t.translation = add(add(add(t.translation, Rp), Roff), T);

	if (node->has_extra_transform) {
		t.translation = add(t.translation, node->extra_translation);
		apply_rotation(&t, node->extra_rotation);
		t.scale = scale(t.scale, node->extra_scale);
		t.translation = scale(t.translation, node->translation_factor * node->extra_scale);
	}
	apply_mirror(&t, node->applied_mirror_axis);
	return t;
}

orvo_transform orvoi_get_geometry_transform(const orvo_props *props, const orvo_node *node)
{
	const orvo_vec3 zero = {0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0};
	orvo_transform t;
	t.translation = find_vec3(props, "GeometricTranslation", zero);
	t.rotation = ORVOI_QUAT_IDENTITY;
	t.scale = find_vec3(props, "GeometricScaling", one);
	// The geometric rotation ignores the node's rotation order.
	orvo_vec3 Rg = find_vec3(props, "GeometricRotation", zero);
	if (!(Rg.x == 0.0 && Rg.y == 0.0 && Rg.z == 0.0)) t.rotation = orvo_euler_to_quat(Rg, ORVO_ROTATION_ORDER_XYZ);
	if (node->has_extra_transform) t.translation = scale(t.translation, node->translation_factor);
	apply_mirror(&t, node->applied_mirror_axis);
	return t;
}

void orvoi_update_node(orvo_node *node, const orvoi_transform_override *overrides, size_t num_overrides)
{
	const orvo_props *props = &node->element.props;
	const orvo_node *parent = node->parent;

	const orvo_prop *order_prop = find(props, "RotationOrder");
	int64_t order = order_prop ? order_prop->value_int : 0;
	node->rotation_order = order >= 0 && order <= 6 ? (orvo_rotation_order)order : ORVO_ROTATION_ORDER_XYZ;
	node->euler_angles = find_vec3(props, "Lcl Rotation", {0.0, 0.0, 0.0});

	if (node->is_scene_root) {
		// The root's transform and local matrix belong to the axis and unit
		// conversion; only the derived matrices are computed here.
		node->geometry_transform = ORVOI_TRANSFORM_IDENTITY;
	} else {
		node->rotation_active =
		    find_flag(props, "RotationActive", true) && !find_flag(props, "RotationSpaceForLimitOnly", false);

		// The helper computes before its siblings (helpers come first among
		// a node's children); the helper itself has no offset to scale.
		const orvo_vec3 *parent_scale = nullptr;
		if (parent && parent->scale_helper && parent->scale_helper != node) {
			parent_scale = &parent->scale_helper->transform.scale;
		}
		node->transform = orvoi_get_transform(props, node->rotation_order, node, parent_scale);

		if (node->is_scale_helper && parent && parent->inherit_scale_node &&
		    parent->inherit_scale_node->scale_helper) {
			node->transform.scale = mul(node->transform.scale, parent->inherit_scale_node->scale_helper->transform.scale);
		}

		const orvoi_transform_override *over = find_override(overrides, num_overrides, node->element.typed_id);
		if (over) node->transform = over->transform;

		node->local_matrix = orvo_transform_to_matrix(&node->transform);
		node->geometry_transform = orvoi_get_geometry_transform(props, node);
	}

	orvo_matrix unscaled = unscaled_matrix(node->transform.translation, node->transform.rotation);
	node->inherited_scale = node->transform.scale;

	if (!parent) {
		node->world_matrix = node->local_matrix;
		node->unscaled_world_matrix = unscaled;
	} else if (node->inherit_type == ORVO_INHERIT_TYPE_FULL) {
		node->world_matrix = orvo_matrix_mul(&parent->world_matrix, &node->local_matrix);
		node->unscaled_world_matrix = orvo_matrix_mul(&parent->world_matrix, &unscaled);
	} else {
		// Scale is inherited per axis (or not at all) instead of through the
		// parent's matrix, so a rotated child of a non-uniformly scaled
		// parent is not sheared. The parent's scale still stretches where
		// the child sits.
		orvo_vec3 follow = node->inherit_scale_node ? node->inherit_scale_node->inherited_scale : orvo_vec3{1, 1, 1};
		orvo_transform inherited = {mul(node->transform.translation, parent->inherited_scale), node->transform.rotation,
		                            mul(node->transform.scale, follow)};
		orvo_matrix inherited_matrix = orvo_transform_to_matrix(&inherited);
		orvo_matrix inherited_unscaled = unscaled_matrix(inherited.translation, inherited.rotation);
		node->world_matrix = orvo_matrix_mul(&parent->unscaled_world_matrix, &inherited_matrix);
		node->unscaled_world_matrix = orvo_matrix_mul(&parent->unscaled_world_matrix, &inherited_unscaled);
		node->inherited_scale = inherited.scale;
	}

	if (transform_is_identity(node->geometry_transform)) {
		node->geometry_matrix = ORVOI_MATRIX_IDENTITY;
		node->mesh_to_world = node->world_matrix;
		node->has_geometry_transform = false;
	} else {
		node->geometry_matrix = orvo_transform_to_matrix(&node->geometry_transform);
		node->mesh_to_world = orvo_matrix_mul(&node->world_matrix, &node->geometry_matrix);
		node->has_geometry_transform = true;
	}

	node->visibility = find_flag(props, "Visibility", true);
}

void orvoi_update_scene(orvo_scene *scene, bool initial, const orvoi_transform_override *overrides,
                        size_t num_overrides)
{
	// The element kinds beyond nodes carry no computed state yet, so the
	// initial pass and later passes do the same work.
	(void)initial;
	for (orvo_node *node : scene->nodes) orvoi_update_node(node, overrides, num_overrides);
}
