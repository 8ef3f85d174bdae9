// Scene settings, units and axis conversion. The frame fixtures express
// one asymmetric box, given in right-handed Z-up world coordinates, in the
// coordinates of other frames (by the meaning of right, up and front, not
// through the library's axis matrix) and check that every one of them
// comes out of a load with Z-up output where it started.
#include "scene_fixture.h"
#include "frame_reference.h"
#include "mesh_volume.h"

#include <math.h>

using fixture::Scene;

namespace {

// Writes an axis set as the six properties a file stores. In an axis code, code / 2 is the axis
// index (0 for X, 1 for Y, 2 for Z) and an odd code means the negative direction, so
// ORVO_AXIS_NEGATIVE_Y is 3 and becomes axis 1 with sign -1. Pass only the six real directions, as
// an unknown axis has no such index.
orvo_props axis_settings(Scene &s, orvo_axis_set axes, std::initializer_list<fixture::Prop> extra = {})
{
	std::vector<fixture::Prop> props = {
	    fixture::integer("CoordAxis", axes.coord_axis / 2), fixture::integer("CoordAxisSign", axes.coord_axis & 1 ? -1 : 1),
	    fixture::integer("UpAxis", axes.up_axis / 2), fixture::integer("UpAxisSign", axes.up_axis & 1 ? -1 : 1),
	    fixture::integer("FrontAxis", axes.front_axis / 2), fixture::integer("FrontAxisSign", axes.front_axis & 1 ? -1 : 1),
	};
	props.insert(props.end(), extra.begin(), extra.end());
	return s.props(props);
}

bool right_handed(orvo_axis_set f)
{
	// The frame is right-handed when right x up = front (Z-up right-handed:
	// +X x +Z = -Y).
	auto vec = [](orvo_axis_code code) {
		double v[3] = {0, 0, 0};
		v[code / 2] = code & 1 ? -1.0 : 1.0;
		return orvo_vec3{v[0], v[1], v[2]};
	};
	orvo_vec3 r = vec(f.coord_axis), u = vec(f.up_axis), fr = vec(f.front_axis);
	orvo_vec3 c = {r.y * u.z - r.z * u.y, r.z * u.x - r.x * u.z, r.x * u.y - r.y * u.x};
	return c.x == fr.x && c.y == fr.y && c.z == fr.z;
}

struct Frame {
	const char *name;
	orvo_axis_set axes;
};

// Each set lists right, up and front in that order. Keep both handednesses here, because the frame
// test expects different results for each. For X-up, -Y x +X = +Z equals its front, so it is
// right-handed.
const Frame frames[] = {
    {"Z-up right-handed", {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Z, ORVO_AXIS_NEGATIVE_Y}},
    {"Y-up right-handed", {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Y, ORVO_AXIS_POSITIVE_Z}},
    {"X-up right-handed", {ORVO_AXIS_NEGATIVE_Y, ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Z}},
    {"Y-up left-handed", {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Y, ORVO_AXIS_NEGATIVE_Z}},
    {"Z-up left-handed", {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Z, ORVO_AXIS_POSITIVE_Y}},
    {"negative Z-up right-handed", {ORVO_AXIS_NEGATIVE_X, ORVO_AXIS_NEGATIVE_Z, ORVO_AXIS_NEGATIVE_Y}},
};

} // namespace

// A value near a power of ten must become exactly that double: 0.01 stored as a float is about
// 2e-8 off in relative terms and still comes out as 0.01. The cases bracket the tolerance, as
// 1.0000001 snaps and 1.00001 doesn't. A tiny 1e-200 goes to zero.
TEST(SceneSettings, RoundIfNearSnapsOnlyPowersOfTen)
{
	struct Case {
		double in, out;
	};
	const Case cases[] = {
	    {0.0, 0.0},       {1e-200, 0.0},       {0.01, 0.01},        {0.01 * 100.00000001, 1.0},
	    {0.0254, 0.0254}, {1.0000001, 1.0},    {1.00001, 1.00001},  {1e9 + 1.0, 1e9},
	    {-1.0, -1.0},     {1e10, 1e10},        {0.1 + 1e-12, 0.1},  {(double)0.01f, 0.01},
	};
	for (const Case &c : cases) EXPECT_EQ(orvoi_round_if_near(c.in), c.out) << c.in;
}

// The index decides whether there is an axis at all: a missing one, -1 or 3 gives unknown whatever
// the sign says. The sign only picks the direction: a missing one counts as positive, while 0
// counts as negative just as -1 does.
TEST(SceneSettings, AxisPropertyPairs)
{
	struct Case {
		std::vector<fixture::Prop> props;
		orvo_axis_code expected;
	};
	const Case cases[] = {
	    {{}, ORVO_AXIS_UNKNOWN},
	    {{fixture::integer("AxisSign", 1)}, ORVO_AXIS_UNKNOWN},
	    {{fixture::integer("Axis", 0)}, ORVO_AXIS_POSITIVE_X},
	    {{fixture::integer("Axis", 1), fixture::integer("AxisSign", 1)}, ORVO_AXIS_POSITIVE_Y},
	    {{fixture::integer("Axis", 2), fixture::integer("AxisSign", -1)}, ORVO_AXIS_NEGATIVE_Z},
	    {{fixture::integer("Axis", 1), fixture::integer("AxisSign", 0)}, ORVO_AXIS_NEGATIVE_Y},
	    {{fixture::integer("Axis", 3), fixture::integer("AxisSign", 1)}, ORVO_AXIS_UNKNOWN},
	    {{fixture::integer("Axis", -1)}, ORVO_AXIS_UNKNOWN},
	};
	for (const Case &c : cases) {
		Scene s;
		orvo_props props = s.props(c.props);
		EXPECT_EQ(orvoi_find_axis(&props, "Axis", "AxisSign"), c.expected);
		ASSERT_TRUE(s.finalize());
	}
}

TEST(SceneSettings, GlobalSettingsFillTheFileSettings)
{
	Scene s;
	s.global_settings(s.props({
	    fixture::real("UnitScaleFactor", 2.54),
	    fixture::integer("UpAxis", 1),
	    fixture::integer("UpAxisSign", 1),
	    fixture::integer("FrontAxis", 2),
	    fixture::integer("FrontAxisSign", 1),
	    fixture::integer("CoordAxis", 0),
	    fixture::integer("CoordAxisSign", 1),
	    fixture::integer("OriginalUpAxis", 2),
	    fixture::integer("OriginalUpAxisSign", -1),
	    fixture::vec3("AmbientColor", 0.25, 0.5, 0.75),
	    fixture::text("DefaultCamera", "Producer Perspective"),
	    fixture::integer("TimeProtocol", 7),
	    fixture::integer("SnapOnFrameMode", 3),
	}));
	ASSERT_TRUE(s.finalize()) << s.error();
	const orvo_scene_settings &fs = s.scene()->file_settings;
	// UnitScaleFactor counts centimetres, so the expected value is the double product 2.54 * 0.01,
	// which is not the same double as 0.0254. The exact comparison shows that nothing rounded it
	// there.
	EXPECT_EQ(fs.meters_per_unit, 0.025400000000000002);
	EXPECT_EQ(fs.original_meters_per_unit, 0.025400000000000002);
	EXPECT_EQ(fs.file_axes.up_axis, ORVO_AXIS_POSITIVE_Y);
	EXPECT_EQ(fs.file_axes.front_axis, ORVO_AXIS_POSITIVE_Z);
	EXPECT_EQ(fs.file_axes.coord_axis, ORVO_AXIS_POSITIVE_X);
	EXPECT_EQ(fs.original_up_axis, ORVO_AXIS_NEGATIVE_Z);
	EXPECT_EQ(fs.ambient_color.y, 0.5);
	EXPECT_STREQ(fs.default_camera.data, "Producer Perspective");
	// Protocol 7 is not kept but falls back to 2, the value a file without settings gets, while
	// snap mode 3 stays as given.
	EXPECT_EQ(fs.time_protocol, 2u);
	EXPECT_EQ(fs.snap_on_frame_mode, 3u);
	EXPECT_EQ(fs.frame_rate, 24.0);
	EXPECT_EQ(fs.time_mode, 11u);
}

TEST(SceneSettings, DefaultsWithoutGlobalSettings)
{
	Scene s;
	ASSERT_TRUE(s.finalize()) << s.error();
	const orvo_scene_settings &fs = s.scene()->file_settings;
	EXPECT_EQ(fs.meters_per_unit, 0.01);
	EXPECT_EQ(fs.original_meters_per_unit, 0.01);
	EXPECT_EQ(fs.file_axes.up_axis, ORVO_AXIS_UNKNOWN);
	EXPECT_EQ(fs.frame_rate, 24.0);
	EXPECT_EQ(fs.time_protocol, 2u);
	EXPECT_EQ(fs.snap_on_frame_mode, 0u);
	EXPECT_EQ(fs.default_camera.length, 0u);
}

TEST(SceneSettings, UnitScaleAndOriginalUnit)
{
	struct Case {
		double unit_scale, original_scale, meters, original_meters;
	};
	// An original_scale of 0 leaves the property out, and the original unit then equals the
	// current one. 100.00000001 * 0.01 is 1.0000000001, which passes only when snapped to 1.0,
	// since EXPECT_DOUBLE_EQ allows no more than 4 units in the last place.
	const Case cases[] = {
	    {100.00000001, 0, 1.0, 1.0}, {1.0, 254.0, 0.01, 2.54}, {0.1, 0, 0.001, 0.001}, {39.37, 0, 0.3937, 0.3937}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.unit_scale);
		Scene s;
		if (c.original_scale > 0) {
			s.global_settings(s.props(
			    {fixture::real("UnitScaleFactor", c.unit_scale), fixture::real("OriginalUnitScaleFactor", c.original_scale)}));
		} else {
			s.global_settings(s.props({fixture::real("UnitScaleFactor", c.unit_scale)}));
		}
		ASSERT_TRUE(s.finalize()) << s.error();
		EXPECT_DOUBLE_EQ(s.scene()->file_settings.meters_per_unit, c.meters);
		EXPECT_DOUBLE_EQ(s.scene()->file_settings.original_meters_per_unit, c.original_meters);
	}
}

TEST(SceneSettings, TimeModesGiveFrameRates)
{
	struct Case {
		int64_t mode;
		uint32_t expected_mode;
		double rate;
	};
	const Case cases[] = {{14, 14, 12.5},  {6, 6, 30.0},   {99, 11, 24.0},         {-3, 11, 24.0},
	                      {0, 0, 30.0},    {12, 12, 1000}, {9, 9, (double)29.97f}, {13, 13, (double)23.976f},
	                      {17, 17, (double)59.94f}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mode);
		Scene s;
		// CustomFrameRate is set in every case, but of these modes only 14 uses it; mode 6 still
		// gives 30. Modes such as 99 and -3 are replaced by 11 and its 24 frames per second.
		s.global_settings(s.props({fixture::integer("TimeMode", c.mode), fixture::real("CustomFrameRate", 12.5)}));
		ASSERT_TRUE(s.finalize()) << s.error();
		EXPECT_EQ(s.scene()->file_settings.time_mode, c.expected_mode);
		EXPECT_EQ(s.scene()->file_settings.frame_rate, c.rate);
	}
	// The fractional rates are floats widened to double, so a plain 29.97 would not compare equal.
	EXPECT_EQ((double)29.97f, 29.969999313354492);
}

TEST(SceneSettings, ObjFilesTakeUnitAndAxesFromTheOptions)
{
	struct Case {
		double meters;
		orvo_axis_set axes;
		orvo_axis_code up;
	};
	// A unit of 0 stays 0 and is not replaced by the default of 0.01. The last set uses X for both
	// right and up, so its up axis reads as unknown although it names +X.
	const Case cases[] = {
	    {0.0, {}, ORVO_AXIS_UNKNOWN},
	    {1.0, orvo_axes_right_handed_y_up, ORVO_AXIS_POSITIVE_Y},
	    {0.5, {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Z}, ORVO_AXIS_UNKNOWN},
	};
	for (const Case &c : cases) {
		orvo_load_options opts = {};
		opts.obj_meters_per_unit = c.meters;
		opts.obj_file_axes = c.axes;
		Scene s(&opts, ORVO_FILE_FORMAT_OBJ, 0);
		ASSERT_TRUE(s.finalize()) << s.error();
		EXPECT_EQ(s.scene()->file_settings.meters_per_unit, c.meters);
		EXPECT_EQ(s.scene()->file_settings.file_axes.up_axis, c.up);
	}
}

TEST(AxisConversion, AxisMatrixMapsYUpToZUp)
{
	orvo_matrix m;
	EXPECT_FALSE(orvoi_axis_matrix(&m, orvo_axes_right_handed_y_up, orvo_axes_right_handed_y_up));
	ASSERT_TRUE(orvoi_axis_matrix(&m, orvo_axes_right_handed_y_up, orvo_axes_right_handed_z_up));
	// Up moves from y to z, and the front, +Z before, becomes -Y: (1, 2, 3) turns into (1, -3, 2).
	// The determinant of 1 marks a pure rotation; the -1 further down marks a change of
	// handedness.
	orvo_vec3 p = orvo_transform_position(&m, orvo_vec3{1, 2, 3});
	EXPECT_EQ(p.x, 1.0);
	EXPECT_EQ(p.y, -3.0);
	EXPECT_EQ(p.z, 2.0);
	EXPECT_EQ(orvo_matrix_determinant(&m), 1.0);
	ASSERT_TRUE(orvoi_axis_matrix(&m, orvo_axes_left_handed_y_up, orvo_axes_right_handed_y_up));
	EXPECT_EQ(orvo_matrix_determinant(&m), -1.0);
}

TEST(AxisConversion, FramesComeOutIdenticalInZUp)
{
	// These are the minimum and maximum corners, so the edges are 1, 2 and 4 long and the volume
	// is 8. With unequal edges away from the origin, a swapped or negated axis shows up as a wrong
	// position.
	const std::vector<orvo_vec3> world = fixture::box_positions({1, 2, 3}, {2, 4, 7});
	for (const Frame &frame : frames) {
		for (uint32_t mirror : {0u, 1u, 2u, 3u}) {
			SCOPED_TRACE(std::string(frame.name) + " mirror " + std::to_string(mirror));
			bool rh = right_handed(frame.axes);
			orvo_load_options opts = {};
			opts.output_axes = orvo_axes_right_handed_z_up;
			opts.mirror_axis = mirror;
			Scene s(&opts);
			s.global_settings(axis_settings(s, frame.axes));
			std::vector<orvo_vec3> file_positions;
			for (orvo_vec3 p : world) file_positions.push_back(world_to_frame(p, frame.axes));
			// The file stores its faces wound outward in its own coordinates.
			std::vector<std::vector<uint32_t>> faces = fixture::box_faces();
			if (!rh) {
				// Coordinates in a left-handed frame are a mirror image, which turns the faces
				// inward. Reversing all corners but the first, (0, 1, 2, 3) to (0, 3, 2, 1), turns
				// them outward again.
				for (auto &face : faces) std::reverse(face.begin() + 1, face.end());
			}
			orvo_node *node = s.node(1, "Box");
			orvo_mesh *mesh = s.mesh(2, file_positions, faces);
			s.connect(1, 0);
			s.connect(2, 1);
			ASSERT_TRUE(s.finalize()) << s.error();

			for (size_t i = 0; i < mesh->num_indices; i++) {
				// Reversing the winding changes the order of the corners, so each one is matched
				// through its vertex index. This relies on file_positions being filled in the same
				// order as world.
				uint32_t v = mesh->vertex_indices[i];
				orvo_vec3 p = orvo_transform_position(&node->mesh_to_world, mesh->vertex_position[i]);
				EXPECT_NEAR(p.x, world[v].x, 1e-12);
				EXPECT_NEAR(p.y, world[v].y, 1e-12);
				EXPECT_NEAR(p.z, world[v].z, 1e-12);
			}
			double volume = signed_volume(mesh, &node->mesh_to_world);
			double root_det = orvo_matrix_determinant(&s.scene()->root_node->local_matrix);
			// A right-handed file needs no reflection, so the requested mirror axis has no effect
			// on it.
			if (rh || mirror == 0) {
				// Without mirroring a handedness change stays a reflection in
				// the root, so the stored winding turns inside out.
				EXPECT_EQ(mesh->winding_reversed, false);
				EXPECT_NEAR(root_det, rh ? 1.0 : -1.0, 1e-12);
				EXPECT_NEAR(volume, rh ? 8.0 : -8.0, 1e-9);
				EXPECT_EQ(s.scene()->metadata.applied_mirror_axis, 0u);
			} else {
				// A root with determinant 1 cannot reflect, yet the points matched above, so the
				// reflection happens below the root. Reversing the winding then brings the volume
				// back to +8.
				EXPECT_TRUE(mesh->winding_reversed);
				EXPECT_NEAR(root_det, 1.0, 1e-12);
				EXPECT_NEAR(volume, 8.0, 1e-9);
				EXPECT_EQ(s.scene()->metadata.applied_mirror_axis, mirror);
				EXPECT_EQ(node->applied_mirror_axis, mirror);
				EXPECT_EQ(s.scene()->root_node->applied_mirror_axis, 0u);
			}
		}
	}
}

TEST(AxisConversion, TransformedChildrenFollowTheConversion)
{
	// A node translated and rotated in a Y-up file: its world placement is
	// the Y-up placement seen in Z-up.
	orvo_load_options opts = {};
	opts.output_axes = orvo_axes_right_handed_z_up;
	Scene s(&opts);
	s.global_settings(axis_settings(s, orvo_axes_right_handed_y_up));
	orvo_node *n = s.node(1, "N", s.props({fixture::vec3("Lcl Translation", 1, 2, 3), fixture::vec3("Lcl Rotation", 0, 90, 0)}));
	ASSERT_TRUE(s.finalize()) << s.error();
	// In Y-up: rotating (1, 0, 0) by 90 degrees about +Y gives (0, 0, -1);
	// plus the translation gives (1, 2, 2). In Z-up that is (1, -2, 2).
	orvo_vec3 p = orvo_transform_position(&n->world_matrix, orvo_vec3{1, 0, 0});
	EXPECT_NEAR(p.x, 1.0, 1e-12);
	EXPECT_NEAR(p.y, -2.0, 1e-12);
	EXPECT_NEAR(p.z, 2.0, 1e-12);
}

TEST(AxisConversion, IncompleteOrEqualAxesLeaveTheRootAlone)
{
	struct Case {
		bool give_front;
		orvo_axis_set output;
	};
	// In turn: the file lacks its front axis, input and output are equal, the output names X
	// twice, and no output axes are given.
	const Case cases[] = {{false, orvo_axes_right_handed_z_up},
	                      {true, orvo_axes_right_handed_y_up},
	                      {true, {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Z}},
	                      {true, {}}};
	for (const Case &c : cases) {
		orvo_load_options opts = {};
		opts.output_axes = c.output;
		Scene s(&opts);
		if (c.give_front) {
			s.global_settings(axis_settings(s, orvo_axes_right_handed_y_up));
		} else {
			s.global_settings(s.props({fixture::integer("UpAxis", 1), fixture::integer("UpAxisSign", 1),
			                           fixture::integer("CoordAxis", 0), fixture::integer("CoordAxisSign", 1)}));
		}
		ASSERT_TRUE(s.finalize()) << s.error();
		const orvo_matrix &m = s.scene()->root_node->local_matrix;
		// The matrix is stored in groups of three: the images of x, y and z, then the translation.
		const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
		for (int i = 0; i < 12; i++) EXPECT_EQ(m.v[i], identity[i]);
		if (!c.give_front) {
			EXPECT_EQ(s.scene()->file_settings.file_axes.front_axis, ORVO_AXIS_UNKNOWN);
		}
	}
}

TEST(AxisConversion, UnitConversionByMode)
{
	struct Case {
		uint32_t mode;
		double root_scale, position_scale;
	};
	// The file has the default unit of 0.01 m and the output unit is 1 m, so a factor of 0.01 has
	// to go somewhere: mode 0 puts it into the root's scale, mode 2 into the vertices and leaves
	// the root at 1.
	const Case cases[] = {{0, 0.01, 1.0}, {2, 1.0, 0.01}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mode);
		orvo_load_options opts = {};
		opts.output_meters_per_unit = 1.0;
		opts.axis_conversion_mode = c.mode;
		Scene s(&opts);
		orvo_node *node = s.node(1, "N", s.props({fixture::vec3("Lcl Translation", 100, 0, 0)}));
		orvo_mesh *mesh = s.mesh(2, {{100, 200, 300}}, {{0}});
		s.connect(2, 1);
		ASSERT_TRUE(s.finalize()) << s.error();
		orvo_scene *scene = s.scene();
		EXPECT_DOUBLE_EQ(scene->root_node->transform.scale.x, c.root_scale);
		EXPECT_DOUBLE_EQ(mesh->vertices[0].z, 300.0 * c.position_scale);
		EXPECT_DOUBLE_EQ(scene->metadata.geometry_scale_factor, c.mode == 2 ? 0.01 : 1.0);
		EXPECT_DOUBLE_EQ(scene->metadata.root_correction_scale, c.mode == 2 ? 1.0 : 0.01);
		// Either way the point ends 1 m + 3 m away in metres.
		orvo_vec3 p = orvo_transform_position(&node->mesh_to_world, mesh->vertices[0]);
		// x is 100 from the translation plus 100 from the vertex, times 0.01. In mode 2 the
		// translation has to be scaled along with the vertices, or x would be 101.
		EXPECT_NEAR(p.x, 2.0, 1e-12);
		EXPECT_NEAR(p.z, 3.0, 1e-12);
	}
}

TEST(AxisConversion, ChildrenModeConvertsBelowTheRoot)
{
	orvo_load_options opts = {};
	opts.output_axes = orvo_axes_right_handed_z_up;
	opts.axis_conversion_mode = 1;
	Scene s(&opts);
	s.global_settings(axis_settings(s, orvo_axes_right_handed_y_up));
	orvo_node *top = s.node(1, "Top", s.props({fixture::vec3("Lcl Translation", 0, 5, 0)}));
	orvo_node *child = s.node(2, "Child", s.props({fixture::vec3("Lcl Translation", 0, 1, 0)}));
	s.connect(2, 1);
	ASSERT_TRUE(s.finalize()) << s.error();
	const orvo_matrix &root = s.scene()->root_node->local_matrix;
	EXPECT_EQ(root.m11, 1.0);
	// Only the node directly below the root takes the correction. Child inherits it through Top,
	// and a second one would convert its offset twice. The offsets 5 and 1 along +Y add up to 6
	// along +Z.
	EXPECT_TRUE(top->has_root_correction);
	EXPECT_FALSE(child->has_root_correction);
	orvo_vec3 p = orvo_transform_position(&child->world_matrix, orvo_vec3{0, 0, 0});
	EXPECT_NEAR(p.x, 0.0, 1e-12);
	EXPECT_NEAR(p.y, 0.0, 1e-12);
	EXPECT_NEAR(p.z, 6.0, 1e-12);
}

TEST(AxisConversion, FlipWindingOption)
{
	orvo_load_options opts = {};
	// No axes are converted here, so the option alone causes the reversal. The cube's faces wind
	// outward, so its signed volume goes from 1 to -1 while the points stay put.
	opts.flip_winding = true;
	Scene s(&opts);
	orvo_mesh *mesh = s.mesh(2, fixture::box_positions({0, 0, 0}, {1, 1, 1}), fixture::box_faces());
	s.node(1, "N");
	s.connect(2, 1);
	ASSERT_TRUE(s.finalize()) << s.error();
	EXPECT_TRUE(mesh->winding_reversed);
	orvo_matrix identity = {{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}};
	EXPECT_NEAR(signed_volume(mesh, &identity), -1.0, 1e-12);
}

TEST(AxisConversion, ObjFileAxesFromOptionsConvertToZUp)
{
	// One triangle pointing up (+Y) in a Y-up OBJ ends pointing up (+Z).
	const char obj[] = "v 0 0 0\nv 1 0 0\nv 0 5 0\nf 1 2 3\n";
	struct Case {
		orvo_axis_set file_axes;
		orvo_vec3 tip;
	};
	const Case cases[] = {
	    {orvo_axes_right_handed_y_up, {0, 0, 5}},
	    {{}, {0, 5, 0}}, // no axes known: the OBJ keeps its coordinates
	};
	for (const Case &c : cases) {
		orvo_load_options opts = {};
		opts.output_axes = orvo_axes_right_handed_z_up;
		opts.obj_file_axes = c.file_axes;
		// The unit is recorded but scales nothing, because no output unit is set: the tip stays 5
		// from the origin.
		opts.obj_meters_per_unit = 0.001;
		orvo_error error = {};
		// The size leaves out the string's terminating null. The caller has to free the scene, and
		// node points into it, so every read comes before orvo_free_scene.
		orvo_scene *scene = orvo_load_memory(obj, sizeof(obj) - 1, &opts, &error);
		ASSERT_NE(scene, nullptr) << error.message.data;
		EXPECT_EQ(scene->file_settings.meters_per_unit, 0.001);
		const orvo_node *node = nullptr;
		for (const orvo_node *n : scene->nodes) {
			if (n->mesh) node = n;
		}
		ASSERT_NE(node, nullptr);
		orvo_vec3 tip = orvo_transform_position(&node->mesh_to_world, node->mesh->vertex_position[2]);
		EXPECT_NEAR(tip.x, c.tip.x, 1e-12);
		EXPECT_NEAR(tip.y, c.tip.y, 1e-12);
		EXPECT_NEAR(tip.z, c.tip.z, 1e-12);
		orvo_free_scene(scene);
	}
}

TEST(AxisConversion, GeometryOffsetsBakedIntoTheGeometry)
{
	// With the geometric transform applied to the geometry, the node's own
	// geometric properties are reset and the points land where they did.
	for (uint32_t mode : {0u, 3u}) {
		SCOPED_TRACE(mode);
		orvo_load_options opts = {};
		opts.geometry_offset_mode = mode;
		Scene s(&opts);
		orvo_node *node = s.node(1, "N",
		                         s.props({fixture::vec3("Lcl Translation", 1, 0, 0),
		                                  fixture::vec3("GeometricTranslation", 0, 0, 5),
		                                  fixture::vec3("GeometricScaling", 2, 2, 2)}));
		orvo_node *child = s.node(3, "Child");
		orvo_mesh *mesh = s.mesh(2, {{1, 1, 1}}, {{0}});
		s.connect(2, 1);
		s.connect(3, 1);
		ASSERT_TRUE(s.finalize()) << s.error();
		orvo_vec3 p = orvo_transform_position(&node->mesh_to_world, mesh->vertices[0]);
		EXPECT_NEAR(p.x, 3.0, 1e-12);
		EXPECT_NEAR(p.y, 2.0, 1e-12);
		EXPECT_NEAR(p.z, 7.0, 1e-12);
		// Children never see the geometric transform.
		orvo_vec3 c = orvo_transform_position(&child->world_matrix, orvo_vec3{0, 0, 0});
		// An inherited geometric translation would give z = 5 here.
		EXPECT_NEAR(c.z, 0.0, 1e-12);
		EXPECT_EQ(node->has_geometry_transform, mode == 0);
		if (mode == 3) {
			EXPECT_EQ(mesh->vertices[0].z, 7.0);
			// The nines stand in for a missing property, so 0 and 1 show that the reset values are
			// really stored.
			EXPECT_EQ(orvo_find_vec3(&node->element.props, "GeometricTranslation", {9, 9, 9}).z, 0.0);
			EXPECT_EQ(orvo_find_vec3(&node->element.props, "GeometricScaling", {9, 9, 9}).x, 1.0);
		}
	}
}
