// Loads that leave out stored normals, tangents, texture coordinates and
// colours (`skip_vertex_attributes`), in every format: the shape (positions,
// faces, corner indices, materials) is the plain load's, the attributes are
// gone, data that only they use is not checked, and everything the shape
// uses is checked as before. The converter writes the same STL bytes either
// way.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/stl_writer.h"
#include "app/tessaro.h"
#include "fbx_content_fixtures.h"
#include "gltf_writer.h"
#include "orvo/orvo.h"
#include "test_converter_util.h"
#include "test_pools.h"

using fbxw::Node;
using fbxw::node;
using fx::bin_name;

namespace {

// -- Loading and comparing ------------------------------------------------------------

struct loaded {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	loaded() = default;
	loaded(const loaded &) = delete;
	loaded &operator=(const loaded &) = delete;
	~loaded() { orvo_free_scene(scene); }
	std::string message() const { return error.message.data ? std::string(error.message.data, error.message.length) : ""; }
	std::string detail() const { return std::string(error.detail, error.detail_length); }
};

// Loads `bytes` from memory under `name` (which tells the format where the
// contents do not), with or without vertex attributes.
void load(loaded *out, const std::string &bytes, const char *name, bool skip, orvo_load_options opts = {})
{
	opts.skip_vertex_attributes = skip;
	opts.source_name = orvo_string{name, strlen(name)};
	// An exact heap copy: a read past the end shows in the sanitizer build.
	std::vector<char> exact(bytes.begin(), bytes.end());
	out->scene = orvo_load_memory(exact.data(), exact.size(), &opts, &out->error);
}

void append_real(std::string *out, double v)
{
	char text[40];
	snprintf(text, sizeof(text), " %.17g", v);
	*out += text;
}

// Everything of the scene's meshes that the option must leave alone: the
// faces, each corner's position and index, the face materials and the
// materials' names, per mesh in scene order.
std::string shape_of(const orvo_scene *scene)
{
	std::string out;
	for (const orvo_mesh *mesh : scene->meshes) {
		out += "mesh \"" + std::string(mesh->element.name.data, mesh->element.name.length) + "\"\n";
		for (size_t f = 0; f < mesh->faces.count; f++) {
			const orvo_face &face = mesh->faces[f];
			out += " face";
			if (f < mesh->face_material.count) out += " material " + std::to_string(mesh->face_material[f]);
			out += ":";
			for (uint32_t c = 0; c < face.num_indices; c++) {
				uint32_t corner = face.first_index + c;
				out += " [" + std::to_string(mesh->vertex_position.indices[corner]) + "]";
				orvo_vec3 p = mesh->vertex_position[corner];
				append_real(&out, p.x);
				append_real(&out, p.y);
				append_real(&out, p.z);
			}
			out += "\n";
		}
		for (const orvo_material *material : mesh->materials) {
			out += " uses \"" + std::string(material->element.name.data, material->element.name.length) + "\"\n";
		}
	}
	return out;
}

// Which stored vertex attributes a mesh has.
enum attrib_bits : uint32_t {
	HAS_NORMAL = 1u << 0,
	HAS_UV = 1u << 1,
	HAS_TANGENT = 1u << 2,
	HAS_BINORMAL = 1u << 3,
	HAS_COLOR = 1u << 4,
};

uint32_t attributes_of(const orvo_mesh *mesh)
{
	uint32_t bits = 0;
	if (mesh->vertex_normal.present) bits |= HAS_NORMAL;
	if (mesh->vertex_uv.present || mesh->uv_sets.count > 0) bits |= HAS_UV;
	if (mesh->vertex_tangent.present) bits |= HAS_TANGENT;
	if (mesh->vertex_binormal.present) bits |= HAS_BINORMAL;
	if (mesh->vertex_color.present || mesh->color_sets.count > 0) bits |= HAS_COLOR;
	return bits;
}

size_t count_faces(const orvo_scene *scene)
{
	size_t n = 0;
	for (const orvo_mesh *mesh : scene->meshes) n += mesh->faces.count;
	return n;
}

// -- FBX fixtures ---------------------------------------------------------------------

// Two quads with every kind of stored attribute and a material each.
const std::vector<double> two_quads = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0};
const std::vector<int32_t> two_quads_indices = {0, 1, 2, -4, 1, 4, 5, -3};

std::vector<double> repeat(const std::vector<double> &value, size_t times)
{
	std::vector<double> out;
	for (size_t i = 0; i < times; i++) out.insert(out.end(), value.begin(), value.end());
	return out;
}

Node layer_entry(const char *type)
{
	return node("LayerElement", {}, {node("Type", {fbxw::S(type)}), node("TypedIndex", {fbxw::I(0)})});
}

// The layers of the quads: normals, binormals and tangents per corner,
// texture coordinates through an index, colours per vertex, and the face
// materials. `normals` replaces the normals' array values (for damaged
// fixtures).
std::vector<Node> quad_layers(fbxw::Value normals)
{
	std::vector<Node> normal_children = {node("MappingInformationType", {fbxw::S("ByPolygonVertex")}),
	                                     node("ReferenceInformationType", {fbxw::S("Direct")}),
	                                     node("Normals", {std::move(normals)})};
	return {
	    node("LayerElementNormal", {fbxw::I(0)}, normal_children),
	    fx::layer("LayerElementBinormal", "ByPolygonVertex", "Binormals", repeat({0, 1, 0}, 8)),
	    fx::layer("LayerElementTangent", "ByPolygonVertex", "Tangents", repeat({1, 0, 0}, 8)),
	    fx::layer("LayerElementUV", "ByPolygonVertex", "UV", {0, 0, 1, 0, 1, 1, 0, 1}, "UVIndex",
	              {0, 1, 2, 3, 1, 0, 3, 2}),
	    fx::layer("LayerElementColor", "ByVertice", "Colors", repeat({1, 0, 0, 1}, 6)),
	    node("LayerElementMaterial", {fbxw::I(0)},
	         {node("MappingInformationType", {fbxw::S("ByPolygon")}),
	          node("ReferenceInformationType", {fbxw::S("IndexToDirect")}),
	          node("Materials", {fbxw::array<int32_t>('i', {0, 1})})}),
	    // Tangents and binormals belong to the UV set of their layer.
	    node("Layer", {fbxw::I(0)},
	         {layer_entry("LayerElementNormal"), layer_entry("LayerElementUV"), layer_entry("LayerElementBinormal"),
	          layer_entry("LayerElementTangent"), layer_entry("LayerElementColor"),
	          layer_entry("LayerElementMaterial")}),
	};
}

fbxw::Value good_normals() { return fbxw::array<double>('d', repeat({0, 0, 1}, 8)); }

// The top-level records of a version 7400 file with the quads under one
// model and two materials.
std::vector<Node> fbx7_document(std::vector<Node> layers, std::vector<double> positions = two_quads)
{
	Node objects = node("Objects", {},
	                    {fx::mesh7(300, "Quads", positions, two_quads_indices, std::move(layers)),
	                     fx::model7(200, "Quads"),
	                     node("Material", {fbxw::L(400), fbxw::S(bin_name("Red", "Material")), fbxw::S("")}),
	                     node("Material", {fbxw::L(401), fbxw::S(bin_name("Blue", "Material")), fbxw::S("")})});
	Node connections =
	    node("Connections", {}, {fx::oo(200, 0), fx::oo(300, 200), fx::oo(400, 200), fx::oo(401, 200)});
	return {fbxw::header_extension_7400(), fbxw::y_up_settings(), objects, connections};
}

std::string fbx_binary(const std::vector<Node> &top, uint32_t version = 7400)
{
	fbxw::BinaryOptions opts;
	opts.version = version;
	fbxw::Bytes bytes = fbxw::write_binary(top, opts);
	return std::string(bytes.begin(), bytes.end());
}

// -- The text encoding of the same records.

// Text values: object names "Name\0\1Class" become "Class::Name"; values of
// code '?' are written as they are (damaged numbers).
std::string ascii_string(const fbxw::Value &v)
{
	std::string s(v.payload.begin(), v.payload.end());
	size_t separator = s.find(std::string("\0\1", 2));
	if (separator != std::string::npos) s = s.substr(separator + 2) + "::" + s.substr(0, separator);
	return "\"" + s + "\"";
}

template <typename T> std::string ascii_numbers(const fbxw::Value &v)
{
	std::string out;
	size_t count = v.payload.size() / sizeof(T);
	for (size_t i = 0; i < count; i++) {
		T x;
		memcpy(&x, v.payload.data() + i * sizeof(T), sizeof(T));
		char text[40];
		if constexpr ((T)0.5 != 0) {
			snprintf(text, sizeof(text), "%.17g", (double)x);
		} else {
			snprintf(text, sizeof(text), "%lld", (long long)x);
		}
		out += (i > 0 ? "," : "") + std::string(text);
	}
	return out;
}

std::string ascii_value(const fbxw::Value &v)
{
	std::string numbers;
	switch (v.code) {
	case 'S': return ascii_string(v);
	case '?': return std::string(v.payload.begin(), v.payload.end());
	case 'i':
	case 'I': numbers = ascii_numbers<int32_t>(v); break;
	case 'l':
	case 'L': numbers = ascii_numbers<int64_t>(v); break;
	default: numbers = ascii_numbers<double>(v); break;
	}
	if (!v.is_array) return numbers;
	return "*" + std::to_string(v.count) + " {\n a: " + numbers + "\n}";
}

void write_ascii_node(std::string *out, const Node &n, int depth)
{
	out->append((size_t)depth, '\t');
	*out += n.name + ": ";
	for (size_t i = 0; i < n.values.size(); i++) *out += (i > 0 ? ", " : "") + ascii_value(n.values[i]);
	if (n.children.empty() && !n.force_terminator) {
		*out += "\n";
		return;
	}
	*out += " {\n";
	for (const Node &c : n.children) write_ascii_node(out, c, depth + 1);
	out->append((size_t)depth, '\t');
	*out += "}\n";
}

std::string fbx_ascii(const std::vector<Node> &top, const char *version_comment = "; FBX 7.4.0 project file\n")
{
	std::string text = version_comment;
	for (const Node &n : top) write_ascii_node(&text, n, 0);
	return text;
}

// A value written into the text as it is.
fbxw::Value raw_text(const std::string &text)
{
	fbxw::Value v;
	v.code = '?';
	v.payload.assign(text.begin(), text.end());
	return v;
}

// A version 6100 text file: the geometry inside its model, objects and
// connections by name.
std::string fbx6_text(const std::string &normals)
{
	return "; FBX 6.1.0 project file\n"
	       "FBXHeaderExtension:  {\n FBXHeaderVersion: 1003\n FBXVersion: 6100\n}\n"
	       "Objects:  {\n"
	       " Model: \"Model::Tri\", \"Mesh\" {\n"
	       "  Version: 232\n"
	       "  Vertices: 0,0,0,1,0,0,0,1,0,1,1,0\n"
	       "  PolygonVertexIndex: 0,1,-3,1,3,-3\n"
	       "  LayerElementNormal: 0 {\n"
	       "   MappingInformationType: \"ByPolygonVertex\"\n"
	       "   ReferenceInformationType: \"Direct\"\n"
	       "   Normals: " + normals + "\n"
	       "  }\n"
	       "  LayerElementUV: 0 {\n"
	       "   MappingInformationType: \"ByPolygonVertex\"\n"
	       "   ReferenceInformationType: \"IndexToDirect\"\n"
	       "   UV: 0,0,1,0,0,1\n"
	       "   UVIndex: 0,1,2,1,0,2\n"
	       "  }\n"
	       "  LayerElementMaterial: 0 {\n"
	       "   MappingInformationType: \"ByPolygon\"\n"
	       "   ReferenceInformationType: \"IndexToDirect\"\n"
	       "   Materials: 1,0\n"
	       "  }\n"
	       " }\n"
	       " Material: \"Material::Red\", \"\" {\n }\n"
	       " Material: \"Material::Blue\", \"\" {\n }\n"
	       "}\n"
	       "Connections:  {\n"
	       " Connect: \"OO\", \"Model::Tri\", \"Model::Scene\"\n"
	       " Connect: \"OO\", \"Material::Red\", \"Model::Tri\"\n"
	       " Connect: \"OO\", \"Material::Blue\", \"Model::Tri\"\n"
	       "}\n";
}
const std::string fbx6_normals = "0,0,1,0,0,1,0,0,1,0,0,1,0,0,1,0,0,1";

// A version 5800 binary file: a model that carries its geometry, normals
// per vertex, the one UV set of these files and per-face materials.
std::string fbx5_binary(fbxw::Value normals)
{
	std::vector<Node> parts = {
	    node("Type", {fbxw::S("Mesh")}),
	    fx::vertices({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}),
	    fx::polygon_indices({0, 1, -3, 1, 3, -3}),
	    node("Normals", {std::move(normals)}),
	    node("GeometryUVInfo", {},
	         {node("MappingInformationType", {fbxw::S("ByPolygonVertex")}),
	          node("TextureUV", {fbxw::array<double>('d', {0, 0, 1, 0, 0, 1})}),
	          node("TextureUVVerticeIndex", {fbxw::array<int32_t>('i', {0, 1, 2, 1, 0, 2})})}),
	    node("MaterialAssignation", {fbxw::S("ByPolygon")}),
	    node("Material", {fbxw::S(bin_name("Red", "Material"))}),
	    node("Material", {fbxw::S(bin_name("Blue", "Material"))}),
	    node("Materials", {fbxw::array<int32_t>('i', {1, 0})}),
	};
	std::vector<Node> top = {
	    node("FBXHeaderExtension", {}, {node("FBXHeaderVersion", {fbxw::I(1002)}), node("FBXVersion", {fbxw::I(5800)})}),
	    node("Model", {fbxw::S(bin_name("Tri", "Model"))}, std::move(parts)),
	};
	return fbx_binary(top, 5800);
}

// A compressed array whose compressed bytes are not a zlib stream.
fbxw::Value broken_compressed_normals()
{
	fbxw::Value v = fbxw::array<double>('d', repeat({0, 0, 1}, 8), true);
	v.use_raw_payload = true;
	v.raw_payload = fbxw::Bytes(40, 0xA5);
	return v;
}

// -- OBJ fixtures -----------------------------------------------------------------------

// Two objects with colours after the positions, texture coordinates and
// normals, corners of every spelling (v, v/vt, v//vn, v/vt/vn, relative),
// two materials. `vertex_lines` replaces the lines of the first object's
// texture coordinates and normals.
std::string obj_text(const std::string &attribute_lines = "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 -1\n",
                     const std::string &first_face = "f 1/1/1 2/2/1 3/3/1 4/1/1\n")
{
	return "o first\n"
	       "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0 1 1 1\n" +
	       attribute_lines +
	       "usemtl red\n" + first_face +
	       "usemtl blue\n"
	       "f 2//2 3//2 -1//2\n"
	       "o second\n"
	       "v 2 0 0\nv 3 0 0\nv 3 1 0\n"
	       "# MRGB ff00ff00ff0000ff\n"
	       "vt 0.5 0.5\nvn 1 0 0\n"
	       "usemtl red\n"
	       "f 5/4 6/4 7/4\n"
	       "f -3/-1/-1 -2/-1/-1 -1/-1/-1\n";
}

// -- glTF fixtures ------------------------------------------------------------------------

// Two primitives of two materials over four vertices with normals,
// tangents, two texture coordinate sets and colours. `damage` may change
// the document before it is finished.
template <typename Damage> gltfw::Doc gltf_doc(Damage damage)
{
	gltfw::Doc d;
	size_t pos = d.add_floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3", 3);
	size_t normal = d.add_floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
	size_t tangent = d.add_floats({1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1}, "VEC4", 4);
	size_t uv0 = d.add_floats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2", 2);
	size_t uv1 = d.add_floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2", 2);
	size_t color = d.add_floats({1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1}, "VEC4", 4);
	size_t first = d.add_indices({0, 1, 2});
	size_t second = d.add_indices({0, 2, 3});
	std::string attributes = "{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" + std::to_string(normal) +
	                         ",\"TANGENT\":" + std::to_string(tangent) + ",\"TEXCOORD_0\":" + std::to_string(uv0) +
	                         ",\"TEXCOORD_1\":" + std::to_string(uv1) + ",\"COLOR_0\":" + std::to_string(color) + "}";
	d.materials = {"{\"name\":\"red\"}", "{\"name\":\"blue\"}"};
	d.meshes.push_back("{\"name\":\"quad\",\"primitives\":[{\"attributes\":" + attributes + ",\"indices\":" +
	                   std::to_string(first) + ",\"material\":1},{\"attributes\":" + attributes + ",\"indices\":" +
	                   std::to_string(second) + ",\"material\":0}]}");
	d.nodes.push_back("{\"mesh\":0}");
	damage(d);
	return d;
}
gltfw::Doc gltf_doc()
{
	return gltf_doc([](gltfw::Doc &) {});
}

// Accessor `index` of the document made to count more values than its
// buffer view holds.
void overrun_accessor(gltfw::Doc &d, size_t index, size_t count)
{
	std::string &a = d.accessors[index];
	size_t at = a.find("\"count\":");
	size_t end = a.find(',', at);
	a.replace(at, end - at, "\"count\":" + std::to_string(count));
}

// Accessors in the order gltf_doc adds them.
enum gltf_accessor : size_t { ACC_POSITION, ACC_NORMAL, ACC_TANGENT, ACC_UV0, ACC_UV1, ACC_COLOR };

// -- Every format, with and without attributes ------------------------------------------------

struct format_case {
	const char *what;
	const char *name;  // the name it is loaded under
	std::string bytes;
	uint32_t attributes; // what a plain load must find in some mesh
};

std::vector<format_case> format_cases()
{
	gltfw::Doc doc = gltf_doc();
	return {
	    {"FBX binary", "model.fbx", fbx_binary(fbx7_document(quad_layers(good_normals()))),
	     HAS_NORMAL | HAS_UV | HAS_TANGENT | HAS_BINORMAL | HAS_COLOR},
	    {"FBX text", "model.fbx", fbx_ascii(fbx7_document(quad_layers(good_normals()))),
	     HAS_NORMAL | HAS_UV | HAS_TANGENT | HAS_BINORMAL | HAS_COLOR},
	    {"FBX 6100 text", "model.fbx", fbx6_text(fbx6_normals), HAS_NORMAL | HAS_UV},
	    {"FBX 5800 binary", "model.fbx", fbx5_binary(fbxw::array<double>('d', repeat({0, 0, 1}, 4))),
	     HAS_NORMAL | HAS_UV},
	    {"OBJ", "model.obj", obj_text(), HAS_NORMAL | HAS_UV | HAS_COLOR},
	    {"glTF binary", "model.glb", doc.glb(), HAS_NORMAL | HAS_UV | HAS_COLOR},
	    {"glTF text", "model.gltf", doc.embedded(), HAS_NORMAL | HAS_UV | HAS_COLOR},
	};
}

TEST(SkipVertexAttributes, ShapeStaysAndAttributesGo)
{
	for (const format_case &c : format_cases()) {
		SCOPED_TRACE(c.what);
		loaded plain, skipped;
		load(&plain, c.bytes, c.name, false);
		load(&skipped, c.bytes, c.name, true);
		ASSERT_TRUE(plain.scene) << plain.message() << " " << plain.detail();
		ASSERT_TRUE(skipped.scene) << skipped.message() << " " << skipped.detail();

		EXPECT_GE(count_faces(plain.scene), 2u);
		EXPECT_EQ(shape_of(skipped.scene), shape_of(plain.scene));
		uint32_t found = 0;
		for (const orvo_mesh *mesh : plain.scene->meshes) found |= attributes_of(mesh);
		EXPECT_EQ(found, c.attributes) << "the fixture's attributes";
		for (const orvo_mesh *mesh : skipped.scene->meshes) EXPECT_EQ(attributes_of(mesh), 0u);
		EXPECT_FALSE(plain.scene->metadata.skipped_vertex_attributes);
		EXPECT_TRUE(skipped.scene->metadata.skipped_vertex_attributes);

		// Normals computed from the shape are still made on request.
		orvo_load_options computed = {};
		computed.compute_missing_normals = true;
		loaded with_computed;
		load(&with_computed, c.bytes, c.name, true, computed);
		ASSERT_TRUE(with_computed.scene) << with_computed.message() << " " << with_computed.detail();
		for (const orvo_mesh *mesh : with_computed.scene->meshes) {
			EXPECT_EQ(attributes_of(mesh), (uint32_t)HAS_NORMAL);
			EXPECT_EQ(mesh->vertex_normal.indices.count, mesh->vertex_position.indices.count);
		}
	}
}

// Data that only the attributes use is not read, so its damage cannot
// fail a load that leaves them out; the shape is that of the undamaged
// file.
TEST(SkipVertexAttributes, DamagedAttributeDataFailsOnlyWhenRead)
{
	orvo_load_options abort_on_bad_index = {};
	abort_on_bad_index.index_error_handling = ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING;
	struct damage_case {
		const char *what;
		const char *name;
		std::string damaged;
		std::string intact;
		orvo_load_options opts;
	};
	std::vector<Node> good = fbx7_document(quad_layers(good_normals()));
	gltfw::Doc doc = gltf_doc();
	const damage_case cases[] = {
	    {"FBX text, a bad number among the normals", "model.fbx",
	     fbx_ascii(fbx7_document(quad_layers(raw_text("*24 {\n a: 0,0,1,0,0,1,0,0,3.1+e2,0,0,1,0,0,1,0,0,1,0,0,1,0,0,1\n}")))),
	     fbx_ascii(good), {}},
	    {"FBX 6100 text, a bad number in a plain list of normals", "model.fbx",
	     fbx6_text("0,0,1,0,0,1,0,0,1e+e,0,0,1,0,0,1,0,0,1"), fbx6_text(fbx6_normals), {}},
	    {"FBX binary, normals that do not inflate", "model.fbx",
	     fbx_binary(fbx7_document(quad_layers(broken_compressed_normals()))), fbx_binary(good), {}},
	    {"FBX 5800 binary, normals that do not inflate", "model.fbx", fbx5_binary(broken_compressed_normals()),
	     fbx5_binary(fbxw::array<double>('d', repeat({0, 0, 1}, 4))), {}},
	    {"OBJ, a bad number in a normal", "model.obj",
	     obj_text("vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 -1x\n"), obj_text(), {}},
	    {"OBJ, a texture coordinate of one number", "model.obj",
	     obj_text("vt 0 0\nvt 1\nvt 1 1\nvn 0 0 1\nvn 0 0 -1\n"), obj_text(), {}},
	    {"OBJ, a bad number in a colour", "model.obj",
	     obj_text("v 5 5 5 0.5 y 0.5\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 -1\n"),
	     obj_text("v 5 5 5\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 -1\n"), {}},
	    {"OBJ, a texture coordinate index past the records", "model.obj",
	     obj_text("vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 -1\n", "f 1/1/1 2/2/1 3/30/1 4/1/1\n"),
	     obj_text(), abort_on_bad_index},
	    {"OBJ, a normal index too large for 64 bits", "model.obj",
	     obj_text("vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 -1\n", "f 1/1/1 2/2/99999999999999999999999 3/3/1 4/1/1\n"),
	     obj_text(), {}},
	    {"glTF binary, normals past their buffer view", "model.glb",
	     gltf_doc([](gltfw::Doc &d) { overrun_accessor(d, ACC_NORMAL, 400); }).glb(), doc.glb(), {}},
	    {"glTF text, fewer texture coordinates than vertices", "model.gltf",
	     gltf_doc([](gltfw::Doc &d) { overrun_accessor(d, ACC_UV1, 3); }).embedded(), doc.embedded(), {}},
	    {"glTF binary, colours of an accessor that does not exist", "model.glb",
	     gltf_doc([](gltfw::Doc &d) {
		     std::string &mesh = d.meshes[0];
		     size_t at = mesh.find("\"COLOR_0\":");
		     mesh.replace(at, strlen("\"COLOR_0\":5"), "\"COLOR_0\":99");
	     }).glb(),
	     doc.glb(), {}},
	};
	for (const damage_case &c : cases) {
		SCOPED_TRACE(c.what);
		loaded plain;
		load(&plain, c.damaged, c.name, false, c.opts);
		EXPECT_FALSE(plain.scene) << "the damage must fail a load that reads the attributes";
		EXPECT_FALSE(plain.message().empty());

		loaded skipped, intact;
		load(&skipped, c.damaged, c.name, true, c.opts);
		load(&intact, c.intact, c.name, true, c.opts);
		ASSERT_TRUE(skipped.scene) << skipped.message() << " " << skipped.detail();
		ASSERT_TRUE(intact.scene) << intact.message() << " " << intact.detail();
		EXPECT_GE(count_faces(skipped.scene), 2u);
		EXPECT_EQ(shape_of(skipped.scene), shape_of(intact.scene));
		for (const orvo_mesh *mesh : skipped.scene->meshes) EXPECT_EQ(attributes_of(mesh), 0u);
	}
}

// What the shape uses is checked exactly as before: the same failure,
// message, code and detail (line numbers included) with and without the
// option.
TEST(SkipVertexAttributes, DamagedShapeFailsAlike)
{
	orvo_load_options abort_on_bad_index = {};
	abort_on_bad_index.index_error_handling = ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING;
	const std::string attribute_lines = "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 -1\n";
	struct damage_case {
		const char *what;
		const char *name;
		std::string bytes;
		orvo_load_options opts;
	};
	const damage_case cases[] = {
	    {"OBJ, a bad number in a position", "model.obj", obj_text("v 1 2x 3\n" + attribute_lines), {}},
	    {"OBJ, a position of two numbers", "model.obj", obj_text("v 1 2\n" + attribute_lines), {}},
	    {"OBJ, a position index past the records", "model.obj",
	     obj_text(attribute_lines, "f 1/1/1 2/2/1 30/3/1 4/1/1\n"), abort_on_bad_index},
	    {"OBJ, a position index too large for 64 bits", "model.obj",
	     obj_text(attribute_lines, "f 1/1/1 99999999999999999999999/2/1 3/3/1\n"), {}},
	    {"OBJ, a relative position index before the first record", "model.obj",
	     obj_text(attribute_lines, "f 1/1/1 -9/2/1 3/3/1\n"), abort_on_bad_index},
	    {"FBX text, a bad number among the positions", "model.fbx",
	     fbx_ascii({fbxw::header_extension_7400(), fbxw::y_up_settings(),
	                node("Objects", {},
	                     {node("Geometry", {fbxw::L(300), fbxw::S(bin_name("Quads", "Geometry")), fbxw::S("Mesh")},
	                           {node("Vertices", {raw_text("*6 {\n a: 0,0,0,1,x0,0\n}")}),
	                            fx::polygon_indices({0, 1, -3})})})}),
	     {}},
	    {"glTF binary, positions past their buffer view", "model.glb",
	     gltf_doc([](gltfw::Doc &d) { overrun_accessor(d, ACC_POSITION, 400); }).glb(), {}},
	};
	for (const damage_case &c : cases) {
		SCOPED_TRACE(c.what);
		loaded plain, skipped;
		load(&plain, c.bytes, c.name, false, c.opts);
		load(&skipped, c.bytes, c.name, true, c.opts);
		EXPECT_FALSE(plain.scene);
		EXPECT_FALSE(skipped.scene);
		EXPECT_FALSE(plain.message().empty());
		EXPECT_EQ(skipped.message(), plain.message());
		EXPECT_EQ(skipped.error.code, plain.error.code);
		EXPECT_EQ(skipped.detail(), plain.detail());
	}
}

// -- OBJ: the quick line reader and the worker tasks -----------------------------------

// `objects` objects, each a run of `records` positions, texture coordinates
// and normals, and quads over them (absolute and relative corners). Every
// 997th record is one the quick reader leaves to the general one (a
// colour, an exponent, a continued line, a comment); `damage` replaces
// position record `damage_record` of object 1 and `*damage_line` receives
// its line number.
std::string long_obj(uint32_t objects, uint32_t records, const std::string &damage = "", uint32_t damage_record = 0,
                     uint64_t *damage_line = nullptr)
{
	std::string text;
	uint64_t line = 0;
	auto put = [&](const std::string &l, uint64_t lines = 1) {
		text += l;
		text += '\n';
		line += lines;
	};
	uint32_t side = 1;
	while ((side + 1) * (side + 1) <= records) side++;
	char buf[128];
	for (uint32_t o = 0; o < objects; o++) {
		put("o part" + std::to_string(o));
		for (uint32_t i = 0; i < records; i++) {
			double x = (double)(i % side) + 0.125 * o, y = (double)(i / side) * 0.5;
			if (o == 1 && i == damage_record && !damage.empty()) {
				put(damage);
				if (damage_line) *damage_line = line;
			} else if (i % 997 == 500) {
				snprintf(buf, sizeof(buf), "v %.6f %.6f 1e-1 0.5 0.25 1", x, y);
				put(buf);
			} else {
				snprintf(buf, sizeof(buf), "v %.6f %.6f %.6f", x, y, 0.001 * i);
				put(buf);
			}
		}
		for (uint32_t i = 0; i < records; i++) {
			if (i % 997 == 300) put("# a comment among the texture coordinates");
			snprintf(buf, sizeof(buf), i % 997 == 600 ? "vt %.6f \\\n %.6f" : "vt %.6f %.6f", 0.001 * i, 0.5);
			put(buf, i % 997 == 600 ? 2 : 1);
		}
		for (uint32_t i = 0; i < records; i++) {
			snprintf(buf, sizeof(buf), i % 997 == 700 ? "vn 0 0 1E0" : "vn 0 %.6f 1", 0.0001 * i);
			put(buf);
		}
		uint64_t base = (uint64_t)o * records + 1;
		for (uint32_t y = 0; y + 1 < side; y++) {
			for (uint32_t x = 0; x + 1 < side; x++) {
				uint64_t q[4] = {y * side + x, y * side + x + 1, (y + 1) * side + x + 1, (y + 1) * side + x};
				std::string l = "f";
				for (uint64_t c : q) {
					std::string i = (x + y) % 2 == 0 ? std::to_string(base + c) : "-" + std::to_string(records - c);
					l += " " + i + "/" + i + "/" + i;
				}
				put(l);
			}
		}
	}
	return text;
}

void load_pooled(loaded *out, const std::string &text, bool skip, test_pools::pool_kind kind, uint32_t *tasks)
{
	test_pools::test_pool pool;
	orvo_load_options opts = {};
	pool.lend(kind, &opts.worker_pool);
	load(out, text, "model.obj", skip, opts);
	*tasks = pool.counts.tasks.load();
}

constexpr test_pools::pool_kind all_pool_kinds[] = {test_pools::pool_kind::none, test_pools::pool_kind::threads,
                                                    test_pools::pool_kind::late, test_pools::pool_kind::eager};

// Long runs read by the loading thread alone or by worker tasks: with the
// option the shape is the plain load's, the positions' runs still go to
// tasks, and no attribute is left.
TEST(SkipVertexAttributes, ObjRunsReadAlikeWithAndWithoutTasks)
{
	const std::string text = long_obj(3, 20000);
	loaded plain;
	uint32_t tasks = 0;
	load_pooled(&plain, text, false, test_pools::pool_kind::none, &tasks);
	ASSERT_TRUE(plain.scene) << plain.message() << " " << plain.detail();
	ASSERT_EQ(plain.scene->meshes.count, 3u);
	for (const orvo_mesh *mesh : plain.scene->meshes) EXPECT_EQ(attributes_of(mesh), HAS_NORMAL | HAS_UV | HAS_COLOR);
	const std::string expected = shape_of(plain.scene);

	for (test_pools::pool_kind kind : all_pool_kinds) {
		SCOPED_TRACE(test_pools::pool_kind_name(kind));
		loaded skipped;
		load_pooled(&skipped, text, true, kind, &tasks);
		ASSERT_TRUE(skipped.scene) << skipped.message() << " " << skipped.detail();
		EXPECT_TRUE(shape_of(skipped.scene) == expected);
		for (const orvo_mesh *mesh : skipped.scene->meshes) EXPECT_EQ(attributes_of(mesh), 0u);
		if (kind == test_pools::pool_kind::late || kind == test_pools::pool_kind::eager) {
			EXPECT_GT(tasks, 3u);
		}
	}
}

// A damaged position deep in a run read by tasks fails with the message
// and line of the plain load.
TEST(SkipVertexAttributes, ObjDamagedPositionInARunFailsAlike)
{
	uint64_t damage_line = 0;
	const std::string text = long_obj(3, 20000, "v 1 2 3x", 15000, &damage_line);
	loaded plain;
	uint32_t tasks = 0;
	load_pooled(&plain, text, false, test_pools::pool_kind::none, &tasks);
	ASSERT_FALSE(plain.scene);
	EXPECT_EQ(plain.message(), "Bad number");
	EXPECT_NE(plain.detail().find("line " + std::to_string(damage_line)), std::string::npos) << plain.detail();
	for (test_pools::pool_kind kind : all_pool_kinds) {
		SCOPED_TRACE(test_pools::pool_kind_name(kind));
		loaded skipped;
		load_pooled(&skipped, text, true, kind, &tasks);
		EXPECT_FALSE(skipped.scene);
		EXPECT_EQ(skipped.message(), plain.message());
		EXPECT_EQ(skipped.detail(), plain.detail());
	}
}

// -- The converter ---------------------------------------------------------------------------

// The converter leaves the attributes out; its STL is byte for byte the one
// written from a load that keeps them.
TEST(SkipVertexAttributes, ConverterWritesTheSameBytes)
{
	tessaro_test::scratch_folder dir;
	struct file_case {
		const char *name;
		std::string bytes;
	};
	const file_case files[] = {
	    {"model.obj", obj_text()},
	    {"model.fbx", fbx_binary(fbx7_document(quad_layers(good_normals())))},
	    {"text.fbx", fbx_ascii(fbx7_document(quad_layers(good_normals())))},
	    {"model.glb", gltf_doc().glb()},
	};
	ASSERT_TRUE(converter_load_options().skip_vertex_attributes) << "the converter is meant to skip them";
	for (const file_case &f : files) {
		SCOPED_TRACE(f.name);
		const std::string input = dir.file(f.name);
		{
			std::ofstream out(input, std::ios::binary);
			out << f.bytes;
		}
		std::vector<uint8_t> stl[2];
		for (bool skip : {false, true}) {
			orvo_load_options options = converter_load_options();
			options.skip_vertex_attributes = skip;
			orvo_error error = {};
			orvo_scene *scene = orvo_load_file(input.c_str(), &options, &error);
			ASSERT_NE(scene, nullptr) << (error.message.data ? error.message.data : "");
			uint32_t found = 0;
			for (const orvo_mesh *mesh : scene->meshes) found |= attributes_of(mesh) & (HAS_NORMAL | HAS_UV);
			EXPECT_EQ(found, skip ? 0u : (uint32_t)(HAS_NORMAL | HAS_UV)) << (skip ? "skipped" : "kept");
			stl_counts counts = {};
			const std::string output = dir.file(skip ? "skipped.stl" : "kept.stl");
			EXPECT_TRUE(write_stl(console_stdio(), scene, output.c_str(), &counts));
			orvo_free_scene(scene);
			EXPECT_GE(counts.triangles, 2u);
			stl[skip] = tessaro_test::read_file(output);
		}
		EXPECT_FALSE(stl[0].empty());
		EXPECT_TRUE(stl[0] == stl[1]);
	}
}

} // namespace
