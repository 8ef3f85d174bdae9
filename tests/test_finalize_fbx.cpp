// Scene finalization end to end: binary FBX files written by the in-test
// writer, loaded through orvo_load_memory, checked on the finished scene.
#include "fbx_content_fixtures.h"
#include "frame_reference.h"
#include "mesh_volume.h"

#include <math.h>

using namespace fx;

namespace {

// Writes an axis set as the global settings properties of an FBX file. Each axis takes two
// integers, an axis index and a sign, and the unit scale follows as a double.
std::vector<Node> axis_props(orvo_axis_set axes, double unit_scale = 1.0)
{
	// Relies on the axis codes being laid out in pairs, positive on even values and negative on
	// odd ones: code 5 becomes index 2 with sign -1.
	auto code_prop = [](const char *name, orvo_axis_code code, std::vector<Node> *out) {
		std::string sign = std::string(name) + "Sign";
		out->push_back(p70(name, "int", "Integer", "", {fbxw::I((int32_t)(code / 2))}));
		out->push_back(p70(sign, "int", "Integer", "", {fbxw::I(code & 1 ? -1 : 1)}));
	};
	std::vector<Node> props;
	code_prop("UpAxis", axes.up_axis, &props);
	code_prop("FrontAxis", axes.front_axis, &props);
	code_prop("CoordAxis", axes.coord_axis, &props);
	props.push_back(p70("UnitScaleFactor", "double", "Number", "", {fbxw::D(unit_scale)}));
	return props;
}

// Outward quads of an axis-aligned box, as an FBX polygon index list.
const std::vector<int32_t> box_polygons = {0, 3, 2, ~1, 4, 5, 6, ~7, 0, 1, 5, ~4,
                                           2, 3, 7, ~6, 0, 4, 7, ~3, 1, 2, 6, ~5};

// The corner order is tied to box_polygons: 0 to 3 go round the low z face, 4 to 7 go round the
// high z face in the same sense. Reordering them would break the winding the volume check depends
// on.
std::vector<orvo_vec3> box_corners(orvo_vec3 lo, orvo_vec3 hi)
{
	return {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
	        {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
}

// Returns the first match in scene order, or null when no node has the name, so callers assert on
// the result before using it.
const orvo_node *node_named(const orvo_scene *scene, const char *name)
{
	for (const orvo_node *n : scene->nodes) {
		if (strcmp(n->element.name.data, name) == 0) return n;
	}
	return nullptr;
}

} // namespace

TEST(FinalizeFbx, CubesOfEveryFrameComeOutIdenticalInZUp)
{
	struct Frame {
		const char *name;
		orvo_axis_set axes;
		// True when the first axis crossed with the second gives the third, as X cross Z gives -Y
		// in the Z-up row. It must be kept in step with axes by hand, since it decides both the
		// winding written and the volume expected.
		bool right_handed;
	};
	const Frame frames[] = {
	    {"Z-up", {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Z, ORVO_AXIS_NEGATIVE_Y}, true},
	    {"Y-up", {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Y, ORVO_AXIS_POSITIVE_Z}, true},
	    {"X-up", {ORVO_AXIS_NEGATIVE_Y, ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Z}, true},
	    {"Y-up left-handed", {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Y, ORVO_AXIS_NEGATIVE_Z}, false},
	};
	// Three different edge lengths make a swapped axis show up in the positions, and give a volume
	// of 1 * 2 * 4 = 8.
	const std::vector<orvo_vec3> world = box_corners({0, 0, 0}, {1, 2, 4});
	const orvo_vec3 world_offset = {10, 20, 30};
	for (const Frame &frame : frames) {
		for (uint32_t mirror : {0u, 2u}) {
			SCOPED_TRACE(std::string(frame.name) + " mirror " + std::to_string(mirror));
			std::vector<double> positions;
			for (orvo_vec3 p : world) {
				// The same world box is re-expressed in each file's own axes, so every frame has
				// one shared expected result after loading.
				orvo_vec3 f = world_to_frame(p, frame.axes);
				positions.insert(positions.end(), {f.x, f.y, f.z});
			}
			// Left-handed files wind their faces outward in their own terms.
			std::vector<int32_t> polygons = box_polygons;
			if (!frame.right_handed) {
				// Reverses each quad by swapping its second and fourth corners. The last index is
				// stored complemented to end the polygon, so the marker has to stay in the fourth
				// slot: 0, 3, 2, ~1 becomes 0, 1, 2, ~3.
				for (size_t i = 0; i < polygons.size(); i += 4) {
					int32_t last = ~polygons[i + 3];
					polygons[i + 3] = ~polygons[i + 1];
					polygons[i + 1] = last;
				}
			}
			orvo_vec3 offset = world_to_frame(world_offset, frame.axes);
			Scene7 s;
			s.global_props = axis_props(frame.axes);
			s.objects = {model7(100, "Box", "Mesh", {vec3_prop("Lcl Translation", "Lcl Translation", offset.x, offset.y, offset.z)}),
			             mesh7(200, "Box", positions, polygons)};
			s.connections = {oo(100, 0), oo(200, 100)};

			orvo_load_options opts = {};
			opts.output_axes = orvo_axes_right_handed_z_up;
			opts.compute_missing_normals = true;
			opts.mirror_axis = mirror;
			Load load(s.build(), &opts);
			ASSERT_TRUE(load.scene) << load.error.message.data;
			const orvo_node *node = node_named(load.scene, "Box");
			ASSERT_TRUE(node && node->mesh);
			const orvo_mesh *mesh = node->mesh;
			for (size_t i = 0; i < mesh->num_indices; i++) {
				orvo_vec3 p = orvo_transform_position(&node->mesh_to_world, mesh->vertex_position[i]);
				// vertex_indices leads back to the corner number in the file, so this also
				// requires the loader to keep the vertex order.
				orvo_vec3 expected = world[mesh->vertex_indices[i]];
				EXPECT_NEAR(p.x, expected.x + world_offset.x, 1e-9);
				EXPECT_NEAR(p.y, expected.y + world_offset.y, 1e-9);
				EXPECT_NEAR(p.z, expected.z + world_offset.z, 1e-9);
			}
			// Positions must match in all eight runs, but winding may not: the left-handed file's
			// reversed quads face inward in the right-handed output unless a mirror axis is set,
			// which gives -8 instead of 8.
			bool outward = frame.right_handed || mirror != 0;
			EXPECT_NEAR(signed_volume(mesh, &node->mesh_to_world), outward ? 8.0 : -8.0, 1e-9);
			EXPECT_EQ(load.scene->file_settings.meters_per_unit, 0.01);
		}
	}
}

TEST(FinalizeFbx, FileWithoutAllThreeAxesKeepsItsCoordinates)
{
	Scene7 s; // states only "UpAxis"
	s.objects = {model7(100, "N", "Mesh", {vec3_prop("Lcl Translation", "Lcl Translation", 1, 2, 3)})};
	s.connections = {oo(100, 0)};
	orvo_load_options opts = {};
	opts.output_axes = orvo_axes_right_handed_z_up;
	Load load(s.build(), &opts);
	ASSERT_TRUE(load.scene) << load.error.message.data;
	EXPECT_EQ(load.scene->file_settings.file_axes.up_axis, ORVO_AXIS_POSITIVE_Z);
	EXPECT_EQ(load.scene->file_settings.file_axes.front_axis, ORVO_AXIS_UNKNOWN);
	EXPECT_DOUBLE_EQ(load.scene->file_settings.meters_per_unit, 0.025400000000000002);
	const orvo_node *n = node_named(load.scene, "N");
	ASSERT_TRUE(n);
	// The translation (1, 2, 3) must arrive with y and z in place. Exact comparison works because
	// no axis conversion is applied when the front axis is unknown.
	EXPECT_EQ(n->world_matrix.m13, 2.0);
	EXPECT_EQ(n->world_matrix.m23, 3.0);
}

TEST(FinalizeFbx, SharedMeshAndHierarchy)
{
	Scene7 s;
	s.objects = {model7(100, "A", "Null"), model7(101, "B", "Mesh"), model7(102, "C", "Mesh"),
	             mesh7(200, "Shared", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, ~2})};
	// B and C below A; the mesh on both.
	s.connections = {oo(101, 100), oo(102, 100), oo(100, 0), oo(200, 101), oo(200, 102)};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.error.message.data;
	const orvo_scene *scene = load.scene;
	// The root counts as a node, so three models give four.
	ASSERT_EQ(scene->nodes.count, 4u);
	EXPECT_TRUE(scene->nodes[0]->is_scene_root);
	EXPECT_STREQ(scene->nodes[1]->element.name.data, "A");
	ASSERT_EQ(scene->nodes[1]->children.count, 2u);
	EXPECT_STREQ(scene->nodes[1]->children[0]->element.name.data, "B");
	EXPECT_STREQ(scene->nodes[1]->children[1]->element.name.data, "C");
	ASSERT_EQ(scene->meshes.count, 1u);
	ASSERT_EQ(scene->meshes[0]->element.instance_nodes.count, 2u);
	EXPECT_EQ(scene->nodes[2]->mesh, scene->meshes[0]);
	EXPECT_EQ(scene->nodes[3]->mesh, scene->meshes[0]);
	// Each typed_id must equal the node's position in the final list, in which A precedes its
	// children.
	for (size_t i = 0; i < scene->nodes.count; i++) EXPECT_EQ(scene->nodes[i]->element.typed_id, i);
}

TEST(FinalizeFbx, HierarchyFailures)
{
	struct Case {
		const char *what;
		std::vector<Node> connections;
		// The limit is inclusive and does not count the root: B under A is at depth 2, so 1 fails
		// and 2 loads. Zero does not act as a limit of zero, as other tests load nodes with it.
		uint32_t max_depth;
		orvo_error_code code;
		const char *message;
	};
	const Case cases[] = {
	    {"cycle", {oo(100, 101), oo(101, 100)}, 0, ORVO_ERROR_UNKNOWN, "Cyclic node hierarchy"},
	    {"too deep", {oo(100, 0), oo(101, 100)}, 1, ORVO_ERROR_NODE_DEPTH_LIMIT, "Node depth limit exceeded"},
	    {"deep enough", {oo(100, 0), oo(101, 100)}, 2, ORVO_ERROR_NONE, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Scene7 s;
		s.objects = {model7(100, "A", "Null"), model7(101, "B", "Null")};
		s.connections = c.connections;
		orvo_load_options opts = {};
		opts.max_node_depth = c.max_depth;
		Load load(s.build(), &opts);
		EXPECT_EQ(load.error.code, c.code);
		EXPECT_STREQ(load.error.message.data, c.message);
		// A failed load must give no scene at all, not a partial one.
		EXPECT_EQ(load.scene != nullptr, c.code == ORVO_ERROR_NONE);
	}
}

TEST(FinalizeFbx, DuplicateObjectIdWarnsAndKeepsTheFirst)
{
	Scene7 s;
	s.objects = {model7(100, "First", "Null"), model7(100, "Second", "Null")};
	s.connections = {oo(100, 0)};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.error.message.data;
	size_t warnings = 0;
	for (const orvo_warning &w : load.scene->metadata.warning_list) {
		if (w.kind == ORVO_WARN_OBJECT_ID_DUPLICATE) {
			warnings++;
			EXPECT_STREQ(w.text.data, "Duplicate object ID");
		}
	}
	EXPECT_EQ(warnings, 1u);
	// The root plus both models: the second object is reported as a duplicate but still becomes a
	// node.
	EXPECT_EQ(load.scene->nodes.count, 3u);
	const orvo_node *first = node_named(load.scene, "First");
	ASSERT_TRUE(first);
	EXPECT_EQ(first->parent, load.scene->root_node);
}
