// Axis and unit conversion: maps the file's frame of reference onto the
// one the caller asks for. By default the root node takes a transform that
// does the conversion, so the geometry stays as stored; the other modes
// push it into the root's children or into the geometry itself.

#include "orvo/scene/finalize.h"
#include "orvo/load/stages.h"
#include "orvo/core/vector_math.h"
#include "orvo/scene/props.h"
#include "orvo/scene/transforms.h"

#include <math.h>

// Conversion runs in two phases, first deciding and then applying. orvoi_convert_scene drives it:
// the axis and unit steps store a matrix, a factor and a mirror axis in ctx->build, and touch the
// root node only when axis_conversion_mode is 0. orvoi_update_adjust_transforms turns those values
// into node corrections and metadata, and orvoi_modify_geometry comes last because it reads the
// results. Matrices are stored as four columns of three values, translation last. Mirror axes are
// 1 to 3 for x to z, and 0 means no mirroring.
static const orvo_quat identity_quat = {0, 0, 0, 1};

// Builds a signed permutation matrix. An axis code holds the axis in code / 2 and the sign in its
// low bit, so code 2 going to code 5 puts -1 in column 1, row 2, which is v[5]. For equal frames
// it returns false without writing out, so callers must not read the matrix then.
bool orvoi_axis_matrix(orvo_matrix *out, orvo_axis_set from, orvo_axis_set to)
{
	if (from.coord_axis == to.coord_axis && from.up_axis == to.up_axis && from.front_axis == to.front_axis) {
		return false;
	}
	memset(out, 0, sizeof(*out));
	const orvo_axis_code pairs[3][2] = {
	    {from.coord_axis, to.coord_axis}, {from.up_axis, to.up_axis}, {from.front_axis, to.front_axis}};
	for (const auto &pair : pairs) {
		uint32_t column = pair[0] / 2, row = pair[1] / 2;
		bool same_sign = (pair[0] & 1) == (pair[1] & 1);
		out->v[column * 3 + row] = same_sign ? 1.0 : -1.0;
	}
	return true;
}

// Mirrors m on both sides. The element at row k, column k is negated twice and keeps its sign, the
// translation along k flips, and the determinant does not change, so a rotation stays a rotation.
void orvoi_mirror_matrix(orvo_matrix *m, uint32_t axis)
{
	if (axis == 0) return;
	uint32_t k = axis - 1;
	for (uint32_t column = 0; column < 4; column++) m->v[column * 3 + k] = -m->v[column * 3 + k];
	for (uint32_t row = 0; row < 3; row++) m->v[k * 3 + row] = -m->v[k * 3 + row];
}

// The comparison is exact, with no tolerance: a rotation with w of -1 counts as non-identity
// although it turns nothing.
static bool is_identity(const orvo_transform &t)
{
	return t.translation.x == 0 && t.translation.y == 0 && t.translation.z == 0 && t.rotation.x == 0 &&
	       t.rotation.y == 0 && t.rotation.z == 0 && t.rotation.w == 1 && t.scale.x == 1 && t.scale.y == 1 &&
	       t.scale.z == 1;
}

void orvoi_transform_to_axes(orvoi_context *ctx, orvo_axis_set axes)
{
	orvo_scene *scene = &ctx->build.scene;
	orvo_axis_set file_axes = scene->file_settings.file_axes;
	// A file that does not state its frame completely keeps its coordinates.
	if (!orvo_coordinate_axes_valid(file_axes)) return;
	orvo_matrix a;
	if (!orvoi_axis_matrix(&a, file_axes, axes)) return;

	// A change of handedness is a reflection. With a mirror axis the
	// reflection goes into the nodes and the geometry (across that axis)
	// and the conversion itself becomes a pure rotation.
	uint32_t mirror = ctx->opts.mirror_axis;
	if (orvo_matrix_determinant(&a) < 0.0 && mirror >= 1 && mirror <= 3) {
		ctx->build.mirror_axis = mirror;
		scene->metadata.applied_mirror_axis = mirror;
		for (orvo_node *node : scene->nodes) {
			// The root is left out because its matrix is mirrored directly at the end of this
			// function.
			if (!node->is_scene_root) node->applied_mirror_axis = mirror;
		}
		// Negating one row flips the sign of the determinant, which removes the reflection from
		// the matrix.
		for (uint32_t column = 0; column < 4; column++) a.v[column * 3 + mirror - 1] = -a.v[column * 3 + mirror - 1];
	}
	ctx->build.axis_matrix = a;
	ctx->build.has_axis_matrix = true;
	// In the other modes the root stays as it is, and orvoi_update_adjust_transforms picks up the
	// stored matrix instead.
	if (ctx->opts.axis_conversion_mode != 0) return;

	orvo_node *root = scene->root_node;
	orvo_matrix m = a;
	if (!is_identity(root->transform)) {
		orvo_matrix root_matrix = orvo_transform_to_matrix(&root->transform);
		m = orvo_matrix_mul(&root_matrix, &a);
	}
	// Call the plain conversion A and the mirror S. With an identity root, m is S*A here, and
	// mirroring both sides gives S*S*A*S = A*S. The root thus undoes the mirror that the geometry
	// receives, and final positions match those of a plain A.
	orvoi_mirror_matrix(&m, ctx->build.mirror_axis);
	root->local_matrix = m;
	root->transform = orvo_matrix_to_transform(&m);
}

void orvoi_scale_units(orvoi_context *ctx, double meters_per_unit)
{
	orvo_scene *scene = &ctx->build.scene;
	double file_unit = scene->file_settings.meters_per_unit;
	// The negated comparisons reject NaN along with zero and negative units.
	if (!(meters_per_unit > 0.0) || !(file_unit > 0.0)) return;
	// A file in centimetres (0.01) read in metres (1.0) gives a factor of 0.01, so a stored length
	// of 250 becomes 2.5.
	double factor = orvoi_round_if_near(file_unit / orvoi_round_if_near(meters_per_unit));
	if (factor == 1.0) return;
	ctx->build.unit_factor = factor;
	if (ctx->opts.axis_conversion_mode != 0) return;

	orvo_node *root = scene->root_node;
	root->transform.scale.x *= factor;
	root->transform.scale.y *= factor;
	root->transform.scale.z *= factor;
	// Keeps the matrix in step with the transform. The first nine values are the rotation and
	// scale part; the translation in v[9] to v[11] is not scaled, just as transform.translation is
	// not.
	for (uint32_t i = 0; i < 9; i++) root->local_matrix.v[i] *= factor;
}

// The rotation part of the axis matrix between two frames (identity when
// they are equal).
static orvo_quat frame_rotation(orvo_axis_set from, orvo_axis_set to)
{
	orvo_matrix m;
	if (!orvoi_axis_matrix(&m, from, to)) return identity_quat;
	return orvo_matrix_to_transform(&m).rotation;
}

// The component of a scale that is closest to 1: the one a uniform
// compensation is taken from.
static double scale_closest_to_one(orvo_vec3 s)
{
	double dx = fabs(s.x - 1.0), dy = fabs(s.y - 1.0), dz = fabs(s.z - 1.0);
	// z is taken only when it is strictly the closest, and x wins a tie with y. For (2, 3, 4) the
	// distances are 1, 2 and 3, so the result is 2.
	if (dx > dz && dy > dz) return s.z;
	if (dy < dx) return s.y;
	return s.x;
}

void orvoi_update_adjust_transforms(orvoi_context *ctx, orvo_scene *scene)
{
	const orvo_load_options *opts = &ctx->opts;
	orvoi_scene_state *build = &ctx->build;
	double f = build->unit_factor;

	orvo_quat r = identity_quat;
	orvo_vec3 s = {1, 1, 1};
	if (build->has_axis_matrix) {
		orvo_transform t = orvo_matrix_to_transform(&build->axis_matrix);
		r = t.rotation;
		s = t.scale;
	}
	// Corrections are uniform, so the smallest of the three products stands for all axes. Without
	// an axis matrix e is simply the unit factor.
	double e = s.x * f;
	if (s.y * f < e) e = s.y * f;
	if (s.z * f < e) e = s.z * f;

	uint32_t mode = opts->axis_conversion_mode;
	orvo_metadata *metadata = &scene->metadata;
	metadata->axis_conversion_mode = mode;
	metadata->geometry_offset_mode = opts->geometry_offset_mode;
	metadata->inherit_mode_policy = opts->inherit_mode_policy;
	metadata->pivot_mode = opts->pivot_mode;
	metadata->mirror_axis = opts->mirror_axis;
	metadata->applied_mirror_axis = build->mirror_axis;
	metadata->root_correction_rotation = r;
	// The scale is reported in one place only: in mode 2 the vertices take it through
	// geometry_scale_factor, otherwise it belongs to the root correction. Setting both would count
	// it twice.
	metadata->root_correction_scale = mode == 2 ? 1.0 : e;
	metadata->geometry_scale_factor = mode == 2 ? e : 1.0;

	// Lights shine along their local -Y and cameras look along their local
	// +X: nodes carrying one turn their content into the requested frame.
	static constexpr orvo_axis_set light_frame = {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_NEGATIVE_Z, ORVO_AXIS_POSITIVE_Y};
	static constexpr orvo_axis_set camera_frame = {ORVO_AXIS_POSITIVE_Z, ORVO_AXIS_POSITIVE_Y, ORVO_AXIS_NEGATIVE_X};
	bool light_axes = orvo_coordinate_axes_valid(opts->output_light_axes);
	bool camera_axes = orvo_coordinate_axes_valid(opts->output_camera_axes);
	// The rotation carries the requested axes onto the local ones. The direction opposite the
	// requested front axis lands on local -Y for a light and on local +X for a camera.
	orvo_quat light_rotation = light_axes ? frame_rotation(opts->output_light_axes, light_frame) : identity_quat;
	orvo_quat camera_rotation = camera_axes ? frame_rotation(opts->output_camera_axes, camera_frame) : identity_quat;

	for (orvo_node *node : scene->nodes) {
		node->extra_rotation = identity_quat;
		node->content_rotation = identity_quat;
		node->extra_scale = 1.0;
		node->content_scale = 1.0;
		node->translation_factor = 1.0;

		if (!node->is_scene_root) {
			if (mode == 1 && node->node_depth < 2) {
				node->extra_rotation = r;
				node->extra_scale = e;
				node->has_extra_transform = true;
				node->has_root_correction = true;
			} else if (mode == 2) {
				node->has_extra_transform = true;
				// Vertex positions are scaled in this mode, so the distances between nodes must
				// change by the same factor. The rotation below goes only on the top nodes, since
				// their descendants inherit it.
				node->translation_factor = e;
				if (node->node_depth < 2) node->extra_rotation = r;
			}
		}

		orvo_node *parent = node->parent;
		// A node that ignores its parent's scale would miss the correction, so its content takes
		// it. Setting the flag here passes it on to the next such child, which works only if
		// parents come before children in scene->nodes.
		if (parent && parent->has_root_correction && node->inherit_type == ORVO_INHERIT_TYPE_NO_PARENT_SCALE) {
			node->content_scale = e;
			node->has_extra_transform = true;
			node->has_root_correction = true;
		}
		if (parent && parent->compensates_child_scale &&
		    node->file_inherit_type == ORVO_INHERIT_TYPE_NO_PARENT_SCALE) {
			const orvo_prop *scaling = orvoi_find_value_prop_len(&parent->element.props, "Lcl Scaling", 11);
			double component = scaling ? scale_closest_to_one(scaling->value_vec3) : 1.0;
			// Multiplies rather than assigns, to keep a correction set just above. A parent
			// scaling of (2, 2, 2) contributes 0.5.
			node->content_scale *= 1.0 / component;
			node->has_extra_transform = true;
		}

		// The content rotation turns everything the node carries, so it is used only when the
		// light or camera is the sole attribute.
		if (node->attributes.count == 1) {
			if (light_axes && node->light) {
				node->content_rotation = light_rotation;
				node->has_extra_transform = true;
			} else if (camera_axes && node->camera) {
				node->content_rotation = camera_rotation;
				node->has_extra_transform = true;
			}
		}
	}
}

void orvoi_mirror_vec3_list(orvo_list<orvo_vec3> values, uint32_t axis)
{
	if (axis == 0) return;
	for (orvo_vec3 &v : values) {
		// Indexing from x relies on x, y and z being consecutive doubles.
		double *c = &v.x;
		c[axis - 1] = -c[axis - 1];
	}
}

void orvoi_scale_vec3_list(orvo_list<orvo_vec3> values, double factor)
{
	for (orvo_vec3 &v : values) {
		v.x *= factor;
		v.y *= factor;
		v.z *= factor;
	}
}

void orvoi_transform_vec3_list(orvo_list<orvo_vec3> values, const orvo_matrix *m, bool as_direction)
{
	for (orvo_vec3 &v : values) v = as_direction ? orvo_transform_direction(m, v) : orvo_transform_position(m, v);
}

void orvoi_normalize_vec3_list(orvo_list<orvo_vec3> values)
{
	for (orvo_vec3 &v : values) v = orvoi_normalize_vec3(v, 0.0, v);
}

// Applies a node's geometric transform to the mesh it alone carries.
static void bake_geometry_transform(orvo_mesh *mesh, const orvo_matrix *m)
{
	orvoi_transform_vec3_list(mesh->vertex_position.values, m, false);
	if (mesh->vertex_normal.present) {
		// Normals need their own matrix to stay perpendicular under uneven scale. Scaling x by 2
		// turns the surface direction (1, -1, 0) into (2, -1, 0); the normal (1, 1, 0) must become
		// (0.5, 1, 0) before normalizing, not (2, 1, 0).
		orvo_matrix normal_matrix = orvo_matrix_for_normals(m);
		orvoi_transform_vec3_list(mesh->vertex_normal.values, &normal_matrix, true);
		orvoi_normalize_vec3_list(mesh->vertex_normal.values);
	}
	for (orvo_uv_set &set : mesh->uv_sets) {
		orvoi_transform_vec3_list(set.vertex_tangent.values, m, true);
		orvoi_normalize_vec3_list(set.vertex_tangent.values);
		orvoi_transform_vec3_list(set.vertex_binormal.values, m, true);
		orvoi_normalize_vec3_list(set.vertex_binormal.values);
	}
}

// Resets a node's own geometric transform properties once they have been
// moved into the geometry or into helper nodes.
static void reset_geometric_props(orvo_props *props)
{
	for (orvo_prop &prop : props->props) {
		if (strcmp(prop.name.data, "GeometricTranslation") == 0 || strcmp(prop.name.data, "GeometricRotation") == 0) {
			prop.value_vec3 = orvo_vec3{0, 0, 0};
		} else if (strcmp(prop.name.data, "GeometricScaling") == 0) {
			prop.value_vec3 = orvo_vec3{1, 1, 1};
		}
	}
}

// Edits the meshes in place, so running it twice would scale and mirror them twice.
bool orvoi_modify_geometry(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	const orvo_load_options *opts = &ctx->opts;
	double g = scene->metadata.geometry_scale_factor;
	uint32_t k = ctx->build.mirror_axis;
	bool bake_offsets = opts->geometry_offset_mode == 2 || opts->geometry_offset_mode == 3;

	if (bake_offsets) {
		for (orvo_node *node : scene->nodes) {
			if (node->is_scene_root) continue;
			node->geometry_transform = orvoi_get_geometry_transform(&node->element.props, node);
			node->geometry_matrix = orvo_transform_to_matrix(&node->geometry_transform);
			node->has_geometry_transform = !is_identity(node->geometry_transform);
		}
	}

	for (orvo_mesh *mesh : scene->meshes) {
		if (g != 1.0) orvoi_scale_vec3_list(mesh->vertex_position.values, g);
		bool reverse = opts->flip_winding;
		if (k != 0) {
			orvoi_mirror_vec3_list(mesh->vertex_position.values, k);
			if (mesh->vertex_normal.present) orvoi_mirror_vec3_list(mesh->vertex_normal.values, k);
			for (orvo_uv_set &set : mesh->uv_sets) {
				orvoi_mirror_vec3_list(set.vertex_tangent.values, k);
				orvoi_mirror_vec3_list(set.vertex_binormal.values, k);
			}
			// Mirroring turns outward faces inward unless the winding is
			// reversed with it; asking to keep the winding and to flip it
			// cancel out.
			reverse = opts->mirror_keep_winding == opts->flip_winding;
		}
		// Without a mirror, reverse is just flip_winding. With one, it is true when both options
		// are set or neither is, and false when exactly one is. A failure stops midway, with
		// earlier meshes already converted.
		if (reverse && !orvoi_flip_winding(ctx, mesh)) return false;

		// A mesh shared by several nodes cannot absorb one node's offset without moving the other
		// instances. The offset is applied after scaling and mirroring, to positions that are
		// already converted.
		if (bake_offsets && mesh->element.instance_nodes.count == 1) {
			orvo_node *node = mesh->element.instance_nodes[0];
			if (node->has_geometry_transform) bake_geometry_transform(mesh, &node->geometry_matrix);
		}
	}

	if (opts->geometry_offset_mode != 0) {
		bool template_done = false;
		for (orvo_node *node : scene->nodes) {
			if (!node->has_geometry_transform) continue;
			reset_geometric_props(&node->element.props);
			// Only the first defaults table found is reset, which relies on the nodes sharing it.
			if (!template_done && node->element.props.defaults) {
				reset_geometric_props((orvo_props *)node->element.props.defaults);
				template_done = true;
			}
		}
	}
	return true;
}

bool orvoi_convert_scene(orvoi_context *ctx)
{
	orvoi_prepare_build_state(ctx);
	const orvo_load_options *opts = &ctx->opts;
	if (orvo_coordinate_axes_valid(opts->output_axes)) orvoi_transform_to_axes(ctx, opts->output_axes);
	if (opts->output_meters_per_unit > 0.0) orvoi_scale_units(ctx, opts->output_meters_per_unit);
	// Runs even when both steps above were skipped, because it also resets the node corrections
	// and sets the geometry scale that the next call reads.
	orvoi_update_adjust_transforms(ctx, &ctx->build.scene);
	return orvoi_modify_geometry(ctx);
}
