// Large 3MF meshes loaded with and without a worker pool: the vertices and
// triangles that tasks read in runs, and the elements of other forms
// between them that the element reader takes over (comments holding
// markup, references, other quotes and spacing, unknown elements,
// properties), must give exactly the values written in every kind of pool;
// a failure deep in a run names the same element and line as without one.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "orvo/core/text_pieces.h"
#include "orvo/orvo.h"
#include "test_pools.h"
#include "zip_builder.h"

namespace {

using test_pools::pool_kind;

constexpr pool_kind all_pools[] = {pool_kind::none, pool_kind::late, pool_kind::eager, pool_kind::threads};

struct Load {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	~Load() { orvo_free_scene(scene); }
	std::string message() const { return error.message.data ? error.message.data : ""; }
	std::string detail() const { return std::string(error.detail, error.detail_length); }
};

void load(Load *out, const zipfix::Bytes &bytes, pool_kind kind)
{
	test_pools::test_pool pool;
	orvo_load_options opts = {};
	opts.format_hint = ORVO_FILE_FORMAT_3MF;
	pool.lend(kind, &opts.worker_pool);
	out->scene = orvo_load_memory(bytes.data(), bytes.size(), &opts, &out->error);
}

// Exact in binary, so the text gives back the same double.
double coordinate(uint32_t v, int axis) { return axis == 0 ? v * 0.25 : axis == 1 ? -0.5 * v : v % 7 + 0.125; }

uint32_t corner(uint32_t t, int k, uint32_t vertices) { return (t + (uint32_t)k * 7) % vertices; }

std::string number(double d)
{
	char s[40];
	snprintf(s, sizeof(s), "%.17g", d);
	return s;
}

// Vertex `v` in the plain form, or in one of the forms the element reader
// reads in its place.
std::string vertex_text(uint32_t v)
{
	std::string x = number(coordinate(v, 0)), y = number(coordinate(v, 1)), z = number(coordinate(v, 2));
	if (v % 9973 == 5) {
		// A comment whose markup a cut may fall into.
		return "<!-- <vertex x=\"9\" y=\"9\" z=\"9\"/> -->\n<vertex x=\"" + x + "\" y=\"" + y + "\" z=\"" + z + "\"/>\n";
	}
	if (v % 7919 == 3) return "<vertex x='" + x + "' y='" + y + "' z='" + z + "'/>\n";
	if (v % 6007 == 11) {
		// The first digit as a character reference.
		std::string ref = "&#" + std::to_string((int)x[0]) + ";" + x.substr(1);
		return "<vertex x=\"" + ref + "\" y=\"" + y + "\" z=\"" + z + "\"/>\n";
	}
	if (v % 5003 == 7) return "<vertex z=\"" + z + "\" x=\"" + x + "\" y=\"" + y + "\" name=\"odd\"/>\n";
	if (v % 4001 == 9) return "<vertex x = \"" + x + "\"\ty=\"" + y + "\"\r\n z=\"" + z + "\" ></vertex>\r\n";
	if (v % 3001 == 2) return "<metadata name=\"m\">text</metadata><vertex x=\"" + x + "\" y=\"" + y + "\" z=\"" + z + "\"/>";
	return "<vertex x=\"" + x + "\" y=\"" + y + "\" z=\"" + z + "\"/>\n";
}

std::string triangle_text(uint32_t t, uint32_t vertices, uint32_t first_with_property)
{
	std::string a = std::to_string(corner(t, 0, vertices)), b = std::to_string(corner(t, 1, vertices)),
	            c = std::to_string(corner(t, 2, vertices));
	if (t >= first_with_property && t % 3 == 0) {
		return "<triangle v1=\"" + a + "\" v2=\"" + b + "\" v3=\"" + c + "\" pid=\"1\" p1=\"" + std::to_string(t % 2) +
		       "\"/>\n";
	}
	if (t % 8009 == 1) return "<triangle v1=\"" + a + "\" v2=\"" + b + "\" v3=\"" + c + "\" />\n";
	if (t % 7001 == 4) return "<triangle v3=\"" + c + "\" v1=\"" + a + "\" v2=\"" + b + "\"/>";
	if (t % 6007 == 2) return "<!-- a note --><triangle v1=\"" + a + "\" v2=\"" + b + "\" v3=\"" + c + "\"/>\n";
	return "<triangle v1=\"" + a + "\" v2=\"" + b + "\" v3=\"" + c + "\"/>\n";
}

// A model part of one mesh object: several megabytes, so that the runs
// cross windows.
std::string large_model(uint32_t vertices, uint32_t triangles, uint32_t first_with_property)
{
	std::string s = "<basematerials id=\"1\"><base name=\"a\" displaycolor=\"#FF0000\"/><base name=\"b\" "
	                "displaycolor=\"#00FF00\"/></basematerials>\n<object id=\"2\" type=\"model\">\n<mesh>\n<vertices>\n";
	for (uint32_t v = 0; v < vertices; v++) s += vertex_text(v);
	s += "</vertices>\n<triangles>\n";
	for (uint32_t t = 0; t < triangles; t++) s += triangle_text(t, vertices, first_with_property);
	s += "</triangles>\n</mesh>\n</object>\n";
	return zipfix::model(s, "<item objectid=\"2\"/>\n");
}

void check_mesh_in_every_pool(const zipfix::Bytes &bytes, uint32_t vertices, uint32_t triangles);

// The sizes of text tasks for one test: as built, or small pieces and
// windows, so that a small part is cut into many tasks over many rounds.
struct text_task_sizes {
	orvoi_text_task_sizes saved = orvoi_text_task_tuning;
	explicit text_task_sizes(bool small)
	{
		if (!small) return;
		orvoi_text_task_tuning.min_run = 300;
		orvoi_text_task_tuning.piece = 97;
		orvoi_text_task_tuning.window = 1500;
	}
	~text_task_sizes() { orvoi_text_task_tuning = saved; }
};

TEST(ThreeMfPool, VerticesAndTrianglesAreTheSameInEveryPool)
{
	struct Case {
		const char *name;
		bool small_sizes;
		uint32_t vertices, triangles, first_with_property;
	};
	// Several megabytes with the built-in sizes; a small part in small
	// pieces reaches every odd form many times at a cut.
	const Case cases[] = {
	    {"windows of the built-in size", false, 70000, 140000, 120000},
	    {"small pieces and windows", true, 12000, 24000, 20000},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		text_task_sizes sizes(c.small_sizes);
		const uint32_t vertices = c.vertices, triangles = c.triangles;
		check_mesh_in_every_pool(zipfix::package(large_model(vertices, triangles, c.first_with_property)).bytes(),
		                         vertices, triangles);
	}
}

void check_mesh_in_every_pool(const zipfix::Bytes &bytes, uint32_t vertices, uint32_t triangles)
{
	for (pool_kind kind : all_pools) {
		SCOPED_TRACE(test_pools::pool_kind_name(kind));
		Load l;
		load(&l, bytes, kind);
		ASSERT_NE(l.scene, nullptr) << l.message() << ": " << l.detail();
		ASSERT_EQ(l.scene->meshes.count, 1u);
		const orvo_mesh *mesh = l.scene->meshes[0];
		ASSERT_EQ(mesh->num_faces, triangles);
		ASSERT_EQ(mesh->vertex_position.values.count, vertices);
		for (uint32_t t = 0; t < triangles; t++) {
			const orvo_face face = mesh->faces[t];
			ASSERT_EQ(face.num_indices, 3u);
			for (int k = 0; k < 3; k++) {
				uint32_t v = corner(t, k, vertices);
				orvo_vec3 p = mesh->vertex_position[face.first_index + (uint32_t)k];
				ASSERT_TRUE(p.x == coordinate(v, 0) && p.y == coordinate(v, 1) && p.z == coordinate(v, 2))
				    << "triangle " << t << " corner " << k;
			}
		}
		// The triangles with a property reach the second material.
		ASSERT_EQ(mesh->materials.count, 3u) << "no property, and the two base materials";
	}
}

// Where the element that fails sits in the text: its line, counted here.
uint64_t line_of(const std::string &text, const std::string &marker)
{
	size_t at = text.find(marker);
	uint64_t lines = 1;
	for (size_t i = 0; i < at; i++) lines += text[i] == '\n';
	return lines;
}

TEST(ThreeMfPool, FailuresDeepInARunNameTheirElementAndLine)
{
	text_task_sizes small(true);
	const uint32_t vertices = 6000, triangles = 10000;
	const std::string good = large_model(vertices, triangles, triangles);
	auto replaced = [&](const std::string &from, const std::string &to) {
		std::string s = good;
		size_t at = s.find(from);
		EXPECT_NE(at, std::string::npos) << from;
		return s.replace(at, from.size(), to);
	};
	// Vertex 5001 (the 5002nd) and triangle 5501 in their plain forms
	// (each text unique: the first corner is the triangle's number).
	const std::string vertex = vertex_text(5001), triangle = triangle_text(5501, vertices, triangles);
	std::string bad_number = vertex;
	bad_number.replace(bad_number.find("y=\"") + 3, 1, "1,");
	std::string bad_index = triangle;
	bad_index.replace(bad_index.find("v2=\""), 4, "v2=\"6");
	std::string bad_tag = vertex;
	bad_tag.replace(bad_tag.find("/>"), 2, " <");
	const std::string broken_xml = replaced(vertex, bad_tag);

	struct Case {
		const char *name;
		std::string text;
		const char *message;
		std::string detail;
	};
	const Case cases[] = {
	    {"a decimal comma", replaced(vertex, bad_number), "Invalid 3MF model",
	     "model/resources/object[id=2]/mesh/vertices/vertex[5002]: y '1,"},
	    {"an index past the vertices", replaced(triangle, bad_index), "Invalid 3MF model",
	     "model/resources/object[id=2]/mesh/triangles/triangle[5502]: v2 is 65508, but the mesh has 6000 vertices"},
	    {"a broken tag", broken_xml, "Invalid XML",
	     "3D/3dmodel.model, line " + std::to_string(line_of(broken_xml, bad_tag)) + ":"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const zipfix::Bytes bytes = zipfix::package(c.text).bytes();
		for (pool_kind kind : all_pools) {
			SCOPED_TRACE(test_pools::pool_kind_name(kind));
			Load l;
			load(&l, bytes, kind);
			EXPECT_EQ(l.scene, nullptr);
			EXPECT_EQ(l.message(), c.message);
			EXPECT_NE(l.detail().find(c.detail), std::string::npos) << l.detail();
		}
	}
}

} // namespace
