// Connection resolution and the node hierarchy on hand-built scenes: the
// scene invariants, instancing, depth and cycle failures, attributes,
// connected properties, the per-kind lists and the name table.
#include "scene_fixture.h"

using fixture::Scene;

namespace {

// The order of `nodes`: depth, parent, helpers first, creation.
bool node_order_less(const orvo_node *a, const orvo_node *b)
{
	// Depth is the main key, so the parent keys below only ever compare nodes of one level. A
	// missing parent counts as id 0, which makes parentless nodes tie here and fall through to the
	// later keys. Ids are compared rather than pointers, so the order doesn't depend on where
	// nodes sit in memory.
	if (a->node_depth != b->node_depth) return a->node_depth < b->node_depth;
	uint32_t pa = a->parent ? a->parent->element.element_id : 0, pb = b->parent ? b->parent->element.element_id : 0;
	if (pa != pb) return pa < pb;
	// Reached only when the two flags differ, so returning a's flag is enough to put the helper
	// first.
	if (a->is_geometry_transform_helper != b->is_geometry_transform_helper) return a->is_geometry_transform_helper;
	if (a->is_scale_helper != b->is_scale_helper) return a->is_scale_helper;
	// Element ids are unique, so two different nodes never tie and there is one valid order. A
	// node compared with itself gives false, so a repeated neighbour in `nodes` also fails the
	// check.
	return a->element.element_id < b->element.element_id;
}

// The structural invariants every finished scene must satisfy.
void expect_scene_invariants(const orvo_scene *scene)
{
	// ASSERT_* returns from this helper only, and the calling test carries on. Here it guards the
	// read of nodes[0].
	ASSERT_GT(scene->nodes.count, 0u);
	const orvo_node *root = scene->nodes[0];
	EXPECT_EQ(root, scene->root_node);
	EXPECT_TRUE(root->is_scene_root);
	EXPECT_EQ(root->parent, nullptr);
	EXPECT_EQ(root->node_depth, 0u);

	for (size_t i = 0; i < scene->elements.count; i++) {
		const orvo_element *e = scene->elements[i];
		// An element carries two indices: element_id is its place in `elements`, and typed_id its
		// place in the list of its own kind. The assertion on typed_id must come before the
		// lookup, or a bad index would read past the list.
		EXPECT_EQ(e->element_id, i);
		orvo_list<orvo_element *> list = orvo_scene_elements_of_type(scene, e->type);
		ASSERT_LT(e->typed_id, list.count);
		EXPECT_EQ(list[e->typed_id], e);
		// A connection is reachable from both ends, and each element's two lists may hold only
		// connections that name it at the matching end.
		for (const orvo_connection &c : e->src_connections) EXPECT_EQ(c.src, e);
		for (const orvo_connection &c : e->dst_connections) EXPECT_EQ(c.dst, e);
	}
	size_t total = 0;
	for (uint32_t kind = 0; kind < ORVO_ELEMENT_TYPE_COUNT; kind++) {
		total += orvo_scene_elements_of_type(scene, (orvo_element_type)kind).count;
	}
	// The loop above found each element in its own slot of a typed list. Equal totals then mean
	// that no typed list holds an extra or stale entry.
	EXPECT_EQ(total, scene->elements.count);

	for (size_t i = 0; i < scene->nodes.count; i++) {
		const orvo_node *n = scene->nodes[i];
		if (n->parent) {
			EXPECT_EQ(n->node_depth, n->parent->node_depth + 1);
			// For a node, typed_id is the index in `nodes`, so this says that a forward walk over
			// `nodes` meets each parent before its children. Code that combines parent and child
			// data in one pass can rely on that.
			EXPECT_LT(n->parent->element.typed_id, i) << "parent after child";
		}
		if (i > 0) {
			// Comparing neighbours is enough, because the order is transitive.
			EXPECT_TRUE(node_order_less(scene->nodes[i - 1], n)) << "nodes " << i - 1 << " and " << i;
		}
		// Children are exactly the nodes naming this one as parent, as one
		// contiguous run of `nodes`.
		size_t count = 0;
		// This scan makes the check quadratic in the number of nodes: the 301-node scene below
		// costs about 90,000 comparisons here.
		for (const orvo_node *c : scene->nodes) count += c->parent == n;
		ASSERT_EQ(n->children.count, count);
		for (size_t k = 0; k < n->children.count; k++) {
			EXPECT_EQ(n->children[k]->parent, n);
			if (k > 0) {
				// Addresses are compared, not node pointers. The children list must be a window
				// into the `nodes` array itself, starting at the first child's slot, and not a
				// separate copy with equal contents.
				EXPECT_EQ(n->children.data + k, &scene->nodes.data[n->children[0]->element.typed_id + k]);
			}
		}
	}
}

std::vector<std::string> child_names(const orvo_node *n)
{
	std::vector<std::string> names;
	for (const orvo_node *c : n->children) names.push_back(c->element.name.data);
	return names;
}

} // namespace

// A and A2 have no connection and land under the root at depth 1, B follows at depth 2 and the two
// C nodes at depth 3. C2 precedes C1 because it was created first, which shows that names play no
// part in the order.
TEST(Hierarchy, ChildrenCreatedBeforeParentsAreSortedByDepth)
{
	Scene s;
	// Creation order scrambles the tree: grandchildren first.
	s.node(30, "C2");
	s.node(31, "C1");
	s.node(20, "B");
	s.node(10, "A");
	s.node(11, "A2");
	// The source comes first: the child, or the mesh or material in later tests, and then the node
	// it goes under.
	s.connect(30, 20); // C2 under B
	s.connect(31, 20); // C1 under B
	s.connect(20, 10); // B under A
	ASSERT_TRUE(s.finalize()) << s.error();

	orvo_scene *scene = s.scene();
	expect_scene_invariants(scene);
	ASSERT_EQ(scene->nodes.count, 6u);
	std::vector<std::string> order;
	for (orvo_node *n : scene->nodes) order.push_back(n->element.name.data);
	EXPECT_EQ(order, (std::vector<std::string>{"", "A", "A2", "B", "C2", "C1"}));
	EXPECT_EQ(child_names(scene->root_node), (std::vector<std::string>{"A", "A2"}));
	EXPECT_EQ(scene->nodes[3]->node_depth, 2u);
	// Siblings keep the order of their element ids.
	EXPECT_EQ(child_names(scene->nodes[3]), (std::vector<std::string>{"C2", "C1"}));
}

// The link to P2 is made before the link to P1, and still P2 wins. The creation order of the
// candidate parents decides, not the order of the connections.
TEST(Hierarchy, NodeConnectedUnderSeveralParentsEndsUnderTheLastCreated)
{
	Scene s;
	orvo_node *p1 = s.node(1, "P1");
	orvo_node *child = s.node(2, "Child");
	orvo_node *p2 = s.node(3, "P2");
	s.connect(2, 3);
	s.connect(2, 1);
	ASSERT_TRUE(s.finalize()) << s.error();
	expect_scene_invariants(s.scene());
	EXPECT_EQ(child->parent, p2);
	EXPECT_EQ(p1->children.count, 0u);
}

// Instancing leaves one mesh element that both nodes point to, while its instance_nodes lists the
// users. Two connections from one source to different nodes don't count as duplicates.
TEST(Hierarchy, SharedMeshIsInstancedOnBothNodes)
{
	Scene s;
	orvo_node *a = s.node(1, "A");
	orvo_node *b = s.node(2, "B");
	orvo_mesh *m = s.mesh(3, fixture::box_positions({0, 0, 0}, {1, 1, 1}), fixture::box_faces());
	s.connect(3, 1);
	s.connect(3, 2);
	ASSERT_TRUE(s.finalize()) << s.error();

	orvo_scene *scene = s.scene();
	expect_scene_invariants(scene);
	ASSERT_EQ(scene->meshes.count, 1u);
	EXPECT_EQ(a->mesh, m);
	EXPECT_EQ(b->mesh, m);
	ASSERT_EQ(m->element.instance_nodes.count, 2u);
	EXPECT_EQ(m->element.instance_nodes[0], a);
	EXPECT_EQ(m->element.instance_nodes[1], b);
	EXPECT_EQ(fixture::count_warnings(scene, "Duplicate connection"), 0u);
}

TEST(Hierarchy, MeshConnectedTwiceToOneNodeIsOneInstanceWithAWarning)
{
	Scene s;
	orvo_node *a = s.node(1, "A");
	orvo_mesh *m = s.mesh(3, {{0, 0, 0}}, {});
	s.connect(3, 1);
	s.connect(3, 1);
	ASSERT_TRUE(s.finalize()) << s.error();
	ASSERT_EQ(m->element.instance_nodes.count, 1u);
	EXPECT_EQ(m->element.instance_nodes[0], a);
	// The message names the mesh, the source of the repeated connection, while the warning's own
	// element_id, checked last, is that of the node it was connected to.
	std::string expected = "Duplicate connection to " + std::to_string(m->element.element_id);
	ASSERT_EQ(fixture::count_warnings(s.scene(), "Duplicate connection to "), 1u);
	const orvo_warning *w = nullptr;
	// The loop leaves w at the last warning in the list. The count assertion above ensures that
	// there is at least one, so w isn't null when it is read.
	for (const orvo_warning &x : s.scene()->metadata.warning_list) w = &x;
	EXPECT_EQ(std::string(w->text.data), expected);
	EXPECT_EQ(w->kind, ORVO_WARN_CONNECTION_DUPLICATE);
	EXPECT_EQ(w->element_id, a->element.element_id);
}

// Neither node has a chain of parents that ends at the root, so no depth can be assigned. finalize
// must return false with a reason instead of walking the loop for ever.
TEST(Hierarchy, CyclicParentsFailTheLoad)
{
	Scene s;
	s.node(1, "A");
	s.node(2, "B");
	s.connect(1, 2);
	s.connect(2, 1);
	EXPECT_FALSE(s.finalize());
	EXPECT_EQ(s.error(), "Cyclic node hierarchy");
}

// The shortest possible cycle: the node is its own parent.
TEST(Hierarchy, NodeConnectedToItselfFailsAsCycle)
{
	Scene s;
	s.node(1, "A");
	s.connect(1, 1);
	EXPECT_FALSE(s.finalize());
	EXPECT_EQ(s.error(), "Cyclic node hierarchy");
}

TEST(Hierarchy, DepthLimit)
{
	// max_depth goes into the load options, and `loads` says whether finalization should accept
	// the chain.
	struct Case {
		uint32_t max_depth;
		bool loads;
	};
	// The chain root > A > B > C puts C at depth 3.
	const Case cases[] = {{0, true}, {2, false}, {3, true}, {4, true}, {1, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.max_depth);
		orvo_load_options opts = {};
		opts.max_node_depth = c.max_depth;
		Scene s(&opts);
		// Created deepest first so the memoised walk has to go all the way.
		s.node(3, "C");
		s.node(2, "B");
		s.node(1, "A");
		s.connect(3, 2);
		s.connect(2, 1);
		EXPECT_EQ(s.finalize(), c.loads);
		if (c.loads) {
			expect_scene_invariants(s.scene());
			// With one node on each level, the index in `nodes` equals the depth, so index 3 is C.
			EXPECT_EQ(s.scene()->nodes[3]->node_depth, 3u);
		} else {
			EXPECT_EQ(s.error(), "Node depth limit exceeded");
			// finalize leaves the reason text checked above. The error code is tested only after
			// this call has finished the error.
			orvoi_finish_error(&s.ctx->error, "Failed to load", nullptr);
			EXPECT_EQ(s.ctx->error.code, ORVO_ERROR_NODE_DEPTH_LIMIT);
		}
	}
}

// By default the mesh's link to the root is dropped with a warning, and neither side keeps a
// reference to the other. With the workarounds off it is treated like a link to an ordinary node.
TEST(Hierarchy, NonNodeConnectedToRootIsDroppedUnlessWorkaroundsAreOff)
{
	for (bool workarounds_off : {false, true}) {
		SCOPED_TRACE(workarounds_off);
		orvo_load_options opts = {};
		opts.no_exporter_workarounds = workarounds_off;
		Scene s(&opts);
		// Gives the root the id 0, so that the connection from 5 to 0 has a target.
		s.make_root(0);
		orvo_mesh *m = s.mesh(5, {{0, 0, 0}}, {});
		s.connect(5, 0);
		ASSERT_TRUE(s.finalize()) << s.error();
		expect_scene_invariants(s.scene());
		size_t warnings = fixture::count_warnings(s.scene(), "Non-node element connected to root");
		if (workarounds_off) {
			EXPECT_EQ(warnings, 0u);
			EXPECT_EQ(s.root->mesh, m);
			EXPECT_EQ(m->element.instance_nodes.count, 1u);
		} else {
			EXPECT_EQ(warnings, 1u);
			EXPECT_EQ(s.root->mesh, nullptr);
			EXPECT_EQ(m->element.instance_nodes.count, 0u);
			EXPECT_EQ(s.scene()->metadata.warning_list[0].element_id, m->element.element_id);
		}
	}
}

TEST(Hierarchy, ParentlessNodesGoUnderTheRootUnlessPermittedOutside)
{
	struct Case {
		bool permit;
		uint32_t version;
		bool under_root;
	};
	// The third case shows that the permission alone isn't enough: for version 5800 the loose node
	// still goes under the root.
	const Case cases[] = {{false, 7400, true}, {true, 7400, false}, {true, 5800, true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.version);
		orvo_load_options opts = {};
		opts.permit_nodes_outside_root = c.permit;
		Scene s(&opts, ORVO_FILE_FORMAT_FBX, c.version);
		orvo_node *loose = s.node(1, "Loose");
		orvo_node *child = s.node(2, "Child");
		s.connect(2, 1);
		ASSERT_TRUE(s.finalize()) << s.error();
		EXPECT_EQ(loose->parent, c.under_root ? s.root : nullptr);
		// Outside the root, the loose node starts a tree of its own at depth 0. The root must
		// still come first in `nodes`, as checked below.
		EXPECT_EQ(loose->node_depth, c.under_root ? 1u : 0u);
		EXPECT_EQ(child->parent, loose);
		EXPECT_EQ(s.scene()->nodes[0], s.root);
		if (c.under_root) expect_scene_invariants(s.scene());
	}
}

// The first attribute connected becomes `attribute` and sets attribute_type, while the typed
// fields such as `mesh` are filled for the later one too. Materials go to their own list, count
// neither as attributes nor as instances, and leave the material's instance_nodes empty.
TEST(Hierarchy, AttributesInConnectionOrder)
{
	Scene s;
	orvo_node *n = s.node(1, "N");
	orvo_element *light = s.element(2, ORVO_ELEMENT_LIGHT);
	orvo_mesh *m = s.mesh(3, {{0, 0, 0}}, {});
	orvo_element *material = s.element(4, ORVO_ELEMENT_MATERIAL);
	orvo_node *single = s.node(5, "Single");
	orvo_element *camera = s.element(6, ORVO_ELEMENT_CAMERA);
	s.connect(2, 1);
	s.connect(3, 1);
	s.connect(4, 1);
	s.connect(6, 5);
	ASSERT_TRUE(s.finalize()) << s.error();

	EXPECT_EQ(n->attribute, light);
	EXPECT_EQ(n->attribute_type, ORVO_ELEMENT_LIGHT);
	EXPECT_EQ(n->light, light);
	EXPECT_EQ(n->mesh, m);
	ASSERT_EQ(n->attributes.count, 2u);
	EXPECT_EQ(n->attributes[0], light);
	EXPECT_EQ(n->attributes[1], &m->element);
	ASSERT_EQ(n->materials.count, 1u);
	EXPECT_EQ(&n->materials[0]->element, material);
	EXPECT_EQ(material->instance_nodes.count, 0u);

	EXPECT_EQ(single->camera, camera);
	ASSERT_EQ(single->attributes.count, 1u);
	// With a single attribute, the list points at the node's own `attribute` field. Such a list is
	// valid only while the node stays where it is, so a bytewise copy of the node would still
	// refer to the original.
	EXPECT_EQ(single->attributes.data, &single->attribute);
	EXPECT_EQ(camera->instance_nodes.count, 1u);
}

TEST(Hierarchy, ConnectedPropertiesAreFlaggedOrAdded)
{
	Scene s;
	// The template supplies defaults. Only Lcl Scaling is connected below, so RotationPivot must
	// stay in the template and not appear in the node's own list.
	orvo_props node_template = s.props({fixture::vec3("Lcl Scaling", 1, 1, 1), fixture::vec3("RotationPivot", 0, 0, 0)});
	orvo_node *with_template =
	    s.node(1, "T", s.props({fixture::vec3("Lcl Translation", 1, 2, 3)}, &node_template));
	orvo_node *plain = s.node(2, "P");
	s.element(10, ORVO_ELEMENT_ANIM_VALUE);
	s.element(11, ORVO_ELEMENT_ANIM_VALUE);
	orvo_element *other = s.element(12, ORVO_ELEMENT_MATERIAL);
	s.connect_op(10, 1, "Lcl Translation"); // existing property
	s.connect_op(11, 1, "Lcl Scaling");     // from the template
	s.connect_pp(12, "Color", 1, "Custom"); // neither: placeholder copy
	s.connect_op(10, 2, "Lcl Scaling");     // no template: synthesized
	s.connect_op(12, 2, "NotAnimated");     // object to property, no source name: ignored
	ASSERT_TRUE(s.finalize()) << s.error();
	(void)other;

	const orvo_props *props = &with_template->element.props;
	// Lcl Translation, Lcl Scaling and Custom. The last one counts as well, although its source is
	// a material property and not an animation value.
	EXPECT_EQ(props->num_animated, 3u);
	ASSERT_EQ(props->props.count, 3u);
	// Added properties must be merged in at their sorted place, by key and then by name, not
	// appended at the end.
	for (size_t i = 1; i < props->props.count; i++) {
		const orvo_prop &a = props->props[i - 1], &b = props->props[i];
		EXPECT_TRUE(a.internal_key < b.internal_key ||
		            (a.internal_key == b.internal_key && strcmp(a.name.data, b.name.data) < 0));
	}
	const orvo_prop *translation = orvo_find_prop(props, "Lcl Translation");
	ASSERT_NE(translation, nullptr);
	EXPECT_TRUE(translation->flags & ORVO_PROP_FLAG_ANIMATED);
	EXPECT_FALSE(translation->flags & ORVO_PROP_FLAG_SYNTHETIC);
	EXPECT_EQ(translation->value_vec3.y, 2.0);

	const orvo_prop *scaling = orvo_find_prop_len(props, "Lcl Scaling", 11);
	ASSERT_NE(scaling, nullptr);
	// The value alone couldn't tell a copy from the template's entry, since both hold 1, 1, 1. The
	// pointer range can.
	EXPECT_TRUE(scaling >= props->props.data && scaling < props->props.data + props->props.count)
	    << "the template's property must be copied into the element's own list";
	EXPECT_EQ(scaling->flags & (ORVO_PROP_FLAG_ANIMATED | ORVO_PROP_FLAG_SYNTHETIC | ORVO_PROP_FLAG_ANIMATABLE),
	          (uint32_t)(ORVO_PROP_FLAG_ANIMATED | ORVO_PROP_FLAG_SYNTHETIC | ORVO_PROP_FLAG_ANIMATABLE));
	EXPECT_EQ(scaling->value_vec3.x, 1.0);

	const orvo_prop *custom = orvo_find_prop(props, "Custom");
	ASSERT_NE(custom, nullptr);
	EXPECT_TRUE(custom->flags & ORVO_PROP_FLAG_CONNECTED);
	// Neither the node nor the template has a value for Custom, so the placeholder has no type to
	// take over.
	EXPECT_EQ(custom->type, ORVO_PROP_UNKNOWN);

	const orvo_props *plain_props = &plain->element.props;
	EXPECT_EQ(plain_props->num_animated, 1u);
	ASSERT_EQ(plain_props->props.count, 1u);
	EXPECT_EQ(plain_props->props[0].type, ORVO_PROP_SCALING);
	// The synthesized scaling is 1, the neutral value. A zero default would flatten the node.
	EXPECT_EQ(plain_props->props[0].value_vec3.z, 1.0);
	EXPECT_TRUE(plain_props->props[0].flags & ORVO_PROP_FLAG_SYNTHETIC);
}

TEST(Hierarchy, ScaleInheritanceBelowTheRootIsFullUnderDefaultOptions)
{
	// Policy 0 turns the top node's per-axis inheritance into full inheritance, with no scale
	// node. Policy 3 keeps the type from the file and takes the root as scale node. Below that
	// level both policies must give the same result.
	for (uint32_t policy : {0u, 3u}) {
		SCOPED_TRACE(policy);
		orvo_load_options opts = {};
		opts.inherit_mode_policy = policy;
		Scene s(&opts);
		orvo_node *top = s.node(1, "Top");
		orvo_node *child = s.node(2, "Child");
		orvo_node *grandchild = s.node(3, "Grandchild");
		for (orvo_node *n : {top, child, grandchild}) n->file_inherit_type = n->inherit_type = ORVO_INHERIT_TYPE_PER_AXIS_SCALE;
		grandchild->file_inherit_type = grandchild->inherit_type = ORVO_INHERIT_TYPE_NO_PARENT_SCALE;
		s.connect(2, 1);
		s.connect(3, 2);
		ASSERT_TRUE(s.finalize()) << s.error();
		if (policy == 0) {
			EXPECT_EQ(top->file_inherit_type, ORVO_INHERIT_TYPE_FULL);
			EXPECT_EQ(top->inherit_scale_node, nullptr);
		} else {
			EXPECT_EQ(top->file_inherit_type, ORVO_INHERIT_TYPE_PER_AXIS_SCALE);
			EXPECT_EQ(top->inherit_scale_node, s.root);
		}
		EXPECT_EQ(child->inherit_scale_node, top);
		// The grandchild ignores the scale of its direct parent, so it resolves to the node that
		// the child inherits from, not to the child.
		EXPECT_EQ(grandchild->inherit_scale_node, top);
	}
}

TEST(Hierarchy, NameTableIsSortedByKeyNameAndKind)
{
	Scene s;
	s.node(1, "beta");
	s.element(2, ORVO_ELEMENT_MATERIAL, "alpha");
	s.node(3, "alpha");
	s.element(4, ORVO_ELEMENT_LIGHT, "ab");
	s.node(5, "abc");
	ASSERT_TRUE(s.finalize()) << s.error();
	orvo_list<orvo_name_element> table = s.scene()->name_table;
	ASSERT_EQ(table.count, 6u);
	std::vector<std::string> names;
	for (const orvo_name_element &e : table) {
		names.push_back(e.name.data);
		EXPECT_EQ(e.type, e.element->type);
		EXPECT_EQ(e.internal_key, orvoi_prop_key(e.name.data, e.name.length));
	}
	// The two "alpha" entries tie on key and name, so the kind decides. The node comes before the
	// material although the material was created first.
	EXPECT_EQ(names, (std::vector<std::string>{"", "ab", "abc", "alpha", "alpha", "beta"}));
	EXPECT_EQ(table[3].type, ORVO_ELEMENT_NODE);
	EXPECT_EQ(table[4].type, ORVO_ELEMENT_MATERIAL);
}

TEST(Hierarchy, SceneWithoutGeometryHasOnlyTheRoot)
{
	Scene s;
	ASSERT_TRUE(s.finalize()) << s.error();
	orvo_scene *scene = s.scene();
	expect_scene_invariants(scene);
	EXPECT_EQ(scene->nodes.count, 1u);
	EXPECT_EQ(scene->meshes.count, 0u);
	EXPECT_NE(scene->default_anim, nullptr);
	EXPECT_EQ(scene->root_node->children.count, 0u);
	// An empty children list still has a data pointer, so callers needn't treat null as a special
	// case.
	EXPECT_NE(scene->root_node->children.data, nullptr);
}

TEST(Hierarchy, RootTransformOptionReachesWorldMatrices)
{
	orvo_load_options opts = {};
	opts.apply_root_transform = true;
	opts.root_transform_value = orvo_transform{{1, 2, 3}, {0, 0, 0, 1}, {2, 2, 2}};
	Scene s(&opts);
	orvo_node *n = s.node(1, "N", s.props({fixture::vec3("Lcl Translation", 1, 0, 0)}));
	ASSERT_TRUE(s.finalize()) << s.error();
	// The node's origin is at 1, 0, 0 below the root. Scaled by 2 and moved by 1, 2, 3 it becomes
	// 1 + 2 * 1 = 3, then 2 and 3.
	orvo_vec3 p = orvo_transform_position(&n->world_matrix, orvo_vec3{0, 0, 0});
	EXPECT_DOUBLE_EQ(p.x, 3.0);
	EXPECT_DOUBLE_EQ(p.y, 2.0);
	EXPECT_DOUBLE_EQ(p.z, 3.0);
}

TEST(Hierarchy, LargeRandomTreeKeepsInvariants)
{
	Scene s;
	const uint32_t count = 300;
	// A fixed seed gives the same tree on each run, so a failure can be repeated. The generator
	// relies on unsigned wraparound, and the shift drops its low bits, which have the shortest
	// periods.
	uint32_t state = 12345;
	auto next = [&]() {
		state = state * 1103515245u + 12345u;
		return state >> 8;
	};
	// Parents are chosen among nodes with smaller ids, so the graph is a
	// tree; creation order is reversed so parents often come later.
	std::vector<uint64_t> parent_of(count + 1, 0);
	// About one node in four gets 0, meaning no connection, and ends up under the root. The others
	// draw from 1 to i - 1: node 2 can only get 1, and node 10 gets 1 to 9.
	for (uint32_t i = 2; i <= count; i++) parent_of[i] = next() % 4 == 0 ? 0 : 1 + next() % (i - 1);
	for (uint32_t i = count; i >= 1; i--) s.node(i, "N");
	for (uint32_t i = 2; i <= count; i++) {
		if (parent_of[i]) s.connect(i, parent_of[i]);
	}
	ASSERT_TRUE(s.finalize()) << s.error();
	expect_scene_invariants(s.scene());
	EXPECT_EQ(s.scene()->nodes.count, count + 1);
}

namespace {

// A scene that exercises every finalization stage that allocates: nested
// nodes, a shared mesh with materials, animated and connected properties,
// normals to compute, an axis and unit change with mirroring.
void build_busy_scene(Scene &s)
{
	s.global_settings(s.props({fixture::integer("UpAxis", 1), fixture::integer("UpAxisSign", 1),
	                           fixture::integer("FrontAxis", 2), fixture::integer("FrontAxisSign", -1),
	                           fixture::integer("CoordAxis", 0), fixture::integer("CoordAxisSign", 1)}));
	s.node(3, "C", s.props({fixture::vec3("Lcl Translation", 1, 2, 3)}));
	s.node(2, "B");
	s.node(1, "A");
	s.mesh(10, fixture::box_positions({0, 0, 0}, {1, 1, 1}), fixture::box_faces());
	orvo_mesh *m = (orvo_mesh *)orvoi_find_element_by_fbx_id(s.ctx, 10);
	// One material index per face of the box. Node C gets only two materials, so the 3 on the last
	// face is out of range and finalization has to cope with it.
	m->face_material = orvo_list<uint32_t>{s.copy<uint32_t>({0, 1, 0, 1, 0, 3}), 6};
	s.element(20, ORVO_ELEMENT_MATERIAL, "M1");
	s.element(21, ORVO_ELEMENT_MATERIAL, "M2");
	s.element(30, ORVO_ELEMENT_ANIM_VALUE);
	s.connect(3, 2);
	s.connect(2, 1);
	s.connect(10, 3);
	// The mesh is also used by A, which has no materials, so the two instances differ in what they
	// bind.
	s.connect(10, 1);
	s.connect(20, 3);
	s.connect(21, 3);
	s.connect_op(30, 3, "Lcl Translation");
	// B has no properties of its own, so this one must be created, while C already has the Lcl
	// Translation connected above.
	s.connect_op(30, 2, "Lcl Rotation");
	s.connect_pp(20, "Color", 21, "Color");
}

} // namespace

TEST(Hierarchy, EveryAllocationFailureFailsCleanly)
{
	// Fail the Nth temp or result allocation of finalization for every N
	// until a run needs no more; each run must either fail with an
	// allocation reason or succeed, and give back all temporary memory
	// (the fixture retires the allocators, which checks that).
	for (bool result_side : {false, true}) {
		bool succeeded = false;
		size_t failures = 0;
		// The sweep ends at the first run that succeeds. The bound of 1000 only keeps it finite if
		// no run ever does.
		for (size_t n = 0; n < 1000 && !succeeded; n++) {
			SCOPED_TRACE(std::string(result_side ? "result " : "temp ") + std::to_string(n));
			orvo_load_options opts = {};
			opts.compute_missing_normals = true;
			opts.output_axes = orvo_axes_right_handed_z_up;
			opts.mirror_axis = 1;
			opts.output_meters_per_unit = 1.0;
			// Tiny chunks make almost every push an allocation of its own.
			opts.temp_memory.block_size_cap = 1;
			opts.result_memory.block_size_cap = 1;
			Scene s(&opts);
			build_busy_scene(s);
			orvoi_allocator *ator = result_side ? &s.ctx->ator_result : &s.ctx->ator_tmp;
			// Set after the scene is built, so only allocations made by finalization count against
			// the limit. With n = 0 the first one fails, and with n = 5 five go through and the
			// sixth fails.
			ator->max_allocs = ator->num_allocs + n;
			succeeded = s.finalize();
			if (!succeeded) {
				EXPECT_EQ(s.error(), "Allocation limit exceeded");
				failures++;
			}
		}
		// Fails if the sweep stopped at its bound, in which case later allocations would have gone
		// untested.
		EXPECT_TRUE(succeeded);
		// Finalization does allocate on both sides; a sweep that never
		// failed would prove nothing.
		EXPECT_GT(failures, 10u) << failures;
	}
}

TEST(Hierarchy, LoadedObjSceneKeepsInvariants)
{
	// OBJ vertex indices run through the whole file, so the second object uses 4 to 6. Its last
	// face has only two corners, and the scene must keep the invariants with it.
	const char obj[] = "o First\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
	                   "o Second\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\nf 4 6\n";
	orvo_error error = {};
	// The length leaves out the terminating zero of the string literal, which isn't part of the
	// file.
	orvo_scene *scene = orvo_load_memory(obj, sizeof(obj) - 1, nullptr, &error);
	ASSERT_NE(scene, nullptr) << error.message.data;
	expect_scene_invariants(scene);
	EXPECT_EQ(scene->meshes.count, 2u);
	size_t with_mesh = 0;
	for (const orvo_node *n : scene->nodes) {
		if (n->mesh) {
			with_mesh++;
			EXPECT_EQ(n->parent, scene->root_node);
		}
	}
	EXPECT_EQ(with_mesh, 2u);
	for (const orvo_element *e : scene->elements) EXPECT_EQ(e->scene, scene);
	// This scene comes from the loader and not from the fixture, so the test has to free it.
	orvo_free_scene(scene);
}
