// Helper nodes and moved pivots: the load options that rewrite geometric
// transforms, pivots and special scale inheritance into simpler node
// structures must keep every piece of geometry where it was in world space.

#include <gtest/gtest.h>

#include <math.h>
#include <algorithm>
#include <string>
#include <vector>

#include "fbx_content_fixtures.h"

using namespace fx;

namespace {

const char geometry_helper_name[] = "GeometryHelper";
const char scale_helper_name[] = "ScaleHelper";

orvo_load_options options(uint32_t geometry_offset_mode, uint32_t inherit_mode_policy, uint32_t pivot_mode)
{
	orvo_load_options opts = {};
	opts.geometry_offset_mode = geometry_offset_mode;
	opts.inherit_mode_policy = inherit_mode_policy;
	opts.pivot_mode = pivot_mode;
	opts.geometry_offset_helper_name = {geometry_helper_name, strlen(geometry_helper_name)};
	opts.scale_compensation_helper_name = {scale_helper_name, strlen(scale_helper_name)};
	return opts;
}

// A unit cube's corners, offset so that no corner sits on a pivot.
std::vector<double> cube(double offset)
{
	std::vector<double> v;
	for (int i = 0; i < 8; i++) {
		v.push_back(offset + (i & 1));
		v.push_back(offset + ((i >> 1) & 1));
		v.push_back(offset + ((i >> 2) & 1));
	}
	return v;
}

const std::vector<int32_t> cube_faces = {0, 2, 3, -2, 4, 5, 7, -7, 0, 1, 5, -5, 2, 6, 7, -4, 0, 4, 6, -3, 1, 3, 7, -6};

Node vec(const std::string &name, double x, double y, double z) { return vec3_prop(name, "Vector3D", x, y, z); }
Node lcl(const std::string &name, double x, double y, double z) { return vec3_prop(name, name, x, y, z); }
Node inherit(int32_t type) { return p70("InheritType", "enum", "", "", {fbxw::I(type)}); }

// Every feature the options rewrite, in one scene:
// - A: rotation and scaling pivot at the same place, a geometric
//   translation, a mesh, and a child A1 whose mesh F shares;
// - A1 and F: geometric scaling and rotation over one shared mesh;
// - B: scaled by 2 with a rotation pivot and a geometric translation, with
//   a child C that ignores B's scale and a child D that inherits it per
//   axis, and D's fully inheriting child E.
Scene7 feature_scene()
{
	Scene7 s;
	s.objects = {
	    model7(100, "A", "Mesh",
	           {lcl("Lcl Translation", 1, 2, 3), lcl("Lcl Rotation", 0, 0, 30), vec("RotationPivot", 1, 0, 0),
	            vec("ScalingPivot", 1, 0, 0), vec("GeometricTranslation", 0, 0, 5)}),
	    model7(110, "A1", "Mesh", {lcl("Lcl Translation", 0, 1, 0), vec("GeometricScaling", 1, 2, 1)}),
	    model7(120, "F", "Mesh", {lcl("Lcl Translation", 4, 0, 0), vec("GeometricRotation", 0, 0, 90)}),
	    model7(300, "B", "Mesh",
	           {lcl("Lcl Translation", -3, 0, 0), lcl("Lcl Rotation", 10, 0, 0), lcl("Lcl Scaling", 2, 2, 2),
	            vec("RotationPivot", 0, 1, 0), vec("GeometricTranslation", 1, 0, 0)}),
	    model7(310, "C", "Mesh",
	           {inherit(2), lcl("Lcl Translation", 0, 0, 1), lcl("Lcl Rotation", 0, 20, 0),
	            lcl("Lcl Scaling", 1, 1, 3)}),
	    model7(320, "D", "Mesh", {inherit(0), lcl("Lcl Translation", 1, 1, 0), lcl("Lcl Scaling", 1, 3, 1)}),
	    model7(330, "E", "Mesh", {lcl("Lcl Translation", 0, 0, 2), lcl("Lcl Rotation", 0, 0, 45)}),
	    mesh7(200, "MeshA", cube(0.25), cube_faces),
	    mesh7(210, "MeshShared", cube(-0.5), cube_faces),
	    mesh7(400, "MeshB", cube(0.5), cube_faces),
	    mesh7(410, "MeshC", cube(0.125), cube_faces),
	    mesh7(420, "MeshD", cube(-0.25), cube_faces),
	    mesh7(430, "MeshE", cube(0.75), cube_faces),
	};
	s.connections = {
	    oo(100, 0),   oo(110, 100), oo(120, 0),   oo(300, 0),   oo(310, 300), oo(320, 300), oo(330, 320),
	    oo(200, 100), oo(210, 110), oo(210, 120), oo(400, 300), oo(410, 310), oo(420, 320), oo(430, 330),
	};
	return s;
}

using Points = std::vector<orvo_vec3>;
using Geometry = std::vector<std::pair<std::string, std::vector<Points>>>;

// Per mesh (by name), the world positions of its vertices for every node
// that carries it, instances ordered by their first point.
Geometry world_geometry(const orvo_scene *scene)
{
	Geometry out;
	for (const orvo_mesh *mesh : scene->meshes) {
		std::vector<Points> instances;
		for (const orvo_node *node : mesh->element.instance_nodes) {
			Points points;
			for (orvo_vec3 p : mesh->vertex_position.values) {
				points.push_back(orvo_transform_position(&node->mesh_to_world, p));
			}
			instances.push_back(points);
		}
		std::sort(instances.begin(), instances.end(), [](const Points &a, const Points &b) {
			if (a[0].x != b[0].x) return a[0].x < b[0].x;
			if (a[0].y != b[0].y) return a[0].y < b[0].y;
			return a[0].z < b[0].z;
		});
		out.emplace_back(str(mesh->element.name), instances);
	}
	std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
	return out;
}

size_t count_nodes(const orvo_scene *scene, bool orvo_node::*flag, const char *name)
{
	size_t n = 0;
	for (const orvo_node *node : scene->nodes) {
		if (!(node->*flag)) continue;
		EXPECT_EQ(str(node->element.name), name);
		n++;
	}
	return n;
}

const orvo_node *find_node(const orvo_scene *scene, const char *name)
{
	return orvo_as_node(find_element(scene, name, ORVO_ELEMENT_NODE));
}

orvo_vec3 find_vec(const orvo_node *node, const char *name, orvo_vec3 def)
{
	return orvo_find_vec3(&node->element.props, name, def);
}

void expect_vec3(orvo_vec3 actual, orvo_vec3 expected, const std::string &what)
{
	EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
	EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
	EXPECT_NEAR(actual.z, expected.z, 1e-9) << what;
}

void expect_same_geometry(const Geometry &actual, const Geometry &expected, bool shared_mesh_kept)
{
	ASSERT_EQ(actual.size(), expected.size());
	for (size_t m = 0; m < expected.size(); m++) {
		ASSERT_EQ(actual[m].first, expected[m].first);
		if (!shared_mesh_kept && expected[m].first == "MeshShared") continue;
		ASSERT_EQ(actual[m].second.size(), expected[m].second.size()) << expected[m].first;
		for (size_t i = 0; i < expected[m].second.size(); i++) {
			for (size_t v = 0; v < expected[m].second[i].size(); v++) {
				expect_vec3(actual[m].second[i][v], expected[m].second[i][v],
				            expected[m].first + " instance " + std::to_string(i) + " vertex " + std::to_string(v));
			}
		}
	}
}

double column_length(const orvo_matrix &m, int column)
{
	const double *c = &m.v[column * 3];
	return sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

} // namespace

// -- World-space equivalence -----------------------------------------------------

struct EquivalenceCase {
	const char *label;
	uint32_t geometry_offset_mode, inherit_mode_policy, pivot_mode;
	size_t geometry_helpers, scale_helpers;
	bool b_compensates;
	// Applying geometric transforms to the points without falling back to
	// helpers drops them for a mesh that several nodes share.
	bool shared_mesh_kept = true;
};

TEST(HelperNodes, EveryOptionKeepsTheGeometryInPlace)
{
	// Geometric transforms: A, A1, F and B; A1 and F share a mesh, which
	// cannot take their transforms into its points. B needs its own scale
	// helper under policy 1, and so does its per-axis child D.
	const EquivalenceCase cases[] = {
	    {"all options off", 0, 0, 0, 0, 0, false},
	    {"geometry helpers", 1, 0, 0, 4, 0, false},
	    {"geometry applied, helpers for shared meshes", 2, 0, 0, 2, 0, false},
	    {"geometry applied without helpers", 3, 0, 0, 0, 0, false, false},
	    {"scale helpers", 0, 1, 0, 0, 2, false},
	    {"scale compensation", 0, 2, 0, 0, 0, true},
	    {"scale compensation only", 0, 3, 0, 0, 0, true},
	    {"shared pivot moved", 0, 0, 1, 0, 0, false},
	    {"all pivots moved", 0, 0, 2, 0, 0, false},
	    {"shared pivot moved into a geometry helper", 1, 0, 1, 4, 0, false},
	    {"shared pivot moved into the geometry", 2, 0, 1, 2, 0, false},
	    {"geometry and scale helpers on one node", 1, 1, 0, 4, 2, false},
	    {"shared pivot moved with scale helpers", 0, 1, 1, 0, 2, false},
	};

	const Bytes file = feature_scene().build();
	orvo_load_options base_opts = options(0, 0, 0);
	Load base(file, &base_opts);
	ASSERT_NE(base.scene, nullptr) << base.message();
	auto expected = world_geometry(base.scene);
	ASSERT_EQ(expected.size(), 6u);

	for (const EquivalenceCase &c : cases) {
		SCOPED_TRACE(c.label);
		orvo_load_options opts = options(c.geometry_offset_mode, c.inherit_mode_policy, c.pivot_mode);
		Load load(file, &opts);
		ASSERT_NE(load.scene, nullptr) << load.message();

		expect_same_geometry(world_geometry(load.scene), expected, c.shared_mesh_kept);

		EXPECT_EQ(count_nodes(load.scene, &orvo_node::is_geometry_transform_helper, geometry_helper_name),
		          c.geometry_helpers);
		EXPECT_EQ(count_nodes(load.scene, &orvo_node::is_scale_helper, scale_helper_name), c.scale_helpers);
		EXPECT_EQ(load.scene->nodes.count, base.scene->nodes.count + c.geometry_helpers + c.scale_helpers);
		EXPECT_EQ(find_node(load.scene, "B")->compensates_child_scale, c.b_compensates);
		// Children that ignore or follow their parent's scale per axis stay
		// on it; only fully inheriting content moves to helpers.
		EXPECT_EQ(find_node(load.scene, "C")->parent, find_node(load.scene, "B"));
		EXPECT_EQ(find_node(load.scene, "D")->parent, find_node(load.scene, "B"));
	}
}

// The options combine: every combination keeps the geometry in place,
// except the ones whose simpler model cannot express the scene (a scale
// helper does not take a scaling pivot along, and moving all pivots leaves
// one; geometry applied to the points without helpers loses the transforms
// of a mesh shared by nodes with different ones).
TEST(HelperNodes, CombinedOptionsKeepTheGeometryInPlace)
{
	const Bytes file = feature_scene().build();
	orvo_load_options base_opts = options(0, 0, 0);
	Load base(file, &base_opts);
	ASSERT_NE(base.scene, nullptr) << base.message();
	const Geometry expected = world_geometry(base.scene);

	for (uint32_t geometry_offset_mode = 0; geometry_offset_mode <= 3; geometry_offset_mode++) {
		for (uint32_t inherit_mode_policy = 0; inherit_mode_policy <= 3; inherit_mode_policy++) {
			for (uint32_t pivot_mode = 0; pivot_mode <= 2; pivot_mode++) {
				if (inherit_mode_policy == 1 && pivot_mode == 2) continue;
				SCOPED_TRACE("geometry_offset_mode " + std::to_string(geometry_offset_mode) + ", inherit_mode_policy " +
				             std::to_string(inherit_mode_policy) + ", pivot_mode " + std::to_string(pivot_mode));
				orvo_load_options opts = options(geometry_offset_mode, inherit_mode_policy, pivot_mode);
				Load load(file, &opts);
				ASSERT_NE(load.scene, nullptr) << load.message();
				expect_same_geometry(world_geometry(load.scene), expected, geometry_offset_mode != 3);
			}
		}
	}
}

// Option values outside the rewriting ones leave the nodes as the file
// has them: no helper, no correction, no property of the library's own.
TEST(HelperNodes, OtherOptionValuesRewriteNothing)
{
	const struct {
		const char *label;
		uint32_t geometry_offset_mode, inherit_mode_policy, pivot_mode;
	} cases[] = {
	    {"all off", 0, 0, 0},
	    {"geometry applied without helpers", 3, 0, 0},
	    {"every node inherits fully", 0, 4, 0},
	    {"unknown pivot mode", 0, 0, 3},
	};
	const Bytes file = feature_scene().build();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		orvo_load_options opts = options(c.geometry_offset_mode, c.inherit_mode_policy, c.pivot_mode);
		opts.pivot_keep_empty_helpers = true;
		Load load(file, &opts);
		ASSERT_NE(load.scene, nullptr) << load.message();
		EXPECT_EQ(load.scene->nodes.count, 8u);
		for (const orvo_node *node : load.scene->nodes) {
			EXPECT_FALSE(node->is_geometry_transform_helper || node->is_scale_helper || node->scale_helper ||
			             node->compensates_child_scale || node->has_extra_transform)
			    << str(node->element.name);
			for (const orvo_prop &prop : node->element.props.props) {
				EXPECT_EQ(prop.flags & ORVO_PROP_FLAG_SYNTHETIC, 0u) << str(node->element.name) << " " << str(prop.name);
			}
		}
	}
}

// -- Geometric transforms in helper nodes ------------------------------------------

struct GeometryHelperCase {
	const char *label;
	std::vector<Node> props;
	bool helper;
};

TEST(HelperNodes, GeometryHelperCarriesTheGeometricTransformAndTheMesh)
{
	const GeometryHelperCase cases[] = {
	    {"geometric translation", {lcl("Lcl Translation", 1, 0, 0), vec("GeometricTranslation", 0, 0, 5)}, true},
	    {"identity geometric transform",
	     {lcl("Lcl Translation", 1, 0, 0), vec("GeometricTranslation", 0, 0, 0), vec("GeometricRotation", 0, 0, 0),
	      vec("GeometricScaling", 1, 1, 1)},
	     false},
	    {"no geometric transform", {lcl("Lcl Translation", 1, 0, 0)}, false},
	};
	for (const GeometryHelperCase &c : cases) {
		SCOPED_TRACE(c.label);
		Scene7 s;
		s.objects = {model7(100, "N", "Mesh", c.props), mesh7(200, "M", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3})};
		s.connections = {oo(100, 0), oo(200, 100)};
		orvo_load_options opts = options(1, 0, 0);
		Load load(s.build(), &opts);
		ASSERT_NE(load.scene, nullptr) << load.message();
		const orvo_node *node = find_node(load.scene, "N");
		ASSERT_NE(node, nullptr);
		const orvo_mesh *mesh = load.scene->meshes[0];
		if (!c.helper) {
			EXPECT_EQ(node->children.count, 0u);
			EXPECT_EQ(node->mesh, mesh);
			EXPECT_EQ(node->geometry_transform_helper, nullptr);
			continue;
		}
		ASSERT_EQ(node->children.count, 1u);
		const orvo_node *helper = node->children[0];
		EXPECT_TRUE(helper->is_geometry_transform_helper);
		EXPECT_EQ(str(helper->element.name), geometry_helper_name);
		EXPECT_EQ(node->geometry_transform_helper, helper);
		expect_vec3(find_vec(helper, "Lcl Translation", {9, 9, 9}), {0, 0, 5}, "helper translation");
		EXPECT_EQ(helper->mesh, mesh);
		EXPECT_EQ(node->mesh, nullptr);
		ASSERT_EQ(mesh->element.instance_nodes.count, 1u);
		EXPECT_EQ(mesh->element.instance_nodes[0], helper);
		// The node's own geometric transform is spent.
		expect_vec3(find_vec(node, "GeometricTranslation", {9, 9, 9}), {0, 0, 0}, "node geometric translation");
		EXPECT_FALSE(node->has_geometry_transform);
		// Node at (1, 0, 0), geometry 5 further along z.
		expect_vec3(orvo_transform_position(&helper->mesh_to_world, {0, 1, 0}), {1, 1, 5}, "mesh point");
	}
}

// Materials are connected to the node, not to its geometry; a mesh moved
// onto a helper still draws with the materials of the node it came from.
TEST(HelperNodes, MeshOnAHelperKeepsTheNodeMaterials)
{
	const struct {
		const char *label;
		uint32_t geometry_offset_mode, inherit_mode_policy;
	} cases[] = {
	    {"geometry helper", 1, 0},
	    {"scale helper", 0, 1},
	    {"geometry helper below a scale helper", 1, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		Scene7 s;
		s.objects = {
		    model7(100, "N", "Mesh", {lcl("Lcl Scaling", 2, 2, 2), vec("GeometricTranslation", 0, 0, 5)}),
		    model7(110, "Child", "Null", {inherit(2)}),
		    mesh7(200, "M", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3}),
		    node("Material", {fbxw::L(300), fbxw::S(bin_name("Mat", "Material")), fbxw::S("")}),
		};
		s.connections = {oo(100, 0), oo(110, 100), oo(200, 100), oo(300, 100)};
		orvo_load_options opts = options(c.geometry_offset_mode, c.inherit_mode_policy, 0);
		Load load(s.build(), &opts);
		ASSERT_NE(load.scene, nullptr) << load.message();
		const orvo_mesh *mesh = load.scene->meshes[0];
		ASSERT_EQ(mesh->element.instance_nodes.count, 1u);
		const orvo_node *carrier = mesh->element.instance_nodes[0];
		EXPECT_TRUE(carrier->is_geometry_transform_helper || carrier->is_scale_helper);
		ASSERT_EQ(mesh->materials.count, 1u);
		EXPECT_EQ(str(mesh->materials[0]->element.name), "Mat");
		// Scaled by 2 about the node, then 5 along z for the geometry.
		expect_vec3(orvo_transform_position(&carrier->mesh_to_world, {1, 0, 0}), {2, 0, 10}, "mesh point");
	}
}

// -- Scale inheritance ---------------------------------------------------------------

namespace {

Scene7 scaled_parent_scene(std::vector<Node> extra_objects = {}, std::vector<Node> extra_connections = {})
{
	Scene7 s;
	s.objects = {
	    model7(100, "Parent", "Mesh", {lcl("Lcl Scaling", 2, 2, 2)}),
	    model7(110, "Child", "Mesh", {inherit(2), lcl("Lcl Translation", 1, 0, 0)}),
	    mesh7(200, "ParentMesh", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3}),
	    mesh7(210, "ChildMesh", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3}),
	};
	for (Node &n : extra_objects) s.objects.push_back(n);
	s.connections = {oo(100, 0), oo(110, 100), oo(200, 100), oo(210, 110)};
	for (Node &n : extra_connections) s.connections.push_back(n);
	return s;
}

} // namespace

TEST(HelperNodes, ScaleHelperTakesTheParentScaleAndMesh)
{
	orvo_load_options opts = options(0, 1, 0);
	Load load(scaled_parent_scene().build(), &opts);
	ASSERT_NE(load.scene, nullptr) << load.message();
	const orvo_node *parent = find_node(load.scene, "Parent");
	const orvo_node *child = find_node(load.scene, "Child");
	ASSERT_NE(parent->scale_helper, nullptr);
	const orvo_node *helper = parent->scale_helper;
	EXPECT_TRUE(helper->is_scale_helper);
	EXPECT_EQ(helper->parent, parent);
	EXPECT_EQ(str(helper->element.name), scale_helper_name);
	expect_vec3(helper->transform.scale, {2, 2, 2}, "helper scale");
	expect_vec3(parent->transform.scale, {1, 1, 1}, "parent scale");
	EXPECT_EQ(child->parent, parent);
	EXPECT_EQ(helper->mesh, load.scene->meshes[0]);
	EXPECT_EQ(parent->mesh, nullptr);
	// The child keeps its size but sits where the scaled parent puts it.
	for (int column = 0; column < 3; column++) EXPECT_NEAR(column_length(child->world_matrix, column), 1.0, 1e-12);
	expect_vec3(orvo_transform_position(&child->world_matrix, {0, 0, 0}), {2, 0, 0}, "child origin");
	expect_vec3(orvo_transform_position(&helper->mesh_to_world, {1, 0, 0}), {2, 0, 0}, "parent mesh point");
}

TEST(HelperNodes, UniformStaticScaleIsCompensatedInsteadOfMoved)
{
	orvo_load_options opts = options(0, 2, 0);
	Load load(scaled_parent_scene().build(), &opts);
	ASSERT_NE(load.scene, nullptr) << load.message();
	const orvo_node *parent = find_node(load.scene, "Parent");
	const orvo_node *child = find_node(load.scene, "Child");
	EXPECT_EQ(parent->scale_helper, nullptr);
	EXPECT_TRUE(parent->compensates_child_scale);
	EXPECT_DOUBLE_EQ(child->content_scale, 0.5);
	EXPECT_EQ(child->inherit_type, ORVO_INHERIT_TYPE_FULL);
	for (int column = 0; column < 3; column++) EXPECT_NEAR(column_length(child->world_matrix, column), 1.0, 1e-12);
	expect_vec3(orvo_transform_position(&child->world_matrix, {0, 0, 0}), {2, 0, 0}, "child origin");
}

// Compensation needs a scale that does not change over time; an animated
// or differently animated scale gets a helper under policy 2.
TEST(HelperNodes, AnimatedScaleGetsAHelperInsteadOfCompensation)
{
	auto curve_node = [](double x) {
		return node("AnimationCurveNode", {fbxw::L(500), fbxw::S(bin_name("S", "AnimCurveNode")), fbxw::S("")},
		            {props70({p70("d|X", "Number", "", "A", {fbxw::D(x)}), p70("d|Y", "Number", "", "A", {fbxw::D(2)}),
		                      p70("d|Z", "Number", "", "A", {fbxw::D(2)})})});
	};
	Node curve = node("AnimationCurve", {fbxw::L(510), fbxw::S(bin_name("", "AnimCurve")), fbxw::S("")});
	struct Case {
		const char *label;
		std::vector<Node> objects;
		std::vector<Node> connections;
		bool helper;
	} cases[] = {
	    {"no animation", {}, {}, false},
	    {"constant animation at the static scale", {curve_node(2)}, {op(500, 100, "Lcl Scaling")}, false},
	    {"constant animation elsewhere", {curve_node(3)}, {op(500, 100, "Lcl Scaling")}, true},
	    {"animation with a curve", {curve_node(2), curve}, {op(500, 100, "Lcl Scaling"), op(510, 500, "d|X")}, true},
	    {"animation of another property", {curve_node(3)}, {op(500, 100, "Lcl Translation")}, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.label);
		orvo_load_options opts = options(0, 2, 0);
		Load load(scaled_parent_scene(c.objects, c.connections).build(), &opts);
		ASSERT_NE(load.scene, nullptr) << load.message();
		const orvo_node *parent = find_node(load.scene, "Parent");
		EXPECT_EQ(parent->scale_helper != nullptr, c.helper);
		EXPECT_EQ(parent->compensates_child_scale, !c.helper);
	}
}

// -- Pivots ----------------------------------------------------------------------------

TEST(HelperNodes, SharedPivotMovesIntoTheNodeOrigin)
{
	Scene7 s;
	s.objects = {
	    model7(100, "N", "Mesh",
	           {lcl("Lcl Rotation", 0, 0, 90), lcl("Lcl Scaling", 2, 2, 2), vec("RotationPivot", 1, 0, 0),
	            vec("ScalingPivot", 1, 0, 0)}),
	    model7(110, "Child", "Null", {lcl("Lcl Translation", 0, 3, 0)}),
	    mesh7(200, "M", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3}),
	};
	s.connections = {oo(100, 0), oo(110, 100), oo(200, 100)};
	const Bytes file = s.build();
	orvo_load_options base_opts = options(0, 0, 0);
	Load base(file, &base_opts);
	orvo_load_options opts = options(0, 0, 1);
	Load load(file, &opts);
	ASSERT_NE(base.scene, nullptr) << base.message();
	ASSERT_NE(load.scene, nullptr) << load.message();

	const orvo_node *node = find_node(load.scene, "N");
	const orvo_node *child = find_node(load.scene, "Child");
	expect_vec3(find_vec(node, "RotationPivot", {9, 9, 9}), {0, 0, 0}, "rotation pivot");
	expect_vec3(find_vec(node, "ScalingPivot", {9, 9, 9}), {0, 0, 0}, "scaling pivot");
	expect_vec3(find_vec(node, "GeometricTranslation", {9, 9, 9}), {-1, 0, 0}, "geometric translation");
	expect_vec3(node->extra_translation, {1, 0, 0}, "node correction");
	expect_vec3(child->extra_translation, {-1, 0, 0}, "child correction");
	EXPECT_TRUE(node->has_extra_transform);
	EXPECT_TRUE(child->has_extra_transform);

	// Rotating by 90 about z and scaling by 2 about (1, 0, 0): the mesh
	// point (0, 1, 0) is (-1, 1, 0) from the pivot, ends at (-2, -2, 0)
	// from it, i.e. (-1, -2, 0); the child origin (0, 3, 0) likewise at
	// (-5, -2, 0).
	expect_vec3(orvo_transform_position(&node->mesh_to_world, {0, 1, 0}), {-1, -2, 0}, "mesh point");
	expect_vec3(orvo_transform_position(&child->world_matrix, {0, 0, 0}), {-5, -2, 0}, "child origin");
	const orvo_node *base_child = find_node(base.scene, "Child");
	expect_vec3(orvo_transform_position(&base_child->world_matrix, {0, 0, 0}), {-5, -2, 0}, "child origin, no option");
}

struct PivotSkipCase {
	const char *label;
	uint32_t pivot_mode;
	std::vector<Node> props;
	bool moved;
};

TEST(HelperNodes, PivotsStayWhereTheyCannotBeMoved)
{
	const PivotSkipCase cases[] = {
	    {"mode 1, pivots differ", 1, {vec("RotationPivot", 1, 0, 0), vec("ScalingPivot", 0, 1, 0)}, false},
	    {"mode 1, no pivot", 1, {vec("ScalingPivot", 0, 0, 0)}, false},
	    {"mode 1, pivots within tolerance", 1, {vec("RotationPivot", 1, 0, 0), vec("ScalingPivot", 1.0005, 0, 0)},
	     true},
	    {"mode 2, pivots differ", 2, {vec("RotationPivot", 1, 0, 0), vec("ScalingPivot", 0, 1, 0)}, true},
	    {"mode 2, tiny pivot", 2, {vec("RotationPivot", 0.0005, 0, 0)}, false},
	    {"mode 2, scaling offset only", 2, {vec("ScalingOffset", 0, 0, 1)}, true},
	};
	for (const PivotSkipCase &c : cases) {
		SCOPED_TRACE(c.label);
		Scene7 s;
		s.objects = {model7(100, "N", "Mesh", c.props), mesh7(200, "M", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3})};
		s.connections = {oo(100, 0), oo(200, 100)};
		orvo_load_options opts = options(0, 0, c.pivot_mode);
		Load load(s.build(), &opts);
		ASSERT_NE(load.scene, nullptr) << load.message();
		const orvo_node *node = find_node(load.scene, "N");
		EXPECT_EQ(node->has_extra_transform, c.moved);
		const orvo_prop *pivot = orvo_find_prop(&node->element.props, "RotationPivot");
		EXPECT_EQ(pivot != nullptr && (pivot->flags & ORVO_PROP_FLAG_SYNTHETIC) != 0, c.moved);
	}
}

// An empty has no geometry to move its pivot into: moving all pivots keeps
// its geometric translation and only corrects its children, unless the
// caller wants such nodes left alone.
TEST(HelperNodes, EmptyMovesItsPivotsOnlyIntoItsChildren)
{
	for (bool keep_empties : {false, true}) {
		SCOPED_TRACE(keep_empties ? "empties kept" : "empties rewritten");
		Scene7 s;
		s.objects = {
		    model7(100, "N", "Null", {lcl("Lcl Rotation", 0, 0, 90), vec("RotationPivot", 1, 0, 0)}),
		    model7(110, "Child", "Null", {lcl("Lcl Translation", 0, 3, 0)}),
		    node("NodeAttribute", {fbxw::L(200), fbxw::S(bin_name("", "NodeAttribute")), fbxw::S("Null")}),
		};
		s.connections = {oo(100, 0), oo(110, 100), oo(200, 100)};
		orvo_load_options opts = options(0, 0, 2);
		opts.pivot_keep_empty_helpers = keep_empties;
		Load load(s.build(), &opts);
		ASSERT_NE(load.scene, nullptr) << load.message();
		const orvo_node *node = find_node(load.scene, "N");
		const orvo_node *child = find_node(load.scene, "Child");
		ASSERT_EQ(node->attribute_type, ORVO_ELEMENT_EMPTY);
		EXPECT_EQ(node->has_extra_transform, !keep_empties);
		expect_vec3(find_vec(node, "RotationPivot", {9, 9, 9}), keep_empties ? orvo_vec3{1, 0, 0} : orvo_vec3{0, 0, 0},
		            "rotation pivot");
		EXPECT_EQ(orvo_find_prop(&node->element.props, "GeometricTranslation"), nullptr);
		// Rotating (-1, 3, 0) from the pivot by 90 about z gives (-3, -1, 0),
		// i.e. (-2, -1, 0), either way.
		expect_vec3(orvo_transform_position(&child->world_matrix, {0, 0, 0}), {-2, -1, 0}, "child origin");
	}
}

// A skinned mesh is deformed in its bind space; moving its points would
// break the binding, so its node keeps its pivots.
TEST(HelperNodes, SkinnedNodeKeepsItsPivots)
{
	Scene7 s;
	s.objects = {
	    model7(100, "N", "Mesh", {vec("RotationPivot", 1, 0, 0), vec("ScalingPivot", 1, 0, 0)}),
	    mesh7(200, "M", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3}),
	    node("Deformer", {fbxw::L(300), fbxw::S(bin_name("Skin", "Deformer")), fbxw::S("Skin")}),
	};
	s.connections = {oo(100, 0), oo(200, 100), oo(300, 200)};
	orvo_load_options opts = options(0, 0, 1);
	Load load(s.build(), &opts);
	ASSERT_NE(load.scene, nullptr) << load.message();
	const orvo_node *node = find_node(load.scene, "N");
	EXPECT_FALSE(node->has_extra_transform);
	expect_vec3(find_vec(node, "RotationPivot", {9, 9, 9}), {1, 0, 0}, "rotation pivot");
}

// Helpers are given out once per node, so a cycle of nodes that inherit
// scale per axis ends the walk; the hierarchy stage then rejects the file.
TEST(HelperNodes, CyclicNodesFailTheLoadAfterTheRewrite)
{
	Scene7 s;
	s.objects = {
	    model7(100, "A", "Null", {inherit(0), lcl("Lcl Scaling", 2, 2, 2)}),
	    model7(110, "B", "Null", {inherit(0), lcl("Lcl Scaling", 3, 3, 3)}),
	};
	s.connections = {oo(100, 110), oo(110, 100)};
	for (uint32_t policy = 1; policy <= 3; policy++) {
		SCOPED_TRACE("inherit_mode_policy " + std::to_string(policy));
		orvo_load_options opts = options(1, policy, 2);
		Load load(s.build(), &opts);
		EXPECT_EQ(load.scene, nullptr);
		EXPECT_EQ(load.message(), "Cyclic node hierarchy");
	}
}

// -- Failure ---------------------------------------------------------------------------

namespace {

// Raises the allocation-call limit of one allocator until the load
// succeeds; every failing load must fail cleanly with the allocation error
// (the allocators stop the program on a leak). Returns the first limit
// that succeeded, 0 if none did.
size_t first_successful_limit(const Bytes &file, orvo_load_options opts, bool result_memory)
{
	// One allocation per buffered push, so that failures hit every stage.
	opts.temp_memory.block_size_cap = 1;
	opts.result_memory.block_size_cap = 1;
	for (size_t limit = 1; limit < 100000; limit++) {
		(result_memory ? opts.result_memory : opts.temp_memory).call_limit = limit;
		Load load(file, &opts);
		if (load.scene) {
			EXPECT_EQ(load.scene->meshes.count, 6u);
			return limit;
		}
		EXPECT_EQ(load.error.code, ORVO_ERROR_ALLOCATION_LIMIT) << "limit " << limit << ": " << load.message();
		if (load.error.code != ORVO_ERROR_ALLOCATION_LIMIT) return 0;
	}
	return 0;
}

} // namespace

TEST(HelperNodes, EveryAllocationFailureIsReportedCleanly)
{
	const Bytes file = feature_scene().build();
	const orvo_load_options variants[] = {options(1, 1, 1), options(2, 2, 2)};
	for (bool result_memory : {false, true}) {
		SCOPED_TRACE(result_memory ? "result memory" : "temp memory");
		size_t without = first_successful_limit(file, options(0, 0, 0), result_memory);
		ASSERT_GT(without, 0u);
		for (const orvo_load_options &variant : variants) {
			// The rewrite allocates, so the sweep went through it.
			size_t with = first_successful_limit(file, variant, result_memory);
			EXPECT_GT(with, without);
		}
	}
}
