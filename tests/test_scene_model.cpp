// Scene model queries: checked casts, per-kind scene lists, axis sets.
#include <gtest/gtest.h>

#include "orvo/core/list_types.h"

#include <vector>

namespace {

// Checks the scene model's public queries against tables and numbers written out by hand. One
// table pairs each element kind with its checked cast, reduced to a single signature that returns
// an untyped pointer, so one loop can try every cast on every kind. A second table pairs each kind
// with its list in the scene and plants a distinct pointer and count there, which the lookup by
// kind must give back. The planting goes through a file-level index that has to be set before each
// entry runs. The last two tests pin down which axis triples are valid and the exact codes of the
// exported axis sets.
typedef const void *cast_fn(const orvo_element *element);

// One row of the cast table. The wrappers in `cast` capture nothing, which is what lets a lambda
// convert to this plain function pointer.
struct CastEntry {
	// The only kind for which `cast` is expected to return a non-null pointer.
	orvo_element_type type;
	// Used only in failure messages, as the part after `orvo_as_`, so a failing pair reads like
	// "orvo_as_mesh of kind 1".
	const char *name;
	cast_fn *cast;
};

// Written out kind by kind so that a cast wired to the wrong kind shows up.
const CastEntry CASTS[] = {
	{ORVO_ELEMENT_UNKNOWN, "unknown", [](const orvo_element *e) { return (const void *)orvo_as_unknown(e); }},
	{ORVO_ELEMENT_NODE, "node", [](const orvo_element *e) { return (const void *)orvo_as_node(e); }},
	{ORVO_ELEMENT_MESH, "mesh", [](const orvo_element *e) { return (const void *)orvo_as_mesh(e); }},
	{ORVO_ELEMENT_LIGHT, "light", [](const orvo_element *e) { return (const void *)orvo_as_light(e); }},
	{ORVO_ELEMENT_CAMERA, "camera", [](const orvo_element *e) { return (const void *)orvo_as_camera(e); }},
	{ORVO_ELEMENT_BONE, "bone", [](const orvo_element *e) { return (const void *)orvo_as_bone(e); }},
	{ORVO_ELEMENT_EMPTY, "empty", [](const orvo_element *e) { return (const void *)orvo_as_empty(e); }},
	{ORVO_ELEMENT_LINE_CURVE, "line_curve", [](const orvo_element *e) { return (const void *)orvo_as_line_curve(e); }},
	{ORVO_ELEMENT_NURBS_CURVE, "nurbs_curve", [](const orvo_element *e) { return (const void *)orvo_as_nurbs_curve(e); }},
	{ORVO_ELEMENT_NURBS_SURFACE, "nurbs_surface", [](const orvo_element *e) { return (const void *)orvo_as_nurbs_surface(e); }},
	{ORVO_ELEMENT_NURBS_TRIM_SURFACE, "nurbs_trim_surface", [](const orvo_element *e) { return (const void *)orvo_as_nurbs_trim_surface(e); }},
	{ORVO_ELEMENT_NURBS_TRIM_BOUNDARY, "nurbs_trim_boundary", [](const orvo_element *e) { return (const void *)orvo_as_nurbs_trim_boundary(e); }},
	{ORVO_ELEMENT_PROCEDURAL_GEOMETRY, "procedural_geometry", [](const orvo_element *e) { return (const void *)orvo_as_procedural_geometry(e); }},
	{ORVO_ELEMENT_STEREO_CAMERA, "stereo_camera", [](const orvo_element *e) { return (const void *)orvo_as_stereo_camera(e); }},
	{ORVO_ELEMENT_CAMERA_SWITCHER, "camera_switcher", [](const orvo_element *e) { return (const void *)orvo_as_camera_switcher(e); }},
	{ORVO_ELEMENT_MARKER, "marker", [](const orvo_element *e) { return (const void *)orvo_as_marker(e); }},
	{ORVO_ELEMENT_LOD_GROUP, "lod_group", [](const orvo_element *e) { return (const void *)orvo_as_lod_group(e); }},
	{ORVO_ELEMENT_SKIN_DEFORMER, "skin_deformer", [](const orvo_element *e) { return (const void *)orvo_as_skin_deformer(e); }},
	{ORVO_ELEMENT_SKIN_CLUSTER, "skin_cluster", [](const orvo_element *e) { return (const void *)orvo_as_skin_cluster(e); }},
	{ORVO_ELEMENT_BLEND_DEFORMER, "blend_deformer", [](const orvo_element *e) { return (const void *)orvo_as_blend_deformer(e); }},
	{ORVO_ELEMENT_BLEND_CHANNEL, "blend_channel", [](const orvo_element *e) { return (const void *)orvo_as_blend_channel(e); }},
	{ORVO_ELEMENT_BLEND_SHAPE, "blend_shape", [](const orvo_element *e) { return (const void *)orvo_as_blend_shape(e); }},
	{ORVO_ELEMENT_CACHE_DEFORMER, "cache_deformer", [](const orvo_element *e) { return (const void *)orvo_as_cache_deformer(e); }},
	{ORVO_ELEMENT_CACHE_FILE, "cache_file", [](const orvo_element *e) { return (const void *)orvo_as_cache_file(e); }},
	{ORVO_ELEMENT_MATERIAL, "material", [](const orvo_element *e) { return (const void *)orvo_as_material(e); }},
	{ORVO_ELEMENT_TEXTURE, "texture", [](const orvo_element *e) { return (const void *)orvo_as_texture(e); }},
	{ORVO_ELEMENT_VIDEO, "video", [](const orvo_element *e) { return (const void *)orvo_as_video(e); }},
	{ORVO_ELEMENT_SHADER, "shader", [](const orvo_element *e) { return (const void *)orvo_as_shader(e); }},
	{ORVO_ELEMENT_SHADER_BINDING, "shader_binding", [](const orvo_element *e) { return (const void *)orvo_as_shader_binding(e); }},
	{ORVO_ELEMENT_ANIM_STACK, "anim_stack", [](const orvo_element *e) { return (const void *)orvo_as_anim_stack(e); }},
	{ORVO_ELEMENT_ANIM_LAYER, "anim_layer", [](const orvo_element *e) { return (const void *)orvo_as_anim_layer(e); }},
	{ORVO_ELEMENT_ANIM_VALUE, "anim_value", [](const orvo_element *e) { return (const void *)orvo_as_anim_value(e); }},
	{ORVO_ELEMENT_ANIM_CURVE, "anim_curve", [](const orvo_element *e) { return (const void *)orvo_as_anim_curve(e); }},
	{ORVO_ELEMENT_DISPLAY_LAYER, "display_layer", [](const orvo_element *e) { return (const void *)orvo_as_display_layer(e); }},
	{ORVO_ELEMENT_SELECTION_SET, "selection_set", [](const orvo_element *e) { return (const void *)orvo_as_selection_set(e); }},
	{ORVO_ELEMENT_SELECTION_NODE, "selection_node", [](const orvo_element *e) { return (const void *)orvo_as_selection_node(e); }},
	{ORVO_ELEMENT_CHARACTER, "character", [](const orvo_element *e) { return (const void *)orvo_as_character(e); }},
	{ORVO_ELEMENT_CONSTRAINT, "constraint", [](const orvo_element *e) { return (const void *)orvo_as_constraint(e); }},
	{ORVO_ELEMENT_AUDIO_LAYER, "audio_layer", [](const orvo_element *e) { return (const void *)orvo_as_audio_layer(e); }},
	{ORVO_ELEMENT_AUDIO_CLIP, "audio_clip", [](const orvo_element *e) { return (const void *)orvo_as_audio_clip(e); }},
	{ORVO_ELEMENT_POSE, "pose", [](const orvo_element *e) { return (const void *)orvo_as_pose(e); }},
	{ORVO_ELEMENT_METADATA_OBJECT, "metadata_object", [](const orvo_element *e) { return (const void *)orvo_as_metadata_object(e); }},
};

// Storage for one element of any kind: the largest records are nodes and
// meshes.
union AnyElement {
	// The tests write the kind through this member. Union members share one address, so a
	// successful cast to any record type can be compared with the address of the union itself.
	orvo_element element;
	orvo_node node;
	orvo_mesh mesh;
	orvo_unknown unknown;
};

// Each scene list gets `count` = its kind + 1 and a data pointer into
// `backing` so that lists can be told apart.
orvo_element *g_backing[64];
// Kind number that the next `set_list` call encodes into its list. Set it before running a `LISTS`
// entry, and keep it within the 64 entries of `g_backing`, because it is used as an offset into
// that array.
size_t g_next_count;

// Fills one typed scene list with a recognisable fake value and returns what it wrote, so that the
// caller can keep it as the expected result. Being a template, it serves every list type through
// `value_type`.
template <typename List> std::pair<const void *, size_t> set_list(List &list)
{
	// The cast only makes the pointer fit the list's type. Nothing may be read through it: the
	// tests compare the address and the count, and the count is not tied to how many entries of
	// `g_backing` follow.
	list.data = (typename List::value_type *)(g_backing + g_next_count);
	// The added 1 keeps kind 0 from getting a count of 0, which would look the same as an empty
	// list.
	list.count = g_next_count + 1;
	return {list.data, list.count};
}

// One row of the list table: a kind and the function that plants a marker in the scene member
// belonging to it.
struct ListEntry {
	orvo_element_type type;
	std::pair<const void *, size_t> (*set)(orvo_scene &scene);
};

// Each row names its scene member by hand, independently of how the library finds it, so a lookup
// that returns a neighbouring list is noticed. A new kind needs a row here and in `CASTS`.
const ListEntry LISTS[] = {
	{ORVO_ELEMENT_UNKNOWN, [](orvo_scene &s) { return set_list(s.unknowns); }},
	{ORVO_ELEMENT_NODE, [](orvo_scene &s) { return set_list(s.nodes); }},
	{ORVO_ELEMENT_MESH, [](orvo_scene &s) { return set_list(s.meshes); }},
	{ORVO_ELEMENT_LIGHT, [](orvo_scene &s) { return set_list(s.lights); }},
	{ORVO_ELEMENT_CAMERA, [](orvo_scene &s) { return set_list(s.cameras); }},
	{ORVO_ELEMENT_BONE, [](orvo_scene &s) { return set_list(s.bones); }},
	{ORVO_ELEMENT_EMPTY, [](orvo_scene &s) { return set_list(s.empties); }},
	{ORVO_ELEMENT_LINE_CURVE, [](orvo_scene &s) { return set_list(s.line_curves); }},
	{ORVO_ELEMENT_NURBS_CURVE, [](orvo_scene &s) { return set_list(s.nurbs_curves); }},
	{ORVO_ELEMENT_NURBS_SURFACE, [](orvo_scene &s) { return set_list(s.nurbs_surfaces); }},
	{ORVO_ELEMENT_NURBS_TRIM_SURFACE, [](orvo_scene &s) { return set_list(s.nurbs_trim_surfaces); }},
	{ORVO_ELEMENT_NURBS_TRIM_BOUNDARY, [](orvo_scene &s) { return set_list(s.nurbs_trim_boundaries); }},
	{ORVO_ELEMENT_PROCEDURAL_GEOMETRY, [](orvo_scene &s) { return set_list(s.procedural_geometries); }},
	{ORVO_ELEMENT_STEREO_CAMERA, [](orvo_scene &s) { return set_list(s.stereo_cameras); }},
	{ORVO_ELEMENT_CAMERA_SWITCHER, [](orvo_scene &s) { return set_list(s.camera_switchers); }},
	{ORVO_ELEMENT_MARKER, [](orvo_scene &s) { return set_list(s.markers); }},
	{ORVO_ELEMENT_LOD_GROUP, [](orvo_scene &s) { return set_list(s.lod_groups); }},
	{ORVO_ELEMENT_SKIN_DEFORMER, [](orvo_scene &s) { return set_list(s.skin_deformers); }},
	{ORVO_ELEMENT_SKIN_CLUSTER, [](orvo_scene &s) { return set_list(s.skin_clusters); }},
	{ORVO_ELEMENT_BLEND_DEFORMER, [](orvo_scene &s) { return set_list(s.blend_deformers); }},
	{ORVO_ELEMENT_BLEND_CHANNEL, [](orvo_scene &s) { return set_list(s.blend_channels); }},
	{ORVO_ELEMENT_BLEND_SHAPE, [](orvo_scene &s) { return set_list(s.blend_shapes); }},
	{ORVO_ELEMENT_CACHE_DEFORMER, [](orvo_scene &s) { return set_list(s.cache_deformers); }},
	{ORVO_ELEMENT_CACHE_FILE, [](orvo_scene &s) { return set_list(s.cache_files); }},
	{ORVO_ELEMENT_MATERIAL, [](orvo_scene &s) { return set_list(s.materials); }},
	{ORVO_ELEMENT_TEXTURE, [](orvo_scene &s) { return set_list(s.textures); }},
	{ORVO_ELEMENT_VIDEO, [](orvo_scene &s) { return set_list(s.videos); }},
	{ORVO_ELEMENT_SHADER, [](orvo_scene &s) { return set_list(s.shaders); }},
	{ORVO_ELEMENT_SHADER_BINDING, [](orvo_scene &s) { return set_list(s.shader_bindings); }},
	{ORVO_ELEMENT_ANIM_STACK, [](orvo_scene &s) { return set_list(s.anim_stacks); }},
	{ORVO_ELEMENT_ANIM_LAYER, [](orvo_scene &s) { return set_list(s.anim_layers); }},
	{ORVO_ELEMENT_ANIM_VALUE, [](orvo_scene &s) { return set_list(s.anim_values); }},
	{ORVO_ELEMENT_ANIM_CURVE, [](orvo_scene &s) { return set_list(s.anim_curves); }},
	{ORVO_ELEMENT_DISPLAY_LAYER, [](orvo_scene &s) { return set_list(s.display_layers); }},
	{ORVO_ELEMENT_SELECTION_SET, [](orvo_scene &s) { return set_list(s.selection_sets); }},
	{ORVO_ELEMENT_SELECTION_NODE, [](orvo_scene &s) { return set_list(s.selection_nodes); }},
	{ORVO_ELEMENT_CHARACTER, [](orvo_scene &s) { return set_list(s.characters); }},
	{ORVO_ELEMENT_CONSTRAINT, [](orvo_scene &s) { return set_list(s.constraints); }},
	{ORVO_ELEMENT_AUDIO_LAYER, [](orvo_scene &s) { return set_list(s.audio_layers); }},
	{ORVO_ELEMENT_AUDIO_CLIP, [](orvo_scene &s) { return set_list(s.audio_clips); }},
	{ORVO_ELEMENT_POSE, [](orvo_scene &s) { return set_list(s.poses); }},
	{ORVO_ELEMENT_METADATA_OBJECT, [](orvo_scene &s) { return set_list(s.metadata_objects); }},
};

} // namespace

TEST(SceneModel, CastsAcceptOnlyTheirOwnKind)
{
	// Stops the test when a kind is added without a row, since the loops below would otherwise
	// skip its cast silently. The table has 42 rows, so the loops cover 42 x 42 = 1764 pairs.
	ASSERT_EQ(sizeof(CASTS) / sizeof(CASTS[0]), (size_t)ORVO_ELEMENT_TYPE_COUNT);
	for (uint32_t kind = 0; kind < ORVO_ELEMENT_TYPE_COUNT; kind++) {
		AnyElement any = {};
		any.element.type = (orvo_element_type)kind;
		for (const CastEntry &c : CASTS) {
			SCOPED_TRACE(testing::Message() << "orvo_as_" << c.name << " of kind " << kind);
			// For kind 2, say, only the row whose type is 2 expects the address of `any`; the
			// other 41 rows expect null.
			const void *expected = c.type == kind ? &any : nullptr;
			EXPECT_EQ(c.cast(&any.element), expected);
		}
	}
	// Null input is part of the contract: each cast must hand back null instead of reading the
	// type.
	for (const CastEntry &c : CASTS) EXPECT_EQ(c.cast(nullptr), nullptr) << c.name;

	// Out-of-range kinds match nothing, including kind 0 ("unknown").
	AnyElement bad = {};
	// The count is the first value past the last kind, so it is the closest out-of-range value a
	// cast could wrongly accept.
	bad.element.type = (orvo_element_type)ORVO_ELEMENT_TYPE_COUNT;
	for (const CastEntry &c : CASTS) EXPECT_EQ(c.cast(&bad.element), nullptr) << c.name;
}

TEST(SceneModel, ElementsOfTypeReturnsTheListOfThatKind)
{
	ASSERT_EQ(sizeof(LISTS) / sizeof(LISTS[0]), (size_t)ORVO_ELEMENT_TYPE_COUNT);
	orvo_scene scene = {};
	// Indexed by kind, so the order of rows in `LISTS` does not matter.
	std::vector<std::pair<const void *, size_t>> expected(ORVO_ELEMENT_TYPE_COUNT);
	// All lists are planted before the first query. A lookup that picks the wrong list then meets
	// another kind's marker and fails on both pointer and count.
	for (const ListEntry &l : LISTS) {
		// Has to come before `l.set`, which reads it. Kind 2, for example, gets the address
		// `g_backing + 2` and a count of 3.
		g_next_count = l.type;
		expected[l.type] = l.set(scene);
	}
	for (uint32_t kind = 0; kind < ORVO_ELEMENT_TYPE_COUNT; kind++) {
		orvo_list<orvo_element *> list = orvo_scene_elements_of_type(&scene, (orvo_element_type)kind);
		// Equal addresses also show that the result is a view of the scene's own list and not a
		// copy.
		EXPECT_EQ((const void *)list.data, expected[kind].first) << "kind " << kind;
		EXPECT_EQ(list.count, expected[kind].second) << "kind " << kind;
	}
	// Each planted list has a count of at least 1, so a count of 0 here cannot come from one of
	// them.
	orvo_list<orvo_element *> none = orvo_scene_elements_of_type(&scene, (orvo_element_type)ORVO_ELEMENT_TYPE_COUNT);
	EXPECT_EQ(none.count, 0u);

	// Elements read through the list are the ones stored in the kind list.
	orvo_node node = {};
	// Needed for the last check, because `orvo_as_node` returns null unless the type says node.
	node.element.type = ORVO_ELEMENT_NODE;
	orvo_node *nodes[1] = {&node};
	// Replaces the marker planted above with a list that has real storage, as this part does read
	// an entry.
	scene.nodes = {nodes, 1};
	orvo_list<orvo_element *> node_list = orvo_scene_elements_of_type(&scene, ORVO_ELEMENT_NODE);
	// Asserted, not just expected, so that the index below never runs on an empty list.
	ASSERT_EQ(node_list.count, 1u);
	EXPECT_EQ(orvo_as_node(node_list[0]), &node);
}

TEST(SceneModel, CoordinateAxesValidity)
{
	// Codes are kept as plain integers so that values outside the enum can be listed as well.
	struct Case {
		uint32_t coord, up, front;
		bool valid;
	};
	// Valid triples use codes 0 to 5 and take one from each of the pairs 0/1, 2/3 and 4/5. {5, 1,
	// 2} does so, while {0, 1, 4} uses the first pair twice and {0, 2, 6} leaves the range. The
	// last row is the valid {0, 2, 4} with the top bit of the front code set, which catches a
	// check that looks at the low bits only or compares as signed.
	const Case cases[] = {
		{0, 4, 3, true},  {0, 2, 4, true},  {5, 1, 2, true},  {3, 0, 5, true},
		{0, 0, 4, false}, {0, 1, 4, false}, {0, 2, 6, false}, {6, 2, 4, false},
		{0, 0, 0, false}, {2, 2, 3, false}, {4, 5, 0, false}, {0, 2, 0x80000004u, false},
	};
	for (const Case &c : cases) {
		orvo_axis_set axes = {(orvo_axis_code)c.coord, (orvo_axis_code)c.up, (orvo_axis_code)c.front};
		EXPECT_EQ(orvo_coordinate_axes_valid(axes), c.valid) << c.coord << " " << c.up << " " << c.front;
	}
}

TEST(SceneModel, ExportedAxisSets)
{
	// The expected codes are literal numbers, so renumbering the axis enum fails here even if the
	// exported sets still use the same enumerators.
	struct Case {
		const orvo_axis_set *axes;
		uint32_t coord, up, front;
	};
	// Within each up axis, the two handednesses differ only in the front code, which moves to the
	// other member of its pair: 4 and 5 for y up, 3 and 2 for z up.
	const Case cases[] = {
		{&orvo_axes_right_handed_y_up, 0, 2, 4},
		{&orvo_axes_left_handed_y_up, 0, 2, 5},
		{&orvo_axes_right_handed_z_up, 0, 4, 3},
		{&orvo_axes_left_handed_z_up, 0, 4, 2},
	};
	for (const Case &c : cases) {
		EXPECT_EQ((uint32_t)c.axes->coord_axis, c.coord);
		EXPECT_EQ((uint32_t)c.axes->up_axis, c.up);
		EXPECT_EQ((uint32_t)c.axes->front_axis, c.front);
		// Both handednesses must pass, so validity says nothing about which one a set has.
		EXPECT_TRUE(orvo_coordinate_axes_valid(*c.axes));
	}
}
