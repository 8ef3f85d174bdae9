// Big glTF meshes loaded with and without a worker pool: the accessors read
// as doubles and the triangle lists offset to their primitive's vertices
// are cut into element ranges for the tasks, and a big GLB read from a
// stream has its copy's pages faulted in by them. The scene, and the
// failure or repair of an index past the vertices, must be the plain
// load's in every pool.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "gltf_writer.h"
#include "orvo/orvo.h"
#include "test_pools.h"

namespace {

using test_pools::pool_kind;

struct Load {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	Load() = default;
	Load(const Load &) = delete;
	~Load() { orvo_free_scene(scene); }
	std::string message() const { return error.message.data ? std::string(error.message.data, error.message.length) : ""; }
	std::string detail() const { return std::string(error.detail, error.detail_length); }
};

// Hands the bytes out in pieces of 1 MiB and tells the size, as a file
// does: the GLB reader then copies the whole input into memory of its own.
struct sized_stream {
	const std::string *data;
	size_t position = 0;

	static size_t read(void *user, void *dst, size_t wanted)
	{
		sized_stream *s = (sized_stream *)user;
		size_t n = wanted < ((size_t)1 << 20) ? wanted : ((size_t)1 << 20);
		if (n > s->data->size() - s->position) n = s->data->size() - s->position;
		memcpy(dst, s->data->data() + s->position, n);
		s->position += n;
		return n;
	}
	static uint64_t size(void *user)
	{
		sized_stream *s = (sized_stream *)user;
		return s->data->size() - s->position;
	}
};

void load(Load *out, const std::string &bytes, pool_kind kind, bool streamed, orvo_index_error_handling handling,
          uint32_t *tasks = nullptr)
{
	test_pools::test_pool pool;
	orvo_load_options opts = {};
	opts.index_error_handling = handling;
	pool.lend(kind, &opts.worker_pool);
	if (streamed) {
		sized_stream state{&bytes};
		orvo_stream stream = {};
		stream.read = &sized_stream::read;
		stream.size = &sized_stream::size;
		stream.user = &state;
		out->scene = orvo_load_stream(&stream, &opts, &out->error);
	} else {
		out->scene = orvo_load_memory(bytes.data(), bytes.size(), &opts, &out->error);
	}
	if (tasks) *tasks = pool.counts.tasks.load();
}

// One mesh of two primitives of different materials (so each face has a
// material slot of its own): a strip of `quads` quads with positions,
// normals and two-component UVs (the reader fills their missing
// components), its triangles indexed. `bad_corner`, when set, is the
// corner of the second primitive whose index points past its vertices.
std::string two_part_glb(uint32_t quads, int64_t bad_corner = -1)
{
	gltfw::Doc doc;
	doc.materials = {"{\"name\":\"a\"}", "{\"name\":\"b\"}"};
	std::string primitives;
	for (int part = 0; part < 2; part++) {
		std::vector<float> positions, normals, uvs;
		std::vector<uint32_t> indices;
		for (uint32_t i = 0; i <= quads; i++) {
			for (uint32_t row = 0; row < 2; row++) {
				positions.insert(positions.end(), {(float)i * 0.5f, (float)row + (float)part * 3.0f, (float)(i % 7) * 0.25f});
				normals.insert(normals.end(), {0.0f, 0.0f, row ? 1.0f : -1.0f});
				uvs.insert(uvs.end(), {(float)i / (float)quads, (float)row});
			}
		}
		for (uint32_t i = 0; i < quads; i++) {
			uint32_t a = 2 * i, b = 2 * i + 1, c = 2 * i + 2, d = 2 * i + 3;
			indices.insert(indices.end(), {a, c, b, b, c, d});
		}
		if (part == 1 && bad_corner >= 0) indices[(size_t)bad_corner] = (uint32_t)positions.size();
		size_t p = doc.add_floats(positions, "VEC3", 3);
		size_t n = doc.add_floats(normals, "VEC3", 3);
		size_t t = doc.add_floats(uvs, "VEC2", 2);
		size_t ix = doc.add_indices(indices);
		if (!primitives.empty()) primitives += ",";
		primitives += "{\"attributes\":{\"POSITION\":" + std::to_string(p) + ",\"NORMAL\":" + std::to_string(n) +
		              ",\"TEXCOORD_0\":" + std::to_string(t) + "},\"indices\":" + std::to_string(ix) +
		              ",\"material\":" + std::to_string(part) + "}";
	}
	doc.meshes.push_back("{\"primitives\":[" + primitives + "]}");
	doc.nodes.push_back("{\"mesh\":0}");
	return doc.glb();
}

// The bytes of a list, for comparing two loads' meshes.
template <typename List> std::string bytes_of(const List &list)
{
	return std::string((const char *)list.data, list.count * sizeof(list.data[0]));
}

// Everything the range tasks write: positions, normals, UVs, corners,
// faces and their material slots.
void expect_same_mesh(const orvo_mesh *a, const orvo_mesh *b)
{
	EXPECT_TRUE(bytes_of(a->vertex_position.values) == bytes_of(b->vertex_position.values));
	EXPECT_TRUE(bytes_of(a->vertex_normal.values) == bytes_of(b->vertex_normal.values));
	EXPECT_TRUE(bytes_of(a->vertex_uv.values) == bytes_of(b->vertex_uv.values));
	EXPECT_TRUE(bytes_of(a->vertex_indices) == bytes_of(b->vertex_indices));
	EXPECT_TRUE(bytes_of(a->faces) == bytes_of(b->faces));
	EXPECT_TRUE(bytes_of(a->face_material) == bytes_of(b->face_material));
}

TEST(GltfPool, BigMeshesReadAlikeInEveryPool)
{
	// Several range pieces a primitive for positions, UVs and triangles.
	const uint32_t quads = 60000;
	const std::string glb = two_part_glb(quads);
	for (bool streamed : {false, true}) {
		Load plain;
		load(&plain, glb, pool_kind::none, streamed, ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING);
		ASSERT_TRUE(plain.scene) << plain.message();
		ASSERT_EQ(plain.scene->meshes.count, 1u);
		const orvo_mesh *mesh = plain.scene->meshes[0];
		// The values are the file's: a corner of the second part, offset to
		// its primitive's vertices, and its face's slot.
		ASSERT_EQ(mesh->num_faces, 4u * quads);
		orvo_face face = mesh->faces[2 * quads + 1];
		EXPECT_EQ(face.first_index, 3u * (2 * quads + 1));
		EXPECT_EQ(mesh->vertex_indices[face.first_index], 2u * (quads + 1) + 1);
		EXPECT_EQ(mesh->face_material[2 * quads + 1], 1u);
		EXPECT_EQ(mesh->face_material[2 * quads - 1], 0u);
		for (pool_kind kind : test_pools::every_pool) {
			SCOPED_TRACE(std::string(test_pools::pool_kind_name(kind)) + (streamed ? ", streamed" : ", memory"));
			Load pooled;
			uint32_t tasks = 0;
			load(&pooled, glb, kind, streamed, ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING, &tasks);
			ASSERT_TRUE(pooled.scene) << pooled.message();
			ASSERT_EQ(pooled.scene->meshes.count, 1u);
			expect_same_mesh(mesh, pooled.scene->meshes[0]);
			if (kind == pool_kind::late || kind == pool_kind::eager) {
				EXPECT_GT(tasks, 8u);
			}
		}
	}
}

// An index past the vertices, in a piece of its own or in the middle of
// one, fails or is repaired as without a pool; the pieces after it are
// read all the same.
TEST(GltfPool, IndexPastTheVerticesAsWithoutPool)
{
	const uint32_t quads = 40000;
	struct bad_case {
		const char *what;
		int64_t corner; // of the second primitive
		orvo_index_error_handling handling;
	};
	const bad_case cases[] = {
	    {"first corner, fails", 0, ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING},
	    {"late corner, fails", 6 * (int64_t)quads - 5, ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING},
	    {"middle corner, clamped", 3 * (int64_t)quads + 1, ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST},
	    {"middle corner, marked", 3 * (int64_t)quads + 1, ORVO_INDEX_ERROR_HANDLING_MARK_INVALID},
	};
	for (const bad_case &c : cases) {
		const std::string glb = two_part_glb(quads, c.corner);
		Load plain;
		load(&plain, glb, pool_kind::none, false, c.handling);
		bool fails = c.handling == ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING;
		ASSERT_EQ(plain.scene == nullptr, fails) << c.what;
		if (fails) {
			EXPECT_EQ(plain.message(), "Bad index") << c.what;
		}
		for (pool_kind kind : test_pools::every_pool) {
			SCOPED_TRACE(std::string(c.what) + ", " + test_pools::pool_kind_name(kind));
			Load pooled;
			load(&pooled, glb, kind, false, c.handling);
			ASSERT_EQ(pooled.scene == nullptr, fails);
			EXPECT_EQ(pooled.message(), plain.message());
			EXPECT_EQ(pooled.detail(), plain.detail());
			if (!fails) {
				expect_same_mesh(plain.scene->meshes[0], pooled.scene->meshes[0]);
				EXPECT_EQ(pooled.scene->metadata.warning_list.count, plain.scene->metadata.warning_list.count);
			}
		}
	}
}

} // namespace
