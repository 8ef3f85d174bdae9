// Conversions into 3MF through the converter's `convert`: units, the lines
// printed, materials from OBJ libraries, vertex colours, and what a failed
// write leaves.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/tessaro.h"
#include "app/tmf_writer.h"
#include "fbx_writer.h"
#include "gltf_writer.h"
#include "test_converter_util.h"
#include "tmf_reader.h"

using namespace tessaro_test;

namespace {

// Writes small OBJ, FBX and GLB models into a scratch folder, converts them with the console
// output captured, and reads the resulting package back to check units, colours and objects. The
// converter takes its scale, unit, axes and colour options from globals, so the tests that call it
// hold a scoped_tmf_settings object while it runs. Folder listings are compared as well, to show
// that no stray file stays behind. The last test calls write_3mf directly with one loaded scene
// and makes its writes, then its allocations, fail one at a time.
const std::string k_cube_obj = "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nv 0 0 10\nv 10 0 10\nv 10 10 10\nv 0 10 10\n"
                               "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\n";

// The member initialisers copy the globals before the constructor body overwrites them, and the
// destructor puts them back even when a failed ASSERT leaves the test early. Without that, one
// test's scale or unit would leak into the next. Axis conversion is set to its 0 state whatever it
// was before.
struct scoped_tmf_settings {
	double scale = g_scale, unit = g_output_unit;
	int keep_axes = g_keep_axes, colors = g_vertex_colors;
	scoped_tmf_settings(double new_scale, double new_unit, int vertex_colors = 0)
	{
		g_scale = new_scale;
		g_output_unit = new_unit;
		g_keep_axes = 0;
		g_vertex_colors = vertex_colors;
	}
	~scoped_tmf_settings()
	{
		g_scale = scale;
		g_output_unit = unit;
		g_keep_axes = keep_axes;
		g_vertex_colors = colors;
	}
};

captured convert_files(const std::string &input, const std::string &output)
{
	return capture([&] { return convert(console_stdio(), input.c_str(), output.c_str()); });
}

// The lines between the reading line and the OK line, and the size line.
std::string unit_lines(const std::string &out)
{
	size_t after_reading = out.find('\n') + 1;
	size_t ok_at = out.find("  OK  ");
	// When there is no OK line the whole output is returned, so a failed comparison shows
	// everything that was printed.
	return ok_at == std::string::npos ? out : out.substr(after_reading, ok_at - after_reading);
}

std::string size_line(const std::string &out)
{
	size_t at = out.find("      size ");
	return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

} // namespace

TEST(TmfConvert, LengthsAreMillimetresWhateverTheFileUnit)
{
	struct unit_case {
		const char *name;
		std::string file_name, bytes;
		double scale;
		std::string lines;
		std::string size;
	};
	// Each cube is 10 file units wide, and the size line shows the width after conversion and
	// scaling: 10 x 10 = 100 mm for the cm file, 10 x 25.4 x 2 = 508 mm for the scaled inch file.
	// The second argument of cube_fbx is the file's unit in centimetres.
	const std::vector<unit_case> cases = {
		{"cm file", "cube.fbx", fbxw::cube_fbx(10.0, 1.0), 1.0,
		 "  file units: 1 unit = 0.01 m (cm)\n  converting cm to mm (x10)\n", "      size 100.0 x 100.0 x 100.0 (mm)"},
		{"inch file, scaled", "cube.fbx", fbxw::cube_fbx(10.0, 2.54), 2.0,
		 "  file units: 1 unit = 0.0254 m (inch)\n  converting inch to mm (x25.4)\n  scaling output by 2\n",
		 "      size 508.0 x 508.0 x 508.0 (mm)"},
		{"mm file", "cube.fbx", fbxw::cube_fbx(10.0, 0.1), 1.0, "  file units: 1 unit = 0.001 m (mm)\n  already in mm\n",
		 "      size 10.0 x 10.0 x 10.0 (mm)"},
		{"OBJ: no unit", "cube.obj", k_cube_obj, 1.0, "  file states no unit: coordinates taken as mm\n",
		 "      size 10.0 x 10.0 x 10.0 (mm)"},
	};
	for (const unit_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		write_file(dir.file(tc.file_name), tc.bytes);
		scoped_tmf_settings settings(tc.scale, 0.0);
		captured c = convert_files(dir.file(tc.file_name), dir.file("cube.3mf"));
		ASSERT_EQ(c.result, 1) << c.err;
		EXPECT_EQ(unit_lines(c.out), tc.lines);
		EXPECT_EQ(size_line(c.out), tc.size);
		// The cube's 6 quads give 12 triangles, for the FBX and the OBJ input alike.
		EXPECT_NE(c.out.find("  OK  " + dir.file("cube.3mf") + "  (12 triangles from 1 mesh, "), std::string::npos) << c.out;
		tmf_read_model model = read_tmf(read_file(dir.file("cube.3mf")));
		ASSERT_TRUE(model.ok) << model.error;
		EXPECT_EQ(model.unit, "millimeter");
		EXPECT_EQ(model.metadata["Title"], "cube");
		// Only the input and the package may remain, so a temporary file left by the writer would
		// fail here.
		EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"cube.3mf", tc.file_name}));
	}
	// Any other output unit than millimetres cannot be had.
	scratch_folder dir;
	write_file(dir.file("cube.obj"), k_cube_obj);
	// 0.0254 metres is reported as inch in the error. The refusal must not leave an output file,
	// which the folder listing confirms.
	scoped_tmf_settings inches(1.0, 0.0254);
	captured c = convert_files(dir.file("cube.obj"), dir.file("cube.3mf"));
	EXPECT_EQ(c.result, 0);
	EXPECT_EQ(c.err, "  ! --unit inch: a 3MF file is always in millimetres\n");
	EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"cube.obj"});
}

TEST(TmfConvert, MaterialsOfTheLibraryBecomeBaseMaterialsPerObjectOrPerTriangle)
{
	scratch_folder dir;
	write_file(dir.file("parts.mtl"), "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\nnewmtl plain\n");
	// Object "a" uses one material, "b" two.
	write_file(dir.file("parts.obj"),
	           "mtllib parts.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
	           "o a\nusemtl red\nf 1 2 3\nf 2 4 3\no b\nusemtl red\nf 1 2 4\nusemtl blue\nf 1 4 3\n");
	scoped_tmf_settings settings(1.0, 0.0);
	captured c = convert_files(dir.file("parts.obj"), dir.file("parts.3mf"));
	ASSERT_EQ(c.result, 1) << c.err;
	tmf_read_model model = read_tmf(read_file(dir.file("parts.3mf")));
	ASSERT_TRUE(model.ok) << model.error;
	std::map<std::string, std::string> colors;
	for (const tmf_read_base &b : model.bases) colors[b.name] = b.color;
	EXPECT_EQ(colors["red"], "#FF0000");
	EXPECT_EQ(colors["blue"], "#0000FF");
	ASSERT_EQ(model.objects.size(), 2u);
	// An index of -1 or one past the list gives "-", so a wrong index fails the comparison instead
	// of reading outside the vector.
	auto base_name = [&](int64_t index) { return index >= 0 && (size_t)index < model.bases.size() ? model.bases[index].name : "-"; };
	const tmf_read_object &a = model.objects[0], &b = model.objects[1];
	EXPECT_EQ(a.name, "a");
	EXPECT_EQ(a.pid, (int64_t)model.basematerials_id);
	EXPECT_EQ(base_name(a.pindex), "red");
	// A pid of -1 means that the triangle names no material and takes the one of its object, which
	// is enough when the whole object is red.
	for (const tmf_read_triangle &t : a.triangles) EXPECT_EQ(t.pid, -1);
	// The second object's triangles name the material that is not the
	// object's own.
	EXPECT_EQ(b.name, "b");
	ASSERT_EQ(b.triangles.size(), 2u);
	// A triangle with a pid of its own is looked up by its first index, any other through the
	// object's pindex. The test thus accepts either red or blue as the object's own material, as
	// long as each triangle resolves to the right one.
	auto triangle_material = [&](const tmf_read_triangle &t) { return base_name(t.pid >= 0 ? t.p[0] : b.pindex); };
	EXPECT_EQ(triangle_material(b.triangles[0]), "red");
	EXPECT_EQ(triangle_material(b.triangles[1]), "blue");
	// The STL output never reads the library.
	captured stl = convert_files(dir.file("parts.obj"), dir.file("parts.stl"));
	EXPECT_EQ(stl.result, 1) << stl.err;
}

TEST(TmfConvert, UnreadableMaterialLibraryLeavesTheColoursOutNotTheModel)
{
	// The STL output never reads the library; the 3MF output converts the
	// model all the same, without the colours, and says why.
	scratch_folder dir;
	// The missing name after "newmtl" is what makes the library unreadable; the model's "usemtl
	// red" then has no colour to refer to.
	write_file(dir.file("broken.mtl"), "newmtl \nKd 1 0 0\n");
	write_file(dir.file("model.obj"), "mtllib broken.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
	scoped_tmf_settings settings(1.0, 0.0);
	captured c = convert_files(dir.file("model.obj"), dir.file("model.3mf"));
	ASSERT_EQ(c.result, 1) << c.err;
	// The problem is a note on the normal output, not an error: the result stays 1 and the error
	// output empty.
	EXPECT_EQ(c.err, "");
	EXPECT_NE(c.out.find("      (material library not read, colours left out: Material without a name (\"newmtl\" on line 1"),
	          std::string::npos)
	    << c.out;
	tmf_read_model model = read_tmf(read_file(dir.file("model.3mf")));
	ASSERT_TRUE(model.ok) << model.error;
	EXPECT_EQ(model.placed().size(), 1u);
	// The loop also passes when the package has no base materials at all; any that exist must be
	// the default light grey.
	for (const tmf_read_base &b : model.bases) EXPECT_EQ(b.color, "#CCCCCC") << b.name;
}

TEST(TmfConvert, ModelOfDegenerateFacesOnlyWritesNoPackage)
{
	// Three vertices at one point: the STL output writes the triangle, a
	// package would hold nothing a slicer keeps.
	scratch_folder dir;
	write_file(dir.file("point.obj"), "v 1 2 3\nv 1 2 3\nv 1 2 3\nf 1 2 3\n");
	scoped_tmf_settings settings(1.0, 0.0);
	captured c = convert_files(dir.file("point.obj"), dir.file("point.3mf"));
	EXPECT_EQ(c.result, 0);
	EXPECT_EQ(c.err, "  ! no triangles found (every face is degenerate)\n");
	EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"point.obj"});
	// The STL run comes after the folder check because it adds a file of its own.
	captured stl = convert_files(dir.file("point.obj"), dir.file("point.stl"));
	EXPECT_EQ(stl.result, 1) << stl.err;
}

TEST(TmfConvert, GltfBaseColoursBecomeDisplayColours)
{
	scratch_folder dir;
	gltfw::Doc doc;
	doc.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
	// 0.8, 0.1 and 0.05 of 255 round to 204, 26 and 13; a colour beyond
	// the range is clamped; a material without one is light grey.
	doc.materials = {"{\"name\":\"rust\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.8,0.1,0.05,1]}}",
	                 "{\"name\":\"glow\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[2,-1,1,1]}}",
	                 "{\"name\":\"plain\"}"};
	// All three primitives share the one position accessor, so they are the same triangle and
	// differ only in material.
	doc.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"material\":0},"
	                     "{\"attributes\":{\"POSITION\":0},\"material\":1},{\"attributes\":{\"POSITION\":0},\"material\":2}]}");
	doc.nodes = {"{\"mesh\":0}"};
	write_file(dir.file("colours.glb"), doc.glb());
	scoped_tmf_settings settings(1.0, 0.0);
	captured c = convert_files(dir.file("colours.glb"), dir.file("colours.3mf"));
	ASSERT_EQ(c.result, 1) << c.err;
	tmf_read_model model = read_tmf(read_file(dir.file("colours.3mf")));
	ASSERT_TRUE(model.ok) << model.error;
	std::map<std::string, std::string> colors;
	for (const tmf_read_base &b : model.bases) colors[b.name] = b.color;
	// In hexadecimal 204, 26 and 13 are CC, 1A and 0D. For "glow" the 2 is cut to 1 and the -1 to
	// 0, which gives FF, 00, FF.
	EXPECT_EQ(colors["rust"], "#CC1A0D");
	EXPECT_EQ(colors["glow"], "#FF00FF");
	EXPECT_EQ(colors["plain"], "#CCCCCC");
}

TEST(TmfConvert, VertexColoursGoIntoAColourGroupOnRequest)
{
	scratch_folder dir;
	write_file(dir.file("tri.obj"), "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n");
	// Both passes convert the same input to the same output name, so the setting alone accounts
	// for the colour group in the second package.
	for (int wanted : {0, 1}) {
		scoped_tmf_settings settings(1.0, 0.0, wanted);
		captured c = convert_files(dir.file("tri.obj"), dir.file("tri.3mf"));
		ASSERT_EQ(c.result, 1) << c.err;
		tmf_read_model model = read_tmf(read_file(dir.file("tri.3mf")));
		ASSERT_TRUE(model.ok) << model.error;
		ASSERT_EQ(model.objects.size(), 1u);
		const tmf_read_object &o = model.objects[0];
		if (!wanted) {
			EXPECT_TRUE(model.colorgroups.empty());
			EXPECT_EQ(o.triangles[0].pid, -1);
			continue;
		}
		ASSERT_EQ(model.colorgroups.size(), 1u);
		const std::vector<std::string> &group = model.colorgroups.begin()->second;
		const tmf_read_triangle &t = o.triangles[0];
		EXPECT_EQ(t.pid, (int64_t)model.colorgroups.begin()->first);
		// The three indices are used on the group below, so a missing one, read as -1, has to stop
		// the test here.
		ASSERT_TRUE(t.p[0] >= 0 && t.p[1] >= 0 && t.p[2] >= 0);
		// Each corner its own colour, in the turning order of the corners.
		std::vector<std::string> corners;
		for (int k = 0; k < 3; k++) corners.push_back(group[t.p[k]]);
		std::vector<std::string> by_vertex(3);
		// Colours are sorted by vertex number so that the test does not depend on which corner the
		// triangle starts with. Corners 1, 2, 0 with green, blue, red come out as red, green,
		// blue, just as corners 0, 1, 2 would.
		for (int k = 0; k < 3; k++) by_vertex[t.v[k]] = corners[k];
		EXPECT_EQ(by_vertex, (std::vector<std::string>{"#FF0000FF", "#00FF00FF", "#0000FFFF"}));
	}
}

TEST(TmfConvert, FailedWritesAndAllocationsLeaveTheEarlierFileAndNothingElse)
{
	scratch_folder dir;
	write_file(dir.file("cube.obj"), k_cube_obj);
	orvo_load_options options = tmf_load_options();
	orvo_error error = {};
	orvo_scene *scene = orvo_load_file(dir.file("cube.obj").c_str(), &options, &error);
	ASSERT_NE(scene, nullptr);
	const std::string output = dir.file("cube.3mf");
	const std::string earlier = "an earlier package";
	tmf_file_settings settings = {};
	settings.title = "cube";
	settings.scale = 1.0;
	settings.creation_date = "2026-12-31";
	// Pass n makes the nth write fail. The loop ends at the first pass that makes fewer than n
	// writes, because then nothing failed and the package must be complete. If a package took 5
	// writes, passes 1 to 5 would fail and pass 6 succeed, so the number need not be known here.
	for (int n = 1;; n++) {
		write_file(output, earlier);
		failing_write failing;
		failing.fail_at = n;
		stl_write_hook hook = failing.hook();
		tmf_counts counts;
		captured c = capture([&] { return write_3mf(console_stdio(), scene, output.c_str(), &settings, &counts, &hook) ? 1 : 0; });
		if (failing.calls < n) {
			EXPECT_EQ(c.result, 1);
			EXPECT_TRUE(read_tmf(read_file(output)).ok);
			break;
		}
		EXPECT_EQ(c.result, 0) << "write " << n;
		EXPECT_EQ(c.err, "  ! write failed (disk full?)\n");
		// The old bytes must survive a failure at whichever write it happens, so the output may be
		// replaced only once the new package is complete.
		EXPECT_EQ(read_file(output), std::vector<uint8_t>(earlier.begin(), earlier.end()));
		EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"cube.3mf", "cube.obj"}));
	}
	// The same scheme applied to allocations: one more request is refused on each pass until a run
	// needs fewer than n of them.
	for (int n = 1;; n++) {
		write_file(output, earlier);
		struct counting {
			int calls = 0, fail_at = 0;
			static void *allocate(void *user, size_t size)
			{
				counting *m = (counting *)user;
				// Only the nth request returns null and later ones succeed again, so the writer
				// has to notice that single failure and stop.
				return ++m->calls == m->fail_at ? nullptr : malloc(size);
			}
			static void release(void *, void *block) { free(block); }
		} memory;
		memory.fail_at = n;
		output_memory record = {counting::allocate, counting::release, &memory};
		// The record and its counter live for one pass only, so the pointer is set again each
		// time.
		settings.memory = &record;
		tmf_counts counts;
		captured c = capture([&] { return write_3mf(console_stdio(), scene, output.c_str(), &settings, &counts) ? 1 : 0; });
		if (memory.calls < n) {
			EXPECT_EQ(c.result, 1);
			break;
		}
		EXPECT_EQ(c.result, 0) << "allocation " << n;
		EXPECT_EQ(c.err, "  ! out of memory\n");
		EXPECT_EQ(read_file(output), std::vector<uint8_t>(earlier.begin(), earlier.end()));
		EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"cube.3mf", "cube.obj"}));
	}
	// One scene serves every pass of both loops, which works only as long as a failed write_3mf
	// leaves it usable and does not free it.
	orvo_free_scene(scene);
}
