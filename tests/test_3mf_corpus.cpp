// The 3MF files of the shared corpus converted by the program's own
// `convert` with the file's axes kept, checked against the independent
// figures of NEWFORMATS_EXPECTED.tsv (triangle count, area, signed volume,
// box, in the file's own unit); each must-fail file must fail with a
// message that names its cause.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "app/tessaro.h"
#include "corpus_manifest.h"
#include "test_converter_util.h"

namespace {

using corpus::column;
using tessaro_test::stl_file;

// Words of our message that name the cause of each must-fail file, taken
// from the reason the table gives.
struct expected_failure {
	// Compared for equality with the path's last component, so an entry holds a bare name without
	// folders.
	const char *file;
	// Searched for as a substring of the formatted error, so it must repeat the message's wording
	// exactly.
	const char *cause;
};
// Each entry has to be met by one must-fail row: the test compares the number of failed rows with
// the size of this table.
constexpr expected_failure expected_failures[] = {
    {"MUSTFAIL_3MF100_Extension_Chapter2_DuplicatedColorGroupId.3mf", "two resources share id 3"},
    {"MUSTFAIL_Chapter2.1.1a_PartsRelationships_NonExist3DModelPart.3mf",
     "_rels/.rels has no relationship to a 3D model part"},
    {"MUSTFAIL_Chapter2.3.2a_NonUTF_Encoding.3mf", "not UTF-8 or UTF-16"},
    {"MUSTFAIL_Chapter3.4.3.1a_NotMatchingObjectIdInBuildItem.3mf", "names object 14, which does not exist"},
    {"MUSTFAIL_Chapter3.4b_MissingBuildElement.3mf", "the model has no <build> element"},
    {"MUSTFAIL_Chapter4a_InvalidObjectType.3mf", "object type 'invalidtype' is not a 3MF object type"},
    {"CS-1111_3dmodel-e1r1_other-e1r1.3mf", "two StartPart relationships"},
    {"GEN-C-ADA-COMPONENT-TRANSFORM-0.3mf", "carries the attribute 'transform' twice"},
    {"N_XXX_0422_01.3mf", "'20,000' is not a number"},
    {"Unsupported.3mf", "requires an unknown extension (http://schemas.autodesk.com/dmg/ExtensionUnsupported/2999/12)"},
};

// Without a slash `rfind` gives `npos`, and adding 1 wraps it to 0, so the whole string comes
// back.
std::string file_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Null when the file is not listed, which the test reports as a failure of its own.
const char *cause_of(const std::string &path)
{
	for (const expected_failure &f : expected_failures) {
		if (file_name(path) == f.file) return f.cause;
	}
	return nullptr;
}

struct figures {
	// The infinities let the first corner replace both bounds; with no corners the box stays
	// infinite and cannot match a finite one.
	double area = 0, volume = 0, lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
};

figures figures_of(const stl_file &stl)
{
	figures f;
	f.volume = tessaro_test::signed_volume(stl.records);
	for (const tessaro_test::stl_record &r : stl.records) {
		f.area += tessaro_test::triangle_area(r);
		for (const tessaro_test::stl_vec &c : r.corners) {
			const double v[3] = {c.x, c.y, c.z};
			// The comma keeps both updates inside the unbraced loop.
			for (int a = 0; a < 3; a++) f.lo[a] = fmin(f.lo[a], v[a]), f.hi[a] = fmax(f.hi[a], v[a]);
		}
	}
	return f;
}

// The error text of loading `path`, empty when it loads.
std::string load_failure(const std::string &path)
{
	orvo_error error = {};
	orvo_scene *scene = orvo_load_file(path.c_str(), nullptr, &error);
	if (scene) {
		orvo_free_scene(scene);
		return "";
	}
	char text[600];
	orvo_format_error(text, sizeof(text), &error);
	return text;
}

TEST(ThreeMfCorpus, EveryFileMatchesItsFiguresOrFailsNamingItsCause)
{
	const std::string dir = corpus::dir();
	if (!corpus::present(dir)) GTEST_SKIP() << "corpus not found at " << dir << " (set ORVO_TEST_CORPUS_DIR)";
	std::vector<corpus::Row> rows;
	for (const corpus::Row &row : corpus::read_table(dir + "/NEWFORMATS_EXPECTED.tsv")) {
		// Rows of other formats share the table and are dropped here.
		if (column(row, "format") == "3mf") rows.push_back(row);
	}
	// Guards against a renamed column or format value, which would leave the loop below with
	// nothing to check.
	ASSERT_GE(rows.size(), 37u) << "the table lists the 3MF set";

	tessaro_test::scratch_folder out;
	const int saved_keep_axes = g_keep_axes;
	g_keep_axes = 1;
	tessaro_test::scoped_scale scale(1.0);
	size_t compared = 0, failed = 0;
	for (const corpus::Row &row : rows) {
		const std::string path = dir + "/" + column(row, "relative_path");
		SCOPED_TRACE(column(row, "relative_path"));
		const std::string expected = column(row, "expected");
		const uint64_t triangles = strtoull(column(row, "triangles").c_str(), nullptr, 10);
		// `rfind` at position 0 is a prefix test. An empty or non-numeric cell also parses to 0,
		// so the text itself must be "0" before the row counts as a beams-only file.
		if (expected.rfind("fail", 0) == 0 && triangles == 0 && column(row, "triangles") == "0") {
			// A file of beams alone: it loads, and holds no triangle.
			orvo_scene *scene = orvo_load_file(path.c_str(), nullptr, nullptr);
			ASSERT_TRUE(scene);
			size_t count = 0;
			for (size_t m = 0; m < scene->meshes.count; m++) count += scene->meshes.data[m]->num_triangles;
			EXPECT_EQ(count, 0u);
			orvo_free_scene(scene);
			// Counts as neither compared nor failed, so the totals at the end leave it out.
			continue;
		}
		if (expected.rfind("fail", 0) == 0) {
			const char *cause = cause_of(path);
			ASSERT_TRUE(cause) << "a must-fail file without a cause in the table of this test";
			std::string text = load_failure(path);
			ASSERT_FALSE(text.empty()) << "loads, but must fail: " << expected;
			EXPECT_NE(text.find(cause), std::string::npos) << text;
			failed++;
			continue;
		}
		const std::string output = out.file("out.stl");
		// All rows write to the same path, so a leftover from the previous row could otherwise be
		// read as this one's result.
		remove(output.c_str());
		tessaro_test::captured c = tessaro_test::capture([&] { return convert(console_stdio(), path.c_str(), output.c_str()) ? 1 : 0; });
		ASSERT_EQ(c.result, 1) << c.err;
		stl_file stl = tessaro_test::read_stl(output);
		ASSERT_TRUE(stl.well_formed);
		ASSERT_EQ(stl.records.size(), triangles);
		figures f = figures_of(stl);
		double lo[3], hi[3];
		ASSERT_TRUE(corpus::parse_vec3(column(row, "bbox_min"), lo));
		ASSERT_TRUE(corpus::parse_vec3(column(row, "bbox_max"), hi));
		// The largest absolute coordinate, not the box's size, since rounding grows with distance
		// from the origin: a box from 100 to 110 gives 110.
		double extent = 0;
		for (int a = 0; a < 3; a++) extent = fmax(extent, fmax(fabs(lo[a]), fabs(hi[a])));
		const double area = strtod(column(row, "area").c_str(), nullptr);
		const double volume = strtod(column(row, "volume").c_str(), nullptr);
		// Purely relative: an area of 600 may be off by 0.06.
		EXPECT_NEAR(f.area, area, 1e-4 * area);
		// The extent term keeps some tolerance when the volume is near zero. A volume of -1000
		// with extent 10 allows 0.1 + 0.001.
		EXPECT_NEAR(f.volume, volume, 1e-4 * fabs(volume) + 1e-6 * extent * extent * extent);
		for (int a = 0; a < 3; a++) {
			EXPECT_NEAR(f.lo[a], lo[a], 1e-4 * extent) << "box min, axis " << a;
			EXPECT_NEAR(f.hi[a], hi[a], 1e-4 * extent) << "box max, axis " << a;
		}
		compared++;
	}
	g_keep_axes = saved_keep_axes;
	// An exact match, so a listed file that is absent from the corpus table is noticed too.
	EXPECT_EQ(failed, std::size(expected_failures)) << "every must-fail file was met";
	// At the minimum of 37 rows, the 10 failures leave 27, so up to two beams-only rows still
	// pass.
	EXPECT_GE(compared, 25u);
}

} // namespace
