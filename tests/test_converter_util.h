// Helpers shared by the converter's tests: scratch folders, whole-file
// reads, an independent STL decoder and hand-built scenes.
#pragma once

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/stl_writer.h"
#include "app/tessaro.h"
#include "app/worker_pool.h"
#include "orvo/orvo.h"

namespace tessaro_test {

// A fresh folder under the system's temporary folder, removed again at the
// end of its scope.
struct scratch_folder {
	std::filesystem::path path;

	scratch_folder()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-test-XXXXXX").string();
		std::vector<char> name(pattern.begin(), pattern.end());
		name.push_back('\0');
		if (!mkdtemp(name.data())) ADD_FAILURE() << "mkdtemp failed";
		path = name.data();
	}
	~scratch_folder()
	{
		std::error_code ignored;
		std::filesystem::remove_all(path, ignored);
	}
	std::string file(const std::string &name) const { return (path / name).string(); }
};

// What a run of converter code printed, and what it returned.
struct captured {
	int result;
	std::string out;
	std::string err;
};

inline captured capture(const std::function<int()> &run)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	captured c;
	c.result = run();
	fflush(stdout);
	c.out = testing::internal::GetCapturedStdout();
	c.err = testing::internal::GetCapturedStderr();
	return c;
}

// A write that fails from the `fail_at`-th call on (counted from 1) and
// passes the others to the file; with `discard` it only counts.
struct failing_write {
	int calls = 0;
	int fail_at = 0; // 0: never fails
	bool discard = false;

	static bool write(void *user, FILE *file, const void *data, size_t size)
	{
		failing_write *w = (failing_write *)user;
		w->calls++;
		if (w->fail_at != 0 && w->calls >= w->fail_at) return false;
		return w->discard || fwrite(data, 1, size, file) == size;
	}
	stl_write_hook hook() { return stl_write_hook{write, this}; }
};

// Every entry of a folder, by name.
inline std::vector<std::string> folder_entries(const scratch_folder &dir)
{
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(dir.path)) names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

inline std::vector<uint8_t> read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &bytes)
{
	std::ofstream out(path, std::ios::binary);
	out << bytes;
}

// How the writer uses threads in one test, on a pool of the test's own
// (so that nothing depends on the machine's cores): `threads` in all, the
// calling one included; scenes of `min_faces` faces and more are cut into
// chunks of `chunk_triangles`, smaller ones are written behind on a worker.
// One thread is the writer on the calling thread alone. The scale is the
// converter's setting when the encoding is made, as a conversion takes it.
struct test_encoding {
	worker_pool pool;
	stl_write_options options;
	explicit test_encoding(unsigned threads, size_t chunk_triangles = STL_CHUNK_TRIANGLES, uint64_t min_faces = 0)
		: pool(threads > 1 ? threads - 1 : 0), options{&pool, threads, min_faces, chunk_triangles, g_scale}
	{
	}
};

// Writes `scene` over an earlier output with write number `fail_at`
// (counted from 1) failing, and checks what any failed write must leave:
// a failed result, nothing on standard output, `expected_err` on standard
// error ("OUT" stands for the output's path), no write tried after the
// failed one, the earlier file as it was and nothing else in its folder.
// Returns the counts the writer reached.
inline stl_counts expect_failed_write(const orvo_scene *scene, int fail_at, const std::string &expected_err,
                                      const stl_write_options *options = nullptr)
{
	scratch_folder dir;
	const std::string output = dir.file("model.stl");
	const std::string earlier = "solid earlier\nendsolid earlier\n";
	write_file(output, earlier);

	failing_write failing;
	failing.fail_at = fail_at;
	stl_write_hook hook = failing.hook();
	stl_counts counts = {};
	captured c = capture([&] { return write_stl(console_stdio(), scene, output.c_str(), &counts, &hook, options) ? 1 : 0; });
	EXPECT_EQ(c.result, 0);
	EXPECT_EQ(c.out, "");
	std::string err = expected_err;
	if (err.find("OUT") != std::string::npos) err.replace(err.find("OUT"), 3, output);
	EXPECT_EQ(c.err, err);
	EXPECT_EQ(failing.calls, fail_at);
	EXPECT_EQ(read_file(output), std::vector<uint8_t>(earlier.begin(), earlier.end()));
	EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"model.stl"});
	return counts;
}

inline uint32_t le_u32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

inline float le_f32(const uint8_t *p)
{
	uint32_t bits = le_u32(p);
	float f;
	memcpy(&f, &bits, sizeof(f));
	return f;
}

struct stl_vec {
	float x, y, z;
};

struct stl_record {
	stl_vec normal;
	stl_vec corners[3];
	uint8_t attribute[2];
};

// A binary STL file split into its parts, decoded byte by byte so that the
// test does not share any code with the writer.
struct stl_file {
	bool well_formed = false; // 84 bytes plus whole records
	std::vector<uint8_t> header; // the first 80 bytes
	uint32_t count = 0;
	std::vector<stl_record> records;
};

inline stl_file decode_stl(const std::vector<uint8_t> &bytes)
{
	stl_file stl;
	if (bytes.size() < 84 || (bytes.size() - 84) % 50 != 0) return stl;
	stl.well_formed = true;
	stl.header.assign(bytes.begin(), bytes.begin() + 80);
	stl.count = le_u32(bytes.data() + 80);
	for (size_t at = 84; at < bytes.size(); at += 50) {
		const uint8_t *p = bytes.data() + at;
		stl_record r;
		r.normal = {le_f32(p), le_f32(p + 4), le_f32(p + 8)};
		for (int c = 0; c < 3; c++) r.corners[c] = {le_f32(p + 12 + 12 * c), le_f32(p + 16 + 12 * c), le_f32(p + 20 + 12 * c)};
		r.attribute[0] = p[48];
		r.attribute[1] = p[49];
		stl.records.push_back(r);
	}
	return stl;
}

inline stl_vec sub(const stl_vec &a, const stl_vec &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Cross product in double precision of float corners.
inline orvo_vec3 cross(const stl_vec &a, const stl_vec &b)
{
	return {(double)a.y * b.z - (double)a.z * b.y, (double)a.z * b.x - (double)a.x * b.z,
	        (double)a.x * b.y - (double)a.y * b.x};
}

inline double triangle_area(const stl_record &r)
{
	orvo_vec3 n = cross(sub(r.corners[1], r.corners[0]), sub(r.corners[2], r.corners[0]));
	return 0.5 * sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
}

// Volume enclosed by the triangles, positive when they face outward.
inline double signed_volume(const std::vector<stl_record> &records)
{
	double volume = 0.0;
	for (const stl_record &r : records) {
		const stl_vec &a = r.corners[0];
		orvo_vec3 bc = cross(r.corners[1], r.corners[2]);
		volume += (a.x * bc.x + a.y * bc.y + a.z * bc.z) / 6.0;
	}
	return volume;
}

inline stl_file read_stl(const std::string &path) { return decode_stl(read_file(path)); }

// The header every file of this program starts with.
inline std::vector<uint8_t> expected_stl_header()
{
	const char text[] = "tessaro - tessaro.example";
	std::vector<uint8_t> header(80, 0);
	memcpy(header.data(), text, sizeof(text) - 1);
	return header;
}

// Sets the output scale for one scope and restores it afterwards, so that a
// failing test cannot leak its setting into the next one.
struct scoped_scale {
	double saved;
	explicit scoped_scale(double value) : saved(g_scale) { g_scale = value; }
	~scoped_scale() { g_scale = saved; }
};

inline orvo_matrix identity_matrix()
{
	orvo_matrix m = {};
	m.m00 = m.m11 = m.m22 = 1.0;
	return m;
}

inline orvo_matrix translation_matrix(double x, double y, double z)
{
	orvo_matrix m = identity_matrix();
	m.m03 = x;
	m.m13 = y;
	m.m23 = z;
	return m;
}

inline orvo_matrix scale_matrix(double x, double y, double z)
{
	orvo_matrix m = {};
	m.m00 = x;
	m.m11 = y;
	m.m22 = z;
	return m;
}

// A mesh record together with the storage its lists point into. Positions
// are stored with the zero value in front that loaded meshes carry, and
// every corner has its own index entry (index = position number).
struct test_mesh {
	std::vector<orvo_vec3> values;
	std::vector<uint32_t> indices;
	std::vector<orvo_face> faces;
	orvo_mesh mesh = {};
};

// Builds a mesh from positions and polygons given as lists of position
// numbers. An entry of -1 selects the zero value in front of the positions.
inline std::unique_ptr<test_mesh> make_mesh(const std::vector<orvo_vec3> &positions,
                                            const std::vector<std::vector<int32_t>> &polygons)
{
	auto m = std::make_unique<test_mesh>();
	m->values.push_back(orvo_vec3{0.0, 0.0, 0.0});
	m->values.insert(m->values.end(), positions.begin(), positions.end());
	for (const std::vector<int32_t> &polygon : polygons) {
		m->faces.push_back(orvo_face{(uint32_t)m->indices.size(), (uint32_t)polygon.size()});
		for (int32_t p : polygon) m->indices.push_back((uint32_t)p);
	}
	orvo_mesh &mesh = m->mesh;
	mesh.element.type = ORVO_ELEMENT_MESH;
	mesh.num_vertices = positions.size();
	mesh.num_indices = m->indices.size();
	mesh.num_faces = m->faces.size();
	mesh.faces = {m->faces.data(), m->faces.size()};
	mesh.vertex_position.present = true;
	mesh.vertex_position.values = {m->values.data() + 1, positions.size()};
	mesh.vertex_position.indices = {m->indices.data(), m->indices.size()};
	mesh.vertex_position.value_reals = 3;
	mesh.vertex_indices = mesh.vertex_position.indices;
	mesh.vertices = mesh.vertex_position.values;
	return m;
}

// A scene of a root node (flagged as such) and further nodes, each placing a
// mesh (or none) with its own matrix.
struct test_scene {
	std::vector<std::unique_ptr<orvo_node>> node_storage;
	std::vector<orvo_node *> node_list;
	std::unique_ptr<orvo_scene> scene = std::make_unique<orvo_scene>();

	test_scene()
	{
		orvo_node *root = add_node(nullptr, identity_matrix());
		root->is_scene_root = true;
		root->parent = nullptr;
	}

	orvo_node *add_node(orvo_mesh *mesh, const orvo_matrix &mesh_to_world)
	{
		auto node = std::make_unique<orvo_node>();
		node->element.type = ORVO_ELEMENT_NODE;
		node->mesh = mesh;
		node->mesh_to_world = mesh_to_world;
		node->world_matrix = mesh_to_world;
		node->geometry_matrix = identity_matrix();
		if (!node_list.empty()) node->parent = node_list[0];
		node_list.push_back(node.get());
		node_storage.push_back(std::move(node));
		return node_list.back();
	}

	const orvo_scene *get()
	{
		*scene = orvo_scene{};
		scene->nodes = {node_list.data(), node_list.size()};
		scene->root_node = node_list[0];
		return scene.get();
	}
};

} // namespace tessaro_test
