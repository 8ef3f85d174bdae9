// Loads with a worker pool against the same loads without one: the scene,
// every decoded array and the error of a damaged file must not change,
// whichever thread ends up decoding which array and when.

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tessaro.h"
#include "app/worker_pool.h"
#include "test_converter_util.h"
#include "test_pools.h"
#include "fbx_writer.h"
#include "large_fbx_scene.h"
#include "orvo/fbx/ascii_array_task.h"
#include "orvo/fbx/node_tree.h"
#include "orvo/orvo.h"

namespace {

using namespace test_pools;

using fbxw::Bytes;
using fbxw::node;

// -- Fixtures -----------------------------------------------------------------------

uint32_t next_random(uint32_t *seed)
{
	*seed = *seed * 1664525u + 1013904223u;
	return *seed >> 8;
}

// A compressed array whose payload is damaged in its middle (the stream
// header stays intact, so zlib fails inside the data or at the checksum).
template <typename T> fbxw::Value damaged_array(char code, const std::vector<T> &elems)
{
	fbxw::Value v = fbxw::array<T>(code, elems, true);
	Bytes raw(elems.size() * sizeof(T));
	memcpy(raw.data(), elems.data(), raw.size());
	v.raw_payload = fbxw::zlib_compress(raw);
	for (size_t i = v.raw_payload.size() / 2; i < v.raw_payload.size() / 2 + 8; i++) v.raw_payload[i] ^= 0x5A;
	v.use_raw_payload = true;
	return v;
}

// One mesh whose layers arrive as every kind of compressed array the
// reader converts: floats read as doubles, integers read as bools, bytes
// normalised to 0 or 1, as well as arrays that need no conversion.
// `damage` names an array whose stream is broken.
fbxw::Node layered_geometry(int64_t id, uint32_t number, uint32_t side, const std::string &damage,
                            bool compressed = true)
{
	uint32_t seed = 777u + number;
	std::vector<float> positions;
	for (uint32_t i = 0; i < side * side; i++) {
		positions.push_back((float)(i % side));
		positions.push_back((float)(i / side));
		positions.push_back((float)next_random(&seed) / 65536.0f);
	}
	std::vector<int32_t> indices;
	std::vector<int32_t> smoothing;
	std::vector<int8_t> visibility;
	std::vector<double> uvs;
	std::vector<int32_t> uv_index;
	for (uint32_t y = 0; y + 1 < side; y++) {
		for (uint32_t x = 0; x + 1 < side; x++) {
			int32_t i = (int32_t)(y * side + x);
			int32_t quad[4] = {i, i + 1, i + (int32_t)side + 1, i + (int32_t)side};
			for (int c = 0; c < 4; c++) {
				indices.push_back(c == 3 ? -quad[c] - 1 : quad[c]);
				uv_index.push_back((int32_t)(next_random(&seed) % (side * side)));
			}
			// 0, 1, 2 and 256: the last must read as false.
			const int32_t smooth_values[4] = {0, 1, 2, 256};
			smoothing.push_back(smooth_values[next_random(&seed) % 4]);
			visibility.push_back((int8_t)(next_random(&seed) % 3));
		}
	}
	for (uint32_t i = 0; i < side * side * 2; i++) uvs.push_back((double)next_random(&seed) / 16777216.0);

	auto arr = [&](const char *name, auto values, char code) {
		using T = typename decltype(values)::value_type;
		if (damage == name) return damaged_array<T>(code, values);
		return fbxw::array<T>(code, values, compressed);
	};
	std::vector<fbxw::Node> children = {
	    node("GeometryVersion", {fbxw::I(124)}),
	    node("Vertices", {arr("Vertices", positions, 'f')}),
	    node("PolygonVertexIndex", {arr("PolygonVertexIndex", indices, 'i')}),
	    node("LayerElementSmoothing", {fbxw::I(0)},
	         {node("MappingInformationType", {fbxw::S("ByPolygon")}),
	          node("ReferenceInformationType", {fbxw::S("Direct")}),
	          node("Smoothing", {arr("Smoothing", smoothing, 'i')})}),
	    node("LayerElementVisibility", {fbxw::I(0)},
	         {node("MappingInformationType", {fbxw::S("ByPolygon")}),
	          node("ReferenceInformationType", {fbxw::S("Direct")}),
	          node("Visibility", {arr("Visibility", visibility, 'b')})}),
	    node("LayerElementUV", {fbxw::I(0)},
	         {node("MappingInformationType", {fbxw::S("ByPolygonVertex")}),
	          node("ReferenceInformationType", {fbxw::S("IndexToDirect")}), node("UV", {arr("UV", uvs, 'd')}),
	          node("UVIndex", {arr("UVIndex", uv_index, 'i')})}),
	    node("Layer", {fbxw::I(0)},
	         {node("Version", {fbxw::I(100)}),
	          node("LayerElement", {}, {node("Type", {fbxw::S("LayerElementSmoothing")}), node("TypedIndex", {fbxw::I(0)})}),
	          node("LayerElement", {}, {node("Type", {fbxw::S("LayerElementUV")}), node("TypedIndex", {fbxw::I(0)})})}),
	};
	return node("Geometry",
	            {fbxw::L(id), fbxw::S(large_fbx::object_name("Layered" + std::to_string(number), "Geometry")),
	             fbxw::S("Mesh")},
	            std::move(children));
}

// A scene of `meshes` layered meshes, each placed by one model. `damage`
// breaks the named array of the mesh numbered `damaged_mesh`.
// `side` is the first mesh's grid side; `compressed` false stores every
// array raw.
Bytes layered_scene(uint32_t meshes, const std::string &damage = "", uint32_t damaged_mesh = 0, uint32_t side = 48,
                    bool compressed = true)
{
	std::vector<fbxw::Node> objects;
	std::vector<fbxw::Node> connections;
	for (uint32_t m = 0; m < meshes; m++) {
		int64_t geometry_id = 100 + m, model_id = 5000 + m;
		objects.push_back(layered_geometry(geometry_id, m, side + m, m == damaged_mesh ? damage : "", compressed));
		objects.push_back(node("Model",
		                       {fbxw::L(model_id), fbxw::S(large_fbx::object_name("M" + std::to_string(m), "Model")),
		                        fbxw::S("Mesh")},
		                       {node("Version", {fbxw::I(232)})}));
		connections.push_back(node("C", {fbxw::S("OO"), fbxw::L(geometry_id), fbxw::L(model_id)}));
		connections.push_back(node("C", {fbxw::S("OO"), fbxw::L(model_id), fbxw::L(0)}));
	}
	std::vector<fbxw::Node> top;
	top.push_back(node("FBXHeaderExtension", {}, {node("FBXVersion", {fbxw::I(7400)})}));
	fbxw::Node objs = node("Objects", {}, std::move(objects));
	objs.force_terminator = true;
	top.push_back(std::move(objs));
	fbxw::Node conns = node("Connections", {}, std::move(connections));
	conns.force_terminator = true;
	top.push_back(std::move(conns));
	return fbxw::write_binary(top);
}

// Offset of the first zlib payload after `from` (the two-byte header that
// the writer's zlib produces), or npos.
size_t find_zlib_payload(const Bytes &file, size_t from)
{
	for (size_t i = from; i + 1 < file.size(); i++) {
		if (file[i] == 0x78 && file[i + 1] == 0x9C) return i;
	}
	return std::string::npos;
}

// -- Pools --------------------------------------------------------------------------

// -- Loading ------------------------------------------------------------------------

// A stream handing out 1 to 13 bytes per call: payloads then arrive in
// pieces and must be copied for the tasks.
struct chunked_stream {
	const Bytes *data;
	size_t position = 0;
	size_t calls = 0;

	static size_t read(void *user, void *dst, size_t wanted)
	{
		chunked_stream *s = (chunked_stream *)user;
		size_t n = 1 + (s->calls++ * 7) % 13;
		if (n > wanted) n = wanted;
		if (n > s->data->size() - s->position) n = s->data->size() - s->position;
		memcpy(dst, s->data->data() + s->position, n);
		s->position += n;
		return n;
	}
	// Bytes still to come, as a file tells them.
	static uint64_t size(void *user)
	{
		chunked_stream *s = (chunked_stream *)user;
		return s->data->size() - s->position;
	}
};

struct load_result {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	~load_result() { orvo_free_scene(scene); }
	std::string message() const { return std::string(error.message.data, error.message.length); }
	std::string detail() const { return std::string(error.detail, error.detail_length); }
};

// Where a load takes its bytes from.
enum class source {
	memory,
	stream,       // the chunked stream, size unknown
	sized_stream, // the chunked stream, which tells its size
};

const char *source_name(source s)
{
	switch (s) {
	case source::memory: return "memory";
	case source::stream: return "stream";
	case source::sized_stream: return "sized stream";
	}
	return "?";
}

constexpr source all_sources[] = {source::memory, source::stream, source::sized_stream};

void load_from(load_result *r, const Bytes &file, orvo_load_options opts, source from)
{
	if (from == source::memory) {
		r->scene = orvo_load_memory(file.data(), file.size(), &opts, &r->error);
		return;
	}
	chunked_stream state;
	state.data = &file;
	orvo_stream stream = {};
	stream.read = &chunked_stream::read;
	if (from == source::sized_stream) stream.size = &chunked_stream::size;
	stream.user = &state;
	opts.read_buffer_bytes = 64;
	r->scene = orvo_load_stream(&stream, &opts, &r->error);
}

void load(load_result *r, const Bytes &file, orvo_load_options opts, bool streamed)
{
	load_from(r, file, opts, streamed ? source::stream : source::memory);
}

// -- Comparing ----------------------------------------------------------------------

// Cuts `file` at about `cuts` places from `first` on and loads each cut
// from every source in `sources`, with and without a pool that runs its
// tasks late: both fail or neither, with the same message and detail.
// Stops at the first cut where they differ.
void expect_cuts_fail_as_without_pool(const Bytes &file, size_t first, size_t cuts, std::initializer_list<source> sources)
{
	size_t step = (file.size() - first) / cuts + 1;
	for (size_t size = first; size < file.size(); size += step) {
		Bytes cut(file.begin(), file.begin() + (ptrdiff_t)size);
		for (source from : sources) {
			SCOPED_TRACE("cut at " + std::to_string(size) + ", " + source_name(from));
			load_result plain;
			load_from(&plain, cut, {}, from);
			test_pool pool;
			orvo_load_options opts = {};
			pool.lend(pool_kind::late, &opts.worker_pool);
			load_result pooled;
			load_from(&pooled, cut, opts, from);
			ASSERT_EQ(pooled.scene == nullptr, plain.scene == nullptr);
			ASSERT_EQ(pooled.message(), plain.message());
			ASSERT_EQ(pooled.detail(), plain.detail());
		}
	}
}

size_t dom_array_elem_size(uint32_t type)
{
	switch (type) {
	case ORVOI_DOM_VALUE_ARRAY_U8: return 1;
	case ORVOI_DOM_VALUE_ARRAY_I32: return 4;
	case ORVOI_DOM_VALUE_ARRAY_I64: return 8;
	case ORVOI_DOM_VALUE_ARRAY_F32: return 4;
	case ORVOI_DOM_VALUE_ARRAY_F64: return 8;
	default: return 0;
	}
}

// Compares two retained trees node by node, every array byte by byte.
// Returns the path of the first difference, or "".
std::string dom_difference(const orvoi_dom_node *a, const orvoi_dom_node *b, const std::string &path)
{
	std::string here = path + "/" + std::string(a->name.data, a->name.length);
	if (a->name.length != b->name.length || memcmp(a->name.data, b->name.data, a->name.length) != 0) return here + " (name)";
	if (a->values.count != b->values.count) return here + " (value count)";
	for (size_t i = 0; i < a->values.count; i++) {
		const orvoi_dom_value &va = a->values.data[i], &vb = b->values.data[i];
		if (va.type != vb.type) return here + " (value type)";
		size_t elem = dom_array_elem_size(va.type);
		if (elem) {
			if (va.array_count != vb.array_count) return here + " (array count)";
			if (memcmp(va.array_data, vb.array_data, va.array_count * elem) != 0) return here + " (array bytes)";
		} else if (va.type == ORVOI_DOM_VALUE_NUMBER) {
			if (va.value_int != vb.value_int || memcmp(&va.value_float, &vb.value_float, sizeof(double)) != 0)
				return here + " (number)";
		}
	}
	if (a->children.count != b->children.count) return here + " (child count)";
	for (size_t i = 0; i < a->children.count; i++) {
		std::string d = dom_difference(a->children.data[i], b->children.data[i], here);
		if (!d.empty()) return d;
	}
	return "";
}

// The STL file the converter writes for a scene.
Bytes stl_bytes(const orvo_scene *scene, const char *tag)
{
	tessaro_test::scratch_folder dir;
	std::string path = dir.file(std::string("worker_pool_") + tag + ".stl");
	stl_counts counts;
	EXPECT_TRUE(write_stl(console_stdio(), scene, path.c_str(), &counts));
	FILE *f = fopen(path.c_str(), "rb");
	Bytes out;
	if (!f) return out;
	unsigned char chunk[65536];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) out.insert(out.end(), chunk, chunk + n);
	fclose(f);
	remove(path.c_str());
	return out;
}

constexpr pool_kind all_pools[] = {pool_kind::threads_1, pool_kind::threads_2,  pool_kind::threads,
                                   pool_kind::threads_7, pool_kind::threads_16, pool_kind::threads_64,
                                   pool_kind::late,      pool_kind::eager};

// -- Tests ----------------------------------------------------------------------------

TEST(WorkerPool, PooledLoadKeepsEveryDecodedArray)
{
	Bytes file = layered_scene(6);
	orvo_load_options opts = {};
	opts.keep_document_tree = true;
	for (bool streamed : {false, true}) {
		load_result plain;
		load(&plain, file, opts, streamed);
		ASSERT_TRUE(plain.scene) << plain.message();
		for (pool_kind kind : all_pools) {
			SCOPED_TRACE(std::string(pool_kind_name(kind)) + (streamed ? ", streamed" : ", memory"));
			test_pool pool;
			orvo_load_options pooled_opts = opts;
			pool.lend(kind, &pooled_opts.worker_pool);
			load_result pooled;
			load(&pooled, file, pooled_opts, streamed);
			ASSERT_TRUE(pooled.scene) << pooled.message();
			EXPECT_EQ(dom_difference((const orvoi_dom_node *)plain.scene->dom_root,
			                         (const orvoi_dom_node *)pooled.scene->dom_root, ""),
			          "");
			if (!on_threads(kind)) {
				// Every geometry array went to a task; each node's batch ended
				// in one wait; the pool was set up and released once.
				EXPECT_EQ(pool.counts.run.load(), 6 * 6);
				EXPECT_GT(pool.counts.wait.load(), 0);
				EXPECT_EQ(pool.counts.init.load(), 1);
				EXPECT_EQ(pool.counts.free.load(), 1);
			}
		}
	}
}

// Raw arrays whose elements are converted (floats read as doubles, in
// meshes big enough that the conversion is cut into element ranges for the
// tasks) keep every element, in every pool and from every source; so do
// the raw arrays that are copied as they are.
TEST(WorkerPool, RawArraysConvertAlikeInEveryPool)
{
	// 230 x 230 positions of three floats each: several ranges a mesh.
	Bytes file = layered_scene(2, "", 0, 230, false);
	orvo_load_options opts = {};
	opts.keep_document_tree = true;
	for (source from : all_sources) {
		load_result plain;
		load_from(&plain, file, opts, from);
		ASSERT_TRUE(plain.scene) << plain.message();
		ASSERT_EQ(plain.scene->meshes.count, 2u);
		EXPECT_EQ(plain.scene->meshes[0]->vertex_position.values.count, 230u * 230u);
		// The converted positions are the file's floats.
		EXPECT_EQ(plain.scene->meshes[0]->vertex_position.values[231].x, 1.0);
		EXPECT_EQ(plain.scene->meshes[0]->vertex_position.values[231].y, 1.0);
		for (pool_kind kind : all_pools) {
			SCOPED_TRACE(std::string(pool_kind_name(kind)) + ", " + source_name(from));
			test_pool pool;
			orvo_load_options pooled_opts = opts;
			pool.lend(kind, &pooled_opts.worker_pool);
			load_result pooled;
			load_from(&pooled, file, pooled_opts, from);
			ASSERT_TRUE(pooled.scene) << pooled.message();
			EXPECT_EQ(dom_difference((const orvoi_dom_node *)plain.scene->dom_root,
			                         (const orvoi_dom_node *)pooled.scene->dom_root, ""),
			          "");
			for (size_t m = 0; m < 2; m++) {
				const orvo_list<orvo_vec3> &a = plain.scene->meshes[m]->vertex_position.values;
				const orvo_list<orvo_vec3> &b = pooled.scene->meshes[m]->vertex_position.values;
				ASSERT_EQ(a.count, b.count);
				EXPECT_EQ(memcmp(a.data, b.data, a.count * sizeof(orvo_vec3)), 0) << "mesh " << m;
			}
			// In memory the conversion went to tasks.
			if (!on_threads(kind) && from == source::memory) {
				EXPECT_GT(pool.counts.tasks.load(), 2u);
			}
		}
	}
}

// A mesh whose polygons have 1 to 9 corners in turn, with one polygon of
// 70000 corners in the middle, so that polygons of every size, that huge
// one too, cross the points where a long list is cut for the tasks.
// `bad_entry`, when set, is a corner that names a vertex past the mesh's.
Bytes mixed_polygon_scene(int64_t bad_entry = -1)
{
	const int32_t num_vertices = 5000;
	std::vector<double> positions;
	for (int32_t v = 0; v < num_vertices; v++) positions.insert(positions.end(), {(double)v, (double)(v % 17), 0.5 * v});
	std::vector<int32_t> indices;
	uint32_t seed = 99;
	auto polygon = [&](size_t corners) {
		for (size_t c = 0; c < corners; c++) {
			int32_t v = (int32_t)(next_random(&seed) % num_vertices);
			indices.push_back(c + 1 == corners ? -v - 1 : v);
		}
	};
	for (size_t i = 0; indices.size() < 90000; i++) polygon(1 + i % 9);
	polygon(70000);
	for (size_t i = 0; indices.size() < 260000; i++) polygon(1 + i % 9);
	if (bad_entry >= 0) indices[(size_t)bad_entry] = indices[(size_t)bad_entry] < 0 ? -num_vertices - 1 : num_vertices;
	std::vector<fbxw::Node> objects = {
	    node("Geometry", {fbxw::L(100), fbxw::S(large_fbx::object_name("Mixed", "Geometry")), fbxw::S("Mesh")},
	         {node("Vertices", {fbxw::array<double>('d', positions, true)}),
	          node("PolygonVertexIndex", {fbxw::array<int32_t>('i', indices, true)})}),
	    node("Model", {fbxw::L(5000), fbxw::S(large_fbx::object_name("M", "Model")), fbxw::S("Mesh")},
	         {node("Version", {fbxw::I(232)})}),
	};
	std::vector<fbxw::Node> connections = {node("C", {fbxw::S("OO"), fbxw::L(100), fbxw::L(5000)}),
	                                       node("C", {fbxw::S("OO"), fbxw::L(5000), fbxw::L(0)})};
	std::vector<fbxw::Node> top;
	top.push_back(node("FBXHeaderExtension", {}, {node("FBXVersion", {fbxw::I(7400)})}));
	fbxw::Node objs = node("Objects", {}, std::move(objects));
	objs.force_terminator = true;
	top.push_back(std::move(objs));
	fbxw::Node conns = node("Connections", {}, std::move(connections));
	conns.force_terminator = true;
	top.push_back(std::move(conns));
	return fbxw::write_binary(top);
}

template <typename List> std::string list_bytes(const List &list)
{
	return std::string((const char *)list.data, list.count * sizeof(list.data[0]));
}

// A long polygon list gives the faces, corners, first corners of every
// vertex and counts of a load without a pool; a bad entry fails the same.
TEST(WorkerPool, PolygonListsBuildTheSameFaces)
{
	struct polygon_case {
		const char *what;
		int64_t bad_entry;
	};
	const polygon_case cases[] = {
	    {"good list", -1},
	    {"bad entry in the huge polygon", 120000},
	    {"bad polygon end near the list's end", 259990},
	};
	for (const polygon_case &c : cases) {
		Bytes file = mixed_polygon_scene(c.bad_entry);
		load_result plain;
		load(&plain, file, {}, false);
		ASSERT_EQ(plain.scene == nullptr, c.bad_entry >= 0) << c.what << ": " << plain.message();
		for (pool_kind kind : all_pools) {
			SCOPED_TRACE(std::string(c.what) + ", " + pool_kind_name(kind));
			test_pool pool;
			orvo_load_options opts = {};
			pool.lend(kind, &opts.worker_pool);
			load_result pooled;
			load(&pooled, file, opts, false);
			ASSERT_EQ(pooled.scene == nullptr, plain.scene == nullptr) << pooled.message();
			if (!plain.scene) {
				EXPECT_EQ(pooled.message(), plain.message());
				EXPECT_EQ(pooled.detail(), plain.detail());
				continue;
			}
			const orvo_mesh *a = plain.scene->meshes[0], *b = pooled.scene->meshes[0];
			EXPECT_TRUE(list_bytes(a->faces) == list_bytes(b->faces));
			EXPECT_TRUE(list_bytes(a->vertex_indices) == list_bytes(b->vertex_indices));
			EXPECT_TRUE(list_bytes(a->vertex_first_index) == list_bytes(b->vertex_first_index));
			EXPECT_EQ(a->num_triangles, b->num_triangles);
			EXPECT_EQ(a->max_face_triangles, b->max_face_triangles);
			EXPECT_EQ(a->num_line_faces, b->num_line_faces);
			EXPECT_EQ(a->num_point_faces, b->num_point_faces);
			// Besides the two arrays' inflation, the list went to tasks.
			if (!on_threads(kind)) {
				EXPECT_GT(pool.counts.tasks.load(), 8u);
			}
		}
		if (plain.scene) {
			// The huge polygon is there whole, and the small ones around it.
			EXPECT_EQ(plain.scene->meshes[0]->max_face_triangles, 70000u - 2);
			EXPECT_GT(plain.scene->meshes[0]->num_line_faces, 0u);
			EXPECT_GT(plain.scene->meshes[0]->num_point_faces, 0u);
		}
	}
}

TEST(WorkerPool, PooledConversionWritesTheSameStl)
{
	large_fbx::scene_options o;
	o.grid = 40;
	o.meshes = 5;
	o.instances = 2;
	o.normals = true;
	Bytes file = large_fbx::make_scene(o);
	orvo_load_options opts = {};
	opts.output_axes = orvo_axes_right_handed_z_up;
	load_result plain;
	load(&plain, file, opts, false);
	ASSERT_TRUE(plain.scene) << plain.message();
	Bytes expected = stl_bytes(plain.scene, "plain");
	ASSERT_EQ(expected.size(), 84 + 50 * large_fbx::triangle_count(o));
	for (pool_kind kind : all_pools) {
		for (bool streamed : {false, true}) {
			SCOPED_TRACE(std::string(pool_kind_name(kind)) + (streamed ? ", streamed" : ", memory"));
			test_pool pool;
			orvo_load_options pooled_opts = opts;
			pool.lend(kind, &pooled_opts.worker_pool);
			load_result pooled;
			load(&pooled, file, pooled_opts, streamed);
			ASSERT_TRUE(pooled.scene) << pooled.message();
			EXPECT_TRUE(stl_bytes(pooled.scene, "pooled") == expected);
		}
	}
}

// Damaged files fail with the reason and detail of a load without a pool:
// a broken stream is reported even when the loading thread meets a later
// failure of its own first.
TEST(WorkerPool, DamagedArraysFailAsWithoutPool)
{
	struct damage_case {
		const char *what;
		std::string array; // the broken array of mesh 2
		const char *cut;   // the file ends inside this node of mesh 2 (null = whole file)
		const char *message;
	};
	const damage_case cases[] = {
	    {"positions converted from floats", "Vertices", nullptr, "Bad DEFLATE data"},
	    {"index list", "PolygonVertexIndex", nullptr, "Bad DEFLATE data"},
	    {"bools from integers", "Smoothing", nullptr, "Bad DEFLATE data"},
	    {"last array of the mesh", "UVIndex", nullptr, "Bad DEFLATE data"},
	    // The file ends inside the mesh after the broken array, so the
	    // loading thread fails while the task may still be at work: the
	    // broken array comes first in the file and its reason wins.
	    {"broken array, then a cut file", "PolygonVertexIndex", "MappingInformationType", "Bad DEFLATE data"},
	    // Positions and UVs are inflated while the loading thread reads on
	    // through the following nodes and meshes; their failure still wins.
	    {"per-corner UVs", "UV", nullptr, "Bad DEFLATE data"},
	    {"broken positions, then a cut file", "Vertices", "MappingInformationType", "Bad DEFLATE data"},
	    {"intact arrays, cut file", "", "MappingInformationType", nullptr},
	};
	for (const damage_case &c : cases) {
		Bytes file = layered_scene(4, c.array, 2);
		if (c.cut) {
			std::string text(file.begin(), file.end());
			size_t mesh = text.find("Layered2");
			ASSERT_NE(mesh, std::string::npos);
			size_t at = text.find(c.cut, mesh);
			ASSERT_NE(at, std::string::npos);
			file.resize(at + 4);
		}
		for (bool streamed : {false, true}) {
			load_result plain;
			load(&plain, file, {}, streamed);
			ASSERT_FALSE(plain.scene) << c.what;
			if (c.message) {
				EXPECT_EQ(plain.message(), c.message) << c.what;
			}
			for (pool_kind kind : all_pools) {
				SCOPED_TRACE(std::string(c.what) + ", " + pool_kind_name(kind) + (streamed ? ", streamed" : ""));
				test_pool pool;
				orvo_load_options opts = {};
				pool.lend(kind, &opts.worker_pool);
				load_result pooled;
				load(&pooled, file, opts, streamed);
				EXPECT_FALSE(pooled.scene);
				EXPECT_EQ(pooled.message(), plain.message());
				EXPECT_EQ(pooled.error.code, plain.error.code);
				EXPECT_EQ(pooled.detail(), plain.detail());
			}
		}
	}
}

// The file cut at every byte from the start of the first compressed
// payload on, through the broken stream of mesh 1 and a good one after it:
// whether the load fails, and with which message, never depends on the
// pool. Streamed, the payloads are copied for the tasks and the cut falls
// inside those copies.
TEST(WorkerPool, CutFilesFailAsWithoutPool)
{
	Bytes file = layered_scene(2, "Smoothing", 1);
	size_t first = find_zlib_payload(file, 0);
	ASSERT_NE(first, std::string::npos);
	expect_cuts_fail_as_without_pool(file, first, 200, {source::memory, source::stream});
}

TEST(WorkerPool, CallbackContract)
{
	Bytes file = layered_scene(3);
	struct contract_case {
		const char *what;
		size_t lower_tasks_to;
		bool decline;
		int runs; // run_fn calls expected
		int frees;
	};
	const contract_case cases[] = {
	    {"pool as given", 0, false, 3 * 6, 1},
	    // One task per batch: every array is its own barrier.
	    {"one task per batch", 1, false, 3 * 6, 1},
	    // A pool that declines is never asked for anything.
	    {"declined", 0, true, 0, 0},
	};
	load_result plain;
	orvo_load_options plain_opts = {};
	plain_opts.keep_document_tree = true;
	load(&plain, file, plain_opts, false);
	ASSERT_TRUE(plain.scene);
	for (const contract_case &c : cases) {
		SCOPED_TRACE(c.what);
		test_pool pool;
		pool.counts.lower_tasks_to = c.lower_tasks_to;
		pool.counts.decline = c.decline;
		orvo_load_options opts = plain_opts;
		pool.lend(pool_kind::eager, &opts.worker_pool);
		load_result pooled;
		load(&pooled, file, opts, false);
		ASSERT_TRUE(pooled.scene);
		EXPECT_EQ(pool.counts.init.load(), 1);
		EXPECT_EQ(pool.counts.run.load(), c.runs);
		EXPECT_EQ(pool.counts.free.load(), c.frees);
		if (c.lower_tasks_to == 1) {
			EXPECT_EQ(pool.counts.wait.load(), c.runs);
		}
		EXPECT_EQ(dom_difference((const orvoi_dom_node *)plain.scene->dom_root,
		                         (const orvoi_dom_node *)pooled.scene->dom_root, ""),
		          "");
	}
}

// Tasks use only memory handed to them: every allocation of a pooled load
// is made on the loading thread, through the load's counted allocators.
struct thread_checked_heap {
	std::thread::id loader;
	std::atomic<int> foreign_calls{0};
	std::atomic<size_t> live{0};
};

void *checked_alloc(void *user, size_t size)
{
	thread_checked_heap *h = (thread_checked_heap *)user;
	if (std::this_thread::get_id() != h->loader) h->foreign_calls++;
	h->live += size;
	return malloc(size);
}
void *checked_realloc(void *user, void *old, size_t old_size, size_t new_size)
{
	thread_checked_heap *h = (thread_checked_heap *)user;
	if (std::this_thread::get_id() != h->loader) h->foreign_calls++;
	h->live += new_size;
	h->live -= old_size;
	return realloc(old, new_size);
}
void checked_release(void *user, void *block, size_t size)
{
	thread_checked_heap *h = (thread_checked_heap *)user;
	if (std::this_thread::get_id() != h->loader) h->foreign_calls++;
	h->live -= size;
	free(block);
}

TEST(WorkerPool, TasksAllocateNothing)
{
	large_fbx::scene_options o;
	o.grid = 60;
	o.meshes = 4;
	o.normals = true;
	Bytes file = large_fbx::make_scene(o);
	thread_checked_heap heap;
	heap.loader = std::this_thread::get_id();
	orvo_load_options opts = {};
	for (orvo_allocator_settings *a : {&opts.temp_memory, &opts.result_memory}) {
		a->allocate = &checked_alloc;
		a->reallocate = &checked_realloc;
		a->release = &checked_release;
		a->user = &heap;
	}
	test_pool pool;
	pool.lend(pool_kind::threads, &opts.worker_pool);
	{
		load_result pooled;
		load(&pooled, file, opts, true);
		ASSERT_TRUE(pooled.scene) << pooled.message();
		EXPECT_EQ(pooled.scene->meshes.count, 4u);
	}
	EXPECT_EQ(heap.foreign_calls.load(), 0);
	EXPECT_EQ(heap.live.load(), 0u);
}

// -- ASCII arrays -----------------------------------------------------------------

// Small pieces, rounds and runs, so that a file of a few kilobytes is cut
// into many tasks over several rounds of the read window.
struct small_text_tasks {
	orvoi_text_task_sizes saved = orvoi_text_task_tuning;
	explicit small_text_tasks(size_t piece = 23)
	{
		orvoi_text_task_tuning.min_run = 8;
		orvoi_text_task_tuning.piece = piece;
		orvoi_text_task_tuning.window = 700;
	}
	~small_text_tasks() { orvoi_text_task_tuning = saved; }
};

// A number spelled one of the ways files write them, with the whitespace
// around it that files have.
std::string spelled_number(uint32_t *seed, bool integer)
{
	char text[64];
	uint32_t r = next_random(seed);
	int value = (int)(r % 2001) - 1000;
	if (integer) {
		switch (r % 5) {
		case 0: snprintf(text, sizeof(text), "+%d", value < 0 ? -value : value); break;
		case 1: snprintf(text, sizeof(text), "%d ", value); break;
		default: snprintf(text, sizeof(text), "%d", value); break;
		}
	} else {
		double x = value / 7.0;
		switch (r % 7) {
		case 0: snprintf(text, sizeof(text), "%.17g", x); break;
		case 1: snprintf(text, sizeof(text), "%.6f", x); break;
		case 2: snprintf(text, sizeof(text), "%de-3", value); break;
		case 3: snprintf(text, sizeof(text), "%d", value); break;
		case 4: snprintf(text, sizeof(text), "-0"); break;
		case 5: snprintf(text, sizeof(text), "%.3E ", x * 1e20); break;
		default: snprintf(text, sizeof(text), ".%u", r % 1000); break;
		}
	}
	std::string out = text;
	// Line breaks inside the element list, as exporters wrap long arrays.
	if (r % 11 == 0) out = "\n\t\t" + out;
	return out;
}

// The text of an array of `count` elements whose element `damage_at` is
// replaced by `damage` (none when empty).
std::string number_list(uint32_t *seed, size_t count, bool integer, size_t damage_at, const std::string &damage)
{
	std::string out;
	for (size_t i = 0; i < count; i++) {
		if (i) out += ',';
		out += !damage.empty() && i == damage_at ? damage : spelled_number(seed, integer);
	}
	return out;
}

struct ascii_damage {
	std::string array;  // the array holding the damage ("" = none)
	size_t at = 0;      // its element replaced
	std::string text;   // what replaces it
	int declared_extra = 0; // added to the declared count of that array
};

// A 7.4 ASCII file of `meshes` geometries whose arrays are long enough to
// be cut into many pieces: positions, the index list, normals, UVs and
// the UV index, each declared with its count.
std::string ascii_scene(uint32_t meshes, const ascii_damage &d = {}, uint32_t damaged_mesh = 0)
{
	std::string out = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\nObjects:  {\n";
	uint32_t seed = 99;
	for (uint32_t m = 0; m < meshes; m++) {
		uint32_t side = 12 + m;
		size_t points = side * side, quads = (side - 1) * (side - 1);
		auto arr = [&](const char *name, size_t count, bool integer, const std::string &body_in) {
			bool damaged = m == damaged_mesh && d.array == name;
			std::string body = body_in;
			if (body.empty()) body = number_list(&seed, count, integer, damaged ? d.at : 0, damaged ? d.text : "");
			long long declared = (long long)count + (damaged ? d.declared_extra : 0);
			return std::string("\t\t") + name + ": *" + std::to_string(declared) + " {\n\t\t\ta: " + body +
			       "\n\t\t}\n";
		};
		std::string indices;
		for (size_t q = 0; q < quads; q++) {
			size_t x = q % (side - 1), y = q / (side - 1), i = y * side + x;
			size_t corners[4] = {i, i + 1, i + side + 1, i + side};
			for (int c = 0; c < 4; c++) {
				if (!indices.empty()) indices += ',';
				bool damaged = m == damaged_mesh && d.array == "PolygonVertexIndex" && !d.text.empty() &&
				               q * 4 + (size_t)c == d.at;
				if (damaged) indices += d.text;
				else indices += std::to_string(c == 3 ? -(long long)corners[c] - 1 : (long long)corners[c]);
			}
		}
		out += "\tGeometry: " + std::to_string(100 + m) + ", \"Geometry::G" + std::to_string(m) + "\", \"Mesh\" {\n";
		out += arr("Vertices", points * 3, false, "");
		out += arr("PolygonVertexIndex", quads * 4, true, indices);
		out += "\t\tGeometryVersion: 124\n";
		out += "\t\tLayerElementNormal: 0 {\n\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
		       "\t\t\tReferenceInformationType: \"Direct\"\n";
		out += arr("Normals", quads * 4 * 3, false, "");
		out += "\t\t}\n\t\tLayerElementUV: 0 {\n\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
		       "\t\t\tReferenceInformationType: \"IndexToDirect\"\n";
		out += arr("UV", points * 2, false, "");
		std::string uv_index;
		for (size_t i = 0; i < quads * 4; i++) {
			if (i) uv_index += ",";
			bool damaged = m == damaged_mesh && d.array == "UVIndex" && !d.text.empty() && i == d.at;
			uv_index += damaged ? d.text : std::to_string(next_random(&seed) % points);
		}
		out += arr("UVIndex", quads * 4, true, uv_index);
		out += "\t\t}\n\t\tLayer: 0 {\n\t\t\tVersion: 100\n"
		       "\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementNormal\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n"
		       "\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementUV\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n"
		       "\t\t}\n\t}\n";
		out += "\tModel: " + std::to_string(5000 + m) + ", \"Model::M" + std::to_string(m) + "\", \"Mesh\" {\n"
		       "\t\tVersion: 232\n\t}\n";
	}
	out += "}\nConnections:  {\n";
	for (uint32_t m = 0; m < meshes; m++) {
		out += "\tC: \"OO\"," + std::to_string(100 + m) + "," + std::to_string(5000 + m) + "\n";
		out += "\tC: \"OO\"," + std::to_string(5000 + m) + ",0\n";
	}
	out += "}\n";
	return out;
}

Bytes as_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Where the document trees of two loads differ; empty when they are the same.
std::string tree_difference(const load_result &a, const load_result &b)
{
	return dom_difference((const orvoi_dom_node *)a.scene->dom_root, (const orvoi_dom_node *)b.scene->dom_root, "");
}

// Whole files: every array equal to the plain load's, byte for byte, and
// the arrays really went through tasks, over several rounds of the window.
TEST(WorkerPoolAscii, PooledLoadKeepsEveryParsedArray)
{
	Bytes file = as_bytes(ascii_scene(3));
	orvo_load_options opts = {};
	opts.keep_document_tree = true;
	for (size_t piece : {size_t(1), size_t(23), size_t(4096)}) {
		small_text_tasks sizes(piece);
		for (source from : all_sources) {
			load_result plain;
			load_from(&plain, file, opts, from);
			ASSERT_TRUE(plain.scene) << plain.message() << " " << plain.detail();
			for (pool_kind kind : all_pools) {
				SCOPED_TRACE(std::string(pool_kind_name(kind)) + ", " + source_name(from) + ", piece " +
				             std::to_string(piece));
				test_pool pool;
				orvo_load_options pooled_opts = opts;
				pool.lend(kind, &pooled_opts.worker_pool);
				load_result pooled;
				load_from(&pooled, file, pooled_opts, from);
				ASSERT_TRUE(pooled.scene) << pooled.message() << " " << pooled.detail();
				EXPECT_EQ(tree_difference(plain, pooled), "");
				if (on_threads(kind)) continue;
				// Arrays of an input of unknown size grow as they are read
				// and are not cut into pieces; the others are, into more
				// tasks than there are arrays. A stream brings the text in
				// rounds of the window: several barriers per array.
				int arrays = 3 * 5;
				if (from == source::stream) {
					EXPECT_EQ(pool.counts.run.load(), 0);
				} else {
					EXPECT_GT(pool.counts.run.load(), piece < 4096 ? 10 * arrays : arrays);
				}
				if (from == source::sized_stream) {
					EXPECT_GT(pool.counts.wait.load(), 3 * arrays);
				}
			}
		}
	}
}

// `single_thread_ascii` keeps the ASCII arrays on the loading thread: the
// pool runs nothing for a file that it would otherwise cut into many
// tasks, and every array is the same.
TEST(WorkerPoolAscii, SingleThreadAsciiParsesNoArrayOnThePool)
{
	Bytes file = as_bytes(ascii_scene(3));
	orvo_load_options opts = {};
	opts.keep_document_tree = true;
	small_text_tasks sizes(23);
	for (source from : {source::memory, source::sized_stream}) {
		SCOPED_TRACE(source_name(from));
		load_result plain;
		load_from(&plain, file, opts, from);
		ASSERT_TRUE(plain.scene) << plain.message() << " " << plain.detail();
		for (bool single : {false, true}) {
			test_pool pool;
			orvo_load_options pooled_opts = opts;
			pooled_opts.single_thread_ascii = single;
			pool.lend(pool_kind::eager, &pooled_opts.worker_pool);
			load_result pooled;
			load_from(&pooled, file, pooled_opts, from);
			ASSERT_TRUE(pooled.scene) << pooled.message() << " " << pooled.detail();
			EXPECT_EQ(tree_difference(plain, pooled), "");
			if (single) EXPECT_EQ(pool.counts.run.load(), 0);
			else EXPECT_GT(pool.counts.run.load(), 15);
		}
	}
}

// An element that tasks leave to the single-thread path, anywhere in an
// array: valid ones are read as without a pool, invalid ones fail with the
// same reason, detail and line.
TEST(WorkerPoolAscii, DamagedArraysFailAsWithoutPool)
{
	struct damage_case {
		const char *what;
		ascii_damage damage;
		bool loads; // whether the plain load succeeds (checked, so a case cannot silently stop damaging)
	};
	const damage_case cases[] = {
	    {"bad number in positions", {"Vertices", 200, "1.2.3"}, false},
	    {"bad number in the last piece of positions", {"Vertices", 3 * 144 - 2, "4x"}, false},
	    {"string in positions", {"Vertices", 301, "\"a,b\""}, false},
	    {"integer of 40 digits", {"UVIndex", 77, "1234567890123456789012345678901234567890"}, false},
	    {"lone sign", {"Normals", 150, "-"}, false},
	    {"missing comma", {"UV", 90, "0.5 0.25"}, false},
	    {"bare word", {"Normals", 12, "e5"}, true},
	    // Valid elements that only the tokenizer reads: the tasks stop, the
	    // loading thread takes over, and the array is the same.
	    {"infinity", {"Vertices", 33, "inf"}, true},
	    {"comment inside the list", {"UV", 40, "; a note, with a comma\n0.5"}, true},
	    {"line break before a comma", {"Normals", 100, "1.5\n"}, true},
	    {"integer of 25 digits in positions", {"Vertices", 61, "1234567890123456789012345"}, true},
	    // Declared counts that do not match: more elements than declared
	    // move to the growing storage, fewer leave the rest unused.
	    {"more elements than declared", {"Normals", 0, "", -100}, true},
	    {"fewer elements than declared", {"UVIndex", 0, "", 40}, true},
	};
	for (const damage_case &c : cases) {
		for (uint32_t damaged_mesh : {0u, 2u}) {
			Bytes file = as_bytes(ascii_scene(3, c.damage, damaged_mesh));
			small_text_tasks sizes;
			for (source from : all_sources) {
				orvo_load_options opts = {};
				opts.keep_document_tree = true;
				load_result plain;
				load_from(&plain, file, opts, from);
				if ((plain.scene != nullptr) != c.loads) {
					ADD_FAILURE() << c.what << ": the plain load " << (plain.scene ? "succeeds" : "fails: ")
					              << plain.message() << " " << plain.detail();
					continue;
				}
				for (pool_kind kind : all_pools) {
					SCOPED_TRACE(std::string(c.what) + ", mesh " + std::to_string(damaged_mesh) + ", " +
					             pool_kind_name(kind) + ", " + source_name(from));
					test_pool pool;
					orvo_load_options pooled_opts = opts;
					pool.lend(kind, &pooled_opts.worker_pool);
					load_result pooled;
					load_from(&pooled, file, pooled_opts, from);
					ASSERT_EQ(pooled.scene != nullptr, c.loads);
					EXPECT_EQ(pooled.message(), plain.message());
					EXPECT_EQ(pooled.error.code, plain.error.code);
					EXPECT_EQ(pooled.detail(), plain.detail());
					if (c.loads) {
						EXPECT_EQ(dom_difference((const orvoi_dom_node *)plain.scene->dom_root,
						                         (const orvoi_dom_node *)pooled.scene->dom_root, ""),
						          "");
					}
				}
			}
		}
	}
}

// Long integer texts in an array of reals: the fast path and the tokenizer
// must agree on them, whether a load reads them in one window (fast path),
// through a small one (mostly the tokenizer) or in tasks.
TEST(WorkerPoolAscii, LongIntegersReadAlikeEverywhere)
{
	// Each text with the double nearest to its decimal value: past the
	// 64-bit range too, a real is the number written, not a wrapped one.
	struct long_integer {
		const char *text;
		double value;
	};
	const long_integer texts[] = {{"123456789012345678", 123456789012345678.0},
	                              {"-12345678901234567", -12345678901234567.0},
	                              {"9999999999999999999", 1e19},
	                              {"-9223372036854775808", -9223372036854775808.0},
	                              {"-9223372036854775809", -9223372036854775808.0},
	                              {"18446744073709551617", 18446744073709551616.0},
	                              {"1234567890123456789012345", 1.2345678901234568e24}};
	small_text_tasks sizes;
	for (const long_integer &li : texts) {
		const char *t = li.text;
		SCOPED_TRACE(t);
		Bytes file = as_bytes(ascii_scene(1, {"Vertices", 100, t}));
		orvo_load_options opts = {};
		opts.keep_document_tree = true;
		load_result reference;
		load_from(&reference, file, opts, source::memory);
		ASSERT_TRUE(reference.scene) << reference.message();
		ASSERT_EQ(reference.scene->meshes.count, 1u);
		const orvo_mesh *mesh = reference.scene->meshes.data[0];
		ASSERT_GT(mesh->vertices.count, 33u);
		// The text is the 100th value of the array: vertex 33, axis y.
		EXPECT_EQ(mesh->vertices.data[33].y, li.value);
		for (source from : {source::stream, source::sized_stream}) {
			load_result plain;
			load_from(&plain, file, opts, from);
			ASSERT_TRUE(plain.scene) << plain.message();
			EXPECT_EQ(dom_difference((const orvoi_dom_node *)reference.scene->dom_root,
			                         (const orvoi_dom_node *)plain.scene->dom_root, ""),
			          "")
			    << source_name(from);
		}
		test_pool pool;
		orvo_load_options pooled_opts = opts;
		pool.lend(pool_kind::eager, &pooled_opts.worker_pool);
		load_result pooled;
		load_from(&pooled, file, pooled_opts, source::memory);
		ASSERT_TRUE(pooled.scene) << pooled.message();
		EXPECT_EQ(dom_difference((const orvoi_dom_node *)reference.scene->dom_root,
		                         (const orvoi_dom_node *)pooled.scene->dom_root, ""),
		          "");
	}
}

// Two damaged arrays: the earlier one in the file names the failure, as
// without a pool, also when a task of the later one ran first.
TEST(WorkerPoolAscii, EarliestDamageWins)
{
	std::string text = ascii_scene(2, {"UV", 20, "7..5"}, 0);
	size_t second = text.find("Geometry::G1");
	ASSERT_NE(second, std::string::npos);
	size_t list = text.find("a: ", text.find("Vertices", second));
	ASSERT_NE(list, std::string::npos);
	text.insert(list + 3, "1e, ");
	Bytes file = as_bytes(text);
	small_text_tasks sizes;
	load_result plain;
	load(&plain, file, {}, false);
	ASSERT_FALSE(plain.scene);
	for (pool_kind kind : all_pools) {
		SCOPED_TRACE(pool_kind_name(kind));
		test_pool pool;
		orvo_load_options opts = {};
		pool.lend(kind, &opts.worker_pool);
		load_result pooled;
		load(&pooled, file, opts, false);
		EXPECT_FALSE(pooled.scene);
		EXPECT_EQ(pooled.message(), plain.message());
		EXPECT_EQ(pooled.detail(), plain.detail());
	}
	// The detail names the first damage's line, not the second's.
	size_t first_line = 1 + (size_t)std::count(text.begin(), text.begin() + (ptrdiff_t)text.find("7..5"), '\n');
	EXPECT_NE(plain.detail().find("line " + std::to_string(first_line)), std::string::npos) << plain.detail();
}

// The file cut at many places inside and between the arrays: whether the
// load fails, and how, never depends on the pool.
TEST(WorkerPoolAscii, CutFilesFailAsWithoutPool)
{
	std::string text = ascii_scene(1);
	size_t first = text.find("a: ");
	ASSERT_NE(first, std::string::npos);
	small_text_tasks sizes;
	expect_cuts_fail_as_without_pool(as_bytes(text), first, 150, {source::memory, source::sized_stream});
}

// The converter's STL of an ASCII file is the same with its pool, which
// takes the library's default sizes.
TEST(WorkerPoolAscii, PooledConversionWritesTheSameStl)
{
	Bytes file = as_bytes(ascii_scene(4));
	orvo_load_options opts = {};
	opts.output_axes = orvo_axes_right_handed_z_up;
	load_result plain;
	load(&plain, file, opts, false);
	ASSERT_TRUE(plain.scene) << plain.message();
	Bytes expected = stl_bytes(plain.scene, "ascii_plain");
	ASSERT_GT(expected.size(), 84u);
	for (size_t piece : {size_t(0), size_t(64)}) {
		// 0 leaves the library's sizes: these arrays are then too short for
		// tasks, and the load must not change either.
		std::unique_ptr<small_text_tasks> sizes;
		if (piece) sizes = std::make_unique<small_text_tasks>(piece);
		test_pool pool;
		orvo_load_options pooled_opts = opts;
		pool.lend(pool_kind::threads, &pooled_opts.worker_pool);
		load_result pooled;
		load(&pooled, file, pooled_opts, false);
		ASSERT_TRUE(pooled.scene) << pooled.message();
		EXPECT_TRUE(stl_bytes(pooled.scene, "ascii_pooled") == expected) << "piece " << piece;
	}
}

} // namespace
