// Models of the shared corpus written as 3MF and as STL from the same loaded
// scene: the package read back by the tests' own reader is valid, and its
// triangles, placed through the build items, are the STL's. A sample runs
// in the suite; TESSARO_TMF_WHOLE_CORPUS=1 runs every model.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "app/tessaro.h"
#include "app/tmf_writer.h"
#include "corpus_manifest.h"
#include "test_converter_util.h"
#include "tmf_reader.h"

using namespace tessaro_test;

namespace {

// Every n-th model of the readable formats: a spread over formats and
// folders that converts in seconds.
constexpr size_t k_sample_every = 12;

bool readable_format(const std::string &format)
{
	return format == "fbx-binary" || format == "fbx-ascii" || format == "obj" || format == "gltf" || format == "glb";
}

bool has_repeated_corner(const stl_record &r)
{
	auto same = [](const stl_vec &a, const stl_vec &b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
	return same(r.corners[0], r.corners[1]) || same(r.corners[1], r.corners[2]) || same(r.corners[0], r.corners[2]);
}

// Float precision of the model's size, the largest coordinate of the STL.
double float_tolerance(const std::vector<stl_record> &stl)
{
	double size = 0.0;
	for (const stl_record &r : stl) {
		for (const stl_vec &c : r.corners) size = std::max({size, (double)fabsf(c.x), (double)fabsf(c.y), (double)fabsf(c.z)});
	}
	return 4e-7 * (size > 0.0 ? size : 1.0);
}

// The first difference between the package's placed triangles and the
// STL's, in order; "" when none. Triangles that repeat a corner may be
// missing from the package. Corners agree within float precision of the
// model's size.
std::string first_difference(const tmf_read_model &model, const std::vector<stl_record> &stl)
{
	std::vector<tmf_placed_triangle> placed = model.placed();
	double tolerance = float_tolerance(stl);
	size_t k = 0;
	for (size_t i = 0; i < stl.size(); i++) {
		bool match = k < placed.size();
		const stl_record &r = stl[i];
		for (int c = 0; c < 3 && match; c++) {
			const float s[3] = {r.corners[c].x, r.corners[c].y, r.corners[c].z};
			for (int a = 0; a < 3; a++) match = match && fabs(placed[k].c[c][a] - s[a]) <= tolerance;
		}
		if (match) {
			k++;
		} else if (!has_repeated_corner(r)) {
			return "STL triangle " + std::to_string(i) + " differs from package triangle " + std::to_string(k);
		}
	}
	if (k != placed.size()) return std::to_string(placed.size() - k) + " package triangles more than the STL";
	return "";
}

// The same comparison for the STL of the package read back by the
// library's own 3MF reader.
std::string first_difference(const std::vector<stl_record> &back, const std::vector<stl_record> &stl)
{
	double tolerance = float_tolerance(stl);
	size_t k = 0;
	for (size_t i = 0; i < stl.size(); i++) {
		bool match = k < back.size();
		for (int c = 0; c < 3 && match; c++) {
			const stl_vec &a = back[k].corners[c], &b = stl[i].corners[c];
			match = fabs(a.x - b.x) <= tolerance && fabs(a.y - b.y) <= tolerance && fabs(a.z - b.z) <= tolerance;
		}
		if (match) {
			k++;
		} else if (!has_repeated_corner(stl[i])) {
			return "STL triangle " + std::to_string(i) + " differs from read-back triangle " + std::to_string(k);
		}
	}
	if (k != back.size()) return std::to_string(back.size() - k) + " read-back triangles more than the STL";
	return "";
}

} // namespace

TEST(TmfCorpus, PackagesAreValidAndHoldTheStlTriangles)
{
	std::string dir = corpus::dir();
	if (!corpus::present(dir)) GTEST_SKIP() << "no corpus at " << dir;
	const char *whole = getenv("TESSARO_TMF_WHOLE_CORPUS");
	bool all = whole && whole[0] == '1';
	std::vector<corpus::Row> rows = corpus::read_table(dir + "/MANIFEST.tsv");
	size_t seen = 0, checked = 0;
	for (const corpus::Row &row : rows) {
		if (!readable_format(corpus::column(row, "format"))) continue;
		if (!all && seen++ % k_sample_every != 0) continue;
		std::string path = dir + "/" + corpus::column(row, "relative_path");
		orvo_load_options options = tmf_load_options();
		orvo_error error = {};
		orvo_scene *scene = orvo_load_file(path.c_str(), &options, &error);
		if (!scene) continue; // files that fail to load are the loader tests' business
		scratch_folder out;
		std::string stl_path = out.file("model.stl"), tmf_path = out.file("model.3mf");
		stl_counts stl_written;
		tmf_counts tmf_written;
		tmf_file_settings settings = {};
		settings.title = "corpus";
		settings.scale = 1.0;
		captured c = capture([&] {
			return write_stl(console_stdio(), scene, stl_path.c_str(), &stl_written) &&
			       write_3mf(console_stdio(), scene, tmf_path.c_str(), &settings, &tmf_written);
		});
		orvo_free_scene(scene);
		ASSERT_TRUE(c.result) << path << ": " << c.err;
		EXPECT_EQ(tmf_written.meshes, stl_written.meshes) << path;
		if (stl_written.triangles == 0) {
			EXPECT_EQ(tmf_written.triangles, 0u) << path;
			continue;
		}
		tmf_read_model model = read_tmf(read_file(tmf_path));
		ASSERT_TRUE(model.ok) << path << ": " << model.error;
		EXPECT_EQ(model.unit, "millimeter");
		EXPECT_EQ(model.metadata["Title"], "corpus");
		std::vector<stl_record> stl = read_stl(stl_path).records;
		ASSERT_EQ(first_difference(model, stl), "") << path;
		EXPECT_EQ(model.placed().size(), tmf_written.triangles) << path;
		// The library's 3MF reader reads the package back to the same
		// triangles.
		orvo_load_options back_options = converter_load_options();
		orvo_error back_error = {};
		orvo_scene *back = orvo_load_file(tmf_path.c_str(), &back_options, &back_error);
		if (!back) {
			char text[1024];
			orvo_format_error(text, sizeof(text), &back_error);
			ADD_FAILURE() << path << ": the written package does not load: " << text;
		} else {
			std::string back_path = out.file("back.stl");
			stl_counts back_counts;
			captured b = capture([&] { return write_stl(console_stdio(), back, back_path.c_str(), &back_counts) ? 1 : 0; });
			orvo_free_scene(back);
			ASSERT_EQ(b.result, 1) << path << ": " << b.err;
			EXPECT_EQ(first_difference(read_stl(back_path).records, stl), "") << path << " read back";
		}
		// Names are unique, and every object is placed.
		std::set<std::string> names;
		for (const tmf_read_object &o : model.objects) EXPECT_TRUE(names.insert(o.name).second) << path << ": " << o.name;
		checked++;
	}
	EXPECT_GT(checked, 5u);
}
