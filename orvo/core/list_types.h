// Library-internal C++ names for the public list and attribute types.
//
// The public header names one list type per item type so that C callers
// and bindings see plain records. Inside the library and its tests,
// `orvo_list<T>` and `orvo_vertex_attribute<T>` name the same records by
// item type, which keeps generic code (sorting, copying, empty lists)
// written once. A list of an item type the public header has no list for
// (the document tree's own records) gets a generic record of the same
// shape.
#pragma once

#include "orvo/orvo.h"

template <typename T> struct orvoi_generic_list {
	T *data;
	size_t count;

	typedef T value_type;
	T &operator[](size_t index) const { return data[index]; }
	T *begin() const { return data; }
	T *end() const { return data + count; }
};

template <typename T> struct orvoi_list_of {
	typedef orvoi_generic_list<T> type;
};

#define ORVOI_PUBLIC_LIST(name)                                                                                       \
	template <> struct orvoi_list_of<name::value_type> {                                                          \
		typedef name type;                                                                                    \
	}

ORVOI_PUBLIC_LIST(orvo_bool_list);
ORVOI_PUBLIC_LIST(orvo_uint32_list);
ORVOI_PUBLIC_LIST(orvo_real_list);
ORVOI_PUBLIC_LIST(orvo_vec2_list);
ORVOI_PUBLIC_LIST(orvo_vec3_list);
ORVOI_PUBLIC_LIST(orvo_vec4_list);
ORVOI_PUBLIC_LIST(orvo_warning_list);
ORVOI_PUBLIC_LIST(orvo_prop_list);
ORVOI_PUBLIC_LIST(orvo_connection_list);
ORVOI_PUBLIC_LIST(orvo_face_list);
ORVOI_PUBLIC_LIST(orvo_edge_list);
ORVOI_PUBLIC_LIST(orvo_uv_set_list);
ORVOI_PUBLIC_LIST(orvo_color_set_list);
ORVOI_PUBLIC_LIST(orvo_face_group_list);
ORVOI_PUBLIC_LIST(orvo_mesh_part_list);
ORVOI_PUBLIC_LIST(orvo_name_element_list);
ORVOI_PUBLIC_LIST(orvo_skin_weight_list);
ORVOI_PUBLIC_LIST(orvo_skin_vertex_list);
ORVOI_PUBLIC_LIST(orvo_blend_keyframe_list);
ORVOI_PUBLIC_LIST(orvo_bone_pose_list);
ORVOI_PUBLIC_LIST(orvo_keyframe_list);
ORVOI_PUBLIC_LIST(orvo_element_list);
ORVOI_PUBLIC_LIST(orvo_unknown_list);
ORVOI_PUBLIC_LIST(orvo_node_list);
ORVOI_PUBLIC_LIST(orvo_mesh_list);
ORVOI_PUBLIC_LIST(orvo_light_list);
ORVOI_PUBLIC_LIST(orvo_camera_list);
ORVOI_PUBLIC_LIST(orvo_bone_list);
ORVOI_PUBLIC_LIST(orvo_empty_list);
ORVOI_PUBLIC_LIST(orvo_line_curve_list);
ORVOI_PUBLIC_LIST(orvo_nurbs_curve_list);
ORVOI_PUBLIC_LIST(orvo_nurbs_surface_list);
ORVOI_PUBLIC_LIST(orvo_nurbs_trim_surface_list);
ORVOI_PUBLIC_LIST(orvo_nurbs_trim_boundary_list);
ORVOI_PUBLIC_LIST(orvo_procedural_geometry_list);
ORVOI_PUBLIC_LIST(orvo_stereo_camera_list);
ORVOI_PUBLIC_LIST(orvo_camera_switcher_list);
ORVOI_PUBLIC_LIST(orvo_marker_list);
ORVOI_PUBLIC_LIST(orvo_lod_group_list);
ORVOI_PUBLIC_LIST(orvo_skin_deformer_list);
ORVOI_PUBLIC_LIST(orvo_skin_cluster_list);
ORVOI_PUBLIC_LIST(orvo_blend_deformer_list);
ORVOI_PUBLIC_LIST(orvo_blend_channel_list);
ORVOI_PUBLIC_LIST(orvo_blend_shape_list);
ORVOI_PUBLIC_LIST(orvo_cache_deformer_list);
ORVOI_PUBLIC_LIST(orvo_cache_file_list);
ORVOI_PUBLIC_LIST(orvo_material_list);
ORVOI_PUBLIC_LIST(orvo_texture_list);
ORVOI_PUBLIC_LIST(orvo_video_list);
ORVOI_PUBLIC_LIST(orvo_shader_list);
ORVOI_PUBLIC_LIST(orvo_shader_binding_list);
ORVOI_PUBLIC_LIST(orvo_anim_stack_list);
ORVOI_PUBLIC_LIST(orvo_anim_layer_list);
ORVOI_PUBLIC_LIST(orvo_anim_value_list);
ORVOI_PUBLIC_LIST(orvo_anim_curve_list);
ORVOI_PUBLIC_LIST(orvo_display_layer_list);
ORVOI_PUBLIC_LIST(orvo_selection_set_list);
ORVOI_PUBLIC_LIST(orvo_selection_node_list);
ORVOI_PUBLIC_LIST(orvo_character_list);
ORVOI_PUBLIC_LIST(orvo_constraint_list);
ORVOI_PUBLIC_LIST(orvo_audio_layer_list);
ORVOI_PUBLIC_LIST(orvo_audio_clip_list);
ORVOI_PUBLIC_LIST(orvo_pose_list);
ORVOI_PUBLIC_LIST(orvo_metadata_object_list);

#undef ORVOI_PUBLIC_LIST

// `orvo_list<orvo_node *>` is `orvo_node_list`. An alias cannot deduce its
// item type: generic functions take the list type itself and read its
// `value_type`.
template <typename T> using orvo_list = typename orvoi_list_of<T>::type;

template <typename T> struct orvoi_attribute_of;
template <> struct orvoi_attribute_of<double> { typedef orvo_vertex_real type; };
template <> struct orvoi_attribute_of<orvo_vec2> { typedef orvo_vertex_vec2 type; };
template <> struct orvoi_attribute_of<orvo_vec3> { typedef orvo_vertex_vec3 type; };
template <> struct orvoi_attribute_of<orvo_vec4> { typedef orvo_vertex_vec4 type; };

template <typename T> using orvo_vertex_attribute = typename orvoi_attribute_of<T>::type;
