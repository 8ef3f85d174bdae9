// OFF loads through the public entry points: the keyword's variants,
// counts on the keyword's line or the next, comments anywhere, faces of any
// size with a colour after their indices, and counts checked against what
// follows.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "orvo/orvo.h"
#include "reader_load.h"

namespace {

using reader_load::Load;

void load(Load *out, const std::string &text, const char *name = "model.off")
{
	reader_load::load_bytes(out, text.data(), text.size(), name, true);
}

// A square pyramid: a quad base and four triangles, the last vertex at
// z = 2 (a quarter of a homogeneous w of 2 in "4OFF").
const std::string k_faces = "4 0 3 2 1\n3 0 1 4\n3 1 2 4 255 0 0\n3 2 3 4 0.5 0.5 0.5 1\n3 3 0 4\n";

TEST(OffReader, VariantsCountsAndCommentsReadAlike)
{
	struct variant_case {
		const char *what;
		std::string text;
	};
	const std::string vertices = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0.5 0.5 2\n";
	const variant_case cases[] = {
	    {"plain", "OFF\n5 5 8\n" + vertices + k_faces},
	    {"counts on the keyword line", "OFF 5 5 8\n" + vertices + k_faces},
	    {"counts glued to the keyword, no edge count", "  OFF5 5\n" + vertices + k_faces},
	    {"comments anywhere", "# made by hand\nOFF # the keyword\n\n5 5 8 # counts\n# vertices\n" + vertices +
	                              "# faces\n" + k_faces + "# end\n"},
	    {"CRLF and tabs", "OFF\r\n5\t5\t8\r\n0 0 0\r\n1\t0 0\r\n1 1 0\r\n0 1 0\r\n0.5 0.5 2\r\n" + k_faces},
	    {"COFF", "COFF\n5 5 8\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n1 1 0 0 0 255 255\n0 1 0 1 1 1 1\n"
	             "0.5 0.5 2 0 0 0 1\n" + k_faces},
	    {"NOFF", "NOFF\n5 5 8\n0 0 0 0 0 -1\n1 0 0 0 0 -1\n1 1 0 0 0 -1\n0 1 0 0 0 -1\n0.5 0.5 2 0 0 1\n" + k_faces},
	    {"STOFF", "STOFF\n5 5 8\n0 0 0 0 0\n1 0 0 1 0\n1 1 0 1 1\n0 1 0 0 1\n0.5 0.5 2 0.5 0.5\n" + k_faces},
	    {"4OFF", "4OFF\n5 5 8\n0 0 0 1\n2 0 0 2\n1 1 0 1\n0 1 0 1\n1 1 4 2\n" + k_faces},
	    {"nOFF of dimension 3", "nOFF\n3\n5 5 8\n" + vertices + k_faces},
	};
	for (const variant_case &c : cases) {
		SCOPED_TRACE(c.what);
		Load l;
		load(&l, c.text, "no-extension");
		ASSERT_NE(l.scene, nullptr) << l.message();
		EXPECT_EQ(l.scene->metadata.file_format, ORVO_FILE_FORMAT_OFF);
		ASSERT_EQ(l.scene->meshes.count, 1u);
		const orvo_mesh *mesh = l.scene->meshes[0];
		EXPECT_EQ(mesh->num_faces, 5u);
		EXPECT_EQ(mesh->num_triangles, 6u);
		EXPECT_EQ(mesh->faces[0].num_indices, 4u);
		// Corners: 0 3 2 1 of the base, then 0 1 4.
		EXPECT_EQ(mesh->vertex_position[1].y, 1.0);
		EXPECT_EQ(mesh->vertex_position[2].x, 1.0);
		EXPECT_EQ(mesh->vertex_position[6].x, 0.5);
		EXPECT_EQ(mesh->vertex_position[6].z, 2.0);
		EXPECT_EQ(l.scene->file_settings.meters_per_unit, 0.0);
	}
}

TEST(OffReader, FailuresNameTheirLine)
{
	struct failure_case {
		const char *what;
		std::string text;
		std::string message;
	};
	const failure_case cases[] = {
	    {"a face with missing indices", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1\n",
	     "line 7: face 1 holds 2 of its 3 indices"},
	    {"a bad coordinate", "OFF\n3 1 0\n0 0 0\n1 zero 0\n0 1 0\n3 0 1 2\n",
	     "line 4: a vertex coordinate expected, found \"zero\""},
	    {"counts beyond the file", "OFF\n3000000 1000000 0\n0 0 0\n",
	     "line 3: 3000000 vertices and 1000000 faces declared, 6 bytes are left"},
	    {"fewer faces than counted", "OFF 3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
	     "line 6: the file ends after 1 of 2 faces"},
	    {"no counts", "OFF\n# nothing\n", "line 3: the file ends before the vertex and face counts"},
	    {"a negative count", "OFF\n-3 1 0\n", "line 2: a count expected, found \"-3\""},
	    {"binary", "OFF BINARY\n", "line 1: binary OFF files are not read"},
	};
	for (const failure_case &c : cases) {
		SCOPED_TRACE(c.what);
		Load l;
		load(&l, c.text);
		EXPECT_EQ(l.scene, nullptr);
		EXPECT_NE(l.message().find(c.message), std::string::npos) << l.message();
	}
	// An index past the vertices goes through the index fix-up.
	Load clamped;
	load(&clamped, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 9\n");
	ASSERT_NE(clamped.scene, nullptr) << clamped.message();
	EXPECT_EQ(clamped.scene->meshes[0]->vertex_indices[2], 2u);
}

} // namespace
