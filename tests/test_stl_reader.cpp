// STL loads through the public entry points: telling the two encodings
// apart (binary headers that start with "solid"), the record count checked
// against the size, colours in the attribute word, ASCII solids, and the
// line or byte offset of every failure.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fixtures.h"
#include "orvo/orvo.h"
#include "reader_load.h"

namespace {

using fixtures::Bytes;
using fixtures::stl_triangle;

using reader_load::Load;

// Loads `bytes` as a file named `name` would be: detection by content
// first, then by the name.
void load(Load *out, const Bytes &bytes, const char *name = "model.stl", bool keep_attributes = true)
{
	reader_load::load_bytes(out, bytes.data(), bytes.size(), name, keep_attributes);
}

// Copies the characters as they are and adds no terminating zero, so the loader sees only what the
// string holds, control bytes included.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Sums over the meshes, since an ASCII file can give one mesh per solid; a scene without meshes
// gives 0.
size_t triangles(const orvo_scene *scene)
{
	size_t n = 0;
	for (const orvo_mesh *mesh : scene->meshes) n += mesh->num_triangles;
	return n;
}

// Keeps the order of the scene's list, so a test can compare the whole result with the warnings it
// expects.
std::vector<std::string> warnings(const orvo_scene *scene)
{
	std::vector<std::string> out;
	for (const orvo_warning &w : scene->metadata.warning_list) out.push_back(std::string(w.text.data, w.text.length));
	return out;
}

// The same right triangle at z = 0, 1 and 2, so the z of a corner tells which record it came from.
// The attribute words are 0, which marks no colour under the VisCAM rule.
const std::vector<stl_triangle> k_three = {
    {{0, 0, 0, 1, 0, 0, 0, 1, 0}, 0}, {{0, 0, 1, 1, 0, 1, 0, 1, 1}, 0}, {{0, 0, 2, 1, 0, 2, 0, 1, 2}, 0}};

TEST(StlBinaryReader, HeadersStartingWithSolidAreStillBinary)
{
	struct header_case {
		const char *what;
		std::string header;
	};
	// Each header opens the way an ASCII file would, so the first word alone cannot settle the
	// encoding. The line end matters because it makes the header look like a complete "solid"
	// line.
	const header_case cases[] = {
	    {"SolidWorks style, padded with zeros", "solid part"},
	    {"padded with blanks", "solid part" + std::string(70, ' ')},
	    {"a line end inside the header", "solid part\nexported by a tool"},
	    {"upper case", "SOLID PART"},
	};
	for (const header_case &c : cases) {
		SCOPED_TRACE(c.what);
		Load l;
		load(&l, fixtures::binary_stl(c.header, 3, k_three));
		// ASSERT leaves the test here on a failed load, before the lines below dereference a null
		// scene.
		ASSERT_NE(l.scene, nullptr) << l.message();
		EXPECT_EQ(l.scene->metadata.file_format, ORVO_FILE_FORMAT_STL);
		EXPECT_EQ(triangles(l.scene), 3u);
		// The header's count matches the three records, so a warning here would be a false one.
		EXPECT_TRUE(warnings(l.scene).empty());
	}
	// Without "solid" the content says nothing: the name decides.
	Load named;
	load(&named, fixtures::binary_stl("made by a tool", 3, k_three), "part.STL");
	ASSERT_NE(named.scene, nullptr) << named.message();
	EXPECT_EQ(triangles(named.scene), 3u);
	const orvo_mesh *mesh = named.scene->meshes[0];
	// Corners are stored record by record without merging: index 8 is record 2, corner 2 (2 * 3 +
	// 2), which k_three puts at (0, 1, 2).
	EXPECT_EQ(mesh->vertex_position[8].y, 1.0);
	EXPECT_EQ(mesh->vertex_position[8].z, 2.0);
}

TEST(StlBinaryReader, TheRecordsOfTheFileCountNotTheHeader)
{
	struct count_case {
		const char *what;
		// The number written into the header, independent of how many records follow it.
		uint32_t count;
		size_t extra_bytes;
		// The triangles expected from the load; 0 also makes the loop below write no records at
		// all.
		size_t triangles;
		std::vector<std::string> warnings;
	};
	// Three records end at byte 84 + 3 * 50 = 234, the offset the warnings name. A tail of 49
	// bytes is the longest that still falls short of a record, and 1 byte the shortest there can
	// be.
	const count_case cases[] = {
	    {"a count of 1 before 3 records", 1, 0, 3, {"STL header counts 1 triangles, the file holds 3 records"}},
	    {"a count far beyond the file", 4000000000u, 0, 3,
	     {"STL header counts 4000000000 triangles, the file holds 3 records"}},
	    {"a record cut short", 3, 49, 3, {"49 bytes after the last whole STL record (at byte 234) ignored"}},
	    {"a stray byte", 3, 1, 3, {"1 bytes after the last whole STL record (at byte 234) ignored"}},
	    {"a count of 0 and no records", 0, 0, 0, {}},
	};
	for (const count_case &c : cases) {
		SCOPED_TRACE(c.what);
		Bytes bytes = fixtures::binary_stl("binary", c.count, c.triangles ? k_three : std::vector<stl_triangle>{});
		// Appends the stray bytes after the last record; with extra_bytes at 0 the size stays the
		// same.
		bytes.resize(bytes.size() + c.extra_bytes, 0x41);
		Load l;
		load(&l, bytes);
		ASSERT_NE(l.scene, nullptr) << l.message();
		EXPECT_EQ(triangles(l.scene), c.triangles);
		// Compares the full lists, so a missing, additional or reordered warning fails too.
		EXPECT_EQ(warnings(l.scene), c.warnings);
	}
}

TEST(StlBinaryReader, AShortHeaderFailsNamingItsSize)
{
	Bytes bytes = fixtures::binary_stl("binary", 1, {});
	// The header and count take 84 bytes; cutting to 60 ends the file inside the header. It does
	// not start with "solid", so the name "model.stl" is what selects the STL reader.
	bytes.resize(60);
	Load l;
	load(&l, bytes);
	EXPECT_EQ(l.scene, nullptr);
	EXPECT_EQ(l.error.code, ORVO_ERROR_TRUNCATED_FILE);
	EXPECT_NE(l.message().find("binary STL header: 60 bytes, 84 needed"), std::string::npos) << l.message();
}

TEST(StlBinaryReader, AttributeColoursFollowTheHeadersConvention)
{
	// VisCAM: bit 15 marks a colour, red in the high bits. Magics ("COLOR="
	// in the header, then the object's RGBA): bit 15 clear marks a colour
	// of the record's own, red in the low bits; set takes the object's.
	struct color_case {
		const char *what;
		std::string header;
		uint16_t words[3];
		bool has_colors;
		// Red, green and blue expected at the corners of records 0 and 1; the colour of record 2
		// is not compared.
		double first[3], second[3];
	};
	// Each channel has 5 bits, so 31 is full intensity. In VisCAM 0x8000 | 31 << 10 is pure red
	// and 0x8000 | 31 pure blue, while in Magics a plain 31 is red. The second Magics word,
	// 0x8000, takes the object's colour, whose bytes 0x80, 0x40, 0x20 become 128, 64 and 32 over
	// 255. One coloured record is enough for the mesh to have colours: the third VisCAM word has
	// bit 15 clear.
	const color_case cases[] = {
	    {"VisCAM", "binary", {0x8000 | 31 << 10, 0x8000 | 31, 0x00f4}, true, {1, 0, 0}, {0, 0, 1}},
	    {"VisCAM without colours", "binary", {0, 0x00f4, 0x7fff}, false, {}, {}},
	    {"Magics", std::string("COLOR=\x80\x40\x20\xff MATERIAL="), {31, 0x8000, 31 << 10}, true, {1, 0, 0},
	     {128 / 255.0, 64 / 255.0, 32 / 255.0}},
	};
	for (const color_case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<stl_triangle> tris = k_three;
		for (int i = 0; i < 3; i++) tris[i].attribute = c.words[i];
		Load l;
		load(&l, fixtures::binary_stl(c.header, 3, tris));
		ASSERT_NE(l.scene, nullptr) << l.message();
		const orvo_mesh *mesh = l.scene->meshes[0];
		ASSERT_EQ(mesh->vertex_color.present, c.has_colors);
		// Without colours there are no entries to index below.
		if (!c.has_colors) continue;
		for (int corner = 0; corner < 3; corner++) {
			// A record's colour is repeated on its three corners: 0 to 2 belong to the first
			// record, 3 to 5 to the second.
			orvo_vec4 first = mesh->vertex_color[corner], second = mesh->vertex_color[3 + corner];
			EXPECT_NEAR(first.x, c.first[0], 1e-9);
			EXPECT_NEAR(first.y, c.first[1], 1e-9);
			EXPECT_NEAR(first.z, c.first[2], 1e-9);
			EXPECT_NEAR(second.x, c.second[0], 1e-9);
			EXPECT_NEAR(second.y, c.second[1], 1e-9);
			EXPECT_NEAR(second.z, c.second[2], 1e-9);
		}
	}
	// Colours that are not wanted are not made.
	std::vector<stl_triangle> tris = k_three;
	// The word that gives blue in the VisCAM case above, so only the false passed for
	// keep_attributes can account for the missing colours.
	tris[0].attribute = 0x8000 | 31;
	Load skipped;
	load(&skipped, fixtures::binary_stl("binary", 3, tris), "model.stl", false);
	ASSERT_NE(skipped.scene, nullptr);
	EXPECT_FALSE(skipped.scene->meshes[0]->vertex_color.present);
}

TEST(StlAsciiReader, SolidsBecomeNamedMeshesInAnyCaseAndLineEnd)
{
	Load l;
	// The name has no extension to go by, so the content alone must identify the file as STL.
	load(&l, fixtures::text_bytes(fixtures::k_ascii_stl), "no-extension");
	ASSERT_NE(l.scene, nullptr) << l.message();
	EXPECT_EQ(l.scene->metadata.file_format, ORVO_FILE_FORMAT_STL);
	ASSERT_EQ(l.scene->meshes.count, 2u);
	EXPECT_EQ(std::string(l.scene->meshes[0]->element.name.data), "fixture");
	EXPECT_EQ(l.scene->meshes[0]->num_triangles, 2u);
	EXPECT_EQ(l.scene->meshes[1]->num_triangles, 1u);
	EXPECT_EQ(l.scene->meshes[1]->vertex_position[2].y, 1.0);
	// No unit, no axes.
	EXPECT_EQ(l.scene->file_settings.meters_per_unit, 0.0);
	EXPECT_EQ(l.scene->file_settings.file_axes.up_axis, ORVO_AXIS_UNKNOWN);

	// Lines ending in CR alone, a name after a tab, garbage in the normal
	// and after "endloop": all read past.
	std::string cr = "solid\tmy part\rfacet normal +inf -inf weirdvalue\router loop\rvertex 1 2 3\r"
	                 "vertex 4 5 6\rvertex 7 8 9\rendloop junk\rendfacet\rendsolid my part\r";
	Load c;
	load(&c, text(cr));
	ASSERT_NE(c.scene, nullptr) << c.message();
	EXPECT_EQ(std::string(c.scene->meshes[0]->element.name.data), "my part");
	// The last coordinate of "vertex 7 8 9": the odd normal before it has not shifted the numbers
	// read for the corners.
	EXPECT_EQ(c.scene->meshes[0]->vertex_position[2].z, 9.0);
}

TEST(StlAsciiReader, FailuresNameTheirLine)
{
	struct failure_case {
		const char *what;
		std::string text;
		std::string message;
	};
	const std::string head = "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n";
	const failure_case cases[] = {
	    {"four vertices", head + "vertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n",
	     "line 7: a facet loop holds more than 3 vertices"},
	    {"two vertices", head + "endloop\nendfacet\nendsolid\n", "line 6: a facet loop holds 2 vertices, not 3"},
	    {"a bad number", head + "vertex 1 1x 0\nendloop\nendfacet\nendsolid\n",
	     "line 6: a vertex coordinate expected, found \"1x\""},
	    {"a control byte", head + "vertex 1 \x10 0\nendloop\nendfacet\nendsolid\n",
	     "line 6: control byte 0x10 in the text"},
	    {"a missing keyword", head + "vertex 1 1 0\nendfacet\nendsolid\n",
	     "line 7: \"vertex\" or \"endloop\" expected, found \"endfacet\""},
	    {"cut inside a facet", head, "line 6: \"vertex\" or \"endloop\" expected, found the end of the file"},
	};
	for (const failure_case &c : cases) {
		SCOPED_TRACE(c.what);
		Load l;
		load(&l, text(c.text));
		// A failure inside a facet gives no scene at all, not one with the facets read so far.
		EXPECT_EQ(l.scene, nullptr);
		// Searches for the expected text as a part of the message, so other words around it do not
		// matter.
		EXPECT_NE(l.message().find(c.message), std::string::npos) << l.message();
	}
}

TEST(StlAsciiReader, AnEmptySolidHasNoTriangles)
{
	Load l;
	// A solid without facets is a valid file: it loads with a scene, unlike the failures above.
	load(&l, text("solid empty\nendsolid empty\n"));
	ASSERT_NE(l.scene, nullptr) << l.message();
	EXPECT_EQ(triangles(l.scene), 0u);
}

} // namespace
