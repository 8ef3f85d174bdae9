// The scene model's small queries: checked casts between element kinds,
// the scene list of a kind, and coordinate-axis sets.

#include "orvo/core/list_types.h"

#include <stddef.h>
#include <type_traits>

// Every element kind: its record name, enumerator suffix and scene list, in
// kind order. One list drives the casts and the list table so that a kind
// cannot be missed in either.
#define ORVOI_ELEMENT_KINDS(X) \
	X(unknown, UNKNOWN, unknowns) \
	X(node, NODE, nodes) \
	X(mesh, MESH, meshes) \
	X(light, LIGHT, lights) \
	X(camera, CAMERA, cameras) \
	X(bone, BONE, bones) \
	X(empty, EMPTY, empties) \
	X(line_curve, LINE_CURVE, line_curves) \
	X(nurbs_curve, NURBS_CURVE, nurbs_curves) \
	X(nurbs_surface, NURBS_SURFACE, nurbs_surfaces) \
	X(nurbs_trim_surface, NURBS_TRIM_SURFACE, nurbs_trim_surfaces) \
	X(nurbs_trim_boundary, NURBS_TRIM_BOUNDARY, nurbs_trim_boundaries) \
	X(procedural_geometry, PROCEDURAL_GEOMETRY, procedural_geometries) \
	X(stereo_camera, STEREO_CAMERA, stereo_cameras) \
	X(camera_switcher, CAMERA_SWITCHER, camera_switchers) \
	X(marker, MARKER, markers) \
	X(lod_group, LOD_GROUP, lod_groups) \
	X(skin_deformer, SKIN_DEFORMER, skin_deformers) \
	X(skin_cluster, SKIN_CLUSTER, skin_clusters) \
	X(blend_deformer, BLEND_DEFORMER, blend_deformers) \
	X(blend_channel, BLEND_CHANNEL, blend_channels) \
	X(blend_shape, BLEND_SHAPE, blend_shapes) \
	X(cache_deformer, CACHE_DEFORMER, cache_deformers) \
	X(cache_file, CACHE_FILE, cache_files) \
	X(material, MATERIAL, materials) \
	X(texture, TEXTURE, textures) \
	X(video, VIDEO, videos) \
	X(shader, SHADER, shaders) \
	X(shader_binding, SHADER_BINDING, shader_bindings) \
	X(anim_stack, ANIM_STACK, anim_stacks) \
	X(anim_layer, ANIM_LAYER, anim_layers) \
	X(anim_value, ANIM_VALUE, anim_values) \
	X(anim_curve, ANIM_CURVE, anim_curves) \
	X(display_layer, DISPLAY_LAYER, display_layers) \
	X(selection_set, SELECTION_SET, selection_sets) \
	X(selection_node, SELECTION_NODE, selection_nodes) \
	X(character, CHARACTER, characters) \
	X(constraint, CONSTRAINT, constraints) \
	X(audio_layer, AUDIO_LAYER, audio_layers) \
	X(audio_clip, AUDIO_CLIP, audio_clips) \
	X(pose, POSE, poses) \
	X(metadata_object, METADATA_OBJECT, metadata_objects)

namespace {

// A kind's scene list is an `orvo_list` of pointers to that kind's record.
// Every such record begins with its `orvo_element`, so each list reads as a
// list of element pointers; the table keeps where each list sits in the
// scene record, indexed by kind.
static_assert(std::is_standard_layout<orvo_scene>::value, "scene lists are located by offset");

#define ORVOI_LIST_OFFSET(name, upper, list) offsetof(orvo_scene, list),
constexpr size_t ORVOI_SCENE_LIST_OFFSETS[] = {ORVOI_ELEMENT_KINDS(ORVOI_LIST_OFFSET)};
#undef ORVOI_LIST_OFFSET
static_assert(sizeof(ORVOI_SCENE_LIST_OFFSETS) / sizeof(ORVOI_SCENE_LIST_OFFSETS[0]) == ORVO_ELEMENT_TYPE_COUNT,
              "one scene list per element kind");

// The enumerators must follow the list order for the table to be indexable
// by kind, and each record must start with its element part.
#define ORVOI_CHECK_KIND(name, upper, list) \
	static_assert(ORVOI_SCENE_LIST_OFFSETS[ORVO_ELEMENT_##upper] == offsetof(orvo_scene, list), #upper); \
	static_assert(offsetof(orvo_##name, element) == 0, #name);
ORVOI_ELEMENT_KINDS(ORVOI_CHECK_KIND)
#undef ORVOI_CHECK_KIND

template <typename T> T *checked_cast(const orvo_element *element, orvo_element_type type)
{
	if (!element || element->type != type) return nullptr;
	return (T *)element;
}

} // namespace

#define ORVOI_DEFINE_CAST(name, upper, list) \
	orvo_##name *orvo_as_##name(const orvo_element *element) \
	{ \
		return checked_cast<orvo_##name>(element, ORVO_ELEMENT_##upper); \
	}
ORVOI_ELEMENT_KINDS(ORVOI_DEFINE_CAST)
#undef ORVOI_DEFINE_CAST

orvo_list<orvo_element *> orvo_scene_elements_of_type(const orvo_scene *scene, orvo_element_type type)
{
	if (!scene || (uint32_t)type >= ORVO_ELEMENT_TYPE_COUNT) return {nullptr, 0};
	const char *base = (const char *)scene + ORVOI_SCENE_LIST_OFFSETS[type];
	// Every scene list has the layout of `orvo_list<orvo_element *>`.
	const orvo_list<orvo_unknown *> *list = (const orvo_list<orvo_unknown *> *)base;
	return {(orvo_element **)list->data, list->count};
}

// ---------------------------------------------------------------------------
// Axes
// ---------------------------------------------------------------------------

const orvo_axis_set orvo_axes_right_handed_y_up = {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Y, ORVO_AXIS_POSITIVE_Z};
const orvo_axis_set orvo_axes_left_handed_y_up = {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Y, ORVO_AXIS_NEGATIVE_Z};
const orvo_axis_set orvo_axes_right_handed_z_up = {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Z, ORVO_AXIS_NEGATIVE_Y};
const orvo_axis_set orvo_axes_left_handed_z_up = {ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Z, ORVO_AXIS_POSITIVE_Y};

bool orvo_coordinate_axes_valid(orvo_axis_set axes)
{
	if (axes.coord_axis > 5 || axes.up_axis > 5 || axes.front_axis > 5) return false;
	// Each code names coordinate code / 2; three different coordinates set
	// all three bits.
	uint32_t coordinates = (1u << (axes.coord_axis / 2)) | (1u << (axes.up_axis / 2)) | (1u << (axes.front_axis / 2));
	return coordinates == 7;
}
