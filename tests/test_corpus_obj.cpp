// Every OBJ file of the shared corpus converts with the program: the
// triangle count is the independent count of EXPECTED.tsv, and where the
// peer converter agreed with that count, the total area, the absolute
// volume and the bounding box of the written STL match the peer's figures
// (area and volume only where every polygon splits into the same triangles
// whichever way it is split).

#include "corpus_faces.h"
#include "corpus_manifest.h"
#include "test_converter_util.h"

#include <math.h>

#include <sstream>

using namespace tessaro_test;

namespace {

struct expected_row {
	std::string path;
	long long triangles = -1; // -1: no count given
	std::string peer_status;
	bool has_peer_figures = false;
	double area = 0, abs_volume = 0;
	double bbox_min[3] = {}, bbox_max[3] = {};
};

std::vector<std::string> split(const std::string &line, char separator)
{
	std::vector<std::string> parts;
	std::string part;
	std::istringstream in(line);
	while (std::getline(in, part, separator)) parts.push_back(part);
	if (!line.empty() && line.back() == separator) parts.push_back("");
	return parts;
}

bool parse_triple(const std::string &text, double *out)
{
	std::vector<std::string> parts = split(text, ',');
	if (parts.size() != 3) return false;
	for (int i = 0; i < 3; i++) out[i] = strtod(parts[i].c_str(), nullptr);
	return true;
}

bool is_obj_name(const std::string &path)
{
	if (path.size() < 4) return false;
	std::string ext = path.substr(path.size() - 4);
	for (char &c : ext) c = (char)tolower((unsigned char)c);
	return ext == ".obj";
}

std::vector<expected_row> read_expected(const std::string &corpus)
{
	std::vector<expected_row> rows;
	std::ifstream in(corpus + "/EXPECTED.tsv");
	std::string line;
	bool header = true;
	while (std::getline(in, line)) {
		if (header) {
			header = false;
			continue;
		}
		if (!line.empty() && line.back() == '\r') line.pop_back();
		std::vector<std::string> f = split(line, '\t');
		if (f.size() < 3 || !is_obj_name(f[0])) continue;
		expected_row row;
		row.path = f[0];
		if (!f[1].empty()) row.triangles = atoll(f[1].c_str());
		row.peer_status = f[2];
		if (f.size() >= 7 && !f[3].empty() && !f[4].empty()) {
			row.area = strtod(f[3].c_str(), nullptr);
			row.abs_volume = strtod(f[4].c_str(), nullptr);
			row.has_peer_figures = parse_triple(f[5], row.bbox_min) && parse_triple(f[6], row.bbox_max);
		}
		rows.push_back(row);
	}
	return rows;
}

// Area, signed volume and bounds of an STL file, computed in double from
// its float corners.
struct stl_figures {
	double area = 0, volume = 0;
	double bbox_min[3] = {INFINITY, INFINITY, INFINITY};
	double bbox_max[3] = {-INFINITY, -INFINITY, -INFINITY};
};

stl_figures measure(const stl_file &stl)
{
	stl_figures m;
	for (const stl_record &r : stl.records) {
		double p[3][3];
		for (int c = 0; c < 3; c++) {
			p[c][0] = r.corners[c].x;
			p[c][1] = r.corners[c].y;
			p[c][2] = r.corners[c].z;
			for (int k = 0; k < 3; k++) {
				m.bbox_min[k] = fmin(m.bbox_min[k], p[c][k]);
				m.bbox_max[k] = fmax(m.bbox_max[k], p[c][k]);
			}
		}
		double u[3], v[3], n[3];
		for (int k = 0; k < 3; k++) {
			u[k] = p[1][k] - p[0][k];
			v[k] = p[2][k] - p[0][k];
		}
		n[0] = u[1] * v[2] - u[2] * v[1];
		n[1] = u[2] * v[0] - u[0] * v[2];
		n[2] = u[0] * v[1] - u[1] * v[0];
		m.area += 0.5 * sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
		// Signed volume of the tetrahedron with the origin.
		double cross12[3] = {p[1][1] * p[2][2] - p[1][2] * p[2][1], p[1][2] * p[2][0] - p[1][0] * p[2][2],
		                     p[1][0] * p[2][1] - p[1][1] * p[2][0]};
		m.volume += (p[0][0] * cross12[0] + p[0][1] * cross12[1] + p[0][2] * cross12[2]) / 6.0;
	}
	return m;
}

// STL stores float32: figures agree to about 1e-4 of their size. `scale`
// keeps values near zero from demanding more than the data can give.
bool close_enough(double actual, double expected, double scale)
{
	double tolerance = 1e-4 * fmax(fabs(expected), scale);
	return fabs(actual - expected) <= tolerance;
}

std::string describe(const char *what, double actual, double expected)
{
	std::ostringstream out;
	out.precision(12);
	out << what << " " << actual << " (peer " << expected << ")";
	return out.str();
}

bool all_finite(const stl_file &stl)
{
	for (const stl_record &r : stl.records) {
		for (const stl_vec &c : r.corners) {
			if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) return false;
		}
	}
	return true;
}

// Files where this program must differ from EXPECTED.tsv, and why. The
// loader follows its format rules where the independent count (which only
// counts face corners) or the peer is more lenient.
struct known_difference {
	const char *path;
	const char *error_line; // the conversion fails with this line; null: only the peer figures differ
	const char *reason;
};
constexpr known_difference known_differences[] = {
    {"assimp/test/models/invalid/empty.obj", "orvo v0.23.0 error: Empty file",
     "a file of zero bytes is an empty file before it is any format"},
    {"assimp/test/models/OBJ/number_formats.obj",
     "orvo v0.23.0 error: Bad number (\"3.1+e2\" on line 11)",
     "a vertex token such as 3.1+e2 is not entirely a number, which fails the load"},
    {"tinyobjloader/models/invalid-relative-texture-index.obj",
     "orvo v0.23.0 error: Faces without vertex positions (mesh \"\")",
     "faces with no vertex positions in the file cannot be placed"},
    {"tinyobjloader/models/invalid-relative-vertex-index.obj",
     "orvo v0.23.0 error: Faces without vertex positions (mesh \"\")",
     "faces with no vertex positions in the file cannot be placed"},
    {"tinyobjloader/models/cube-vertex-w-component.obj", nullptr,
     "the peer divides positions by their fourth component; it is ignored here"},
};

// Files with faces on positions at NaN or infinity: the converter leaves
// those triangles out of the STL.
struct non_finite_faces {
	const char *path;
	long long triangles_left_out;
};
constexpr non_finite_faces non_finite_files[] = {
    {"draco/testdata/inf_nan.obj", 1},       // its one triangle has every corner at NaN or infinity
    {"tinyobjloader/models/test-nan.obj", 2}, // the quad on the four NaN and infinite positions
};

long long triangles_left_out(const std::string &path)
{
	for (const non_finite_faces &f : non_finite_files) {
		if (path == f.path) return f.triangles_left_out;
	}
	return 0;
}

const known_difference *find_known_difference(const std::string &path)
{
	for (const known_difference &k : known_differences) {
		if (path == k.path) return &k;
	}
	return nullptr;
}

} // namespace

TEST(CorpusObj, EveryObjFileConvertsWithTheExpectedTrianglesAndShape)
{
	ORVO_CORPUS_DIR_OR_SKIP(corpus);
	ASSERT_TRUE(std::filesystem::exists(corpus + "/EXPECTED.tsv")) << "the corpus at " << corpus << " has no EXPECTED.tsv";
	std::vector<expected_row> rows = read_expected(corpus);
	ASSERT_FALSE(rows.empty());

	int saved_keep_axes = g_keep_axes;
	g_keep_axes = 1; // the peer's figures are in the files' own axes
	scoped_scale scale(1.0);
	scratch_folder scratch;

	size_t counted = 0, count_matches = 0, compared = 0, figure_matches = 0, split_dependent = 0;
	for (const expected_row &row : rows) {
		if (row.triangles < 0) continue;
		counted++;
		std::string input = corpus + "/" + row.path;
		std::string output = scratch.file("out.stl");
		std::filesystem::remove(output);

		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		int ok = convert(console_stdio(), input.c_str(), output.c_str());
		std::string out_text = testing::internal::GetCapturedStdout();
		std::string err_text = testing::internal::GetCapturedStderr();

		const known_difference *known = find_known_difference(row.path);
		if (known && known->error_line) {
			if (ok == 0 && err_text.find(known->error_line) != std::string::npos) {
				count_matches++;
			} else {
				ADD_FAILURE() << row.path << ": expected \"" << known->error_line << "\" (" << known->reason
				              << "), got result " << ok << "\n"
				              << out_text << err_text;
			}
			continue;
		}

		const long long expected_triangles = row.triangles - triangles_left_out(row.path);
		if (expected_triangles == 0) {
			const std::string last_line = "  ! no triangles found (file has no mesh geometry)\n";
			bool ends = err_text.size() >= last_line.size() &&
			            err_text.compare(err_text.size() - last_line.size(), last_line.size(), last_line) == 0;
			if (ok == 0 && ends) {
				count_matches++;
			} else {
				ADD_FAILURE() << row.path << ": expected the no-triangles line, got result " << ok << "\n"
				              << out_text << err_text;
			}
			continue;
		}

		stl_file stl = read_stl(output);
		if (ok != 1 || !stl.well_formed || (long long)stl.records.size() != expected_triangles) {
			ADD_FAILURE() << row.path << ": " << stl.records.size() << " triangles, expected " << expected_triangles
			              << " (result " << ok << ")\n"
			              << out_text << err_text;
			continue;
		}
		count_matches++;
		if (!row.has_peer_figures || known) continue;
		// The peer's figures include the corners left out here.
		if (expected_triangles != row.triangles) continue;
		// Coordinates that are not numbers make every figure meaningless.
		if (!all_finite(stl)) continue;
		compared++;

		stl_figures m = measure(stl);
		bool by_split = corpus::scene_triangulation_dependent(input);
		if (by_split) split_dependent++;
		double extent = 0;
		for (int k = 0; k < 3; k++) extent = fmax(extent, row.bbox_max[k] - row.bbox_min[k]);
		std::vector<std::string> mismatches;
		if (!by_split && !close_enough(m.area, row.area, extent * extent * 1e-3)) {
			mismatches.push_back(describe("area", m.area, row.area));
		}
		if (!by_split && !close_enough(fabs(m.volume), row.abs_volume, extent * extent * extent * 1e-3)) {
			mismatches.push_back(describe("volume", fabs(m.volume), row.abs_volume));
		}
		for (int k = 0; k < 3; k++) {
			if (!close_enough(m.bbox_min[k], row.bbox_min[k], extent)) {
				mismatches.push_back(describe("bbox min", m.bbox_min[k], row.bbox_min[k]));
			}
			if (!close_enough(m.bbox_max[k], row.bbox_max[k], extent)) {
				mismatches.push_back(describe("bbox max", m.bbox_max[k], row.bbox_max[k]));
			}
		}
		if (mismatches.empty()) {
			figure_matches++;
		} else {
			std::string text;
			for (const std::string &s : mismatches) text += "\n  " + s;
			ADD_FAILURE() << row.path << ":" << text;
		}
	}
	g_keep_axes = saved_keep_axes;

	printf("[ corpus ] OBJ: %zu of %zu counts match, %zu of %zu peer comparisons match (%zu of them bounds only: "
	       "polygons whose triangles depend on the split)\n",
	       count_matches, counted, figure_matches, compared, split_dependent);
	EXPECT_EQ(count_matches, counted);
	EXPECT_EQ(figure_matches, compared);
}
