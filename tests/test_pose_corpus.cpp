// The skinned, shape-keyed and animated files of the shared corpus
// converted by the program's own `convert` with the file's axes kept,
// checked against POSE_EXPECTED.tsv: the static pose (skins deformed by
// their bones, shapes at their stored weights) and two moments of the
// first animation ("--time") must give the table's triangle count, its box
// within 1e-4 of the model's size, and every corner within 1e-3 of the
// model's size of a corner of the reference triangles (and the other way
// round). The area is compared for the static pose only: in a moving pose
// non-planar quads split differently.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <array>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/tessaro.h"
#include "corpus_manifest.h"

namespace fs = std::filesystem;

namespace {

struct PoseRow {
	std::string path;
	std::string pose; // "static", "t=0.5", ...
	uint64_t triangles = 0;
	double area = 0;
	double bbox_min[3] = {}, bbox_max[3] = {};
	std::string reference;
};

std::vector<PoseRow> read_rows(const fs::path &table)
{
	std::vector<PoseRow> rows;
	std::ifstream in(table);
	std::string line;
	std::getline(in, line); // header
	while (std::getline(in, line)) {
		std::vector<std::string> f = corpus::split(line, '\t');
		if (f.size() < 8 || f[2].empty()) continue; // no reference: neither peer read the file
		PoseRow row;
		row.path = f[0];
		row.pose = f[1];
		row.triangles = strtoull(f[2].c_str(), nullptr, 10);
		row.area = strtod(f[3].c_str(), nullptr);
		if (!corpus::parse_vec3(f[5], row.bbox_min) || !corpus::parse_vec3(f[6], row.bbox_max)) continue;
		row.reference = f[7];
		rows.push_back(row);
	}
	return rows;
}

struct Corner {
	double p[3];
};

// The corners of a binary STL file; false when it is not one.
bool read_corners(const fs::path &path, std::vector<Corner> *corners, double *area)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (bytes.size() < 84) return false;
	uint32_t count;
	memcpy(&count, bytes.data() + 80, 4);
	if (bytes.size() != 84 + (size_t)count * 50) return false;
	corners->clear();
	*area = 0.0;
	for (uint32_t t = 0; t < count; t++) {
		float v[9];
		memcpy(v, bytes.data() + 84 + (size_t)t * 50 + 12, 36);
		double e1[3], e2[3];
		for (int a = 0; a < 3; a++) {
			e1[a] = (double)v[3 + a] - v[a];
			e2[a] = (double)v[6 + a] - v[a];
		}
		double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
		*area += 0.5 * sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
		for (int c = 0; c < 3; c++) corners->push_back(Corner{{v[3 * c], v[3 * c + 1], v[3 * c + 2]}});
	}
	return true;
}

// Corners bucketed by a grid of cells of the tolerance, so that a lookup
// visits only the 27 cells around a point.
class CornerGrid {
public:
	CornerGrid(const std::vector<Corner> &corners, double cell) : corners_(corners), cell_(cell)
	{
		for (size_t i = 0; i < corners.size(); i++) cells_[key(cell_of(corners[i].p))].push_back(i);
	}

	bool has_near(const double p[3], double tolerance) const
	{
		std::array<int64_t, 3> c = cell_of(p);
		for (int dx = -1; dx <= 1; dx++)
			for (int dy = -1; dy <= 1; dy++)
				for (int dz = -1; dz <= 1; dz++) {
					auto it = cells_.find(key({c[0] + dx, c[1] + dy, c[2] + dz}));
					if (it == cells_.end()) continue;
					for (size_t i : it->second) {
						const double *q = corners_[i].p;
						double d = sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
						                (p[2] - q[2]) * (p[2] - q[2]));
						if (d <= tolerance) return true;
					}
				}
		return false;
	}

private:
	std::array<int64_t, 3> cell_of(const double p[3]) const
	{
		return {(int64_t)floor(p[0] / cell_), (int64_t)floor(p[1] / cell_), (int64_t)floor(p[2] / cell_)};
	}
	static uint64_t key(std::array<int64_t, 3> c)
	{
		return ((uint64_t)c[0] * 0x9E3779B97F4A7C15ull) ^ ((uint64_t)c[1] * 0xC2B2AE3D27D4EB4Full) ^
		       ((uint64_t)c[2] * 0x165667B19E3779F9ull);
	}
	const std::vector<Corner> &corners_;
	double cell_;
	std::unordered_map<uint64_t, std::vector<size_t>> cells_;
};

// How many corners of `a` have no corner of `b` within `tolerance`.
size_t corners_without_match(const std::vector<Corner> &a, const std::vector<Corner> &b, double tolerance)
{
	CornerGrid grid(b, tolerance);
	size_t missing = 0;
	for (const Corner &c : a) missing += !grid.has_near(c.p, tolerance);
	return missing;
}

fs::path corpus_dir() { return fs::path(corpus::dir()); }

class PoseCorpus : public ::testing::Test {
protected:
	void SetUp() override
	{
		ORVO_CORPUS_DIR_OR_SKIP(folder);
		table_ = fs::path(folder) / "POSE_EXPECTED.tsv";
		ASSERT_TRUE(fs::exists(table_)) << "the corpus has no " << table_;
		std::random_device entropy;
		out_dir_ = fs::temp_directory_path() / ("tessaro_pose_" + std::to_string(entropy()) + std::to_string(entropy()));
		fs::create_directories(out_dir_);
		saved_keep_axes_ = g_keep_axes;
		saved_scale_ = g_scale;
		saved_undeformed_ = g_undeformed;
		saved_time_ = g_pose_time;
		g_keep_axes = 1; // the table is in the file's own frame
		g_scale = 1.0;
		g_undeformed = 0;
	}
	void TearDown() override
	{
		if (out_dir_.empty()) return;
		g_keep_axes = saved_keep_axes_;
		g_scale = saved_scale_;
		g_undeformed = saved_undeformed_;
		g_pose_time = saved_time_;
		std::error_code ec;
		fs::remove_all(out_dir_, ec);
	}

	fs::path table_, out_dir_;
	int saved_keep_axes_ = 0;
	double saved_scale_ = 1.0;
	int saved_undeformed_ = 0;
	double saved_time_ = -1.0;

	// Converts every row of `pose` ("static" or a time) and checks it.
	size_t check_rows(bool moving);
};

size_t PoseCorpus::check_rows(bool moving)
{
	size_t checked = 0;
	for (const PoseRow &row : read_rows(table_)) {
		if ((row.pose != "static") != moving) continue;
		SCOPED_TRACE(row.path + " " + row.pose);
		g_pose_time = moving ? strtod(row.pose.c_str() + 2, nullptr) : -1.0;
		fs::path output = out_dir_ / "out.stl";
		fs::remove(output);
		std::string input = corpus_dir().string() + "/" + row.path;
		std::vector<Corner> ours, reference;
		double area = 0, reference_area = 0;
		bool converted = convert(console_stdio(), input.c_str(), output.string().c_str()) &&
		                 read_corners(output, &ours, &area) &&
		                 read_corners(corpus_dir() / "pose-ref" / row.reference, &reference, &reference_area);
		EXPECT_TRUE(converted);
		if (!converted) continue;
		checked++;

		EXPECT_EQ(ours.size() / 3, row.triangles);
		double size = 0;
		for (int a = 0; a < 3; a++) size = fmax(size, row.bbox_max[a] - row.bbox_min[a]);
		double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
		for (const Corner &c : ours) {
			for (int a = 0; a < 3; a++) lo[a] = fmin(lo[a], c.p[a]), hi[a] = fmax(hi[a], c.p[a]);
		}
		for (int a = 0; a < 3; a++) {
			EXPECT_NEAR(lo[a], row.bbox_min[a], 1e-4 * size) << "box min, axis " << a;
			EXPECT_NEAR(hi[a], row.bbox_max[a], 1e-4 * size) << "box max, axis " << a;
		}
		if (!moving) {
			EXPECT_NEAR(area, row.area, 1e-4 * fmax(row.area, 1e-12)) << "area";
		}
		double tolerance = 1e-3 * size;
		EXPECT_EQ(corners_without_match(ours, reference, tolerance), 0u) << "corners away from the reference";
		EXPECT_EQ(corners_without_match(reference, ours, tolerance), 0u) << "reference corners not reached";
	}
	return checked;
}

TEST_F(PoseCorpus, EveryStaticPoseMatchesItsReference)
{
	EXPECT_GT(check_rows(false), 30u) << "the table names fewer static poses than the corpus has";
}

TEST_F(PoseCorpus, EveryMomentOfTheFirstAnimationMatchesItsReference)
{
	EXPECT_GT(check_rows(true), 60u) << "the table names fewer moments than the corpus has";
}

} // namespace
