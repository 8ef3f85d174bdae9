// Every model of the shared corpus converted by the program's own `convert`,
// and the STL it writes checked against independent figures: the triangle
// count of EXPECTED.tsv, and the peer converter's area, absolute volume and
// bounding box where the peer read the file correctly.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "app/tessaro.h"
#include "corpus_manifest.h"
#include "corpus_faces.h"
#include "orvo/orvo.h"

namespace fs = std::filesystem;

namespace {

// One row of EXPECTED.tsv joined with the format and version its path has in MANIFEST.tsv. The
// zeros are only defaults: triangles means something when has_count is set, and the area, volume
// and box when has_peer is.
struct CorpusRow {
	std::string path;
	std::string format; // from MANIFEST.tsv
	uint32_t fbx_version = 0;
	bool has_count = false;
	uint64_t triangles = 0;
	bool has_peer = false;
	double area = 0, volume = 0;
	double bbox_min[3] = {}, bbox_max[3] = {};
};

using corpus::parse_vec3;
using corpus::split;

// Reads the manifest first, then looks up each expected row in it by path. The first line of both
// tables is dropped as a heading, and rows with too few fields are passed over. A path the
// manifest lacks keeps an empty format, which no non-empty prefix matches.
std::vector<CorpusRow> read_corpus(const fs::path &dir)
{
	std::vector<CorpusRow> rows;
	std::ifstream manifest(dir / "MANIFEST.tsv");
	std::string line;
	std::getline(manifest, line);
	std::vector<std::pair<std::string, std::pair<std::string, uint32_t>>> formats;
	while (std::getline(manifest, line)) {
		std::vector<std::string> f = split(line, '\t');
		if (f.size() < 8) continue;
		formats.push_back({f[0], {f[6], (uint32_t)strtoul(f[7].c_str(), nullptr, 10)}});
	}
	std::ifstream expected(dir / "EXPECTED.tsv");
	std::getline(expected, line);
	while (std::getline(expected, line)) {
		std::vector<std::string> f = split(line, '\t');
		if (f.size() < 7) continue;
		CorpusRow row;
		row.path = f[0];
		for (auto &entry : formats) {
			if (entry.first == row.path) {
				row.format = entry.second.first;
				row.fbx_version = entry.second.second;
			}
		}
		// An empty field and a 0 differ: the empty one leaves the row out of the sweep, while 0
		// states that the conversion must fail.
		row.has_count = !f[1].empty();
		row.triangles = strtoull(f[1].c_str(), nullptr, 10);
		row.has_peer = (f[2] == "ok" || f[2] == "ok-obj") && !f[3].empty();
		if (row.has_peer) {
			row.area = strtod(f[3].c_str(), nullptr);
			row.volume = strtod(f[4].c_str(), nullptr);
			// Both corners must parse, or the row falls back to the triangle count alone.
			row.has_peer = parse_vec3(f[5], row.bbox_min) && parse_vec3(f[6], row.bbox_max);
		}
		rows.push_back(row);
	}
	return rows;
}

// What measure_stl finds in a written file. The box starts inside out so that the first corner
// replaces both ends, and it stays infinite for a file of no triangles.
struct StlFigures {
	bool valid = false;
	uint64_t triangles = 0;
	double area = 0, signed_volume = 0;
	double bbox_min[3] = {INFINITY, INFINITY, INFINITY};
	double bbox_max[3] = {-INFINITY, -INFINITY, -INFINITY};
};

StlFigures measure_stl(const fs::path &path)
{
	StlFigures figures;
	std::ifstream in(path, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (bytes.size() < 84) return figures;
	uint32_t count;
	memcpy(&count, bytes.data() + 80, 4);
	// The size must match the count exactly, for example 84 + 12 * 50 = 684 bytes for 12
	// triangles. This also keeps every read in the loop below within the buffer.
	if (bytes.size() != 84 + (size_t)count * 50) return figures;
	figures.valid = true;
	figures.triangles = count;
	for (uint32_t t = 0; t < count; t++) {
		float v[9];
		// Skips the record's 12-byte normal and copies the nine corner floats. Records are 50
		// bytes long, so the floats may be unaligned and are copied, not read through a float
		// pointer.
		memcpy(v, bytes.data() + 84 + (size_t)t * 50 + 12, sizeof(v));
		double p[3][3];
		for (int c = 0; c < 3; c++) {
			for (int a = 0; a < 3; a++) {
				p[c][a] = v[c * 3 + a];
				figures.bbox_min[a] = fmin(figures.bbox_min[a], p[c][a]);
				figures.bbox_max[a] = fmax(figures.bbox_max[a], p[c][a]);
			}
		}
		double e1[3], e2[3];
		for (int a = 0; a < 3; a++) {
			e1[a] = p[1][a] - p[0][a];
			e2[a] = p[2][a] - p[0][a];
		}
		double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
		figures.area += 0.5 * sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
		// Adds the signed volume of the tetrahedron between the origin and this triangle. Over a
		// closed surface the parts outside the solid cancel, wherever the origin lies, and the
		// sign follows the winding.
		figures.signed_volume += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
		                          p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
		                          p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
		                         6.0;
	}
	return figures;
}

// The tolerance is relative for expected values above 1 and absolute below: at 1e-4, an expected
// 500 may be off by 0.05 and an expected 0.2 by 0.0001.
bool close_relative(double actual, double expected, double tolerance)
{
	return fabs(actual - expected) <= tolerance * fmax(1.0, fabs(expected)) ||
	       fabs(actual - expected) <= tolerance * fabs(expected);
}


// Converts every corpus file whose format starts with `prefix` and checks
// the written STL. Returns the number of files checked.
void check_corpus(const char *prefix)
{
	ORVO_CORPUS_DIR_OR_SKIP(corpus_folder);
	fs::path dir = corpus_folder;
	ASSERT_TRUE(fs::exists(dir / "EXPECTED.tsv")) << "the corpus at " << dir << " has no EXPECTED.tsv";
	// A folder of this run only: several checkouts may test on one machine.
	std::random_device entropy;
	fs::path out_dir = fs::temp_directory_path() /
	                   ("tessaro_corpus_" + std::string(prefix) + "_" + std::to_string(entropy()) + std::to_string(entropy()));
	fs::create_directories(out_dir);
	struct folder_guard {
		fs::path path;
		~folder_guard()
		{
			std::error_code ignored;
			fs::remove_all(path, ignored);
		}
	} remove_out_dir{out_dir};

	// The converter's settings for this sweep, given back on every way out,
	// also when an ASSERT below returns early.
	struct settings_guard {
		int keep_axes = g_keep_axes;
		double scale = g_scale;
		double unit = g_output_unit;
		int undeformed = g_undeformed;
		~settings_guard()
		{
			g_keep_axes = keep_axes;
			g_scale = scale;
			g_output_unit = unit;
			g_undeformed = undeformed;
		}
	} restore_settings;
	g_keep_axes = 1; // the peer's figures are in the file's own axes
	g_scale = 1.0;
	g_output_unit = 0.0;
	g_undeformed = 1; // the peer wrote the meshes as stored; posed figures have their own table
	size_t checked = 0;
	for (const CorpusRow &row : read_corpus(dir)) {
		if (row.format.rfind(prefix, 0) != 0 || !row.has_count) continue;
		fs::path input = dir / row.path;
		fs::path output = out_dir / "out.stl";
		fs::remove(output);
		int ok = convert(console_stdio(), input.string().c_str(), output.string().c_str());
		checked++;

		if (row.triangles == 0) {
			EXPECT_EQ(ok, 0) << row.path << ": a file without geometry must report no triangles";
			continue;
		}
		if (!ok) {
			ADD_FAILURE() << row.path << ": conversion failed, expected " << row.triangles << " triangles";
			continue;
		}
		StlFigures stl = measure_stl(output);
		ASSERT_TRUE(stl.valid) << row.path << ": the output is not a valid binary STL";
		EXPECT_EQ(stl.triangles, row.triangles) << row.path << ": triangle count";
		if (!row.has_peer) continue;
		double extent = 0;
		for (int a = 0; a < 3; a++) extent = fmax(extent, row.bbox_max[a] - row.bbox_min[a]);
		for (int a = 0; a < 3; a++) {
			EXPECT_NEAR(stl.bbox_min[a], row.bbox_min[a], 1e-4 * fmax(extent, 1e-6))
			    << row.path << ": bounding box min, axis " << a;
			EXPECT_NEAR(stl.bbox_max[a], row.bbox_max[a], 1e-4 * fmax(extent, 1e-6))
			    << row.path << ": bounding box max, axis " << a;
		}
		// Non-planar or concave polygons may be split differently by the
		// peer: their area and volume need not agree; the count and box do.
		if (corpus::scene_triangulation_dependent(input.string())) continue;
		EXPECT_TRUE(close_relative(stl.area, row.area, 1e-4))
		    << row.path << ": area " << stl.area << " vs peer " << row.area;
		if (corpus::scene_has_mirrored_mesh(input.string())) continue;
		EXPECT_TRUE(close_relative(fabs(stl.signed_volume), row.volume, 1e-3))
		    << row.path << ": absolute volume " << fabs(stl.signed_volume) << " vs peer " << row.volume;
	}
	EXPECT_GT(checked, 0u) << "no corpus rows of format " << prefix;
}

} // namespace

TEST(CorpusConvert, EveryFbxFileMatchesTheIndependentFigures) { check_corpus("fbx"); }

TEST(CorpusConvert, DamagedFbxFileFailsWithAClearError)
{
	ORVO_CORPUS_DIR_OR_SKIP(corpus_folder);
	fs::path input = fs::path(corpus_folder) / "assimp/test/models/FBX/transparentTest.fbx";
	ASSERT_TRUE(fs::exists(input)) << input;
	orvo_error error = {};
	orvo_scene *scene = orvo_load_file(input.string().c_str(), nullptr, &error);
	EXPECT_EQ(scene, nullptr);
	EXPECT_NE(error.code, ORVO_ERROR_NONE);
	EXPECT_GT(error.message.length, 0u);
	orvo_free_scene(scene);
}
