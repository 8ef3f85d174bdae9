// The 3MF reader on packages written by the tests: placement through build
// items and nested components in the model's unit, every form of ZIP entry,
// materials and colours, what is skipped, and the failures with the ZIP
// entry and XML path that name them.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvo/orvo.h"
#include "zip_builder.h"

namespace {

using zipfix::Archive;
using zipfix::Bytes;
using zipfix::cube_object;
using zipfix::model;
using zipfix::package;

// One load per object: the constructor runs it and the destructor frees the scene, so pointers
// taken from the scene are good only while this object lives. A failed load leaves scene null and
// its reason in error.
struct Loaded {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	// Both routes must give the same scene. The tests usually pass a temporary, which ends with
	// the declaration that uses it, so the scene they look at afterwards must not depend on the
	// package bytes.
	explicit Loaded(const Bytes &bytes, bool streamed = false)
	{
		orvo_load_options opts = {};
		if (!streamed) {
			scene = orvo_load_memory(bytes.data(), bytes.size(), &opts, &error);
			return;
		}
		orvo_stream stream = {};
		orvo_open_memory_options mem = {};
		// The stream is given the caller's buffer without a copy, so the buffer has to last until
		// orvo_load_stream returns. A temporary argument does, as it lives to the end of the full
		// expression.
		mem.no_copy = true;
		// When the stream cannot be opened, scene stays null and error holds the cause, so a test
		// sees it like any other failed load.
		if (!orvo_open_memory(&stream, bytes.data(), bytes.size(), &mem, &error)) return;
		// 64 bytes is far less than a package, so records, compressed data and XML tokens are
		// split across refills.
		opts.read_buffer_bytes = 64;
		scene = orvo_load_stream(&stream, &opts, &error);
	}
	~Loaded() { orvo_free_scene(scene); }
	std::string message() const { return error.message.data ? error.message.data : ""; }
	// Built from the stored length, not from a terminator, so the comparison covers exactly the
	// length the library reports.
	std::string detail() const { return std::string(error.detail, error.detail_length); }
};

struct Box {
	// An empty box is inside out: any first vertex is below the infinite lo and above the infinite
	// hi, so it sets both without a special case.
	double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
};

// The world boxes of every node's mesh, sorted by their low corner.
std::vector<Box> placed_boxes(const orvo_scene *scene, size_t *triangles)
{
	std::vector<Box> boxes;
	*triangles = 0;
	// Triangles are added per placing node and not per mesh, so a 12-triangle cube placed twice
	// counts as 24 although the scene holds one mesh.
	for (size_t i = 0; i < scene->nodes.count; i++) {
		const orvo_node *node = scene->nodes.data[i];
		// The root and nodes that only group others have no mesh and give no box.
		if (!node->mesh) continue;
		*triangles += node->mesh->num_triangles;
		Box b;
		for (size_t v = 0; v < node->mesh->vertices.count; v++) {
			// The boxes are in the model's own unit: mesh_to_world brings in the placement, and
			// the tests expect the file's numbers unscaled even for inches.
			orvo_vec3 p = orvo_transform_position(&node->mesh_to_world, node->mesh->vertices.data[v]);
			const double c[3] = {p.x, p.y, p.z};
			// The comma joins both updates into one loop body; a semicolon there would leave the
			// hi update outside the loop, where a does not exist.
			for (int a = 0; a < 3; a++) b.lo[a] = std::min(b.lo[a], c[a]), b.hi[a] = std::max(b.hi[a], c[a]);
		}
		boxes.push_back(b);
	}
	std::sort(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) { return a.lo[0] < b.lo[0]; });
	return boxes;
}

// Takes exactly six numbers, the three low coordinates and then the three high ones: {9, 0, 5, 10,
// 1, 6} runs from (9, 0, 5) to (10, 1, 6).
void expect_box(const Box &b, std::initializer_list<double> lo_hi)
{
	std::vector<double> want(lo_hi);
	for (int a = 0; a < 3; a++) {
		EXPECT_NEAR(b.lo[a], want[(size_t)a], 1e-9) << "axis " << a;
		EXPECT_NEAR(b.hi[a], want[3 + (size_t)a], 1e-9) << "axis " << a;
	}
}

// Object 4 places object 3 raised by 5; object 3 places object 2 scaled by
// 2 and the cube turned a quarter about Z; object 2 places the cube moved
// along X. One build item places object 4 moved by 10 along X.
std::string nested_model(const std::string &unit)
{
	// A transform is twelve numbers, four rows of three, applied to a row vector; the last row is
	// the translation. "1 0 0 0 1 0 0 0 1 2 0 0" is therefore the identity moved by 2 along X.
	// Each object refers only to ids defined before it.
	std::string resources = cube_object(1, " name=\"cube\"") +
	                        "<object id=\"2\" name=\"moved\"><components>"
	                        "<component objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 2 0 0\"/></components></object>\n"
	                        "<object id=\"3\" name=\"pair\"><components>"
	                        "<component objectid=\"2\" transform=\"2 0 0 0 2 0 0 0 2 0 0 0\"/>"
	                        "<component objectid=\"1\" transform=\"0 1 0 -1 0 0 0 0 1 0 0 0\"/></components></object>\n"
	                        "<object id=\"4\" name=\"top\" type=\"model\"><components>"
	                        "<component objectid=\"3\" transform=\"1 0 0 0 1 0 0 0 1 0 0 5\"/></components></object>\n";
	return model(resources, "<item objectid=\"4\" transform=\"1 0 0 0 1 0 0 0 1 10 0 0\"/>\n", unit);
}

TEST(ThreeMfReader, ComponentsThreeLevelsDeepInInches)
{
	// The same expectations run over both loading routes, so a difference between them shows up
	// under the trace name.
	for (bool streamed : {false, true}) {
		SCOPED_TRACE(streamed ? "streamed" : "in memory");
		Loaded l(package(nested_model("inch")).bytes(), streamed);
		ASSERT_TRUE(l.scene) << l.message() << ": " << l.detail();
		const orvo_scene *scene = l.scene;
		EXPECT_EQ(scene->metadata.file_format, ORVO_FILE_FORMAT_3MF);
		// The unit is reported as a factor and not multiplied into the coordinates; the boxes
		// below are still in inches.
		EXPECT_DOUBLE_EQ(scene->file_settings.meters_per_unit, 0.0254);
		EXPECT_EQ(scene->file_settings.file_axes.coord_axis, ORVO_AXIS_POSITIVE_X);
		EXPECT_EQ(scene->file_settings.file_axes.up_axis, ORVO_AXIS_POSITIVE_Z);
		EXPECT_EQ(scene->file_settings.file_axes.front_axis, ORVO_AXIS_NEGATIVE_Y);
		// Root, item (object 4), object 3, object 2 and the cube twice.
		ASSERT_EQ(scene->nodes.count, 6u);
		EXPECT_EQ(scene->meshes.count, 1u) << "the cube is one mesh, placed twice";
		size_t triangles = 0;
		std::vector<Box> boxes = placed_boxes(scene, &triangles);
		// Two placements of the 12-triangle cube.
		EXPECT_EQ(triangles, 24u);
		ASSERT_EQ(boxes.size(), 2u);
		// The cube placed directly by object 3: the quarter turn sends (x, y) to (-y, x), so X
		// becomes -1 to 0 and Y stays 0 to 1. Object 4 adds 5 to Z and the item adds 10 to X,
		// giving 9 to 10 and 5 to 6.
		expect_box(boxes[0], {9, 0, 5, 10, 1, 6});
		// The cube placed through object 2: moved first, X is 2 to 3; scaled by 2 it is 4 to 6,
		// with Y and Z 0 to 2. Raised by 5 and moved by 10, X is 14 to 16 and Z 5 to 7. Scaling
		// before moving would give 12 to 14, so this box pins the order of the nested transforms.
		expect_box(boxes[1], {14, 0, 5, 16, 2, 7});
		std::vector<std::string> names;
		for (size_t i = 0; i < scene->nodes.count; i++) {
			names.push_back(std::string(scene->nodes.data[i]->element.name.data, scene->nodes.data[i]->element.name.length));
		}
		// Sorted so that the order of the nodes does not matter. The empty name is the root's, and
		// "top" occurs once because the item and object 4 share a node.
		std::sort(names.begin(), names.end());
		EXPECT_EQ(names, (std::vector<std::string>{"", "cube", "cube", "moved", "pair", "top"}));
	}
}

// Transforms that no translation, rotation and scale give (shears, and a
// mirror with one): every vertex lands where the matrix puts it.
TEST(ThreeMfReader, ShearingTransformsPlaceEveryVertexExactly)
{
	// In turn: X sheared by half of Y, a general matrix with all nine linear entries set, a mirror
	// (determinant -1) with shears, and a plain scale with a translation as the case that needs no
	// special handling.
	const char *transforms[] = {
	    "1 0 0 0.5 1 0 0 0 1 0 0 0",
	    "0.3 1.2 -0.4 0.9 -0.2 0.7 0.1 0.5 2 4 -3 1",
	    "-1 0.25 0 0 1 0 0.5 0 1 1 2 3",
	    "2 0 0 0 1 0 0 0 0.5 7 8 9",
	};
	for (const char *t : transforms) {
		SCOPED_TRACE(t);
		double m[12];
		// The expected matrix is read from the same text that goes into the package, so the two
		// cannot drift apart.
		sscanf(t, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6],
		       &m[7], &m[8], &m[9], &m[10], &m[11]);
		Loaded l(package(model(cube_object(1), std::string("<item objectid=\"1\" transform=\"") + t + "\"/>")).bytes());
		ASSERT_TRUE(l.scene) << l.detail();
		// The package has one item of one cube, so one node with a mesh is expected; the loop
		// keeps the last it meets.
		const orvo_node *placed = nullptr;
		for (size_t i = 0; i < l.scene->nodes.count; i++) {
			if (l.scene->nodes.data[i]->mesh) placed = l.scene->nodes.data[i];
		}
		ASSERT_TRUE(placed);
		for (size_t v = 0; v < placed->mesh->vertices.count; v++) {
			// The loaded vertex serves as the file's coordinate, so the shear has to arrive
			// through mesh_to_world. If it were baked into the vertices, want would apply it twice
			// and the check would fail.
			orvo_vec3 p = placed->mesh->vertices.data[v];
			orvo_vec3 got = orvo_transform_position(&placed->mesh_to_world, p);
			// Row vector times the 4x3 matrix.
			double want[3];
			// For the first transform the corner (0, 1, 0) gives x = 0 * 1 + 1 * 0.5 + 0 * 0 + 0 =
			// 0.5 with y still 1.
			for (int c = 0; c < 3; c++) want[c] = p.x * m[c] + p.y * m[3 + c] + p.z * m[6 + c] + m[9 + c];
			EXPECT_NEAR(got.x, want[0], 1e-12) << "vertex " << v;
			EXPECT_NEAR(got.y, want[1], 1e-12) << "vertex " << v;
			EXPECT_NEAR(got.z, want[2], 1e-12) << "vertex " << v;
		}
	}
}

// Coordinates as written, correctly rounded, whatever their form: the
// short conversion of plain decimals and the general one agree.
TEST(ThreeMfReader, CoordinatesAreReadCorrectlyRounded)
{
	// The list mixes short decimals with values that need care: signs and exponents, missing
	// digits on either side of the point, more digits than a double holds, and the largest finite
	// double. 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even
	// 9007199254740992.
	const char *values[] = {"0.1", "+1E+2", "-2.5e-3", "12345678901234567", "9007199254740993", "0.30000000000000004",
	                        ".5", "7.", "1.7976931348623157e308", "9999999999999.999", "96.48064786969077", "-0"};
	std::string vertices, expected;
	// Each value becomes the x of its own vertex, so vertex i is checked against values[i].
	for (const char *v : values) vertices += std::string("<vertex x=\"") + v + "\" y=\"0\" z=\"0\"/>";
	std::string object = "<object id=\"1\"><mesh><vertices>" + vertices +
	                     "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>";
	Loaded l(package(model(object, "<item objectid=\"1\"/>")).bytes());
	ASSERT_TRUE(l.scene) << l.detail();
	const orvo_mesh *mesh = l.scene->meshes.data[0];
	// The triangle uses only the first three vertices, yet all twelve have to be kept, in file
	// order; otherwise the index comparison below would mean nothing.
	ASSERT_EQ(mesh->vertices.count, std::size(values));
	for (size_t i = 0; i < std::size(values); i++) {
		// Exact equality on purpose: an error in the last bit is a failure here.
		EXPECT_EQ(mesh->vertices.data[i].x, strtod(values[i], nullptr)) << values[i];
	}
	// Needed beside the loop because -0.0 == 0.0 holds, so EXPECT_EQ would accept a lost sign.
	// Index 11 is the "-0" at the end of values.
	EXPECT_TRUE(std::signbit(mesh->vertices.data[11].x));
}

TEST(ThreeMfReader, EveryFormOfZipEntryLoads)
{
	struct Case {
		const char *name;
		// With a data descriptor an entry's sizes and checksum follow its data, so the reader
		// cannot count on the local header for them; ZIP64 moves sizes and offsets to 64-bit
		// fields. The last case combines both with stored data, where no compressed stream marks
		// the end.
		bool deflate, descriptor, zip64;
	};
	const Case cases[] = {
	    {"stored", false, false, false},
	    {"deflated", true, false, false},
	    {"data descriptors", true, true, false},
	    {"ZIP64", true, false, true},
	    {"ZIP64 with data descriptors", false, true, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Archive a = package(nested_model("millimeter"));
		a.zip64 = c.zip64;
		// Compression and descriptors are set per entry and ZIP64 for the whole archive. All of it
		// must be set before bytes(), which writes the archive out.
		for (zipfix::Entry &e : a.entries) e.deflate = c.deflate, e.descriptor = c.descriptor;
		Loaded l(a.bytes());
		ASSERT_TRUE(l.scene) << l.message() << ": " << l.detail();
		size_t triangles = 0;
		// Only the triangle count is wanted here; 24 shows that both placements came through.
		placed_boxes(l.scene, &triangles);
		EXPECT_EQ(triangles, 24u);
		EXPECT_DOUBLE_EQ(l.scene->file_settings.meters_per_unit, 0.001);
	}
}

// What the build places: items of model and support objects, each where
// its transform puts it, with the object's type kept; an object no item
// names is not in the scene.
TEST(ThreeMfReader, OnlyWhatTheBuildPlacesIsInTheScene)
{
	// Three objects are defined, but the build names only 1 and 2, with 1 used twice. Object 3 is
	// there to be left out.
	std::string resources = cube_object(1) + cube_object(2, " type=\"support\"") + cube_object(3);
	auto type_of = [](const orvo_node *node) {
		// The empty default makes a missing property show up as "" in the list of types and not
		// pass for a real type.
		orvo_string t = orvo_find_string(&node->element.props, "3MF Type", orvo_string{"", 0});
		return std::string(t.data, t.length);
	};
	std::string build = "<item objectid=\"1\"/><item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 3 0 0\"/>"
	                    "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 6 0 0\"/>";
	Loaded l(package(model(resources, build)).bytes());
	ASSERT_TRUE(l.scene) << l.detail();
	size_t triangles = 0;
	std::vector<Box> boxes = placed_boxes(l.scene, &triangles);
	EXPECT_EQ(triangles, 36u);
	// Object 1 is one mesh although two items place it, object 2 is the second, and the unplaced
	// object 3 adds none.
	EXPECT_EQ(l.scene->meshes.count, 2u);
	ASSERT_EQ(boxes.size(), 3u);
	expect_box(boxes[1], {3, 0, 0, 4, 1, 1});
	expect_box(boxes[2], {6, 0, 0, 7, 1, 1});
	std::vector<std::string> types;
	for (size_t i = 0; i < l.scene->nodes.count; i++) {
		if (l.scene->nodes.data[i]->mesh) types.push_back(type_of(l.scene->nodes.data[i]));
	}
	std::sort(types.begin(), types.end());
	// Object 1 was given no type and reads as "model", once for each of its two placements.
	EXPECT_EQ(types, (std::vector<std::string>{"model", "model", "support"}));
}

// Objects in other model parts, through the production extension's paths,
// each part with ids of its own; a relative path is taken from the
// referring part's folder.
TEST(ThreeMfReader, ProductionPathsReachOtherParts)
{
	const std::string p = " xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\"";
	// Id 1 occurs in all three parts. In the root it is a group whose components name id 1 of the
	// other parts, so mixing up the id spaces would look like an object containing itself.
	// "Objects/b.model" is resolved from 3D/, the root part's folder, to 3D/Objects/b.model.
	std::string root =
	    model("<object id=\"1\"><components><component objectid=\"1\" p:path=\"/3D/Objects/a.model\"/>"
	          "<component objectid=\"1\" p:path=\"Objects/b.model\" transform=\"1 0 0 0 1 0 0 0 1 0 0 4\"/>"
	          "</components></object>",
	          "<item objectid=\"1\"/><item objectid=\"1\" p:path=\"/3D/Objects/a.model\" "
	          "transform=\"1 0 0 0 1 0 0 0 1 8 0 0\"/>",
	          "", p + " requiredextensions=\"p\"");
	// The other parts have empty builds; their objects get into the scene only through the paths
	// in the root part.
	std::string part_a = model(cube_object(1), "");
	std::string part_b = model(cube_object(1, " name=\"b\""), "");
	Loaded l(package(root, {{"3D/Objects/a.model", part_a}, {"3D/Objects/b.model", part_b}}).bytes());
	ASSERT_TRUE(l.scene) << l.message() << ": " << l.detail();
	size_t triangles = 0;
	std::vector<Box> boxes = placed_boxes(l.scene, &triangles);
	// Three cubes: two from the root's object 1, and one from the item that goes straight to part
	// a.
	EXPECT_EQ(triangles, 36u);
	ASSERT_EQ(boxes.size(), 3u);
	expect_box(boxes[0], {0, 0, 0, 1, 1, 1});
	// The cube of part b, raised by the 4 of its component.
	expect_box(boxes[1], {0, 0, 4, 1, 1, 5});
	// The item's own path picks the cube of part a, not the group with the same id in the root, so
	// a single cube stands at X = 8.
	expect_box(boxes[2], {8, 0, 0, 9, 1, 1});
}

TEST(ThreeMfReader, BaseMaterialsAndColourGroupsBecomeMaterialsAndCornerColours)
{
	const std::string m = " xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\"";
	// Colours are #RRGGBB or #RRGGBBAA, so "#0000FFFF" is opaque blue. Both groups have two
	// entries, which makes index 7 out of range. The object's pid and pindex apply to a triangle
	// that names no property of its own.
	std::string resources =
	    "<basematerials id=\"5\"><base name=\"red\" displaycolor=\"#FF0000\"/><base name=\"blue\" "
	    "displaycolor=\"#0000FFFF\"/></basematerials>"
	    "<m:colorgroup id=\"6\"><m:color color=\"#00FF00\"/><m:color color=\"#FFFFFF80\"/></m:colorgroup>"
	    "<object id=\"1\" pid=\"5\" pindex=\"0\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" "
	    "z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles>"
	    "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>"                                 // the object's: red
	    "<triangle v1=\"0\" v2=\"2\" v3=\"1\" pid=\"5\" p1=\"1\"/>"               // blue
	    "<triangle v1=\"0\" v2=\"1\" v3=\"2\" pid=\"6\" p1=\"0\" p2=\"1\" p3=\"0\"/>" // corner colours
	    "<triangle v1=\"0\" v2=\"1\" v3=\"2\" pid=\"6\" p1=\"7\"/>"               // out of range: none
	    "<triangle v1=\"0\" v2=\"1\" v3=\"2\" pid=\"99\" p1=\"x\"/>"              // no such group: none
	    "</triangles></mesh></object>";
	Loaded l(package(model(resources, "<item objectid=\"1\"/>", "", m)).bytes());
	ASSERT_TRUE(l.scene) << l.message() << ": " << l.detail();
	ASSERT_EQ(l.scene->meshes.count, 1u);
	const orvo_mesh *mesh = l.scene->meshes.data[0];
	ASSERT_EQ(mesh->num_triangles, 5u);
	std::vector<std::string> slots;
	for (size_t f = 0; f < 5; f++) {
		// face_material holds an index into this mesh's materials for each face.
		const orvo_material *mat = mesh->materials.data[mesh->face_material.data[f]];
		slots.push_back(std::string(mat->element.name.data, mat->element.name.length));
	}
	// Only base materials give named materials. The face with corner colours and the two with
	// unusable references get a nameless one, and bad references do not fail the load.
	EXPECT_EQ(slots, (std::vector<std::string>{"red", "blue", "", "", ""}));
	ASSERT_TRUE(mesh->vertex_color.present);
	// Corners run through the faces in order, three to each, so corner 7 is the second corner of
	// face 2. The index array leads to the value, which lets corners share one.
	auto color = [&](size_t corner) { return mesh->vertex_color.values.data[mesh->vertex_color.indices.data[corner]]; };
	// Face 0 names no material and takes the object's, red; the display colour also reaches the
	// corners.
	EXPECT_EQ(color(0).x, 1.0);
	EXPECT_EQ(color(0).y, 0.0);
	// Corner 3 opens face 1, which gives only p1; blue has to come from that index.
	EXPECT_EQ(color(3).z, 1.0);
	EXPECT_EQ(color(6).y, 1.0);
	// p2 of face 2 picks "#FFFFFF80", whose alpha byte 0x80 is 128 of 255.
	EXPECT_NEAR(color(7).w, 128 / 255.0, 1e-12);
	EXPECT_EQ(color(8).y, 1.0);
	// Faces 3 and 4 have no usable colour. Since the colour attribute covers the whole mesh, their
	// six corners need a value too, and it is opaque white: four channels of 1 add up to 4.
	for (size_t corner = 9; corner < 15; corner++) {
		EXPECT_EQ(color(corner).x + color(corner).y + color(corner).z + color(corner).w, 4.0) << "white " << corner;
	}
}

// Beam lattices, slices and textures are no meshes: they are passed over
// with a warning, and the mesh beside them is read.
TEST(ThreeMfReader, ContentThatIsNoMeshIsSkippedWithAWarning)
{
	// Prefixes b, s and m are required and known to the reader. Prefix x is declared but not
	// required, so its unknown element may be passed over; an unknown namespace that is required
	// fails the load, as FailuresNameTheEntryAndThePlace checks.
	const std::string ns = " xmlns:b=\"http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02\""
	                       " xmlns:s=\"http://schemas.microsoft.com/3dmanufacturing/slice/2015/07\""
	                       " xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\""
	                       " xmlns:x=\"urn:unknown\" requiredextensions=\"b s m\"";
	std::string cube = cube_object(1);
	// The lattice goes inside the cube's own mesh element, so the reader has to step over it and
	// still keep the vertices and triangles around it.
	cube.insert(cube.find("</mesh>"), "<b:beamlattice radius=\"1\"><b:beams><b:beam v1=\"0\" v2=\"1\"/></b:beams>"
	                                  "</b:beamlattice>");
	std::string resources = "<s:slicestack id=\"7\" zbottom=\"0\"><s:slice ztop=\"1\"/></s:slicestack>"
	                        "<m:texture2d id=\"8\" path=\"/3D/Textures/t.png\" contenttype=\"image/png\"/>"
	                        "<x:future id=\"9\"><x:thing/></x:future>" +
	                        cube;
	Loaded l(package(model(resources, "<item objectid=\"1\"/>", "", ns)).bytes());
	ASSERT_TRUE(l.scene) << l.message() << ": " << l.detail();
	size_t triangles = 0;
	placed_boxes(l.scene, &triangles);
	EXPECT_EQ(triangles, 12u);
	std::vector<std::string> warnings;
	for (size_t i = 0; i < l.scene->metadata.warning_list.count; i++) {
		const orvo_warning &w = l.scene->metadata.warning_list.data[i];
		// Other kinds of warning are ignored, so only skipped content decides this test.
		if (w.kind == ORVO_WARN_CONTENT_SKIPPED) warnings.push_back(std::string(w.text.data, w.text.length));
	}
	std::sort(warnings.begin(), warnings.end());
	// One warning for the part lists all three kinds together, not one for each element. The
	// unknown x element is not mentioned.
	EXPECT_EQ(warnings, (std::vector<std::string>{
	                        "3D/3dmodel.model: beam lattices, slices, textures skipped (only meshes are read)"}));
}

TEST(ThreeMfReader, Utf16ModelPartsLoad)
{
	std::string text = nested_model("millimeter");
	// The XML declaration has to agree with the bytes, so its encoding name is changed before the
	// text is widened.
	text.replace(text.find("UTF-8"), 5, "UTF-16");
	// FF FE is the byte order mark of little-endian UTF-16.
	std::string utf16 = "\xFF\xFE";
	// Adding a zero high byte is a full conversion only because the model text is ASCII. The
	// braces make a string of two characters; parentheses would mean c copies of a zero byte.
	for (char c : text) utf16 += std::string{c, '\0'};
	Loaded l(package(utf16).bytes());
	ASSERT_TRUE(l.scene) << l.message() << ": " << l.detail();
	size_t triangles = 0;
	placed_boxes(l.scene, &triangles);
	EXPECT_EQ(triangles, 24u);
}

// Each failure names its cause, and the ZIP entry and XML path of its
// place.
TEST(ThreeMfReader, FailuresNameTheEntryAndThePlace)
{
	const std::string p = " xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\"";
	std::string bad_index = cube_object(3);
	const std::string second = "<triangle v1=\"0\" v2=\"3\" v3=\"2\"/>";
	// The edit relies on the exact text cube_object writes: if it changes, find gives npos and
	// replace throws. The cube has 8 vertices, so index 40 cannot exist.
	bad_index.replace(bad_index.find(second), second.size(), "<triangle v1=\"0\" v2=\"40\" v3=\"2\"/>");
	std::string bad_number = cube_object(2);
	// The first x="1" belongs to the second vertex, hence vertex[2] in the expected path, which
	// counts from 1.
	bad_number.replace(bad_number.find("x=\"1\""), 5, "x=\"1,5\"");
	std::string nan_number = cube_object(2);
	// General number parsers such as strtod accept "nan", so the reader has to turn it down
	// itself.
	nan_number.replace(nan_number.find("x=\"1\""), 5, "x=\"nan\"");
	// Object 2 holds 3 and 3 holds 2. Starting from the item on 2, the loop closes at the
	// component inside object 3, and that is the place the error names.
	std::string cycle = cube_object(1) + "<object id=\"2\"><components><component objectid=\"3\"/></components></object>"
	                                     "<object id=\"3\"><components><component objectid=\"2\"/></components></object>";

	Archive no_start = package(model(cube_object(1), "<item objectid=\"1\"/>"));
	// Entry 1 of a test package is _rels/.rels and entry 2 the model part. This replacement is
	// well formed but leads only to a thumbnail.
	no_start.entries[1].data = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
	                           "<Relationship Target=\"/Metadata/thumbnail.png\" Id=\"r1\" Type=\"http://schemas.openxml"
	                           "formats.org/package/2006/relationships/metadata/thumbnail\"/></Relationships>";
	Archive no_rels = package(model(cube_object(1), "<item objectid=\"1\"/>"));
	no_rels.entries.erase(no_rels.entries.begin() + 1);
	Archive missing_part = package(model(cube_object(1), "<item objectid=\"1\"/>"));
	missing_part.entries[1].data = zipfix::relationships("/3D/other.model");
	Archive leaving = package(model(cube_object(1), "<item objectid=\"1\"/>"));
	// The first ".." returns to the package root and the second would climb above it.
	leaving.entries[1].data = zipfix::relationships("/3D/../../outside.model");
	Archive bomb = package(model(cube_object(1), "<item objectid=\"1\"/>"));
	// The model text is longer than 200 bytes, so inflating has to stop once the declared size is
	// passed.
	bomb.entries[2].declared_size = 200;

	// The message is compared whole, but detail may be just a piece of the real text, which lets
	// some cases leave out the entry name or the start of the path.
	struct Case {
		const char *name;
		Bytes bytes;
		const char *message;
		const char *detail;
	};
	// Each archive is built here, before the loop runs. The last one is just six bytes: it opens
	// with a local file signature but is shorter than the 22 bytes of a ZIP end record.
	const Case cases[] = {
	    {"no StartPart relationship", no_start.bytes(), "Invalid 3MF package",
	     "_rels/.rels has no relationship to a 3D model part"},
	    {"no relationships part", no_rels.bytes(), "Invalid 3MF package", "the package has no _rels/.rels"},
	    {"a StartPart that is missing", missing_part.bytes(), "Invalid 3MF package",
	     "_rels/.rels names the 3D model part /3D/other.model, which the package does not hold"},
	    {"a StartPart outside the package", leaving.bytes(), "Invalid 3MF package",
	     "_rels/.rels: Relationship[1]: target '/3D/../../outside.model' is no part name inside the package"},
	    {"a ZIP bomb", bomb.bytes(), "ZIP entry larger than declared",
	     "3D/3dmodel.model: inflates past its declared 200 bytes"},
	    {"a vertex index out of range", package(model(bad_index, "<item objectid=\"3\"/>")).bytes(),
	     "Invalid 3MF model",
	     "3D/3dmodel.model: model/resources/object[id=3]/mesh/triangles/triangle[2]: v2 is 40, but the mesh has 8 "
	     "vertices"},
	    {"a decimal comma", package(model(bad_number, "<item objectid=\"2\"/>")).bytes(), "Invalid 3MF model",
	     "3D/3dmodel.model: model/resources/object[id=2]/mesh/vertices/vertex[2]: x '1,5' is not a number"},
	    {"a NaN", package(model(nan_number, "<item objectid=\"2\"/>")).bytes(), "Invalid 3MF model",
	     "vertex[2]: x 'nan' is not a number"},
	    {"a path out of the package",
	     package(model(cube_object(1), "<item objectid=\"1\" p:path=\"/../../etc/passwd\"/>", "", p)).bytes(),
	     "Invalid 3MF model",
	     "3D/3dmodel.model: model/build/item[1]: path '/../../etc/passwd' is no part name inside the package"},
	    {"a path with a scheme",
	     package(model(cube_object(1), "<item objectid=\"1\" p:path=\"file:///etc/passwd\"/>", "", p)).bytes(),
	     "Invalid 3MF model", "path 'file:///etc/passwd' is no part name inside the package"},
	    {"a path to no part",
	     package(model(cube_object(1), "<item objectid=\"1\" p:path=\"/3D/none.model\"/>", "", p)).bytes(),
	     "Invalid 3MF model", "model/build/item[1]: path '/3D/none.model' names no part of the package"},
	    {"an unknown required extension",
	     package(model(cube_object(1), "<item objectid=\"1\"/>", "", " xmlns:q=\"urn:quantum\" requiredextensions=\"q\""))
	         .bytes(),
	     "Unsupported 3MF extension", "3D/3dmodel.model: model: requires an unknown extension (urn:quantum)"},
	    {"a required prefix that names nothing",
	     package(model(cube_object(1), "<item objectid=\"1\"/>", "", " requiredextensions=\"zz\"")).bytes(),
	     "Unsupported 3MF extension", "requires the extension of prefix 'zz', which names no namespace"},
	    {"a component cycle", package(model(cycle, "<item objectid=\"2\"/>")).bytes(), "Invalid 3MF model",
	     "model/resources/object[id=3]/components/component[1]: object 2 contains itself"},
	    {"an unknown unit", package(model(cube_object(1), "<item objectid=\"1\"/>", "parsec")).bytes(),
	     "Invalid 3MF model", "3D/3dmodel.model: model: unit 'parsec' is not a 3MF unit"},
	    {"a build item of type other", package(model(cube_object(1, " type=\"other\""), "<item objectid=\"1\"/>")).bytes(),
	     "Invalid 3MF model", "model/build/item[1]: object 1 is of type 'other'"},
	    {"two objects of one id", package(model(cube_object(1) + cube_object(1), "<item objectid=\"1\"/>")).bytes(),
	     "Invalid 3MF model", "model/resources/object: two resources share id 1"},
	    {"not a model", package("<?xml version=\"1.0\"?><Types/>").bytes(), "Invalid 3MF model",
	     "the root element is <Types>, not a 3MF <model>"},
	    {"no ZIP at all", Bytes{'P', 'K', 3, 4, 0, 0}, "Invalid ZIP archive", "too short for a ZIP end record"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Loaded l(c.bytes);
		EXPECT_FALSE(l.scene);
		EXPECT_EQ(l.message(), c.message);
		// A substring search, so the full detail is printed on a mismatch to show what the reader
		// said.
		EXPECT_NE(l.detail().find(c.detail), std::string::npos) << l.detail();
	}
}

} // namespace
