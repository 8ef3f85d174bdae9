// OBJ loading: statements, corner forms, mesh splitting, vertex data per
// mesh, colours, index repair and the failures of malformed lines.

#include "test_converter_util.h"
#include "test_obj_util.h"

#include <cmath>
#include <functional>
#include <stdlib.h>

using namespace obj_test;

namespace {

const char *const triangle_vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// Gives the mesh of a scene expected to hold exactly one. EXPECT_EQ records a failure but lets the
// test run on, so with another count the result is null and the caller has to check it before
// using the mesh.
const orvo_mesh *only_mesh(const orvo_scene *scene)
{
	EXPECT_EQ(scene->meshes.count, 1u);
	return scene->meshes.count == 1 ? scene->meshes[0] : nullptr;
}

// Resolves the value of each corner, in face order, through the index list. The result therefore
// has num_indices entries, not one per vt record, and two corners that name the same record give
// equal entries.
std::vector<orvo_vec2> corner_uvs(const orvo_mesh *mesh)
{
	std::vector<orvo_vec2> out;
	for (size_t i = 0; i < mesh->num_indices; i++) out.push_back(mesh->vertex_uv[i]);
	return out;
}

// The counterpart of corner_uvs for normals, with the same order and length: entry i belongs to
// corner i, whatever record it names.
std::vector<orvo_vec3> corner_normals(const orvo_mesh *mesh)
{
	std::vector<orvo_vec3> out;
	for (size_t i = 0; i < mesh->num_indices; i++) out.push_back(mesh->vertex_normal[i]);
	return out;
}

} // namespace

TEST(ObjCorners, EveryCornerFormNamesTheSameVertices)
{
	// Three records of each attribute, no two alike, so that the value found at a corner shows
	// which record the corner reached.
	const std::string header = std::string(triangle_vertices) +
	                           "vt 0 0\nvt 0.5 0\nvt 0 0.5\n"
	                           "vn 1 0 0\nvn 0 1 0\nvn 0 0 1\n";
	struct form {
		const char *face;
		bool has_uv;
		bool has_normal;
	};
	// The relative rows name the same records as the absolute ones: with three records read, -3 is
	// record 1, -2 is record 2 and -1 is record 3. An attribute left out of the corner form must
	// come back as not present, even though the header has records for it.
	const form forms[] = {
	    {"f 1 2 3", false, false},
	    {"f 1/1 2/2 3/3", true, false},
	    {"f 1//1 2//2 3//3", false, true},
	    {"f 1/1/1 2/2/2 3/3/3", true, true},
	    {"f -3/-3/-3 -2/-2/-2 -1/-1/-1", true, true},
	    {"f -3 -2 -1", false, false},
	};
	for (const form &f : forms) {
		// Puts the face line in the failure messages of this pass, since the checks are shared by
		// the whole table.
		SCOPED_TRACE(f.face);
		scene_ptr scene = load_text(header + f.face + "\n");
		ASSERT_TRUE(scene);
		const orvo_mesh *mesh = only_mesh(scene.get());
		ASSERT_TRUE(mesh);
		EXPECT_EQ(mesh->num_faces, 1u);
		EXPECT_EQ(mesh->num_triangles, 1u);
		std::vector<orvo_vec3> p = corner_positions(mesh);
		// Fatal on purpose: the lines below index p[0] to p[2], which needs three corners.
		ASSERT_EQ(p.size(), 3u);
		EXPECT_TRUE(vec_eq(p[0], {0, 0, 0}));
		EXPECT_TRUE(vec_eq(p[1], {1, 0, 0}));
		EXPECT_TRUE(vec_eq(p[2], {0, 1, 0}));

		EXPECT_EQ(mesh->vertex_uv.present, f.has_uv);
		if (f.has_uv) {
			std::vector<orvo_vec2> uv = corner_uvs(mesh);
			// The expected components differ from zero, so a corner that fell back to the first
			// record or to a zero value would not pass.
			EXPECT_EQ(uv[1].x, 0.5);
			EXPECT_EQ(uv[2].y, 0.5);
		}
		EXPECT_EQ(mesh->vertex_normal.present, f.has_normal);
		if (f.has_normal) {
			std::vector<orvo_vec3> n = corner_normals(mesh);
			EXPECT_TRUE(vec_eq(n[0], {1, 0, 0}));
			EXPECT_TRUE(vec_eq(n[2], {0, 0, 1}));
		}
	}
}

TEST(ObjCorners, RelativeIndicesCountBackFromTheRecordsReadSoFar)
{
	// The first face is read when three vertices exist and so means 1, 2, 3. The second is read
	// when there are six: -1 is vertex 6 (x = 7), -2 is vertex 5 (x = 6) and -3 is vertex 4 (x =
	// 5). Resolving relative indices at the end of the file instead would move the first face onto
	// the later vertices as well.
	scene_ptr scene = load_text(std::string(triangle_vertices) + "f -3 -2 -1\n" + "v 5 0 0\nv 6 0 0\nv 7 0 0\nf -1 -2 -3\n");
	ASSERT_TRUE(scene);
	const orvo_mesh *mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh);
	std::vector<orvo_vec3> p = corner_positions(mesh);
	ASSERT_EQ(p.size(), 6u);
	// Corners 0 to 2 belong to the first face, so the second face starts at p[3].
	EXPECT_EQ(p[3].x, 7.0);
	EXPECT_EQ(p[4].x, 6.0);
	EXPECT_EQ(p[5].x, 5.0);
}

TEST(ObjFaces, LinesAndPointsBecomeFacesOfTwoAndOneCorner)
{
	// A polyline of four vertices gives three segments with two corners each, and the point
	// statement gives three faces of one corner. That makes 3 + 3 = 6 faces and 3 * 2 + 3 = 9
	// corners, none of which counts as a triangle.
	scene_ptr scene = load_text("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nl 1 2 3 4\np 1 2 3\n");
	ASSERT_TRUE(scene);
	const orvo_mesh *mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh);
	EXPECT_EQ(mesh->num_faces, 6u);
	EXPECT_EQ(mesh->num_line_faces, 3u);
	EXPECT_EQ(mesh->num_point_faces, 3u);
	EXPECT_EQ(mesh->num_triangles, 0u);
	std::vector<orvo_vec3> p = corner_positions(mesh);
	ASSERT_EQ(p.size(), 9u);
	// Consecutive pairs: (1,2), (2,3), (3,4).
	EXPECT_TRUE(vec_eq(p[2], {1, 0, 0}));
	// Corner 5 is the end of the third segment, vertex 4; corner 8 is the last point, vertex 3.
	EXPECT_TRUE(vec_eq(p[5], {0, 1, 0}));
	EXPECT_TRUE(vec_eq(p[8], {1, 1, 0}));
}

TEST(ObjFaces, QuadAndTriangleCountThreeTriangles)
{
	scene_ptr scene = load_text("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf 1 2 3\n");
	ASSERT_TRUE(scene);
	const orvo_mesh *mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh);
	EXPECT_EQ(mesh->num_faces, 2u);
	// A face of n corners counts n - 2 triangles: 2 for the quad and 1 for the triangle. The
	// largest face alone sets max_face_triangles, which is 2 here.
	EXPECT_EQ(mesh->num_triangles, 3u);
	EXPECT_EQ(mesh->max_face_triangles, 2u);
	// Faces lie back to back in the index list, so the triangle starts after the quad's corners 0
	// to 3.
	EXPECT_EQ(mesh->faces[1].first_index, 4u);
	EXPECT_EQ(mesh->faces[1].num_indices, 3u);
}

TEST(ObjFaces, EmptyFaceIsRemovedWithAWarningUnlessPermitted)
{
	// One bare f stands before the good face and one after it, so removal is tried at both ends of
	// the face list.
	std::string text = std::string(triangle_vertices) + "f\nf 1 2 3\nf\n";
	scene_ptr scene = load_text(text);
	ASSERT_TRUE(scene);
	const orvo_mesh *mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh);
	EXPECT_EQ(mesh->num_faces, 1u);
	const orvo_warning *w = find_warning(scene.get(), ORVO_WARN_EMPTY_FACE_REMOVED);
	ASSERT_TRUE(w);
	EXPECT_EQ(to_std(w->text), "Empty face has been removed");
	// Both removals are folded into one warning entry that counts them.
	EXPECT_EQ(w->repeat_count, 2u);

	orvo_load_options opts = {};
	// The same text with empty faces permitted: they stay in the face list, are counted in
	// num_empty_faces and raise no warning.
	opts.permit_empty_faces = true;
	scene = load_text(text, opts);
	ASSERT_TRUE(scene);
	mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh);
	EXPECT_EQ(mesh->num_faces, 3u);
	EXPECT_EQ(mesh->num_empty_faces, 2u);
	EXPECT_FALSE(find_warning(scene.get(), ORVO_WARN_EMPTY_FACE_REMOVED));
}

TEST(ObjStatements, UnknownDirectivesWarnButZeroPaddingIsSilent)
{
	// The length is given because the text starts with zero bytes: built from a plain C string it
	// would end at the first one and be empty. The seven bytes are four zeros, a space, x and the
	// line end.
	std::string padded("\0\0\0\0 x\n", 7);
	scene_ptr scene = load_text(std::string(triangle_vertices) + "frob 1\nfrob 2\n" + padded + "f 1 2 3\n");
	ASSERT_TRUE(scene);
	const orvo_warning *w = find_warning(scene.get(), ORVO_WARN_OBJ_DIRECTIVE_UNKNOWN);
	ASSERT_TRUE(w);
	EXPECT_EQ(to_std(w->text), "Unknown .obj directive, skipped line");
	// Only the two frob lines count. A count of 3 would mean that the padded line had been
	// reported as well.
	EXPECT_EQ(w->repeat_count, 2u);
	EXPECT_EQ(w->element_id, UINT32_MAX);
	EXPECT_EQ(only_mesh(scene.get())->num_faces, 1u);

	// With the exporter workarounds off the padded line is an unknown directive like any other.
	// This text has no frob lines, so the warning can come from the padding alone.
	orvo_load_options opts = {};
	opts.no_exporter_workarounds = true;
	scene = load_text(std::string(triangle_vertices) + padded + "f 1 2 3\n", opts);
	ASSERT_TRUE(scene);
	EXPECT_TRUE(find_warning(scene.get(), ORVO_WARN_OBJ_DIRECTIVE_UNKNOWN));
}

TEST(ObjLines, LineEndsContinuationsAndCommentsAllReadTheSameTriangle)
{
	// The variants cover LF and CRLF ends, a last line without an end, a backslash joining two
	// lines under both kinds of line end, comments, blank lines, and tabs or repeated spaces
	// between arguments. In the fifth, "v 1 \" and "0 0" join to the vertex (1, 0, 0), and the
	// joined face line also ends at the end of the input.
	const char *const files[] = {
	    "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
	    "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n",
	    "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3",
	    "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 \\\n2 3\n",
	    "v 0 0 0\r\nv 1 \\\r\n0 0\r\nv 0 1 0\r\nf 1 2 \\\r\n3",
	    "# a comment\nv 0 0 0 # trailing comment\nv 1 0 0\n\n   \nv 0 1 0\nf 1 2 3 #\n",
	    "v\t0\t0\t0\nv  1  0  0\nv 0 1 0   \nf\t1 2\t3\n",
	};
	for (const char *text : files) {
		// PrintToString escapes the control characters, so the trace shows which line ends and
		// tabs the failing text had.
		SCOPED_TRACE(testing::PrintToString(std::string(text)));
		scene_ptr scene = load_text(text);
		ASSERT_TRUE(scene);
		// Reading the right triangle is not enough: a stray carriage return or backslash taken for
		// a directive or an argument would show up here as a warning.
		EXPECT_EQ(scene->metadata.warning_list.count, 0u);
		const orvo_mesh *mesh = only_mesh(scene.get());
		ASSERT_TRUE(mesh);
		std::vector<orvo_vec3> p = corner_positions(mesh);
		ASSERT_EQ(p.size(), 3u);
		EXPECT_TRUE(vec_eq(p[1], {1, 0, 0}));
		EXPECT_TRUE(vec_eq(p[2], {0, 1, 0}));
	}
}

TEST(ObjLines, VeryLongLinesAndFilesLargerThanTheReadBufferAreRead)
{
	// A face of 5000 corners on one line and enough faces to need several
	// refills of a small read buffer.
	std::string text;
	// Vertex i, counting from 0, has x = i, so a corner's x value tells which vertex it names. The
	// face line below counts from 1, as OBJ does.
	for (int i = 0; i < 5000; i++) text += "v " + std::to_string(i) + " 0 0\n";
	text += "f";
	for (int i = 1; i <= 5000; i++) text += " " + std::to_string(i);
	text += "\n";
	for (int i = 0; i < 2000; i++) text += "f 1 2 3\n";

	orvo_load_options opts = {};
	// The face line alone is 23894 characters long, so with 64 bytes to a read it has to be put
	// together from several hundred refills.
	opts.read_buffer_bytes = 64;
	// The same text goes through both sources, memory and a file on disk, and has to give the same
	// counts.
	for (bool from_file : {false, true}) {
		SCOPED_TRACE(from_file);
		scene_ptr scene;
		if (from_file) {
			tessaro_test::scratch_folder dir;
			std::string path = dir.file("obj_long_lines.obj");
			// Binary mode keeps the bytes as written; text mode on Windows would turn each line
			// end into CRLF.
			FILE *f = fopen(path.c_str(), "wb");
			ASSERT_TRUE(f);
			fwrite(text.data(), 1, text.size(), f);
			fclose(f);
			orvo_error error = {};
			scene = scene_ptr(orvo_load_file(path.c_str(), &opts, &error));
			// The file is removed as soon as the load returns, so the checks below read the scene
			// with its source gone.
			remove(path.c_str());
		} else {
			scene = load_text(text, opts);
		}
		ASSERT_TRUE(scene);
		const orvo_mesh *mesh = only_mesh(scene.get());
		ASSERT_TRUE(mesh);
		EXPECT_EQ(mesh->num_faces, 2001u);
		// The polygon of 5000 corners counts 5000 - 2 = 4998 triangles, and each of the 2000 short
		// faces counts one.
		EXPECT_EQ(mesh->num_triangles, 4998u + 2000u);
		// Corner 4999 is the last of the long face. It names vertex 5000, whose x is 4999, so
		// nothing was lost at a refill.
		EXPECT_EQ(mesh->vertex_position[4999].x, 4999.0);
	}
}

TEST(ObjVertices, MalformedNumbersFailTheLoadAndExtraComponentsAreIgnored)
{
	// One line or a short file, and whether it loads.
	struct row {
		const char *text;
		bool loads;
	};
	// A fourth number after a position is ignored, but six numbers are a position with a colour,
	// so a bad sixth one fails. The two large indices fail for different reasons: the one with
	// twenty digits does not fit in 64 bits, while 5000000000 does but is beyond 32 bits.
	const row rows[] = {
	    {"vt 0.5\n", false},
	    {"vn 0 1\n", false},
	    {"v 1 2\n", false},
	    {"v 1 x 3\n", false},
	    {"v 1 2 3x\n", false},
	    {"v 1 2 3 4\nf 1 1 1\n", true},
	    {"v 1 2 3 1 0 q\n", false},
	    {"v 1.5e1 -2 +3\nf 1 1 1\n", true},
	    {"mtllib\n", false},
	    {"v 0 0 0\nf 1 1 99999999999999999999\n", false},
	    {"v 0 0 0\nf 1 1 5000000000\n", false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		orvo_error error = {};
		scene_ptr scene = load_text(r.text, {}, &error);
		EXPECT_EQ((bool)scene, r.loads);
		if (!r.loads) {
			// These failures share the general error code; FailuresNameTheirCauseAndLine checks
			// their messages and details.
			EXPECT_EQ(error.code, ORVO_ERROR_UNKNOWN);
		}
	}
	// Exponents and a leading plus sign are read, and the fourth number changes none of the three
	// components.
	scene_ptr scene = load_text("v 1.5e1 -2 +3 4\nf 1 1 1\n");
	ASSERT_TRUE(scene);
	EXPECT_TRUE(vec_eq(scene->meshes[0]->vertex_position.values[0], {15, -2, 3}));
}

// -- Splitting ---------------------------------------------------------------------

namespace {

// One value for each way of splitting under test. The three flags are set one at a time;
// combinations of them are not covered.
enum split_option { SPLIT_DEFAULT, SPLIT_BY_GROUP, JOIN_OBJECTS, JOIN_GROUPS };

// Turns the choice into load options. SPLIT_DEFAULT matches none of the comparisons and so leaves
// the three flags false.
orvo_load_options split_options(split_option option)
{
	orvo_load_options opts = {};
	opts.obj_split_by_group = option == SPLIT_BY_GROUP;
	opts.obj_join_objects = option == JOIN_OBJECTS;
	opts.obj_join_groups = option == JOIN_GROUPS;
	return opts;
}

} // namespace

TEST(ObjSplitting, ObjectsAndGroupsBecomeMeshesByTheSplittingOptions)
{
	// Four files with the same vertices: groups inside a named object, groups without an object,
	// two objects, and faces that come before the first object statement.
	const std::string object_with_groups =
	    std::string(triangle_vertices) + "o A\ng x\nf 1 2 3\ng y\nf 1 2 3\nf 1 2 3\n";
	const std::string groups_only = std::string(triangle_vertices) + "g x\nf 1 2 3\ng y\nf 1 2 3\n";
	const std::string two_objects = std::string(triangle_vertices) + "o A\nf 1 2 3\no B\nf 1 2 3\n";
	const std::string faces_first = std::string(triangle_vertices) + "f 1 2 3\no A\nf 1 2 3\n";

	// A file, an option, the mesh names expected in order, and the group of every face. file
	// points at one of the strings above, which outlive the table.
	struct row {
		const std::string *file;
		split_option option;
		std::vector<std::string> meshes;
		// Face-group name of every face, mesh by mesh.
		std::vector<std::vector<std::string>> groups;
	};
	// When a group becomes a mesh, its name usually moves to the mesh and its faces have an empty
	// group name, as in {"x", "y"} with {{""}, {"", ""}}. When groups stay together in one mesh,
	// the names remain as face groups. By default a file without objects is split by its groups,
	// and faces before the first object get an unnamed mesh.
	const row rows[] = {
	    {&object_with_groups, SPLIT_DEFAULT, {"A"}, {{"x", "y", "y"}}},
	    {&object_with_groups, SPLIT_BY_GROUP, {"x", "y"}, {{""}, {"", ""}}},
	    // Groups of a named object keep their names as face groups.
	    {&object_with_groups, JOIN_OBJECTS, {"x", "y"}, {{"x"}, {"y", "y"}}},
	    {&object_with_groups, JOIN_GROUPS, {"A"}, {{"x", "y", "y"}}},
	    {&groups_only, SPLIT_DEFAULT, {"x", "y"}, {{""}, {""}}},
	    {&groups_only, SPLIT_BY_GROUP, {"x", "y"}, {{""}, {""}}},
	    {&groups_only, JOIN_GROUPS, {""}, {{"x", "y"}}},
	    {&two_objects, SPLIT_DEFAULT, {"A", "B"}, {{""}, {""}}},
	    {&two_objects, JOIN_OBJECTS, {""}, {{"", ""}}},
	    {&faces_first, SPLIT_DEFAULT, {"", "A"}, {{""}, {""}}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::PrintToString(*r.file) + " option " + std::to_string((int)r.option));
		scene_ptr scene = load_text(*r.file, split_options(r.option));
		ASSERT_TRUE(scene);
		EXPECT_EQ(mesh_names(scene.get()), r.meshes);
		// Fatal, because the loop below indexes the scene's meshes by the size of the expected
		// list.
		ASSERT_EQ(scene->meshes.count, r.groups.size());
		for (size_t m = 0; m < r.groups.size(); m++) {
			EXPECT_EQ(group_of_faces(scene->meshes[m]), r.groups[m]) << "mesh " << m;
		}
		// One node per mesh, named like it, directly under the root.
		EXPECT_EQ(scene->nodes.count, r.meshes.size() + 1);
		// Checks both directions of the link: the mesh lists its node as its one instance, and
		// that node points back to the mesh.
		for (const orvo_mesh *mesh : scene->meshes) {
			ASSERT_EQ(mesh->element.instance_nodes.count, 1u);
			const orvo_node *node = mesh->element.instance_nodes[0];
			EXPECT_EQ(node->parent, scene->root_node);
			EXPECT_EQ(to_std(node->element.name), to_std(mesh->element.name));
			EXPECT_EQ(node->mesh, mesh);
		}
	}
}

TEST(ObjSplitting, FaceGroupPartsListTheFacesOfEachGroup)
{
	// Group x is left for y and then taken up again. Its third face has to join the existing part
	// instead of opening another of the same name, so x holds faces 0 and 2.
	scene_ptr scene =
	    load_text(std::string(triangle_vertices) + "o A\ng x\nf 1 2 3\ng y\nf 1 2 3\ng x\nf 1 2 3\n");
	ASSERT_TRUE(scene);
	const orvo_mesh *mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh);
	// The names come in order of first use, which fixes what parts 0 and 1 below stand for.
	EXPECT_EQ(face_group_names(mesh), (std::vector<std::string>{"x", "y"}));
	ASSERT_EQ(mesh->face_group_parts.count, 2u);
	const orvo_mesh_part &x = mesh->face_group_parts[0];
	ASSERT_EQ(x.face_indices.count, 2u);
	EXPECT_EQ(x.face_indices[0], 0u);
	EXPECT_EQ(x.face_indices[1], 2u);
	EXPECT_EQ(mesh->face_group_parts[1].num_faces, 1u);
}

TEST(ObjSplitting, ZBrushFilesJoinTheirGroups)
{
	// Groups without an object would become two meshes by default, so the exporter's comment on
	// the first line is what makes the difference here.
	std::string body = std::string(triangle_vertices) + "g a\nf 1 2 3\ng b\nf 1 2 3\n";
	scene_ptr scene = load_text("#File exported by ZBrush version 4.8\n" + body);
	ASSERT_TRUE(scene);
	EXPECT_EQ(mesh_names(scene.get()), (std::vector<std::string>{""}));

	orvo_load_options opts = {};
	// With the workarounds off the same comment has no effect, and the groups split as usual.
	opts.no_exporter_workarounds = true;
	scene = load_text("#File exported by ZBrush version 4.8\n" + body, opts);
	ASSERT_TRUE(scene);
	EXPECT_EQ(mesh_names(scene.get()), (std::vector<std::string>{"a", "b"}));
}

TEST(ObjSplitting, GroupAndObjectNamesKeepTheirSpaces)
{
	// The name is the rest of the line without the spaces around it. The two spaces inside are
	// kept, so it is not put together again from separate words.
	scene_ptr scene = load_text(std::string(triangle_vertices) + "o  my  object \nf 1 2 3\n");
	ASSERT_TRUE(scene);
	EXPECT_EQ(mesh_names(scene.get()), (std::vector<std::string>{"my  object"}));
}

TEST(ObjSplitting, SkippedGeometryStillCreatesTheMeshesAndNodes)
{
	orvo_load_options opts = {};
	// Statements still decide the meshes and their names when geometry is skipped; only the faces
	// and vertices are left out.
	opts.skip_geometry = true;
	scene_ptr scene = load_text(std::string(triangle_vertices) + "o A\nf 1 2 3\no B\nf 1 2 3\n", opts);
	ASSERT_TRUE(scene);
	EXPECT_EQ(mesh_names(scene.get()), (std::vector<std::string>{"A", "B"}));
	for (const orvo_mesh *mesh : scene->meshes) {
		EXPECT_EQ(mesh->num_faces, 0u);
		EXPECT_EQ(mesh->num_vertices, 0u);
	}
}

// -- Vertex data per mesh ---------------------------------------------------------

TEST(ObjMeshData, EachMeshGetsOnlyTheRecordsOfItsOwnRange)
{
	// Seven vertices in file order: one before the objects, 2 to 4 for A and 5 to 7 for B. A names
	// its own by absolute index, and B's -3 -2 -1 resolve to 5, 6 and 7. Within each mesh the
	// indices are rebased, so vertices[0] is the first record of that mesh's own range.
	scene_ptr scene = load_text(
	    "v 9 9 9\n"
	    "o A\nv 1 0 0\nv 2 0 0\nv 3 0 0\nvt 0.1 0\nf 2/1 3/1 4/1\n"
	    "o B\nv 4 0 0\nv 5 0 0\nv 6 0 0\nf -3 -2 -1\n");
	ASSERT_TRUE(scene);
	ASSERT_EQ(scene->meshes.count, 2u);
	const orvo_mesh *a = scene->meshes[0];
	const orvo_mesh *b = scene->meshes[1];
	// The record before A's range belongs to nobody.
	EXPECT_EQ(a->num_vertices, 3u);
	EXPECT_EQ(a->vertices[0].x, 1.0);
	EXPECT_EQ(b->num_vertices, 3u);
	EXPECT_EQ(b->vertices[0].x, 4.0);
	// The last corner of B reaches vertex 7, which shows that relative indices are rebased too.
	EXPECT_EQ(corner_positions(b)[2].x, 6.0);
	EXPECT_TRUE(a->vertex_uv.present);
	// The file does have a vt record, but B's corners name none, so the attribute is absent for
	// that mesh.
	EXPECT_FALSE(b->vertex_uv.present);
	// Values are preceded by a zero value, read through index 0xFFFFFFFF.
	EXPECT_TRUE(vec_eq(a->vertex_position.values.data[-1], {0, 0, 0}));
}

TEST(ObjMeshData, MeshesWhoseRangesOverlapShareAllRecords)
{
	// A names vertices 2 to 4 and B names 1 to 3. The ranges cannot be cut apart, so both meshes
	// see all four records, including those that only the other one uses.
	scene_ptr scene = load_text("o A\nv 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nf 2 3 4\no B\nf 1 2 3\n");
	ASSERT_TRUE(scene);
	ASSERT_EQ(scene->meshes.count, 2u);
	for (const orvo_mesh *mesh : scene->meshes) EXPECT_EQ(mesh->num_vertices, 4u);
	std::vector<orvo_vec3> a = corner_positions(scene->meshes[0]);
	std::vector<orvo_vec3> b = corner_positions(scene->meshes[1]);
	// Sharing the records leaves the corners as written: A starts at vertex 2, and B runs from
	// vertex 1 to vertex 3.
	EXPECT_EQ(a[0].x, 2.0);
	EXPECT_EQ(b[0].x, 1.0);
	EXPECT_EQ(b[2].x, 3.0);
	// A vertex no face uses keeps no first index.
	EXPECT_EQ(scene->meshes[0]->vertex_first_index[0], UINT32_MAX);
}

// Record k of every attribute (from 1, in file order) is written as the
// value k, so that any corner shows which record it reached.
struct numbered_obj {
	std::string text;
	// Number of the next v, vt and vn record, in that order. The numbers run on over the whole
	// file, across object statements, as OBJ indices do.
	uint64_t next[3] = {1, 1, 1};

	// Appends count records of each of the three attributes. Number k appears as x and negated as
	// z of the position, as x of the texture coordinate and as z of the normal, so that the
	// attributes of one corner can be checked against each other.
	void records(size_t count)
	{
		for (size_t i = 0; i < count; i++) {
			text += "v " + std::to_string(next[0]) + " 0.5 -" + std::to_string(next[0]) + "\n";
			next[0]++;
			text += "vt " + std::to_string(next[1]++) + " 0.25\n";
			text += "vn 0 0 " + std::to_string(next[2]++) + "\n";
		}
	}
	// Triangles over the given records (absolute, from 1), each corner
	// naming the same record of all three attributes.
	void faces(uint64_t first, uint64_t count)
	{
		// The condition drops an incomplete last triangle. With first = 301 and count = 399 the
		// last start is 697, since 697 + 2 < 700, and the corners run from 301 to 699.
		for (uint64_t k = first; k + 2 < first + count; k += 3) {
			text += "f";
			for (uint64_t c = k; c < k + 3; c++) {
				std::string n = std::to_string(c);
				text += " " + n + "/" + n + "/" + n;
			}
			text += "\n";
		}
	}
};

// Records are written straight into the scene's memory in runs; a mesh
// whose records start a run uses them where they are, any other gets a
// copy. Whichever way, every corner reaches the record it names, and the
// value read through index 0xFFFFFFFF is zero: this checks the layouts
// that take either way, loaded with the default memory and with caller
// callbacks that grow by copying.
TEST(ObjMeshData, EveryLayoutOfRecordsAndFacesGivesEachCornerItsRecord)
{
	// A way of arranging records and faces, with the number of vertices each mesh is expected to
	// have.
	struct layout {
		const char *name;
		std::function<void(numbered_obj *)> write;
		std::vector<size_t> vertices; // per mesh
	};
	const layout layouts[] = {
	    {"objects written one after another",
	     [](numbered_obj *o) {
		     for (int m = 0; m < 3; m++) {
			     uint64_t first = o->next[0];
			     o->text += "o M" + std::to_string(m) + "\n";
			     o->records(600);
			     o->faces(first, 600);
		     }
	     },
	     {600, 600, 600}},
	    {"objects too small for runs of their own",
	     [](numbered_obj *o) {
		     for (int m = 0; m < 3; m++) {
			     uint64_t first = o->next[0];
			     o->text += "o M" + std::to_string(m) + "\n";
			     o->records(30);
			     o->faces(first, 30);
		     }
	     },
	     {30, 30, 30}},
	    {"records and faces taking turns within objects",
	     [](numbered_obj *o) {
		     for (int m = 0; m < 2; m++) {
			     o->text += "o M" + std::to_string(m) + "\n";
			     // Records and faces alternate 400 times, three records at a time, so one mesh
			     // ends up with 1200 vertices that were never written in one uninterrupted
			     // stretch.
			     for (int t = 0; t < 400; t++) {
				     uint64_t first = o->next[0];
				     o->records(3);
				     o->faces(first, 3);
			     }
		     }
	     },
	     {1200, 1200}},
	    {"records no mesh uses before the first",
	     [](numbered_obj *o) {
		     // Records 1 to 300 are named by no face and fall outside both meshes. M0 starts at
		     // record 301 and is expected to hold 400, up to record 700, although its faces stop
		     // at 699.
		     o->records(700);
		     o->text += "o M0\n";
		     o->faces(301, 399);
		     uint64_t first = o->next[0];
		     o->text += "o M1\n";
		     o->records(300);
		     o->faces(first, 300);
	     },
	     {400, 300}},
	    {"a later object naming earlier records",
	     [](numbered_obj *o) {
		     o->text += "o M0\n";
		     o->records(500);
		     o->faces(1, 300);
		     o->text += "o M1\n";
		     o->records(500);
		     // M1 reaches back to record 200, inside the range of M0's faces, which is 1 to 300.
		     // The ranges overlap, so both meshes are expected to hold all 1000 records.
		     o->faces(200, 600);
	     },
	     {1000, 1000}},
	};
	// Caller callbacks without reallocate: every growth step is a copy.
	struct copying {
		static void *allocate(void *, size_t size) { return malloc(size); }
		static void release(void *, void *block, size_t) { free(block); }
	};
	for (const layout &l : layouts) {
		// The text is written once for each layout and loaded twice, so the two memory setups see
		// identical input.
		numbered_obj o;
		l.write(&o);
		for (bool callbacks : {false, true}) {
			SCOPED_TRACE(std::string(l.name) + (callbacks ? ", caller callbacks" : ""));
			orvo_load_options opts = {};
			if (callbacks) {
				opts.result_memory.allocate = copying::allocate;
				opts.result_memory.release = copying::release;
			}
			scene_ptr scene = load_text(o.text, opts);
			ASSERT_TRUE(scene);
			ASSERT_EQ(scene->meshes.count, l.vertices.size());
			for (size_t m = 0; m < l.vertices.size(); m++) {
				const orvo_mesh *mesh = scene->meshes[m];
				SCOPED_TRACE("mesh " + std::to_string(m));
				EXPECT_EQ(mesh->num_vertices, l.vertices[m]);
				// Fatal, because the corner loop below reads both attributes without asking again.
				ASSERT_TRUE(mesh->vertex_uv.present);
				ASSERT_TRUE(mesh->vertex_normal.present);
				// Corners were written in record order, three to a face, so
				// the corners of a face hold consecutive records.
				ASSERT_GT(mesh->num_indices, 0u);
				double first = mesh->vertex_position[0].x;
				for (size_t i = 0; i < mesh->num_indices; i++) {
					double k = mesh->vertex_position[i].x;
					// The three attributes must agree on k. If one of them were copied or rebased
					// wrongly, its number would differ from that of the position.
					ASSERT_EQ(mesh->vertex_position[i].z, -k) << i;
					ASSERT_EQ(mesh->vertex_uv[i].x, k) << i;
					ASSERT_EQ(mesh->vertex_normal[i].z, k) << i;
					// Corners 1 and 2 of a face follow the corner before them. The first corner of
					// a face is left out here; the check after the loop covers how the faces
					// follow one another.
					if (i % 3 > 0) {
						ASSERT_EQ(k, mesh->vertex_position[i - 1].x + 1) << i;
					}
				}
				// The faces of a mesh run on without gaps, so last - first + 1 is the number of
				// corners. For the mesh that starts at record 301 this is 699 - 301 + 1 = 399.
				EXPECT_EQ(mesh->vertex_position[mesh->num_indices - 1].x - first + 1, (double)mesh->num_indices);
				EXPECT_TRUE(vec_eq(mesh->vertex_position.values.data[-1], {0, 0, 0}));
				EXPECT_EQ(mesh->vertex_uv.values.data[-1].x, 0.0);
				EXPECT_EQ(mesh->vertex_uv.values.data[-1].y, 0.0);
				EXPECT_TRUE(vec_eq(mesh->vertex_normal.values.data[-1], {0, 0, 0}));
			}
		}
	}
}

TEST(ObjMeshData, TextureCoordinatesOrNormalsTheFileNeverWroteAreAbsent)
{
	// The corners name texture coordinates and normals, but the file has no such records. Both
	// attributes are dropped and the positions load as usual.
	scene_ptr scene = load_text(std::string(triangle_vertices) + "f 1/1/1 2/2/2 3/3/3\n");
	ASSERT_TRUE(scene);
	const orvo_mesh *mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh);
	EXPECT_FALSE(mesh->vertex_uv.present);
	EXPECT_FALSE(mesh->vertex_normal.present);
	EXPECT_EQ(mesh->num_triangles, 1u);
}

TEST(ObjMeshData, FacesWithoutUsablePositionsFailTheLoad)
{
	// The first text has indices but no vertices; the second has corners that name a texture
	// coordinate and no position.
	for (const char *text : {"f 1 2 3\n", "vt 0 0\nf /1 /1 /1\n"}) {
		SCOPED_TRACE(text);
		orvo_error error = {};
		EXPECT_FALSE(load_text(text, {}, &error));
		EXPECT_NE(error.code, ORVO_ERROR_NONE);
	}
}

// -- Index repair ------------------------------------------------------------------

TEST(ObjIndices, BadIndicesFollowTheIndexErrorHandling)
{
	// A face with one bad index, the handling asked for, and either the repaired indices or the
	// error detail.
	struct row {
		const char *face;
		orvo_index_error_handling handling;
		bool loads;
		uint32_t first_index; // vertex index of the face's first corner when loaded
		uint32_t last_index;  // vertex index of its last corner when loaded
		const char *detail;   // error detail when not loaded
	};
	// Indices are kept from 0, so of three vertices the last is 2. Clamping gives 2 whichever side
	// the index was off, and marking gives UINT32_MAX. In the details, 9 appears as 8, and 0 less
	// one appears as 4294967295 in 32 bits.
	const row rows[] = {
	    {"f 0 2 3", ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST, true, 2, 2, nullptr},
	    {"f 1 2 9", ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST, true, 0, 2, nullptr},
	    {"f -9 2 3", ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST, true, 2, 2, nullptr},
	    {"f 0 2 3", ORVO_INDEX_ERROR_HANDLING_MARK_INVALID, true, UINT32_MAX, 2, nullptr},
	    {"f 1 2 9", ORVO_INDEX_ERROR_HANDLING_MARK_INVALID, true, 0, UINT32_MAX, nullptr},
	    {"f 1 2 9", ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING, false, 0, 0, "8 (max 2)"},
	    {"f 0 2 3", ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING, false, 0, 0, "4294967295 (max 2)"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(std::string(r.face) + " handling " + std::to_string((int)r.handling));
		orvo_load_options opts = {};
		opts.index_error_handling = r.handling;
		orvo_error error = {};
		// A good face first, so that the mesh's range starts at vertex 1.
		scene_ptr scene = load_text(std::string(triangle_vertices) + "f 1 2 3\n" + r.face + "\n", opts, &error);
		// Fatal on a mismatch, so the code below the branch never uses a null scene.
		ASSERT_EQ((bool)scene, r.loads);
		if (!r.loads) {
			EXPECT_EQ(error.code, ORVO_ERROR_BAD_INDEX);
			EXPECT_EQ(std::string(error.detail, error.detail_length), r.detail);
			continue;
		}
		const orvo_mesh *mesh = only_mesh(scene.get());
		ASSERT_TRUE(mesh);
		// The good face takes corners 0 to 2, so the face under test has corners 3 to 5.
		EXPECT_EQ(mesh->vertex_indices[3], r.first_index);
		EXPECT_EQ(mesh->vertex_indices[5], r.last_index);
		const orvo_warning *w = find_warning(scene.get(), ORVO_WARN_INDEX_CLAMPED);
		// Only clamping is reported as a warning, and the warning names the mesh it repaired.
		// Marked indices are left for the caller to find.
		if (r.handling == ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST) {
			ASSERT_TRUE(w);
			EXPECT_EQ(w->element_id, mesh->element.element_id);
		} else {
			EXPECT_FALSE(w);
		}
	}
}

TEST(ObjIndices, MissingTextureCoordinatesAreRepairedWhereOthersHaveThem)
{
	// The third corner has no texture coordinate while the other two do. The gap is filled with
	// the last of the two records, index 1, and counted as one repair.
	scene_ptr scene = load_text(std::string(triangle_vertices) + "vt 0.25 0\nvt 0.5 0\nf 1/1 2/2 3\n");
	ASSERT_TRUE(scene);
	const orvo_mesh *mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh);
	ASSERT_TRUE(mesh->vertex_uv.present);
	EXPECT_EQ(mesh->vertex_uv.indices[2], 1u);
	const orvo_warning *w = find_warning(scene.get(), ORVO_WARN_INDEX_CLAMPED);
	ASSERT_TRUE(w);
	EXPECT_EQ(w->repeat_count, 1u);
}

// The repair warning says what was wrong and names a line that has the
// fault, whichever reading path the face line takes (a trailing comment
// sends it to the tokenizer), and stays one warning for the mesh.
TEST(ObjIndices, ClampedIndicesNameTheFaultAndItsLine)
{
	const std::string header = std::string(triangle_vertices) + "vt 0 0\nvt 1 0\n";
	struct row {
		const char *faces; // from line 6 on
		const char *warning;
	};
	const row rows[] = {
	    {"f 1 2 3\nf 1 2 0\n", "Clamped index: vertex index 0 on line 7 (OBJ indices count from 1)"},
	    {"f 1 2 -9\n", "Clamped index: relative vertex index on line 6 before the first one"},
	    {"f 1 2 3\nf 1 2 7\nf 1 2 5\n", "Clamped index: vertex index 7 on line 7, past the last of 3"},
	    // The largest index names the line, not the first out of range.
	    {"f 1 2 5\nf 1 2 9\n", "Clamped index: vertex index 9 on line 7, past the last of 3"},
	    {"f 1/1 2/2 3/1\nf 1/1 2 3/2\n", "Clamped index: a corner on line 7 has no texture coordinate index"},
	    {"f 1/1 2/2 3/0\n", "Clamped index: texture coordinate index 0 on line 6 (OBJ indices count from 1)"},
	    {"f 1/1 2/2 3/3\n", "Clamped index: texture coordinate index 3 on line 6, past the last of 2"},
	};
	for (const row &r : rows) {
		// Loads each row twice, first as written and then with a comment after every face line.
		for (const char *ending : {"", " # general path"}) {
			std::string faces = r.faces;
			if (ending[0]) {
				std::string marked;
				// The comment goes in before each line end, so no line is added and the line
				// numbers expected in the warnings hold for both passes.
				for (char c : faces) marked += c == '\n' ? std::string(ending) + "\n" : std::string(1, c);
				faces = marked;
			}
			SCOPED_TRACE(faces);
			scene_ptr scene = load_text(header + faces);
			ASSERT_TRUE(scene);
			const orvo_warning *w = find_warning(scene.get(), ORVO_WARN_INDEX_CLAMPED);
			ASSERT_TRUE(w);
			EXPECT_EQ(to_std(w->text), r.warning);
			// Several bad corners still give a single warning text, and no other warning joins it.
			EXPECT_EQ(warning_texts(scene.get()).size(), 1u);
		}
	}
}

// A mesh whose every vertex index is 0 was written counting from 0: the
// failure says so and names the first such line, rather than reporting
// faces without positions.
TEST(ObjIndices, IndicesThatAreAllZeroFailNamingTheLine)
{
	struct row {
		const char *text;
		const char *detail;
	};
	const row rows[] = {
	    {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 0 0\n", "vertex index 0 on line 4: OBJ indices count from 1 (mesh \"\")"},
	    {"o Box\nv 0 0 0\nvt 0 0\n\nf 0/1 0/1 0/1 # c\nf 0/0 0/0 0/0\n",
	     "vertex index 0 on line 5: OBJ indices count from 1 (mesh \"Box\")"},
	    // A relative index before the first vertex comes first; the zero
	    // still explains the file.
	    {"v 0 0 0\nf -5 -6 -7\nf 0 0 0\n", "vertex index 0 on line 3: OBJ indices count from 1 (mesh \"\")"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		orvo_error error = {};
		EXPECT_FALSE(load_text(r.text, {}, &error));
		EXPECT_EQ(error.code, ORVO_ERROR_BAD_INDEX);
		EXPECT_EQ(std::string(error.message.data, error.message.length), "Bad index");
		EXPECT_EQ(std::string(error.detail, error.detail_length), r.detail);
	}
	// Without a zero the reason stays the missing positions.
	orvo_error error = {};
	EXPECT_FALSE(load_text("v 0 0 0\nf -5 -6 -7\n", {}, &error));
	EXPECT_EQ(std::string(error.message.data, error.message.length), "Faces without vertex positions");
}

// -- Colours ------------------------------------------------------------------------

TEST(ObjColors, VertexColorsBelongToTheirPositionsAndOnlyToMeshesThatUseThem)
{
	// Vertex 1 has no colour, vertex 2 has one of three components and vertex 3 one of four.
	// Object A uses only vertex 1 and so has no colour attribute at all.
	scene_ptr scene = load_text(
	    "v 1 2 3\nv 4 5 6 1 0 0\nv 7 8 9 0 1 0 0.5\n"
	    "o A\nf 1 1 1\n"
	    "o B\nf 2 3 2\n");
	ASSERT_TRUE(scene);
	ASSERT_EQ(scene->meshes.count, 2u);
	EXPECT_FALSE(scene->meshes[0]->vertex_color.present);
	const orvo_mesh *b = scene->meshes[1];
	ASSERT_TRUE(b->vertex_color.present);
	EXPECT_TRUE(b->vertex_color.one_per_vertex);
	// Corners 0 and 1 of B name vertices 2 and 3. A colour of three components gets alpha 1; the
	// fourth component, where written, is the alpha.
	orvo_vec4 c0 = b->vertex_color[0], c1 = b->vertex_color[1];
	EXPECT_EQ(c0.x, 1.0);
	EXPECT_EQ(c0.w, 1.0);
	EXPECT_EQ(c1.y, 1.0);
	EXPECT_EQ(c1.w, 0.5);
	// Every corner has a colour: the colours share the position indices.
	EXPECT_EQ(b->vertex_color.indices.data, b->vertex_position.indices.data);
}

TEST(ObjColors, CornersOfUncolouredVerticesAreRepaired)
{
	// Only the second vertex has a colour, and the face uses both vertices. Marking rather than
	// clamping leaves the corner without a colour visible in the index list.
	std::string text = "v 1 2 3\nv 4 5 6 1 0 0\nf 1 2 2\n";
	orvo_load_options opts = {};
	opts.index_error_handling = ORVO_INDEX_ERROR_HANDLING_MARK_INVALID;
	scene_ptr scene = load_text(text, opts);
	ASSERT_TRUE(scene);
	const orvo_mesh *mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh && mesh->vertex_color.present);
	// The colour indices need an array of their own here, since marking the corner in a shared one
	// would also lose its position.
	EXPECT_NE(mesh->vertex_color.indices.data, mesh->vertex_position.indices.data);
	EXPECT_EQ(mesh->vertex_color.indices[0], UINT32_MAX);
	// Index UINT32_MAX reads the zero value placed before the first one, so the missing colour
	// comes out as four zeros and not as a read out of bounds.
	orvo_vec4 none = mesh->vertex_color[0];
	EXPECT_EQ(none.x + none.y + none.z + none.w, 0.0);
	EXPECT_EQ(mesh->vertex_color[1].x, 1.0);
	EXPECT_EQ(mesh->vertex_position.indices[0], 0u);
}

TEST(ObjColors, ZBrushColourCommentsGiveColoursInOrder)
{
	// Each colour takes eight hex digits, alpha first and then red, green and blue: ff102030 for
	// vertex 1 and 80405060 for vertex 2. The 23 digits leave seven over, too few for a third
	// colour.
	scene_ptr scene = load_text(std::string(triangle_vertices) + "#MRGB ff102030804050600000000\nf 1 2 3\n");
	ASSERT_TRUE(scene);
	const orvo_mesh *mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh && mesh->vertex_color.present);
	orvo_vec4 c0 = mesh->vertex_color[0], c1 = mesh->vertex_color[1];
	EXPECT_DOUBLE_EQ(c0.x, 0x10 / 255.0);
	EXPECT_DOUBLE_EQ(c0.y, 0x20 / 255.0);
	EXPECT_DOUBLE_EQ(c0.z, 0x30 / 255.0);
	EXPECT_DOUBLE_EQ(c0.w, 1.0);
	EXPECT_DOUBLE_EQ(c1.x, 0x40 / 255.0);
	EXPECT_DOUBLE_EQ(c1.w, 0x80 / 255.0);
	// The incomplete group of seven digits gives no colour; the third
	// vertex has none and is repaired (clamped) with a warning.
	EXPECT_TRUE(find_warning(scene.get(), ORVO_WARN_INDEX_CLAMPED));
}

// -- Materials and smoothing --------------------------------------------------------

TEST(ObjMaterials, UsemtlNumbersMaterialsPerMeshInOrderOfUse)
{
	// Red is taken up again after blue, and the second mesh uses blue as well. Neither adds a
	// material, so the scene ends with two.
	scene_ptr scene = load_text(std::string(triangle_vertices) +
	                            "usemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\nusemtl red\nf 1 2 3\n"
	                            "o B\nusemtl blue\nf 1 2 3\nusemtl\nf 1 2 3\n");
	ASSERT_TRUE(scene);
	ASSERT_EQ(scene->materials.count, 2u);
	EXPECT_EQ(to_std(scene->materials[0]->element.name), "red");
	EXPECT_EQ(scene->materials[0]->shader_type, ORVO_SHADER_WAVEFRONT_MTL);
	ASSERT_EQ(scene->meshes.count, 2u);

	const orvo_mesh *a = scene->meshes[0];
	ASSERT_EQ(a->face_material.count, 3u);
	// Face materials are positions in the mesh's own list: red is 0 and blue is 1 by order of
	// first use, and the return to red gives 0 again.
	EXPECT_EQ(a->face_material[0], 0u);
	EXPECT_EQ(a->face_material[1], 1u);
	EXPECT_EQ(a->face_material[2], 0u);
	const orvo_node *node = a->element.instance_nodes[0];
	ASSERT_EQ(node->materials.count, 2u);
	EXPECT_EQ(to_std(node->materials[0]->element.name), "red");
	EXPECT_EQ(to_std(node->materials[1]->element.name), "blue");

	// In the second mesh blue comes first; the face after an empty usemtl
	// has no material and falls back to the first.
	const orvo_mesh *b = scene->meshes[1];
	// A scene-wide list would have red here too. The second mesh lists only what it uses, so blue
	// comes first in it.
	ASSERT_EQ(b->materials.count, 1u);
	EXPECT_EQ(to_std(b->materials[0]->element.name), "blue");
}

TEST(ObjSmoothing, OffTurnsSmoothingOffAndAnyOtherArgumentOn)
{
	// Five faces, one before any smoothing statement and one after each of four. Smoothing starts
	// off; "off" keeps it off, and 0, 1 and a bare s turn it on. The 0 is therefore taken as a
	// group number and not as a switch.
	scene_ptr scene = load_text(std::string(triangle_vertices) +
	                            "f 1 2 3\ns off\nf 1 2 3\ns 0\nf 1 2 3\ns 1\nf 1 2 3\ns\nf 1 2 3\n");
	ASSERT_TRUE(scene);
	const orvo_mesh *mesh = only_mesh(scene.get());
	ASSERT_TRUE(mesh);
	ASSERT_EQ(mesh->face_smoothing.count, 5u);
	EXPECT_FALSE(mesh->face_smoothing[0]);
	EXPECT_FALSE(mesh->face_smoothing[1]);
	EXPECT_TRUE(mesh->face_smoothing[2]);
	EXPECT_TRUE(mesh->face_smoothing[3]);
	EXPECT_TRUE(mesh->face_smoothing[4]);

	scene = load_text(std::string(triangle_vertices) + "f 1 2 3\n");
	ASSERT_TRUE(scene);
	// Without a single s statement the mesh has no smoothing list at all, rather than one filled
	// with false.
	EXPECT_EQ(scene->meshes[0]->face_smoothing.count, 0u);
}

// -- Robustness ------------------------------------------------------------------------

namespace {

// One small file that touches most of the reader: a coloured vertex, a library, groups, materials,
// smoothing, absolute and relative corners, a line, and a second object whose face reaches back to
// the first object's vertices.
const char *const robustness_fixture =
    "# robustness\nmtllib lib.mtl\nv 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
    "o A\ng x\nusemtl red\ns 1\nf 1/1/1 2/1/1 3/1/1\ng y\nusemtl blue\nf -1 -2 -3 1\nl 1 2\n"
    "o B\nv 5 5 5\nf 1 2 4\n";
// The library that goes with the fixture, given in memory through obj_mtl_bytes. It has a texture
// map with options in front of its name and a material without colours.
const char *const robustness_library = "newmtl red\nKd 1 0 0\nmap_Kd -s 2 2 2 tex.png\nnewmtl blue\nillum 2\n";

} // namespace

TEST(ObjRobustness, EveryPrefixOfAFileLoadsOrFailsCleanly)
{
	// Each prefix of the file, and each of the library, is read from a
	// buffer of exactly its size (load_text), so that a read past the end
	// is caught.
	std::string text = robustness_fixture;
	std::string library = robustness_library;
	// Runs up to and including the full size, so the empty library and the whole one are both
	// tried.
	for (size_t n = 0; n <= library.size(); n++) {
		orvo_load_options opts = {};
		// A named variable, so the bytes exist for the whole load; the options get just a blob of
		// them.
		exact_bytes library_bytes(library.substr(0, n));
		opts.obj_mtl_bytes = library_bytes.blob();
		orvo_error error = {};
		scene_ptr scene = load_text(text, opts, &error);
		// A cut may leave a valid file or a broken one, so both outcomes pass. What may not happen
		// is a failure without an error code.
		EXPECT_TRUE(scene || error.code != ORVO_ERROR_NONE) << "library prefix " << n;
	}
	for (size_t n = 0; n <= text.size(); n++) {
		orvo_load_options opts = {};
		// Names the format outright, so that the shortest prefixes, the empty one among them, are
		// read as OBJ without having to be recognised.
		opts.format_hint = ORVO_FILE_FORMAT_OBJ;
		orvo_error error = {};
		scene_ptr scene = load_text(text.substr(0, n), opts, &error);
		if (!scene) {
			EXPECT_NE(error.code, ORVO_ERROR_NONE) << "prefix " << n;
		}
	}
}

TEST(ObjRobustness, EveryFailedAllocationFailsTheLoadWithoutLeaks)
{
	// Temporary memory comes in many small allocations: fail the Nth call.
	// The scene's arena takes few large blocks: fail at every byte budget
	// step instead. Every failure must be the allocator's, and nothing may
	// be left allocated (retiring an allocator checks that).
	struct sweep {
		// Which allocator is limited, how far the limit rises each time, and the error code a load
		// stopped by that limit has to give.
		bool temp;
		size_t step;
		orvo_error_code failure;
	};
	const sweep sweeps[] = {
	    {true, 1, ORVO_ERROR_ALLOCATION_LIMIT},
	    {false, 256, ORVO_ERROR_MEMORY_LIMIT},
	};
	for (const sweep &sw : sweeps) {
		SCOPED_TRACE(sw.temp ? "temp" : "result");
		bool loaded = false;
		size_t failures = 0;
		// The limit rises until a load succeeds, so each allocation point before that gets its
		// turn to fail. The upper bound only ends the loop if no limit is ever enough.
		for (size_t limit = sw.step; limit < 100000000 && !loaded; limit += sw.step) {
			orvo_load_options opts = {};
			opts.obj_mtl_bytes = orvo_blob{robustness_library, strlen(robustness_library)};
			if (sw.temp) {
				// Limits the number of calls, one more in each pass: the first pass allows one
				// call, the second two.
				opts.temp_memory.call_limit = limit;
			} else {
				// Limits the bytes, 256 more in each pass, because counting calls would give few
				// failure points with large blocks.
				opts.result_memory.byte_limit = limit;
			}
			orvo_error error = {};
			scene_ptr scene = load_text(robustness_fixture, opts, &error);
			if (scene) {
				loaded = true;
				EXPECT_EQ(scene->meshes.count, 2u);
			} else {
				// Any other code would mean that the failed allocation was taken for something
				// else, such as a malformed file.
				ASSERT_EQ(error.code, sw.failure) << "limit " << limit;
				failures++;
			}
		}
		EXPECT_TRUE(loaded);
		// Guards the sweep itself: if the limits had no effect, the first load would succeed and
		// the test would have checked nothing.
		EXPECT_GT(failures, 5u);
	}
}

TEST(ObjRobustness, MutatedFilesLoadOrFailCleanly)
{
	// Deterministic mutations towards the characters the reader gives a
	// meaning to; the sanitizers catch any access outside the buffers.
	const char alphabet[] = "0123456789-/\\\n\r \t#.evfltpsgoEMRGB";
	std::string base = robustness_fixture;
	std::string library = robustness_library;
	// A fixed seed gives the same mutations on every run, so the round number in a failure message
	// is enough to repeat it.
	uint32_t state = 12345;
	auto next = [&]() {
		state = state * 1103515245u + 12345u;
		// Unsigned arithmetic wraps modulo 2^32, and the low bits of such a generator repeat after
		// short periods. Dropping eight of them matters because the callers take small remainders.
		return state >> 8;
	};
	for (int round = 0; round < 1500; round++) {
		std::string text = base, lib = library;
		int edits = 1 + (int)(next() % 4);
		for (int e = 0; e < edits; e++) {
			// About one edit in three goes to the library, the others to the OBJ text.
			std::string &target = (next() % 3 == 0) ? lib : text;
			// The remainder needs a text that is not empty. Four edits remove at most 4 * 3 = 12
			// characters, fewer than either text has.
			size_t at = next() % target.size();
			// One time in sixteen the character is a zero byte. Otherwise it comes from the
			// alphabet, where sizeof - 1 leaves out the terminator.
			char c = (next() % 16 == 0) ? '\0' : alphabet[next() % (sizeof(alphabet) - 1)];
			switch (next() % 3) {
			case 0: target[at] = c; break;
			case 1: target.insert(target.begin() + at, c); break;
			// Removes one to three characters; erase stops at the end of the string by itself when
			// fewer are left.
			default: target.erase(at, 1 + next() % 3); break;
			}
		}
		orvo_load_options opts = {};
		opts.format_hint = ORVO_FILE_FORMAT_OBJ;
		exact_bytes library_bytes(lib);
		opts.obj_mtl_bytes = library_bytes.blob();
		// The remainders by 2 and by 3 together go through six combinations of options every six
		// rounds.
		opts.permit_empty_faces = round % 2 == 0;
		opts.index_error_handling = (orvo_index_error_handling)(round % 3);
		orvo_error error = {};
		scene_ptr scene = load_text(text, opts, &error);
		if (!scene) {
			EXPECT_NE(error.code, ORVO_ERROR_NONE) << "round " << round;
		}
	}
}

// -- Plain lines read quickly -------------------------------------------------------

namespace {

// Everything a load made of the meshes, as exact bits, for comparing two
// loads of the same geometry.
std::vector<uint64_t> geometry_bits(const orvo_scene *scene)
{
	std::vector<uint64_t> out;
	// Compares by bit pattern rather than by value: == would take -0 for 0 and would call two
	// equal NaNs different.
	auto put_real = [&](double x) {
		uint64_t bits;
		memcpy(&bits, &x, sizeof(bits));
		out.push_back(bits);
	};
	for (const orvo_mesh *mesh : scene->meshes) {
		// Marks where a mesh begins. Together with the face count it keeps the lists of two
		// differently split scenes from looking alike.
		out.push_back(0xABCDu);
		out.push_back(mesh->num_faces);
		for (const orvo_face &f : mesh->faces) {
			out.push_back(f.first_index);
			out.push_back(f.num_indices);
		}
		out.push_back(mesh->vertex_uv.present);
		out.push_back(mesh->vertex_normal.present);
		// Takes the values corner by corner through the indices, so the two loads may store their
		// records differently as long as each corner gets the same bits.
		for (size_t i = 0; i < mesh->num_indices; i++) {
			orvo_vec3 p = mesh->vertex_position[i];
			put_real(p.x), put_real(p.y), put_real(p.z);
			if (mesh->vertex_uv.present) {
				orvo_vec2 t = mesh->vertex_uv[i];
				put_real(t.x), put_real(t.y);
			}
			if (mesh->vertex_normal.present) {
				orvo_vec3 n = mesh->vertex_normal[i];
				put_real(n.x), put_real(n.y), put_real(n.z);
			}
		}
	}
	return out;
}

} // namespace

TEST(ObjFastLines, PlainLinesReadExactlyAsTheGeneralReaderReadsThem)
{
	// Vertex and face lines in every form the quick reading takes and
	// many it must leave to the general one. A trailing comment sends every
	// line the general way; both loads must agree to the bit.
	const char *const lines[] = {
	    "v 1.5 -2.25 +3",
	    "v 0.1 0.2 0.3",
	    "v -0 5. .5",
	    "v -0.000000 0.000001 12345678901234567",
	    "v 123456789012345678 9007199254740993 1",
	    "v 0.1234567890123456789 1e3 -1.#INF",
	    "v\t7\t8\t9\t",
	    "v 1 2 3 4",
	    "v 1 2 3 0.5 0.5 0.5",
	    "vt 0.5 0.25",
	    "vt 0.5 0.25 0.0",
	    "vt 1 2 3 4",
	    "vn 0 0 1",
	    "vn 0.577350 -0.577350 0.577350",
	    "f 1/1/1 2/2/2 3/3/2",
	    "f 1//1 2//2 3//1",
	    "f -1 -2 -3",
	    "f 1/1 2/2 3/3 4/1",
	    "f 1/1/1/1 2 3",
	    "f 0 1 2",
	    "f -0 1 2",
	    "f - 1 2",
	    "f 1/ 2// 3/1/",
	    "f 1 2",
	    "f",
	    "f 1 2 999",
	    "o second",
	    "v 4 4 4",
	    "f 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35",
	};
	// Runs the table under both line ends, because a carriage return before the line feed is one
	// more thing the quick reading has to handle.
	for (const char *ending : {"\n", "\r\n"}) {
		std::string plain, commented;
		for (const char *line : lines) {
			// The two texts are built in step, line by line, and differ only in the comment, so
			// line numbers and warnings can be compared too.
			plain += std::string(line) + ending;
			commented += std::string(line) + " # general" + ending;
		}
		SCOPED_TRACE(ending[0] == '\r' ? "CRLF" : "LF");
		orvo_load_options opts = {};
		// Keeps the bare f line as a face without corners, so it takes part in the comparison
		// instead of being removed from both loads.
		opts.permit_empty_faces = true;
		scene_ptr quick = load_text(plain, opts);
		scene_ptr general = load_text(commented, opts);
		ASSERT_TRUE(quick && general);
		EXPECT_EQ(mesh_names(quick.get()), mesh_names(general.get()));
		EXPECT_EQ(geometry_bits(quick.get()), geometry_bits(general.get()));
		EXPECT_EQ(warning_texts(quick.get()), warning_texts(general.get()));
		// The "o second" line starts the second mesh; the values checked below belong to the
		// first.
		ASSERT_EQ(quick->meshes.count, 2u);
		// Spot checks that the two did read what was written.
		const orvo_mesh *mesh = quick->meshes[0];
		EXPECT_TRUE(vec_eq(mesh->vertex_position.values[0], {1.5, -2.25, 3}));
		EXPECT_EQ(mesh->vertex_position.values[3].z, 12345678901234567.0);
		// 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even one,
		// 2^53. A sloppy digit loop would show here.
		EXPECT_EQ(mesh->vertex_position.values[4].y, 9007199254740992.0);
		EXPECT_EQ(mesh->vertex_position.values[5].y, 1000.0);
		// Comparing -0 with 0 by value would succeed whatever the sign, so the sign bit is tested
		// directly.
		EXPECT_TRUE(std::signbit(mesh->vertex_position.values[2].x));
	}
}

TEST(ObjIndices, CornerIndicesBeyond32BitsKeepTheirExactValue)
{
	// The second mesh's range starts at vertex 5, so its far index is
	// rebased into 32 bits and then repaired like any out-of-range index.
	const std::string text = "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\n"
	                         "o A\nf 1 1 1\no B\nf 5 5 4294967298\n";
	// 4294967298 is 2^32 + 2. Cut to 32 bits too early it would become 2, a vertex that exists,
	// and the load would succeed without a warning. It has to stay wide until the start of the
	// mesh's range has been taken off.
	scene_ptr scene = load_text(text);
	ASSERT_TRUE(scene);
	ASSERT_EQ(scene->meshes.count, 2u);
	EXPECT_TRUE(find_warning(scene.get(), ORVO_WARN_INDEX_CLAMPED));

	orvo_load_options opts = {};
	opts.index_error_handling = ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING;
	orvo_error error = {};
	EXPECT_FALSE(load_text(text, opts, &error));
	EXPECT_EQ(error.code, ORVO_ERROR_BAD_INDEX);
	// 4294967297 - 4 fits in 32 bits; the slice holds one record.
	EXPECT_STREQ(error.detail, "4294967293 (max 0)");
}

TEST(ObjErrors, FailuresNameTheirCauseAndLine)
{
	// The message says what is wrong, the detail where.
	struct row {
		const char *text;
		const char *library; // given as the library's contents, or null
		const char *message;
		const char *detail;
	};
	const row rows[] = {
	    {"v 0 0 0\nv 1 x 3\n", nullptr, "Bad number", "\"x\" on line 2"},
	    {"# a\nv 1 \\\n 2 3\nv 1 2 3.1+e2\n", nullptr, "Bad number", "\"3.1+e2\" on line 4"},
	    {"v 1 2 3 1 0 q\n", nullptr, "Bad number", "\"q\" on line 1"},
	    {"v 1 2 0.0000000000000000000000000000000000000000000001x\n", nullptr, "Bad number",
	     "\"0.00000000000000000000000000000000000000...\" on line 1"},
	    {"vt 0.5\n", nullptr, "Too few numbers", "\"vt\" on line 1: 1 of 2"},
	    {"\n\nvn\n", nullptr, "Too few numbers", "\"vn\" on line 3: 0 of 3"},
	    {"# c\nmtllib\n", nullptr, "Material library without a name", "\"mtllib\" on line 2"},
	    {"v 0 0 0\nf 1 1 99999999999999999999\n", nullptr, "Index too large", "\"99999999999999999999\" on line 2"},
	    {"o A\nv 0 0 0\nf 1 1 5000000000\n", nullptr, "Vertex index beyond 32 bits", "mesh \"A\": 5000000000"},
	    {"o Box\nf 1 2 3\n", nullptr, "Faces without vertex positions", "mesh \"Box\""},
	    {"v 0 0 0\nf 1 1 1\n", "Kd 1 0 0\n\nnewmtl\n", "Material without a name", "\"newmtl\" on line 3"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		orvo_load_options opts = {};
		std::string library = r.library ? r.library : "";
		exact_bytes library_bytes(library);
		opts.obj_mtl_bytes = library_bytes.blob();
		orvo_error error = {};
		EXPECT_FALSE(load_text(r.text, opts, &error));
		EXPECT_EQ(error.code, ORVO_ERROR_UNKNOWN);
		// The message is read by its stored length, so a wrong length fails the comparison as well
		// as wrong text.
		EXPECT_EQ(std::string(error.message.data, error.message.length), r.message);
		EXPECT_EQ(std::string(error.detail, error.detail_length), r.detail);
	}
}

// An input without line ends (an endless device named .obj) fails at the
// line bound, naming the line, instead of growing until memory runs out.
TEST(ObjReader, AnEndlessLineFailsAtTheBoundNamingItsLine)
{
	// A source that fills every request completely and never reports an end. It holds no line end
	// either, so the reader sees one comment line that goes on for ever.
	struct Endless {
		static size_t read(void *, void *data, size_t size)
		{
			memset(data, '#', size);
			return size;
		}
	};
	orvo_stream stream = {};
	stream.read = &Endless::read;
	orvo_load_options opts = {};
	// Without a file name to go by, the format is stated here, so the stream reaches the OBJ
	// reader.
	opts.format_hint = ORVO_FILE_FORMAT_OBJ;
	orvo_error error = {};
	orvo_scene *scene = orvo_load_stream(&stream, &opts, &error);
	EXPECT_EQ(scene, nullptr);
	EXPECT_EQ(std::string(error.message.data, error.message.length), "Line too long");
	// The bound is 2^28 bytes, or 256 MiB, and the line is named although its end was never found.
	EXPECT_EQ(std::string(error.detail, error.detail_length), "line 1: more than 268435456 bytes");
}
