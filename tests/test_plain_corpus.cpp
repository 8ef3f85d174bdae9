// The STL, PLY and OFF files of the shared corpus converted by the
// program's own `convert` with the file's axes kept, checked against the
// independent figures of NEWFORMATS_EXPECTED.tsv: triangle count, area,
// signed volume and box of what was written, and for the files that must
// fail, a failure that names its cause.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/tessaro.h"
#include "corpus_manifest.h"

namespace fs = std::filesystem;

namespace {

struct Figures {
	uint64_t triangles = 0;
	double area = 0, volume = 0;
	double box_min[3] = {INFINITY, INFINITY, INFINITY};
	double box_max[3] = {-INFINITY, -INFINITY, -INFINITY};
};

// The figures of a binary STL file as written; false when it is no whole
// binary STL.
bool measure_stl(const fs::path &path, Figures *out)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (bytes.size() < 84) return false;
	uint32_t count;
	memcpy(&count, bytes.data() + 80, 4);
	if (bytes.size() != 84 + (size_t)count * 50) return false;
	*out = Figures{};
	out->triangles = count;
	for (uint32_t t = 0; t < count; t++) {
		float f[9];
		memcpy(f, bytes.data() + 84 + (size_t)t * 50 + 12, 36);
		double p[3][3];
		for (int c = 0; c < 3; c++) {
			for (int a = 0; a < 3; a++) {
				p[c][a] = f[3 * c + a];
				out->box_min[a] = fmin(out->box_min[a], p[c][a]);
				out->box_max[a] = fmax(out->box_max[a], p[c][a]);
			}
		}
		double e1[3], e2[3];
		for (int a = 0; a < 3; a++) e1[a] = p[1][a] - p[0][a], e2[a] = p[2][a] - p[0][a];
		double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
		out->area += 0.5 * sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
		double cross[3] = {p[1][1] * p[2][2] - p[1][2] * p[2][1], p[1][2] * p[2][0] - p[1][0] * p[2][2],
		                   p[1][0] * p[2][1] - p[1][1] * p[2][0]};
		out->volume += (p[0][0] * cross[0] + p[0][1] * cross[1] + p[0][2] * cross[2]) / 6.0;
	}
	return true;
}


bool near(double got, double want, double scale) { return fabs(got - want) <= 1e-4 * scale + 1e-9; }

class PlainCorpus : public ::testing::Test {
protected:
	void SetUp() override
	{
		dir_ = corpus::dir();
		ORVO_SKIP_WITHOUT_CORPUS(dir_);
		table_ = dir_ + "/NEWFORMATS_EXPECTED.tsv";
		ASSERT_TRUE(fs::exists(table_)) << "the corpus has no " << table_;
		std::random_device entropy;
		out_dir_ = fs::temp_directory_path() / ("tessaro_plain_" + std::to_string(entropy()) + std::to_string(entropy()));
		fs::create_directories(out_dir_);
		saved_keep_axes_ = g_keep_axes;
		saved_scale_ = g_scale;
		g_keep_axes = 1;
		g_scale = 1.0;
	}
	void TearDown() override
	{
		if (out_dir_.empty()) return;
		g_keep_axes = saved_keep_axes_;
		g_scale = saved_scale_;
		std::error_code ec;
		fs::remove_all(out_dir_, ec);
	}

	// Converts every row of a format family ("stl", "ply", "off") and
	// returns how many there were.
	size_t sweep(const char *family);

	std::string dir_, table_;
	fs::path out_dir_;
	int saved_keep_axes_ = 0;
	double saved_scale_ = 1.0;
};

size_t PlainCorpus::sweep(const char *family)
{
	size_t checked = 0;
	for (const corpus::Row &row : corpus::read_table(table_)) {
		std::string format = corpus::column(row, "format");
		if (format.rfind(family, 0) != 0) continue;
		std::string path = corpus::column(row, "relative_path");
		std::string input = dir_ + "/" + path;
		std::string expected = corpus::column(row, "expected");
		std::string triangles = corpus::column(row, "triangles");
		checked++;

		if (expected != "ok" && triangles.empty()) {
			// Must fail to load, naming why.
			orvo_load_options options = converter_load_options();
			orvo_error error;
			orvo_scene *scene = orvo_load_file(input.c_str(), &options, &error);
			EXPECT_EQ(scene, nullptr) << path << ": loaded, but must fail (" << expected << ")";
			orvo_free_scene(scene);
			char text[1024];
			orvo_format_error(text, sizeof(text), &error);
			EXPECT_EQ(strstr(text, "Failed to load"), nullptr) << path << ": the failure names no cause: " << text;
			continue;
		}

		fs::path output = out_dir_ / "out.stl";
		fs::remove(output);
		int converted = convert(console_stdio(), input.c_str(), output.string().c_str());
		uint64_t want = strtoull(triangles.c_str(), nullptr, 10);
		if (want == 0) {
			EXPECT_EQ(converted, 0) << path << ": a file without triangles must fail the conversion";
			continue;
		}
		Figures got;
		EXPECT_TRUE(measure_stl(output, &got)) << path << ": no STL written";
		EXPECT_EQ(got.triangles, want) << path << ": triangle count";
		if (got.triangles != want) continue;
		EXPECT_EQ(converted, 1) << path;
		double box_min[3], box_max[3];
		EXPECT_TRUE(corpus::parse_vec3(corpus::column(row, "bbox_min"), box_min) &&
		            corpus::parse_vec3(corpus::column(row, "bbox_max"), box_max))
		    << path << ": the table gives no box";
		double size = 0;
		for (int a = 0; a < 3; a++) size = fmax(size, box_max[a] - box_min[a]);
		for (int a = 0; a < 3; a++) {
			EXPECT_TRUE(near(got.box_min[a], box_min[a], size)) << path << ": box min " << a << " " << got.box_min[a];
			EXPECT_TRUE(near(got.box_max[a], box_max[a], size)) << path << ": box max " << a << " " << got.box_max[a];
		}
		double area = strtod(corpus::column(row, "area").c_str(), nullptr);
		double volume = strtod(corpus::column(row, "volume").c_str(), nullptr);
		EXPECT_TRUE(near(got.area, area, area)) << path << ": area " << got.area << ", expected " << area;
		// Volume within the tolerance of the area times the size: an open
		// surface's signed volume may be near zero.
		EXPECT_TRUE(near(got.volume, volume, fmax(fabs(volume), area * size)))
		    << path << ": volume " << got.volume << ", expected " << volume;
	}
	return checked;
}

TEST_F(PlainCorpus, StlFilesMatchTheirFigures) { EXPECT_EQ(sweep("stl"), 34u) << "the table lists 34 STL files"; }
TEST_F(PlainCorpus, PlyFilesMatchTheirFigures) { EXPECT_EQ(sweep("ply"), 26u) << "the table lists 26 PLY files"; }
TEST_F(PlainCorpus, OffFilesMatchTheirFigures) { EXPECT_EQ(sweep("off"), 8u) << "the table lists 8 OFF files"; }

} // namespace
