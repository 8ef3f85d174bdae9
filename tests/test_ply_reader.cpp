// PLY loads through the public entry points: the three encodings, every
// scalar type under both spellings as values, counts and indices,
// elements and properties the reader does not use read past by their
// layout, vertex attributes, strips, and the place of every failure.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "orvo/orvo.h"
#include "ply_writer.h"
#include "reader_load.h"

namespace {

using plyw::Bytes;
using plyw::Element;

using reader_load::Load;

// With keep_attributes false the same bytes are loaded without vertex attributes; the tests leave
// it true except where that absence is what they check.
void load(Load *out, const Bytes &bytes, bool keep_attributes = true)
{
	reader_load::load_bytes(out, bytes.data(), bytes.size(), nullptr, keep_attributes);
}

// Copies only the characters of the string, without a terminating zero, so the file ends exactly
// where the literal does.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Each name goes as it is into the header's format line, so it must be spelled the way PLY spells
// it.
const char *const k_formats[] = {"ascii", "binary_little_endian", "binary_big_endian"};

// The square's two faces, corner by corner, as positions.
void expect_square(const orvo_scene *scene)
{
	// A failed ASSERT returns from this helper only, and the calling test goes on. The checks
	// before the first index guard the reads below them.
	ASSERT_EQ(scene->meshes.count, 1u);
	const orvo_mesh *mesh = scene->meshes[0];
	ASSERT_EQ(mesh->num_faces, 2u);
	// The quad counts as two triangles and the triangle as one, 3 in all.
	EXPECT_EQ(mesh->num_triangles, 3u);
	EXPECT_EQ(mesh->faces[0].num_indices, 4u);
	// The index is a corner, not a vertex: corners 0 to 3 belong to the quad and 4 to 6 to the
	// triangle. Corner 2 is the quad's (1, 1, 0) and corner 6 the triangle's last, the one vertex
	// off the plane z = 0.
	EXPECT_EQ(mesh->vertex_position[2].x, 1.0);
	EXPECT_EQ(mesh->vertex_position[2].y, 1.0);
	EXPECT_EQ(mesh->vertex_position[6].z, 1.0);
}

TEST(PlyReader, EveryTypeAndSpellingInEveryEncoding)
{
	// Six integer types under two spellings each. With the 16 value types and three encodings this
	// makes 12 * 16 * 3 = 576 loads.
	const char *const counts[] = {"uchar", "uint8", "char", "int8", "ushort", "uint16", "short",
	                              "int16", "uint", "uint32", "int", "int32"};
	const char *const values[] = {"char", "int8", "uchar", "uint8", "short", "int16", "ushort", "uint16", "int", "int32",
	                              "uint", "uint32", "float", "float32", "double", "float64"};
	for (const char *format : k_formats) {
		for (const char *count : counts) {
			// Indices of every integer type; coordinates of every type.
			for (const char *value : values) {
				// Five characters are compared so that "float", "float32" and "float64" all match;
				// "double" needs its own test. For these the indices are written as int, since an
				// index list needs an integer type.
				bool integer = strncmp(value, "float", 5) != 0 && strcmp(value, "double") != 0;
				SCOPED_TRACE(std::string(format) + ", count " + count + ", value " + value);
				Load l;
				load(&l, plyw::write(format, plyw::square(value, count, integer ? value : "int")));
				ASSERT_NE(l.scene, nullptr) << l.message();
				EXPECT_EQ(l.scene->metadata.file_format, ORVO_FILE_FORMAT_PLY);
				expect_square(l.scene);
			}
		}
	}
}

TEST(PlyReader, UnknownElementsAndPropertiesAreReadPastByTheirLayout)
{
	for (const char *format : k_formats) {
		SCOPED_TRACE(format);
		// A camera first, faces before vertices, extra properties and a
		// second list in the faces, and a material element with a list last.
		Element camera{"camera", {{"float", "", "view_px"}, {"int", "", "flags"}}, {{1.5, 7}}};
		// A property is given as value type, count type and name, with an empty count type for a
		// scalar. A list's count stands in the row before its items: the first row ends with flags
		// 1, then count 2 and the items 9 and 9. In binary that row takes 8 + 4 + 8 + 8 + 4 + 4 +
		// 2 = 38 bytes and the second, with an empty list, 36, so no fixed row size would find the
		// next vertex.
		Element vertex{"vertex",
		               {{"double", "", "x"}, {"float", "", "confidence"}, {"double", "", "y"},
		                {"double", "", "z"}, {"int", "", "flags"}, {"uchar", "uint", "history"}},
		               {{0, 0.5, 0, 0, 1, 2, 9, 9}, {1, 0.5, 0, 0, 1, 0}, {1, 0.5, 1, 0, 1, 1, 3},
		                {0, 0.5, 1, 0, 1, 0}, {0, 0.5, 0, 1, 1, 0}}};
		// The unused list lies between the indices and the flags and is empty in the second row.
		// With int indices the binary rows take 1 + 16 + 1 + 8 + 4 = 30 and 1 + 12 + 1 + 0 + 4 =
		// 18 bytes.
		Element face{"face",
		             {{"int", "uchar", "vertex_indices"}, {"float", "uchar", "texcoord"}, {"int", "", "flags"}},
		             {{4, 0, 1, 2, 3, 2, 0.5, 0.5, 3}, {3, 0, 1, 4, 0, 4}}};
		Element material{"material", {{"uchar", "", "red"}, {"char", "ushort", "name"}}, {{255, 3, 65, 66, 67}}};
		Load l;
		load(&l, plyw::write(format, {camera, face, vertex, material}));
		ASSERT_NE(l.scene, nullptr) << l.message();
		expect_square(l.scene);
	}
}

TEST(PlyReader, VertexAttributesUnderTheirUsualNames)
{
	for (const char *format : k_formats) {
		for (const char *uv : {"u v", "s t", "texture_u texture_v"}) {
			SCOPED_TRACE(std::string(format) + ", " + uv);
			// v is cut out before u is shortened, because the line below drops everything from the
			// space on.
			std::string u(uv), v = u.substr(u.find(' ') + 1);
			u = u.substr(0, u.find(' '));
			Element vertex{"vertex",
			               {{"float", "", "x"}, {"float", "", "y"}, {"float", "", "z"}, {"float", "", "nx"},
			                {"float", "", "ny"}, {"float", "", "nz"}, {"uchar", "", "red"}, {"uchar", "", "green"},
			                {"uchar", "", "blue"}, {"float", "", u}, {"float", "", v}},
			               {{0, 0, 0, 0, 0, 1, 255, 0, 51, 0.25, 0.75}, {1, 0, 0, 0, 0, 1, 0, 255, 0, 1, 0},
			                {0, 1, 0, 0, 0, 1, 0, 0, 255, 0, 1}}};
			// The list is named "vertex_index" here and "vertex_indices" in the other tests; both
			// must be taken as the corners.
			Element face{"face", {{"uint", "uchar", "vertex_index"}}, {{3, 0, 1, 2}}};
			Load l;
			load(&l, plyw::write(format, {vertex, face}));
			ASSERT_NE(l.scene, nullptr) << l.message();
			const orvo_mesh *mesh = l.scene->meshes[0];
			ASSERT_TRUE(mesh->vertex_normal.present && mesh->vertex_color.present && mesh->vertex_uv.present);
			EXPECT_EQ(mesh->vertex_normal[0].z, 1.0);
			// Blue is the byte 51, and 51 / 255 = 0.2.
			EXPECT_NEAR(mesh->vertex_color[0].z, 0.2, 1e-12);
			// The file has no alpha property, so the colour must come out opaque.
			EXPECT_EQ(mesh->vertex_color[0].w, 1.0);
			EXPECT_EQ(mesh->vertex_uv[0].x, 0.25);
			EXPECT_EQ(mesh->vertex_uv[0].y, 0.75);

			Load skipped;
			load(&skipped, plyw::write(format, {vertex, face}), false);
			ASSERT_NE(skipped.scene, nullptr);
			EXPECT_FALSE(skipped.scene->meshes[0]->vertex_color.present);
		}
	}
	// Colours as floats are taken as they are.
	Load f;
	load(&f, text("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
	              "property float red\nproperty float green\nproperty float blue\nproperty float alpha\n"
	              "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
	              "0 0 0 0.5 0.25 1 0.5\n1 0 0 0 0 0 1\n0 1 0 1 1 1 1\n3 0 1 2\n"));
	ASSERT_NE(f.scene, nullptr) << f.message();
	EXPECT_EQ(f.scene->meshes[0]->vertex_color[0].y, 0.25);
	// Here alpha is a property of its own, so its 0.5 replaces the default of 1.
	EXPECT_EQ(f.scene->meshes[0]->vertex_color[0].w, 0.5);
}

TEST(PlyReader, TristripsGiveTrianglesOfOneWinding)
{
	// Two strips: 0 1 2 3 (two triangles) and 4 5 6 (one).
	for (const char *format : k_formats) {
		SCOPED_TRACE(format);
		Element vertex{"vertex",
		               {{"float", "", "x"}, {"float", "", "y"}, {"float", "", "z"}},
		               {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}};
		// The count of 8 includes the -1, which ends a strip and is no vertex; the item type must
		// be signed to hold it. Read as one strip, the seven vertices would give five triangles
		// instead of three.
		Element strips{"tristrips", {{"int", "int", "vertex_indices"}}, {{8, 0, 1, 2, 3, -1, 4, 5, 6}}};
		Load l;
		load(&l, plyw::write(format, {vertex, strips}));
		ASSERT_NE(l.scene, nullptr) << l.message();
		const orvo_mesh *mesh = l.scene->meshes[0];
		ASSERT_EQ(mesh->num_faces, 3u);
		// The second triangle is turned: 2 1 3, so that both face +z.
		EXPECT_EQ(mesh->vertex_indices[3], 2u);
		EXPECT_EQ(mesh->vertex_indices[4], 1u);
		EXPECT_EQ(mesh->vertex_indices[5], 3u);
		// After the -1 the turning starts afresh, so the third triangle keeps its order 4 5 6.
		EXPECT_EQ(mesh->vertex_indices[6], 4u);
	}
}

TEST(PlyReader, BinaryDataStartsRightAfterTheHeadersLineEnd)
{
	// The first coordinate's first byte is a line feed, after a header
	// ending in CRLF.
	Element vertex{"vertex", {{"uchar", "", "x"}, {"float", "", "y"}, {"float", "", "z"}}, {{10, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
	Element face{"face", {{"int", "uchar", "vertex_indices"}}, {{3, 0, 1, 2}}};
	Bytes bytes = plyw::write("binary_little_endian", {vertex, face});
	std::string crlf = "end_header\r\n";
	// The search leaves out the last two characters of crlf, as the written header has no carriage
	// return yet. It finds the ten letters of "end_header", and at + 10 is the place right after
	// them.
	auto at = std::search(bytes.begin(), bytes.end(), crlf.begin(), crlf.end() - 2);
	bytes.insert(at + 10, '\r');
	Load l;
	load(&l, bytes);
	ASSERT_NE(l.scene, nullptr) << l.message();
	// A reader that skipped every line end after the header would swallow the byte 10 as well and
	// read all rows one byte off.
	EXPECT_EQ(l.scene->meshes[0]->vertex_position[0].x, 10.0);
}

TEST(PlyReader, FailuresNameTheirLineOrByte)
{
	struct failure_case {
		const char *what;
		Bytes bytes;
		// Part of the expected error text; empty for a file that must load in spite of its fault.
		std::string message;
	};
	Bytes binary = plyw::write("binary_little_endian", plyw::square());
	// Three bytes less leave the last face row incomplete while the header still declares it.
	Bytes cut(binary.begin(), binary.end() - 3);
	Bytes big_count = plyw::write("binary_big_endian", plyw::square());
	std::string count_line = "element face 2";
	auto at = std::search(big_count.begin(), big_count.end(), count_line.begin(), count_line.end());
	std::string huge = "element face 9000000000";
	// erase returns a valid position for the insert that follows; the old iterator may not be used
	// after it. The new count, 9000000000, does not fit in 32 bits, and the rows themselves stay
	// as they were.
	at = big_count.erase(at, at + (long)count_line.size());
	big_count.insert(at, huge.begin(), huge.end());
	const std::string head = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
	                         "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
	const failure_case cases[] = {
	    {"cut inside the last face", cut, "element \"face\" row 1 at byte"},
	    {"a count beyond the file", big_count, "element \"face\" declares 9000000000 rows of at least 1 bytes"},
	    {"a bad number", text(head + "0 0 0\n1 0 0\n0 1 x\n3 0 1 2\n"),
	     "line 12, element \"vertex\" row 2: a number expected, found \"x\""},
	    {"a short row", text(head + "0 0 0\n1 0\n0 1 0\n3 0 1 2\n"),
	     "line 11, element \"vertex\" row 1: a number expected, found the end of the line"},
	    {"an index past the vertices", text(head + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n"), ""},
	    {"no version", text("ply\nformat ascii\nelement vertex 0\nend_header\n"), "line 2: the format version 1.0 expected"},
	    {"two vertex elements",
	     text("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nelement vertex 1\nend_header\n"),
	     "line 5: a second \"vertex\" element"},
	    {"no end_header", text("ply\nformat ascii 1.0\nelement vertex 1\n"), "no \"end_header\" line"},
	    {"an unknown type", text("ply\nformat ascii 1.0\nelement vertex 1\nproperty real x\nend_header\n"),
	     "line 4: a property type or \"list\" expected, found \"real\""},
	    {"a negative list count", text(head + "0 0 0\n1 0 0\n0 1 0\n-3 0 1 2\n"),
	     "line 13, element \"face\" row 0: a list count that is negative"},
	};
	for (const failure_case &c : cases) {
		SCOPED_TRACE(c.what);
		Load l;
		load(&l, c.bytes);
		if (c.message.empty()) {
			// The index fix-up clamps and warns, as for every format.
			ASSERT_NE(l.scene, nullptr) << l.message();
			// The face asks for vertex 7 of three, so its third corner becomes the last vertex, 2.
			EXPECT_EQ(l.scene->meshes[0]->vertex_indices[2], 2u);
			continue;
		}
		EXPECT_EQ(l.scene, nullptr);
		// A part of the message is enough, so the byte offset after "at byte" is left open.
		EXPECT_NE(l.message().find(c.message), std::string::npos) << l.message();
	}
}

} // namespace
