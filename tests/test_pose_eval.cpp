// Posing rules on small hand-written files whose results are worked out by
// hand: a two-bone bend skinned linearly and by dual quaternions, the
// normalize and additive link modes, an unweighted vertex that follows the
// mesh's node, an in-between shape, each kind of animation key, a rotation
// pivot under animation, and a glTF skin whose mesh node's own transform
// must be ignored.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "gltf_writer.h"
#include "orvo/orvo.h"

namespace {

struct Loaded {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	~Loaded() { orvo_free_scene(scene); }
	std::string message() const
	{
		char text[1024];
		orvo_format_error(text, sizeof(text), &error);
		return text;
	}
};

orvo_load_options pose_options()
{
	orvo_load_options options;
	memset(&options, 0, sizeof(options));
	options.compute_skinning = true;
	return options;
}

void load_text(Loaded *out, const std::string &text, const orvo_load_options &options)
{
	out->scene = orvo_load_memory(text.data(), text.size(), &options, &out->error);
}

// World position of vertex `v` of the scene's first mesh as it is posed.
orvo_vec3 posed_vertex(const orvo_scene *scene, size_t v)
{
	const orvo_mesh *mesh = scene->meshes.data[0];
	orvo_vec3 p = mesh->deformed_position.values.data[v];
	if (!mesh->deformed_is_local) return p;
	const orvo_node *node = mesh->element.instance_nodes.data[0];
	return orvo_transform_position(&node->mesh_to_world, p);
}

void expect_vec3(orvo_vec3 got, double x, double y, double z, const char *what)
{
	EXPECT_NEAR(got.x, x, 1e-9) << what;
	EXPECT_NEAR(got.y, y, 1e-9) << what;
	EXPECT_NEAR(got.z, z, 1e-9) << what;
}

const std::string fbx_header = "; FBX 7.4.0 project file\n"
                               "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n";

// A triangle (0,0,0), (0,2,0), (1,0,0) on a mesh node moved to (5,0,0)
// after binding, skinned to bone A at the origin and bone B at (0,1,0),
// which is now turned 90 degrees about Z. Vertex 0 follows A, vertex 1
// follows A by `weight_a` and B by 0.5, vertex 2 no bone.
// `geometry` adds layers to the mesh; `bone_b` replaces B's turn.
std::string two_bone_bend(const char *skinning_type, const char *mode, double weight_a, const std::string &geometry = "",
                          const std::string &bone_b = "\t\t\tP: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",0,0,90\n")
{
	std::string text = fbx_header;
	text += "Objects:  {\n"
	        "\tGeometry: 1, \"Geometry::Tri\", \"Mesh\" {\n"
	        "\t\tVertices: *9 {\n\t\t\ta: 0,0,0,0,2,0,1,0,0\n\t\t}\n"
	        "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n" +
	        geometry +
	        "\t}\n"
	        "\tModel: 2, \"Model::Body\", \"Mesh\" {\n"
	        "\t\tProperties70:  {\n\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",5,0,0\n\t\t}\n"
	        "\t}\n"
	        "\tModel: 3, \"Model::A\", \"LimbNode\" {\n\t}\n"
	        "\tModel: 4, \"Model::B\", \"LimbNode\" {\n"
	        "\t\tProperties70:  {\n"
	        "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",0,1,0\n" +
	        bone_b +
	        "\t\t}\n"
	        "\t}\n";
	text += std::string("\tDeformer: 5, \"Deformer::Skin\", \"Skin\" {\n\t\tSkinningType: \"") + skinning_type +
	        "\"\n\t}\n";
	text += std::string("\tDeformer: 6, \"SubDeformer::A\", \"Cluster\" {\n\t\tMode: \"") + mode + "\"\n" +
	        "\t\tIndexes: *2 {\n\t\t\ta: 0,1\n\t\t}\n"
	        "\t\tWeights: *2 {\n\t\t\ta: 1," + std::to_string(weight_a) + "\n\t\t}\n"
	        "\t\tTransform: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1\n\t\t}\n"
	        "\t\tTransformLink: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1\n\t\t}\n"
	        "\t}\n";
	text += "\tDeformer: 7, \"SubDeformer::B\", \"Cluster\" {\n"
	        "\t\tIndexes: *1 {\n\t\t\ta: 1\n\t\t}\n"
	        "\t\tWeights: *1 {\n\t\t\ta: 0.5\n\t\t}\n"
	        "\t\tTransform: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,-1,0,1\n\t\t}\n"
	        "\t\tTransformLink: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,1,0,1\n\t\t}\n"
	        "\t}\n"
	        "}\n"
	        "Connections:  {\n"
	        "\tC: \"OO\",2,0\n\tC: \"OO\",1,2\n\tC: \"OO\",3,0\n\tC: \"OO\",4,3\n"
	        "\tC: \"OO\",5,1\n\tC: \"OO\",6,5\n\tC: \"OO\",7,5\n\tC: \"OO\",3,6\n\tC: \"OO\",4,7\n"
	        "}\n";
	return text;
}

TEST(PoseEval, TwoBoneBendByEachSkinningMethodAndLinkMode)
{
	// Bone B alone takes (0,2,0) to (-1,1,0): turned about its joint at
	// (0,1,0). Half of A and half of B: the linear blend is the midpoint
	// (-0.5,1.5,0); dual quaternions turn the vertex halfway about the
	// joint, to (-sin 45, 1 + cos 45, 0). With A at 1 and B at 0.5,
	// normalising divides the sum by 1.5 and adding keeps it.
	const double h = sqrt(0.5);
	struct Case {
		const char *type, *mode;
		double weight_a;
		orvo_vec3 bent;
	} cases[] = {
	    {"Linear", "Normalize", 0.5, {-0.5, 1.5, 0}},
	    {"DualQuaternion", "Normalize", 0.5, {-h, 1 + h, 0}},
	    {"Linear", "Normalize", 1.0, {-1.0 / 3.0, 5.0 / 3.0, 0}},
	    {"Linear", "Additive", 1.0, {-0.5, 2.5, 0}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.type) + " " + c.mode + " " + std::to_string(c.weight_a));
		Loaded load;
		load_text(&load, two_bone_bend(c.type, c.mode, c.weight_a), pose_options());
		ASSERT_TRUE(load.scene) << load.message();
		ASSERT_EQ(load.scene->skin_deformers.count, 1u);
		const orvo_skin_deformer *skin = load.scene->skin_deformers.data[0];
		EXPECT_EQ(skin->clusters.count, 2u);
		EXPECT_EQ(skin->vertices.count, 3u);
		EXPECT_EQ(skin->vertices.data[1].num_weights, 2u);
		const orvo_mesh *mesh = load.scene->meshes.data[0];
		ASSERT_TRUE(mesh->is_deformed);
		EXPECT_FALSE(mesh->deformed_is_local);
		expect_vec3(posed_vertex(load.scene, 0), 0, 0, 0, "vertex of bone A");
		expect_vec3(posed_vertex(load.scene, 1), c.bent.x, c.bent.y, c.bent.z, "vertex of both bones");
		// No bone: the mesh's node places it, moved by (5,0,0).
		expect_vec3(posed_vertex(load.scene, 2), 6, 0, 0, "unweighted vertex");
	}
}

// A normal layer of the triangle, every normal `n`: one per corner or one
// per vertex.
std::string normal_layer(bool per_vertex, const char *n)
{
	std::string values = std::string(n) + "," + n + "," + n;
	return std::string("\t\tLayerElementNormal: 0 {\n\t\t\tVersion: 101\n\t\t\tMappingInformationType: \"") +
	       (per_vertex ? "ByVertice" : "ByPolygonVertex") +
	       "\"\n\t\t\tReferenceInformationType: \"Direct\"\n\t\t\tNormals: *9 {\n\t\t\t\ta: " + values +
	       "\n\t\t\t}\n\t\t}\n"
	       "\t\tLayer: 0 {\n\t\t\tVersion: 100\n\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementNormal\"\n"
	       "\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n";
}

// The deformed normal of each corner of the first mesh.
std::vector<orvo_vec3> posed_corner_normals(const orvo_scene *scene)
{
	const orvo_mesh *mesh = scene->meshes.data[0];
	std::vector<orvo_vec3> out;
	for (size_t c = 0; c < mesh->num_indices; c++) {
		out.push_back(mesh->deformed_normal.values.data[mesh->deformed_normal.indices.data[c]]);
	}
	return out;
}

TEST(PoseEval, SkinnedNormalsTurnByTheInverseTransposeOfTheBlend)
{
	// Normals along X. Bone A leaves them, as the mesh's node does (it only
	// moves); B turned 90 degrees about Z takes them to Y, half of each to
	// 45 degrees, linearly and by dual quaternions alike. B stretched two
	// times along X turns (1,1,0) to (1,2,0): the inverse transpose halves
	// X, where the positions double it.
	const double h = sqrt(0.5), f = 1.0 / sqrt(5.0);
	const std::string turn = "\t\t\tP: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",0,0,90\n";
	const std::string stretch = "\t\t\tP: \"Lcl Scaling\", \"Lcl Scaling\", \"\", \"A\",2,1,1\n";
	struct Case {
		const char *type;
		double weight_a;
		const std::string *bone_b;
		const char *normal;
		orvo_vec3 expected[3]; // corners 0, 1, 2 (vertex 1 is the bent one)
	} cases[] = {
	    {"Linear", 0.5, &turn, "1,0,0", {{1, 0, 0}, {h, h, 0}, {1, 0, 0}}},
	    {"DualQuaternion", 0.5, &turn, "1,0,0", {{1, 0, 0}, {h, h, 0}, {1, 0, 0}}},
	    {"Linear", 0.0, &turn, "1,0,0", {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}}},
	    {"Linear", 0.0, &stretch, "1,1,0", {{h, h, 0}, {f, 2 * f, 0}, {h, h, 0}}},
	    {"DualQuaternion", 0.0, &stretch, "1,1,0", {{h, h, 0}, {f, 2 * f, 0}, {h, h, 0}}},
	};
	for (const Case &c : cases) {
		for (bool per_vertex : {false, true}) {
			SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.weight_a) + " " + c.normal +
			             (per_vertex ? " per vertex" : " per corner"));
			Loaded load;
			load_text(&load, two_bone_bend(c.type, "Normalize", c.weight_a, normal_layer(per_vertex, c.normal), *c.bone_b),
			          pose_options());
			ASSERT_TRUE(load.scene) << load.message();
			const orvo_mesh *mesh = load.scene->meshes.data[0];
			ASSERT_TRUE(mesh->is_deformed);
			ASSERT_NE(mesh->deformed_normal.values.data, mesh->vertex_normal.values.data);
			EXPECT_EQ(mesh->deformed_normal.values.count, 3u); // three vertices, three corners
			std::vector<orvo_vec3> normals = posed_corner_normals(load.scene);
			ASSERT_EQ(normals.size(), 3u);
			for (size_t corner = 0; corner < 3; corner++) {
				const orvo_vec3 &e = c.expected[corner];
				expect_vec3(normals[corner], e.x, e.y, e.z, ("corner " + std::to_string(corner)).c_str());
			}
			// The stored normals stay as they are.
			EXPECT_EQ(mesh->vertex_normal.values.data[0].x, 1.0);
			EXPECT_EQ(mesh->vertex_normal.values.data[0].y, c.normal[2] == '1' ? 1.0 : 0.0);
		}
	}
}

TEST(PoseEval, DamagedClusterIsDroppedWithAWarningOrFailsStrictLoads)
{
	std::string text = two_bone_bend("Linear", "Normalize", 0.5);
	size_t at = text.find("Weights: *1 {\n\t\t\ta: 0.5");
	ASSERT_NE(at, std::string::npos);
	text.replace(at, strlen("Weights: *1 {\n\t\t\ta: 0.5"), "Weights: *2 {\n\t\t\ta: 0.5,0.5");
	{
		Loaded load;
		load_text(&load, text, pose_options());
		ASSERT_TRUE(load.scene) << load.message();
		bool warned = false;
		for (const orvo_warning &w : load.scene->metadata.warning_list) {
			warned |= strstr(w.text.data, "skin cluster \"B\"") != nullptr;
		}
		EXPECT_TRUE(warned);
		// Without B's influence vertex 1 follows A alone.
		expect_vec3(posed_vertex(load.scene, 1), 0, 2, 0, "vertex of bone A only");
	}
	orvo_load_options strict = pose_options();
	strict.strict_parsing = true;
	Loaded load;
	load_text(&load, text, strict);
	EXPECT_FALSE(load.scene);
	EXPECT_NE(load.message().find("Bad deformer"), std::string::npos) << load.message();
	EXPECT_NE(load.message().find("skin cluster \"B\""), std::string::npos) << load.message();
}

TEST(PoseEval, WithoutComputeSkinningTheMeshStaysAsStored)
{
	orvo_load_options options;
	memset(&options, 0, sizeof(options));
	Loaded load;
	load_text(&load, two_bone_bend("Linear", "Normalize", 0.5), options);
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_mesh *mesh = load.scene->meshes.data[0];
	EXPECT_FALSE(mesh->is_deformed);
	EXPECT_EQ(mesh->deformed_position.values.data, mesh->vertex_position.values.data);
	// The records exist, but their vertex data is not read.
	ASSERT_EQ(load.scene->skin_clusters.count, 2u);
	EXPECT_EQ(load.scene->skin_clusters.data[0]->num_weights, 0u);
}

// One triangle whose first vertex two in-between shapes lift: by 1 at 50 %
// and by 4 at 100 %. With `normals` the triangle's normals are (0,0,1)
// per vertex and the shapes tilt the first one by (1,0,0) and (2,0,0).
std::string in_between(double percent, bool normals = false)
{
	std::string text = fbx_header;
	text += "Objects:  {\n"
	        "\tGeometry: 1, \"Geometry::Tri\", \"Mesh\" {\n"
	        "\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n"
	        "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n" +
	        (normals ? normal_layer(true, "0,0,1") : std::string()) +
	        "\t}\n"
	        "\tModel: 2, \"Model::Body\", \"Mesh\" {\n\t}\n"
	        "\tDeformer: 10, \"Deformer::Blend\", \"BlendShape\" {\n\t}\n"
	        "\tDeformer: 11, \"SubDeformer::Lift\", \"BlendShapeChannel\" {\n"
	        "\t\tDeformPercent: " + std::to_string(percent) + "\n"
	        "\t\tFullWeights: *2 {\n\t\t\ta: 50,100\n\t\t}\n"
	        "\t}\n"
	        "\tGeometry: 12, \"Geometry::Half\", \"Shape\" {\n"
	        "\t\tIndexes: *1 {\n\t\t\ta: 0\n\t\t}\n\t\tVertices: *3 {\n\t\t\ta: 0,0,1\n\t\t}\n" +
	        (normals ? "\t\tNormals: *3 {\n\t\t\ta: 1,0,0\n\t\t}\n" : "") +
	        "\t}\n"
	        "\tGeometry: 13, \"Geometry::Full\", \"Shape\" {\n"
	        "\t\tIndexes: *1 {\n\t\t\ta: 0\n\t\t}\n\t\tVertices: *3 {\n\t\t\ta: 0,0,4\n\t\t}\n" +
	        (normals ? "\t\tNormals: *3 {\n\t\t\ta: 2,0,0\n\t\t}\n" : "") +
	        "\t}\n"
	        "}\n"
	        "Connections:  {\n"
	        "\tC: \"OO\",2,0\n\tC: \"OO\",1,2\n\tC: \"OO\",10,1\n\tC: \"OO\",11,10\n\tC: \"OO\",12,11\n\tC: \"OO\",13,11\n"
	        "}\n";
	return text;
}

TEST(PoseEval, InBetweenShapesBlendByTheirFullWeights)
{
	struct Case {
		double percent, lift;
	} cases[] = {{0, 0}, {25, 0.5}, {50, 1}, {75, 2.5}, {100, 4}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.percent);
		Loaded load;
		load_text(&load, in_between(c.percent), pose_options());
		ASSERT_TRUE(load.scene) << load.message();
		ASSERT_EQ(load.scene->blend_channels.count, 1u);
		const orvo_blend_channel *channel = load.scene->blend_channels.data[0];
		ASSERT_EQ(channel->keyframes.count, 2u);
		EXPECT_EQ(channel->keyframes.data[0].target_weight, 0.5);
		const orvo_mesh *mesh = load.scene->meshes.data[0];
		orvo_vec3 p = mesh->is_deformed ? mesh->deformed_position.values.data[0] : mesh->vertex_position.values.data[0];
		expect_vec3(p, 0, 0, c.lift, "lifted vertex");
		EXPECT_TRUE(mesh->deformed_is_local);
	}
}

TEST(PoseEval, ShapeNormalOffsetsTiltTheNormalsByTheSameShares)
{
	// The normal (0,0,1) of vertex 0 tilted by the shares the positions get:
	// a quarter of the half shape, all of it, half of each, all of the
	// full one; the other vertices keep theirs.
	struct Case {
		double percent, tilt;
	} cases[] = {{25, 0.5}, {50, 1}, {75, 1.5}, {100, 2}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.percent);
		Loaded load;
		load_text(&load, in_between(c.percent, true), pose_options());
		ASSERT_TRUE(load.scene) << load.message();
		const orvo_mesh *mesh = load.scene->meshes.data[0];
		ASSERT_TRUE(mesh->is_deformed);
		ASSERT_EQ(load.scene->blend_shapes.data[0]->normal_offsets.count, 1u);
		std::vector<orvo_vec3> normals = posed_corner_normals(load.scene);
		double length = sqrt(c.tilt * c.tilt + 1.0);
		expect_vec3(normals[0], c.tilt / length, 0, 1 / length, "tilted normal");
		expect_vec3(normals[1], 0, 0, 1, "untouched normal");
		expect_vec3(normals[2], 0, 0, 1, "untouched normal");
	}
}

// A node on a rotation pivot at (1,0,0) whose translation X and rotation
// Z are animated by two keys, at 0 s and 1 s, of the interpolation given
// by `flags`, with `slope` as both tangents of a cubic key.
std::string animated_node(uint32_t flags, float slope)
{
	uint32_t bits;
	memcpy(&bits, &slope, 4);
	std::string attr = std::to_string(bits) + "," + std::to_string(bits) + ",0,0";
	auto curve = [&](int id, double v0, double v1) {
		return "\tAnimationCurve: " + std::to_string(id) + ", \"AnimCurve::\", \"\" {\n"
		       "\t\tKeyTime: *2 {\n\t\t\ta: 0,46186158000\n\t\t}\n"
		       "\t\tKeyValueFloat: *2 {\n\t\t\ta: " + std::to_string(v0) + "," + std::to_string(v1) + "\n\t\t}\n"
		       "\t\tKeyAttrFlags: *1 {\n\t\t\ta: " + std::to_string(flags) + "\n\t\t}\n"
		       "\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: " + attr + "\n\t\t}\n"
		       "\t\tKeyAttrRefCount: *1 {\n\t\t\ta: 2\n\t\t}\n"
		       "\t}\n";
	};
	std::string text = fbx_header;
	text += "Objects:  {\n"
	        "\tModel: 2, \"Model::Spin\", \"Null\" {\n"
	        "\t\tProperties70:  {\n\t\t\tP: \"RotationPivot\", \"Vector3D\", \"Vector\", \"\",1,0,0\n\t\t}\n"
	        "\t}\n"
	        "\tAnimationStack: 20, \"AnimStack::walk\", \"\" {\n\t}\n"
	        "\tAnimationLayer: 21, \"AnimLayer::Base\", \"\" {\n\t}\n"
	        "\tAnimationCurveNode: 22, \"AnimCurveNode::T\", \"\" {\n\t}\n"
	        "\tAnimationCurveNode: 23, \"AnimCurveNode::R\", \"\" {\n\t}\n";
	text += curve(24, 0, 10);
	text += curve(25, 0, 90);
	text += "}\n"
	        "Connections:  {\n"
	        "\tC: \"OO\",2,0\n\tC: \"OO\",21,20\n\tC: \"OO\",22,21\n\tC: \"OO\",23,21\n"
	        "\tC: \"OP\",22,2, \"Lcl Translation\"\n\tC: \"OP\",23,2, \"Lcl Rotation\"\n"
	        "\tC: \"OP\",24,22, \"d|X\"\n\tC: \"OP\",25,23, \"d|Z\"\n"
	        "}\n";
	return text;
}

TEST(PoseEval, EachKeyInterpolationGivesItsHandComputedValue)
{
	// Keys 0 and 10 at 0 s and 1 s, read at a quarter second: constant keys
	// hold 0 (or jump to 10 with the "next" flag), linear ones give 2.5;
	// a cubic segment with flat tangents eases in, 10 (3u^2 - 2u^3) =
	// 1.5625, and with tangents of 10 per second it is the straight line.
	struct Case {
		uint32_t flags;
		float slope;
		double value;
	} cases[] = {
	    {0x2, 0, 0}, {0x102, 0, 10}, {0x4, 0, 2.5}, {0x408, 0, 1.5625}, {0x408, 10, 2.5},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.flags);
		orvo_load_options options = pose_options();
		options.evaluate_animation = true;
		options.animation_time = 0.25;
		Loaded load;
		load_text(&load, animated_node(c.flags, c.slope), options);
		ASSERT_TRUE(load.scene) << load.message();
		ASSERT_EQ(load.scene->anim_stacks.count, 1u);
		const orvo_anim_stack *stack = load.scene->anim_stacks.data[0];
		EXPECT_EQ(stack->time_end, 1.0);
		ASSERT_EQ(stack->layers.count, 1u);
		EXPECT_EQ(stack->layers.data[0]->values.count, 2u);
		// The pivot stays where the translation puts it, however the node
		// turns.
		const orvo_node *node = load.scene->nodes.data[1];
		EXPECT_NEAR(orvo_transform_position(&node->world_matrix, orvo_vec3{1, 0, 0}).x - 1.0, c.value, 1e-9);
	}
}

TEST(PoseEval, AnimatedRotationTurnsAboutThePivotAndHoldsPastTheLastKey)
{
	// At 1 s and at 3 s (past the last key, which holds) the node stands at
	// X 10 turned 90 degrees about its pivot (1,0,0): the point (2,0,0)
	// lands at (11,1,0).
	for (double t : {1.0, 3.0}) {
		orvo_load_options options = pose_options();
		options.evaluate_animation = true;
		options.animation_time = t;
		Loaded load;
		load_text(&load, animated_node(0x4, 0), options);
		ASSERT_TRUE(load.scene) << load.message();
		const orvo_node *node = load.scene->nodes.data[1];
		orvo_vec3 p = orvo_transform_position(&node->world_matrix, orvo_vec3{2, 0, 0});
		expect_vec3(p, 11, 1, 0, "point beside the pivot");
	}
	// Frames count at the file's rate, 30 per second without one: frame 30
	// is the last key.
	orvo_load_options options = pose_options();
	options.evaluate_animation = true;
	options.animation_time = 30;
	options.animation_time_in_frames = true;
	Loaded load;
	load_text(&load, animated_node(0x4, 0), options);
	ASSERT_TRUE(load.scene) << load.message();
	expect_vec3(orvo_transform_position(&load.scene->nodes.data[1]->world_matrix, orvo_vec3{2, 0, 0}), 11, 1, 0,
	            "point beside the pivot at frame 30");
}

// A node at (1,0,0) with scale 1, and an animation of two layers: the
// first moves X to 10, the second (of `mode` at `weight` percent) moves X
// to 4 and, with `scale`, scales X by 3. Each curve has one key.
std::string layered_animation(int mode, double weight, bool scale)
{
	auto curve = [](int id, double v) {
		return "\tAnimationCurve: " + std::to_string(id) + ", \"AnimCurve::\", \"\" {\n"
		       "\t\tKeyTime: *1 {\n\t\t\ta: 0\n\t\t}\n"
		       "\t\tKeyValueFloat: *1 {\n\t\t\ta: " + std::to_string(v) + "\n\t\t}\n"
		       "\t\tKeyAttrFlags: *1 {\n\t\t\ta: 4\n\t\t}\n"
		       "\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: 0,0,0,0\n\t\t}\n"
		       "\t\tKeyAttrRefCount: *1 {\n\t\t\ta: 1\n\t\t}\n"
		       "\t}\n";
	};
	std::string text = fbx_header;
	text += "Objects:  {\n"
	        "\tModel: 2, \"Model::Mover\", \"Null\" {\n"
	        "\t\tProperties70:  {\n\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",1,0,0\n\t\t}\n"
	        "\t}\n"
	        "\tAnimationStack: 20, \"AnimStack::walk\", \"\" {\n\t}\n"
	        "\tAnimationLayer: 21, \"AnimLayer::Base\", \"\" {\n\t}\n"
	        "\tAnimationLayer: 31, \"AnimLayer::Top\", \"\" {\n"
	        "\t\tProperties70:  {\n"
	        "\t\t\tP: \"Weight\", \"Number\", \"\", \"A\"," + std::to_string(weight) + "\n"
	        "\t\t\tP: \"BlendMode\", \"enum\", \"\", \"\"," + std::to_string(mode) + "\n"
	        "\t\t}\n"
	        "\t}\n"
	        "\tAnimationCurveNode: 22, \"AnimCurveNode::T\", \"\" {\n\t}\n"
	        "\tAnimationCurveNode: 32, \"AnimCurveNode::T\", \"\" {\n\t}\n"
	        "\tAnimationCurveNode: 33, \"AnimCurveNode::S\", \"\" {\n\t}\n";
	text += curve(24, 10) + curve(34, 4) + curve(35, 3);
	text += "}\n"
	        "Connections:  {\n"
	        "\tC: \"OO\",2,0\n\tC: \"OO\",21,20\n\tC: \"OO\",31,20\n\tC: \"OO\",22,21\n\tC: \"OO\",32,31\n"
	        "\tC: \"OP\",22,2, \"Lcl Translation\"\n\tC: \"OP\",32,2, \"Lcl Translation\"\n"
	        "\tC: \"OP\",24,22, \"d|X\"\n\tC: \"OP\",34,32, \"d|X\"\n";
	if (scale) text += "\tC: \"OO\",33,31\n\tC: \"OP\",33,2, \"Lcl Scaling\"\n\tC: \"OP\",35,33, \"d|X\"\n";
	text += "}\n";
	return text;
}

TEST(PoseEval, LayersJoinByTheirBlendModeAndWeight)
{
	// X: the first layer gives 10 over the node's own 1; the second adds 4
	// by its weight, replaces the node's own value by 4, or replaces the 10
	// by 4. Scaling is multiplied in by an added layer; Y is driven by no
	// layer and stays.
	struct Case {
		int mode;
		double weight, x, scale_x;
	} cases[] = {
	    {0, 50, 12, 2}, {0, 100, 14, 3}, {1, 50, 2.5, 2}, {1, 100, 4, 3}, {2, 50, 7, 2}, {2, 100, 4, 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE("mode " + std::to_string(c.mode) + " at " + std::to_string(c.weight) + " %");
		orvo_load_options options = pose_options();
		options.evaluate_animation = true;
		Loaded load;
		load_text(&load, layered_animation(c.mode, c.weight, true), options);
		ASSERT_TRUE(load.scene) << load.message();
		ASSERT_EQ(load.scene->anim_layers.count, 2u);
		EXPECT_EQ((int)load.scene->anim_layers.data[1]->blend_mode, c.mode);
		const orvo_node *node = load.scene->nodes.data[1];
		ASSERT_EQ(std::string(node->element.name.data), "Mover");
		EXPECT_NEAR(node->transform.translation.x, c.x, 1e-9);
		EXPECT_NEAR(node->transform.translation.y, 0.0, 1e-12);
		// Scaling: a replacing layer scales by 3 whatever is below it, at
		// its weight from the node's own 1.
		EXPECT_NEAR(node->transform.scale.x, c.scale_x, 1e-9);
		EXPECT_NEAR(node->transform.scale.y, 1.0, 1e-12);
	}
	// A file that names no mode gets the format's default: added.
	std::string text = layered_animation(0, 50, false);
	size_t at = text.find("\t\t\tP: \"BlendMode\"");
	text.erase(at, text.find('\n', at) + 1 - at);
	orvo_load_options options = pose_options();
	options.evaluate_animation = true;
	Loaded load;
	load_text(&load, text, options);
	ASSERT_TRUE(load.scene) << load.message();
	EXPECT_EQ(load.scene->anim_layers.data[1]->blend_mode, ORVO_ANIM_BLEND_ADDITIVE);
	EXPECT_NEAR(load.scene->nodes.data[1]->transform.translation.x, 12, 1e-9);
}

TEST(PoseEval, UnknownAnimationNamesTheAnimationsThereAre)
{
	orvo_load_options options = pose_options();
	options.evaluate_animation = true;
	options.animation_name = orvo_string{"run", 3};
	Loaded load;
	load_text(&load, animated_node(0x4, 0), options);
	ASSERT_FALSE(load.scene);
	EXPECT_NE(load.message().find("Unknown animation"), std::string::npos) << load.message();
	EXPECT_NE(load.message().find("\"walk\""), std::string::npos) << load.message();
}

// A glTF triangle skinned to one joint at (0,1,0) turned 90 degrees about
// Z, bound at (0,1,0) unturned; the mesh's node is moved and scaled, which
// a skinned mesh ignores.
std::string skinned_gltf(const char *sampler_interpolation)
{
	gltfw::Doc doc;
	std::vector<float> positions = {0, 2, 0, 1, 2, 0, 0, 3, 0};
	size_t pos = doc.add_floats(positions, "VEC3", 3);
	uint8_t joints[12] = {};
	size_t jv = doc.add_view(joints, sizeof(joints));
	size_t ja = doc.add_accessor(jv, 5121, 3, "VEC4");
	std::vector<float> weights = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
	size_t wa = doc.add_floats(weights, "VEC4", 4);
	std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
	size_t ia = doc.add_floats(ibm, "MAT4", 16);
	std::vector<float> times = {0, 1};
	size_t ta = doc.add_floats(times, "SCALAR", 1);
	const double s = sqrt(0.5);
	std::vector<float> rotations = {0, 0, 0, 1, 0, 0, (float)s, (float)s};
	size_t ra = doc.add_floats(rotations, "VEC4", 4);
	doc.add_mesh("{\"POSITION\":" + std::to_string(pos) + ",\"JOINTS_0\":" + std::to_string(ja) +
	             ",\"WEIGHTS_0\":" + std::to_string(wa) + "}");
	doc.nodes = {"{\"mesh\":0,\"skin\":0,\"translation\":[7,0,0],\"scale\":[3,3,3]}",
	             "{\"translation\":[0,1,0],\"rotation\":[0,0," + std::to_string(s) + "," + std::to_string(s) + "]}"};
	doc.scenes = "[{\"nodes\":[0,1]}]";
	doc.extra = ",\"skins\":[{\"joints\":[1],\"inverseBindMatrices\":" + std::to_string(ia) + "}]" +
	            ",\"animations\":[{\"name\":\"turn\",\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,\"path\":"
	            "\"rotation\"}}],\"samplers\":[{\"input\":" + std::to_string(ta) + ",\"output\":" + std::to_string(ra) +
	            ",\"interpolation\":\"" + sampler_interpolation + "\"}]}]";
	return doc.glb();
}

TEST(PoseEval, GltfSkinIgnoresTheTransformOfItsMeshNode)
{
	Loaded load;
	load_text(&load, skinned_gltf("LINEAR"), pose_options());
	ASSERT_TRUE(load.scene) << load.message();
	// (0,2,0) is one above the joint: turned, it is one to its left.
	expect_vec3(posed_vertex(load.scene, 0), -1, 1, 0, "vertex above the joint");
	expect_vec3(posed_vertex(load.scene, 2), -2, 1, 0, "vertex two above the joint");
}

TEST(PoseEval, GltfSamplersStepAndInterpolateOnTheSphere)
{
	// The joint turns from 0 to 90 degrees over a second. At 0.5 s a
	// linear sampler has it at 45 degrees (spherical interpolation), a
	// step sampler still at 0.
	const double h = sqrt(0.5);
	struct Case {
		const char *interpolation;
		orvo_vec3 vertex;
	} cases[] = {{"LINEAR", {-h, 1 + h, 0}}, {"STEP", {0, 2, 0}}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.interpolation);
		orvo_load_options options = pose_options();
		options.evaluate_animation = true;
		options.animation_time = 0.5;
		Loaded load;
		load_text(&load, skinned_gltf(c.interpolation), options);
		ASSERT_TRUE(load.scene) << load.message();
		expect_vec3(posed_vertex(load.scene, 0), c.vertex.x, c.vertex.y, c.vertex.z, "vertex above the joint");
	}
}

} // namespace

namespace {

// A triangle with normals (0,0,1) and one morph target at `weight` that
// moves no vertex but tilts vertex 0's normal by (1,0,0), and a skin that
// turns the triangle 90 degrees about Z.
std::string morphed_normals_gltf(double weight)
{
	gltfw::Doc doc;
	size_t pos = doc.add_floats({0, 2, 0, 1, 2, 0, 0, 3, 0}, "VEC3", 3);
	size_t normals = doc.add_floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
	size_t moves = doc.add_floats({0, 0, 0, 0, 0, 0, 0, 0, 0}, "VEC3", 3);
	size_t tilts = doc.add_floats({1, 0, 0, 0, 0, 0, 0, 0, 0}, "VEC3", 3);
	uint8_t joints[12] = {};
	size_t jv = doc.add_view(joints, sizeof(joints));
	size_t ja = doc.add_accessor(jv, 5121, 3, "VEC4");
	size_t wa = doc.add_floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
	const double s = sqrt(0.5);
	doc.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" +
	                     std::to_string(normals) + ",\"JOINTS_0\":" + std::to_string(ja) + ",\"WEIGHTS_0\":" +
	                     std::to_string(wa) + "},\"targets\":[{\"POSITION\":" + std::to_string(moves) + ",\"NORMAL\":" +
	                     std::to_string(tilts) + "}]}],\"weights\":[" + std::to_string(weight) + "]}");
	doc.nodes = {"{\"mesh\":0,\"skin\":0}",
	             "{\"rotation\":[0,0," + std::to_string(s) + "," + std::to_string(s) + "]}"};
	doc.scenes = "[{\"nodes\":[0,1]}]";
	doc.extra = ",\"skins\":[{\"joints\":[1]}]";
	return doc.glb();
}

TEST(PoseEval, GltfMorphTargetNormalsTiltBeforeTheSkinTurns)
{
	// Vertex 0's normal (0,0,1) tilted by (w,0,0), then turned about Z to
	// (0,w,1), renormalised; the others stay (0,0,1), which the turn keeps.
	for (double weight : {0.0, 0.5, 1.0}) {
		SCOPED_TRACE(weight);
		Loaded load;
		load_text(&load, morphed_normals_gltf(weight), pose_options());
		ASSERT_TRUE(load.scene) << load.message();
		ASSERT_EQ(load.scene->blend_shapes.count, 1u);
		const orvo_blend_shape *shape = load.scene->blend_shapes.data[0];
		// The target moves no vertex: only its normal offset puts vertex 0
		// in the shape.
		ASSERT_EQ(shape->num_offsets, 1u);
		ASSERT_EQ(shape->normal_offsets.count, 1u);
		std::vector<orvo_vec3> normals = posed_corner_normals(load.scene);
		double length = sqrt(weight * weight + 1.0);
		// The stored glTF rotation has six decimals.
		EXPECT_NEAR(normals[0].x, 0, 1e-6);
		EXPECT_NEAR(normals[0].y, weight / length, 1e-6);
		EXPECT_NEAR(normals[0].z, 1 / length, 1e-6);
		EXPECT_NEAR(normals[1].z, 1, 1e-9);
	}
}

} // namespace
