// Mesh finalization: counts, first indices, sets, shared index arrays,
// normals, materials and parts, face groups and winding reversal.
#include "scene_fixture.h"

#include <math.h>

using fixture::Scene;

namespace {

double dot(orvo_vec3 a, orvo_vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(orvo_vec3 a) { return sqrt(dot(a, a)); }

// Copies the list into a vector so that a failing comparison prints both sequences.
std::vector<uint32_t> list_of(orvo_list<uint32_t> list)
{
	return std::vector<uint32_t>(list.data, list.data + list.count);
}

// A node carrying `mesh` with `num_materials` materials connected to it.
orvo_node *carry(Scene &s, uint64_t node_id, uint64_t mesh_id, size_t num_materials = 0)
{
	// Material ids are derived from the node id: node 2 with three materials uses 1020, 1021 and
	// 1022. That leaves room for ten per node before they run into the next node's, and a test's
	// own ids must keep clear of them.
	orvo_node *node = s.node(node_id, "Carrier");
	s.connect(mesh_id, node_id);
	for (size_t i = 0; i < num_materials; i++) {
		s.element(1000 + node_id * 10 + i, ORVO_ELEMENT_MATERIAL);
		s.connect(1000 + node_id * 10 + i, node_id);
	}
	return node;
}

} // namespace

TEST(MeshFinalize, CountsFacesByCorners)
{
	// A face with n corners counts as n - 2 triangles from three corners up. Faces with 0, 1 or 2
	// corners give no triangles and are counted as empty, point or line. In the third case the
	// five corners give 3 triangles, beside one empty and one point face.
	struct Case {
		std::vector<std::vector<uint32_t>> faces;
		size_t triangles, max_triangles, empty, point, line;
	};
	const Case cases[] = {
	    {{{0, 1, 2, 3}, {0, 1, 2}}, 3, 2, 0, 0, 0},
	    {{{0, 1}, {0, 1, 2}}, 1, 1, 0, 0, 1},
	    {{{}, {0}, {0, 1, 2, 3, 1}}, 3, 3, 1, 1, 0},
	    {{{0}}, 0, 0, 0, 1, 0},
	};
	for (const Case &c : cases) {
		Scene s;
		orvo_mesh *m = s.mesh(1, fixture::box_positions({0, 0, 0}, {1, 1, 1}), c.faces);
		// The mesh is finalized alone here, so the checks below see the result of this step only.
		// The whole scene is finalized at the end of the loop, which must still succeed on a mesh
		// that has been through it.
		ASSERT_TRUE(orvoi_finalize_mesh(&s.ctx->result, &s.ctx->error, m));
		EXPECT_EQ(m->num_faces, c.faces.size());
		EXPECT_EQ(m->num_triangles, c.triangles);
		EXPECT_EQ(m->max_face_triangles, c.max_triangles);
		EXPECT_EQ(m->num_empty_faces, c.empty);
		EXPECT_EQ(m->num_point_faces, c.point);
		EXPECT_EQ(m->num_line_faces, c.line);
		EXPECT_EQ(m->num_vertices, 8u);
		// Pointers are compared, not contents: the plain vertex lists must be the very arrays of
		// the position attribute, so there is one copy to keep up to date.
		EXPECT_EQ(m->vertices.data, m->vertex_position.values.data);
		EXPECT_EQ(m->vertex_indices.data, m->vertex_position.indices.data);
		EXPECT_EQ(m->num_indices, m->vertex_indices.count);
		// The widths must be set even for attributes this test never fills in, such as colours and
		// creases.
		EXPECT_EQ(m->vertex_position.value_reals, 3u);
		EXPECT_EQ(m->vertex_uv.value_reals, 2u);
		EXPECT_EQ(m->vertex_color.value_reals, 4u);
		EXPECT_EQ(m->vertex_crease.value_reals, 1u);
		EXPECT_TRUE(m->deformed_is_local);
		EXPECT_EQ(m->deformed_position.values.data, m->vertex_position.values.data);
		ASSERT_TRUE(s.finalize()) << s.error();
	}
}

TEST(MeshFinalize, VertexFirstIndexIsTheSmallestUse)
{
	Scene s;
	// The corners in order are 2 0 1 1 4 2. Vertex 1 stands at positions 2 and 3 and vertex 2 at 0
	// and 5, and the smaller one counts. Vertex 3 is used by no face and keeps the marker
	// 0xFFFFFFFF.
	orvo_mesh *m = s.mesh(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {1, 1, 0}}, {{2, 0, 1}, {1, 4, 2}});
	ASSERT_TRUE(s.finalize()) << s.error();
	EXPECT_EQ(list_of(m->vertex_first_index), (std::vector<uint32_t>{1, 2, 0, 0xFFFFFFFF, 4}));
}

TEST(MeshFinalize, FirstSetsBecomeTheMeshAttributes)
{
	Scene s;
	orvo_mesh *m = s.mesh(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	m->vertex_uv.present = true;
	// One value serves all three corners through an index list of zeros, while the colours below
	// have one value per corner through the list 0, 1, 2.
	m->vertex_uv.values = s.values<orvo_vec2>({{0.5, 0.25}});
	m->vertex_uv.indices = orvoi_zero_index_list(s.ctx, 3);
	m->vertex_color.present = true;
	m->vertex_color.values = s.values<orvo_vec4>({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}});
	m->vertex_color.indices = orvoi_consecutive_index_list(s.ctx, 3);
	ASSERT_TRUE(s.finalize()) << s.error();

	// No set was added by hand: one is made from the mesh attribute itself, with an empty name,
	// and shares its index array.
	ASSERT_EQ(m->uv_sets.count, 1u);
	EXPECT_EQ(m->uv_sets[0].name.length, 0u);
	EXPECT_EQ(m->uv_sets[0].vertex_uv.value_reals, 2u);
	ASSERT_EQ(m->color_sets.count, 1u);
	EXPECT_EQ(m->vertex_uv.indices.data, m->uv_sets[0].vertex_uv.indices.data);
	// The sentinels became the shared arrays.
	EXPECT_EQ(list_of(m->vertex_uv.indices), (std::vector<uint32_t>{0, 0, 0}));
	EXPECT_EQ(list_of(m->color_sets[0].vertex_color.indices), (std::vector<uint32_t>{0, 1, 2}));
	// The sentinel only stands for a list that is not built yet, so it must not be left in a
	// finished mesh where a reader would index through it.
	EXPECT_NE(m->vertex_color.indices.data, orvoi_sentinel_index_consecutive);
	EXPECT_EQ(m->vertex_color[2].z, 1.0);
	EXPECT_EQ(m->vertex_uv[1].x, 0.5);
}

TEST(MeshFinalize, MaterialPartsPartitionFaces)
{
	Scene s;
	orvo_mesh *m = s.mesh(1, fixture::box_positions({0, 0, 0}, {1, 1, 1}), {{0, 1, 2}, {0, 2, 3, 1}, {4, 5}, {4, 5, 6}});
	// Material 5 does not exist among the three connected below, so the last face falls back to
	// material 0 and the list becomes 2 0 0 0.
	m->face_material = orvo_list<uint32_t>{s.copy<uint32_t>({2, 0, 0, 5}), 4};
	orvo_node *node = carry(s, 2, 1, 3);
	ASSERT_TRUE(s.finalize()) << s.error();

	ASSERT_EQ(m->materials.count, 3u);
	EXPECT_EQ(m->materials[0], node->materials[0]);
	EXPECT_EQ(list_of(m->face_material), (std::vector<uint32_t>{2, 0, 0, 0}));
	ASSERT_EQ(m->material_parts.count, 3u);
	const std::vector<uint32_t> expected_faces[] = {{1, 2, 3}, {}, {0}};
	// Part 0 holds the quad, the line and the last triangle, 2 + 0 + 1 triangles. Part 1 stays in
	// the list with no faces, so that a part's index is also its material's index.
	const size_t expected_triangles[] = {3, 0, 1};
	size_t total = 0;
	for (uint32_t p = 0; p < 3; p++) {
		const orvo_mesh_part &part = m->material_parts[p];
		EXPECT_EQ(part.index, p);
		EXPECT_EQ(list_of(part.face_indices), expected_faces[p]);
		EXPECT_EQ(part.num_faces, expected_faces[p].size());
		EXPECT_EQ(part.num_triangles, expected_triangles[p]);
		total += part.num_faces;
	}
	EXPECT_EQ(total, m->num_faces);
	EXPECT_EQ(m->material_parts[0].num_line_faces, 1u);
	// The order is not by size: part 2 has one face and comes first because it holds face 0, part
	// 0 follows with face 1, and the unused part 1 is last.
	EXPECT_EQ(list_of(m->parts_by_usage), (std::vector<uint32_t>{2, 0, 1}));
}

TEST(MeshFinalize, MaterialCountsDecidePartsAndFaceMaterial)
{
	struct Case {
		size_t materials;
		bool omit;
		size_t parts;
		std::vector<uint32_t> face_material;
	};
	// Without materials there is still one part covering the whole mesh, but no list of materials
	// per face. Leaving out the parts does not stop the face materials from being corrected: with
	// two materials, 1 7 0 becomes 1 0 0 either way, and with one it becomes all zeros.
	const Case cases[] = {
	    {0, false, 1, {}},
	    {1, false, 1, {0, 0, 0}},
	    {2, false, 2, {1, 0, 0}},
	    {0, true, 0, {}},
	    {1, true, 0, {0, 0, 0}},
	    {2, true, 0, {1, 0, 0}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.materials) + (c.omit ? " omitted" : ""));
		orvo_load_options opts = {};
		opts.omit_material_parts = c.omit;
		Scene s(&opts);
		orvo_mesh *m = s.mesh(1, fixture::box_positions({0, 0, 0}, {1, 1, 1}), {{0, 1, 2}, {1, 2, 3}, {4, 5, 6, 7}});
		m->face_material = orvo_list<uint32_t>{s.copy<uint32_t>({1, 7, 0}), 3};
		carry(s, 2, 1, c.materials);
		ASSERT_TRUE(s.finalize()) << s.error();
		EXPECT_EQ(m->material_parts.count, c.parts);
		EXPECT_EQ(list_of(m->face_material), c.face_material);
		if (c.parts == 1) {
			EXPECT_EQ(list_of(m->material_parts[0].face_indices), (std::vector<uint32_t>{0, 1, 2}));
			// The two triangles and the quad make 1 + 1 + 2 triangles.
			EXPECT_EQ(m->material_parts[0].num_triangles, 4u);
			EXPECT_EQ(list_of(m->parts_by_usage), (std::vector<uint32_t>{0}));
		}
	}
}

TEST(MeshFinalize, MaterialsOfTheMeshExtendShorterNodeLists)
{
	Scene s;
	orvo_mesh *m = s.mesh(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	orvo_element *own_a = s.element(10, ORVO_ELEMENT_MATERIAL, "A");
	orvo_element *own_b = s.element(11, ORVO_ELEMENT_MATERIAL, "B");
	orvo_element *node_mat = s.element(12, ORVO_ELEMENT_MATERIAL, "N");
	s.connect(10, 1);
	s.connect(11, 1);
	orvo_node *with_one = s.node(2, "One");
	orvo_node *without = s.node(3, "None");
	s.connect(12, 2);
	s.connect(1, 2);
	s.connect(1, 3);
	// A node's own materials win slot by slot, and the mesh fills the slots after them from the
	// same positions. The node with N ends up with N B, not N A, and the node without any gets A
	// B. Face materials stay valid on both because the lists are as long as the mesh's.
	ASSERT_TRUE(s.finalize()) << s.error();
	ASSERT_EQ(m->materials.count, 2u);
	EXPECT_EQ(&m->materials[0]->element, own_a);
	ASSERT_EQ(with_one->materials.count, 2u);
	EXPECT_EQ(&with_one->materials[0]->element, node_mat);
	EXPECT_EQ(&with_one->materials[1]->element, own_b);
	ASSERT_EQ(without->materials.count, 2u);
	EXPECT_EQ(&without->materials[1]->element, own_b);
}

TEST(MeshFinalize, ComputedNormalsOfAHardCubePointOutward)
{
	orvo_load_options opts = {};
	opts.compute_missing_normals = true;
	Scene s(&opts);
	orvo_mesh *m = s.mesh(1, fixture::box_positions({-1, -1, -1}, {1, 1, 1}), fixture::box_faces());
	carry(s, 2, 1);
	ASSERT_TRUE(s.finalize()) << s.error();

	ASSERT_TRUE(m->vertex_normal.present);
	EXPECT_TRUE(m->normals_generated);
	// Without smoothing data no corner shares a normal with another, so the six faces of four
	// corners give 24 values.
	EXPECT_EQ(m->vertex_normal.values.count, 24u);
	EXPECT_FALSE(m->vertex_normal.one_per_vertex);
	EXPECT_EQ(m->deformed_normal.values.data, m->vertex_normal.values.data);
	// The zero value in front of the values.
	EXPECT_EQ(m->vertex_normal.values.data[-1].x, 0.0);
	for (const orvo_face &face : m->faces) {
		orvo_vec3 center = {0, 0, 0};
		for (uint32_t k = 0; k < face.num_indices; k++) {
			orvo_vec3 p = m->vertex_position[face.first_index + k];
			// The division by 4 is right for faces of four corners only, which is what the box is
			// made of.
			center = {center.x + p.x / 4, center.y + p.y / 4, center.z + p.z / 4};
		}
		for (uint32_t k = 0; k < face.num_indices; k++) {
			orvo_vec3 n = m->vertex_normal[face.first_index + k];
			EXPECT_NEAR(length(n), 1.0, 1e-12);
			// Face centres of a cube about the origin point along the
			// outward normal.
			EXPECT_NEAR(dot(n, center), 1.0, 1e-12);
		}
	}
}

TEST(MeshFinalize, ComputedNormalsWithoutSmoothingAreNumberedVertexByVertex)
{
	// Without smoothing data every corner gets its own normal: numbered by
	// vertex (each vertex's corners in index order), then the corners no
	// polygon reaches (the line's) in index order, with a zero normal.
	orvo_load_options opts = {};
	opts.compute_missing_normals = true;
	Scene s(&opts);
	orvo_mesh *m = s.mesh(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{2, 0, 1}, {3, 1}, {0, 1, 3, 2}});
	carry(s, 2, 1);
	ASSERT_TRUE(s.finalize()) << s.error();

	const orvo_vertex_vec3 &n = m->vertex_normal;
	ASSERT_TRUE(n.present);
	EXPECT_EQ(n.values.count, 9u);
	EXPECT_FALSE(n.one_per_vertex);
	// Corners: 0-2 the triangle (vertices 2 0 1), 3-4 the line (3 1), 5-8
	// the quad (0 1 3 2). Vertex 0: corners 1 5; vertex 1: 2 6 (the line's
	// corner 4 does not count); vertex 2: 0 8; vertex 3: 7; then 3 and 4.
	EXPECT_EQ(list_of(n.indices), (std::vector<uint32_t>{4, 0, 2, 7, 8, 1, 3, 6, 5}));
	for (uint32_t i = 0; i < 9; i++) {
		orvo_vec3 v = n.values[i];
		// Values 0 to 6 belong to the seven corners of the triangle and the quad, both lying in
		// the plane z = 0 and wound to face +z. Values 7 and 8 are the line's two corners.
		double expected_z = i < 7 ? 1.0 : 0.0;
		EXPECT_EQ(v.x, 0.0) << i;
		EXPECT_EQ(v.y, 0.0) << i;
		EXPECT_EQ(v.z, expected_z) << i;
	}
}

TEST(MeshFinalize, ComputedNormalsOfASmoothCubeAreSharedPerVertex)
{
	orvo_load_options opts = {};
	opts.compute_missing_normals = true;
	Scene s(&opts);
	orvo_mesh *m = s.mesh(1, fixture::box_positions({-1, -1, -1}, {1, 1, 1}), fixture::box_faces());
	// The flags are taken from the scene's own result memory, so the mesh can point at them
	// without the test having to free anything.
	bool *smooth = orvoi_push<bool>(&s.ctx->result, 6);
	for (int i = 0; i < 6; i++) smooth[i] = true;
	m->face_smoothing = orvo_list<bool>{smooth, 6};
	carry(s, 2, 1);
	ASSERT_TRUE(s.finalize()) << s.error();

	EXPECT_EQ(m->vertex_normal.values.count, 8u);
	EXPECT_TRUE(m->vertex_normal.one_per_vertex);
	// Three faces meet at each corner of the cube with normals along x, y and z. Their sum has
	// length sqrt(3), so the shared normal is the corner's position, whose parts are all 1 or -1,
	// divided by that.
	const double d = 1.0 / sqrt(3.0);
	for (size_t i = 0; i < m->num_indices; i++) {
		orvo_vec3 p = m->vertex_position[i];
		orvo_vec3 n = m->vertex_normal[i];
		EXPECT_NEAR(n.x, p.x * d, 1e-12);
		EXPECT_NEAR(n.y, p.y * d, 1e-12);
		EXPECT_NEAR(n.z, p.z * d, 1e-12);
	}
	// With one normal per vertex the numbering is that of the vertices, so both index lists must
	// hold the same numbers.
	EXPECT_EQ(list_of(m->vertex_normal.indices), list_of(m->vertex_indices));
}

TEST(MeshFinalize, SmoothEdgesJoinOnlyAcrossThem)
{
	// Two quads folded along a shared edge; with the shared edge smooth the
	// two corners on each end share a normal, the others stay per face.
	orvo_load_options opts = {};
	opts.compute_missing_normals = true;
	Scene s(&opts);
	orvo_mesh *m = s.mesh(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}},
	                      {{0, 1, 2, 3}, {1, 4, 5, 2}});
	// Edges by index position: the shared edge runs from index 1 to 2 in
	// the first face.
	std::vector<orvo_edge> edges = {{1, 2}, {0, 1}};
	// The shared edge is listed once, by its position in the first face, and must also join the
	// corners of the second face. Entry i of the smoothing flags belongs to entry i of the edges.
	m->edges = orvo_list<orvo_edge>{s.copy(edges), edges.size()};
	bool *smooth = orvoi_push<bool>(&s.ctx->result, 2);
	smooth[0] = true;
	smooth[1] = false;
	m->edge_smoothing = orvo_list<bool>{smooth, 2};
	carry(s, 2, 1);
	ASSERT_TRUE(s.finalize()) << s.error();

	// Eight corners less the two pairs joined on the shared edge leave six normals.
	EXPECT_EQ(m->vertex_normal.values.count, 6u);
	const orvo_vertex_vec3 &n = m->vertex_normal;
	EXPECT_EQ(n.indices[1], n.indices[4]); // vertex 1 in both faces
	EXPECT_EQ(n.indices[2], n.indices[7]); // vertex 2 in both faces
	EXPECT_NE(n.indices[0], n.indices[5]);
	// The floor faces +z, the wall (wound consistently with it) -x.
	orvo_vec3 shared = n[1];
	// Both quads have area 1, so the floor's {0, 0, 1} and the wall's {-1, 0, 0} count equally.
	// Their sum {-1, 0, 1} has length sqrt(2), which makes each part sqrt(0.5) in size.
	EXPECT_NEAR(shared.x, -sqrt(0.5), 1e-12);
	EXPECT_NEAR(shared.z, sqrt(0.5), 1e-12);
	EXPECT_NEAR(n[0].z, 1.0, 1e-12);
	EXPECT_NEAR(n[5].x, -1.0, 1e-12);
}

TEST(MeshFinalize, NormalsAreKeptWhenPresentOrNotAskedFor)
{
	for (bool ask : {false, true}) {
		orvo_load_options opts = {};
		opts.compute_missing_normals = ask;
		Scene s(&opts);
		orvo_mesh *plain = s.mesh(1, fixture::box_positions({0, 0, 0}, {1, 1, 1}), fixture::box_faces());
		orvo_mesh *with = s.mesh(2, fixture::box_positions({0, 0, 0}, {1, 1, 1}), fixture::box_faces());
		with->vertex_normal.present = true;
		// The stored normal is neither of unit length nor different between faces, so reading 7
		// back at the last corner proves that it was neither computed anew nor normalised.
		with->vertex_normal.values = s.values<orvo_vec3>({{0, 0, 7}});
		with->vertex_normal.indices = orvoi_zero_index_list(s.ctx, 24);
		ASSERT_TRUE(s.finalize()) << s.error();
		EXPECT_EQ(plain->vertex_normal.present, ask);
		EXPECT_FALSE(with->normals_generated);
		EXPECT_EQ(with->vertex_normal[23].z, 7.0);
	}
}

TEST(MeshFinalize, FlipWindingReversesEveryIndexList)
{
	Scene s;
	orvo_mesh *m = s.mesh(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2, 3}, {1, 4, 2}});
	m->vertex_uv.present = true;
	m->vertex_uv.values = s.values<orvo_vec2>({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}, {3, 3}});
	m->vertex_uv.indices = orvoi_consecutive_index_list(s.ctx, 7);
	m->vertex_normal.present = true;
	m->vertex_normal.values = s.values<orvo_vec3>({{0, 0, 1}});
	m->vertex_normal.indices = orvoi_zero_index_list(s.ctx, 7);
	m->vertex_crease.present = true;
	m->vertex_crease.values = s.values<double>({0.0, 1.0});
	// Position and crease now point at the same array, which must be reversed only once. A second
	// pass would put the corners back in their old order.
	m->vertex_crease.indices = m->vertex_position.indices; // shares the position list
	std::vector<orvo_edge> edges = {{0, 1}, {4, 5}, {6, 4}};
	m->edges = orvo_list<orvo_edge>{s.copy(edges), edges.size()};
	ASSERT_TRUE(s.finalize()) << s.error();
	// This is the shared list 0, 1, 2 and so on. The uv indices draw on the same kind of list, so
	// reversing them in place would spoil the face list of the material part; the mesh needs its
	// own copy first.
	const uint32_t *shared_consecutive = m->material_parts[0].face_indices.data;

	ASSERT_TRUE(orvoi_flip_winding(s.ctx, m));
	EXPECT_TRUE(m->winding_reversed);
	// Each face keeps its first corner and reverses the rest: 0 1 2 3 becomes 0 3 2 1, and 1 4 2
	// becomes 1 2 4.
	EXPECT_EQ(list_of(m->vertex_indices), (std::vector<uint32_t>{0, 3, 2, 1, 1, 2, 4}));
	EXPECT_EQ(list_of(m->vertex_crease.indices), (std::vector<uint32_t>{0, 3, 2, 1, 1, 2, 4}));
	EXPECT_EQ(list_of(m->uv_sets[0].vertex_uv.indices), (std::vector<uint32_t>{0, 3, 2, 1, 4, 6, 5}));
	EXPECT_EQ(list_of(m->vertex_uv.indices), (std::vector<uint32_t>{0, 3, 2, 1, 4, 6, 5}));
	EXPECT_EQ(list_of(m->vertex_normal.indices), (std::vector<uint32_t>(7, 0)));
	// The shared arrays themselves are untouched.
	for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(shared_consecutive[i], i);
	EXPECT_NE(m->vertex_uv.indices.data, shared_consecutive);
	// The first uses are found again from the new order 0 3 2 1 1 2 4: vertex 1 now first appears
	// at position 3 and vertex 4 at position 6.
	EXPECT_EQ(list_of(m->vertex_first_index), (std::vector<uint32_t>{0, 3, 2, 1, 6}));
	// Edges follow their corners: position 1 moved to 3, 5 to 6, 6 to 5.
	EXPECT_EQ(m->edges[0].a, 0u);
	EXPECT_EQ(m->edges[0].b, 3u);
	EXPECT_EQ(m->edges[1].a, 4u);
	EXPECT_EQ(m->edges[1].b, 6u);
	EXPECT_EQ(m->edges[2].a, 5u);
	EXPECT_EQ(m->edges[2].b, 4u);
}

TEST(MeshFinalize, MissingPositions)
{
	struct Case {
		bool with_indices;
		bool permit;
		bool loads;
	};
	// Corners without positions stop the load unless the option allows them. A mesh with neither
	// corners nor positions loads without the option.
	const Case cases[] = {{true, false, false}, {false, false, true}, {true, true, true}};
	for (const Case &c : cases) {
		orvo_load_options opts = {};
		opts.permit_missing_positions = c.permit;
		Scene s(&opts);
		orvo_mesh *m = s.mesh(1, {}, c.with_indices ? std::vector<std::vector<uint32_t>>{{0, 1, 2}}
		                                            : std::vector<std::vector<uint32_t>>{});
		m->vertex_position.present = false;
		if (!c.with_indices) m->vertex_position.indices = orvoi_empty_list<uint32_t>();
		EXPECT_EQ(s.finalize(), c.loads);
		if (!c.loads) {
			// The one triangle's three corners have nowhere to go.
			EXPECT_EQ(s.error(), "Bad mesh positions");
			// Searching backwards from position 0 can match only at the start, so this tests the
			// beginning of the detail text and leaves the rest open.
			EXPECT_EQ(std::string(s.ctx->error.detail, s.ctx->error.detail_length).rfind("3 corners without positions", 0),
			          0u);
		}
		// This is the mesh without corners: its position attribute is reported as present although
		// it is empty, so code that reads it needs no special case.
		if (c.loads && !c.permit) {
			EXPECT_TRUE(m->vertex_position.present);
			EXPECT_TRUE(m->deformed_position.present);
			EXPECT_TRUE(m->vertex_position.one_per_vertex);
		}
	}
}

TEST(MeshFinalize, MaxFaceTrianglesOfTheScene)
{
	Scene s;
	s.mesh(1, fixture::box_positions({0, 0, 0}, {1, 1, 1}), {{0, 1, 2}});
	s.mesh(2, fixture::box_positions({0, 0, 0}, {1, 1, 1}), {{0, 1, 2, 3, 4, 5}, {0, 1, 2}});
	ASSERT_TRUE(s.finalize()) << s.error();
	// The six-cornered face of the second mesh gives 6 - 2 = 4 triangles. The scene keeps the
	// largest number over its meshes.
	EXPECT_EQ(s.scene()->metadata.max_face_triangles, 4u);
}

TEST(MeshFinalize, FaceGroupsAreNumberedAscending)
{
	Scene s;
	orvo_mesh *m = s.mesh(1, fixture::box_positions({0, 0, 0}, {1, 1, 1}), {{0, 1, 2}, {0, 1, 2, 3}, {4, 5}, {4, 5, 6}});
	ASSERT_TRUE(orvoi_finalize_mesh(&s.ctx->result, &s.ctx->error, m));
	// The list comes in with raw group ids and goes out with positions in the group table. Ids are
	// ordered as signed numbers, so -1 comes before 5 and 7, and 5 -1 5 7 turns into 1 0 1 2.
	m->face_group = orvo_list<uint32_t>{s.copy<uint32_t>({5, (uint32_t)-1, 5, 7}), 4};
	size_t max_consecutive = 0;
	ASSERT_TRUE(orvoi_assign_face_groups(&s.ctx->result, s.ctx, m, &max_consecutive, true));
	ASSERT_EQ(m->face_groups.count, 3u);
	EXPECT_EQ(m->face_groups[0].id, -1);
	EXPECT_EQ(m->face_groups[1].id, 5);
	EXPECT_EQ(m->face_groups[2].id, 7);
	EXPECT_EQ(list_of(m->face_group), (std::vector<uint32_t>{1, 0, 1, 2}));
	ASSERT_EQ(m->face_group_parts.count, 3u);
	EXPECT_EQ(list_of(m->face_group_parts[1].face_indices), (std::vector<uint32_t>{0, 2}));
	EXPECT_EQ(m->face_group_parts[1].num_triangles, 1u);
	EXPECT_EQ(m->face_group_parts[1].num_line_faces, 1u);
	EXPECT_EQ(m->face_group_parts[0].num_triangles, 2u);
	ASSERT_TRUE(s.finalize()) << s.error();
}

TEST(MeshFinalize, SingleFaceGroupUsesTheSharedLists)
{
	Scene s;
	orvo_mesh *m = s.mesh(1, fixture::box_positions({0, 0, 0}, {1, 1, 1}), {{0, 1, 2}, {0, 1, 2, 3}});
	ASSERT_TRUE(orvoi_finalize_mesh(&s.ctx->result, &s.ctx->error, m));
	m->face_group = orvo_list<uint32_t>{s.copy<uint32_t>({9, 9}), 2};
	size_t max_consecutive = 0;
	ASSERT_TRUE(orvoi_assign_face_groups(&s.ctx->result, s.ctx, m, &max_consecutive, true));
	// Both faces are in the one group, so its face list is the run 0, 1 and the reported length is
	// 2. The lists themselves are read only after the scene is finalized, when shared arrays have
	// taken the place of sentinels.
	EXPECT_EQ(max_consecutive, 2u);
	ASSERT_TRUE(s.finalize()) << s.error();
	EXPECT_EQ(list_of(m->face_group), (std::vector<uint32_t>{0, 0}));
	ASSERT_EQ(m->face_group_parts.count, 1u);
	EXPECT_EQ(list_of(m->face_group_parts[0].face_indices), (std::vector<uint32_t>{0, 1}));
	EXPECT_EQ(m->face_group_parts[0].num_triangles, 3u);
}

TEST(MeshFinalize, DeformersConnectedToTheMeshAreListed)
{
	Scene s;
	orvo_mesh *m = s.mesh(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	orvo_element *blend = s.element(2, ORVO_ELEMENT_BLEND_DEFORMER);
	orvo_element *skin = s.element(3, ORVO_ELEMENT_SKIN_DEFORMER);
	// The material is connected to the mesh like the deformers but must not turn up among them.
	// The combined list keeps blend before skin, while the lists by kind hold one each.
	s.element(4, ORVO_ELEMENT_MATERIAL);
	s.connect(2, 1);
	s.connect(3, 1);
	s.connect(4, 1);
	ASSERT_TRUE(s.finalize()) << s.error();
	ASSERT_EQ(m->skin_deformers.count, 1u);
	EXPECT_EQ(m->skin_deformers[0], skin);
	ASSERT_EQ(m->blend_deformers.count, 1u);
	EXPECT_EQ(m->blend_deformers[0], blend);
	EXPECT_EQ(m->cache_deformers.count, 0u);
	ASSERT_EQ(m->deformers.count, 2u);
	EXPECT_EQ(m->deformers[0], blend);
	EXPECT_EQ(m->deformers[1], skin);
}

namespace {

// An OBJ cube of 8 shared corners; faces wound outward, the first three
// with material "red", the rest with "blue".
const char cube_obj[] = "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
                        "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                        "usemtl red\n"
                        "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\n"
                        "usemtl blue\n"
                        "f 3 4 8 7\nf 1 5 8 4\nf 2 3 7 6\n";

// Frees the scene when the test leaves its scope, also when a failed ASSERT returns early. It is
// the only owner, so it must not be copied: both copies would free the same scene.
struct loaded_scene {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	~loaded_scene() { orvo_free_scene(scene); }
};

} // namespace

TEST(MeshFinalize, LoadedObjCubeHasOutwardNormalsAndMaterialParts)
{
	orvo_load_options opts = {};
	opts.compute_missing_normals = true;
	loaded_scene loaded;
	// The array's size includes the closing zero of the string literal, which is not part of the
	// file text.
	loaded.scene = orvo_load_memory(cube_obj, sizeof(cube_obj) - 1, &opts, &loaded.error);
	ASSERT_NE(loaded.scene, nullptr) << loaded.error.message.data;
	ASSERT_EQ(loaded.scene->meshes.count, 1u);
	const orvo_mesh *m = loaded.scene->meshes[0];
	EXPECT_EQ(m->num_faces, 6u);
	EXPECT_EQ(m->num_triangles, 12u);
	EXPECT_EQ(loaded.scene->metadata.max_face_triangles, 2u);
	ASSERT_TRUE(m->vertex_normal.present);
	EXPECT_TRUE(m->normals_generated);
	// The text holds neither normals nor smoothing, so the eight shared corners get one normal for
	// each face they touch, 6 * 4 in all.
	EXPECT_EQ(m->vertex_normal.values.count, 24u);
	for (const orvo_face &face : m->faces) {
		orvo_vec3 center = {0, 0, 0};
		for (uint32_t k = 0; k < face.num_indices; k++) {
			orvo_vec3 p = m->vertex_position[face.first_index + k];
			center = {center.x + p.x / 4, center.y + p.y / 4, center.z + p.z / 4};
		}
		for (uint32_t k = 0; k < face.num_indices; k++) {
			EXPECT_NEAR(dot(m->vertex_normal[face.first_index + k], center), 1.0, 1e-12);
		}
	}

	// The materials come in the order the text first uses them, red before blue, and the faces
	// split three and three. Each half has three quads, hence 6 triangles.
	ASSERT_EQ(m->materials.count, 2u);
	EXPECT_STREQ(m->materials[0]->element.name.data, "red");
	ASSERT_EQ(m->material_parts.count, 2u);
	EXPECT_EQ(list_of(m->material_parts[0].face_indices), (std::vector<uint32_t>{0, 1, 2}));
	EXPECT_EQ(list_of(m->material_parts[1].face_indices), (std::vector<uint32_t>{3, 4, 5}));
	EXPECT_EQ(m->material_parts[1].num_triangles, 6u);
	EXPECT_EQ(list_of(m->face_material), (std::vector<uint32_t>{0, 0, 0, 1, 1, 1}));
	// The text names no objects, yet the mesh must be carried by one node, which also lists both
	// materials.
	ASSERT_EQ(m->element.instance_nodes.count, 1u);
	EXPECT_EQ(m->element.instance_nodes[0]->mesh, m);
	EXPECT_EQ(m->element.instance_nodes[0]->materials.count, 2u);
}
