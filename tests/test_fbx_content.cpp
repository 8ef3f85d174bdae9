// The top-level sections, exporter detection, time base, object dispatch,
// ids and connections of files of version 6000 and later.

#include "fbx_content_fixtures.h"

#include "orvo/fbx/content_reader.h"

#include <memory>

using namespace fx;

// -- Creator patterns and exporters ---------------------------------------------

struct ExporterCase {
	// Written as the one string value of the header's Creator node and expected back unchanged in
	// the metadata.
	const char *creator;
	orvo_exporter exporter;
	// Packed as major * 1000000 + minor * 1000 + patch, so 4.11.3 becomes 4011003 and 2020.3
	// becomes 2020003000. Parts that the text lacks count as zero.
	uint32_t version;
};

// The first two rows show that a creator with both versions reports the trailing one (4.11.3, not
// 2.80), while the shorter text falls back to 2.80. A build date is cut into year, month and day:
// 20190101 gives 2019, 1, 1 and thus 2019001001. The row with mixed case, two spaces and a tab
// must still match. A known product name without digits stays unknown, with version 0.
static const ExporterCase exporter_cases[] = {
	{"Blender (stable FBX IO) - 2.80 (sub 75) - 4.11.3", ORVO_EXPORTER_BLENDER_BINARY, 4011003},
	{"Blender (stable FBX IO) - 2.80", ORVO_EXPORTER_BLENDER_BINARY, 2080000},
	{"Blender version 2.49", ORVO_EXPORTER_BLENDER_ASCII, 2049000},
	{"FBX SDK/FBX Plugins version 2020.3", ORVO_EXPORTER_FBX_SDK, 2020003000},
	{"FBX SDK/FBX Plugins build 20190101", ORVO_EXPORTER_FBX_SDK, 2019001001},
	{"fbx sdk/fbx PLUGINS  version\t2013.3", ORVO_EXPORTER_FBX_SDK, 2013003000},
	{"MotionBuilder version 7.50", ORVO_EXPORTER_MOTION_BUILDER, 7050000},
	{"MotionBuilder/Mocap/Online version 5.5", ORVO_EXPORTER_MOTION_BUILDER, 5005000},
	{"orvo_write", ORVO_EXPORTER_ORVO_WRITE, 1},
	{"FBX SDK/FBX Plugins version", ORVO_EXPORTER_UNKNOWN, 0}, // no digits
	{"Maya 2024", ORVO_EXPORTER_UNKNOWN, 0},
};

TEST(FbxContent, CreatorTextSelectsExporterAndVersion)
{
	for (const ExporterCase &c : exporter_cases) {
		Scene7 s;
		// Assigning replaces the fixture's own header children, so this is the only Creator node
		// given to the header here.
		s.header_children = {node("Creator", {fbxw::S(c.creator)})};
		Load load(s.build());
		// The checks below dereference the scene, so a failed load has to end the test here. That
		// also ends the loop, which is why the message names the creator text.
		ASSERT_TRUE(load.scene) << c.creator << ": " << load.message();
		EXPECT_EQ(str(load.scene->metadata.creator), c.creator);
		EXPECT_EQ(load.scene->metadata.exporter, c.exporter) << c.creator;
		EXPECT_EQ(load.scene->metadata.exporter_version, c.version) << c.creator;
	}
}

TEST(FbxContent, VersionPatternLanguage)
{
	// The string refers to the literal by pointer and length, without the terminating zero.
	// Literals live for the whole program, so nothing has to be kept alive.
	auto text = [](const char *t) { return orvo_string{t, strlen(t)}; };
	// Receives the numbers read by `?`. It is shared by the calls below, so its content means
	// something only right after a call that matched.
	uint64_t n[3] = {0, 0, 0};
	// Traced: `a` takes `A` regardless of case, `-` takes everything up to and including the dash,
	// `b` takes `B`, one space takes both spaces and `?` reads 12. Text left over after the end of
	// the pattern does not prevent a match.
	EXPECT_TRUE(orvoi_match_version_string("a-b ?", text("A xx-B  12 trailing"), n));
	EXPECT_EQ(n[0], 12u);
	// The `-` may skip text, but a real dash has to follow at some point.
	EXPECT_FALSE(orvoi_match_version_string("a-b", text("A no dash"), n));
	// A `?` needs at least one digit; it does not match as an empty number.
	EXPECT_FALSE(orvoi_match_version_string("v ?", text("v x"), n));
	// Parentheses, underscore, slash and dot stand for themselves, and the letter between them
	// still ignores case.
	EXPECT_TRUE(orvoi_match_version_string("(x)_/.", text("(X)_/."), n));
	// Punctuation has to be the same character; one kind of bracket does not stand in for another.
	EXPECT_FALSE(orvoi_match_version_string("(x)", text("[x]"), n));
	// Text that ends before the pattern does is no match, even though all of its characters agree.
	EXPECT_FALSE(orvoi_match_version_string("abc", text("ab"), n));
}

// Detection and workarounds are separate: the option may change how a file is interpreted, but the
// exporter and its version must be reported as they are without it.
TEST(FbxContent, WorkaroundsOffStillReportTheExporter)
{
	Scene7 s;
	s.header_children = {node("Creator", {fbxw::S("Blender (stable FBX IO) - 2.80")})};
	// Zero initialization leaves the other options at zero, so the flag set below is the only one
	// this test turns on.
	orvo_load_options opts = {};
	opts.no_exporter_workarounds = true;
	Load load(s.build(), &opts);
	ASSERT_TRUE(load.scene) << load.message();
	EXPECT_EQ(load.scene->metadata.exporter, ORVO_EXPORTER_BLENDER_BINARY);
	EXPECT_EQ(load.scene->metadata.exporter_version, 2080000u);
}

// -- Time base --------------------------------------------------------------------

struct TimeBaseCase {
	// The file version, which decides the time base when the header does not.
	uint32_t version;
	int32_t header_version; // 0 = no header extension
	int32_t tc_definition;  // -1 = none
	// The expected value of `metadata.ktime_second`. Only two values occur in the table,
	// 46186158000 and 141120000, and each row checks which one is picked.
	int64_t ktime_second;
};

// Without a usable TC definition the file version decides: 7400 gives the larger value and 8000
// the smaller. From header version 1004 on the definition wins over the file version, in both
// directions: 127 gives 46186158000 even in an 8000 file, and 5 gives 141120000 even in a 7400
// file. The row with 0 shows that a definition of zero is a real value and not a missing one.
static const TimeBaseCase time_base_cases[] = {
	{7400, 0, -1, 46186158000},
	{8000, 0, -1, 141120000},
	{7400, 1003, 127, 46186158000}, // header version too old for the TC definition
	{8000, 1004, 127, 46186158000},
	{8000, 1004, 0, 141120000},
	{7400, 1004, 5, 141120000},
};

TEST(FbxContent, TimeBaseFollowsHeaderAndVersion)
{
	for (const TimeBaseCase &c : time_base_cases) {
		Scene7 s;
		s.version = c.version;
		// Header nodes supplied by the fixture would otherwise sit beside the ones under test and
		// could decide the result.
		s.header_children.clear();
		// The TC definition is written only together with a header version, because the loader
		// consults it depending on that version. A row with header version 0 therefore writes
		// neither node.
		if (c.header_version) {
			s.header_children.push_back(node("FBXHeaderVersion", {fbxw::I(c.header_version)}));
			// Zero is a valid definition, so only the negative marker leaves the node out.
			if (c.tc_definition >= 0)
				s.header_children.push_back(node("OtherFlags", {}, {node("TCDefinition", {fbxw::I(c.tc_definition)})}));
		}
		Load load(s.build());
		ASSERT_TRUE(load.scene) << load.message();
		EXPECT_EQ(load.scene->metadata.ktime_second, c.ktime_second)
			<< "version " << c.version << " header " << c.header_version << " tc " << c.tc_definition;
	}
}

// Covers two separate sources of scene-wide data: the SceneInfo node inside the header, and the
// global settings that the fixture writes on its own.
TEST(FbxContent, SceneInfoAndGlobalSettingsAreRead)
{
	Scene7 s;
	// Appended rather than assigned, so the fixture's header nodes stay in place. The property
	// names carry a group and a field joined by a bar, and the group selects which application
	// record is filled.
	s.header_children.push_back(node(
		"SceneInfo", {fbxw::S(bin_name("GlobalInfo", "SceneInfo")), fbxw::S("UserData")},
		{props70({p70("Original|ApplicationName", "KString", "", "", {fbxw::S("Maya")}),
		          p70("LastSaved|ApplicationVendor", "KString", "", "", {fbxw::S("Autodesk")})}),
		 node("Thumbnail", {},
		      {node("Format", {fbxw::I(1)}), node("Size", {fbxw::I(2)}),
		       node("ImageData", {fbxw::array<uint8_t>('c', std::vector<uint8_t>(16, 7))})})}));
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_metadata &m = load.scene->metadata;
	EXPECT_EQ(str(m.original_application.name), "Maya");
	EXPECT_EQ(str(m.last_saved_application.vendor), "Autodesk");
	// The file gives only the vendor for this record. The name must stay empty and not be borrowed
	// from the `Original` group.
	EXPECT_EQ(str(m.last_saved_application.name), "");
	EXPECT_EQ(m.thumbnail.format, ORVO_THUMBNAIL_FORMAT_RGBA_32);
	// The file has a single Size value, which serves as both width and height.
	EXPECT_EQ(m.thumbnail.width, 2u);
	EXPECT_EQ(m.thumbnail.height, 2u);
	// Two by two pixels at four bytes each make 16 bytes, the length of the ImageData array above.
	EXPECT_EQ(m.thumbnail.data.size, 16u);

	const orvo_props *settings = &load.scene->file_settings.props;
	// The test sets no global settings itself, so these values come from what the fixture builds.
	// The fallbacks, -1 here and 0 below, differ from the expected values, so a missing property
	// cannot pass as a correct one.
	EXPECT_EQ(orvo_find_int(settings, "UpAxis", -1), 2);
	EXPECT_EQ(orvo_find_real(settings, "UnitScaleFactor", 0), 2.54);
}

TEST(FbxContent, FilesBelowVersion6000TakeTheOlderLayout)
{
	// The version alone picks the layout: sections of the newer layout in a
	// 5800 file are not objects of the older one and create nothing.
	Scene7 s;
	s.version = 5800;
	s.objects = {model7(100, "Node")};
	s.connections = {oo(100, 0)};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	EXPECT_EQ(load.scene->metadata.version, 5800u);
	// Only the root node, which a scene has even when no object of the file was accepted.
	EXPECT_EQ(load.scene->nodes.count, 1u);
	EXPECT_FALSE(find_element(load.scene, "Node", ORVO_ELEMENT_NODE));
}

// -- Object dispatch ------------------------------------------------------------------

struct DispatchCase {
	// Used twice when the object is built: as the name of the node in the file and as the class
	// part of the object's own name.
	const char *cls;
	const char *sub_type;
	orvo_element_type type; // ORVO_ELEMENT_TYPE_COUNT = no element
};

// There are two different outcomes for sub-types without a kind of their own. A NodeAttribute,
// Geometry or Deformer with a strange sub-type, or a strange class, still becomes an unknown
// element. The two collection classes create nothing at all, which the type count marks.
// Constraint differs again: `Character` has its own kind, and `Aim` becomes a general constraint.
// Rows with an empty sub-type rest on the class alone.
static const DispatchCase dispatch_cases[] = {
	{"NodeAttribute", "Light", ORVO_ELEMENT_LIGHT},
	{"NodeAttribute", "Camera", ORVO_ELEMENT_CAMERA},
	{"NodeAttribute", "LimbNode", ORVO_ELEMENT_BONE},
	{"NodeAttribute", "Limb", ORVO_ELEMENT_BONE},
	{"NodeAttribute", "Root", ORVO_ELEMENT_BONE},
	{"NodeAttribute", "Null", ORVO_ELEMENT_EMPTY},
	{"NodeAttribute", "FbxNull", ORVO_ELEMENT_EMPTY},
	{"NodeAttribute", "Marker", ORVO_ELEMENT_EMPTY},
	{"NodeAttribute", "CameraStereo", ORVO_ELEMENT_STEREO_CAMERA},
	{"NodeAttribute", "CameraSwitcher", ORVO_ELEMENT_CAMERA_SWITCHER},
	{"NodeAttribute", "FKEffector", ORVO_ELEMENT_MARKER},
	{"NodeAttribute", "IKEffector", ORVO_ELEMENT_MARKER},
	{"NodeAttribute", "LodGroup", ORVO_ELEMENT_LOD_GROUP},
	{"NodeAttribute", "Sound", ORVO_ELEMENT_UNKNOWN},
	{"Geometry", "Shape", ORVO_ELEMENT_BLEND_SHAPE},
	{"Geometry", "NurbsCurve", ORVO_ELEMENT_NURBS_CURVE},
	{"Geometry", "NurbsSurface", ORVO_ELEMENT_NURBS_SURFACE},
	{"Geometry", "Line", ORVO_ELEMENT_LINE_CURVE},
	{"Geometry", "TrimNurbsSurface", ORVO_ELEMENT_NURBS_TRIM_SURFACE},
	{"Geometry", "Boundary", ORVO_ELEMENT_NURBS_TRIM_BOUNDARY},
	{"Geometry", "Patch", ORVO_ELEMENT_UNKNOWN},
	{"Deformer", "Skin", ORVO_ELEMENT_SKIN_DEFORMER},
	{"Deformer", "Cluster", ORVO_ELEMENT_SKIN_CLUSTER},
	{"Deformer", "BlendShape", ORVO_ELEMENT_BLEND_DEFORMER},
	{"Deformer", "BlendShapeChannel", ORVO_ELEMENT_BLEND_CHANNEL},
	{"Deformer", "VertexCacheDeformer", ORVO_ELEMENT_CACHE_DEFORMER},
	{"Deformer", "Lattice", ORVO_ELEMENT_UNKNOWN},
	{"Material", "", ORVO_ELEMENT_MATERIAL},
	{"Texture", "", ORVO_ELEMENT_TEXTURE},
	{"LayeredTexture", "", ORVO_ELEMENT_TEXTURE},
	{"Video", "Clip", ORVO_ELEMENT_VIDEO},
	{"AnimationStack", "", ORVO_ELEMENT_ANIM_STACK},
	{"AnimationLayer", "", ORVO_ELEMENT_ANIM_LAYER},
	{"AnimationCurveNode", "", ORVO_ELEMENT_ANIM_VALUE},
	{"AnimationCurve", "", ORVO_ELEMENT_ANIM_CURVE},
	{"Pose", "BindPose", ORVO_ELEMENT_POSE},
	{"Implementation", "", ORVO_ELEMENT_SHADER},
	{"BindingTable", "", ORVO_ELEMENT_SHADER_BINDING},
	{"Collection", "SelectionSet", ORVO_ELEMENT_SELECTION_SET},
	{"Collection", "Other", ORVO_ELEMENT_TYPE_COUNT},
	{"CollectionExclusive", "DisplayLayer", ORVO_ELEMENT_DISPLAY_LAYER},
	{"CollectionExclusive", "Other", ORVO_ELEMENT_TYPE_COUNT},
	{"SelectionNode", "", ORVO_ELEMENT_SELECTION_NODE},
	{"Constraint", "Character", ORVO_ELEMENT_CHARACTER},
	{"Constraint", "Aim", ORVO_ELEMENT_CONSTRAINT},
	{"Cache", "", ORVO_ELEMENT_CACHE_FILE},
	{"ObjectMetaData", "", ORVO_ELEMENT_METADATA_OBJECT},
	{"AudioLayer", "", ORVO_ELEMENT_AUDIO_LAYER},
	{"Audio", "", ORVO_ELEMENT_AUDIO_CLIP},
	{"SomethingNew", "Whatever", ORVO_ELEMENT_UNKNOWN},
};

// Each row gets a file of its own with one unconnected object, so whatever element appears beside
// the root must have come from that object. A new object class or sub-type needs only a new row in
// the table.
TEST(FbxContent, ObjectsDispatchOnClassAndSubType)
{
	for (size_t i = 0; i < std::size(dispatch_cases); i++) {
		const DispatchCase &c = dispatch_cases[i];
		Scene7 s;
		s.objects = {node(c.cls, {fbxw::L(500), fbxw::S(bin_name("Obj", c.cls)), fbxw::S(c.sub_type)})};
		Load load(s.build());
		ASSERT_TRUE(load.scene) << c.cls << "/" << c.sub_type << ": " << load.message();
		// The root node is the only other element.
		const orvo_element *made = nullptr;
		for (const orvo_element *e : load.scene->elements) {
			// The root is recognized by address, since its element is embedded in the node.
			// Skipping by type would also hide a node made by mistake.
			if (e != &load.scene->root_node->element) made = e;
		}
		// The type count is a marker and not a real type, so this case has to leave before the
		// type is used in the checks below.
		if (c.type == ORVO_ELEMENT_TYPE_COUNT) {
			EXPECT_FALSE(made) << c.cls << "/" << c.sub_type;
			continue;
		}
		ASSERT_TRUE(made) << c.cls << "/" << c.sub_type;
		EXPECT_EQ(made->type, c.type) << c.cls << "/" << c.sub_type;
		EXPECT_EQ(str(made->name), "Obj");
		// Finding the element in the full list is not enough: it must also be reachable through
		// the list of its type, and exactly once.
		EXPECT_EQ(orvo_scene_elements_of_type(load.scene, c.type).count, 1u);
		if (c.type == ORVO_ELEMENT_UNKNOWN) {
			const orvo_unknown *unknown = orvo_as_unknown(made);
			ASSERT_TRUE(unknown);
			// An unknown element keeps the texts of the file so that callers can still tell what
			// it was. In this layout the class fills both the super type and the type name, and
			// the sub-type is kept as written.
			EXPECT_EQ(str(unknown->super_type), c.cls);
			EXPECT_EQ(str(unknown->type_name), c.cls);
			EXPECT_EQ(str(unknown->sub_type), c.sub_type);
		}
	}
}

// Several sub-types share one element type, so the type alone no longer tells a root from a limb
// or one effector from the other. The difference has to survive in a field of the element.
TEST(FbxContent, BonesAndMarkersKeepTheirSubTypeFacts)
{
	Scene7 s;
	s.objects = {
		node("NodeAttribute", {fbxw::L(1), fbxw::S(bin_name("R", "NodeAttribute")), fbxw::S("Root")}),
		node("NodeAttribute", {fbxw::L(2), fbxw::S(bin_name("L", "NodeAttribute")), fbxw::S("LimbNode")}),
		node("NodeAttribute", {fbxw::L(3), fbxw::S(bin_name("F", "NodeAttribute")), fbxw::S("FKEffector")}),
		node("NodeAttribute", {fbxw::L(4), fbxw::S(bin_name("I", "NodeAttribute")), fbxw::S("IKEffector")}),
	};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_bone *root = orvo_as_bone(find_element(load.scene, "R", ORVO_ELEMENT_BONE));
	const orvo_bone *limb = orvo_as_bone(find_element(load.scene, "L", ORVO_ELEMENT_BONE));
	const orvo_marker *fk = orvo_as_marker(find_element(load.scene, "F", ORVO_ELEMENT_MARKER));
	const orvo_marker *ik = orvo_as_marker(find_element(load.scene, "I", ORVO_ELEMENT_MARKER));
	// All four lookups are checked together before the first field is read.
	ASSERT_TRUE(root && limb && fk && ik);
	EXPECT_TRUE(root->is_root_bone);
	EXPECT_FALSE(limb->is_root_bone);
	// FKEffector is recorded as 1 and IKEffector as 2; the element type is the same for both.
	EXPECT_EQ(fk->marker_type, 1u);
	EXPECT_EQ(ik->marker_type, 2u);
}

// An object needs a numeric id, a string name and a string sub-type. One that breaks this is
// dropped by itself, and the objects after it must still be read.
TEST(FbxContent, ObjectsWithWrongValueKindsAreSkipped)
{
	Scene7 s;
	s.objects = {
		node("Model", {fbxw::S("100"), fbxw::S(bin_name("A", "Model")), fbxw::S("Null")}), // id not a number
		node("Model", {fbxw::L(101), fbxw::I(5), fbxw::S("Null")}),                        // name not a string
		node("Model", {fbxw::L(102), fbxw::S(bin_name("C", "Model"))}),                     // no sub-type
		model7(103, "Good", "Null"),
	};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	// The root and `Good`. Each of the three objects before it has exactly one defect, so
	// accepting any of them would raise this count.
	EXPECT_EQ(load.scene->nodes.count, 2u);
	EXPECT_TRUE(find_element(load.scene, "Good", ORVO_ELEMENT_NODE));
}

TEST(FbxContent, NodeTransformPropertiesAndInheritType)
{
	Scene7 s;
	// Below a parent node: nodes right below the root inherit fully.
	s.objects = {
		model7(99, "Parent", "Null"),
		model7(100, "Moved", "Null",
		       {vec3_prop("Lcl Translation", "Lcl Translation", 1.5, -2, 30),
		        p70("InheritType", "enum", "", "", {fbxw::I(0)})}),
		model7(101, "NoScale", "Null", {p70("InheritType", "enum", "", "", {fbxw::I(2)})}),
		model7(102, "Default", "Null"),
	};
	// In `oo` the source comes first and the destination second, so the child precedes its parent.
	// Id 0 is the root.
	s.connections = {oo(99, 0), oo(100, 99), oo(101, 99), oo(102, 99)};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_node *moved = orvo_as_node(find_element(load.scene, "Moved", ORVO_ELEMENT_NODE));
	const orvo_node *no_scale = orvo_as_node(find_element(load.scene, "NoScale", ORVO_ELEMENT_NODE));
	const orvo_node *plain = orvo_as_node(find_element(load.scene, "Default", ORVO_ELEMENT_NODE));
	ASSERT_TRUE(moved && no_scale && plain);
	// The fallback is zero in each component, and no expected component is zero, so a property
	// that was not found fails all three checks.
	orvo_vec3 t = orvo_find_vec3(&moved->element.props, "Lcl Translation", orvo_vec3{0, 0, 0});
	EXPECT_EQ(t.x, 1.5);
	EXPECT_EQ(t.y, -2.0);
	EXPECT_EQ(t.z, 30.0);
	// InheritType 0 in the file maps to per-axis scale and 2 to no parent scale.
	EXPECT_EQ(moved->file_inherit_type, ORVO_INHERIT_TYPE_PER_AXIS_SCALE);
	// `file_inherit_type` holds what the file asked for and `inherit_type` what is in effect. They
	// agree here because the node sits below an ordinary parent and not directly below the root.
	EXPECT_EQ(moved->inherit_type, ORVO_INHERIT_TYPE_PER_AXIS_SCALE);
	EXPECT_EQ(no_scale->file_inherit_type, ORVO_INHERIT_TYPE_NO_PARENT_SCALE);
	// A node without the property counts as inheriting fully.
	EXPECT_EQ(plain->file_inherit_type, ORVO_INHERIT_TYPE_FULL);
}

// -- Ids and connections -------------------------------------------------------------

static const std::vector<double> triangle_positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// Two objects with the same id both become elements, but the id keeps pointing to the first, so
// connections go there. The file still loads, and the conflict shows up as a warning.
TEST(FbxContent, DuplicateIdKeepsTheFirstElement)
{
	Scene7 s;
	// In the index list of the mesh a negative entry ends a polygon and stores the bitwise
	// complement of the index: -3 means 2, so the list is the one triangle 0, 1, 2.
	s.objects = {model7(100, "First", "Mesh"), model7(100, "Second", "Mesh"),
	             mesh7(200, "Tri", triangle_positions, {0, 1, -3})};
	// Id 100 is ambiguous on purpose: the mesh must land on `First`, and the checks below prove
	// that `Second` did not get it.
	s.connections = {oo(100, 0), oo(200, 100)};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_node *first = orvo_as_node(find_element(load.scene, "First", ORVO_ELEMENT_NODE));
	const orvo_node *second = orvo_as_node(find_element(load.scene, "Second", ORVO_ELEMENT_NODE));
	ASSERT_TRUE(first && second);
	EXPECT_TRUE(first->mesh);
	EXPECT_FALSE(second->mesh);
	// One duplicate gives one warning. The assertion also guarantees that the loop below finds an
	// entry to compare, since a list without one would pass silently.
	ASSERT_EQ(count_warnings(load.scene, ORVO_WARN_OBJECT_ID_DUPLICATE), 1u);
	for (const orvo_warning &w : load.scene->metadata.warning_list) {
		if (w.kind == ORVO_WARN_OBJECT_ID_DUPLICATE) {
			EXPECT_EQ(str(w.text), "Duplicate object ID");
		}
	}
}

// Ids are signed 64-bit values in the file. Objects and connections must turn a negative id into
// the same key, or the links between them are lost.
TEST(FbxContent, NegativeIdsMeetTheirConnections)
{
	Scene7 s;
	s.objects = {model7(-5, "Neg", "Mesh"), mesh7(-6, "Tri", triangle_positions, {0, 1, -3})};
	s.connections = {oo(-5, 0), oo(-6, -5)};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_node *neg = orvo_as_node(find_element(load.scene, "Neg", ORVO_ELEMENT_NODE));
	ASSERT_TRUE(neg);
	ASSERT_TRUE(neg->mesh);
	EXPECT_EQ(str(neg->mesh->element.name), "Tri");
	// The connection from -5 to 0 still reaches the root, so a negative id mixes freely with the
	// root's id.
	EXPECT_EQ(neg->parent, load.scene->root_node);
}

// A connection that cannot be resolved or read is ignored by itself. It must neither fail the load
// nor attach anything.
TEST(FbxContent, BrokenConnectionsAreSkipped)
{
	Scene7 s;
	s.objects = {model7(100, "Node", "Mesh"), mesh7(200, "Tri", triangle_positions, {0, 1, -3})};
	// Only the first entry is valid. Most of the others name the mesh 200 together with the node
	// 100 but have one defect, so a reader that is too lenient about that defect would attach the
	// mesh.
	s.connections = {
		oo(100, 0),
		oo(999, 100),                                                                  // unknown source
		oo(200, 12345),                                                                // unknown destination
		node("C", {fbxw::S("PO"), fbxw::L(200), fbxw::S("Prop"), fbxw::S("100")}),    // destination not a number
		node("C", {fbxw::S("XX"), fbxw::L(200), fbxw::L(100)}),                        // unknown kind
		node("C", {fbxw::I(7), fbxw::L(200), fbxw::L(100)}),                           // kind not a string
		node("C", {fbxw::S("OO"), fbxw::S("200"), fbxw::L(100)}),                      // id not a number
	};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_node *n = orvo_as_node(find_element(load.scene, "Node", ORVO_ELEMENT_NODE));
	ASSERT_TRUE(n);
	EXPECT_FALSE(n->mesh);
	EXPECT_EQ(load.scene->meshes.count, 1u);
	// The mesh object is kept as an element even though no connection reached it; it just has no
	// node that uses it.
	EXPECT_EQ(load.scene->meshes[0]->element.instance_nodes.count, 0u);
}

// A connection to a property carries the name of the property on its destination side.
TEST(FbxContent, PropertyConnectionsKeepTheirNames)
{
	Scene7 s;
	s.objects = {model7(100, "Node", "Null"),
	             node("Material", {fbxw::L(300), fbxw::S(bin_name("Mat", "Material")), fbxw::S("")})};
	s.connections = {oo(100, 0), op(300, 100, "SomeSlot")};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_element *mat = find_element(load.scene, "Mat", ORVO_ELEMENT_MATERIAL);
	ASSERT_TRUE(mat);
	ASSERT_EQ(mat->src_connections.count, 1u);
	EXPECT_EQ(str(mat->src_connections[0].dst_prop), "SomeSlot");
	// This kind of connection starts at the object as a whole, so the source side has no property
	// name and must read as empty.
	EXPECT_EQ(str(mat->src_connections[0].src_prop), "");
}

// -- Files of version 6000 to 6999 ---------------------------------------------------

namespace {

// Wraps the entries in the list node used by version 6 files, the counterpart of `props70` for the
// newer layout.
Node property60_list(std::vector<Node> entries) { return node("Properties60", {}, std::move(entries)); }

// A 6100 binary file: objects named "Name\x00\x01Class", connections by name,
// global settings among the objects.
Bytes scene6(std::vector<Node> objects, std::vector<Node> connections)
{
	std::vector<Node> top;
	top.push_back(node("FBXHeaderExtension", {},
	                   {node("FBXHeaderVersion", {fbxw::I(1003)}), node("FBXVersion", {fbxw::I(6100)}),
	                    node("Creator", {fbxw::S("FBX SDK/FBX Plugins version 2013.3")})}));
	// The list is a copy owned by this function, so adding the settings leaves the caller's
	// objects alone. They belong among the objects here because this layout has no section of
	// their own for them.
	objects.push_back(node("GlobalSettings", {},
	                       {node("Version", {fbxw::I(1000)}),
	                        property60_list({p60("UpAxis", "int", "", {fbxw::I(2)}),
	                                         p60("UnitScaleFactor", "double", "", {fbxw::D(100)})})}));
	Node objs = node("Objects", {}, std::move(objects));
	objs.force_terminator = true;
	top.push_back(objs);
	Node conns = node("Connections", {}, std::move(connections));
	conns.force_terminator = true;
	top.push_back(conns);
	fbxw::BinaryOptions opts;
	// The version appears twice, here for the binary file header and above as the FBXVersion node.
	// Keep the two equal when changing either.
	opts.version = 6100;
	return fbxw::write_binary(top, opts);
}

// Links two objects by name where the newer layout uses ids. In a binary file both arguments have
// to be full names as made by `bin_name`, class included, so that they equal the names of the
// objects.
Node connect6(const std::string &src, const std::string &dst)
{
	return node("Connect", {fbxw::S("OO"), fbxw::S(src), fbxw::S(dst)});
}

} // namespace

TEST(FbxContent, Version6ModelIsSplitIntoNodeAndMesh)
{
	// Objects of this layout have no id, so the values start with the name. Geometry and node
	// properties sit together in one Model. The last index, -4, stands for 3 and closes a square
	// of four corners.
	Node cube = node(
		"Model", {fbxw::S(bin_name("Cube", "Model")), fbxw::S("Mesh")},
		{node("Version", {fbxw::I(232)}),
		 property60_list({p60("Lcl Translation", "Lcl Translation", "A", {fbxw::D(4), fbxw::D(5), fbxw::D(6)}),
		                  p60("Color", "ColorRGB", "N", {fbxw::D(0.5), fbxw::D(0.5), fbxw::D(0.5)}),
		                  p60("MyTag", "KString", "U", {fbxw::S("kept")})}),
		 vertices({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}), polygon_indices({0, 1, 2, -4})});
	Node empty = node("Model", {fbxw::S(bin_name("Empty", "Model")), fbxw::S("Null")});
	// No object called `Scene` is in the file: as a destination this name means the root. The
	// second connection puts `Empty` below `Cube`.
	Load load(scene6({cube, empty},
	                 {connect6(bin_name("Cube", "Model"), bin_name("Scene", "Model")),
	                  connect6(bin_name("Empty", "Model"), bin_name("Cube", "Model"))}));
	ASSERT_TRUE(load.scene) << load.message();
	EXPECT_EQ(load.scene->metadata.version, 6100u);

	const orvo_node *node6 = orvo_as_node(find_element(load.scene, "Cube", ORVO_ELEMENT_NODE));
	ASSERT_TRUE(node6);
	EXPECT_EQ(node6->parent, load.scene->root_node);
	ASSERT_TRUE(node6->mesh);
	const orvo_mesh *mesh = node6->mesh;
	// Node and mesh come from the same object and share its name, so looking up either one needs
	// the element type as well.
	EXPECT_EQ(str(mesh->element.name), "Cube");
	EXPECT_EQ(mesh->num_faces, 1u);
	// A polygon with n corners counts as n - 2 triangles, so the square gives 2.
	EXPECT_EQ(mesh->num_triangles, 2u);

	// Transform and user properties stay with the node, the rest moves.
	EXPECT_TRUE(orvo_find_prop(&node6->element.props, "Lcl Translation"));
	// The `U` flag marks the entry as user-defined, which keeps it with the node although it has
	// nothing to do with the transform.
	EXPECT_TRUE(orvo_find_prop(&node6->element.props, "MyTag"));
	// Checked on both sides: the property must be gone here and present on the mesh, so a copy
	// left behind also fails.
	EXPECT_FALSE(orvo_find_prop(&node6->element.props, "Color"));
	EXPECT_TRUE(orvo_find_prop(&mesh->element.props, "Color"));
	EXPECT_FALSE(orvo_find_prop(&mesh->element.props, "Lcl Translation"));

	const orvo_node *empty_node = orvo_as_node(find_element(load.scene, "Empty", ORVO_ELEMENT_NODE));
	ASSERT_TRUE(empty_node);
	EXPECT_EQ(empty_node->parent, node6);
	// The sub-type `Null` splits in the same way, into a node and an empty attribute.
	EXPECT_EQ(load.scene->empties.count, 1u);

	const orvo_props *settings = &load.scene->file_settings.props;
	// Settings stored among the objects must arrive in the same place as those of newer files.
	EXPECT_EQ(orvo_find_real(settings, "UnitScaleFactor", 0), 100.0);
	EXPECT_EQ(orvo_find_int(settings, "UpAxis", -1), 2);
}

TEST(FbxContent, Version6PlainModelHasNoAttribute)
{
	// The empty sub-type names no attribute, so there is nothing to split off.
	Node plain = node("Model", {fbxw::S(bin_name("Plain", "Model")), fbxw::S("")});
	Load load(scene6({plain}, {connect6(bin_name("Plain", "Model"), bin_name("Scene", "Model"))}));
	ASSERT_TRUE(load.scene) << load.message();
	EXPECT_EQ(load.scene->nodes.count, 2u);
	// The same number as the nodes: the root and `Plain` are all there is, which leaves no room
	// for an attribute element.
	EXPECT_EQ(load.scene->elements.count, 2u);
}

// -- Damaged files ------------------------------------------------------------------

TEST(FbxContent, CorruptedBytesNeverCrashTheReaders)
{
	// A scene that exercises most readers; every byte is overwritten in
	// turn with a few values and the load must end in a scene or an error.
	Scene7 s;
	s.definitions = {node("ObjectType", {fbxw::S("Model")},
	                      {node("PropertyTemplate", {fbxw::S("FbxNode")},
	                            {props70({p70("Visibility", "Visibility", "", "A", {fbxw::D(1)})})})})};
	// The mesh data agrees with itself: four corners, so four normals of three numbers each, four
	// normal indices and four edges. Intact data lets the readers run to their end, and damage to
	// one part can then disagree with the others.
	s.objects = {
		model7(100, "Node", "Mesh", {vec3_prop("Lcl Translation", "Lcl Translation", 1, 2, 3)}),
		mesh7(200, "Mesh", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, -4},
		      {node("Edges", {fbxw::array<int32_t>('i', {0, 1, 2, 3})}),
		       node("LayerElementNormal", {fbxw::I(0)},
		            {node("MappingInformationType", {fbxw::S("ByPolygonVertex")}),
		             node("Normals", {fbxw::array<double>('d', {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1})}),
		             node("NormalsIndex", {fbxw::array<int32_t>('i', {0, 1, 2, 3})})}),
		       node("LayerElementMaterial", {fbxw::I(0)},
		            {node("MappingInformationType", {fbxw::S("AllSame")}),
		             node("Materials", {fbxw::array<int32_t>('i', {0})})})}),
		node("NodeAttribute", {fbxw::L(300), fbxw::S(bin_name("Cam", "NodeAttribute")), fbxw::S("Camera")}),
	};
	s.connections = {oo(100, 0), oo(200, 100), oo(300, 100), op(300, 100, "Prop")};
	const Bytes original = s.build();
	{
		// The undamaged file has to load first. If it failed early, the damaged variants would
		// fail there too and would hardly reach the readers. The inner block releases this scene
		// before the long run starts.
		Load load(original);
		ASSERT_TRUE(load.scene) << load.message();
	}
	expect_damaged_bytes_handled(original);
}

// Allocation limits are tried on a small file that still has a template, a mesh, a UV layer and
// connections.
TEST(FbxContent, EveryAllocationFailureIsReportedCleanly)
{
	Scene7 s;
	s.definitions = {node("ObjectType", {fbxw::S("Model")},
	                      {node("PropertyTemplate", {fbxw::S("FbxNode")},
	                            {props70({p70("Visibility", "Visibility", "", "A", {fbxw::D(1)})})})})};
	s.objects = {model7(100, "Node", "Mesh", {vec3_prop("Lcl Translation", "Lcl Translation", 1, 2, 3)}),
	             mesh7(200, "Mesh", {0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 1, -3},
	                   {node("LayerElementUV", {fbxw::I(0)},
	                         {node("MappingInformationType", {fbxw::S("ByPolygonVertex")}),
	                          node("UV", {fbxw::array<double>('d', {0, 0, 1, 0, 0, 1})})})})};
	s.connections = {oo(100, 0), oo(200, 100)};
	const Bytes file = s.build();

	// Run 0 limits the temporary allocator and run 1 the one for the result, since a failure in
	// either has to be handled separately.
	for (int which = 0; which < 2; which++) {
		// The callback runs on a loaded scene and checks that it is complete: a load that reports
		// success must not have lost the mesh on the way.
		bool succeeded = first_load_within_call_limits(
		    file, which, [](const orvo_scene *scene) { EXPECT_EQ(scene->meshes.count, 1u); });
		EXPECT_TRUE(succeeded) << (which == 0 ? "temp" : "result");
	}
}

// -- ASCII files ------------------------------------------------------------------------

namespace {

// Copies exactly the characters of the text, without a terminating zero, so the reader has to stop
// at the given size. The result lives on the heap so that it can be returned without copying or
// moving the `Load` itself.
std::unique_ptr<Load> load_text(const std::string &text)
{
	return std::make_unique<Load>(Bytes(text.begin(), text.end()));
}

} // namespace

TEST(FbxContent, AsciiBlenderFilesTakeTheirCreatorFromTheTopLevel)
{
	// Creator stands beside the header extension and not inside it, and the header has none, so
	// the text can come only from the top level.
	auto load = load_text("; FBX 6.1.0 project file\n"
	                      "; Created by Blender FBX Exporter\n"
	                      "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 6100\n}\n"
	                      "Creator: \"Blender version 2.79 (sub 0)\"\n"
	                      "Objects:  {\n}\nConnections:  {\n}\n");
	ASSERT_TRUE(load->scene) << load->message();
	EXPECT_EQ(str(load->scene->metadata.creator), "Blender version 2.79 (sub 0)");
	EXPECT_EQ(load->scene->metadata.exporter, ORVO_EXPORTER_BLENDER_ASCII);
	// 2.79 packs to 2 * 1000000 + 79 * 1000. The `(sub 0)` part does not enter the version.
	EXPECT_EQ(load->scene->metadata.exporter_version, 2079000u);
}

TEST(FbxContent, AsciiVersion6NamesReachTheRootAndTheirAttributes)
{
	// Text files write the class first, `Model::Tri`, where binary files put it last. Both forms
	// have to end up as the plain name `Tri`, and `Model::Scene` has to mean the root.
	auto load = load_text("; FBX 6.1.0 project file\n"
	                      "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 6100\n}\n"
	                      "Objects:  {\n"
	                      "\tModel: \"Model::Tri\", \"Mesh\" {\n"
	                      "\t\tVersion: 232\n"
	                      "\t\tProperties60:  {\n"
	                      "\t\t\tProperty: \"Lcl Translation\", \"Lcl Translation\", \"A\",1,2,3\n"
	                      "\t\t}\n"
	                      "\t\tVertices: 0,0,0,1,0,0,0,1,0\n"
	                      "\t\tPolygonVertexIndex: 0,1,-3\n"
	                      "\t}\n"
	                      "}\n"
	                      "Connections:  {\n\tConnect: \"OO\", \"Model::Tri\", \"Model::Scene\"\n}\n");
	ASSERT_TRUE(load->scene) << load->message();
	const orvo_node *tri = orvo_as_node(find_element(load->scene, "Tri", ORVO_ELEMENT_NODE));
	ASSERT_TRUE(tri);
	EXPECT_EQ(tri->parent, load->scene->root_node);
	ASSERT_TRUE(tri->mesh);
	EXPECT_EQ(tri->mesh->num_triangles, 1u);
	// The values follow the name, type and flags of the entry, so 1, 2, 3 are x, y and z. Checking
	// z shows that all three were read.
	EXPECT_EQ(orvo_find_vec3(&tri->element.props, "Lcl Translation", orvo_vec3{0, 0, 0}).z, 3.0);
}
