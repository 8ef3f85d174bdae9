// FBX files of version 5999 and below: a flat run of "Model" nodes that
// carry their geometry, attributes, children and placement themselves.
// Fixtures are written by the tests' own writer in both encodings and, where
// it matters, compared with the scene of the equivalent version 7 file.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fbx_content_fixtures.h"
#include "test_converter_util.h"

using namespace fx;

namespace {

// -- Writing the older layout ----------------------------------------------------

// How a fixture is encoded: the binary layout or the text layout, with the
// version written in the binary header or the text's version comment.
struct Encoding {
	bool ascii;
	uint32_t version;
};

std::string describe(const Encoding &e)
{
	return std::string(e.ascii ? "ascii " : "binary ") + std::to_string(e.version);
}

// An object name value as each encoding writes it: "Class::Name" in text,
// "Name\x00\x01Class" in binary. Without a class the name stands alone.
std::string obj_name(const Encoding &e, const std::string &name, const std::string &cls)
{
	// Tests use the empty class to write a name that lacks its class part. With a class, ("Child",
	// "Model") becomes "Model::Child" in text and "Child\x00\x01Model" in binary.
	if (cls.empty()) return name;
	return e.ascii ? cls + "::" + name : bin_name(name, cls);
}

// Prints the payload, which is the raw bytes of one or more T, as a comma-separated list. A scalar
// is simply a list of one, so scalars and arrays share this path.
template <typename T> void append_elements(std::string &out, const fbxw::Value &v)
{
	size_t count = v.payload.size() / sizeof(T);
	for (size_t i = 0; i < count; i++) {
		T x;
		// Copied out bytewise because the payload carries no alignment guarantee for T.
		memcpy(&x, v.payload.data() + i * sizeof(T), sizeof(T));
		char text[64];
		// `(T)0.5 != 0` is a compile-time test for floating-point types, since 0.5 truncates to 0
		// in an integer type. Doubles get 17 significant digits and floats 9, enough to read back
		// the identical value; int64_t also has 8 bytes but fails the test and prints as an
		// integer.
		if constexpr (sizeof(T) == 8 && (T)0.5 != 0) snprintf(text, sizeof(text), "%.17g", (double)x);
		else if constexpr ((T)0.5 != 0) snprintf(text, sizeof(text), "%.9g", (double)x);
		else snprintf(text, sizeof(text), "%lld", (long long)x);
		if (i > 0) out += ",";
		out += text;
	}
}

std::string ascii_value(const fbxw::Value &v)
{
	std::string out;
	switch (v.code) {
	// Text is quoted without escaping, so fixture strings must not contain a double quote.
	case 'S': return "\"" + std::string(v.payload.begin(), v.payload.end()) + "\"";
	case 'i':
	case 'I': append_elements<int32_t>(out, v); break;
	case 'l':
	case 'L': append_elements<int64_t>(out, v); break;
	case 'f':
	case 'F': append_elements<float>(out, v); break;
	case 'd':
	case 'D': append_elements<double>(out, v); break;
	case 'Y': append_elements<int16_t>(out, v); break;
	// The remaining codes are taken as single bytes and printed as numbers, not as characters.
	default: append_elements<uint8_t>(out, v); break;
	}
	return out;
}

// The text encoding of the older files: "Name: values" with children in
// braces; arrays are plain comma-separated lists.
void write_ascii_node(std::string &out, const Node &n, int depth)
{
	out.append((size_t)depth, '\t');
	out += n.name + ": ";
	for (size_t i = 0; i < n.values.size(); i++) {
		if (i > 0) out += ", ";
		out += ascii_value(n.values[i]);
	}
	// A node with no children ends at its line, without braces. `force_terminator` asks for an
	// empty block instead, the text counterpart of a binary node that has only its closing record.
	if (n.children.empty() && !n.force_terminator) {
		out += "\n";
		return;
	}
	out += " {\n";
	for (const Node &c : n.children) write_ascii_node(out, c, depth + 1);
	out.append((size_t)depth, '\t');
	out += "}\n";
}

Bytes encode(const Encoding &e, const std::vector<Node> &top)
{
	if (!e.ascii) {
		// The binary writer puts the version in the file header; the text branch below can only
		// state it in the leading comment.
		fbxw::BinaryOptions opts;
		opts.version = e.version;
		return fbxw::write_binary(top, opts);
	}
	char comment[64];
	// Splits the version into digits: 5800 gives "5.8.0" and 7400 gives "7.4.0". The last digit of
	// the number is not written, so text fixtures need versions that are multiples of 10.
	snprintf(comment, sizeof(comment), "; FBX %u.%u.%u project file\n", e.version / 1000, e.version / 100 % 10,
	         e.version / 10 % 10);
	std::string text = comment;
	for (const Node &n : top) write_ascii_node(text, n, 0);
	return Bytes(text.begin(), text.end());
}

Node header(uint32_t version)
{
	// This version is separate from the one `encode` writes at the start of the file. Most tests
	// pass the same number to both; HeaderVersionCanOnlyRise makes them differ.
	return node("FBXHeaderExtension", {},
	            {node("FBXHeaderVersion", {fbxw::I(1002)}), node("FBXVersion", {fbxw::I((int32_t)version)})});
}

// A channel that holds one value directly.
Node value_channel(const std::string &name, double value)
{
	return node("Channel", {fbxw::S(name)}, {node("Default", {fbxw::D(value)})});
}

// A three-component channel ("T", "R", "S") with X, Y and Z sub-channels.
Node vector_channel(const std::string &name, double x, double y, double z)
{
	return node("Channel", {fbxw::S(name)},
	            {value_channel("X", x), value_channel("Y", y), value_channel("Z", z)});
}

// Wraps the "T", "R" and "S" channels in the outer channel named "Transform"; a channel placed
// directly under the model is treated as a property of its attribute instead.
Node transform_channel(std::vector<Node> parts) { return node("Channel", {fbxw::S("Transform")}, std::move(parts)); }

Node legacy_model(const Encoding &e, const std::string &name, std::vector<Node> children)
{
	// The name is the model's only value. There is no id, so children, links and parents refer to
	// each other by this exact text.
	return node("Model", {fbxw::S(obj_name(e, name, "Model"))}, std::move(children));
}

std::vector<Node> mesh_children(const std::vector<double> &positions, const std::vector<int32_t> &indices)
{
	// The order is relied on: tests overwrite `parts[1]` to spoil the positions and `parts[2]` to
	// spoil the indices. The material assignment is included because a mesh without one loads with
	// a warning, and fails under strict parsing.
	return {node("Type", {fbxw::S("Mesh")}), vertices(positions), polygon_indices(indices),
	        node("MaterialAssignation", {fbxw::S("AllSame")}), node("Materials", {fbxw::array<int32_t>('i', {0})})};
}

Node children_list(const Encoding &e, const std::vector<std::string> &names)
{
	// One "Children" node holds all the names as separate values, each with its class part,
	// because matching covers the whole value.
	std::vector<Value> values;
	for (const std::string &n : names) values.push_back(fbxw::S(obj_name(e, n, "Model")));
	return node("Children", values);
}

// `more` is taken by value so its elements can be moved. With a braced list as the second
// argument, T is deduced from `to` alone, which is what lets calls like `append(normals, {1, 0,
// 0})` compile.
template <typename T> void append(std::vector<T> &to, std::vector<T> more)
{
	for (T &x : more) to.push_back(std::move(x));
}

// Both ends of the version range are covered in each encoding because the reader does not treat
// them alike; NormalsFollowTheirCount shows a case where 5000 and 5800 differ.
const std::vector<Encoding> all_encodings = {{false, 5000}, {false, 5800}, {true, 5000}, {true, 5800}};

const orvo_node *find_node(const orvo_scene *scene, const std::string &name)
{
	return orvo_as_node(find_element(scene, name, ORVO_ELEMENT_NODE));
}

void expect_matrix_near(const orvo_matrix &a, const orvo_matrix &b, const std::string &what)
{
	// Walks the matrix as twelve consecutive doubles starting at `m00`, so it depends on
	// orvo_matrix having that layout with no padding.
	const double *x = &a.m00, *y = &b.m00;
	for (int i = 0; i < 12; i++) EXPECT_NEAR(x[i], y[i], 1e-9) << what << " entry " << i;
}

// Checks the order by `internal_key`, then by name. Equal neighbours are rejected too (the `>=
// 0`), so a list that holds the same property twice fails.
bool props_sorted(const orvo_props *props)
{
	for (size_t i = 1; i < props->props.count; i++) {
		const orvo_prop &a = props->props.data[i - 1], &b = props->props.data[i];
		if (a.internal_key > b.internal_key) return false;
		if (a.internal_key == b.internal_key && strcmp(a.name.data, b.name.data) >= 0) return false;
	}
	return true;
}

// -- A small hierarchy in both layouts -------------------------------------------------

const std::vector<double> quad_positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
// The last corner of a polygon is stored as -(index) - 1, which marks the end of the face: -4
// closes the quad with vertex 3.
const std::vector<int32_t> quad_indices = {0, 1, 2, -4};

// "Parent" (no attribute, placed by its channels) lists "Child" (a quad
// mesh) as its child; the child comes later in the file.
Bytes legacy_hierarchy(const Encoding &e)
{
	// The parent names "Child" before that model has appeared, so the reader has to resolve names
	// after it has seen the models, not while reading them.
	Node parent = legacy_model(e, "Parent",
	                           {children_list(e, {"Child"}),
	                            transform_channel({vector_channel("T", 1, 2, 3), vector_channel("R", 0, 0, 90),
	                                               vector_channel("S", 2, 2, 2)})});
	std::vector<Node> child_parts = mesh_children(quad_positions, quad_indices);
	child_parts.push_back(transform_channel({vector_channel("T", 0, 0, 5)}));
	Node child = legacy_model(e, "Child", child_parts);
	return encode(e, {header(e.version), parent, child});
}

Bytes version7_hierarchy()
{
	// The same scene with explicit ids: model 1 under the root (0), model 2 under model 1, and
	// geometry 3 attached to model 2. In the older layout the mesh data sits in the "Child" model
	// itself, so it needs no third object.
	Scene7 s;
	s.global_props = {};
	s.objects = {model7(1, "Parent", "Null",
	                    {vec3_prop("Lcl Translation", "Lcl Translation", 1, 2, 3),
	                     vec3_prop("Lcl Rotation", "Lcl Rotation", 0, 0, 90),
	                     vec3_prop("Lcl Scaling", "Lcl Scaling", 2, 2, 2)}),
	             model7(2, "Child", "Mesh", {vec3_prop("Lcl Translation", "Lcl Translation", 0, 0, 5)}),
	             mesh7(3, "Child", quad_positions, quad_indices)};
	// Each pair is child first, then parent, with 0 for the scene root.
	s.connections = {oo(1, 0), oo(2, 1), oo(3, 2)};
	return s.build();
}

} // namespace

TEST(FbxLegacy, HierarchyLoadsLikeTheVersion7File)
{
	// Loaded once and kept as the yardstick for each encoding below, which ties the legacy reader
	// to the behaviour of the version 7 path.
	Load reference(version7_hierarchy());
	ASSERT_TRUE(reference.scene) << reference.message();
	const orvo_node *ref_parent = find_node(reference.scene, "Parent");
	const orvo_node *ref_child = find_node(reference.scene, "Child");
	ASSERT_TRUE(ref_parent && ref_child && ref_child->mesh);

	for (const Encoding &e : all_encodings) {
		SCOPED_TRACE(describe(e));
		Load load(legacy_hierarchy(e));
		ASSERT_TRUE(load.scene) << load.message();
		EXPECT_EQ(load.scene->metadata.version, e.version);
		EXPECT_EQ(load.scene->nodes.count, reference.scene->nodes.count);
		EXPECT_EQ(load.scene->meshes.count, 1u);

		const orvo_node *parent = find_node(load.scene, "Parent");
		const orvo_node *child = find_node(load.scene, "Child");
		ASSERT_TRUE(parent && child);
		EXPECT_EQ(parent->parent, load.scene->root_node);
		EXPECT_EQ(child->parent, parent);
		// "Parent" has neither a type nor geometry, so no attribute may be made up for it,
		// although its version 7 twin is a "Null".
		EXPECT_FALSE(parent->attribute);
		expect_matrix_near(parent->world_matrix, ref_parent->world_matrix, "parent world");
		expect_matrix_near(child->world_matrix, ref_child->world_matrix, "child world");
		expect_matrix_near(child->mesh_to_world, ref_child->mesh_to_world, "child mesh to world");

		// Worked out by hand: the child's origin is (0, 0, 5), scaled by 2
		// and turned about Z, then moved by (1, 2, 3).
		orvo_vec3 origin = orvo_transform_position(&child->world_matrix, orvo_vec3{0, 0, 0});
		EXPECT_NEAR(origin.x, 1, 1e-9);
		EXPECT_NEAR(origin.y, 2, 1e-9);
		EXPECT_NEAR(origin.z, 13, 1e-9);
		// Corner (1, 0, 0) becomes (1, 0, 5) in the parent, (2, 0, 10) after scaling, (0, 2, 10)
		// after the 90 degree turn and (1, 4, 13) after the move. The origin alone would not
		// reveal a wrong rotation, because it lies on the Z axis.
		orvo_vec3 corner = orvo_transform_position(&child->mesh_to_world, orvo_vec3{1, 0, 0});
		EXPECT_NEAR(corner.x, 1, 1e-9);
		EXPECT_NEAR(corner.y, 4, 1e-9);

		ASSERT_TRUE(child->mesh);
		const orvo_mesh *mesh = child->mesh, *ref_mesh = ref_child->mesh;
		// Geometry has no name of its own in this layout and takes the name of its model.
		EXPECT_EQ(str(mesh->element.name), "Child");
		ASSERT_EQ(mesh->num_vertices, ref_mesh->num_vertices);
		ASSERT_EQ(mesh->num_indices, ref_mesh->num_indices);
		ASSERT_EQ(mesh->num_faces, ref_mesh->num_faces);
		// One quad of four corners makes two triangles.
		EXPECT_EQ(mesh->num_triangles, 2u);
		for (size_t i = 0; i < mesh->num_vertices; i++) {
			// Only x and y are compared, as the quad lies in the plane z = 0.
			EXPECT_EQ(mesh->vertices[i].x, ref_mesh->vertices[i].x);
			EXPECT_EQ(mesh->vertices[i].y, ref_mesh->vertices[i].y);
		}
		for (size_t i = 0; i < mesh->num_indices; i++) EXPECT_EQ(mesh->vertex_indices[i], ref_mesh->vertex_indices[i]);
	}
}

TEST(FbxLegacy, ChildrenAreMatchedByTheWholeNameValue)
{
	struct Case {
		std::string name, cls; // the "Children" entry
		bool connects;
	};
	// Only the exact bytes connect. "Mode" and "Child " guard against comparing just a prefix or
	// trimming spaces, and the empty class guards against matching on the name part alone.
	const Case cases[] = {
		{"Child", "Model", true},
		{"child", "Model", false}, // one byte differs
		{"Child", "", false},      // the class part is missing
		{"Child", "Mode", false},
		{"Child ", "Model", false},
	};
	for (const Encoding &e : all_encodings) {
		for (const Case &c : cases) {
			SCOPED_TRACE(describe(e) + " entry " + c.cls + "/" + c.name);
			Node parent = legacy_model(e, "Parent", {node("Children", {fbxw::S(obj_name(e, c.name, c.cls))})});
			Node child = legacy_model(e, "Child", {});
			// The child comes first here: order in the file does not matter.
			Load load(encode(e, {header(e.version), child, parent}));
			ASSERT_TRUE(load.scene) << load.message();
			const orvo_node *p = find_node(load.scene, "Parent");
			const orvo_node *k = find_node(load.scene, "Child");
			ASSERT_TRUE(p && k);
			// An entry that matches nothing is no error: the load succeeds and the model stays
			// directly under the root.
			EXPECT_EQ(k->parent, c.connects ? p : load.scene->root_node);
			EXPECT_EQ(p->parent, load.scene->root_node);
		}
	}
}

TEST(FbxLegacy, AttributeDataBecomesTableProperties)
{
	for (const Encoding &e : all_encodings) {
		SCOPED_TRACE(describe(e));
		// The type text selects the attribute, and the plain child nodes beside it become that
		// attribute's properties. "ConeAngle" holds a text where a number is needed, so it must be
		// left out without failing the load.
		Node light = legacy_model(e, "Lamp",
		                          {node("Type", {fbxw::S("Light")}), node("LightType", {fbxw::I(1)}),
		                           node("Color", {fbxw::D(0.5), fbxw::D(0.25), fbxw::D(1)}),
		                           node("Intensity", {fbxw::D(80)}), node("CastLight", {fbxw::I(1)}),
		                           node("ConeAngle", {fbxw::S("wide")}), // not a number: no property
		                           node("HotSpot", {fbxw::D(30.5)})});
		// Several camera nodes change name on the way: "CameraAperture" splits into "FilmWidth"
		// and "FilmHeight", "Aperture" becomes "FieldOfView", "AspectType" becomes
		// "AspectRatioMode" and "SqueezeRatio" becomes "FilmSqueezeRatio".
		Node camera = legacy_model(e, "Cam",
		                           {node("Type", {fbxw::S("Camera")}), node("CameraAperture", {fbxw::D(36), fbxw::D(24)}),
		                            node("Aperture", {fbxw::D(45)}), node("AspectType", {fbxw::I(2)}),
		                            node("FocalLength", {fbxw::D(50)}), node("SqueezeRatio", {fbxw::D(1.5)})});
		// A bone keeps its size one level deeper than lights and cameras do, inside a "Properties"
		// node.
		Node bone = legacy_model(e, "Bone",
		                         {node("Type", {fbxw::S("LimbNode")}),
		                          node("Properties", {}, {node("Size", {fbxw::D(3.5)})})});
		Load load(encode(e, {header(e.version), light, camera, bone}));
		ASSERT_TRUE(load.scene) << load.message();
		EXPECT_EQ(load.scene->lights.count, 1u);
		EXPECT_EQ(load.scene->cameras.count, 1u);
		EXPECT_EQ(load.scene->bones.count, 1u);

		const orvo_node *lamp = find_node(load.scene, "Lamp");
		ASSERT_TRUE(lamp && lamp->light);
		EXPECT_EQ(lamp->attribute_type, ORVO_ELEMENT_LIGHT);
		EXPECT_EQ(str(lamp->light->name), "Lamp");
		const orvo_props *lp = &lamp->light->props;
		// The properties are written in file order here ("LightType", "Color", "Intensity"), so
		// the reader has to sort them into the order that `props_sorted` checks.
		EXPECT_TRUE(props_sorted(lp));
		const orvo_prop *color = orvo_find_prop(lp, "Color");
		ASSERT_TRUE(color);
		EXPECT_EQ(color->type, ORVO_PROP_COLOR);
		EXPECT_EQ(color->value_vec3.x, 0.5);
		EXPECT_EQ(color->value_vec3.y, 0.25);
		EXPECT_EQ(color->value_vec3.z, 1.0);
		const orvo_prop *type = orvo_find_prop(lp, "LightType");
		ASSERT_TRUE(type);
		EXPECT_EQ(type->type, ORVO_PROP_INTEGER);
		EXPECT_EQ(type->value_int, 1);
		// A number fills both the integer and the real field, whichever type the property has, so
		// either accessor works.
		EXPECT_EQ(type->value_real, 1.0);
		const orvo_prop *hotspot = orvo_find_prop(lp, "HotSpot");
		ASSERT_TRUE(hotspot);
		EXPECT_EQ(hotspot->value_real, 30.5);
		// The integer field is the real value truncated: 30.5 gives 30.
		EXPECT_EQ(hotspot->value_int, 30);
		EXPECT_EQ(orvo_find_real(lp, "Intensity", 0), 80.0);
		EXPECT_TRUE(orvo_find_bool(lp, "CastLight", false));
		EXPECT_FALSE(orvo_find_prop(lp, "ConeAngle"));

		const orvo_node *cam = find_node(load.scene, "Cam");
		ASSERT_TRUE(cam && cam->camera);
		const orvo_props *cp = &cam->camera->props;
		EXPECT_TRUE(props_sorted(cp));
		EXPECT_EQ(orvo_find_real(cp, "FilmWidth", 0), 36.0);
		EXPECT_EQ(orvo_find_real(cp, "FilmHeight", 0), 24.0);
		EXPECT_EQ(orvo_find_real(cp, "FieldOfView", 0), 45.0);
		EXPECT_EQ(orvo_find_real(cp, "FocalLength", 0), 50.0);
		EXPECT_EQ(orvo_find_real(cp, "FilmSqueezeRatio", 0), 1.5);
		EXPECT_EQ(orvo_find_int(cp, "AspectRatioMode", 0), 2);

		const orvo_node *limb = find_node(load.scene, "Bone");
		ASSERT_TRUE(limb && limb->bone);
		EXPECT_EQ(orvo_find_real(&limb->bone->props, "Size", 0), 3.5);
	}
}

TEST(FbxLegacy, NormalsFollowTheirCount)
{
	// A cube (8 vertices, 24 corners) and two quads that use each of their
	// 8 vertices once (8 corners).
	const std::vector<double> cube = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
	// Six quads over shared vertices, each vertex in three faces, so the two possible counts (8
	// and 24) cannot be confused. The final -2 of the first face stands for vertex 1.
	const std::vector<int32_t> cube_faces = {0, 3, 2, -2, 4, 5, 6, -8, 0, 1, 5, -5, 1, 2, 6, -6, 2, 3, 7, -7, 3, 0, 4, -8};
	// Uses the same 8 positions but each only once, which makes the vertex count and the corner
	// count both 8 and leaves the normal count ambiguous.
	const std::vector<int32_t> two_quads = {0, 1, 2, -4, 4, 5, 6, -8};
	enum Expect { none, per_vertex, per_corner };
	struct Case {
		uint32_t version;
		bool quads;
		size_t num_normals;
		Expect expect;
	};
	// A count equal to only one of vertices and corners decides by itself. When both are 8,
	// version 5800 reads the normals per corner and version 5000 per vertex. Five normals fit
	// neither, so the mesh loads without any.
	const Case cases[] = {
		{5800, false, 8, per_vertex},  {5800, false, 24, per_corner}, {5800, true, 8, per_corner},
		{5000, true, 8, per_vertex},   {5000, false, 24, per_corner}, {5800, false, 5, none},
	};
	for (const Case &c : cases) {
		for (bool ascii : {false, true}) {
			Encoding e = {ascii, c.version};
			SCOPED_TRACE(describe(e) + (c.quads ? " quads " : " cube ") + std::to_string(c.num_normals));
			// Normal k is (k + 1, 0, 0), so each corner shows which entry it got.
			std::vector<double> normals;
			for (size_t k = 0; k < c.num_normals; k++) append(normals, {(double)k + 1, 0, 0});
			std::vector<Node> parts = mesh_children(cube, c.quads ? two_quads : cube_faces);
			parts.push_back(node("Normals", {fbxw::array<double>('d', normals)}));
			Load load(encode(e, {header(c.version), legacy_model(e, "Box", parts)}));
			ASSERT_TRUE(load.scene) << load.message();
			ASSERT_EQ(load.scene->meshes.count, 1u);
			const orvo_mesh *mesh = load.scene->meshes[0];
			const orvo_vertex_vec3 &n = mesh->vertex_normal;
			ASSERT_EQ(n.present, c.expect != none);
			if (c.expect == none) continue;
			EXPECT_EQ(n.one_per_vertex, c.expect == per_vertex);
			for (size_t corner = 0; corner < mesh->num_indices; corner++) {
				// On the cube, corner 1 names vertex 3: per vertex it must get normal 4, per
				// corner normal 2. The x values alone therefore tell the two mappings apart.
				size_t entry = c.expect == per_vertex ? mesh->vertex_indices[corner] : corner;
				EXPECT_EQ(n.values[n.indices[corner]].x, (double)entry + 1) << "corner " << corner;
			}
		}
	}
}

TEST(FbxLegacy, TransformChannelDefaultsPlaceTheModel)
{
	struct Case {
		const char *what;
		std::vector<Node> channels;
		orvo_vec3 translation, rotation, scale;
	};
	// Each row lists the channels to write and the three vectors expected afterwards. Whatever a
	// row does not write must come out as the identity: 0 for translation and rotation, 1 for
	// scaling.
	const std::vector<Case> cases = {
		{"translation", {transform_channel({vector_channel("T", 1, 2, 3)})}, {1, 2, 3}, {0, 0, 0}, {1, 1, 1}},
		{"all three",
		 {transform_channel({vector_channel("T", -1, 0, 4), vector_channel("R", 10, 20, 30), vector_channel("S", 2, 3, 4)})},
		 {-1, 0, 4},
		 {10, 20, 30},
		 {2, 3, 4}},
		// A scaling channel with one axis leaves the others at 1.
		{"partial scaling",
		 {transform_channel({node("Channel", {fbxw::S("S")}, {value_channel("X", 2)})})},
		 {0, 0, 0},
		 {0, 0, 0},
		 {2, 1, 1}},
		// Sub-channels other than T, R and S animate nothing here.
		{"other sub-channel", {transform_channel({vector_channel("Q", 7, 7, 7)})}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
	};
	for (const Case &c : cases) {
		for (const Encoding &e : all_encodings) {
			SCOPED_TRACE(describe(e) + " " + c.what);
			Load load(encode(e, {header(e.version), legacy_model(e, "Thing", c.channels)}));
			ASSERT_TRUE(load.scene) << load.message();
			const orvo_node *thing = find_node(load.scene, "Thing");
			ASSERT_TRUE(thing);
			const orvo_vec3 zero = {0, 0, 0};
			orvo_vec3 t = orvo_find_vec3(&thing->element.props, "Lcl Translation", zero);
			orvo_vec3 r = orvo_find_vec3(&thing->element.props, "Lcl Rotation", zero);
			// The fallback is 1 and not 0, so a model without any scaling property still compares
			// as unscaled.
			orvo_vec3 s = orvo_find_vec3(&thing->element.props, "Lcl Scaling", orvo_vec3{1, 1, 1});
			EXPECT_EQ(t.x, c.translation.x);
			EXPECT_EQ(t.y, c.translation.y);
			EXPECT_EQ(t.z, c.translation.z);
			EXPECT_EQ(r.x, c.rotation.x);
			EXPECT_EQ(r.y, c.rotation.y);
			EXPECT_EQ(r.z, c.rotation.z);
			EXPECT_EQ(s.x, c.scale.x);
			EXPECT_EQ(s.y, c.scale.y);
			EXPECT_EQ(s.z, c.scale.z);
			// Samples two fields of the evaluated transform as well, to show that the channel
			// values reach the node's placement and not just its property list.
			EXPECT_EQ(thing->transform.translation.x, c.translation.x);
			EXPECT_EQ(thing->transform.scale.y, c.scale.y);
			// Every channel hangs on the one internal layer and stack.
			ASSERT_EQ(load.scene->anim_layers.count, 1u);
			// This also holds for the row with channel "Q": a "Transform" channel alone is enough
			// to create the layer and the stack.
			ASSERT_EQ(load.scene->anim_stacks.count, 1u);
			EXPECT_EQ(str(load.scene->anim_layers[0]->element.name), "(internal)");
			EXPECT_EQ(str(load.scene->anim_stacks[0]->element.name), "(internal)");
		}
	}
}

TEST(FbxLegacy, OtherChannelsAnimateAttributePropertiesByName)
{
	for (const Encoding &e : all_encodings) {
		SCOPED_TRACE(describe(e));
		std::vector<Node> parts = mesh_children(quad_positions, quad_indices);
		// The channel is named "Smile (Shape)", but the value and the property below are expected
		// as "Smile": the bracketed suffix and the space before it are dropped.
		parts.push_back(value_channel("Smile (Shape)", 0.25));
		Load load(encode(e, {header(e.version), legacy_model(e, "Face", parts)}));
		ASSERT_TRUE(load.scene) << load.message();
		ASSERT_EQ(load.scene->anim_values.count, 1u);
		const orvo_anim_value *value = load.scene->anim_values[0];
		EXPECT_EQ(str(value->element.name), "Smile");
		EXPECT_EQ(value->default_value.x, 0.25);
		// The model has no such property: it belongs to the mesh.
		const orvo_node *face = find_node(load.scene, "Face");
		ASSERT_TRUE(face && face->mesh);
		EXPECT_FALSE(orvo_find_prop(&face->element.props, "Smile"));
		const orvo_prop *smile = orvo_find_prop(&face->mesh->element.props, "Smile");
		ASSERT_TRUE(smile);
		// The property appears nowhere in the file. It comes from the channel, and the flag marks
		// it as driven by an animation value.
		EXPECT_TRUE(smile->flags & ORVO_PROP_FLAG_ANIMATED);
	}
}

TEST(FbxLegacy, FilesWithoutChannelsHaveNoAnimationLayer)
{
	for (const Encoding &e : all_encodings) {
		// The counterpart of the channel tests: the internal layer exists only when some channel
		// needs it, so a still model must not bring an empty one along.
		Load load(encode(e, {header(e.version), legacy_model(e, "Still", mesh_children(quad_positions, quad_indices))}));
		ASSERT_TRUE(load.scene) << describe(e) << ": " << load.message();
		EXPECT_EQ(load.scene->anim_layers.count, 0u) << describe(e);
		EXPECT_EQ(load.scene->anim_values.count, 0u) << describe(e);
	}
}

TEST(FbxLegacy, SettingsFrameRateBecomesACustomTimeMode)
{
	struct Case {
		const char *what;
		std::vector<Node> settings; // one "Settings" node each
		double rate;                // 0: nothing added
	};
	// Builds one "Settings" node around a rate of any value type, since the older files may write
	// the rate as a number or as text.
	auto settings = [](Value v) { return node("Settings", {}, {node("FrameRate", {std::move(v)})}); };
	// A text has to be a number from end to end, so "30fps" counts as no rate. Only the first
	// "Settings" node is looked at, even when its rate is unusable: "x" followed by 30 gives
	// nothing, not 30.
	const std::vector<Case> cases = {
		{"number", {settings(fbxw::I(30))}, 30},
		{"real", {settings(fbxw::D(29.97))}, 29.97},
		{"text", {settings(fbxw::S("30"))}, 30},
		{"decimal text", {settings(fbxw::S("25.5"))}, 25.5},
		{"text with more", {settings(fbxw::S("30fps"))}, 0},
		{"zero", {settings(fbxw::I(0))}, 0},
		{"no rate", {node("Settings", {}, {node("Other", {fbxw::I(30)})})}, 0},
		{"second node ignored", {settings(fbxw::I(24)), settings(fbxw::I(30))}, 24},
		{"second node ignored after an unusable one", {settings(fbxw::S("x")), settings(fbxw::I(30))}, 0},
	};
	for (const Case &c : cases) {
		for (const Encoding &e : all_encodings) {
			SCOPED_TRACE(describe(e) + " " + c.what);
			std::vector<Node> top = {header(e.version)};
			append(top, c.settings);
			Load load(encode(e, top));
			ASSERT_TRUE(load.scene) << load.message();
			const orvo_props *props = &load.scene->file_settings.props;
			const orvo_prop *custom = orvo_find_prop(props, "CustomFrameRate");
			const orvo_prop *mode = orvo_find_prop(props, "TimeMode");
			// An unusable rate must leave both properties out. A time mode without its rate, or
			// the reverse, would describe a half-set custom rate.
			if (c.rate == 0) {
				EXPECT_FALSE(custom);
				EXPECT_FALSE(mode);
				continue;
			}
			ASSERT_TRUE(custom && mode);
			EXPECT_EQ(custom->type, ORVO_PROP_NUMBER);
			EXPECT_EQ(custom->value_real, c.rate);
			// Truncated like other numeric properties: 29.97 gives 29 here, while `value_real`
			// keeps the full rate.
			EXPECT_EQ(custom->value_int, (int64_t)c.rate);
			EXPECT_EQ(mode->type, ORVO_PROP_INTEGER);
			// 14 is the time mode that stands for a custom rate; without it "CustomFrameRate"
			// would not be the rate in force.
			EXPECT_EQ(mode->value_int, 14);
			// The synthetic flag records that the reader made this property up from "Settings" and
			// did not find it in a property list.
			EXPECT_EQ(custom->flags, (uint32_t)(ORVO_PROP_FLAG_SYNTHETIC | ORVO_PROP_FLAG_VALUE_REAL));
			// The typed settings fields are checked apart from the properties, as they have to be
			// filled from them after the rate was added.
			EXPECT_EQ(load.scene->file_settings.frame_rate, c.rate);
			EXPECT_EQ(load.scene->file_settings.time_mode, 14u);
		}
	}
}

namespace {

// A 6100 binary file with global settings among its objects and a
// "Version5" section that holds the settings node of the older layout.
Bytes version6_with_settings(std::vector<Node> global_props, std::vector<Node> version5)
{
	std::vector<Node> top;
	top.push_back(node("FBXHeaderExtension", {},
	                   {node("FBXHeaderVersion", {fbxw::I(1003)}), node("FBXVersion", {fbxw::I(6100)})}));
	// In this version the global settings are an object inside "Objects", with their entries under
	// "Properties60" rather than "Properties70".
	Node objects = node("Objects", {},
	                    {node("GlobalSettings", {}, {node("Properties60", {}, std::move(global_props))})});
	top.push_back(objects);
	Node conns = node("Connections", {}, {});
	// Makes the empty "Connections" section carry an explicit end of its child list, as a section
	// that has content would.
	conns.force_terminator = true;
	top.push_back(conns);
	top.push_back(node("Version5", {}, std::move(version5)));
	fbxw::BinaryOptions opts;
	opts.version = 6100;
	return fbxw::write_binary(top, opts);
}

} // namespace

TEST(FbxLegacy, Version6FilesTakeTheFrameRateFromVersion5Settings)
{
	struct Case {
		const char *what;
		std::vector<Node> global_props;
		std::vector<Node> version5;
		double rate;
		int64_t time_mode;
	};
	// "Version5" supplies the rate only where the global settings have none: with 48 against 25,
	// 48 stays. Of two "Settings" children the first one counts, though it need not be the first
	// child, and a "FrameRate" inside another node is not picked up.
	const std::vector<Case> cases = {
		{"from Version5", {}, {node("Settings", {}, {node("FrameRate", {fbxw::S("25")})})}, 25, 14},
		{"global settings win",
		 {p60("CustomFrameRate", "double", "", {fbxw::D(48)}), p60("TimeMode", "enum", "", {fbxw::I(14)})},
		 {node("Settings", {}, {node("FrameRate", {fbxw::S("25")})})},
		 48,
		 14},
		{"only the first Settings child",
		 {},
		 {node("Other", {}, {}), node("Settings", {}, {node("FrameRate", {fbxw::I(50)})}),
		  node("Settings", {}, {node("FrameRate", {fbxw::I(60)})})},
		 50,
		 14},
		{"no Settings", {}, {node("Other", {}, {node("FrameRate", {fbxw::I(50)})})}, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Load load(version6_with_settings(c.global_props, c.version5));
		ASSERT_TRUE(load.scene) << load.message();
		// A rate taken from "Version5" is added to an existing list, which must still be in sorted
		// order afterwards for lookups to work.
		EXPECT_TRUE(props_sorted(&load.scene->file_settings.props));
		// `time_mode` is not compared for the row without a rate; the missing property is the
		// whole expectation there.
		if (c.rate == 0) {
			EXPECT_FALSE(orvo_find_prop(&load.scene->file_settings.props, "CustomFrameRate"));
			continue;
		}
		EXPECT_EQ(load.scene->file_settings.frame_rate, c.rate);
		EXPECT_EQ(load.scene->file_settings.time_mode, (uint32_t)c.time_mode);
	}
}

TEST(FbxLegacy, MaterialsAndFaceAssignment)
{
	struct Case {
		const char *mode;
		std::vector<int32_t> materials;
		std::vector<uint32_t> expect; // per face; empty: no list
	};
	// Each mode turns the written list into one material index per face. "AllSame" spreads its
	// first entry over the faces and falls back to 0 without a list, "ByPolygon" reads one entry
	// per face, and "ByVertex" gives no face list at all.
	const std::vector<Case> cases = {
		{"ByPolygon", {1, 0}, {1, 0}},
		{"ByPolygon", {1}, {1, 1}}, // a short list repeats its last entry
		{"AllSame", {1}, {1, 1}},
		{"AllSame", {0}, {0, 0}},
		{"AllSame", {}, {0, 0}},
		{"ByVertex", {1, 0}, {}},
	};
	for (const Case &c : cases) {
		for (const Encoding &e : all_encodings) {
			SCOPED_TRACE(describe(e) + " " + c.mode + " " + std::to_string(c.materials.size()));
			// Two quads that share the edge between vertices 1 and 2; the closing -3 of the second
			// one stands for vertex 2. Two faces are the least that can show a difference between
			// the modes.
			std::vector<Node> parts = {vertices({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0}),
			                           polygon_indices({0, 1, 2, -4, 1, 4, 5, -3}),
			                           node("MaterialAssignation", {fbxw::S(c.mode)}),
			                           node("Material", {fbxw::S(obj_name(e, "Red", "Material"))},
			                                {node("Diffuse", {fbxw::D(1), fbxw::D(0), fbxw::D(0)}),
			                                 node("ShadingModel", {fbxw::S("phong")}),
			                                 node("Shininess", {fbxw::S("bright")})}),
			                           node("Material", {fbxw::S(obj_name(e, "Blue", "Material"))},
			                                {node("Diffuse", {fbxw::D(0), fbxw::D(0), fbxw::D(1)})})};
			// With an empty list the "Materials" node is left out altogether, so the row tests a
			// missing node and not an empty array.
			if (!c.materials.empty()) parts.push_back(node("Materials", {fbxw::array<int32_t>('i', c.materials)}));
			Load load(encode(e, {header(e.version), legacy_model(e, "Two", parts)}));
			ASSERT_TRUE(load.scene) << load.message();
			ASSERT_EQ(load.scene->meshes.count, 1u);
			const orvo_mesh *mesh = load.scene->meshes[0];
			ASSERT_EQ(mesh->num_faces, 2u);
			// The mesh keeps both materials in file order whatever the mode says, because the face
			// indices refer to positions in this list.
			ASSERT_EQ(mesh->materials.count, 2u);
			EXPECT_EQ(str(mesh->materials[0]->element.name), "Red");
			EXPECT_EQ(str(mesh->materials[1]->element.name), "Blue");
			const orvo_props *red = &mesh->materials[0]->element.props;
			EXPECT_TRUE(props_sorted(red));
			const orvo_prop *diffuse = orvo_find_prop(red, "DiffuseColor");
			ASSERT_TRUE(diffuse);
			EXPECT_EQ(diffuse->type, ORVO_PROP_COLOR);
			EXPECT_EQ(diffuse->value_vec3.x, 1.0);
			const orvo_prop *shading = orvo_find_prop(red, "ShadingModel");
			ASSERT_TRUE(shading);
			EXPECT_EQ(shading->type, ORVO_PROP_COLOR);
			EXPECT_EQ(str(shading->value_str), "phong");
			// "Shininess" was written as a text where a number is needed, so it is dropped while
			// the other properties of the same material survive.
			EXPECT_FALSE(orvo_find_prop(red, "Shininess"));
			EXPECT_EQ(orvo_find_vec3(&mesh->materials[1]->element.props, "DiffuseColor", orvo_vec3{}).z, 1.0);

			// For "ByVertex" the expected list is empty, which makes this the check that no
			// per-face list was invented; the loop below then has nothing to do.
			ASSERT_EQ(mesh->face_material.count, c.expect.size());
			for (size_t f = 0; f < c.expect.size(); f++) EXPECT_EQ(mesh->face_material[f], c.expect[f]) << "face " << f;
		}
	}
}

TEST(FbxLegacy, UvInfoGivesTheOneUvSet)
{
	for (const Encoding &e : all_encodings) {
		SCOPED_TRACE(describe(e));
		std::vector<Node> parts = mesh_children(quad_positions, quad_indices);
		// Three UV pairs serve four corners through the index list {0, 1, 2, 1}, so corner 3
		// reuses pair 1 and must read (0.5, 0). A reader that ignored the indices would run out of
		// pairs at that corner.
		parts.push_back(node("GeometryUVInfo", {},
		                     {node("MappingInformationType", {fbxw::S("ByPolygonVertex")}),
		                      node("TextureUV", {fbxw::array<double>('d', {0, 0, 0.5, 0, 0.5, 0.5})}),
		                      node("TextureUVVerticeIndex", {fbxw::array<int32_t>('i', {0, 1, 2, 1})})}));
		Load load(encode(e, {header(e.version), legacy_model(e, "Textured", parts)}));
		ASSERT_TRUE(load.scene) << load.message();
		const orvo_mesh *mesh = load.scene->meshes[0];
		ASSERT_EQ(mesh->uv_sets.count, 1u);
		EXPECT_EQ(mesh->uv_sets[0].index, 0u);
		// The older layout has no place for a UV set's name, so the single set has an empty one.
		EXPECT_EQ(mesh->uv_sets[0].name.length, 0u);
		const orvo_vertex_vec2 &uv = mesh->uv_sets[0].vertex_uv;
		ASSERT_TRUE(uv.present);
		ASSERT_TRUE(mesh->vertex_uv.present);
		const double expect_u[4] = {0, 0.5, 0.5, 0.5};
		const double expect_v[4] = {0, 0, 0.5, 0};
		for (size_t c = 0; c < 4; c++) {
			EXPECT_EQ(uv.values[uv.indices[c]].x, expect_u[c]) << "corner " << c;
			EXPECT_EQ(uv.values[uv.indices[c]].y, expect_v[c]) << "corner " << c;
			// The mesh's own `vertex_uv` has to show the same data as its first set.
			EXPECT_EQ(mesh->vertex_uv.values[mesh->vertex_uv.indices[c]].x, expect_u[c]) << "corner " << c;
		}
	}
}

TEST(FbxLegacy, LinksBindTheMeshToItsBonesThroughOneSkin)
{
	for (const Encoding &e : all_encodings) {
		SCOPED_TRACE(describe(e));
		std::vector<Node> parts = mesh_children(quad_positions, quad_indices);
		// A "Link" inside the mesh model names a bone, and the bones come later in the file, so
		// these names too are resolved after reading. Both links must end up under a single skin,
		// with one cluster each.
		parts.push_back(node("Link", {fbxw::S(obj_name(e, "Hip", "Model"))}));
		parts.push_back(node("Link", {fbxw::S(obj_name(e, "Knee", "Model"))}));
		Node skin = legacy_model(e, "Leg", parts);
		Node hip = legacy_model(e, "Hip", {node("Type", {fbxw::S("LimbNode")})});
		Node knee = legacy_model(e, "Knee", {node("Type", {fbxw::S("LimbNode")})});
		Load load(encode(e, {header(e.version), skin, hip, knee}));
		ASSERT_TRUE(load.scene) << load.message();
		EXPECT_EQ(load.scene->skin_deformers.count, 1u);
		ASSERT_EQ(load.scene->skin_clusters.count, 2u);
		const orvo_node *leg = find_node(load.scene, "Leg");
		ASSERT_TRUE(leg && leg->mesh);
		EXPECT_EQ(leg->mesh->skin_deformers.count, 1u);
		const char *bones[2] = {"Hip", "Knee"};
		for (size_t i = 0; i < 2; i++) {
			const orvo_element *cluster = &load.scene->skin_clusters[i]->element;
			// Clusters keep the order of the links and take the name of their bone without the
			// class part.
			EXPECT_EQ(str(cluster->name), bones[i]);
			bool linked = false;
			// The bone is the source and the cluster the destination of the connection, so the
			// search goes through the connections that arrive at the cluster.
			for (const orvo_connection &c : cluster->dst_connections) {
				linked = linked || c.src == &find_node(load.scene, bones[i])->element;
			}
			EXPECT_TRUE(linked) << bones[i];
		}
	}
}

TEST(FbxLegacy, MediaVideosAreNamedByTheirValue)
{
	for (const Encoding &e : all_encodings) {
		SCOPED_TRACE(describe(e));
		// The nesting is "Media", then a "Video" container, then one "Video" per clip. Only the
		// innermost nodes are objects, hence two videos and not three.
		Node media = node("Media", {},
		                  {node("Video", {},
		                        {node("Video", {fbxw::S("Video::wood"), fbxw::S("Clip")}, {node("Type", {fbxw::S("Clip")})}),
		                         node("Video", {fbxw::S("Video::stone")})})});
		Load load(encode(e, {header(e.version), media}));
		ASSERT_TRUE(load.scene) << load.message();
		ASSERT_EQ(load.scene->videos.count, 2u);
		// The name value is kept whole, with its "Video::" prefix, unlike model and material
		// names, which lose their class part.
		EXPECT_EQ(str(load.scene->videos[0]->element.name), "Video::wood");
		EXPECT_EQ(str(load.scene->videos[1]->element.name), "Video::stone");
	}
}

TEST(FbxLegacy, HeaderVersionCanOnlyRise)
{
	struct Case {
		uint32_t written, header;
		uint32_t expect;
	};
	// The header's version replaces the written one only upwards and only within the older layout:
	// 5800 over 5000 gives 5800, 5000 under 5800 changes nothing, and 7400 is ignored because the
	// file was already recognised as an older one.
	const Case cases[] = {{5000, 5800, 5800}, {5800, 5000, 5800}, {5800, 7400, 5800}};
	for (const Case &c : cases) {
		for (bool ascii : {false, true}) {
			Encoding e = {ascii, c.written};
			SCOPED_TRACE(describe(e) + " header " + std::to_string(c.header));
			Load load(encode(e, {header(c.header), legacy_model(e, "M", {})}));
			ASSERT_TRUE(load.scene) << load.message();
			EXPECT_EQ(load.scene->metadata.version, c.expect);
			EXPECT_EQ(load.scene->metadata.ktime_second, 46186158000);
		}
	}
}

// A detail against its expected text, where "#" stands for a number (a byte
// offset that depends on the header the fixture writes).
bool detail_matches(const std::string &detail, const std::string &expected)
{
	// Only the first "#" is a placeholder. Everything before it and after it must match literally,
	// and what lies between must be digits: "at byte # in Model" accepts "at byte 412 in Model".
	size_t hash = expected.find('#');
	if (hash == std::string::npos) return detail == expected;
	std::string head = expected.substr(0, hash), tail = expected.substr(hash + 1);
	// The extra 1 demands at least one digit, and the test also keeps the head and the tail from
	// overlapping in a short detail.
	if (detail.size() < head.size() + tail.size() + 1) return false;
	if (detail.compare(0, head.size(), head) != 0) return false;
	if (detail.compare(detail.size() - tail.size(), tail.size(), tail) != 0) return false;
	std::string digits = detail.substr(head.size(), detail.size() - head.size() - tail.size());
	return digits.find_first_not_of("0123456789") == std::string::npos;
}

TEST(FbxLegacy, BrokenModelsFailTheLoadCleanly)
{
	struct Case {
		const char *what;
		// A function instead of a finished list, because names and the header version differ for
		// each encoding and the nodes have to be built inside the loop.
		std::function<std::vector<Node>(const Encoding &)> top;
		const char *message;
		const char *detail;
		bool binary_only = false; // text files skip words in number lists
		// Text files skip words in number lists; binary ones reject them.
		const char *ascii_message = nullptr, *ascii_detail = nullptr;
	};
	// Puts the parts into a model named "Bad", the name that the expected details quote.
	auto mesh_with = [](const Encoding &e, std::vector<Node> parts) {
		return std::vector<Node>{header(e.version), legacy_model(e, "Bad", std::move(parts))};
	};
	const std::vector<Case> cases = {
		{"model named by a number",
		 [](const Encoding &e) { return std::vector<Node>{header(e.version), node("Model", {fbxw::I(5)})}; },
		 "Bad object", "Model without a name text"},
		{"model without a value", [](const Encoding &e) { return std::vector<Node>{header(e.version), node("Model", {})}; },
		 "Bad object", "Model without a name text"},
		{"material named by a number",
		 [&](const Encoding &e) {
			 std::vector<Node> parts = mesh_children(quad_positions, quad_indices);
			 parts.push_back(node("Material", {fbxw::I(3)}));
			 return mesh_with(e, parts);
		 },
		 "Bad object", "Material without a name text in geometry \"Bad\""},
		{"link named by a number",
		 [&](const Encoding &e) {
			 std::vector<Node> parts = mesh_children(quad_positions, quad_indices);
			 parts.push_back(node("Link", {fbxw::D(1.5)}));
			 return mesh_with(e, parts);
		 },
		 "Bad object", "Link without a name text in geometry \"Bad\""},
		{"positions not in threes",
		 [&](const Encoding &e) { return mesh_with(e, mesh_children({0, 0, 0, 1, 0, 0, 1, 1}, {0, 1, -3})); },
		 "Bad mesh positions", "Vertices: 8 reals, not a multiple of 3 in geometry \"Bad\""},
		{"positions as text",
		 [&](const Encoding &e) {
			 std::vector<Node> parts = mesh_children(quad_positions, quad_indices);
			 // Index 1 is "Vertices" in the list from `mesh_children`. The text reader skips the
			 // quoted word and is left with no positions, so there the failure shows up one step
			 // later, when the first index names vertex 0 of 0.
			 parts[1] = node("Vertices", {fbxw::S("0,0,0")});
			 return mesh_with(e, parts);
		 },
		 "Bad value type", "value type code 83 where a number belongs at byte # in Model/Vertices", false,
		 "Bad polygon indices", "PolygonVertexIndex: entry 0 names vertex 0 of 0 in geometry \"Bad\""},
		{"indices as text",
		 [&](const Encoding &e) {
			 std::vector<Node> parts = mesh_children(quad_positions, quad_indices);
			 // Index 2 is "PolygonVertexIndex". Code 83 in the expected detail is the character
			 // 'S', the type code of a text.
			 parts[2] = node("PolygonVertexIndex", {fbxw::S("0,1,-3")});
			 return mesh_with(e, parts);
		 },
		 "Bad value type", "value type code 83 where a number belongs at byte # in Model/PolygonVertexIndex", true},
		{"vertex index out of range",
		 [&](const Encoding &e) { return mesh_with(e, mesh_children(quad_positions, {0, 1, 4, -4})); },
		 "Bad polygon indices", "PolygonVertexIndex: entry 2 names vertex 4 of 4 in geometry \"Bad\""},
		{"transform part without a name",
		 [&](const Encoding &e) {
			 // Inside "Transform" a channel without a name text fails the load, whereas directly
			 // under a model such a channel is passed over, as LenientPartsAreSkipped shows.
			 return mesh_with(e, {transform_channel({node("Channel", {fbxw::I(1)}, {value_channel("X", 1)})})});
		 },
		 "Bad object", "Channel \"Transform\" holds a Channel without a name text"},
		{"video without a name",
		 [](const Encoding &e) {
			 return std::vector<Node>{header(e.version), node("Media", {}, {node("Video", {}, {node("Video", {fbxw::I(2)})})})};
		 },
		 "Bad object", "Video without a name text"},
	};
	for (const Case &c : cases) {
		for (const Encoding &e : all_encodings) {
			if (c.binary_only && e.ascii) continue;
			Load load(encode(e, c.top(e)));
			EXPECT_FALSE(load.scene) << describe(e) << " " << c.what;
			// Rows without an ASCII message of their own expect the same error from both
			// encodings.
			bool text = e.ascii && c.ascii_message;
			EXPECT_EQ(load.message(), text ? c.ascii_message : c.message) << describe(e) << " " << c.what;
			EXPECT_TRUE(detail_matches(load.detail(), text ? c.ascii_detail : c.detail))
			    << describe(e) << " " << c.what << ": " << load.detail();
		}
	}
}

// A mesh without a usable material assignment reads without materials and
// says so; under strict parsing the same reason fails the load.
TEST(FbxLegacy, MeshWithoutMaterialAssignationDropsItsMaterials)
{
	// The two ways to have no usable assignment, a missing node and one whose value is a number,
	// must lead to the same result.
	const std::vector<std::pair<const char *, std::vector<Node>>> cases = {
	    {"no MaterialAssignation", {vertices(quad_positions), polygon_indices(quad_indices)}},
	    {"MaterialAssignation not a text",
	     {vertices(quad_positions), polygon_indices(quad_indices), node("MaterialAssignation", {fbxw::I(1)})}},
	};
	for (const auto &c : cases) {
		for (const Encoding &e : all_encodings) {
			SCOPED_TRACE(describe(e) + " " + c.first);
			std::vector<Node> top = {header(e.version), legacy_model(e, "Bad", c.second)};
			Load load(encode(e, top));
			ASSERT_TRUE(load.scene) << load.message();
			ASSERT_EQ(load.scene->meshes.count, 1u);
			// Only the materials are lost; the faces still load.
			EXPECT_EQ(load.scene->meshes[0]->num_faces, 1u);
			bool warned = false;
			for (const orvo_warning &w : load.scene->metadata.warning_list) {
				warned |= w.kind == ORVO_WARN_GEOMETRY_DATA_MISSING &&
				          str(w.text) == "Missing geometry data: Materials dropped, no MaterialAssignation text";
			}
			EXPECT_TRUE(warned);

			// The same bytes again, with only this option changed, so the two different outcomes
			// come from strict parsing alone.
			orvo_load_options strict = {};
			strict.strict_parsing = true;
			Load strict_load(encode(e, top), &strict);
			EXPECT_FALSE(strict_load.scene);
			EXPECT_EQ(strict_load.message(), "Bad mesh layer");
			EXPECT_EQ(strict_load.detail(), "Materials: no MaterialAssignation text in geometry \"Bad\"");
		}
	}
}

TEST(FbxLegacy, LenientPartsAreSkipped)
{
	// Channels and properties that do not fit are passed over; a mesh
	// without an index list is no mesh at all.
	for (const Encoding &e : all_encodings) {
		SCOPED_TRACE(describe(e));
		// Three misfits in one model: positions without an index list, a channel named by a
		// number, and a colour given as a word. Each must vanish alone, which leaves one light
		// without properties.
		Node odd = legacy_model(e, "Odd",
		                        {vertices(quad_positions), node("Channel", {fbxw::I(4)}, {value_channel("X", 1)}),
		                         node("Type", {fbxw::S("Light")}), node("Color", {fbxw::S("red")})});
		Load load(encode(e, {header(e.version), odd}));
		ASSERT_TRUE(load.scene) << load.message();
		EXPECT_EQ(load.scene->anim_values.count, 0u);
		ASSERT_EQ(load.scene->lights.count, 1u);
		EXPECT_EQ(load.scene->lights[0]->element.props.props.count, 0u);
		EXPECT_EQ(load.scene->meshes.count, 0u);
	}
}

namespace {

// Everything the reader builds, for the damage and allocation sweeps.
Bytes full_legacy_file(const Encoding &e)
{
	// Parts go into one file on purpose: mesh, normals, UVs, material, link, child, both kinds of
	// channel, light, video and frame rate. A new feature of the reader has to be added here to be
	// reached by the sweeps below.
	std::vector<Node> parts = mesh_children(quad_positions, quad_indices);
	parts.push_back(node("Normals", {fbxw::array<double>('d', {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1})}));
	parts.push_back(node("GeometryUVInfo", {},
	                     {node("MappingInformationType", {fbxw::S("ByPolygonVertex")}),
	                      node("TextureUV", {fbxw::array<double>('d', {0, 0, 1, 0, 1, 1, 0, 1})})}));
	parts.push_back(node("Material", {fbxw::S(obj_name(e, "Mat", "Material"))},
	                     {node("Diffuse", {fbxw::D(1), fbxw::D(1), fbxw::D(1)})}));
	// "Lamp" is both a bone link and a child of "Box", and it is written after it, so the late
	// name lookup is covered twice.
	parts.push_back(node("Link", {fbxw::S(obj_name(e, "Lamp", "Model"))}));
	parts.push_back(children_list(e, {"Lamp"}));
	parts.push_back(transform_channel({vector_channel("T", 1, 2, 3)}));
	parts.push_back(value_channel("Visibility", 1));
	Node lamp = legacy_model(e, "Lamp",
	                         {node("Type", {fbxw::S("Light")}), node("Color", {fbxw::D(1), fbxw::D(1), fbxw::D(1)})});
	Node media = node("Media", {}, {node("Video", {}, {node("Video", {fbxw::S("Video::v")})})});
	Node settings = node("Settings", {}, {node("FrameRate", {fbxw::S("30")})});
	return encode(e, {header(e.version), media, legacy_model(e, "Box", parts), lamp, settings,
	                      node("Takes", {}, {node("Current", {fbxw::S("")})})});
}

} // namespace

TEST(FbxLegacy, EveryAllocationFailureIsReportedCleanly)
{
	for (bool ascii : {false, true}) {
		const Bytes file = full_legacy_file({ascii, 5800});
		// Selects which allocator is limited, 0 for temporary memory and 1 for the result, as the
		// failure message spells out. They are swept separately so that a failure in either is met
		// on its own.
		for (int which = 0; which < 2; which++) {
			bool succeeded = first_load_within_call_limits(file, which, [](const orvo_scene *scene) {
				EXPECT_EQ(scene->meshes.count, 1u);
				EXPECT_EQ(scene->lights.count, 1u);
			});
			EXPECT_TRUE(succeeded) << (ascii ? "ascii " : "binary ") << (which == 0 ? "temp" : "result");
		}
	}
}

TEST(FbxLegacy, DamagedBytesNeverCrashTheReader)
{
	const Bytes original = full_legacy_file({false, 5800});
	{
		// The intact file has to load first; otherwise the damaged copies might be rejected for a
		// fault of the fixture and prove nothing. The inner scope frees this scene before the
		// sweep starts.
		Load load(original);
		ASSERT_TRUE(load.scene) << load.message();
	}
	expect_damaged_bytes_handled(original);
}

TEST(FbxLegacy, KeptDocumentTreeHoldsEveryTopLevelNode)
{
	for (const Encoding &e : all_encodings) {
		SCOPED_TRACE(describe(e));
		orvo_load_options opts = {};
		opts.keep_document_tree = true;
		Load plain(full_legacy_file(e));
		// The two loads differ only in the option, so any difference between the scenes comes from
		// keeping the tree.
		Load kept(full_legacy_file(e), &opts);
		ASSERT_TRUE(plain.scene && kept.scene) << kept.message();
		ASSERT_TRUE(kept.scene->dom_root);
		// The kept copy must not change what is read.
		EXPECT_EQ(kept.scene->elements.count, plain.scene->elements.count);
		const orvo_mesh *a = plain.scene->meshes[0], *b = kept.scene->meshes[0];
		ASSERT_EQ(a->num_indices, b->num_indices);
		for (size_t i = 0; i < a->num_indices; i++) EXPECT_EQ(a->vertex_indices[i], b->vertex_indices[i]);
	}
}

TEST(FbxLegacy, ProgramConvertsAnOlderFileLikeItsVersion7Twin)
{
	using namespace tessaro_test;
	scratch_folder folder;
	// The file names are reused on each pass, so the outputs compared below are those written
	// last.
	for (const Encoding &e : all_encodings) {
		SCOPED_TRACE(describe(e));
		const std::string legacy_in = folder.file("legacy.fbx"), legacy_out = folder.file("legacy.stl");
		const std::string twin_in = folder.file("twin.fbx"), twin_out = folder.file("twin.stl");
		Bytes legacy = legacy_hierarchy(e), twin = version7_hierarchy();
		write_file(legacy_in, std::string(legacy.begin(), legacy.end()));
		write_file(twin_in, std::string(twin.begin(), twin.end()));
		// A return value of 1 means the conversion succeeded.
		ASSERT_EQ(convert(console_stdio(), legacy_in.c_str(), legacy_out.c_str()), 1);
		ASSERT_EQ(convert(console_stdio(), twin_in.c_str(), twin_out.c_str()), 1);

		stl_file got = read_stl(legacy_out), want = read_stl(twin_out);
		ASSERT_TRUE(got.well_formed && want.well_formed);
		EXPECT_EQ(got.count, 2u);
		ASSERT_EQ(got.records.size(), want.records.size());
		for (size_t r = 0; r < got.records.size(); r++) {
			for (int c = 0; c < 3; c++) {
				// STL stores coordinates as 32-bit floats, which is why the tolerance is wider
				// than the 1e-9 used on scenes. Corners are compared in place, so both files must
				// also list triangles and corners in the same order.
				EXPECT_NEAR(got.records[r].corners[c].x, want.records[r].corners[c].x, 1e-5);
				EXPECT_NEAR(got.records[r].corners[c].y, want.records[r].corners[c].y, 1e-5);
				EXPECT_NEAR(got.records[r].corners[c].z, want.records[r].corners[c].z, 1e-5);
			}
		}
		// The quad of area 1 was scaled by 2 in both directions.
		EXPECT_NEAR(triangle_area(got.records[0]) + triangle_area(got.records[1]), 4.0, 1e-4);
	}
}

TEST(FbxLegacy, FilmSizeFormatsTakeTheirOwnValue)
{
	// "CameraAperture" holds width then height; each row reads one of them
	// and skips the other, and a missing or non-numeric value drops only
	// the row that needs it.
	struct Case {
		std::vector<Value> values;
		bool has_width, has_height;
		double width, height;
	};
	// The value's position decides its meaning, not its type: in {"wide", 24} the text still takes
	// up the first place, so 24 stays the height. Integers and negative numbers are accepted as
	// they are, and a node without values gives neither property.
	const std::vector<Case> cases = {
		{{fbxw::D(36), fbxw::D(24)}, true, true, 36, 24},
		{{fbxw::I(35), fbxw::I(-2)}, true, true, 35, -2},
		{{fbxw::D(36)}, true, false, 36, 0},
		{{fbxw::S("wide"), fbxw::D(24)}, false, true, 0, 24},
		{{fbxw::D(36), fbxw::S("tall")}, true, false, 36, 0},
		{{}, false, false, 0, 0},
	};
	for (const Case &c : cases) {
		for (const Encoding &e : all_encodings) {
			SCOPED_TRACE(describe(e) + " " + std::to_string(c.values.size()) + " values");
			Node camera = legacy_model(e, "Cam", {node("Type", {fbxw::S("Camera")}), node("CameraAperture", c.values)});
			Load load(encode(e, {header(e.version), camera}));
			ASSERT_TRUE(load.scene) << load.message();
			ASSERT_EQ(load.scene->cameras.count, 1u);
			const orvo_props *props = &load.scene->cameras[0]->element.props;
			const orvo_prop *width = orvo_find_prop(props, "FilmWidth");
			const orvo_prop *height = orvo_find_prop(props, "FilmHeight");
			// ASSERT rather than EXPECT, because the checks below use the pointers to decide what
			// to compare.
			ASSERT_EQ(width != nullptr, c.has_width);
			ASSERT_EQ(height != nullptr, c.has_height);
			if (width) {
				EXPECT_EQ(width->value_real, c.width);
				EXPECT_EQ(width->value_int, (int64_t)c.width);
				EXPECT_EQ(width->type, ORVO_PROP_NUMBER);
			}
			if (height) {
				// Would catch a reader that skipped wrongly and gave the width twice: for {36, 24}
				// the height must be 24.
				EXPECT_EQ(height->value_real, c.height);
			}
		}
	}
}

TEST(FbxLegacy, EveryCutOfAFileEndsInASceneOrAnError)
{
	for (bool ascii : {false, true}) {
		const Bytes file = full_legacy_file({ascii, 5800});
		size_t loaded = 0;
		// Tries each length from 0 up to one byte short of the full file; the complete file is
		// covered by other tests. The cost grows with the square of the file size, a reason to
		// keep the fixture small.
		for (size_t length = 0; length < file.size(); length++) {
			Bytes cut(file.begin(), file.begin() + (ptrdiff_t)length);
			Load load(cut);
			// Either outcome is fine for a cut file, but a missing scene must come with an error
			// code.
			if (load.scene) loaded++;
			else EXPECT_NE(load.error.code, ORVO_ERROR_NONE) << (ascii ? "ascii" : "binary") << " cut at " << length;
		}
		// The text reader accepts a file that ends between two top-level
		// nodes; the binary one needs its closing record.
		if (ascii) {
			// Guards against a text reader that rejects every cut, which would satisfy the loop
			// above without showing anything.
			EXPECT_GT(loaded, 0u);
		}
	}
}
