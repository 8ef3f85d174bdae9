// Large STL and PLY files loaded with and without a worker pool: the rows
// the tasks read (and the rows they leave to the plain path: a blank line,
// an exponent, extra values, another corner count) must give exactly the
// values written, in every kind of pool.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "fuzz/fixtures.h"
#include "orvo/orvo.h"
#include "ply_writer.h"
#include "test_pools.h"

namespace {

using test_pools::pool_kind;

struct Load {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	~Load() { orvo_free_scene(scene); }
};

// Calls of the counting pools' callbacks during the last load.
test_pools::call_counts last_counts;

void load(Load *out, const std::string &bytes, pool_kind kind, orvo_file_format format)
{
	test_pools::test_pool pool;
	orvo_load_options opts = {};
	opts.format_hint = format;
	pool.lend(kind, &opts.worker_pool);
	out->scene = orvo_load_memory(bytes.data(), bytes.size(), &opts, &out->error);
	last_counts.run.store(pool.counts.run.load());
	last_counts.wait.store(pool.counts.wait.load());
	last_counts.tasks.store(pool.counts.tasks.load());
}

// A window of rows cut into many tasks reaches the pool in one request,
// not one request per task: as many requests as barriers, and more tasks.
void expect_tasks_handed_out_together(pool_kind kind)
{
	if (kind != pool_kind::late && kind != pool_kind::eager) return;
	EXPECT_GT(last_counts.wait.load(), 0);
	EXPECT_EQ(last_counts.run.load(), last_counts.wait.load());
	EXPECT_GT(last_counts.tasks.load(), (uint32_t)last_counts.run.load());
}

double coordinate(uint32_t v, int axis) { return axis == 0 ? v * 0.25 : axis == 1 ? -0.5 * v : v % 7; }

bool ascii_past_last(uint32_t face) { return face % 9001 == 8; }

// About 1 MB of rows, with odd rows here and there that only the plain
// path reads.
std::string large_ascii_ply(uint32_t vertices)
{
	std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices) +
	                   "\nproperty double x\nproperty double y\nproperty double z\nelement face " +
	                   std::to_string(vertices - 2) + "\nproperty list uchar int vertex_indices\nend_header\n";
	char line[128];
	for (uint32_t v = 0; v < vertices; v++) {
		if (v % 5000 == 17) text += "\n";                                   // a blank line
		if (v % 7001 == 3) {
			snprintf(line, sizeof(line), "%.17g %.17ge0 %.17g 9\n", coordinate(v, 0), coordinate(v, 1), coordinate(v, 2));
		} else {
			snprintf(line, sizeof(line), "%.17g %.17g %.17g\n", coordinate(v, 0), coordinate(v, 1), coordinate(v, 2));
		}
		text += line;
	}
	for (uint32_t f = 0; f + 2 < vertices; f++) {
		if (f % 6007 == 5) {
			snprintf(line, sizeof(line), "4 %u %u %u %u\n", f, f + 1, f + 2, f);
		} else if (ascii_past_last(f)) {
			// A corner past the last vertex: clamped, with a warning.
			snprintf(line, sizeof(line), "3 %u %u %u\n", f, vertices + 3, f + 2);
		} else {
			snprintf(line, sizeof(line), "3  %u %u %u \r\n", f, f + 1, f + 2);
		}
		text += line;
	}
	return text;
}

TEST(PlainPool, AsciiPlyRowsAreTheSameInEveryPool)
{
	const uint32_t vertices = 30000;
	std::string text = large_ascii_ply(vertices);
	for (pool_kind kind : test_pools::every_pool) {
		SCOPED_TRACE(test_pools::pool_kind_name(kind));
		Load l;
		load(&l, text, kind, ORVO_FILE_FORMAT_PLY);
		ASSERT_NE(l.scene, nullptr) << l.error.message.data;
		const orvo_mesh *mesh = l.scene->meshes[0];
		ASSERT_EQ(mesh->vertex_position.values.count, vertices);
		ASSERT_EQ(mesh->num_faces, vertices - 2);
		for (uint32_t v = 0; v < vertices; v++) {
			orvo_vec3 p = mesh->vertex_position.values[v];
			ASSERT_TRUE(p.x == coordinate(v, 0) && p.y == coordinate(v, 1) && p.z == coordinate(v, 2)) << "vertex " << v;
		}
		for (uint32_t f = 0; f + 2 < vertices; f++) {
			orvo_face face = mesh->faces[f];
			ASSERT_EQ(face.num_indices, f % 6007 == 5 ? 4u : 3u) << "face " << f;
			for (uint32_t c = 0; c < 3; c++) {
				uint32_t expected = c == 1 && ascii_past_last(f) ? vertices - 1 : f + c;
				ASSERT_EQ(mesh->vertex_indices[face.first_index + c], expected) << "face " << f;
			}
		}
		expect_tasks_handed_out_together(kind);
	}
}

TEST(PlainPool, BinaryStlRecordsAreTheSameInEveryPool)
{
	std::vector<fixtures::stl_triangle> triangles(200000);
	for (size_t t = 0; t < triangles.size(); t++) {
		for (int k = 0; k < 9; k++) triangles[t].corners[k] = (float)(t * 9 + (size_t)k) * 0.5f;
	}
	fixtures::Bytes bytes = fixtures::binary_stl("binary", (uint32_t)triangles.size(), triangles);
	std::string text(bytes.begin(), bytes.end());
	for (pool_kind kind : test_pools::every_pool) {
		SCOPED_TRACE(test_pools::pool_kind_name(kind));
		Load l;
		load(&l, text, kind, ORVO_FILE_FORMAT_STL);
		ASSERT_NE(l.scene, nullptr) << l.error.message.data;
		const orvo_mesh *mesh = l.scene->meshes[0];
		ASSERT_EQ(mesh->num_faces, triangles.size());
		for (size_t c = 0; c < triangles.size() * 3; c++) {
			orvo_vec3 p = mesh->vertex_position[c];
			ASSERT_EQ(p.x, (double)((float)(c * 3) * 0.5f)) << "corner " << c;
			ASSERT_EQ(p.z, (double)((float)(c * 3 + 2) * 0.5f)) << "corner " << c;
			ASSERT_EQ(mesh->faces[c / 3].first_index, (uint32_t)(c / 3 * 3));
		}
		expect_tasks_handed_out_together(kind);
	}
}

// Binary vertex rows with normals, byte colours and a value the scene
// does not use, and face rows of triangles with a quad and a corner past
// the last vertex here and there (clamped, with a warning, like any other),
// in both byte orders.
TEST(PlainPool, BinaryPlyRowsAreTheSameInEveryPool)
{
	const uint32_t vertices = 100000, faces = 140000;
	plyw::Element vertex{"vertex",
	                     {{"float", "", "x"},
	                      {"float", "", "y"},
	                      {"double", "", "z"},
	                      {"float", "", "nx"},
	                      {"float", "", "ny"},
	                      {"float", "", "nz"},
	                      {"uchar", "", "red"},
	                      {"uchar", "", "green"},
	                      {"uchar", "", "blue"},
	                      {"float", "", "quality"}},
	                     {}};
	for (uint32_t v = 0; v < vertices; v++) {
		vertex.rows.push_back({coordinate(v, 0), coordinate(v, 1), coordinate(v, 2), 0, 0, 1, (double)(v % 256),
		                       (double)(v * 3 % 256), 255, 0.5});
	}
	auto is_quad = [](uint32_t f) { return f % 50021 == 7; };
	auto is_past = [](uint32_t f) { return f % 70001 == 9; };
	auto corner = [&](uint32_t f, uint32_t c) { return (f + c * 11) % vertices; };
	plyw::Element face{"face", {{"int", "uchar", "vertex_indices"}}, {}};
	for (uint32_t f = 0; f < faces; f++) {
		if (is_quad(f)) {
			face.rows.push_back({4, (double)corner(f, 0), (double)corner(f, 1), (double)corner(f, 2), (double)corner(f, 3)});
		} else {
			face.rows.push_back({3, (double)corner(f, 0), (double)(is_past(f) ? vertices + 5 : corner(f, 1)),
			                     (double)corner(f, 2)});
		}
	}
	for (const char *format : {"binary_little_endian", "binary_big_endian"}) {
		SCOPED_TRACE(format);
		plyw::Bytes bytes = plyw::write(format, {vertex, face});
		std::string text(bytes.begin(), bytes.end());
		for (pool_kind kind : {pool_kind::none, pool_kind::late, pool_kind::eager, pool_kind::threads}) {
			SCOPED_TRACE(test_pools::pool_kind_name(kind));
			Load l;
			load(&l, text, kind, ORVO_FILE_FORMAT_PLY);
			ASSERT_NE(l.scene, nullptr) << l.error.message.data;
			const orvo_mesh *mesh = l.scene->meshes[0];
			ASSERT_EQ(mesh->num_faces, faces);
			ASSERT_EQ(mesh->vertex_position.values.count, vertices);
			for (uint32_t v = 0; v < vertices; v++) {
				orvo_vec3 p = mesh->vertex_position.values[v];
				ASSERT_TRUE(p.x == coordinate(v, 0) && p.y == coordinate(v, 1) && p.z == coordinate(v, 2)) << "vertex " << v;
				// A byte colour spans 0..255 (within a rounding of 1/255).
				orvo_vec4 c = mesh->vertex_color.values[v];
				ASSERT_TRUE(fabs(c.x - (v % 256) / 255.0) < 1e-15 && fabs(c.y - (v * 3 % 256) / 255.0) < 1e-15 &&
				            fabs(c.z - 1.0) < 1e-15 && c.w == 1.0)
				    << "vertex " << v;
				ASSERT_EQ(mesh->vertex_normal.values[v].z, 1.0) << "vertex " << v;
			}
			for (uint32_t f = 0; f < faces; f++) {
				orvo_face fc = mesh->faces[f];
				ASSERT_EQ(fc.num_indices, is_quad(f) ? 4u : 3u) << "face " << f;
				for (uint32_t c = 0; c < fc.num_indices; c++) {
					uint32_t expected = c == 1 && is_past(f) ? vertices - 1 : corner(f, c);
					ASSERT_EQ(mesh->vertex_indices[fc.first_index + c], expected) << "face " << f << " corner " << c;
				}
			}
		}
	}
}

} // namespace
