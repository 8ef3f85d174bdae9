// glTF loads through the public entry points: containers, accessors,
// primitive modes, materials, nodes and scenes, and the failures with the
// JSON path they name.
#include <gtest/gtest.h>

#include <math.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gltf_writer.h"
#include "orvo/orvo.h"

namespace fs = std::filesystem;

namespace {

using Tri = std::array<double, 9>;

// Owns the scene of one load: the destructor frees it when the block or loop pass ends, and
// copying is deleted because two owners would free the same scene twice. Use a fresh one for each
// load, since assigning `scene` again would lose the earlier pointer.
struct Load {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	Load() = default;
	Load(const Load &) = delete;
	~Load() { orvo_free_scene(scene); }
	// A load that reports nothing leaves `data` null, and building a std::string from a null
	// pointer is undefined, so that case gives an empty text instead.
	std::string message() const { return error.message.data ? std::string(error.message.data, error.message.length) : ""; }
	std::string detail() const { return std::string(error.detail, error.detail_length); }
};

// Result and failure both land in `out`; the caller tells them apart by whether `scene` is null.
// Options left out mean a zeroed orvo_load_options, which lives in this frame and so lasts for the
// whole call.
void load_memory(Load *out, const std::string &bytes, orvo_load_options *opts = nullptr)
{
	orvo_load_options defaults = {};
	if (!opts) opts = &defaults;
	out->scene = orvo_load_memory(bytes.data(), bytes.size(), opts, &out->error);
}

// Every triangle face of every mesh node, corners in world space.
std::vector<Tri> world_triangles(const orvo_scene *scene)
{
	std::vector<Tri> tris;
	// The triangles come out in the order of the scene's node list and, within a mesh, of its
	// faces. expect_triangles compares by position, so the expected lists in the tests have to
	// follow the same order.
	for (const orvo_node *node : scene->nodes) {
		if (!node->mesh) continue;
		const orvo_mesh *mesh = node->mesh;
		for (const orvo_face &face : mesh->faces) {
			// Points, lines and larger polygons are left out, so the size of the result counts
			// triangles only.
			if (face.num_indices != 3) continue;
			Tri t;
			for (uint32_t c = 0; c < 3; c++) {
				// `first_index + c` is a corner number, not a vertex number: vertex_position is
				// indexed by corner here and finds the vertex itself. The corners are still in the
				// mesh's space until mesh_to_world is applied.
				orvo_vec3 p = mesh->vertex_position[face.first_index + c];
				orvo_vec3 w = orvo_transform_position(&node->mesh_to_world, p);
				t[3 * c] = w.x, t[3 * c + 1] = w.y, t[3 * c + 2] = w.z;
			}
			tris.push_back(t);
		}
	}
	return tris;
}

// Compares triangle by triangle and corner by corner, so the same surface with its triangles
// reordered or a triangle's corners rotated counts as different. That strictness is what lets the
// tests notice a changed winding.
void expect_triangles(const std::vector<Tri> &actual, const std::vector<Tri> &expected, const std::string &what)
{
	// Has to come before the loop, which indexes `expected` by the size of `actual`. A failed
	// ASSERT leaves only this helper; the test that called it goes on.
	ASSERT_EQ(actual.size(), expected.size()) << what;
	for (size_t t = 0; t < actual.size(); t++) {
		for (int k = 0; k < 9; k++) EXPECT_NEAR(actual[t][k], expected[t][k], 1e-6) << what << ": triangle " << t << "[" << k << "]";
	}
}

// Corners (0,0,0), (1,0,0) and (0,1,0), three numbers each: what gltfw::triangle_doc() gives when
// its node has no transform. Counter-clockwise seen from +Z.
const std::vector<Tri> unit_triangle = {{0, 0, 0, 1, 0, 0, 0, 1, 0}};

// A folder of this test only.
fs::path temp_folder()
{
	// Two random draws go into the name so that test processes running side by side don't share a
	// folder. Removing the folder is left to the caller.
	std::random_device entropy;
	fs::path dir = fs::temp_directory_path() / ("orvo_gltf_" + std::to_string(entropy()) + std::to_string(entropy()));
	fs::create_directories(dir);
	return dir;
}

void write_file(const fs::path &path, const std::string &bytes)
{
	// Binary mode keeps bytes of value 10 as they are on platforms whose text mode rewrites line
	// ends. The stream closes when the function returns, so the file is complete before a load
	// opens it.
	std::ofstream out(path, std::ios::binary);
	out << bytes;
}

TEST(GltfReader, EveryContainerGivesTheSameTriangle)
{
	gltfw::Doc doc = gltfw::triangle_doc();
	// The padded and unpadded GLB differ only when the JSON needs padding.
	while (doc.json("").size() % 4 == 0) doc.extra += " ";
	struct Case {
		const char *name;
		std::string bytes;
	};
	// The same document goes through each container, so one expected triangle serves them all. In
	// the embedded form the buffer is inside the JSON and no binary chunk is involved.
	const Case cases[] = {
	    {"glb", doc.glb()},
	    {"glb with an unpadded JSON chunk", doc.glb(false)},
	    {"embedded", doc.embedded()},
	};
	for (const Case &c : cases) {
		Load load;
		load_memory(&load, c.bytes);
		ASSERT_NE(load.scene, nullptr) << c.name << ": " << load.message() << " " << load.detail();
		EXPECT_EQ(load.scene->metadata.file_format, ORVO_FILE_FORMAT_GLTF) << c.name;
		expect_triangles(world_triangles(load.scene), unit_triangle, c.name);
	}
}

TEST(GltfReader, ExternalBufferIsFoundNextToTheModel)
{
	fs::path dir = temp_folder();
	gltfw::Doc doc = gltfw::triangle_doc();
	write_file(dir / "with space.bin", doc.bin);
	// The URI is percent-encoded while the file on disk has a real space in its name, so the load
	// succeeds only if the reader decodes %20. The name is also relative, to be looked up in the
	// model's folder and not in the working directory.
	write_file(dir / "model.gltf", doc.json("with%20space.bin"));
	write_file(dir / "missing.gltf", doc.json("nowhere.bin"));

	{
		Load load;
		load.scene = orvo_load_file((dir / "model.gltf").string().c_str(), nullptr, &load.error);
		ASSERT_NE(load.scene, nullptr) << load.message() << " " << load.detail();
		expect_triangles(world_triangles(load.scene), unit_triangle, "external");
	}
	{
		Load load;
		load.scene = orvo_load_file((dir / "missing.gltf").string().c_str(), nullptr, &load.error);
		EXPECT_EQ(load.scene, nullptr);
		EXPECT_EQ(load.error.code, ORVO_ERROR_EXTERNAL_FILE_NOT_FOUND);
		// The detail is the URI as the JSON gives it, without the folder it was looked up in.
		EXPECT_EQ(load.detail(), "nowhere.bin");
	}
	// Both loads sit in blocks of their own, so their scenes are freed before the folder goes.
	fs::remove_all(dir);
}

TEST(GltfReader, ContainerDamageFails)
{
	gltfw::Doc doc = gltfw::triangle_doc();
	std::string glb = doc.glb();
	struct Case {
		const char *name;
		std::string bytes;
		const char *message;
	};
	std::string version1 = glb;
	// A GLB starts with a 12-byte header of little-endian words: magic at 0, version at 4, total
	// length at 8. The first chunk follows with its length at 12, its type at 16 and its data from
	// 20. Each damaged copy below changes one of these fields, and byte 4 is the low byte of the
	// version.
	version1[4] = 1;
	std::string long_header = glb;
	// The length of a padded GLB is a multiple of 4, so its low byte is at most 0xFC, and writing
	// 0xFF there can only raise the total.
	long_header[8] = (char)0xFF; // total length past the end
	std::string long_json = glb;
	// Byte 13 is the second byte of the chunk length, so the length becomes at least 0x7F00, or
	// 32512 bytes, far more than this small file holds.
	long_json[13] = (char)0x7F; // JSON chunk past the end
	std::string not_json = glb;
	// Overwrites the type of the first chunk, which has to be JSON in a GLB. The four bytes copied
	// include the zero that ends the name.
	memcpy(&not_json[16], "BIN\0", 4);
	std::string bad_base64 = doc.json("data:application/octet-stream;base64,@@@@");
	// Valid base64 this time, but it decodes to 8 bytes while the JSON still declares the full
	// byteLength of the buffer.
	std::string short_buffer = doc.json("data:application/octet-stream;base64," + gltfw::base64(doc.bin.substr(0, 8)));
	// The GLB cut at 16 bytes keeps the 12-byte header and only the length half of the 8-byte
	// chunk header.
	const Case cases[] = {
	    {"GLB version 1", version1, "Unsupported glTF version"},
	    {"header length past the end", long_header.substr(0, glb.size()), "Truncated file"},
	    {"JSON chunk past the end", long_json, "Truncated file"},
	    {"first chunk not JSON", not_json, "Invalid GLB container"},
	    {"GLB cut in the header", glb.substr(0, 16), "Truncated file"},
	    {"invalid base64", bad_base64, "Bad glTF property"},
	    {"buffer shorter than its byteLength", short_buffer, "Truncated file"},
	};
	for (const Case &c : cases) {
		orvo_load_options opts = {};
		// Naming the format takes content detection out of the test, so the message compared is
		// the glTF reader's own and not a complaint about an unrecognized format.
		opts.format_hint = ORVO_FILE_FORMAT_GLTF;
		Load load;
		load_memory(&load, c.bytes, &opts);
		EXPECT_EQ(load.scene, nullptr) << c.name;
		EXPECT_EQ(load.message(), c.message) << c.name << ": " << load.detail();
	}
}

TEST(GltfReader, FailuresNameTheirJsonPath)
{
	// Every case starts from a fresh triangle document and `edit` damages one thing in it. The
	// lambdas capture nothing, which is what lets them convert to the plain function pointer here.
	struct Case {
		const char *name;
		void (*edit)(gltfw::Doc &);
		const char *message;
		const char *detail_start;
	};
	// The sizes behind the bounds cases: the triangle's positions take 3 * 12 = 36 bytes and its
	// indices the 12 after them. An accessor of 4 VEC3 needs 48 bytes of a 36-byte view, and a
	// view of 36 bytes from offset 40 would end at 76.
	const Case cases[] = {
	    {"no POSITION", [](gltfw::Doc &d) { d.meshes[0] = "{\"primitives\":[{\"attributes\":{}}]}"; },
	     "Missing glTF property", "meshes[0].primitives[0].attributes.POSITION"},
	    {"accessor past its view",
	     [](gltfw::Doc &d) { d.accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"}"; },
	     "glTF data out of bounds", "meshes[0].primitives[0].attributes.POSITION: accessors[0]"},
	    {"huge accessor offset",
	     [](gltfw::Doc &d) {
		     // 9007199254740990 is 2^53 - 2, still exact as a double. With 12 bytes an element the
		     // accessor would end near 1.2e17, so the case checks that such a sum is reported as
		     // out of bounds like a small overrun.
		     d.accessors[0] = "{\"bufferView\":0,\"byteOffset\":9007199254740990,\"componentType\":5126,\"count\":"
		                      "9007199254740990,\"type\":\"VEC3\"}";
	     },
	     "glTF data out of bounds", "meshes[0].primitives[0].attributes.POSITION: accessors[0]"},
	    {"view past its buffer", [](gltfw::Doc &d) { d.views[0] = "{\"buffer\":0,\"byteOffset\":40,\"byteLength\":36}"; },
	     "glTF data out of bounds", "bufferViews[0]"},
	    {"accessor names a missing view",
	     [](gltfw::Doc &d) { d.accessors[0] = "{\"bufferView\":7,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}"; },
	     "Bad glTF property", "meshes[0].primitives[0].attributes.POSITION: accessors[0].bufferView: 7"},
	    {"POSITION of two components",
	     [](gltfw::Doc &d) { d.accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC2\"}"; },
	     "Bad glTF property", "meshes[0].primitives[0].attributes.POSITION: accessors[0].type"},
	    {"indices of floats",
	     [](gltfw::Doc &d) { d.accessors[1] = "{\"bufferView\":1,\"componentType\":5126,\"count\":3,\"type\":\"SCALAR\"}"; },
	     "Bad glTF property", "meshes[0].primitives[0].indices"},
	    {"unknown mode", [](gltfw::Doc &d) { d.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"mode\":7}]}"; },
	     "Bad glTF property", "meshes[0].primitives[0].mode: 7"},
	    {"node names a missing mesh", [](gltfw::Doc &d) { d.nodes[0] = "{\"mesh\":3}"; }, "Bad glTF property",
	     "nodes[0].mesh: 3"},
	    {"node cycle",
	     [](gltfw::Doc &d) {
		     // Node 0 leads to 1, 1 to 2, and 2 back to 1. Node 0 is therefore outside the cycle,
		     // and the failure has to name node 1, the first one met again, with node 2 as the
		     // parent that closed the loop.
		     d.nodes[0] = "{\"children\":[1]}";
		     d.nodes.push_back("{\"children\":[2]}");
		     d.nodes.push_back("{\"children\":[1],\"mesh\":0}");
	     },
	     "glTF node cycle", "nodes[1] is its own ancestor (a child of nodes[2])"},
	    {"unknown required extension",
	     [](gltfw::Doc &d) { d.extra = ",\"extensionsRequired\":[\"KHR_mesh_quantization\",\"EXT_unheard_of\"]"; },
	     "Unsupported glTF extension", "extensionsRequired[1]: EXT_unheard_of"},
	    {"glTF 1.0", [](gltfw::Doc &d) { d.asset = "{\"version\":\"1.0\"}"; }, "Unsupported glTF version",
	     "asset.version: 1.0"},
	    {"scene out of range", [](gltfw::Doc &d) { d.scene = "4"; }, "Bad glTF property", ".scene: 4"},
	    {"base colour of three numbers",
	     [](gltfw::Doc &d) {
		     d.materials = {"{\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0,0]}}"};
		     // The mesh is rewritten as well so that its primitive uses the edited material.
		     d.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"material\":0}]}";
	     },
	     "Bad glTF property", "materials[0].pbrMetallicRoughness.baseColorFactor"},
	    {"base colour of a word",
	     [](gltfw::Doc &d) {
		     // Four entries this time, so the length is right and the path must go one step
		     // deeper, to the element [2] that is not a number.
		     d.materials = {"{\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0,\"red\",1]}}"};
		     d.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"material\":0}]}";
	     },
	     "Bad glTF property", "materials[0].pbrMetallicRoughness.baseColorFactor[2]"},
	    {"metal-roughness not an object",
	     [](gltfw::Doc &d) {
		     d.materials = {"{\"pbrMetallicRoughness\":[1,0,0,1]}"};
		     d.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"material\":0}]}";
	     },
	     "Bad glTF property", "materials[0].pbrMetallicRoughness"},
	    {"sparse index past the count",
	     [](gltfw::Doc &d) {
		     // Index 9 in an accessor of 3 elements. Component type 5121 is the unsigned byte,
		     // hence the view of a single byte.
		     uint8_t idx[1] = {9};
		     float val[3] = {1, 1, 1};
		     // The views are added before the accessor's text is put together because their
		     // numbers are written into it.
		     size_t iv = d.add_view(idx, 1), vv = d.add_view(val, 12);
		     d.accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"sparse\":{\"count\":1,"
		                      "\"indices\":{\"bufferView\":" + std::to_string(iv) + ",\"componentType\":5121},\"values\":{"
		                      "\"bufferView\":" + std::to_string(vv) + "}}}";
	     },
	     "glTF data out of bounds", "meshes[0].primitives[0].attributes.POSITION: accessors[0].sparse.indices"},
	};
	for (const Case &c : cases) {
		gltfw::Doc doc = gltfw::triangle_doc();
		c.edit(doc);
		Load load;
		load_memory(&load, doc.glb());
		EXPECT_EQ(load.scene, nullptr) << c.name;
		EXPECT_EQ(load.message(), c.message) << c.name << ": " << load.detail();
		// rfind with position 0 can match only at the very start, so this is a prefix test: the
		// detail may go on after the path.
		EXPECT_EQ(load.detail().rfind(c.detail_start, 0), 0u) << c.name << ": " << load.detail();
	}
}

TEST(GltfReader, InvalidJsonReportsTheLineAndColumn)
{
	Load load;
	// The third line is `{]`. The brace is at column 1, so the bracket found in place of a member
	// name is at column 2, both counted from 1. No format hint is needed, as the top-level
	// \"asset\" key marks the text as glTF.
	load_memory(&load, "{\"asset\": {\"version\": \"2.0\"},\n\"nodes\": [\n{]\n}");
	EXPECT_EQ(load.scene, nullptr);
	EXPECT_EQ(load.message(), "Invalid JSON");
	EXPECT_EQ(load.detail(), "line 3, column 2: expected a member name in quotes");
}

// POSITION stored in every component type, with and without normalization,
// as KHR_mesh_quantization allows.
TEST(GltfReader, EveryComponentTypeReadsItsValues)
{
	struct Case {
		uint32_t type;
		bool normalized;
		std::vector<uint8_t> bytes; // three corners, VEC3, each element padded to 4 bytes
		std::vector<double> expected;
	};
	// Packs three 16-bit components into 8 bytes. The last two stay zero as padding, because glTF
	// wants vertex attributes to start on multiples of 4 bytes and three shorts take only 6.
	auto i16 = [](int16_t a, int16_t b, int16_t c) {
		std::vector<uint8_t> v(8, 0);
		memcpy(&v[0], &a, 2), memcpy(&v[2], &b, 2), memcpy(&v[4], &c, 2);
		return v;
	};
	auto join = [](std::vector<std::vector<uint8_t>> parts) {
		std::vector<uint8_t> out;
		for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
		return out;
	};
	// Normalized values are divided by the type's largest value: 51 / 255 and 13107 / 65535 are
	// both 0.2, and -1 stored as a short reads as 65535, or 1, when unsigned. For signed types the
	// lowest value is clamped: 0x81 is -127 and gives -1, while 0x80 is -128 and would give about
	// -1.008, so it must come out as -1 too.
	const Case cases[] = {
	    {5121, false, {0, 0, 0, 0, 200, 0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 200, 0, 0, 0, 1, 0}},
	    {5121, true, {0, 0, 0, 0, 255, 0, 0, 0, 0, 51, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0.2, 0}},
	    {5120, false, {0, 0, 0, 0, 0x9C, 0, 0, 0, 0, 5, 0, 0}, {0, 0, 0, -100, 0, 0, 0, 5, 0}},
	    {5120, true, {0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0x80, 0, 0}, {0, 0, 0, -1, 0, 0, 0, -1, 0}},
	    {5123, true, join({i16(0, 0, 0), i16(-1, 0, 0), i16(0, 13107, 0)}), {0, 0, 0, 1, 0, 0, 0, 0.2, 0}},
	    {5122, false, join({i16(0, 0, 0), i16(-300, 0, 0), i16(0, 300, 0)}), {0, 0, 0, -300, 0, 0, 0, 300, 0}},
	    {5122, true, join({i16(0, 0, 0), i16(32767, 0, 0), i16(0, -32768, 0)}), {0, 0, 0, 1, 0, 0, 0, -1, 0}},
	};
	for (const Case &c : cases) {
		gltfw::Doc doc;
		uint32_t size = c.type == 5120 || c.type == 5121 ? 1 : 2;
		// Three corners per case, so this gives 12 / 3 = 4 for the byte types and 24 / 3 = 8 for
		// the shorts. Without the stride the reader would take the padding for components.
		uint32_t stride = c.bytes.size() / 3;
		size_t view = doc.add_view(c.bytes.data(), c.bytes.size(), stride);
		(void)size;
		doc.add_accessor(view, c.type, 3, "VEC3", c.normalized ? ",\"normalized\":true" : "");
		doc.add_mesh("{\"POSITION\":0}");
		doc.nodes.push_back("{\"mesh\":0}");
		// Core glTF allows only floats for POSITION. Listing the extension as required also shows
		// that the reader accepts it there.
		doc.extra = ",\"extensionsRequired\":[\"KHR_mesh_quantization\"]";
		Load load;
		load_memory(&load, doc.glb());
		ASSERT_NE(load.scene, nullptr) << c.type << ": " << load.message() << " " << load.detail();
		std::vector<Tri> tris = world_triangles(load.scene);
		ASSERT_EQ(tris.size(), 1u);
		// The tolerance demands division in double precision: 0.2 rounded to a float is already
		// off by about 3e-9.
		for (int k = 0; k < 9; k++) EXPECT_NEAR(tris[0][k], c.expected[k], 1e-12) << c.type << " " << c.normalized << " [" << k << "]";
	}
}

TEST(GltfReader, InterleavedAndSparseAccessors)
{
	// Position and normal interleaved in one view of stride 24; the second
	// accessor starts 12 bytes in.
	gltfw::Doc doc;
	// Six floats a vertex: the position, then the normal (0,0,1).
	std::vector<float> interleaved = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
	size_t view = doc.add_view(interleaved.data(), interleaved.size() * 4, 24);
	doc.add_accessor(view, 5126, 3, "VEC3");
	doc.add_accessor(view, 5126, 3, "VEC3", ",\"byteOffset\":12");
	// A sparse copy of the positions moving corner 2 to (0, 5, 0), over no
	// view at all for the normals' sake of showing zeros underneath.
	uint16_t sparse_index[1] = {2};
	float sparse_value[3] = {0, 5, 0};
	size_t iv = doc.add_view(sparse_index, 2), vv = doc.add_view(sparse_value, 12);
	// This is accessor 2. Its base is the interleaved view, read with the same stride of 24, so
	// corners 0 and 1 keep their values and corner 2 changes from (0,1,0) to (0,5,0).
	doc.accessors.push_back("{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"sparse\":{"
	                        "\"count\":1,\"indices\":{\"bufferView\":" + std::to_string(iv) +
	                        ",\"componentType\":5123},\"values\":{\"bufferView\":" + std::to_string(vv) + "}}}");
	doc.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1}},"
	                     "{\"attributes\":{\"POSITION\":2,\"NORMAL\":1}}]}");
	doc.nodes.push_back("{\"mesh\":0}");
	Load load;
	load_memory(&load, doc.glb());
	ASSERT_NE(load.scene, nullptr) << load.message() << " " << load.detail();
	expect_triangles(world_triangles(load.scene), {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0, 0, 5, 0}}, "interleaved, sparse");
	const orvo_mesh *mesh = load.scene->meshes[0];
	ASSERT_TRUE(mesh->vertex_normal.present);
	// Corners of both primitives are covered, since they share the normal accessor. If its
	// byteOffset were ignored the positions would be read instead, whose z is 0.
	for (size_t i = 0; i < mesh->num_indices; i++) EXPECT_EQ(mesh->vertex_normal[i].z, 1.0);
}

TEST(GltfReader, PrimitiveModesMakeFaces)
{
	struct Case {
		int mode;
		size_t faces, triangles, points, lines;
	};
	// Six vertices, not indexed.
	const Case cases[] = {
	    {0, 6, 0, 6, 0}, {1, 3, 0, 0, 3}, {2, 6, 0, 0, 6}, {3, 5, 0, 0, 5},
	    {4, 2, 2, 0, 0}, {5, 4, 4, 0, 0}, {6, 4, 4, 0, 0},
	};
	for (const Case &c : cases) {
		gltfw::Doc doc;
		doc.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0, 1, 2, 0}, "VEC3", 3);
		doc.add_mesh("{\"POSITION\":0}", -1, c.mode);
		doc.nodes.push_back("{\"mesh\":0}");
		Load load;
		load_memory(&load, doc.embedded());
		ASSERT_NE(load.scene, nullptr) << c.mode << ": " << load.message() << " " << load.detail();
		const orvo_mesh *mesh = load.scene->meshes[0];
		EXPECT_EQ(mesh->num_faces, c.faces) << "mode " << c.mode;
		EXPECT_EQ(mesh->num_triangles, c.triangles) << "mode " << c.mode;
		EXPECT_EQ(mesh->num_point_faces, c.points) << "mode " << c.mode;
		EXPECT_EQ(mesh->num_line_faces, c.lines) << "mode " << c.mode;
	}

	// Strips keep one winding: every triangle of a flat strip faces +Z.
	for (int mode : {5, 6}) {
		gltfw::Doc doc;
		// A strip must swap two corners in every second triangle. Vertices 1, 2, 3 here are (1,0),
		// (0,1), (1,1), which run clockwise when taken in that order.
		doc.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0, 1, 2, 0}, "VEC3", 3);
		// The fan needs points going counter-clockwise around its first one. Clearing the
		// accessors makes the new one number 0, the number the mesh below refers to; the view of
		// the strip stays behind unused.
		if (mode == 6) doc.accessors.clear(), doc.add_floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -1, 1, 0, -1, 0, 0}, "VEC3", 3);
		doc.add_mesh("{\"POSITION\":0}", -1, mode);
		doc.nodes.push_back("{\"mesh\":0}");
		Load load;
		load_memory(&load, doc.embedded());
		ASSERT_NE(load.scene, nullptr);
		for (const Tri &t : world_triangles(load.scene)) {
			// The z component of the cross product of the two edges leaving corner 0, positive
			// when the corners run counter-clockwise seen from +Z.
			double nz = (t[3] - t[0]) * (t[7] - t[1]) - (t[4] - t[1]) * (t[6] - t[0]);
			EXPECT_GT(nz, 0.0) << "mode " << mode;
		}
	}
}

TEST(GltfReader, OutOfRangeIndexGoesThroughTheIndexRepair)
{
	gltfw::Doc doc = gltfw::triangle_doc();
	uint32_t bad[3] = {0, 1, 7};
	// The indices follow the 36 bytes of positions. Replacing 12 bytes with 12 keeps every view's
	// offset and length right.
	doc.bin.replace(36, 12, (const char *)bad, 12);
	{
		Load load;
		load_memory(&load, doc.glb());
		ASSERT_NE(load.scene, nullptr);
		// Index 7 is clamped to 2, which is the index the triangle had before the edit. The
		// geometry can't show that a repair took place, so the warning below is what proves it.
		expect_triangles(world_triangles(load.scene), unit_triangle, "clamped to the last vertex");
		bool warned = false;
		for (const orvo_warning &w : load.scene->metadata.warning_list) warned |= w.kind == ORVO_WARN_INDEX_CLAMPED;
		EXPECT_TRUE(warned);
	}
	{
		orvo_load_options opts = {};
		opts.index_error_handling = ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING;
		Load load;
		load_memory(&load, doc.glb(), &opts);
		EXPECT_EQ(load.scene, nullptr);
		EXPECT_EQ(load.error.code, ORVO_ERROR_BAD_INDEX);
		// The bad index, then the highest one that three vertices allow.
		EXPECT_EQ(load.detail(), "7 (max 2)");
	}
}

TEST(GltfReader, MaterialsBecomeNodeMaterialsAndParts)
{
	gltfw::Doc doc;
	doc.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
	doc.materials = {"{\"name\":\"red\"}", "{\"name\":\"blue\"}"};
	// Slots follow first use, not the file's material list: the first primitive uses material 1,
	// so \"blue\" becomes slot 0 and \"red\" slot 1. The three faces then have slots 0, 1, 0,
	// which gives part 0 two faces.
	doc.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"material\":1},"
	                     "{\"attributes\":{\"POSITION\":0},\"material\":0},{\"attributes\":{\"POSITION\":0},\"material\":1}]}");
	doc.nodes = {"{\"children\":[1,2]}", "{\"mesh\":0}", "{\"mesh\":0}"};
	Load load;
	load_memory(&load, doc.glb());
	ASSERT_NE(load.scene, nullptr) << load.message() << " " << load.detail();
	ASSERT_EQ(load.scene->meshes.count, 1u) << "a mesh used by two nodes is one mesh";
	const orvo_mesh *mesh = load.scene->meshes[0];
	ASSERT_EQ(mesh->face_material.count, 3u);
	EXPECT_EQ(mesh->face_material[0], 0u);
	EXPECT_EQ(mesh->face_material[1], 1u);
	EXPECT_EQ(mesh->face_material[2], 0u);
	ASSERT_EQ(mesh->material_parts.count, 2u);
	EXPECT_EQ(mesh->material_parts[0].num_faces, 2u);
	size_t placed = 0;
	for (const orvo_node *node : load.scene->nodes) {
		// Passes over nodes without this mesh, such as the parent. The count checked after the
		// loop makes sure that the loop compared something.
		if (node->mesh != mesh) continue;
		placed++;
		ASSERT_EQ(node->materials.count, 2u);
		EXPECT_EQ(std::string(node->materials[0]->element.name.data), "blue");
		EXPECT_EQ(std::string(node->materials[1]->element.name.data), "red");
	}
	EXPECT_EQ(placed, 2u);

	// One material over every primitive (or none at all): each face is of
	// material 0, with or without parts, also in a mesh with more faces
	// than any other list of the scene.
	gltfw::Doc single;
	single.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0, 2, 1, 0}, "VEC3", 3);
	single.materials = {"{\"name\":\"only\"}"};
	single.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"mode\":5,\"material\":0},"
	                        "{\"attributes\":{\"POSITION\":0},\"material\":0}]}");
	// No material here at all, yet its faces are expected in slot 0 and, when parts are built, in
	// one part.
	single.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"mode\":5}]}");
	single.nodes = {"{\"children\":[1,2]}", "{\"mesh\":0}", "{\"mesh\":1}"};
	for (bool omit_parts : {false, true}) {
		SCOPED_TRACE(omit_parts ? "without parts" : "with parts");
		orvo_load_options opts = {};
		opts.omit_material_parts = omit_parts;
		Load one;
		load_memory(&one, single.glb(), &opts);
		ASSERT_NE(one.scene, nullptr) << one.message() << " " << one.detail();
		ASSERT_EQ(one.scene->meshes.count, 2u);
		const size_t faces[] = {6, 4}; // a strip of 6 corners and 2 triangles; the strip alone
		for (size_t m = 0; m < 2; m++) {
			const orvo_mesh *each = one.scene->meshes[m];
			ASSERT_EQ(each->faces.count, faces[m]);
			ASSERT_EQ(each->face_material.count, faces[m]);
			for (size_t f = 0; f < faces[m]; f++) EXPECT_EQ(each->face_material[f], 0u) << m << " " << f;
			// Leaving out the parts must not take the face materials with it, which is why those
			// are checked before this branch.
			if (omit_parts) {
				EXPECT_EQ(each->material_parts.count, 0u);
			} else {
				ASSERT_EQ(each->material_parts.count, 1u);
				EXPECT_EQ(each->material_parts[0].num_faces, faces[m]);
				ASSERT_EQ(each->material_parts[0].face_indices.count, faces[m]);
				// With a single material the part lists each face once, in order.
				for (size_t f = 0; f < faces[m]; f++) EXPECT_EQ(each->material_parts[0].face_indices[f], f);
			}
		}
	}
}

TEST(GltfReader, BaseColourIsTheMaterialsBaseColorFactor)
{
	gltfw::Doc doc;
	doc.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
	doc.materials = {"{\"name\":\"red\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.8,0.1,0.05,0.5]}}",
	                 "{\"name\":\"textured\",\"pbrMetallicRoughness\":{\"metallicFactor\":0}}", "{\"name\":\"bare\"}"};
	// The last primitive names no material, which is what brings the default one into the scene,
	// stored under the empty name in the map below.
	doc.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"material\":0},"
	                     "{\"attributes\":{\"POSITION\":0},\"material\":1},{\"attributes\":{\"POSITION\":0},\"material\":2},"
	                     "{\"attributes\":{\"POSITION\":0}}]}");
	doc.nodes = {"{\"mesh\":0}"};
	Load load;
	load_memory(&load, doc.glb());
	ASSERT_NE(load.scene, nullptr) << load.message() << " " << load.detail();
	std::map<std::string, const orvo_material *> by_name;
	for (const orvo_material *m : load.scene->materials) by_name[std::string(m->element.name.data, m->element.name.length)] = m;
	ASSERT_EQ(by_name.size(), 4u) << "three named materials and the default one";
	const orvo_prop *color = orvo_find_prop(&by_name["red"]->element.props, "baseColorFactor");
	ASSERT_NE(color, nullptr);
	// Compared exactly, so the number must get from the JSON to the property as a double: through
	// a float, 0.8 would turn into about 0.80000001.
	EXPECT_EQ(color->value_vec4.x, 0.8);
	EXPECT_EQ(color->value_vec4.y, 0.1);
	EXPECT_EQ(color->value_vec4.z, 0.05);
	EXPECT_EQ(color->value_vec4.w, 0.5);
	// No colour stated: no property, for a material with metal-roughness
	// values, one without, and the default material.
	for (const char *name : {"textured", "bare", ""}) {
		EXPECT_EQ(orvo_find_prop(&by_name[name]->element.props, "baseColorFactor"), nullptr) << name;
	}
}

// Column-major matrix of translation (tx, ty, tz) times rotation about Z
// by 90 degrees times scale (2, 3, 4).
const char *trs_matrix = "[0,2,0,0, -3,0,0,0, 0,0,4,0, 5,6,7,1]";

TEST(GltfReader, MatrixAndTrsPlaceNodesAlike)
{
	// Sine and cosine of 45 degrees: the quaternion (0, 0, s, s) turns by 90 degrees about Z.
	// std::to_string writes six decimals, 0.707107, so the one in the file is not exactly of unit
	// length.
	const double s = sqrt(0.5);
	const std::string trs = "\"translation\":[5,6,7],\"rotation\":[0,0," + std::to_string(s) + "," +
	                        std::to_string(s) + "],\"scale\":[2,3,4]";
	// (1,0,0) -> scaled (2,0,0) -> rotated (0,2,0) -> (5,8,7); (0,1,0) -> (0,3,0) -> (-3,0,0) -> (2,6,7).
	const std::vector<Tri> expected = {{5, 6, 7, 5, 8, 7, 2, 6, 7}};
	const std::string transforms[] = {"\"matrix\":" + std::string(trs_matrix), trs};
	for (const std::string &t : transforms) {
		gltfw::Doc doc = gltfw::triangle_doc();
		doc.nodes[0] = "{\"mesh\":0," + t + "}";
		Load load;
		load_memory(&load, doc.glb());
		ASSERT_NE(load.scene, nullptr) << load.message() << " " << load.detail();
		expect_triangles(world_triangles(load.scene), expected, t);
	}

	// A mirroring matrix keeps its corners too.
	gltfw::Doc doc = gltfw::triangle_doc();
	doc.nodes[0] = "{\"mesh\":0,\"matrix\":[-1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}";
	Load load;
	load_memory(&load, doc.glb());
	ASSERT_NE(load.scene, nullptr);
	// A negative determinant reverses the winding, but the corners are expected in the file's
	// order with only x negated, not swapped to undo the mirroring.
	expect_triangles(world_triangles(load.scene), {{0, 0, 0, -1, 0, 0, 0, 1, 0}}, "mirrored");

	// Children follow their parents.
	gltfw::Doc nested = gltfw::triangle_doc();
	nested.nodes = {"{\"translation\":[0,0,10],\"children\":[1]}", "{\"mesh\":0,\"scale\":[2,2,2]}"};
	Load nested_load;
	load_memory(&nested_load, nested.glb());
	ASSERT_NE(nested_load.scene, nullptr);
	// The child's scale applies first and the parent's translation after it: (1,0,0) becomes
	// (2,0,0), then (2,0,10). In the other order z would be 20.
	expect_triangles(world_triangles(nested_load.scene), {{0, 0, 10, 2, 0, 10, 0, 2, 10}}, "nested");
}

// Rotations of every kind, the poles included, place the corners where the
// quaternion itself puts them.
TEST(GltfReader, AnyRotationPlacesCornersExactly)
{
	// A fixed seed, so a failing rotation comes back on the next run.
	std::mt19937 random(7);
	std::uniform_real_distribution<double> unit(-1.0, 1.0);
	// Besides the identity and the half turns, the quarter turns about Y are the ones where Euler
	// angles with Y in the middle lose a degree of freedom.
	std::vector<std::array<double, 4>> quats = {
	    {0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, sqrt(0.5), 0, sqrt(0.5)}, {0, -sqrt(0.5), 0, sqrt(0.5)},
	    {0.5, 0.5, 0.5, 0.5}, {0.5, -0.5, 0.5, 0.5},
	};
	for (int i = 0; i < 40; i++) quats.push_back({unit(random), unit(random), unit(random), unit(random)});
	for (const auto &q0 : quats) {
		// The random components don't form a unit quaternion, and both the matrix formula below
		// and glTF's rotation property need one.
		double len = sqrt(q0[0] * q0[0] + q0[1] * q0[1] + q0[2] * q0[2] + q0[3] * q0[3]);
		double x = q0[0] / len, y = q0[1] / len, z = q0[2] / len, w = q0[3] / len;
		// The corners (1,0,0) and (0,1,0) rotated: the first two columns of
		// the quaternion's matrix.
		Tri expected = {0, 0, 0, 1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
		                2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)};
		char rotation[160];
		// 17 significant digits bring a double back exactly; fewer could use up the 1e-9
		// tolerance. A number takes at most 24 characters, so four with their punctuation fit the
		// buffer with room to spare.
		snprintf(rotation, sizeof(rotation), "[%.17g,%.17g,%.17g,%.17g]", x, y, z, w);
		gltfw::Doc doc = gltfw::triangle_doc();
		doc.nodes[0] = std::string("{\"mesh\":0,\"rotation\":") + rotation + "}";
		Load load;
		load_memory(&load, doc.glb());
		ASSERT_NE(load.scene, nullptr);
		std::vector<Tri> tris = world_triangles(load.scene);
		ASSERT_EQ(tris.size(), 1u);
		for (int k = 0; k < 9; k++) ASSERT_NEAR(tris[0][k], expected[k], 1e-9) << rotation << " [" << k << "]";
	}
}

TEST(GltfReader, DefaultSceneRule)
{
	// The triangle count tells which nodes were loaded: 1 is node 0 alone, 2 is node 1 with its
	// child, and 3 is both roots with the child.
	struct Case {
		const char *name;
		std::string scene, scenes;
		size_t triangles;
	};
	// Nodes 0 and 1 are roots with the triangle; node 2 is node 1's child.
	const Case cases[] = {
	    {"scene chooses", "1", "[{\"nodes\":[0]},{\"nodes\":[1]}]", 2},
	    {"first scene without scene", "", "[{\"nodes\":[0]},{\"nodes\":[1]}]", 1},
	    {"every root without scenes", "", "[]", 3},
	};
	for (const Case &c : cases) {
		gltfw::Doc doc = gltfw::triangle_doc();
		doc.nodes = {"{\"mesh\":0}", "{\"mesh\":0,\"children\":[2]}", "{\"mesh\":0}"};
		doc.scene = c.scene;
		doc.scenes = c.scenes;
		Load load;
		load_memory(&load, doc.glb());
		ASSERT_NE(load.scene, nullptr) << c.name << ": " << load.message() << " " << load.detail();
		EXPECT_EQ(world_triangles(load.scene).size(), c.triangles) << c.name;
	}
}

TEST(GltfReader, GpuInstancingPlacesEveryInstance)
{
	gltfw::Doc doc = gltfw::triangle_doc();
	// One entry per instance in each accessor, so the scale of 2 belongs to the instance at x =
	// 10.
	size_t translations = doc.add_floats({0, 0, 0, 10, 0, 0, 20, 0, 0}, "VEC3", 3);
	size_t scales = doc.add_floats({1, 1, 1, 2, 2, 2, 1, 1, 1}, "VEC3", 3);
	doc.nodes[0] = "{\"mesh\":0,\"translation\":[0,1,0],\"extensions\":{\"EXT_mesh_gpu_instancing\":{\"attributes\":{"
	               "\"TRANSLATION\":" + std::to_string(translations) + ",\"SCALE\":" + std::to_string(scales) + "}}}}";
	Load load;
	load_memory(&load, doc.glb());
	ASSERT_NE(load.scene, nullptr) << load.message() << " " << load.detail();
	// An instance's own scale and translation apply before the node's. For the second one, corner
	// (1,0,0) goes to (2,0,0), then (12,0,0), and the node lifts it to (12,1,0).
	expect_triangles(world_triangles(load.scene),
	                 {{0, 1, 0, 1, 1, 0, 0, 2, 0}, {10, 1, 0, 12, 1, 0, 10, 3, 0}, {20, 1, 0, 21, 1, 0, 20, 2, 0}},
	                 "instances");
}

TEST(GltfReader, FrameIsMetresYUp)
{
	Load load;
	load_memory(&load, gltfw::triangle_doc().glb());
	ASSERT_NE(load.scene, nullptr);
	const orvo_scene_settings &s = load.scene->file_settings;
	EXPECT_EQ(s.meters_per_unit, 1.0);
	EXPECT_EQ(s.file_axes.coord_axis, ORVO_AXIS_POSITIVE_X);
	EXPECT_EQ(s.file_axes.up_axis, ORVO_AXIS_POSITIVE_Y);
	EXPECT_EQ(s.file_axes.front_axis, ORVO_AXIS_POSITIVE_Z);

	// Converted to Z-up, the Y-up triangle stands in the XZ plane.
	orvo_load_options opts = {};
	// The conversion shows in the world positions: (0,1,0), up in the file, comes out as (0,0,1).
	opts.output_axes = orvo_axes_right_handed_z_up;
	Load z_up;
	load_memory(&z_up, gltfw::triangle_doc().glb(), &opts);
	ASSERT_NE(z_up.scene, nullptr);
	expect_triangles(world_triangles(z_up.scene), {{0, 0, 0, 1, 0, 0, 0, 0, 1}}, "z-up");
}

TEST(GltfReader, DetectionByContentAndName)
{
	struct Case {
		const char *name;
		std::string bytes;
		const char *source_name;
		bool gltf;
	};
	std::string json = gltfw::triangle_doc().embedded();
	// By content, \"asset\" counts only as a key of the outermost object, wherever it stands there
	// and with a byte order mark or spaces around it. The same word in a nested object, inside a
	// string or as a value must not count. By name, the extension is matched in any case, and a
	// dot in a folder's name doesn't get in the way.
	const Case cases[] = {
	    {"GLB header, any name", gltfw::triangle_doc().glb(), "model.bin", true},
	    {"JSON with asset first", json, "model.txt", true},
	    {"JSON with asset later, spaced", "\xEF\xBB\xBF  {\n \"scene\" : 0, \"x\": {\"asset\": 1},\n \"asset\"\t: {}}", "m", true},
	    {"asset only nested", "{\"x\": {\"asset\": {}}, \"y\": \"\\\"asset\\\":\"}", "m.dat", false},
	    {"asset as a value", "{\"name\": \"asset\"}", "m.dat", false},
	    {"unknown bytes named .GLB", "\x01\x02\x03 nothing", "Model.GLB", true},
	    {"unknown bytes named .gltf", "\x01\x02\x03 nothing", "a.b/model.gltf", true},
	};
	for (const Case &c : cases) {
		orvo_load_options opts = {};
		opts.source_name = orvo_string{c.source_name, strlen(c.source_name)};
		Load load;
		load_memory(&load, c.bytes, &opts);
		// Some of these inputs are recognized as glTF and then fail to load, so a missing scene
		// alone says nothing. Any failure other than the one for an unrecognized format is counted
		// as taken for glTF.
		bool as_gltf = load.scene ? load.scene->metadata.file_format == ORVO_FILE_FORMAT_GLTF
		                          : load.message() != "Unrecognized file format";
		EXPECT_EQ(as_gltf, c.gltf) << c.name << ": " << load.message();
	}
}

} // namespace
