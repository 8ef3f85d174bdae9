// Mesh geometry: polygons from the index list, edges, layers with their
// mapping modes, index repair and the repairs of short or missing arrays.

#include "fbx_content_fixtures.h"

using namespace fx;

namespace {

// Coordinates are flat x, y, z triples. The four quad vertices go round the unit square in order,
// so the index list {0, 1, 2, -4} walks its outline as one face. The triangle array holds vertices
// 0 to 2, so its highest valid closing entry is -3.
const std::vector<double> quad_positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::vector<double> triangle_positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// A scene with one node carrying the given mesh object (id 200).
Bytes mesh_scene(Node mesh)
{
	// Connections are written child first, then parent: the geometry hangs on node 100, and node
	// 100 on id 0. The mesh passed in must carry id 200, or the second connection would name an
	// object that is not in the scene.
	Scene7 s;
	s.objects = {model7(100, "Node", "Mesh"), std::move(mesh)};
	s.connections = {oo(100, 0), oo(200, 100)};
	return s.build();
}

Bytes mesh_scene(const std::vector<double> &positions, const std::vector<int32_t> &indices,
                 std::vector<Node> extra = {})
{
	return mesh_scene(mesh7(200, "Mesh", positions, indices, std::move(extra)));
}

// The same with three materials on the node, so that material numbers 0 to
// 2 are kept by the scene.
Bytes mesh_scene_with_materials(const std::vector<double> &positions, const std::vector<int32_t> &indices,
                                std::vector<Node> extra)
{
	// Materials get ids 300 to 302, clear of the node and mesh ids, and are connected in the order
	// Mat0, Mat1, Mat2. A face material number above 2 therefore has no material on this node.
	Scene7 s;
	s.objects = {model7(100, "Node", "Mesh"), mesh7(200, "Mesh", positions, indices, std::move(extra))};
	s.connections = {oo(100, 0), oo(200, 100)};
	for (int i = 0; i < 3; i++) {
		std::string name = "Mat" + std::to_string(i);
		s.objects.push_back(node("Material", {fbxw::L(300 + i), fbxw::S(bin_name(name, "Material")), fbxw::S("")}));
		s.connections.push_back(oo(300 + i, 100));
	}
	return s.build();
}

// Returns null both when the load failed and when the scene does not hold exactly one mesh, so
// each caller asserts on the result before reading it. The pointer comes out of the scene in
// `load`, so callers keep that Load in scope while they use the mesh.
const orvo_mesh *only_mesh(const Load &load)
{
	if (!load.scene || load.scene->meshes.count != 1) return nullptr;
	return load.scene->meshes[0];
}

// Copies the library's list into a std::vector so that whole lists can be compared with one
// EXPECT_EQ.
std::vector<uint32_t> list_of(orvo_uint32_list list) { return std::vector<uint32_t>(list.begin(), list.end()); }

// Takes the indices of an attribute, one per face corner, and not its values. Comparing these
// shows how a mapping mode was expanded even where several corners share a value.
std::vector<uint32_t> attribute_indices(const orvo_vertex_vec3 &attrib)
{
	return std::vector<uint32_t>(attrib.indices.begin(), attrib.indices.end());
}

// Searches in list order and returns null when no warning of that kind was recorded. It reads
// through `scene` at once, so it may only be called after the load is known to have succeeded.
const orvo_warning *first_warning(const orvo_scene *scene, orvo_warning_kind kind)
{
	for (const orvo_warning &w : scene->metadata.warning_list) {
		if (w.kind == kind) return &w;
	}
	return nullptr;
}

} // namespace

// -- Polygons -------------------------------------------------------------------------

struct PolygonCase {
	const char *what;
	size_t num_vertices;
	std::vector<int32_t> indices;
	// Sets strict_parsing for the load; the unclosed triangle appears once with each setting
	// because the outcome depends on it.
	bool strict;
	bool loads;
	// Expected corners with the closing mark decoded. For rows with `loads` false this and the
	// fields after it are never compared.
	std::vector<uint32_t> vertex_indices;
	std::vector<std::pair<uint32_t, uint32_t>> faces; // first index, corners
	// A face of n corners counts as n - 2 triangles from three corners up; faces with two corners
	// count as lines and those with one as points.
	size_t num_triangles, max_face_triangles, num_line_faces, num_point_faces;
};

// A negative entry closes a polygon and stores its vertex as -v - 1, so -3 is vertex 2 and -1 is
// vertex 0. In the mixed row, -1 alone is a point, 0 1 2 -4 a quad and 0 1 2 3 -5 a pentagon: 0 +
// 2 + 3 = 5 triangles, at most 3 in one face. In the out of range row, -5 decodes to vertex 4
// while only 0 to 3 exist; -1000 decodes to 999.
static const PolygonCase polygon_cases[] = {
	{"closed triangle", 3, {0, 1, -3}, false, true, {0, 1, 2}, {{0, 3}}, 1, 1, 0, 0},
	{"unclosed triangle is closed", 3, {0, 1, 2}, false, true, {0, 1, 2}, {{0, 3}}, 1, 1, 0, 0},
	{"unclosed triangle, strict", 3, {0, 1, 2}, true, false, {}, {}, 0, 0, 0, 0},
	{"two lines", 5, {0, -2, 3, -5}, false, true, {0, 1, 3, 4}, {{0, 2}, {2, 2}}, 0, 0, 2, 0},
	{"vertex out of range", 4, {0, -2, 3, -5}, false, false, {}, {}, 0, 0, 0, 0},
	{"point, quad and pentagon", 5, {-1, 0, 1, 2, -4, 0, 1, 2, 3, -5}, false, true,
	 {0, 0, 1, 2, 3, 0, 1, 2, 3, 4}, {{0, 1}, {1, 4}, {5, 5}}, 5, 3, 0, 1},
	{"negative vertex", 3, {0, -1000, -3}, false, false, {}, {}, 0, 0, 0, 0},
};

TEST(FbxMesh, PolygonIndexListBecomesFaces)
{
	for (const PolygonCase &c : polygon_cases) {
		std::vector<double> positions(c.num_vertices * 3, 0.0);
		// Each coordinate equals its place in the array, so a shifted or shortened copy would show
		// up in the check of the last vertex below.
		for (size_t i = 0; i < positions.size(); i++) positions[i] = (double)i;
		orvo_load_options opts = {};
		opts.strict_parsing = c.strict;
		Load load(mesh_scene(positions, c.indices), &opts);
		if (!c.loads) {
			EXPECT_FALSE(load.scene) << c.what;
			continue;
		}
		const orvo_mesh *mesh = only_mesh(load);
		ASSERT_TRUE(mesh) << c.what << ": " << load.message();
		EXPECT_EQ(list_of(mesh->vertex_indices), c.vertex_indices) << c.what;
		EXPECT_EQ(mesh->num_indices, c.vertex_indices.size()) << c.what;
		EXPECT_EQ(mesh->num_vertices, c.num_vertices) << c.what;
		// This has to be an ASSERT: the loop below indexes mesh->faces by the expected count and
		// would read past the end if there were fewer faces.
		ASSERT_EQ(mesh->faces.count, c.faces.size()) << c.what;
		EXPECT_EQ(mesh->num_faces, c.faces.size()) << c.what;
		for (size_t f = 0; f < c.faces.size(); f++) {
			EXPECT_EQ(mesh->faces[f].first_index, c.faces[f].first) << c.what << " face " << f;
			EXPECT_EQ(mesh->faces[f].num_indices, c.faces[f].second) << c.what << " face " << f;
		}
		EXPECT_EQ(mesh->num_triangles, c.num_triangles) << c.what;
		EXPECT_EQ(mesh->max_face_triangles, c.max_face_triangles) << c.what;
		EXPECT_EQ(mesh->num_line_faces, c.num_line_faces) << c.what;
		EXPECT_EQ(mesh->num_point_faces, c.num_point_faces) << c.what;
		EXPECT_TRUE(mesh->vertex_position.present);
		// The last z is the last coordinate written: with five vertices there are 15 values, and
		// vertex 4 must have z = 14.
		EXPECT_EQ(mesh->vertices[c.num_vertices - 1].z, (double)(c.num_vertices * 3 - 1)) << c.what;
	}
}

TEST(FbxMesh, PositionsWithoutPolygonsGiveAnEmptyMesh)
{
	// Built by hand instead of with mesh7, so that the geometry has vertex positions and no
	// polygon index array at all.
	Node mesh = node("Geometry", {fbxw::L(200), fbxw::S(bin_name("Mesh", "Geometry")), fbxw::S("Mesh")},
	                 {vertices(quad_positions)});
	orvo_load_options opts = {};
	opts.permit_missing_positions = true;
	Load load(mesh_scene(mesh), &opts);
	const orvo_mesh *m = only_mesh(load);
	ASSERT_TRUE(m) << load.message();
	EXPECT_EQ(m->num_vertices, 4u);
	EXPECT_EQ(m->num_faces, 0u);
	EXPECT_EQ(m->num_indices, 0u);
	EXPECT_TRUE(m->vertex_position.present);
	// The attribute is present because there are values, yet it has no indices because there are
	// no corners. Code that walks corners must go by num_indices and not by `present`.
	EXPECT_EQ(m->vertex_position.indices.count, 0u);
}

// Positions and polygon indices are what the mesh is made of: damage there
// fails the load, naming the array and the geometry (or, for values the
// parser rejects, the array's place in the file).
TEST(FbxMesh, MalformedGeometryArraysFailTheLoad)
{
	struct Case {
		Node mesh;
		const char *message;
		const char *detail;
		const char *tail = nullptr; // set: `detail` is the head, an offset in between
	};
	// Ten reals make three vertices and leave one over. The two middle groups store a string where
	// an array of numbers belongs, so the values themselves are refused. In the last one -4
	// decodes to vertex 3, one past the end of a three-vertex mesh; "entry 2" counts from zero.
	const Case cases[] = {
		{mesh7(200, "Mesh", {0, 0, 0, 1, 0, 0, 0, 1, 0, 5}, {0, 1, -3}), "Bad mesh positions",
		 "Vertices: 10 reals, not a multiple of 3 in geometry \"Mesh\""},
		{node("Geometry", {fbxw::L(200), fbxw::S(bin_name("Mesh", "Geometry")), fbxw::S("Mesh")},
		      {node("Vertices", {fbxw::S("0,0,0")}), polygon_indices({0, 1, -3})}),
		 "Bad value type", "value type code 83 where a number belongs at byte ", " in Objects/Geometry/Vertices"},
		{node("Geometry", {fbxw::L(200), fbxw::S(bin_name("Mesh", "Geometry")), fbxw::S("Mesh")},
		      {vertices(triangle_positions), node("PolygonVertexIndex", {fbxw::S("0,1,-3")})}),
		 "Bad value type", "value type code 83 where a number belongs at byte ",
		 " in Objects/Geometry/PolygonVertexIndex"},
		{mesh7(200, "Mesh", triangle_positions, {0, 1, -4}), "Bad polygon indices",
		 "PolygonVertexIndex: entry 2 names vertex 3 of 3 in geometry \"Mesh\""},
	};
	for (const Case &c : cases) {
		Load load(mesh_scene(c.mesh));
		EXPECT_FALSE(load.scene) << c.detail;
		EXPECT_EQ(load.error.code, ORVO_ERROR_UNKNOWN) << c.detail;
		EXPECT_EQ(load.message(), c.message);
		std::string detail = load.detail();
		if (!c.tail) {
			EXPECT_EQ(detail, c.detail);
			continue;
		}
		std::string head = c.detail, tail = c.tail;
		// Requires at least one character between head and tail. It also keeps the length
		// subtraction below from wrapping round, since these sizes are unsigned.
		ASSERT_GT(detail.size(), head.size() + tail.size()) << detail;
		EXPECT_EQ(detail.substr(0, head.size()), head);
		EXPECT_EQ(detail.substr(detail.size() - tail.size()), tail);
		std::string offset = detail.substr(head.size(), detail.size() - head.size() - tail.size());
		// The offset depends on the byte layout of the built file, so it is only required to
		// consist of digits.
		EXPECT_EQ(offset.find_first_not_of("0123456789"), std::string::npos) << detail;
	}
}

// A layer the mesh can do without whose data does not fit its mapping is
// dropped: the mesh loads without it and a warning names the layer and the
// reason. Under strict parsing the same reason fails the load.
TEST(FbxMesh, DamagedOptionalLayersAreDropped)
{
	struct Case {
		Node layer;
		const char *reason; // "<layer>: <what>"
		// A plain function pointer, which a lambda converts to only if it captures nothing; the
		// checks below must work from the mesh argument alone.
		bool (*absent)(const orvo_mesh *);
	};
	auto no_normals = [](const orvo_mesh *m) { return !m->vertex_normal.present; };
	// Dropping the data does not remove the set: one UV set remains in the list, and only its
	// attribute is marked absent. Colours behave in the same way.
	auto no_uvs = [](const orvo_mesh *m) { return m->uv_sets.count == 1 && !m->uv_sets[0].vertex_uv.present; };
	auto no_colors = [](const orvo_mesh *m) {
		return m->color_sets.count == 1 && !m->color_sets[0].vertex_color.present;
	};
	auto no_crease = [](const orvo_mesh *m) { return !m->vertex_crease.present; };
	// Face materials fall back to 0 for each face when the layer is gone, so absence shows as
	// zeros here and not as an empty list.
	auto no_materials = [](const orvo_mesh *m) {
		for (uint32_t index : m->face_material) {
			if (index != 0) return false;
		}
		return true;
	};
	auto no_holes = [](const orvo_mesh *m) { return m->face_hole.count == 0; };
	auto no_groups = [](const orvo_mesh *m) { return m->face_group.count == 0; };
	// Tangents and binormals are stored inside UV sets, and the files that use this check contain
	// no UV layer. There is nothing on the mesh to inspect, so those rows rest on the warning and
	// the strict error.
	auto any = [](const orvo_mesh *) { return true; };
	// Value counts must divide by the component count: 3 for directions, 2 for UVs, 4 for colours.
	// The ByVertice row shows that the size is checked even when an index array is supplied. In
	// the polygon group row the mapping mode is an integer where a string is expected, which is
	// reported just like a mode that is not there.
	const Case cases[] = {
		{layer("LayerElementNormal", "ByPolygonVertex", "Normals", {0, 0, 1, 0}),
		 "LayerElementNormal: Normals: 4 reals, not a multiple of 3", no_normals},
		{layer("LayerElementNormal", "ByVertice", "Normals", {0, 0, 1, 0, 0, 1, 0, 0}, "NormalsIndex", {0, 1, 2}),
		 "LayerElementNormal: Normals: 8 reals, not a multiple of 3", no_normals},
		{layer("LayerElementUV", "ByPolygonVertex", "UV", {0, 0, 1}), "LayerElementUV: UV: 3 reals, not a multiple of 2",
		 no_uvs},
		{layer("LayerElementColor", "ByPolygonVertex", "Colors", {1, 0, 0, 1, 0, 1}),
		 "LayerElementColor: Colors: 6 reals, not a multiple of 4", no_colors},
		{layer("LayerElementTangent", "ByPolygonVertex", "Tangents", {1, 0}),
		 "LayerElementTangent: Tangents: 2 reals, not a multiple of 3", any},
		{layer("LayerElementBinormal", "ByPolygonVertex", "Binormals", {1, 0, 0, 1}),
		 "LayerElementBinormal: Binormals: 4 reals, not a multiple of 3", any},
		{node("LayerElementMaterial", {fbxw::I(0)},
		      {node("MappingInformationType", {fbxw::S("AllSame")}), node("Materials", {fbxw::array<int32_t>('i', {})})}),
		 "LayerElementMaterial: mapping \"AllSame\" without \"Materials\"", no_materials},
		{node("LayerElementHole", {fbxw::I(0)}, {node("Hole", {fbxw::array<uint8_t>('b', {1})})}),
		 "LayerElementHole: no mapping mode", no_holes},
		{node("LayerElementPolygonGroup", {fbxw::I(0)},
		      {node("MappingInformationType", {fbxw::I(3)}), node("PolygonGroup", {fbxw::array<int32_t>('i', {1})})}),
		 "LayerElementPolygonGroup: no mapping mode", no_groups},
	};
	auto no_crease_case = no_crease; // vertex creases have one real per value: never misfit
	(void)no_crease_case;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.reason);
		Bytes file = mesh_scene(triangle_positions, {0, 1, -3}, {c.layer});
		Load load(file);
		const orvo_mesh *mesh = only_mesh(load);
		ASSERT_TRUE(mesh) << load.message() << " (" << load.detail() << ")";
		EXPECT_EQ(mesh->num_faces, 1u);
		EXPECT_EQ(mesh->num_triangles, 1u);
		EXPECT_TRUE(c.absent(mesh));
		std::string reason = c.reason;
		// Only the first ": " separates layer and cause; later ones belong to the cause.
		// "LayerElementUV: UV: 3 reals, not a multiple of 2" becomes "LayerElementUV dropped, UV:
		// 3 reals, not a multiple of 2", where colon + 2 steps over the colon and the space.
		size_t colon = reason.find(": ");
		const std::string expected_warning =
		    "Missing geometry data: " + reason.substr(0, colon) + " dropped, " + reason.substr(colon + 2);
		const orvo_warning *w = first_warning(load.scene, ORVO_WARN_GEOMETRY_DATA_MISSING);
		ASSERT_TRUE(w);
		EXPECT_EQ(str(w->text), expected_warning);
		// The warning must point at the mesh that lost the layer, so that it can be traced in a
		// scene with several meshes.
		EXPECT_EQ(w->element_id, mesh->element.element_id);

		// The very same bytes are loaded again, so the strict option alone accounts for the
		// different outcome.
		orvo_load_options strict = {};
		strict.strict_parsing = true;
		Load strict_load(file, &strict);
		EXPECT_FALSE(strict_load.scene);
		EXPECT_EQ(strict_load.message(), "Bad mesh layer");
		EXPECT_EQ(strict_load.detail(), reason + " in geometry \"Mesh\"");
	}
}

TEST(FbxMesh, SkipGeometryLeavesMeshEmpty)
{
	orvo_load_options opts = {};
	opts.skip_geometry = true;
	Load load(mesh_scene(quad_positions, {0, 1, 2, -4}), &opts);
	const orvo_mesh *mesh = only_mesh(load);
	// The mesh element itself must still be there: skipping geometry empties it but does not
	// remove it from the scene.
	ASSERT_TRUE(mesh) << load.message();
	EXPECT_EQ(mesh->num_faces, 0u);
	EXPECT_EQ(mesh->num_vertices, 0u);
}

// -- Edges ------------------------------------------------------------------------------

TEST(FbxMesh, EdgesNameTheFollowingCornerOfTheirPolygon)
{
	// Entries are corner positions in the index list, not vertex numbers, and so are `a` and `b`
	// of the resulting edges. The corners here use vertices 0 1 2 1 3 2, so the edge 4 -> 5 joins
	// vertices 3 and 2.
	Node edges = node("Edges", {fbxw::array<int32_t>('i', {0, 2, 4, 6, 99, -1})});
	Load load(mesh_scene({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, -3, 1, 3, -3}, {edges}));
	const orvo_mesh *mesh = only_mesh(load);
	ASSERT_TRUE(mesh) << load.message();
	std::vector<std::pair<uint32_t, uint32_t>> got;
	for (const orvo_edge &e : mesh->edges) got.push_back({e.a, e.b});
	// 0 -> 1; 2 ends the first triangle -> 0; 4 -> 5; 5 would end the second
	// triangle; 6, 99 and -1 lie outside the index space and are dropped.
	EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {2, 0}, {4, 5}}));
	EXPECT_EQ(mesh->num_edges, 3u);

	// The last corner of the second triangle must wrap to corner 3, where its own polygon starts.
	// Wrapping to 0 or running on to 6 would both leave the polygon.
	Node last = node("Edges", {fbxw::array<int32_t>('i', {5})});
	Load load2(mesh_scene({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, -3, 1, 3, -3}, {last}));
	const orvo_mesh *mesh2 = only_mesh(load2);
	ASSERT_TRUE(mesh2) << load2.message();
	ASSERT_EQ(mesh2->edges.count, 1u);
	EXPECT_EQ(mesh2->edges[0].a, 5u);
	EXPECT_EQ(mesh2->edges[0].b, 3u);

	// Three corners are numbered 0 to 2, so entry 3 is out of range. The loads above drop such
	// entries quietly; strict parsing turns the same condition into a failed load.
	orvo_load_options strict = {};
	strict.strict_parsing = true;
	Load load3(mesh_scene(triangle_positions, {0, 1, -3}, {node("Edges", {fbxw::array<int32_t>('i', {3})})}), &strict);
	EXPECT_FALSE(load3.scene);
}

// -- Per-corner layers --------------------------------------------------------------------

TEST(FbxMesh, NormalsByPolygonVertexUseTheSequenceOrClampMissingCorners)
{
	// Four normals for four corners and no index array, so corner c takes value c. The last normal
	// has z = 2 to tell it apart from the others.
	Load full(mesh_scene(quad_positions, {0, 1, 2, -4},
	                     {layer("LayerElementNormal", "ByPolygonVertex", "Normals",
	                            {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 2})}));
	const orvo_mesh *mesh = only_mesh(full);
	ASSERT_TRUE(mesh) << full.message();
	ASSERT_TRUE(mesh->vertex_normal.present);
	EXPECT_EQ(attribute_indices(mesh->vertex_normal), (std::vector<uint32_t>{0, 1, 2, 3}));
	EXPECT_EQ(mesh->vertex_normal[3].z, 2.0);
	EXPECT_EQ(count_warnings(full.scene, ORVO_WARN_INDEX_CLAMPED), 0u);

	// Two normals for four corners: corners 2 and 3 would need values 2 and 3, and both are
	// clamped to value 1, the last one. The two repairs are gathered into one warning with a
	// repeat count of 2.
	Load few(mesh_scene(quad_positions, {0, 1, 2, -4},
	                    {layer("LayerElementNormal", "ByPolygonVertex", "Normals", {0, 0, 1, 0, 0, 2})}));
	mesh = only_mesh(few);
	ASSERT_TRUE(mesh) << few.message();
	EXPECT_EQ(attribute_indices(mesh->vertex_normal), (std::vector<uint32_t>{0, 1, 1, 1}));
	const orvo_warning *w = first_warning(few.scene, ORVO_WARN_INDEX_CLAMPED);
	ASSERT_TRUE(w);
	EXPECT_EQ(str(w->text), "Clamped index");
	EXPECT_EQ(w->repeat_count, 2u);
	EXPECT_EQ(w->element_id, mesh->element.element_id);
}

TEST(FbxMesh, NormalsByVertexFollowTheVertices)
{
	std::vector<double> cube;
	// The bits of the vertex number are its coordinates: vertex 5 is binary 101 and lies at (1, 0,
	// 1).
	for (int i = 0; i < 8; i++) {
		cube.push_back(i & 1);
		cube.push_back((i >> 1) & 1);
		cube.push_back((i >> 2) & 1);
	}
	std::vector<int32_t> faces = {0, 1, 3, -3, 4, 5, 7, -7, 0, 4, 6, -3};
	std::vector<double> normals(24, 0.0);
	// The x of each normal is its vertex number, so a looked-up normal tells which vertex it came
	// from.
	for (int i = 0; i < 8; i++) normals[i * 3] = i;
	// Both spellings of the mode occur in files and must give the same mapping.
	for (const char *mode : {"ByVertice", "ByVertex"}) {
		Load load(mesh_scene(cube, faces, {layer("LayerElementNormal", mode, "Normals", normals)}));
		const orvo_mesh *mesh = only_mesh(load);
		ASSERT_TRUE(mesh) << load.message();
		EXPECT_TRUE(mesh->vertex_normal.one_per_vertex) << mode;
		// With one value per vertex and no index array, the value index of a corner is simply its
		// vertex index.
		EXPECT_EQ(attribute_indices(mesh->vertex_normal), list_of(mesh->vertex_indices)) << mode;
		EXPECT_EQ(mesh->vertex_normal[5].x, 5.0) << mode; // corner 5 uses vertex 5
	}

	// With an index array per vertex, corners take the entry of their vertex.
	Load indexed(mesh_scene(cube, faces,
	                        {layer("LayerElementNormal", "ByVertice", "Normals", {1, 0, 0, 2, 0, 0}, "NormalsIndex",
	                               {0, 1, 0, 1, 0, 1, 0, 1})}));
	const orvo_mesh *mesh = only_mesh(indexed);
	ASSERT_TRUE(mesh) << indexed.message();
	// The index array alternates 0, 1 over the vertices, so the entry for vertex v is v & 1.
	// Corner 2 uses vertex 3 and gets 1; reading the array by corner number would give 0.
	for (size_t i = 0; i < mesh->num_indices; i++) {
		EXPECT_EQ(mesh->vertex_normal.indices[i], mesh->vertex_indices[i] & 1u) << "corner " << i;
	}
}

TEST(FbxMesh, PerPolygonAttributesSpreadOverTheirCorners)
{
	// Two triangles: corners 0 to 2 belong to face 0 and corners 3 to 5 to face 1.
	std::vector<double> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
	std::vector<int32_t> faces = {0, 1, -3, 1, 3, -3};
	// Two values, no index array: corner c gets its face number.
	Load plain(mesh_scene(positions, faces,
	                      {layer("LayerElementNormal", "ByPolygon", "Normals", {0, 0, 1, 0, 0, -1})}));
	const orvo_mesh *mesh = only_mesh(plain);
	ASSERT_TRUE(mesh) << plain.message();
	EXPECT_EQ(attribute_indices(mesh->vertex_normal), (std::vector<uint32_t>{0, 0, 0, 1, 1, 1}));

	// An index array per face.
	Load indexed(mesh_scene(positions, faces,
	                        {layer("LayerElementNormal", "ByPolygon", "Normals", {0, 0, 1, 0, 0, -1}, "NormalsIndex",
	                               {1, 0})}));
	mesh = only_mesh(indexed);
	ASSERT_TRUE(mesh) << indexed.message();
	// The index array {1, 0} swaps the two normals, which separates a lookup through it from using
	// the face number directly.
	EXPECT_EQ(attribute_indices(mesh->vertex_normal), (std::vector<uint32_t>{1, 1, 1, 0, 0, 0}));

	// AllSame: every corner uses the first value.
	Load same(mesh_scene(positions, faces, {layer("LayerElementNormal", "AllSame", "Normals", {0, 0, 1})}));
	mesh = only_mesh(same);
	ASSERT_TRUE(mesh) << same.message();
	EXPECT_EQ(attribute_indices(mesh->vertex_normal), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
}

TEST(FbxMesh, BadMappingModeIsIgnoredWithAWarning)
{
	// ByEdge is not accepted for normals, which are stored per corner, and mode names are matched
	// with their case, so a lower-case first letter is enough to reject the UV layer. Neither
	// fails the load.
	Load load(mesh_scene(triangle_positions, {0, 1, -3},
	                     {layer("LayerElementNormal", "ByEdge", "Normals", {0, 0, 1}),
	                      layer("LayerElementUV", "byPolygonVertex", "UV", {0, 0, 1, 0, 0, 1})}));
	const orvo_mesh *mesh = only_mesh(load);
	ASSERT_TRUE(mesh) << load.message();
	EXPECT_FALSE(mesh->vertex_normal.present);
	// The UV set stays in the list even though its data was ignored.
	ASSERT_EQ(mesh->uv_sets.count, 1u);
	EXPECT_FALSE(mesh->uv_sets[0].vertex_uv.present);
	std::vector<std::string> texts;
	for (const orvo_warning &w : load.scene->metadata.warning_list) {
		if (w.kind == ORVO_WARN_MAPPING_MODE_BAD) texts.push_back(str(w.text));
	}
	EXPECT_EQ(texts, (std::vector<std::string>{"Ignoring geometry 'Normals' with bad mapping mode 'ByEdge'",
	                                          "Ignoring geometry 'UV' with bad mapping mode 'byPolygonVertex'"}));
}

TEST(FbxMesh, FirstNormalLayerWins)
{
	Load load(mesh_scene(triangle_positions, {0, 1, -3},
	                     {layer("LayerElementNormal", "AllSame", "Normals", {0, 0, 1}),
	                      layer("LayerElementNormal", "AllSame", "Normals", {0, 0, -1})}));
	const orvo_mesh *mesh = only_mesh(load);
	ASSERT_TRUE(mesh) << load.message();
	// The two layers differ only in the sign of z, so 1.0 shows that the first one in the file was
	// kept and not overwritten.
	EXPECT_EQ(mesh->vertex_normal[0].z, 1.0);
}

TEST(FbxMesh, UvAndColorSetsAreNamedAndSortedByIndex)
{
	// Takes the node by value and returns the changed copy, so that a Name child can be added
	// inside the scene expression below.
	auto named = [](Node n, const std::string &name) {
		n.children.push_back(node("Name", {fbxw::S(name)}));
		return n;
	};
	// The layer with index 1 is written before the one with index 0, so file order and index order
	// disagree and the sorting becomes visible.
	Load load(mesh_scene(triangle_positions, {0, 1, -3},
	                     {named(layer("LayerElementUV", "ByPolygonVertex", "UV", {0, 0, 1, 0, 0, 1}, "", {}, 1), "second"),
	                      named(layer("LayerElementUV", "ByPolygonVertex", "UV", {0, 0, 0.5, 0, 0, 0.5}, "UVIndex",
	                                  {2, 1, 0}, 0),
	                            "first"),
	                      layer("LayerElementColor", "ByPolygonVertex", "Colors", {1, 0, 0, 1}, "ColorIndex",
	                            {0, 0, 0})}));
	const orvo_mesh *mesh = only_mesh(load);
	ASSERT_TRUE(mesh) << load.message();
	ASSERT_EQ(mesh->uv_sets.count, 2u);
	EXPECT_EQ(str(mesh->uv_sets[0].name), "first");
	EXPECT_EQ(mesh->uv_sets[0].index, 0u);
	EXPECT_EQ(str(mesh->uv_sets[1].name), "second");
	EXPECT_EQ(mesh->uv_sets[0].vertex_uv.values.count, 3u);
	EXPECT_EQ(mesh->uv_sets[0].vertex_uv.indices[0], 2u);
	// Corner 0 goes through index 2 to the third UV pair, (0, 0.5). Without the index array it
	// would get (0, 0).
	EXPECT_EQ(mesh->uv_sets[0].vertex_uv[0].y, 0.5);
	ASSERT_EQ(mesh->color_sets.count, 1u);
	// A layer without a Name child gets an empty name.
	EXPECT_EQ(str(mesh->color_sets[0].name), "");
	// One colour serves all three corners through the index array {0, 0, 0}.
	EXPECT_EQ(mesh->color_sets[0].vertex_color[2].x, 1.0);
}

TEST(FbxMesh, TangentLayersJoinTheUvSetTheLayerRecordsName)
{
	// The layer record ties together one layer of each kind by typed index: UV 0, tangent 1 and
	// binormal 0. The tangent number differs from the UV number on purpose, so pairing layers by
	// equal index would pick the wrong tangents.
	Node layer0 = node("Layer", {fbxw::I(0)},
	                   {node("LayerElement", {}, {node("Type", {fbxw::S("LayerElementUV")}), node("TypedIndex", {fbxw::I(0)})}),
	                    node("LayerElement", {},
	                         {node("Type", {fbxw::S("LayerElementTangent")}), node("TypedIndex", {fbxw::I(1)})}),
	                    node("LayerElement", {},
	                         {node("Type", {fbxw::S("LayerElementBinormal")}), node("TypedIndex", {fbxw::I(0)})})});
	Load load(mesh_scene(triangle_positions, {0, 1, -3},
	                     {layer("LayerElementUV", "ByPolygonVertex", "UV", {0, 0, 1, 0, 0, 1}),
	                      layer("LayerElementTangent", "AllSame", "Tangents", {1, 0, 0}, "", {}, 0),
	                      layer("LayerElementTangent", "AllSame", "Tangents", {0, 1, 0}, "", {}, 1),
	                      layer("LayerElementBinormal", "AllSame", "Binormals", {0, 0, 1}, "", {}, 0), layer0}));
	const orvo_mesh *mesh = only_mesh(load);
	ASSERT_TRUE(mesh) << load.message();
	ASSERT_EQ(mesh->uv_sets.count, 1u);
	const orvo_uv_set &set = mesh->uv_sets[0];
	ASSERT_TRUE(set.vertex_tangent.present);
	EXPECT_EQ(set.vertex_tangent[0].y, 1.0); // typed index 1
	ASSERT_TRUE(set.vertex_binormal.present);
	EXPECT_EQ(set.vertex_binormal[0].z, 1.0);
}

TEST(FbxMesh, WArraysNeedTheOptionAndTheRightSize)
{
	// Adds a NormalsW array to a layer of three normals; W has to supply one number per normal.
	auto with_w = [](std::vector<double> w) {
		Node n = layer("LayerElementNormal", "ByPolygonVertex", "Normals", {0, 0, 1, 0, 0, 1, 0, 0, 1});
		n.children.push_back(node("NormalsW", {fbxw::array<double>('d', w)}));
		return n;
	};
	orvo_load_options opts = {};
	opts.keep_vertex_w = true;
	Load good(mesh_scene(triangle_positions, {0, 1, -3}, {with_w({1, 1, 0.5})}), &opts);
	const orvo_mesh *mesh = only_mesh(good);
	ASSERT_TRUE(mesh) << good.message();
	ASSERT_EQ(mesh->vertex_normal.w_values.count, 3u);
	EXPECT_EQ(mesh->vertex_normal.w_values[2], 0.5);

	// Two W numbers for three normals cannot be paired up. Only the W array is discarded; the mesh
	// still loads and a warning gives both sizes.
	Load bad(mesh_scene(triangle_positions, {0, 1, -3}, {with_w({1, 1})}), &opts);
	mesh = only_mesh(bad);
	ASSERT_TRUE(mesh) << bad.message();
	EXPECT_EQ(mesh->vertex_normal.w_values.count, 0u);
	const orvo_warning *w = first_warning(bad.scene, ORVO_WARN_W_ARRAY_SIZE);
	ASSERT_TRUE(w);
	EXPECT_EQ(str(w->text), "Bad W array size NormalsW=2, Normals=3");

	// The array has the right size this time, so its absence from the result comes from the option
	// being off.
	Load off(mesh_scene(triangle_positions, {0, 1, -3}, {with_w({1, 1, 0.5})}));
	mesh = only_mesh(off);
	ASSERT_TRUE(mesh) << off.message();
	EXPECT_EQ(mesh->vertex_normal.w_values.count, 0u);
}

// -- Index repair -----------------------------------------------------------------------

struct IndexRepairCase {
	orvo_index_error_handling handling;
	// Needed only by KEEP_UNCHECKED: without it the load is refused, as the last row shows.
	bool permit_unsafe;
	bool loads;
	std::vector<uint32_t> normal_indices;
	size_t clamp_repeats; // 0 = no "Clamped index" warning
};

// Four normals, indices 0, 7, 2, 9: two out of range.
static const IndexRepairCase index_repair_cases[] = {
	{ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST, false, true, {0, 3, 2, 3}, 2},
	{ORVO_INDEX_ERROR_HANDLING_MARK_INVALID, false, true, {0, 0xFFFFFFFFu, 2, 0xFFFFFFFFu}, 0},
	{ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING, false, false, {}, 0},
	{ORVO_INDEX_ERROR_HANDLING_KEEP_UNCHECKED, true, true, {0, 7, 2, 9}, 0},
	{ORVO_INDEX_ERROR_HANDLING_KEEP_UNCHECKED, false, false, {}, 0},
};

TEST(FbxMesh, OutOfRangeIndicesAreRepairedAsTheOptionsSay)
{
	// One file serves all rows, so the options alone make the difference. Four normals allow
	// indices 0 to 3, which makes 7 at corner 1 and 9 at corner 3 the bad ones.
	Bytes file = mesh_scene(quad_positions, {0, 1, 2, -4},
	                        {layer("LayerElementNormal", "ByPolygonVertex", "Normals",
	                               {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2}, "NormalsIndex", {0, 7, 2, 9})});
	for (const IndexRepairCase &c : index_repair_cases) {
		orvo_load_options opts = {};
		opts.index_error_handling = c.handling;
		opts.permit_unsafe = c.permit_unsafe;
		Load load(file, &opts);
		if (!c.loads) {
			ASSERT_FALSE(load.scene) << "handling " << c.handling;
			if (c.handling == ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING) {
				EXPECT_EQ(load.error.code, ORVO_ERROR_BAD_INDEX);
				EXPECT_EQ(load.message(), "Bad index");
				// Aborting stops at the first bad index, so 7 is reported and 9 is not; "max 3" is
				// the highest valid index.
				EXPECT_EQ(std::string(load.error.detail, load.error.detail_length), "7 (max 3)");
			} else {
				// This failure is about the combination of options, hence an error code of its own
				// rather than the bad index one.
				EXPECT_EQ(load.error.code, ORVO_ERROR_UNSAFE_OPTIONS);
			}
			continue;
		}
		const orvo_mesh *mesh = only_mesh(load);
		ASSERT_TRUE(mesh) << "handling " << c.handling << ": " << load.message();
		EXPECT_EQ(attribute_indices(mesh->vertex_normal), c.normal_indices) << "handling " << c.handling;
		const orvo_warning *w = first_warning(load.scene, ORVO_WARN_INDEX_CLAMPED);
		if (c.clamp_repeats == 0) {
			EXPECT_FALSE(w) << "handling " << c.handling;
		} else {
			ASSERT_TRUE(w);
			EXPECT_EQ(w->repeat_count, c.clamp_repeats);
			// Both clamped corners are counted in a single warning entry, not listed separately.
			EXPECT_EQ(count_warnings(load.scene, ORVO_WARN_INDEX_CLAMPED), 1u);
			EXPECT_EQ(mesh->vertex_normal[1].z, 2.0); // clamped to the last normal
		}
		if (c.handling == ORVO_INDEX_ERROR_HANDLING_MARK_INVALID) {
			// The leading zero value stands for a missing one.
			EXPECT_EQ(mesh->vertex_normal[1].x, 0.0);
			EXPECT_EQ(mesh->vertex_normal[1].z, 0.0);
			// The flag tells readers of the scene that 0xFFFFFFFF may occur among the indices and
			// must be tested for before they index raw values.
			EXPECT_TRUE(load.scene->metadata.may_contain_no_index);
		}
	}
}

// -- Per-face and per-edge layers ---------------------------------------------------------

static Node face_layer(const std::string &name, const std::string &mode, Node array)
{
	// For layers whose array is not made of doubles: the caller passes the finished array node,
	// name and element type included. The layer index is fixed at 0.
	return node(name, {fbxw::I(0)}, {node("MappingInformationType", {fbxw::S(mode)}), std::move(array)});
}

TEST(FbxMesh, MaterialLayers)
{
	std::vector<double> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
	// Three triangles, so that a list of two materials is one short; the closing -4 of the last
	// face is vertex 3.
	std::vector<int32_t> faces = {0, 1, -3, 1, 3, -3, 0, 1, -4};
	auto materials = [](std::vector<int32_t> m) { return node("Materials", {fbxw::array<int32_t>('i', m)}); };

	Load same2(mesh_scene_with_materials(positions, faces, {face_layer("LayerElementMaterial", "AllSame", materials({2}))}));
	const orvo_mesh *mesh = only_mesh(same2);
	ASSERT_TRUE(mesh) << same2.message();
	EXPECT_EQ(list_of(mesh->face_material), (std::vector<uint32_t>{2, 2, 2}));

	// AllSame reads the first entry alone. The 5, which has no material on the node, must not
	// reach any face.
	Load same0(mesh_scene_with_materials(positions, faces, {face_layer("LayerElementMaterial", "AllSame", materials({0, 5}))}));
	mesh = only_mesh(same0);
	ASSERT_TRUE(mesh) << same0.message();
	EXPECT_EQ(list_of(mesh->face_material), (std::vector<uint32_t>{0, 0, 0}));

	Load per_face(mesh_scene_with_materials(positions, faces, {face_layer("LayerElementMaterial", "ByPolygon", materials({1, 0, 1}))}));
	mesh = only_mesh(per_face);
	ASSERT_TRUE(mesh) << per_face.message();
	EXPECT_EQ(list_of(mesh->face_material), (std::vector<uint32_t>{1, 0, 1}));

	// A short list is padded with its last entry, with a warning.
	Load short_list(mesh_scene_with_materials(positions, faces, {face_layer("LayerElementMaterial", "ByPolygon", materials({1, 0}))}));
	mesh = only_mesh(short_list);
	ASSERT_TRUE(mesh) << short_list.message();
	EXPECT_EQ(list_of(mesh->face_material), (std::vector<uint32_t>{1, 0, 0}));
	const orvo_warning *w = first_warning(short_list.scene, ORVO_WARN_ARRAY_TRUNCATED);
	ASSERT_TRUE(w);
	EXPECT_EQ(str(w->text), "Truncated array: Materials");

	// "AllSame" without a material to give every face: the layer is dropped.
	Load empty_same(mesh_scene_with_materials(positions, faces, {face_layer("LayerElementMaterial", "AllSame", materials({}))}));
	mesh = only_mesh(empty_same);
	ASSERT_TRUE(mesh) << empty_same.message();
	EXPECT_EQ(list_of(mesh->face_material), (std::vector<uint32_t>{0, 0, 0}));
	EXPECT_TRUE(first_warning(empty_same.scene, ORVO_WARN_GEOMETRY_DATA_MISSING));

	// Without a layer the list is still filled with one 0 per face, so readers can index it by
	// face.
	Load no_layer(mesh_scene_with_materials(positions, faces, {}));
	mesh = only_mesh(no_layer);
	ASSERT_TRUE(mesh) << no_layer.message();
	EXPECT_EQ(list_of(mesh->face_material), (std::vector<uint32_t>{0, 0, 0}));
}

TEST(FbxMesh, SmoothingVisibilityCreaseAndHoleLayers)
{
	std::vector<double> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
	std::vector<int32_t> faces = {0, 1, -3, 1, 3, -3};
	// Corners 0, 1 and 2 give the three edges of the first triangle, so a complete per-edge array
	// has three entries.
	Node edges = node("Edges", {fbxw::array<int32_t>('i', {0, 1, 2})});
	auto bools = [](const char *name, std::vector<uint8_t> v) { return node(name, {fbxw::array<uint8_t>('b', v)}); };
	// Smoothing is kept in separate face and edge arrays, chosen by the mapping mode, so the first
	// two layers do not compete. Visibility has one entry for three edges and is padded. The
	// second hole layer comes after one that was already accepted and is ignored; smoothing by
	// vertex matches neither array and is rejected.
	Load load(mesh_scene(
		positions, faces,
		{edges, face_layer("LayerElementSmoothing", "ByPolygon", bools("Smoothing", {1, 0})),
		 face_layer("LayerElementSmoothing", "ByEdge", bools("Smoothing", {0, 1, 1})),
		 face_layer("LayerElementVisibility", "ByEdge", bools("Visibility", {1})),
		 face_layer("LayerElementEdgeCrease", "ByEdge", node("EdgeCrease", {fbxw::array<double>('d', {0.5, 1, 0})})),
		 face_layer("LayerElementHole", "ByPolygon", bools("Hole", {0, 1})),
		 face_layer("LayerElementHole", "ByPolygon", bools("Hole", {1, 1})),
		 face_layer("LayerElementSmoothing", "ByVertex", bools("Smoothing", {1, 1, 1, 1}))}));
	const orvo_mesh *mesh = only_mesh(load);
	ASSERT_TRUE(mesh) << load.message();
	EXPECT_EQ(std::vector<bool>(mesh->face_smoothing.begin(), mesh->face_smoothing.end()), (std::vector<bool>{true, false}));
	EXPECT_EQ(std::vector<bool>(mesh->edge_smoothing.begin(), mesh->edge_smoothing.end()),
	          (std::vector<bool>{false, true, true}));
	EXPECT_EQ(std::vector<bool>(mesh->edge_visibility.begin(), mesh->edge_visibility.end()),
	          (std::vector<bool>{true, true, true}));
	EXPECT_EQ(std::vector<double>(mesh->edge_crease.begin(), mesh->edge_crease.end()), (std::vector<double>{0.5, 1, 0}));
	// {0, 1} is the first hole layer; had the second replaced it, face 0 would be a hole too.
	EXPECT_EQ(std::vector<bool>(mesh->face_hole.begin(), mesh->face_hole.end()), (std::vector<bool>{false, true}));
	EXPECT_EQ(count_warnings(load.scene, ORVO_WARN_ARRAY_TRUNCATED), 1u); // visibility
	const orvo_warning *w = first_warning(load.scene, ORVO_WARN_MAPPING_MODE_BAD);
	ASSERT_TRUE(w);
	EXPECT_EQ(str(w->text), "Ignoring geometry 'Smoothing' with bad mapping mode 'ByVertex'");
}

TEST(FbxMesh, MissingFaceArrayWarnsAndHoleNeedsAMode)
{
	std::vector<int32_t> faces = {0, 1, -3};
	// The mode is valid but there is no Smoothing array. The face list stays empty, and the
	// warning names the missing array rather than a dropped layer.
	Load missing(mesh_scene(triangle_positions, faces,
	                        {node("LayerElementSmoothing", {fbxw::I(0)},
	                              {node("MappingInformationType", {fbxw::S("ByPolygon")})})}));
	const orvo_mesh *mesh = only_mesh(missing);
	ASSERT_TRUE(mesh) << missing.message();
	EXPECT_EQ(mesh->face_smoothing.count, 0u);
	const orvo_warning *w = first_warning(missing.scene, ORVO_WARN_GEOMETRY_DATA_MISSING);
	ASSERT_TRUE(w);
	EXPECT_EQ(str(w->text), "Missing geometry data: Smoothing");

	// A hole layer without a mapping mode is dropped (see
	// DamagedOptionalLayersAreDropped).
	Load no_mode(mesh_scene(triangle_positions, faces,
	                        {node("LayerElementHole", {fbxw::I(0)}, {node("Hole", {fbxw::array<uint8_t>('b', {1})})})}));
	mesh = only_mesh(no_mode);
	ASSERT_TRUE(mesh) << no_mode.message();
	EXPECT_EQ(mesh->face_hole.count, 0u);
}

struct SubdivisionCase {
	const char *name;
	int32_t value;
	// A row writes a single field, so the other three expected values are 0 and show that it did
	// not land in a neighbour.
	uint32_t preview, render, smoothness, boundary_rule;
};

// Division levels are passed through. Smoothness 3 is kept, while 4 falls back to 0. A boundary
// rule is stored one higher than in the file, so 0 becomes 1 and 1 becomes 2, which leaves 0 for a
// missing or unknown rule such as 5.
static const SubdivisionCase subdivision_cases[] = {
	{"PreviewDivisionLevels", 3, 3, 0, 0, 0},
	{"RenderDivisionLevels", 4, 0, 4, 0, 0},
	{"Smoothness", 3, 0, 0, 3, 0},
	{"Smoothness", 4, 0, 0, 0, 0},
	{"BoundaryRule", 0, 0, 0, 0, 1},
	{"BoundaryRule", 1, 0, 0, 0, 2},
	{"BoundaryRule", 5, 0, 0, 0, 0},
};

TEST(FbxMesh, SubdivisionFields)
{
	for (const SubdivisionCase &c : subdivision_cases) {
		Load load(mesh_scene(triangle_positions, {0, 1, -3}, {node(c.name, {fbxw::I(c.value)})}));
		const orvo_mesh *mesh = only_mesh(load);
		ASSERT_TRUE(mesh) << load.message();
		EXPECT_EQ(mesh->preview_division_levels, c.preview) << c.name << " " << c.value;
		EXPECT_EQ(mesh->render_division_levels, c.render) << c.name << " " << c.value;
		EXPECT_EQ(mesh->smoothness, c.smoothness) << c.name << " " << c.value;
		EXPECT_EQ(mesh->boundary_rule, c.boundary_rule) << c.name << " " << c.value;
	}
}

TEST(FbxMesh, MeshInstancedByTwoNodes)
{
	// Needs two nodes, so the scene is built here and not with mesh_scene. The one geometry is
	// connected to both nodes: it must appear once in the mesh list and name two instances, not be
	// duplicated per node.
	Scene7 s;
	s.objects = {model7(100, "A", "Mesh"), model7(101, "B", "Mesh"), mesh7(200, "Tri", triangle_positions, {0, 1, -3})};
	s.connections = {oo(100, 0), oo(101, 0), oo(200, 100), oo(200, 101)};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	ASSERT_EQ(load.scene->meshes.count, 1u);
	EXPECT_EQ(load.scene->meshes[0]->element.instance_nodes.count, 2u);
}
