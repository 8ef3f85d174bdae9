// The converter on loaded models rather than hand-built scenes: what the
// load options it asks for change in the written file.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/tessaro.h"
#include "corpus_manifest.h"
#include "fbx_writer.h"
#include "orvo/orvo.h"
#include "test_converter_util.h"

using namespace tessaro_test;

namespace {

// A closed unit cube, each face wound counter-clockwise seen from outside.
const std::string k_cube_obj_positions = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                         "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";
const std::string k_cube_obj_faces = "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\n";

// The cube with one stored normal per face and a smoothing group, so that
// both the stored and the computed paths of the library are taken.
const std::string k_cube_obj_normals = k_cube_obj_positions +
                                       "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 0 1 0\nvn -1 0 0\nvn 1 0 0\ns 1\n"
                                       "f 1//1 4//1 3//1 2//1\nf 5//2 6//2 7//2 8//2\nf 1//3 2//3 6//3 5//3\n"
                                       "f 4//4 8//4 7//4 3//4\nf 1//5 5//5 8//5 4//5\nf 2//6 3//6 7//6 6//6\n";

// A binary FBX file: a pentagon and a quad under a model that is moved and
// turned, Y up as most exporters write it, in centimetres.
std::string placed_fbx()
{
	using fbxw::node;
	auto vec_prop = [](const char *name, double x, double y, double z) {
		return node("P", {fbxw::S(name), fbxw::S(name), fbxw::S(""), fbxw::S("A"), fbxw::D(x), fbxw::D(y), fbxw::D(z)});
	};
	const std::vector<double> corners = {0, 0, 0, 2, 0, 0, 3, 1, 0, 1, 2, 0, -1, 1, 0, 0, 0, 1, 2, 0, 1, 2, 2, 2};
	const std::vector<int32_t> polygons = {0, 1, 2, 3, -5, 5, 6, 7, -1};
	fbxw::Bytes bytes = fbxw::write_binary({
		fbxw::header_extension_7400(),
		fbxw::y_up_settings(),
		node("Objects", {},
		     {node("Geometry", {fbxw::L(100), fbxw::S(std::string("shape\0\1Geometry", 15)), fbxw::S("Mesh")},
		           {node("Vertices", {fbxw::array<double>('d', corners)}),
		            node("PolygonVertexIndex", {fbxw::array<int32_t>('i', polygons)})}),
		      node("Model", {fbxw::L(200), fbxw::S(std::string("shape\0\1Model", 12)), fbxw::S("Mesh")},
		           {node("Version", {fbxw::I(232)}),
		            node("Properties70", {},
		                 {vec_prop("Lcl Translation", 5, -3, 7), vec_prop("Lcl Rotation", 30, 45, 0)})})}),
		node("Connections", {},
		     {node("C", {fbxw::S("OO"), fbxw::L(100), fbxw::L(200)}),
		      node("C", {fbxw::S("OO"), fbxw::L(200), fbxw::L(0)})}),
	});
	return std::string(bytes.begin(), bytes.end());
}

// Loads `input` with `options` and writes it as the converter does; the
// file's bytes, or nothing when the load fails.
std::vector<uint8_t> stl_bytes(const scratch_folder &dir, const std::string &input, const orvo_load_options &options)
{
	orvo_error error = {};
	orvo_scene *scene = orvo_load_file(input.c_str(), &options, &error);
	if (!scene) return {};
	const std::string output = dir.file("out.stl");
	stl_counts counts = {};
	testing::internal::CaptureStdout();
	bool written = write_stl(console_stdio(), scene, output.c_str(), &counts);
	testing::internal::GetCapturedStdout();
	orvo_free_scene(scene);
	if (!written) return {};
	std::vector<uint8_t> bytes = read_file(output);
	remove(output.c_str());
	return bytes;
}

} // namespace

TEST(ConverterLoads, NormalsFromTheLibraryDoNotChangeTheWrittenFile)
{
	scratch_folder dir;
	std::vector<std::string> fixtures;
	const std::pair<const char *, std::string> fixture_bytes[] = {
		{"cube.obj", k_cube_obj_positions + k_cube_obj_faces},
		{"cube_normals.obj", k_cube_obj_normals},
		{"placed.fbx", placed_fbx()},
	};
	for (const auto &[name, bytes] : fixture_bytes) {
		write_file(dir.file(name), bytes);
		fixtures.push_back(dir.file(name));
	}
	// Real files bring what the fixtures lack: smoothing layers, several
	// meshes, instancing and the older FBX layouts. The big ones add
	// nothing new but time.
	std::vector<std::string> corpus_files;
	const std::string corpus_dir = corpus::dir();
	if (corpus::present(corpus_dir)) {
		for (const corpus::Row &row : corpus::read_table(corpus_dir + "/MANIFEST.tsv")) {
			const std::string &format = row.at("format");
			bool model = format.rfind("fbx", 0) == 0 || format == "obj";
			if (model && atoll(row.at("size_bytes").c_str()) <= (1 << 20))
				corpus_files.push_back(corpus_dir + "/" + row.at("relative_path"));
		}
	} else if (corpus::required()) {
		ADD_FAILURE() << corpus::missing_message(corpus_dir) << " and ORVO_TEST_REQUIRE_CORPUS is set";
	} else {
		printf("[ note ] %s: the fixtures only\n", corpus::missing_message(corpus_dir).c_str());
	}

	for (bool keep_axes : {false, true}) {
		SCOPED_TRACE(keep_axes ? "file's own axes" : "Z-up");
		std::vector<std::string> inputs = fixtures;
		if (!keep_axes) inputs.insert(inputs.end(), corpus_files.begin(), corpus_files.end());
		int saved_keep_axes = g_keep_axes;
		g_keep_axes = keep_axes;
		orvo_load_options plain = converter_load_options();
		g_keep_axes = saved_keep_axes;
		orvo_load_options with_normals = plain;
		with_normals.compute_missing_normals = true;

		size_t compared = 0;
		for (const std::string &input : inputs) {
			std::vector<uint8_t> without = stl_bytes(dir, input, plain);
			std::vector<uint8_t> with = stl_bytes(dir, input, with_normals);
			EXPECT_EQ(without.empty(), with.empty()) << input;
			if (without.empty()) continue;
			EXPECT_TRUE(without == with) << input << ": the written files differ";
			compared++;
		}
		// Every fixture loads, so at least those were compared.
		EXPECT_GE(compared, 3u);
	}
}

namespace {

// A cube of 10 units at the origin as a binary FBX file stating its unit
// ("UnitScaleFactor": centimetres per unit), Y up.
std::string cube_fbx_in_unit(double centimetres_per_unit) { return fbxw::cube_fbx(10.0, centimetres_per_unit); }

// The converter's settings for one conversion, restored at the end of the
// scope whatever happens in it.
struct scoped_settings {
	double scale = g_scale, unit = g_output_unit;
	int keep_axes = g_keep_axes;
	scoped_settings(double new_scale, double new_unit)
	{
		g_scale = new_scale;
		g_output_unit = new_unit;
		g_keep_axes = 0;
	}
	~scoped_settings()
	{
		g_scale = scale;
		g_output_unit = unit;
		g_keep_axes = keep_axes;
	}
};

} // namespace

TEST(ConverterLoads, OutputUnitConvertsFilesThatStateTheirsAndLeavesTheOthers)
{
	const std::string cube_obj = k_cube_obj_positions + k_cube_obj_faces;
	std::string cube10_obj;
	bool on_vertex_line = false;
	for (char c : cube_obj) {
		// The OBJ cube's corners are 0 and 1: make them 0 and 10 (on the
		// vertex lines only, the faces' indices stay).
		if (cube10_obj.empty() || cube10_obj.back() == '\n') on_vertex_line = c == 'v';
		if (on_vertex_line && c == '1' && cube10_obj.back() == ' ') cube10_obj += "10";
		else cube10_obj += c;
	}
	struct unit_case {
		const char *name;
		std::string file_name, bytes;
		const char *unit;  // --unit, or null
		double scale;      // --scale
		std::string lines; // after the reading line, up to the OK line
		double extent;     // of the written cube along every axis
		std::string size;  // the size line
	};
	const std::string no_unit = "  file states no unit: coordinates left as they are, not converted to mm\n";
	const std::vector<unit_case> cases = {
		{"cm file to mm", "cube.fbx", cube_fbx_in_unit(1.0), "mm", 1.0,
		 "  file units: 1 unit = 0.01 m (cm)\n  converting cm to mm (x10)\n", 100.0, "100.0 x 100.0 x 100.0 (mm)"},
		{"inch file to mm", "cube.fbx", cube_fbx_in_unit(2.54), "mm", 1.0,
		 "  file units: 1 unit = 0.0254 m (inch)\n  converting inch to mm (x25.4)\n", 254.0,
		 "254.0 x 254.0 x 254.0 (mm)"},
		{"m file to cm, scaled on top", "cube.fbx", cube_fbx_in_unit(100.0), "cm", 0.5,
		 "  file units: 1 unit = 1 m (m)\n  converting m to cm (x100)\n  scaling output by 0.5\n", 500.0,
		 "500.0 x 500.0 x 500.0 (cm)"},
		{"mm file to mm", "cube.fbx", cube_fbx_in_unit(0.1), "mm", 1.0,
		 "  file units: 1 unit = 0.001 m (mm)\n  already in mm\n", 10.0, "10.0 x 10.0 x 10.0 (mm)"},
		{"cm file to inch", "cube.fbx", cube_fbx_in_unit(1.0), "in", 1.0,
		 "  file units: 1 unit = 0.01 m (cm)\n  converting cm to inch (x0.393701)\n", 10.0 / 2.54,
		 "3.94 x 3.94 x 3.94 (inch)"},
		{"cm file kept in cm, scaled", "cube.fbx", cube_fbx_in_unit(1.0), nullptr, 2.0,
		 "  file units: 1 unit = 0.01 m (cm)\n  scaling output by 2\n", 20.0, "20.0 x 20.0 x 20.0 (cm)"},
		{"a unit the table does not name", "cube.fbx", cube_fbx_in_unit(30.48), "mm", 1.0,
		 "  file units: 1 unit = 0.3048 m\n  converting units of 0.3048 m to mm (x304.8)\n", 3048.0,
		 "3048.0 x 3048.0 x 3048.0 (mm)"},
		{"OBJ to mm: left alone", "cube.obj", cube10_obj, "mm", 1.0, no_unit, 10.0, "10.0 x 10.0 x 10.0"},
		{"OBJ to mm, scaled", "cube.obj", cube10_obj, "mm", 3.0, no_unit + "  scaling output by 3\n", 30.0,
		 "30.0 x 30.0 x 30.0"},
	};
	for (const unit_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		const std::string input = dir.file(tc.file_name);
		const std::string output = dir.file("cube.stl");
		write_file(input, tc.bytes);
		scoped_settings settings(tc.scale, tc.unit ? find_output_unit(tc.unit)->meters : 0.0);

		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		int ok = convert(console_stdio(), input.c_str(), output.c_str());
		std::string out = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(ok, 1) << err;

		// Between the reading line and the OK line: the unit and scale
		// lines; right after the OK line: the size.
		size_t after_reading = out.find('\n') + 1;
		size_t ok_at = out.find("  OK  ");
		ASSERT_NE(ok_at, std::string::npos) << out;
		EXPECT_EQ(out.substr(after_reading, ok_at - after_reading), tc.lines);
		size_t size_at = out.find('\n', ok_at) + 1;
		EXPECT_EQ(out.substr(size_at), "      size " + tc.size + "\n");

		stl_file stl = read_stl(output);
		ASSERT_EQ(stl.records.size(), 12u);
		float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
		for (const stl_record &r : stl.records) {
			for (const stl_vec &p : r.corners) {
				const float v[3] = {p.x, p.y, p.z};
				for (int a = 0; a < 3; a++) {
					lo[a] = std::min(lo[a], v[a]);
					hi[a] = std::max(hi[a], v[a]);
				}
			}
		}
		for (int a = 0; a < 3; a++) EXPECT_NEAR(hi[a] - lo[a], tc.extent, 1e-4 * tc.extent) << "axis " << a;
	}
}

// What the library warned about while reading is printed under the file:
// one line for a single problem (with its repeats), else the count and the
// first three; and a face the triangulator had to cut as a fan is counted
// with the other repairs after the result line.
TEST(ConverterLoads, ReadingWarningsAndFannedFacesArePrinted)
{
	const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
	std::string folded = "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 2 2 0\nv 0 2 0\nv -1 1 0\nf";
	for (int k = 0; k < 3000; k++) folded += " " + std::to_string(k % 6 + 1);
	folded += "\n";
	std::string stl(84, '\0');
	stl[80] = 5; // five records announced, one present
	std::string record(50, '\0');
	const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
	memcpy(&record[12], corners, sizeof(corners)); // after the normal; a little-endian host
	stl += record;
	struct Case {
		const char *name;
		const char *file_name;
		std::string bytes;
		std::vector<std::string> lines; // printed, in this order
		const char *absent;            // not printed
	};
	const std::vector<Case> cases = {
	    {"an index past the vertices", "a.obj", triangle + "f 1 2 9\n",
	     {"      (Clamped index: vertex index 9 on line 4, past the last of 3)\n", "  OK  "}, "warnings while reading"},
	    {"one problem repeated", "a.obj", triangle + "f 1 2 9\nf 1 9 3\n",
	     {"      (Clamped index: vertex index 9 on line 4, past the last of 3 (2 times))\n"}, "warnings while reading"},
	    {"four problems", "a.obj", triangle + "o A\nf 0 1 2\no B\nf 1 2 7\no C\nf 1 2 8\no D\nf 1 2 -9\n",
	     {"      (4 warnings while reading the file, the first 3:)\n",
	      "      (Clamped index: vertex index 0 on line 5 (OBJ indices count from 1))\n",
	      "      (Clamped index: vertex index 7 on line 7, past the last of 3)\n",
	      "      (Clamped index: vertex index 8 on line 9, past the last of 3)\n"},
	     "before the first"},
	    {"an ASCII FBX count that disagrees", "a.fbx",
	     "; FBX 7.4.0 project file\nObjects: {\n Geometry: 1, \"Geometry::G\", \"Mesh\" {\n"
	     "  Vertices: *12 {\n   a: 0,0,0,1,0,0,0,1,0\n  }\n  PolygonVertexIndex: *3 {\n   a: 0,1,-3\n  }\n }\n"
	     " Model: 2, \"Model::M\", \"Mesh\" {\n }\n}\nConnections: {\n C: \"OO\",1,2\n C: \"OO\",2,0\n}\n",
	     {"      (Element count *12 disagrees with the 9 elements read on line 6 in Objects/Geometry/Vertices)\n"},
	     "warnings while reading"},
	    {"an STL count that disagrees", "a.stl", stl,
	     {"      (STL header counts 5 triangles, the file holds 1 records)\n"}, "warnings while reading"},
	    {"a face folded onto itself", "a.obj", folded,
	     {"  OK  ", "      (1 face folded onto itself cut as a fan: its triangles may overlap)\n"}, "Clamped"},
	    {"a clean file", "a.obj", triangle + "f 1 2 3\n", {"  OK  "}, "      ("},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		scratch_folder dir;
		const std::string input = dir.file(c.file_name);
		const std::string output = dir.file("out.stl");
		write_file(input, c.bytes);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		int ok = convert(console_stdio(), input.c_str(), output.c_str());
		std::string out = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(ok, 1) << err;
		size_t at = 0;
		for (const std::string &line : c.lines) {
			size_t found = out.find(line, at);
			ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "in:\n" << out;
			at = found + line.size();
		}
		EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
	}
}
