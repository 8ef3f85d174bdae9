// Node transforms on hand-built nodes, checked against matrices multiplied
// out here from the format's factor chain
//   T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1.
#include <gtest/gtest.h>

#include "matrix_reference.h"
#include "orvo/orvo.h"
#include "orvo/scene/transforms.h"

#include <algorithm>
#include <deque>
#include <string.h>
#include <string>
#include <vector>

using namespace ref;

namespace {

// Packs the first four bytes of the name, first byte highest, so comparing keys orders names by
// those bytes. Shorter names are filled up with zeros. "Lcl " gives 0x4C636C20, which all three
// "Lcl" properties share, so the full name has to decide between them.
uint32_t key_of(const char *name)
{
	uint32_t key = 0;
	size_t len = strlen(name);
	for (size_t i = 0; i < 4; i++) key = (key << 8) | (i < len ? (uint8_t)name[i] : 0u);
	return key;
}

// A node with its own property list. Property lists are sorted by key and
// name bytes as the library keeps them.
struct TestNode {
	orvo_node node = {};
	// After finish() the node points into this vector, so it must neither grow nor move from then
	// on.
	std::vector<orvo_prop> props;

	TestNode()
	{
		node.element.type = ORVO_ELEMENT_NODE;
		// A zeroed node would hold zero quaternions and zero scales. These are the neutral values,
		// quaternions with w last, so a test can change one correction field and leave the others
		// without effect.
		node.extra_rotation = {0, 0, 0, 1};
		node.content_rotation = {0, 0, 0, 1};
		node.extra_scale = 1.0;
		node.content_scale = 1.0;
		node.translation_factor = 1.0;
	}

	// The returned reference holds until the next add, which may move the vector. The name is kept
	// as a pointer, so callers pass string literals.
	orvo_prop &add(const char *name)
	{
		orvo_prop p = {};
		p.name = {name, strlen(name)};
		p.internal_key = key_of(name);
		p.value_str = {"", 0};
		props.push_back(p);
		return props.back();
	}
	// The flags can be replaced to build a placeholder with ORVO_PROP_FLAG_NO_VALUE, or a plain
	// value with no flags.
	TestNode &vec(const char *name, orvo_vec3 v, uint32_t flags = ORVO_PROP_FLAG_VALUE_VEC3)
	{
		orvo_prop &p = add(name);
		p.value_vec3 = v;
		p.value_int = (int64_t)v.x;
		p.flags = flags;
		return *this;
	}
	TestNode &integer(const char *name, int64_t v, uint32_t flags = ORVO_PROP_FLAG_VALUE_INT)
	{
		orvo_prop &p = add(name);
		p.value_int = v;
		p.value_real = (double)v;
		p.flags = flags;
		return *this;
	}
	// Call once all properties are added.
	void finish(const orvo_props *defaults = nullptr)
	{
		// Key first, then name, the order described above. strcmp relies on the names being
		// terminated, which literals are.
		std::sort(props.begin(), props.end(), [](const orvo_prop &a, const orvo_prop &b) {
			if (a.internal_key != b.internal_key) return a.internal_key < b.internal_key;
			return strcmp(a.name.data, b.name.data) < 0;
		});
		// Taken after sorting, when the vector has its final address and size. The defaults are a
		// pointer too, so the template's node has to live until the update is done.
		node.element.props.props = {props.data(), props.size()};
		node.element.props.defaults = defaults;
	}
};

// Owns the nodes of one hand-built scene; `nodes` order is creation order.
struct TestScene {
	// A deque leaves existing elements in place when it grows at the end. Nodes point at each
	// other and tests hold references to them, so a vector could leave these dangling.
	std::deque<TestNode> storage;
	std::vector<orvo_node *> order;
	orvo_scene scene = {};

	// Makes the root with an identity placement. An update keeps the root's own matrix instead of
	// building one from properties, so it has to be filled in here.
	TestScene()
	{
		TestNode &root = storage.emplace_back();
		root.node.is_scene_root = true;
		root.node.transform = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
		root.node.local_matrix = to_orvo(m4_identity());
		root.finish();
		order.push_back(&root.node);
	}
	orvo_node *root() { return order[0]; }
	TestNode &add(orvo_node *parent)
	{
		TestNode &n = storage.emplace_back();
		n.node.parent = parent;
		// The id is the node's position in the order, with the root at 0. Overrides pick their
		// node by this number.
		n.node.element.typed_id = (uint32_t)order.size();
		order.push_back(&n.node);
		return n;
	}
	void update(const orvoi_transform_override *overrides = nullptr, size_t count = 0)
	{
		// The list is handed over anew at every update, because adding nodes can move the vector's
		// storage. A parent has to exist before its child can be added, so parents come first in
		// it.
		scene.nodes = {order.data(), order.size()};
		scene.root_node = order[0];
		orvoi_update_scene(&scene, true, overrides, count);
	}
};

// The factor chain, written out as matrix products.
struct Chain {
	// Rotations are in degrees. The defaults are neutral, so a test sets just the factors it is
	// about.
	orvo_vec3 T = {0, 0, 0}, R = {0, 0, 0}, S = {1, 1, 1};
	orvo_vec3 Roff = {0, 0, 0}, Rp = {0, 0, 0}, Soff = {0, 0, 0}, Sp = {0, 0, 0};
	orvo_vec3 Rpre = {0, 0, 0}, Rpost = {0, 0, 0};
	const char *order = "XYZ"; // null: no rotation from R (spherical)
	bool active = true;
};

// The null order removes R but keeps the pre- and post-rotation. An inactive rotation does the
// opposite: R stays, in XYZ order, and the other two are dropped. The post-rotation enters the
// product inverted.
M4 rotation_part(const Chain &c)
{
	M4 r = c.order ? m4_euler(c.R, c.order) : m4_identity();
	if (!c.active) return m4_euler(c.R, "XYZ");
	return m4_mul(m4_euler(c.Rpre, "XYZ"), m4_mul(r, m4_inverse_rotation(m4_euler(c.Rpost, "XYZ"))));
}

// Rp^-1 * Soff * Sp * S * Sp^-1
M4 inner_part(const Chain &c)
{
	M4 m = m4_translation({-c.Rp.x, -c.Rp.y, -c.Rp.z});
	m = m4_mul(m, m4_translation(c.Soff));
	m = m4_mul(m, m4_translation(c.Sp));
	m = m4_mul(m, m4_scale(c.S));
	return m4_mul(m, m4_translation({-c.Sp.x, -c.Sp.y, -c.Sp.z}));
}

// T * Roff * Rp
M4 outer_part(const Chain &c)
{
	return m4_mul(m4_translation(c.T), m4_mul(m4_translation(c.Roff), m4_translation(c.Rp)));
}

// The product is kept in three parts so that other tests can work between them; the correction
// test puts its content part right after the inner one.
M4 chain_matrix(const Chain &c) { return m4_mul(outer_part(c), m4_mul(rotation_part(c), inner_part(c))); }

// The rotation order and the active flag are not written here. A test with an order other than XYZ
// must add "RotationOrder" itself, or node and chain will disagree.
void set_chain_props(TestNode &n, const Chain &c)
{
	n.vec("Lcl Translation", c.T).vec("Lcl Rotation", c.R).vec("Lcl Scaling", c.S);
	n.vec("RotationOffset", c.Roff).vec("RotationPivot", c.Rp).vec("ScalingOffset", c.Soff).vec("ScalingPivot", c.Sp);
	n.vec("PreRotation", c.Rpre).vec("PostRotation", c.Rpost);
}

// No component is zero and the scale differs on each axis, so a factor that is dropped, swapped or
// not inverted changes the result. The scale has to stay nonzero for the tests that divide it out.
Chain busy_chain(const char *order)
{
	Chain c;
	c.T = {1, -2, 3};
	c.R = {30, -45, 60};
	c.S = {2, 0.5, 1.5};
	c.Roff = {0.1, 0.2, -0.3};
	c.Rp = {1, 2, -1};
	c.Soff = {-0.5, 0.25, 1};
	c.Sp = {0.3, -0.7, 2};
	c.Rpre = {10, 20, -30};
	c.Rpost = {-15, 25, 5};
	c.order = order;
	return c;
}

// The mirror across axis k (0 x, 1 y, 2 z).
M4 mirror(int k)
{
	M4 m = m4_identity();
	// A mirror is its own inverse, which is why the mirror test can use the same matrix on both
	// sides.
	m.a[k][k] = -1.0;
	return m;
}

} // namespace

TEST(NodeTransforms, LocalChainEqualsTheFactorProduct)
{
	struct Case {
		const char *name;
		Chain chain;
		int64_t order_prop; // -100: property absent
		int64_t rotation_active; // -1: absent
		int64_t limit_only;      // -1: absent
		orvo_rotation_order expected_order;
	};
	Chain translation_only;
	translation_only.T = {1, 2, 3};
	// The properties still carry the pre- and post-rotation; the expected matrix leaves them out.
	Chain inactive = busy_chain("XYZ");
	inactive.active = false;
	const Case cases[] = {
		{"translation only", translation_only, -100, -1, -1, ORVO_ROTATION_ORDER_XYZ},
		{"all factors, XYZ", busy_chain("XYZ"), 0, -1, -1, ORVO_ROTATION_ORDER_XYZ},
		{"all factors, XZY", busy_chain("XZY"), 1, -1, -1, ORVO_ROTATION_ORDER_XZY},
		{"all factors, YZX", busy_chain("YZX"), 2, -1, -1, ORVO_ROTATION_ORDER_YZX},
		{"all factors, YXZ", busy_chain("YXZ"), 3, 1, -1, ORVO_ROTATION_ORDER_YXZ},
		{"all factors, ZXY", busy_chain("ZXY"), 4, -1, 0, ORVO_ROTATION_ORDER_ZXY},
		{"all factors, ZYX", busy_chain("ZYX"), 5, -1, -1, ORVO_ROTATION_ORDER_ZYX},
		{"spherical order drops R only", busy_chain(nullptr), 6, -1, -1, ORVO_ROTATION_ORDER_SPHERICAL},
		{"order 9 is XYZ", busy_chain("XYZ"), 9, -1, -1, ORVO_ROTATION_ORDER_XYZ},
		{"negative order is XYZ", busy_chain("XYZ"), -3, -1, -1, ORVO_ROTATION_ORDER_XYZ},
		{"inactive rotation ignores order and pre/post", inactive, 3, 0, -1, ORVO_ROTATION_ORDER_YXZ},
		{"rotation space for limits only", inactive, 5, 1, 1, ORVO_ROTATION_ORDER_ZYX},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		TestScene s;
		TestNode &n = s.add(s.root());
		set_chain_props(n, c.chain);
		// The marker for an absent property is -100 because a negative order is itself one of the
		// cases.
		if (c.order_prop != -100) n.integer("RotationOrder", c.order_prop);
		if (c.rotation_active >= 0) n.integer("RotationActive", c.rotation_active);
		// With the value 1 this switches the rotation space off even though "RotationActive" is 1,
		// so the expected chain is the inactive one.
		if (c.limit_only >= 0) n.integer("RotationSpaceForLimitOnly", c.limit_only);
		n.finish();
		s.update();

		M4 expected = chain_matrix(c.chain);
		// The parent is an identity root and there is no geometric transform, so the local, world
		// and mesh matrices have to be the same.
		expect_matrix_near(n.node.local_matrix, expected, 1e-12);
		expect_matrix_near(n.node.world_matrix, expected, 1e-12);
		expect_matrix_near(n.node.mesh_to_world, expected, 1e-12);
		// The order is reported even where it has no effect: the inactive case with order 3 gives
		// YXZ although its matrix uses XYZ. Values outside the known orders, such as 9 and -3, are
		// reported as XYZ.
		EXPECT_EQ(n.node.rotation_order, c.expected_order);
		EXPECT_EQ(n.node.rotation_active, c.chain.active);
		// The angles are the raw "Lcl Rotation" value, also for the spherical order, where they do
		// not enter the matrix.
		EXPECT_EQ(n.node.euler_angles.z, c.chain.R.z);
		EXPECT_FALSE(n.node.has_geometry_transform);
		expect_matrix_near(n.node.geometry_matrix, m4_identity(), 0.0);
		EXPECT_TRUE(n.node.visibility);
		// The decomposed transform is the same placement.
		expect_matrix_near(orvo_transform_to_matrix(&n.node.transform), expected, 1e-12);
		expect_vec_near(n.node.inherited_scale, n.node.transform.scale, 0.0);
	}
}

TEST(NodeTransforms, RotationsAndPivotsMovePointsAsExpected)
{
	struct Case {
		const char *name;
		orvo_vec3 rotation, rotation_pivot, scaling, scaling_pivot;
		int64_t order;
		int64_t rotation_active;
		orvo_vec3 from, to;
	};
	// Worked by hand. "x then y": (0, 1, 0) turns about x to (0, 0, 1), then about y to (1, 0, 0).
	// With order 3, y comes first and leaves the point alone, so it ends at (0, 0, 1). Half a turn
	// about the pivot (1, 0, 0) takes the origin to (2, 0, 0), and doubling away from that pivot
	// takes it to 1 + 2 * (0 - 1) = -1.
	const Case cases[] = {
		{"x by 90", {90, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 0, 1, {0, 1, 0}, {0, 0, 1}},
		{"x then y", {90, 90, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 0, 1, {0, 1, 0}, {1, 0, 0}},
		{"y then x", {90, 90, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 3, 1, {0, 1, 0}, {0, 0, 1}},
		{"order ignored when inactive", {90, 90, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 3, 0, {0, 1, 0}, {1, 0, 0}},
		{"spherical is unrotated", {90, 90, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 6, 1, {0, 1, 0}, {0, 1, 0}},
		{"rotation pivot", {0, 0, 180}, {1, 0, 0}, {1, 1, 1}, {0, 0, 0}, 0, 1, {0, 0, 0}, {2, 0, 0}},
		{"scaling pivot", {0, 0, 0}, {0, 0, 0}, {2, 2, 2}, {1, 0, 0}, 0, 1, {0, 0, 0}, {-1, 0, 0}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		TestScene s;
		TestNode &n = s.add(s.root());
		n.vec("Lcl Rotation", c.rotation).vec("RotationPivot", c.rotation_pivot);
		n.vec("Lcl Scaling", c.scaling).vec("ScalingPivot", c.scaling_pivot);
		n.integer("RotationOrder", c.order).integer("RotationActive", c.rotation_active);
		n.finish();
		s.update();
		expect_vec_near(orvo_transform_position(&n.node.mesh_to_world, c.from), c.to, 1e-12);
	}
}

TEST(NodeTransforms, GeometricTransformMovesOnlyTheNodesOwnGeometry)
{
	TestScene s;
	TestNode &n = s.add(s.root());
	Chain c = busy_chain("ZYX");
	set_chain_props(n, c);
	n.integer("RotationOrder", 5);
	const orvo_vec3 Tg = {0.5, -1, 2}, Rg = {40, -20, 75}, Sg = {3, 1, 0.5};
	n.vec("GeometricTranslation", Tg).vec("GeometricRotation", Rg).vec("GeometricScaling", Sg);
	n.finish();
	TestNode &child = s.add(&n.node);
	child.vec("Lcl Translation", {1, 1, 1});
	child.finish();
	TestNode &plain = s.add(s.root());
	plain.vec("GeometricTranslation", {0, 0, 5});
	plain.vec("Lcl Rotation", {90, 0, 0});
	plain.finish();
	// Geometric properties that are present but neutral must count as no geometric transform.
	TestNode &explicit_identity = s.add(s.root());
	explicit_identity.vec("GeometricTranslation", {0, 0, 0}).vec("GeometricRotation", {0, 0, 0});
	explicit_identity.vec("GeometricScaling", {1, 1, 1});
	explicit_identity.finish();
	s.update();

	// The geometric rotation is always X first, whatever the node's order.
	M4 geometry = m4_mul(m4_translation(Tg), m4_mul(m4_euler(Rg, "XYZ"), m4_scale(Sg)));
	M4 world = chain_matrix(c);
	EXPECT_TRUE(n.node.has_geometry_transform);
	expect_matrix_near(n.node.world_matrix, world, 1e-12);
	expect_matrix_near(n.node.geometry_matrix, geometry, 1e-12);
	expect_matrix_near(n.node.mesh_to_world, m4_mul(world, geometry), 1e-12);
	// The child builds on the parent's world matrix, not on its mesh matrix, so the parent's
	// geometric transform does not reach it.
	expect_matrix_near(child.node.world_matrix, m4_mul(world, m4_translation({1, 1, 1})), 1e-12);
	EXPECT_FALSE(child.node.has_geometry_transform);
	expect_matrix_near(child.node.mesh_to_world, m4_mul(world, m4_translation({1, 1, 1})), 1e-12);

	// (0, 0, 5) in node space, then the node's rotation about x: +5 z
	// becomes -5 y; the node's own origin stays put.
	EXPECT_TRUE(plain.node.has_geometry_transform);
	expect_vec_near(orvo_transform_position(&plain.node.mesh_to_world, {0, 0, 0}), {0, -5, 0}, 1e-12);
	expect_vec_near(orvo_transform_position(&plain.node.world_matrix, {0, 0, 0}), {0, 0, 0}, 0.0);

	EXPECT_FALSE(explicit_identity.node.has_geometry_transform);
}

TEST(NodeTransforms, PropertiesFallBackToTheTemplateAndSkipPlaceholders)
{
	// This node is never put into a scene; just its property list is used, as the defaults of the
	// nodes below.
	TestNode tmpl;
	tmpl.vec("Lcl Scaling", {2, 2, 2}).vec("Lcl Translation", {9, 9, 9}).integer("Visibility", 1);
	tmpl.finish();

	struct Case {
		const char *name;
		bool translation_placeholder;
		int64_t visibility; // -1: absent
		bool visibility_placeholder;
		orvo_vec3 expected_translation;
		bool expected_visibility;
	};
	const Case cases[] = {
		{"object value wins", false, -1, false, {1, 0, 0}, true},
		{"placeholder shows the template", true, -1, false, {9, 9, 9}, true},
		{"hidden", false, 0, false, {1, 0, 0}, false},
		{"visible", false, 1, false, {1, 0, 0}, true},
		{"hidden placeholder is no value", false, 0, true, {1, 0, 0}, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		TestScene s;
		TestNode &n = s.add(s.root());
		// Zero flags still make an ordinary value, as the first case shows. The no-value flag
		// makes the lookup pass over the entry and go on to the template.
		n.vec("Lcl Translation", {1, 0, 0}, c.translation_placeholder ? ORVO_PROP_FLAG_NO_VALUE : 0u);
		if (c.visibility >= 0) {
			n.integer("Visibility", c.visibility, c.visibility_placeholder ? ORVO_PROP_FLAG_NO_VALUE : 0u);
		}
		n.finish(&tmpl.node.element.props);
		s.update();
		// The node never sets a scale, so the template's factor of 2 is expected in every case.
		M4 expected = m4_mul(m4_translation(c.expected_translation), m4_scale({2, 2, 2}));
		expect_matrix_near(n.node.world_matrix, expected, 0.0);
		// The template says visible. A hidden entry without the placeholder flag overrides that;
		// with the flag, the template's 1 counts again.
		EXPECT_EQ(n.node.visibility, c.expected_visibility);
	}
}

TEST(NodeTransforms, InheritModesUnderANonUniformlyScaledRotatedParent)
{
	// grandparent -> parent (rotated, scaled 2 x 0.5 x 3) -> children in
	// each mode -> grandchildren.
	TestScene s;
	TestNode &gp = s.add(s.root());
	Chain gp_chain;
	gp_chain.T = {0, 1, 0};
	gp_chain.R = {0, 0, 15};
	gp_chain.S = {1, 1, 2};
	set_chain_props(gp, gp_chain);
	gp.finish();

	TestNode &parent = s.add(&gp.node);
	Chain p_chain = busy_chain("YXZ");
	set_chain_props(parent, p_chain);
	parent.integer("RotationOrder", 3);
	parent.finish();

	Chain c_chain = busy_chain("ZXY");
	c_chain.T = {0.5, -1, 2};
	c_chain.S = {1.5, 2, 0.25};
	struct ChildCase {
		const char *name;
		orvo_inherit_type type;
		orvo_node *scale_node;
	};
	// The children differ in how they inherit scale and in nothing else. In these cases the scale
	// node is the one whose scale multiplies the child's own; null means the child's scale stands
	// alone.
	const ChildCase child_cases[] = {
		{"full", ORVO_INHERIT_TYPE_FULL, nullptr},
		{"no parent scale", ORVO_INHERIT_TYPE_NO_PARENT_SCALE, nullptr},
		{"no parent scale, follows grandparent", ORVO_INHERIT_TYPE_NO_PARENT_SCALE, &gp.node},
		{"per-axis scale", ORVO_INHERIT_TYPE_PER_AXIS_SCALE, &parent.node},
	};
	std::vector<TestNode *> children;
	for (const ChildCase &cc : child_cases) {
		TestNode &child = s.add(&parent.node);
		set_chain_props(child, c_chain);
		child.integer("RotationOrder", 4);
		child.vec("GeometricTranslation", {0, 0, 1});
		child.node.inherit_type = cc.type;
		child.node.inherit_scale_node = cc.scale_node;
		child.finish();
		children.push_back(&child);
	}
	Chain g_chain;
	g_chain.T = {1, 2, -1};
	g_chain.R = {-30, 10, 45};
	g_chain.S = {0.5, 3, 1};
	// Both grandchildren hang below the per-axis child with the same chain, so any difference
	// between them comes from the inherit mode.
	TestNode &g_full = s.add(&children[3]->node);
	set_chain_props(g_full, g_chain);
	g_full.finish();
	TestNode &g_per_axis = s.add(&children[3]->node);
	set_chain_props(g_per_axis, g_chain);
	g_per_axis.node.inherit_type = ORVO_INHERIT_TYPE_PER_AXIS_SCALE;
	g_per_axis.node.inherit_scale_node = &children[3]->node;
	g_per_axis.finish();
	s.update();

	// Independent expectations. A chain is Tr(t) * Rot * Scale(S); its
	// rotation is the linear part with the scale divided out.
	auto split = [](const M4 &chain, orvo_vec3 S, orvo_vec3 *t, M4 *rot) {
		*t = {chain.a[0][3], chain.a[1][3], chain.a[2][3]};
		*rot = m4_identity();
		// A scale on the right multiplies the columns, so dividing column j by scale j leaves the
		// rotation. The pivots and offsets are already part of the translation column.
		double sc[3] = {S.x, S.y, S.z};
		for (int i = 0; i < 3; i++)
			for (int j = 0; j < 3; j++) rot->a[i][j] = chain.a[i][j] / sc[j];
	};
	M4 w_gp = chain_matrix(gp_chain);
	M4 w_p = m4_mul(w_gp, chain_matrix(p_chain));
	orvo_vec3 t_p;
	M4 rot_p;
	split(chain_matrix(p_chain), p_chain.S, &t_p, &rot_p);
	// Parent without its own scale.
	M4 pu = m4_mul(w_gp, m4_mul(m4_translation(t_p), rot_p));
	orvo_vec3 t_c;
	M4 rot_c;
	split(chain_matrix(c_chain), c_chain.S, &t_c, &rot_c);
	orvo_vec3 Sp = p_chain.S, Sc = c_chain.S, Sgp = gp_chain.S;
	// The three modes that leave out the parent's scale still stretch the child's offset by it;
	// what they change is the child's own size.
	orvo_vec3 t_c_scaled = {t_c.x * Sp.x, t_c.y * Sp.y, t_c.z * Sp.z};
	auto placed = [&](orvo_vec3 t, const M4 &rot, orvo_vec3 sc) {
		return m4_mul(pu, m4_mul(m4_translation(t), m4_mul(rot, m4_scale(sc))));
	};
	// In the order of the cases: the whole parent matrix, then the parent without its scale and
	// the child sized by its own scale alone, by that times the grandparent's, and by that times
	// the parent's.
	const M4 expected_children[] = {
		m4_mul(w_p, chain_matrix(c_chain)),
		placed(t_c_scaled, rot_c, Sc),
		placed(t_c_scaled, rot_c, {Sc.x * Sgp.x, Sc.y * Sgp.y, Sc.z * Sgp.z}),
		placed(t_c_scaled, rot_c, {Sc.x * Sp.x, Sc.y * Sp.y, Sc.z * Sp.z}),
	};
	M4 geometry = m4_translation({0, 0, 1});
	for (size_t i = 0; i < 4; i++) {
		SCOPED_TRACE(child_cases[i].name);
		expect_matrix_near(children[i]->node.world_matrix, expected_children[i], 1e-12);
		expect_matrix_near(children[i]->node.mesh_to_world, m4_mul(expected_children[i], geometry), 1e-12);
	}
	// The per-axis child passes on its accumulated scale.
	orvo_vec3 acc = {Sc.x * Sp.x, Sc.y * Sp.y, Sc.z * Sp.z};
	// Per axis this is 1.5 * 2, 2 * 0.5 and 0.25 * 1.5, so (3, 1, 0.375). The grandparent's scale
	// is not part of it, because the parent inherits in full and passes on just its own.
	expect_vec_near(children[3]->node.inherited_scale, acc, 1e-15);

	expect_matrix_near(g_full.node.world_matrix, m4_mul(expected_children[3], chain_matrix(g_chain)), 1e-12);

	orvo_vec3 t_g;
	M4 rot_g;
	split(chain_matrix(g_chain), g_chain.S, &t_g, &rot_g);
	// The per-axis child without its scale, the counterpart of pu one level further down.
	M4 cu = m4_mul(pu, m4_mul(m4_translation(t_c_scaled), rot_c));
	// The accumulated scale enters twice: it stretches the grandchild's offset and multiplies the
	// grandchild's own scale.
	M4 expected_g = m4_mul(cu, m4_mul(m4_translation({t_g.x * acc.x, t_g.y * acc.y, t_g.z * acc.z}),
	                                  m4_mul(rot_g, m4_scale({g_chain.S.x * acc.x, g_chain.S.y * acc.y,
	                                                          g_chain.S.z * acc.z}))));
	expect_matrix_near(g_per_axis.node.world_matrix, expected_g, 1e-12);
	expect_matrix_near(g_per_axis.node.mesh_to_world, expected_g, 1e-12);
}

TEST(NodeTransforms, ChildIgnoringParentScaleKeepsItsSizeButNotItsOffset)
{
	TestScene s;
	TestNode &parent = s.add(s.root());
	parent.vec("Lcl Scaling", {2, 2, 2});
	parent.finish();
	TestNode &child = s.add(&parent.node);
	child.vec("Lcl Translation", {1, 0, 0});
	child.node.inherit_type = ORVO_INHERIT_TYPE_NO_PARENT_SCALE;
	child.finish();
	s.update();
	// The offset of 1 is doubled by the parent to 2, while the child's scale stays 1.
	expect_matrix_near(child.node.world_matrix, m4_translation({2, 0, 0}), 0.0);
}

TEST(NodeTransforms, ScaleHelpersCarryTheirParentsScale)
{
	TestScene s;
	TestNode &parent = s.add(s.root());
	parent.vec("Lcl Translation", {5, 0, 0});
	parent.finish();
	TestNode &helper = s.add(&parent.node);
	helper.vec("Lcl Scaling", {2, 3, 4});
	helper.node.is_scale_helper = true;
	helper.finish();
	// The parent has no scale of its own and names the helper that carries it. The nodes are
	// linked in both directions, by the parent pointer and by this field.
	parent.node.scale_helper = &helper.node;
	TestNode &sibling = s.add(&parent.node);
	sibling.vec("Lcl Translation", {1, 1, 1}).vec("Lcl Rotation", {0, 90, 0});
	sibling.finish();

	// A helper under a node whose scale source has a helper takes that
	// helper's scale on top of its own.
	TestNode &follower = s.add(s.root());
	follower.finish();
	TestNode &follower_helper = s.add(&follower.node);
	follower_helper.vec("Lcl Scaling", {1, 0.5, 1});
	follower_helper.node.is_scale_helper = true;
	follower_helper.finish();
	follower.node.scale_helper = &follower_helper.node;
	// The follower's scale source is a node that keeps its scale in a helper, so the scale has to
	// be found through that helper.
	follower.node.inherit_scale_node = &parent.node;
	s.update();

	expect_vec_near(helper.node.transform.translation, {0, 0, 0}, 0.0);
	// The sibling's offset (1, 1, 1) is multiplied by the helper's scale (2, 3, 4). In the world
	// matrix the parent's 5 is added, which puts x at 7.
	expect_vec_near(sibling.node.transform.translation, {2, 3, 4}, 0.0);
	expect_matrix_near(sibling.node.world_matrix,
	                   m4_mul(m4_translation({7, 3, 4}), m4_rotation({0, 1, 0}, 90.0)), 1e-12);
	// Per axis this is 1 * 2, 0.5 * 3 and 1 * 4.
	expect_vec_near(follower_helper.node.transform.scale, {2, 1.5, 4}, 0.0);
}

TEST(NodeTransforms, CorrectionFieldsWrapTheChain)
{
	Chain c = busy_chain("XZY");
	const orvo_quat content = axis_angle_quat({1, 1, 0}, 35.0);
	const orvo_quat extra = axis_angle_quat({0, 0.5, 1}, -80.0);
	const double content_scale = 1.5, extra_scale = 0.25;
	const orvo_vec3 extra_translation = {3, -1, 0.5};

	TestScene s;
	TestNode &n = s.add(s.root());
	set_chain_props(n, c);
	n.integer("RotationOrder", 1);
	n.vec("GeometricTranslation", {1, 2, 3});
	n.node.has_extra_transform = true;
	n.node.content_rotation = content;
	n.node.content_scale = content_scale;
	n.node.extra_rotation = extra;
	n.node.extra_scale = extra_scale;
	n.node.extra_translation = extra_translation;
	n.finish();

	// A second node with the same chain, whose correction fields stay neutral except for the
	// translation factor, so that its effect can be checked alone.
	TestNode &factor = s.add(s.root());
	set_chain_props(factor, c);
	factor.integer("RotationOrder", 1);
	factor.vec("GeometricTranslation", {1, 2, 3});
	factor.node.has_extra_transform = true;
	factor.node.translation_factor = 2.0;
	factor.finish();
	s.update();

	// The content rotation and scale act right after the node's own scale;
	// the extra translation, rotation and uniform scale act outermost.
	const orvo_transform content_only = {{0, 0, 0}, content, {1, 1, 1}};
	const orvo_transform extra_only = {{0, 0, 0}, extra, {1, 1, 1}};
	M4 quat_rot = m4_from(orvo_transform_to_matrix(&content_only));
	// Dividing by S first cancels the chain's scale, so the linear part becomes rotation, content
	// rotation, content scale, then S. This factor has no translation and leaves the chain's
	// position as it was.
	M4 content_part = m4_mul(m4_scale({1 / c.S.x, 1 / c.S.y, 1 / c.S.z}),
	                         m4_mul(quat_rot, m4_scale({content_scale * c.S.x, content_scale * c.S.y,
	                                                    content_scale * c.S.z})));
	M4 extra_rot = m4_from(orvo_transform_to_matrix(&extra_only));
	M4 expected = m4_mul(outer_part(c), m4_mul(rotation_part(c), m4_mul(inner_part(c), content_part)));
	// The extra translation is applied first, so it is itself turned by the extra rotation and
	// shrunk by the extra scale.
	expected = m4_mul(m4_scale({extra_scale, extra_scale, extra_scale}),
	                  m4_mul(extra_rot, m4_mul(m4_translation(extra_translation), expected)));
	expect_matrix_near(n.node.local_matrix, expected, 1e-12);
	// None of these corrections touch the geometric transform.
	expect_matrix_near(n.node.geometry_matrix, m4_translation({1, 2, 3}), 0.0);

	// The translation factor scales local and geometric translation only.
	M4 plain = chain_matrix(c);
	M4 doubled = plain;
	// Column 3 holds the translation; the rotation and scale columns stay as they are.
	for (int i = 0; i < 3; i++) doubled.a[i][3] *= 2.0;
	expect_matrix_near(factor.node.local_matrix, doubled, 1e-12);
	expect_matrix_near(factor.node.geometry_matrix, m4_translation({2, 4, 6}), 0.0);
}

TEST(NodeTransforms, MirrorAxisReflectsTheNodeTransforms)
{
	Chain c = busy_chain("YZX");
	// Axes count from 1 here, x to z, while mirror() counts from 0. The zero a node starts with
	// stands for no mirroring.
	for (uint32_t axis = 1; axis <= 3; axis++) {
		SCOPED_TRACE(testing::Message() << "axis " << axis);
		TestScene s;
		TestNode &n = s.add(s.root());
		set_chain_props(n, c);
		n.integer("RotationOrder", 2);
		n.vec("GeometricTranslation", {1, 2, 3}).vec("GeometricRotation", {10, 20, 30});
		n.node.applied_mirror_axis = axis;
		n.finish();
		s.update();
		M4 m = mirror((int)axis - 1);
		// The mirror goes on both sides of the local matrix and, below, of the geometric one. When
		// the two are multiplied, the inner pair of mirrors cancels, so the mesh placement as a
		// whole is mirrored once on each side.
		expect_matrix_near(n.node.local_matrix, m4_mul(m, m4_mul(chain_matrix(c), m)), 1e-12);
		M4 geometry = m4_mul(m4_translation({1, 2, 3}), m4_euler({10, 20, 30}, "XYZ"));
		expect_matrix_near(n.node.geometry_matrix, m4_mul(m, m4_mul(geometry, m)), 1e-12);
	}
}

TEST(NodeTransforms, SceneUpdateRunsParentsFirstAndAppliesOverrides)
{
	TestScene s;
	// The root carries a conversion set elsewhere; it is kept.
	M4 root_local = m4_mul(m4_rotation({1, 0, 0}, -90.0), m4_scale({0.01, 0.01, 0.01}));
	s.root()->local_matrix = to_orvo(root_local);
	// The decomposed transform is set along with the matrix so that the two describe the same
	// placement.
	s.root()->transform = orvo_matrix_to_transform(&s.root()->local_matrix);
	TestNode &a = s.add(s.root());
	a.vec("Lcl Translation", {1, 2, 3}).vec("Lcl Rotation", {0, 45, 0});
	a.finish();
	TestNode &b = s.add(&a.node);
	// This value must vanish completely: the override replaces the node's local transform and is
	// not added to it.
	b.vec("Lcl Translation", {7, 7, 7});
	b.finish();
	TestNode &c = s.add(&b.node);
	c.vec("Lcl Scaling", {2, 2, 2});
	c.finish();

	const orvo_transform replaced = {{0, 0, 1}, axis_angle_quat({0, 0, 1}, 90.0), {1, 1, 3}};
	// The last entry names an id that no node has, and must be passed over without effect.
	const orvoi_transform_override overrides[] = {
		{0, {{100, 100, 100}, {0, 0, 0, 1}, {1, 1, 1}}}, // the root is never overridden
		{b.node.element.typed_id, replaced},
		{999, {{5, 5, 5}, {0, 0, 0, 1}, {1, 1, 1}}},
	};
	s.update(overrides, 3);

	expect_matrix_near(s.root()->world_matrix, root_local, 0.0);
	expect_matrix_near(s.root()->mesh_to_world, root_local, 0.0);
	EXPECT_FALSE(s.root()->has_geometry_transform);
	M4 w_a = m4_mul(root_local, m4_mul(m4_translation({1, 2, 3}), m4_rotation({0, 1, 0}, 45.0)));
	M4 w_b = m4_mul(w_a, m4_mul(m4_translation({0, 0, 1}), m4_mul(m4_rotation({0, 0, 1}, 90.0), m4_scale({1, 1, 3}))));
	expect_matrix_near(a.node.world_matrix, w_a, 1e-12);
	expect_matrix_near(b.node.world_matrix, w_b, 1e-12);
	expect_vec_near(b.node.transform.scale, {1, 1, 3}, 0.0);
	// c has no override of its own, but its world matrix must build on b's replaced one. This
	// holds because parents are computed before their children.
	expect_matrix_near(c.node.world_matrix, m4_mul(w_b, m4_scale({2, 2, 2})), 1e-12);
}
