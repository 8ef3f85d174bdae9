// Damaged ASCII FBX files name the line where reading stopped and the node
// path; a 6.1 file whose normals were written with decimal commas loads
// without its normals.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvo/orvo.h"

namespace {

// A stream that hands out at most 5 bytes per call, so that the read
// window is refilled (and the bytes before it dropped) many times.
struct Trickle {
	const std::string *text;
	size_t pos = 0;
	static size_t read(void *user, void *dst, size_t wanted)
	{
		Trickle *t = (Trickle *)user;
		size_t n = std::min<size_t>({wanted, 5, t->text->size() - t->pos});
		memcpy(dst, t->text->data() + t->pos, n);
		t->pos += n;
		return n;
	}
};

struct TextLoad {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	TextLoad(const std::string &text, bool strict = false, bool streamed = false)
	{
		orvo_load_options opts = {};
		opts.strict_parsing = strict;
		if (streamed) {
			Trickle trickle{&text};
			orvo_stream stream = {};
			stream.read = Trickle::read;
			stream.user = &trickle;
			opts.read_buffer_bytes = 32;
			scene = orvo_load_stream(&stream, &opts, &error);
		} else {
			scene = orvo_load_memory(text.data(), text.size(), &opts, &error);
		}
	}
	~TextLoad() { orvo_free_scene(scene); }
	std::string message() const { return error.message.data ? std::string(error.message.data) : ""; }
	std::string detail() const { return std::string(error.detail, error.detail_length); }
};

const std::string header74 = "; FBX 7.4.0 project file\n";

} // namespace

TEST(ErrorPlaces, AsciiFailuresNameTheLineAndPath)
{
	struct Case {
		std::string body; // after the version line, which is line 1
		const char *message;
		const char *detail;
	};
	const Case cases[] = {
	    {"Objects: {\n Geometry: 1, \"Geometry::Cube\", \"Mesh\" {\n  Vertices: *3 {\n   a: 0,1,3.1+e2\n  }\n }\n}\n",
	     "Bad number", "\"3.1+e2\" is not a number on line 5 in Objects/Geometry/Vertices"},
	    {"Objects: {\n Model: 1, \"Model::A\", \"Null\" {\n  Version: 12345678901234567890123456789012\n }\n}\n",
	     "Bad number", "integer \"12345678901234567890123456789012\" is too long on line 4 in Objects/Model/Version"},
	    {"Objects: {\n Geometry: 1 {\n  Vertices: *3 {\n   a: 0,1,2\n  ]\n }\n}\n", "Unexpected token",
	     "expected '}' after the elements, found ']' on line 6 in Objects/Geometry/Vertices"},
	    {"Objects: {\n Geometry: 1 {\n  Vertices: * {\n", "Unexpected token",
	     "expected an element count after '*', found '{' on line 4 in Objects/Geometry/Vertices"},
	    {"Objects: {\n Model: 1, \"Model::A\n", "Truncated file", "string not closed on line 4 in Objects/Model"},
	    {"Objects: {\n Model: 1 {\n", "Truncated file", "no closing '}' on line 4 in Objects/Model"},
	    {"Objects: {\n Model: 1 {\n  Version: 232\n }\n", "Truncated file", "no closing '}' on line 6 in Objects"},
	    {"Objects: {\n Model: 1 {\n 7\n }\n}\n", "Unexpected token",
	     "expected a node name, found 7 on line 4 in Objects/Model"},
	};
	// Read whole from memory, and through a small window that keeps only
	// the last few lines: the line number must not depend on which.
	for (const Case &c : cases) {
		for (bool streamed : {false, true}) {
			SCOPED_TRACE(c.body + (streamed ? " (streamed)" : ""));
			TextLoad load(header74 + c.body, false, streamed);
			EXPECT_FALSE(load.scene);
			EXPECT_EQ(load.error.code, c.message == std::string("Truncated file") ? ORVO_ERROR_TRUNCATED_FILE
			                                                                       : ORVO_ERROR_UNKNOWN);
			EXPECT_EQ(load.message(), c.message);
			EXPECT_EQ(load.detail(), c.detail);
		}
	}
}

// An exporter running under a decimal-comma locale writes "0,7071" for
// 0.7071; inside an array the comma splits each such number in two, so the
// normals no longer come in threes while positions and indices are intact.
TEST(ErrorPlaces, DecimalCommaNormalsInAVersion6FileAreDropped)
{
	const std::string text =
	    "; FBX 6.1.0 project file\n"
	    "FBXHeaderExtension:  {\n FBXHeaderVersion: 1003\n FBXVersion: 6100\n}\n"
	    "Objects:  {\n"
	    " Model: \"Model::Cube\", \"Mesh\" {\n"
	    "  Version: 232\n"
	    "  Vertices: 0,0,0,1,0,0,0,1,0\n"
	    "  PolygonVertexIndex: 0,1,-3\n"
	    "  LayerElementNormal: 0 {\n"
	    "   Version: 101\n"
	    "   Name: \"\"\n"
	    "   MappingInformationType: \"ByPolygonVertex\"\n"
	    "   ReferenceInformationType: \"Direct\"\n"
	    "   Normals: 0,0,1,0,0,1,0,70710676908493,0,0,1\n"
	    "  }\n"
	    " }\n"
	    "}\n"
	    "Connections:  {\n Connect: \"OO\", \"Model::Cube\", \"Model::Scene\"\n}\n";

	TextLoad load(text);
	ASSERT_TRUE(load.scene) << load.message() << " (" << load.detail() << ")";
	ASSERT_EQ(load.scene->meshes.count, 1u);
	const orvo_mesh *mesh = load.scene->meshes.data[0];
	EXPECT_EQ(mesh->num_vertices, 3u);
	EXPECT_EQ(mesh->num_triangles, 1u);
	// The converter's options ask for normals where the file has none;
	// without them the file's broken normals must simply be gone.
	EXPECT_FALSE(mesh->vertex_normal.present);
	bool warned = false;
	for (size_t i = 0; i < load.scene->metadata.warning_list.count; i++) {
		const orvo_warning &w = load.scene->metadata.warning_list.data[i];
		warned |= w.kind == ORVO_WARN_GEOMETRY_DATA_MISSING &&
		          std::string(w.text.data) ==
		              "Missing geometry data: LayerElementNormal dropped, Normals: 11 reals, not a multiple of 3";
	}
	EXPECT_TRUE(warned);

	TextLoad strict(text, true);
	EXPECT_FALSE(strict.scene);
	EXPECT_EQ(strict.message(), "Bad mesh layer");
	EXPECT_EQ(strict.detail(), "LayerElementNormal: Normals: 11 reals, not a multiple of 3 in geometry \"Cube\"");
}

// An array whose "*N" does not count its elements keeps the elements read
// and warns, naming the array and the line of its closing brace; a count
// that agrees says nothing. Read whole and through the small window alike.
TEST(ErrorPlaces, ArrayCountsThatDisagreeWarnNamingTheArray)
{
	struct Case {
		const char *count_and_elements;
		size_t elements;
		const char *warning; // null: none
	};
	const Case cases[] = {
	    {"*9 {\n   a: 0,0,0,1,0,0\n  }", 6,
	     "Element count *9 disagrees with the 6 elements read on line 6 in Objects/Geometry/Vertices"},
	    {"*3 {\n   a: 0,0,0,1,0,0\n  }", 6,
	     "Element count *3 disagrees with the 6 elements read on line 6 in Objects/Geometry/Vertices"},
	    {"*0 {\n   a: 0,0,0\n\n  }", 3,
	     "Element count *0 disagrees with the 3 elements read on line 7 in Objects/Geometry/Vertices"},
	    {"*6 {\n   a: 0,0,0,1,0,0\n  }", 6, nullptr},
	};
	for (const Case &c : cases) {
		for (bool streamed : {false, true}) {
			SCOPED_TRACE(std::string(c.count_and_elements) + (streamed ? " (streamed)" : ""));
			const std::string text = header74 + "Objects: {\n Geometry: 1, \"Geometry::Cube\", \"Mesh\" {\n  Vertices: " +
			                         c.count_and_elements + "\n }\n}\n";
			TextLoad load(text, false, streamed);
			ASSERT_TRUE(load.scene) << load.message() << " (" << load.detail() << ")";
			ASSERT_EQ(load.scene->meshes.count, 1u);
			EXPECT_EQ(load.scene->meshes.data[0]->num_vertices, c.elements / 3);
			std::vector<std::string> warnings;
			for (const orvo_warning &w : load.scene->metadata.warning_list) {
				if (w.kind == ORVO_WARN_ARRAY_TRUNCATED) warnings.push_back(w.text.data);
			}
			if (c.warning) {
				EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
			} else {
				EXPECT_TRUE(warnings.empty()) << warnings[0];
			}
		}
	}
}

// A number that does not read fails the same way in every text format: the
// same message, with the format's own detail naming the token and its line
// (read whole and through the small window alike).
TEST(ErrorPlaces, BadNumbersShareTheMessageAcrossTextFormats)
{
	struct Case {
		std::string text;
		const char *detail;
	};
	const Case cases[] = {
	    {header74 + "Objects: {\n Geometry: 1, \"Geometry::Cube\", \"Mesh\" {\n  Vertices: *3 {\n   a: 0,1,3.1+e2\n"
	                "  }\n }\n}\n",
	     "\"3.1+e2\" is not a number on line 5 in Objects/Geometry/Vertices"},
	    {"o Cube\nv 0 0 0\nv 0 1 3.1+e2\nf 1 2 1\n", "\"3.1+e2\" on line 3"},
	    {"v 0 0 0\nvt 0.5 x\n", "\"x\" on line 2"},
	    {"v 0 0 0\nvn 0 0 1\nvn 0 \\\n 0 1,5\n", "\"1,5\" on line 3"},
	    {"v 0 0 0 1 0.5 red\n", "\"red\" on line 1"},
	};
	for (const Case &c : cases) {
		for (bool streamed : {false, true}) {
			SCOPED_TRACE(c.text + (streamed ? " (streamed)" : ""));
			TextLoad load(c.text, false, streamed);
			EXPECT_FALSE(load.scene);
			EXPECT_EQ(load.error.code, ORVO_ERROR_UNKNOWN);
			EXPECT_EQ(load.message(), "Bad number");
			EXPECT_EQ(load.detail(), c.detail);
		}
	}
}
