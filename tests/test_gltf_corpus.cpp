// The glTF sample models of the shared corpus converted by the program's
// own `convert` with the file's axes kept, checked against the independent
// figures of GLTF_EXPECTED.tsv (triangle count; area and bounding box where
// they were computed), and the variants of one model (separate buffer,
// embedded, binary, compressed) checked to give the same triangles.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/tessaro.h"
#include "corpus_manifest.h"

namespace fs = std::filesystem;

namespace {

struct GltfRow {
	std::string path;
	std::string variant;
	uint64_t triangles = 0;
	bool has_figures = false;
	double area = 0;
	double bbox_min[3] = {}, bbox_max[3] = {};
};

using corpus::parse_vec3;
using corpus::split;

std::vector<GltfRow> read_rows(const fs::path &table)
{
	std::vector<GltfRow> rows;
	std::ifstream in(table);
	std::string line;
	std::getline(in, line); // header
	while (std::getline(in, line)) {
		std::vector<std::string> f = split(line, '\t');
		if (f.size() < 7) continue;
		GltfRow row;
		row.path = f[0];
		row.triangles = strtoull(f[1].c_str(), nullptr, 10);
		row.variant = f[2];
		row.has_figures = !f[4].empty() && parse_vec3(f[5], row.bbox_min) && parse_vec3(f[6], row.bbox_max);
		if (row.has_figures) row.area = strtod(f[4].c_str(), nullptr);
		rows.push_back(row);
	}
	return rows;
}

struct Triangle {
	float v[9];
};

struct Stl {
	bool valid = false;
	std::vector<Triangle> triangles;
};

Stl read_stl(const fs::path &path)
{
	Stl stl;
	std::ifstream in(path, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (bytes.size() < 84) return stl;
	uint32_t count;
	memcpy(&count, bytes.data() + 80, 4);
	if (bytes.size() != 84 + (size_t)count * 50) return stl;
	stl.valid = true;
	stl.triangles.resize(count);
	for (uint32_t t = 0; t < count; t++) memcpy(stl.triangles[t].v, bytes.data() + 84 + (size_t)t * 50 + 12, 36);
	return stl;
}

double triangle_area(const Triangle &t)
{
	double e1[3], e2[3];
	for (int a = 0; a < 3; a++) {
		e1[a] = (double)t.v[3 + a] - t.v[a];
		e2[a] = (double)t.v[6 + a] - t.v[a];
	}
	double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
	return 0.5 * sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

fs::path corpus_dir() { return fs::path(corpus::dir()); }

// Converts files into a folder of this run only, with the axes kept and no
// scale, restoring the converter's settings afterwards.
class GltfCorpus : public ::testing::Test {
protected:
	void SetUp() override
	{
		ORVO_CORPUS_DIR_OR_SKIP(folder);
		table_ = fs::path(folder) / "GLTF_EXPECTED.tsv";
		ASSERT_TRUE(fs::exists(table_)) << "the corpus has no " << table_;
		std::random_device entropy;
		out_dir_ = fs::temp_directory_path() /
		           ("tessaro_gltf_" + std::to_string(entropy()) + std::to_string(entropy()));
		fs::create_directories(out_dir_);
		saved_keep_axes_ = g_keep_axes;
		saved_scale_ = g_scale;
		saved_undeformed_ = g_undeformed;
		g_keep_axes = 1;
		g_scale = 1.0;
		// The table's figures are of the meshes as stored; the posed
		// figures have a table of their own.
		g_undeformed = 1;
	}
	void TearDown() override
	{
		if (out_dir_.empty()) return;
		g_keep_axes = saved_keep_axes_;
		g_scale = saved_scale_;
		g_undeformed = saved_undeformed_;
		std::error_code ec;
		fs::remove_all(out_dir_, ec);
	}

	// Converts `row` and returns its STL (invalid on failure).
	Stl convert_row(const GltfRow &row)
	{
		fs::path output = out_dir_ / "out.stl";
		fs::remove(output);
		// The table's names are UTF-8, which the converter takes as they are; a
		// std::filesystem::path would pass them through the Windows code page.
		std::string input = corpus_dir().string() + "/" + row.path;
		if (!convert(console_stdio(), input.c_str(), output.string().c_str())) return Stl{};
		return read_stl(output);
	}

	fs::path table_, out_dir_;
	int saved_keep_axes_ = 0;
	double saved_scale_ = 1.0;
	int saved_undeformed_ = 0;
};

// Draco and quantized variants round the positions.
double box_tolerance(const GltfRow &row) { return row.variant == "glTF-Quantized" ? 2e-3 : 1e-4; }

TEST_F(GltfCorpus, EveryFileMatchesItsFigures)
{
	std::vector<GltfRow> rows = read_rows(table_);
	ASSERT_GE(rows.size(), 100u) << "the table lists the whole glTF set";
	for (const GltfRow &row : rows) {
		Stl stl = convert_row(row);
		ASSERT_TRUE(stl.valid) << row.path << ": conversion failed";
		ASSERT_EQ(stl.triangles.size(), row.triangles) << row.path << ": triangle count";
		if (!row.has_figures) continue;

		double area = 0, lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
		for (const Triangle &t : stl.triangles) {
			area += triangle_area(t);
			for (int c = 0; c < 3; c++) {
				for (int a = 0; a < 3; a++) {
					lo[a] = fmin(lo[a], t.v[3 * c + a]);
					hi[a] = fmax(hi[a], t.v[3 * c + a]);
				}
			}
		}
		double tol = box_tolerance(row);
		double extent = 0;
		for (int a = 0; a < 3; a++) extent = fmax(extent, row.bbox_max[a] - row.bbox_min[a]);
		for (int a = 0; a < 3; a++) {
			ASSERT_NEAR(lo[a], row.bbox_min[a], tol * fmax(extent, 1e-6)) << row.path << ": box min, axis " << a;
			ASSERT_NEAR(hi[a], row.bbox_max[a], tol * fmax(extent, 1e-6)) << row.path << ": box max, axis " << a;
		}
		ASSERT_NEAR(area, row.area, 10 * tol * fmax(row.area, 1e-9)) << row.path << ": area";
	}
}

// The model a row belongs to: its folder under glTF-Sample.
std::string model_of(const std::string &path)
{
	std::vector<std::string> parts = split(path, '/');
	return parts.size() >= 3 && parts[0] == "glTF-Sample" ? parts[1] : path;
}

bool exact_variant(const std::string &variant)
{
	return variant == "glTF" || variant == "glTF-Binary" || variant == "glTF-Embedded";
}

TEST_F(GltfCorpus, VariantsOfAModelGiveTheSameTriangles)
{
	std::map<std::string, std::vector<GltfRow>> models;
	for (const GltfRow &row : read_rows(table_)) models[model_of(row.path)].push_back(row);

	size_t compared = 0;
	for (const auto &[model, rows] : models) {
		if (rows.size() < 2) continue;
		// The first uncompressed variant is the reference.
		const GltfRow *reference = nullptr;
		for (const GltfRow &row : rows) {
			if (!reference && exact_variant(row.variant)) reference = &row;
		}
		if (!reference) continue;
		Stl expected = convert_row(*reference);
		ASSERT_TRUE(expected.valid) << reference->path;
		for (const GltfRow &row : rows) {
			if (&row == reference) continue;
			Stl stl = convert_row(row);
			ASSERT_TRUE(stl.valid) << row.path;
			ASSERT_EQ(stl.triangles.size(), expected.triangles.size()) << row.path << " vs " << reference->path;
			// Compressed variants may reorder and round the triangles;
			// the count above is what they must share.
			if (!exact_variant(row.variant)) continue;
			for (size_t t = 0; t < stl.triangles.size(); t++) {
				for (int k = 0; k < 9; k++) {
					float a = stl.triangles[t].v[k], b = expected.triangles[t].v[k];
					ASSERT_NEAR(a, b, 1e-6 * fmax(1.0f, fabsf(b)))
					    << row.path << " vs " << reference->path << ": triangle " << t << ", value " << k;
				}
			}
			compared++;
		}
	}
	EXPECT_GT(compared, 20u) << "the corpus has many models in several uncompressed variants";
}

} // namespace
