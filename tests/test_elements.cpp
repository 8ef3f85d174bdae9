// Element creation: numbering, the FBX-id map, synthetic ids and id-level
// connections, checked through the element API and the finished scene.
#include "scene_fixture.h"

using fixture::Scene;

// Two numberings run side by side: element_id counts across all kinds in creation order, while
// typed_id restarts at 0 for each kind. Here the root, A, the mesh, B and the light get element
// ids 0 to 4.
TEST(Elements, NumbersElementsInCreationOrderAndPerKind)
{
	Scene s;
	orvo_node *root = s.make_root(0);
	orvo_node *a = s.node(10, "A");
	orvo_mesh *m = s.mesh(11, {{0, 0, 0}}, {});
	orvo_node *b = s.node(12, "B");
	orvo_element *light = s.element(13, ORVO_ELEMENT_LIGHT, "Lamp");

	const orvo_element *made[] = {&root->element, &a->element, &m->element, &b->element, light};
	// The three nodes take 0, 1 and 2 within their kind. The mesh made between A and B does not
	// use up a node number, and the mesh and the light each start at 0.
	const uint32_t typed[] = {0, 1, 0, 2, 0};
	for (uint32_t i = 0; i < 5; i++) {
		EXPECT_EQ(made[i]->element_id, i);
		EXPECT_EQ(made[i]->typed_id, typed[i]);
	}
	EXPECT_EQ(a->element.type, ORVO_ELEMENT_NODE);
	EXPECT_STREQ(a->element.name.data, "A");
	EXPECT_STREQ(root->element.name.data, "");
	// Lookups work before the scene is finished. An id that no object was given, such as 99,
	// yields null rather than an entry.
	EXPECT_EQ(orvoi_find_element_by_fbx_id(s.ctx, 12), &b->element);
	EXPECT_EQ(orvoi_find_element_by_fbx_id(s.ctx, 99), nullptr);
	ASSERT_NE(orvoi_find_fbx_id(s.ctx, 13), nullptr);
	EXPECT_EQ(orvoi_find_fbx_id(s.ctx, 13)->element_id, 4u);

	ASSERT_TRUE(s.finalize()) << s.error();
	orvo_scene *scene = s.scene();
	ASSERT_EQ(scene->elements.count, 5u);
	// Finishing the scene keeps each record at its address and at the index equal to its
	// element_id. The tests below rely on this when they compare pointers taken before finalize()
	// with the finished scene.
	for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(scene->elements[i], made[i]);
	ASSERT_EQ(scene->lights.count, 1u);
	EXPECT_EQ(&scene->lights[0]->element, light);
	EXPECT_EQ(scene->meshes[0], m);
}

TEST(Elements, ElementRecordsStartZeroFilled)
{
	// Finalize is left out on purpose: the fields are read as creation leaves them, before any
	// linking or depth calculation could fill them in. Only the one property passed in shows up.
	Scene s;
	orvo_node *n = s.node(10, "N", s.props({fixture::vec3("Lcl Translation", 1, 2, 3)}));
	EXPECT_EQ(n->parent, nullptr);
	EXPECT_EQ(n->mesh, nullptr);
	EXPECT_EQ(n->node_depth, 0u);
	EXPECT_FALSE(n->is_scene_root);
	EXPECT_EQ(n->element.props.props.count, 1u);
	EXPECT_EQ(n->element.dom_node, nullptr);
}

TEST(Elements, DuplicateIdKeepsFirstElementAndWarnsOnce)
{
	Scene s;
	orvo_node *first = s.node(7, "First");
	orvo_node *second = s.node(7, "Second");
	orvo_mesh *m = s.mesh(8, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	// Source first, then destination: the mesh with id 8 is attached to whatever id 7 resolves to.
	s.connect(8, 7);
	ASSERT_TRUE(s.finalize()) << s.error();

	orvo_scene *scene = s.scene();
	// First, Second and the scene root, which this test does not create itself. The duplicate is
	// kept as an element; it only loses the claim to its id.
	EXPECT_EQ(scene->nodes.count, 3u);
	EXPECT_EQ(orvoi_find_element_by_fbx_id(s.ctx, 7), &first->element);
	EXPECT_EQ(fixture::count_warnings(scene, "Duplicate object ID"), 1u);
	EXPECT_TRUE(scene->metadata.warning_kinds_seen[ORVO_WARN_OBJECT_ID_DUPLICATE]);
	// Connections naming the id reach the first element.
	EXPECT_EQ(first->mesh, m);
	EXPECT_EQ(second->mesh, nullptr);
	// No connection can reach the second node through id 7, so it ends up directly under the root
	// instead of being lost.
	EXPECT_EQ(second->parent, scene->root_node);
}

TEST(Elements, DuplicateIdWarningNamesTheObjectBeingRead)
{
	Scene s;
	s.node(7, "First");
	// The warning is raised while the second node is created, so that call has to sit between
	// announce and end. The warning must then carry the second node's element_id, although id 7
	// still resolves to the first.
	ASSERT_TRUE(orvoi_announce_object(&s.ctx->warnings));
	orvo_node *second = s.node(7, "Second");
	orvoi_end_object(&s.ctx->warnings);
	ASSERT_TRUE(s.finalize()) << s.error();
	ASSERT_EQ(s.scene()->metadata.warning_list.count, 1u);
	EXPECT_EQ(s.scene()->metadata.warning_list[0].element_id, second->element.element_id);
}

TEST(Elements, SyntheticIdsAreStableForTheSameAddressAndFileId)
{
	Scene s;
	int anchor = 0;
	uintptr_t address = (uintptr_t)&anchor;
	// The key is the pair of address and file id. The cast turns -5 into 0xFFFFFFFFFFFFFFFB. New
	// pairs are numbered upwards from 0xC000000000000001, and a repeated pair gets its earlier id
	// back.
	uint64_t a = orvoi_synthetic_id_from_ptr_id(s.ctx, 0, (uint64_t)-5);
	uint64_t b = orvoi_synthetic_id_from_ptr_id(s.ctx, address, 0);
	EXPECT_EQ(a, 0xC000000000000001ull);
	EXPECT_EQ(b, 0xC000000000000002ull);
	EXPECT_EQ(orvoi_synthetic_id_from_ptr_id(s.ctx, 0, (uint64_t)-5), a);
	EXPECT_EQ(orvoi_synthetic_id_from_ptr_id(s.ctx, address, 0), b);
	// Both halves have been seen before, but not together, so this pair counts as new.
	EXPECT_NE(orvoi_synthetic_id_from_ptr_id(s.ctx, address, (uint64_t)-5), a);

	// An object whose negative id was mapped and a connection naming the
	// same id meet.
	orvo_node *n = s.node(a, "Negative");
	orvo_mesh *m = s.mesh(20, {{0, 0, 0}}, {});
	s.connect(20, orvoi_synthetic_id_from_ptr_id(s.ctx, 0, (uint64_t)-5));
	ASSERT_TRUE(s.finalize()) << s.error();
	EXPECT_EQ(n->mesh, m);
}

TEST(Elements, SyntheticElementsGetFreshIdsAndAreReachable)
{
	Scene s;
	s.make_root();
	// Mapping a pair first moves the counter on, so the check below shows that helper elements
	// draw from the same sequence and cannot collide with mapped ids.
	uint64_t used = orvoi_synthetic_id_from_ptr_id(s.ctx, 0, 1);
	uint64_t id = 0;
	orvo_node *helper =
	    orvoi_push_synthetic_element<orvo_node>(s.ctx, &id, nullptr, "Helper", ORVO_ELEMENT_NODE);
	ASSERT_NE(helper, nullptr);
	EXPECT_GT(id, used);
	EXPECT_STREQ(helper->element.name.data, "Helper");
	EXPECT_EQ(helper->element.name.length, 6u);
	EXPECT_EQ(helper->element.props.props.count, 0u);
	EXPECT_EQ(orvoi_find_element_by_fbx_id(s.ctx, id), &helper->element);

	uint64_t unnamed_id = 0;
	orvo_element *unnamed = orvoi_push_synthetic_element_size(s.ctx, &unnamed_id, nullptr, nullptr,
	                                                          sizeof(orvo_node), ORVO_ELEMENT_NODE);
	// Ids are handed out consecutively, with none skipped between the two helpers. A null name
	// becomes an empty one.
	EXPECT_EQ(unnamed_id, id + 1);
	EXPECT_EQ(unnamed->name.length, 0u);
	ASSERT_TRUE(s.finalize()) << s.error();
}

TEST(Elements, ConnectionsKeepTheirPropertyNames)
{
	Scene s;
	orvo_node *n = s.node(1, "N");
	orvo_element *value = s.element(2, ORVO_ELEMENT_ANIM_VALUE);
	orvo_element *material = s.element(3, ORVO_ELEMENT_MATERIAL);
	orvo_element *texture = s.element(4, ORVO_ELEMENT_TEXTURE);
	// The three connection forms differ in which ends carry a property name: connect() gives none,
	// connect_op() only the destination's, connect_pp() both. An end without a name must read back
	// with length 0.
	s.connect(3, 1);
	s.connect_op(2, 1, "Lcl Translation");
	s.connect_pp(4, "Color", 3, "DiffuseColor");
	ASSERT_TRUE(s.finalize()) << s.error();

	ASSERT_EQ(n->element.dst_connections.count, 2u);
	// Sorted by destination property: the object connection (no name) first.
	const orvo_connection &oo = n->element.dst_connections[0];
	EXPECT_EQ(oo.src, material);
	EXPECT_EQ(oo.src_prop.length, 0u);
	EXPECT_EQ(oo.dst_prop.length, 0u);
	const orvo_connection &op = n->element.dst_connections[1];
	EXPECT_EQ(op.src, value);
	EXPECT_EQ(op.src_prop.length, 0u);
	EXPECT_STREQ(op.dst_prop.data, "Lcl Translation");

	ASSERT_EQ(texture->src_connections.count, 1u);
	EXPECT_EQ(texture->src_connections[0].dst, material);
	EXPECT_STREQ(texture->src_connections[0].src_prop.data, "Color");
	EXPECT_STREQ(texture->src_connections[0].dst_prop.data, "DiffuseColor");
}

TEST(Elements, ModelToAttributeMapKeepsFirstEntry)
{
	Scene s;
	// Zero is the answer for a model without an entry.
	EXPECT_EQ(orvoi_find_attribute_id(s.ctx, 5), 0u);
	EXPECT_TRUE(orvoi_insert_attribute_id(s.ctx, 5, 50));
	// The second insert reports success yet changes nothing: 5 still maps to 50, not 51. A true
	// result therefore does not mean that the new value was stored.
	EXPECT_TRUE(orvoi_insert_attribute_id(s.ctx, 5, 51));
	EXPECT_EQ(orvoi_find_attribute_id(s.ctx, 5), 50u);
	ASSERT_TRUE(s.finalize()) << s.error();
}
