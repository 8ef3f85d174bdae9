// orvo: a scene-loading library for FBX (binary and ASCII, every version),
// Wavefront OBJ/MTL and glTF 2.0 (.gltf and .glb) files. This header is the whole public interface;
// it compiles as C99 and as C++.
//
// A load reads one model file into an `orvo_scene`: a read-only tree of
// plain records (nodes, meshes and the other element kinds) that lives in a
// memory arena of its own. Scenes are released by reference count with
// `orvo_free_scene`.
//
// A first program:
//
//     orvo_error error;
//     orvo_scene *scene = orvo_load_file("model.fbx", NULL, &error);
//     if (!scene) {
//         char text[1024];
//         orvo_format_error(text, sizeof(text), &error);
//         fputs(text, stderr);
//         return 1;
//     }
//     for (size_t i = 0; i < scene->nodes.count; i++) {
//         const orvo_node *node = scene->nodes.data[i];
//         if (node->mesh) { /* node->mesh_to_world places its vertices */ }
//     }
//     orvo_free_scene(scene);
//
// Entry points, in the order of this header:
//
//   Axes             orvo_coordinate_axes_valid, orvo_axes_* (four sets)
//   Errors           orvo_format_error, orvo_source_version
//   Streams          orvo_open_file, orvo_default_open_file, orvo_open_memory
//   Properties       orvo_find_prop(_len), orvo_find_real(_len),
//                    orvo_find_vec3(_len), orvo_find_int(_len),
//                    orvo_find_bool(_len), orvo_find_string(_len),
//                    orvo_find_blob(_len)
//   Scene model      orvo_scene_elements_of_type, orvo_as_<kind> (42 casts)
//   Loading          orvo_load_file(_len), orvo_load_memory,
//                    orvo_load_stream(_prefix), orvo_load_stdio(_prefix),
//                    orvo_free_scene, orvo_retain_scene
//   Maths            orvo_transform_position, orvo_transform_direction,
//                    orvo_matrix_mul, orvo_matrix_determinant,
//                    orvo_matrix_invert, orvo_transform_to_matrix,
//                    orvo_matrix_to_transform, orvo_matrix_for_normals,
//                    orvo_euler_to_quat, orvo_quat_mul, orvo_quat_rotate_vec3
//   Geometry         orvo_triangulate_face, orvo_get_weighted_face_normal
//                    (and their orvo_catch_ variants)
//
// How every entry point reports failure:
// - Functions that can fail take an optional `orvo_error *` last and return
//   null (or false). On failure they fill the record when it is given; on
//   success they clear it (code ORVO_ERROR_NONE). A null error pointer only
//   means that nobody wants the report. They never throw, never print and
//   never end the program for a bad input file.
// - Misuse of the interface is not an input error: options records whose
//   guard words are not zero, a pointer to something that is not a scene,
//   a face outside its mesh or too small an output buffer stop the program
//   with an assertion message. The query functions that can be misused this
//   way have an `orvo_catch_` variant that records the misuse in an
//   `orvo_panic_record` and returns 0 instead.
// - Problems that do not stop a load are warnings, kept in the scene's
//   `metadata.warning_list`.
//
// Conventions of this header:
// - Texts are `orvo_string`: UTF-8, NUL-terminated, never a null pointer
//   (the empty text points at a shared empty string).
// - Lists are pointer and count, one list type per item type
//   (`orvo_node_list` holds `orvo_node *`, `orvo_prop_list` holds
//   `orvo_prop`). Lists of a scene never own their storage individually;
//   everything is released together with the scene.
// - Counts and sizes are unsigned 64-bit (`size_t` on the supported
//   targets). Enumerations are unsigned 32-bit fields.
// - Option records are zero-filled by the caller: zero always means the
//   default.
// - Scenes are read-only and may be read from several threads at once.
#ifndef ORVO_ORVO_H
#define ORVO_ORVO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The library version. The build reads these three lines; the error text
// and the installed package descriptions take their version from here.
#define ORVO_VERSION_MAJOR 0
#define ORVO_VERSION_MINOR 23
#define ORVO_VERSION_PATCH 0
#define ORVO_VERSION (ORVO_VERSION_MAJOR * 1000000 + ORVO_VERSION_MINOR * 1000 + ORVO_VERSION_PATCH)

// ORVO_API marks the functions and data a shared build exports; everything
// else stays hidden. On Windows a program that links the shared library
// defines ORVO_SHARED (the installed CMake package and orvo.pc do so).
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(ORVO_BUILDING_SHARED)
#define ORVO_API __declspec(dllexport)
#elif defined(ORVO_SHARED)
#define ORVO_API __declspec(dllimport)
#else
#define ORVO_API
#endif
#elif defined(__GNUC__)
#define ORVO_API __attribute__((visibility("default")))
#else
#define ORVO_API
#endif

// Enumerations are 32-bit unsigned fields in every language: C++ gets a
// fixed underlying type, C an integer typedef next to the named constants.
#ifdef __cplusplus
#define ORVO_ENUM(name) enum name : uint32_t
#else
#define ORVO_ENUM(name) \
	typedef uint32_t name; \
	enum name
#endif

// Unnamed unions and structs give two views of one value (`m.m03` and
// `m.cols[3].x`). C99 lacks them, so GCC and Clang are told they are meant.
#if defined(__GNUC__)
#define ORVO_ANONYMOUS __extension__
#else
#define ORVO_ANONYMOUS
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Basic value types
// ---------------------------------------------------------------------------

// UTF-8 text: `length` bytes at `data`, followed by a NUL.
struct orvo_string {
	const char *data;
	size_t length;
};

// Raw bytes. An empty blob has a null `data`.
struct orvo_blob {
	const void *data;
	size_t size;
};

// Every record of this header is also a type name in C.
typedef struct orvo_string orvo_string;
typedef struct orvo_blob orvo_blob;
typedef struct orvo_vec2 orvo_vec2;
typedef struct orvo_vec3 orvo_vec3;
typedef struct orvo_vec4 orvo_vec4;
typedef struct orvo_quat orvo_quat;
typedef struct orvo_matrix orvo_matrix;
typedef struct orvo_transform orvo_transform;
typedef struct orvo_axis_set orvo_axis_set;
typedef struct orvo_error_frame orvo_error_frame;
typedef struct orvo_error orvo_error;
typedef struct orvo_warning orvo_warning;
typedef struct orvo_panic_record orvo_panic_record;
typedef struct orvo_allocator_settings orvo_allocator_settings;
typedef struct orvo_worker_pool_settings orvo_worker_pool_settings;
typedef struct orvo_stream orvo_stream;
typedef struct orvo_open_file_info orvo_open_file_info;
typedef struct orvo_open_file_cb orvo_open_file_cb;
typedef struct orvo_close_memory_cb orvo_close_memory_cb;
typedef struct orvo_open_memory_options orvo_open_memory_options;
typedef struct orvo_progress_info orvo_progress_info;
typedef struct orvo_progress_cb orvo_progress_cb;
typedef struct orvo_load_options orvo_load_options;
typedef struct orvo_evaluate_options orvo_evaluate_options;
typedef struct orvo_prop orvo_prop;
typedef struct orvo_props orvo_props;
typedef struct orvo_connection orvo_connection;
typedef struct orvo_element orvo_element;
typedef struct orvo_face orvo_face;
typedef struct orvo_edge orvo_edge;
typedef struct orvo_uv_set orvo_uv_set;
typedef struct orvo_color_set orvo_color_set;
typedef struct orvo_face_group orvo_face_group;
typedef struct orvo_mesh_part orvo_mesh_part;
typedef struct orvo_node orvo_node;
typedef struct orvo_mesh orvo_mesh;
typedef struct orvo_unknown orvo_unknown;
typedef struct orvo_light orvo_light;
typedef struct orvo_camera orvo_camera;
typedef struct orvo_bone orvo_bone;
typedef struct orvo_empty orvo_empty;
typedef struct orvo_line_curve orvo_line_curve;
typedef struct orvo_nurbs_curve orvo_nurbs_curve;
typedef struct orvo_nurbs_surface orvo_nurbs_surface;
typedef struct orvo_nurbs_trim_surface orvo_nurbs_trim_surface;
typedef struct orvo_nurbs_trim_boundary orvo_nurbs_trim_boundary;
typedef struct orvo_procedural_geometry orvo_procedural_geometry;
typedef struct orvo_stereo_camera orvo_stereo_camera;
typedef struct orvo_camera_switcher orvo_camera_switcher;
typedef struct orvo_marker orvo_marker;
typedef struct orvo_lod_group orvo_lod_group;
typedef struct orvo_skin_deformer orvo_skin_deformer;
typedef struct orvo_skin_cluster orvo_skin_cluster;
typedef struct orvo_blend_deformer orvo_blend_deformer;
typedef struct orvo_blend_channel orvo_blend_channel;
typedef struct orvo_blend_shape orvo_blend_shape;
typedef struct orvo_cache_deformer orvo_cache_deformer;
typedef struct orvo_cache_file orvo_cache_file;
typedef struct orvo_material orvo_material;
typedef struct orvo_texture orvo_texture;
typedef struct orvo_video orvo_video;
typedef struct orvo_shader orvo_shader;
typedef struct orvo_shader_binding orvo_shader_binding;
typedef struct orvo_anim_stack orvo_anim_stack;
typedef struct orvo_anim_layer orvo_anim_layer;
typedef struct orvo_anim_value orvo_anim_value;
typedef struct orvo_anim_curve orvo_anim_curve;
typedef struct orvo_display_layer orvo_display_layer;
typedef struct orvo_selection_set orvo_selection_set;
typedef struct orvo_selection_node orvo_selection_node;
typedef struct orvo_character orvo_character;
typedef struct orvo_constraint orvo_constraint;
typedef struct orvo_audio_layer orvo_audio_layer;
typedef struct orvo_audio_clip orvo_audio_clip;
typedef struct orvo_pose orvo_pose;
typedef struct orvo_skin_weight orvo_skin_weight;
typedef struct orvo_skin_vertex orvo_skin_vertex;
typedef struct orvo_blend_keyframe orvo_blend_keyframe;
typedef struct orvo_keyframe orvo_keyframe;
typedef struct orvo_anim_sampler orvo_anim_sampler;
typedef struct orvo_bone_pose orvo_bone_pose;
typedef struct orvo_metadata_object orvo_metadata_object;
typedef struct orvo_anim orvo_anim;
typedef struct orvo_application orvo_application;
typedef struct orvo_thumbnail orvo_thumbnail;
typedef struct orvo_metadata orvo_metadata;
typedef struct orvo_scene_settings orvo_scene_settings;
typedef struct orvo_name_element orvo_name_element;
typedef struct orvo_scene orvo_scene;
typedef struct orvo_bool_list orvo_bool_list;
typedef struct orvo_uint32_list orvo_uint32_list;
typedef struct orvo_real_list orvo_real_list;
typedef struct orvo_element_list orvo_element_list;
typedef struct orvo_unknown_list orvo_unknown_list;
typedef struct orvo_node_list orvo_node_list;
typedef struct orvo_mesh_list orvo_mesh_list;
typedef struct orvo_light_list orvo_light_list;
typedef struct orvo_camera_list orvo_camera_list;
typedef struct orvo_bone_list orvo_bone_list;
typedef struct orvo_empty_list orvo_empty_list;
typedef struct orvo_line_curve_list orvo_line_curve_list;
typedef struct orvo_nurbs_curve_list orvo_nurbs_curve_list;
typedef struct orvo_nurbs_surface_list orvo_nurbs_surface_list;
typedef struct orvo_nurbs_trim_surface_list orvo_nurbs_trim_surface_list;
typedef struct orvo_nurbs_trim_boundary_list orvo_nurbs_trim_boundary_list;
typedef struct orvo_procedural_geometry_list orvo_procedural_geometry_list;
typedef struct orvo_stereo_camera_list orvo_stereo_camera_list;
typedef struct orvo_camera_switcher_list orvo_camera_switcher_list;
typedef struct orvo_marker_list orvo_marker_list;
typedef struct orvo_lod_group_list orvo_lod_group_list;
typedef struct orvo_skin_deformer_list orvo_skin_deformer_list;
typedef struct orvo_skin_cluster_list orvo_skin_cluster_list;
typedef struct orvo_blend_deformer_list orvo_blend_deformer_list;
typedef struct orvo_blend_channel_list orvo_blend_channel_list;
typedef struct orvo_blend_shape_list orvo_blend_shape_list;
typedef struct orvo_cache_deformer_list orvo_cache_deformer_list;
typedef struct orvo_cache_file_list orvo_cache_file_list;
typedef struct orvo_material_list orvo_material_list;
typedef struct orvo_texture_list orvo_texture_list;
typedef struct orvo_video_list orvo_video_list;
typedef struct orvo_shader_list orvo_shader_list;
typedef struct orvo_shader_binding_list orvo_shader_binding_list;
typedef struct orvo_anim_stack_list orvo_anim_stack_list;
typedef struct orvo_anim_layer_list orvo_anim_layer_list;
typedef struct orvo_anim_value_list orvo_anim_value_list;
typedef struct orvo_anim_curve_list orvo_anim_curve_list;
typedef struct orvo_display_layer_list orvo_display_layer_list;
typedef struct orvo_selection_set_list orvo_selection_set_list;
typedef struct orvo_selection_node_list orvo_selection_node_list;
typedef struct orvo_character_list orvo_character_list;
typedef struct orvo_constraint_list orvo_constraint_list;
typedef struct orvo_audio_layer_list orvo_audio_layer_list;
typedef struct orvo_audio_clip_list orvo_audio_clip_list;
typedef struct orvo_pose_list orvo_pose_list;
typedef struct orvo_skin_weight_list orvo_skin_weight_list;
typedef struct orvo_skin_vertex_list orvo_skin_vertex_list;
typedef struct orvo_blend_keyframe_list orvo_blend_keyframe_list;
typedef struct orvo_keyframe_list orvo_keyframe_list;
typedef struct orvo_bone_pose_list orvo_bone_pose_list;
typedef struct orvo_metadata_object_list orvo_metadata_object_list;
typedef struct orvo_vec2_list orvo_vec2_list;
typedef struct orvo_vec3_list orvo_vec3_list;
typedef struct orvo_vec4_list orvo_vec4_list;
typedef struct orvo_warning_list orvo_warning_list;
typedef struct orvo_prop_list orvo_prop_list;
typedef struct orvo_connection_list orvo_connection_list;
typedef struct orvo_face_list orvo_face_list;
typedef struct orvo_edge_list orvo_edge_list;
typedef struct orvo_uv_set_list orvo_uv_set_list;
typedef struct orvo_color_set_list orvo_color_set_list;
typedef struct orvo_face_group_list orvo_face_group_list;
typedef struct orvo_mesh_part_list orvo_mesh_part_list;
typedef struct orvo_name_element_list orvo_name_element_list;

// Lists: `count` items at `data`, one list type per item type. A list never
// owns its storage (see the conventions above); an empty list has `count` 0
// and a non-null `data`. C++ callers can index a list and walk it with
// range-for.
#ifdef __cplusplus
#define ORVO_LIST_CXX_ACCESS(T)                                   \
	typedef T value_type;                                     \
	T &operator[](size_t index) const { return data[index]; } \
	T *begin() const { return data; }                         \
	T *end() const { return data + count; }
#else
#define ORVO_LIST_CXX_ACCESS(T)
#endif
#define ORVO_LIST(name, T)   \
	struct name {        \
		T *data;     \
		size_t count; \
		ORVO_LIST_CXX_ACCESS(T) \
	}

ORVO_LIST(orvo_bool_list, bool);
ORVO_LIST(orvo_uint32_list, uint32_t);
ORVO_LIST(orvo_real_list, double);

// Lists of element records, one per element kind (and one of any kind).
ORVO_LIST(orvo_element_list, orvo_element *);
ORVO_LIST(orvo_unknown_list, orvo_unknown *);
ORVO_LIST(orvo_node_list, orvo_node *);
ORVO_LIST(orvo_mesh_list, orvo_mesh *);
ORVO_LIST(orvo_light_list, orvo_light *);
ORVO_LIST(orvo_camera_list, orvo_camera *);
ORVO_LIST(orvo_bone_list, orvo_bone *);
ORVO_LIST(orvo_empty_list, orvo_empty *);
ORVO_LIST(orvo_line_curve_list, orvo_line_curve *);
ORVO_LIST(orvo_nurbs_curve_list, orvo_nurbs_curve *);
ORVO_LIST(orvo_nurbs_surface_list, orvo_nurbs_surface *);
ORVO_LIST(orvo_nurbs_trim_surface_list, orvo_nurbs_trim_surface *);
ORVO_LIST(orvo_nurbs_trim_boundary_list, orvo_nurbs_trim_boundary *);
ORVO_LIST(orvo_procedural_geometry_list, orvo_procedural_geometry *);
ORVO_LIST(orvo_stereo_camera_list, orvo_stereo_camera *);
ORVO_LIST(orvo_camera_switcher_list, orvo_camera_switcher *);
ORVO_LIST(orvo_marker_list, orvo_marker *);
ORVO_LIST(orvo_lod_group_list, orvo_lod_group *);
ORVO_LIST(orvo_skin_deformer_list, orvo_skin_deformer *);
ORVO_LIST(orvo_skin_cluster_list, orvo_skin_cluster *);
ORVO_LIST(orvo_blend_deformer_list, orvo_blend_deformer *);
ORVO_LIST(orvo_blend_channel_list, orvo_blend_channel *);
ORVO_LIST(orvo_blend_shape_list, orvo_blend_shape *);
ORVO_LIST(orvo_cache_deformer_list, orvo_cache_deformer *);
ORVO_LIST(orvo_cache_file_list, orvo_cache_file *);
ORVO_LIST(orvo_material_list, orvo_material *);
ORVO_LIST(orvo_texture_list, orvo_texture *);
ORVO_LIST(orvo_video_list, orvo_video *);
ORVO_LIST(orvo_shader_list, orvo_shader *);
ORVO_LIST(orvo_shader_binding_list, orvo_shader_binding *);
ORVO_LIST(orvo_anim_stack_list, orvo_anim_stack *);
ORVO_LIST(orvo_anim_layer_list, orvo_anim_layer *);
ORVO_LIST(orvo_anim_value_list, orvo_anim_value *);
ORVO_LIST(orvo_anim_curve_list, orvo_anim_curve *);
ORVO_LIST(orvo_display_layer_list, orvo_display_layer *);
ORVO_LIST(orvo_selection_set_list, orvo_selection_set *);
ORVO_LIST(orvo_selection_node_list, orvo_selection_node *);
ORVO_LIST(orvo_character_list, orvo_character *);
ORVO_LIST(orvo_constraint_list, orvo_constraint *);
ORVO_LIST(orvo_audio_layer_list, orvo_audio_layer *);
ORVO_LIST(orvo_audio_clip_list, orvo_audio_clip *);
ORVO_LIST(orvo_pose_list, orvo_pose *);
ORVO_LIST(orvo_metadata_object_list, orvo_metadata_object *);

struct orvo_vec2 {
	double x, y;
};
ORVO_LIST(orvo_vec2_list, orvo_vec2);

struct orvo_vec3 {
	double x, y, z;
};
ORVO_LIST(orvo_vec3_list, orvo_vec3);

struct orvo_vec4 {
	double x, y, z, w;
};
ORVO_LIST(orvo_vec4_list, orvo_vec4);

// Rotation quaternion; `w` is the scalar part, identity is (0, 0, 0, 1).
struct orvo_quat {
	double x, y, z, w;
};

// Affine 3x4 matrix stored column by column: the images of the x, y and z
// axes, then the translation. The digits of a field name are its row and
// column. A point p maps to
// (m00 px + m01 py + m02 pz + m03, m10 px + ..., m20 px + ...).
ORVO_ANONYMOUS struct orvo_matrix {
	union {
		struct {
			double m00, m10, m20;
			double m01, m11, m21;
			double m02, m12, m22;
			double m03, m13, m23;
		};
		orvo_vec3 cols[4];
		double v[12];
	};
};

// Decomposed transform: as a matrix it is translation x rotation x scale.
struct orvo_transform {
	orvo_vec3 translation;
	orvo_quat rotation;
	orvo_vec3 scale;
};

// ---------------------------------------------------------------------------
// Axes
// ---------------------------------------------------------------------------

// An axis code divided by two is the coordinate index (0 x, 1 y, 2 z); an
// odd code is the negative direction.
ORVO_ENUM(orvo_axis_code) {
	ORVO_AXIS_POSITIVE_X = 0,
	ORVO_AXIS_NEGATIVE_X = 1,
	ORVO_AXIS_POSITIVE_Y = 2,
	ORVO_AXIS_NEGATIVE_Y = 3,
	ORVO_AXIS_POSITIVE_Z = 4,
	ORVO_AXIS_NEGATIVE_Z = 5,
	ORVO_AXIS_UNKNOWN = 6,
};

// The directions of a coordinate frame.
struct orvo_axis_set {
	orvo_axis_code coord_axis;
	orvo_axis_code up_axis;
	orvo_axis_code front_axis;
};

ORVO_API extern const orvo_axis_set orvo_axes_right_handed_y_up; // +X, +Y, +Z
ORVO_API extern const orvo_axis_set orvo_axes_left_handed_y_up;  // +X, +Y, -Z
ORVO_API extern const orvo_axis_set orvo_axes_right_handed_z_up; // +X, +Z, -Y
ORVO_API extern const orvo_axis_set orvo_axes_left_handed_z_up;  // +X, +Z, +Y

// True when every code is at most 5 and the three name different
// coordinates. The all-zero set is not valid.
ORVO_API bool orvo_coordinate_axes_valid(orvo_axis_set axes);

// ---------------------------------------------------------------------------
// Errors, warnings and panics
// ---------------------------------------------------------------------------

// The library version the program was linked with, as ORVO_VERSION
// (major * 1000000 + minor * 1000 + patch). Compare it with ORVO_VERSION to
// find a header that does not match the library.
ORVO_API extern const uint32_t orvo_source_version;

// What went wrong, derived from the message of the failure. The numbers
// are fixed; those missing were never produced and have been withdrawn.
ORVO_ENUM(orvo_error_code) {
	ORVO_ERROR_NONE = 0,                    // success: the record was cleared
	ORVO_ERROR_UNKNOWN = 1,                 // any other message ("Failed to load" when no cause was named)
	ORVO_ERROR_FILE_NOT_FOUND = 2,          // the main file cannot be opened; detail = the path
	ORVO_ERROR_EMPTY_FILE = 3,              // the input holds no bytes
	ORVO_ERROR_EXTERNAL_FILE_NOT_FOUND = 4, // a material library the OBJ file needs is missing
	ORVO_ERROR_OUT_OF_MEMORY = 5,           // an allocator failed; detail = "temp" or "result"
	ORVO_ERROR_MEMORY_LIMIT = 6,            // `byte_limit` of an allocator reached; detail as above
	ORVO_ERROR_ALLOCATION_LIMIT = 7,        // `call_limit` of an allocator reached; detail as above
	ORVO_ERROR_TRUNCATED_FILE = 8,          // the input ends inside a record
	ORVO_ERROR_IO = 9,                      // a stream's `read` reported an error
	ORVO_ERROR_CANCELLED = 10,              // the progress callback returned ORVO_PROGRESS_CANCEL
	ORVO_ERROR_UNRECOGNIZED_FILE_FORMAT = 11, // no format the library reads
	ORVO_ERROR_INVALID_UTF8 = 15,           // a text is not UTF-8 under ORVO_UTF8_FAIL
	ORVO_ERROR_BAD_INDEX = 18,              // an index out of range under ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING
	ORVO_ERROR_NODE_DEPTH_LIMIT = 19,       // nodes nest deeper than `max_node_depth`
	ORVO_ERROR_UNSAFE_OPTIONS = 21,         // an unsafe option value without `permit_unsafe`
	ORVO_ERROR_UNSUPPORTED_VERSION = 23,    // an FBX version outside 3000 to 7700 that failed to load; detail = the version
	// A file the model refers to was not opened because it lies outside the
	// folder it may be read from (see `external_files_root`), is named by an
	// absolute or empty path, or is not a regular file; detail = where the
	// model names it, why, and the name ("buffers[0].uri leaves the model's
	// folder: ../secret.bin").
	ORVO_ERROR_EXTERNAL_FILE_REFUSED = 24,
};

// Where a failure passed through. Never produced today: `frame_count` is
// always 0; the record keeps room for eight.
struct orvo_error_frame {
	uint32_t line_number;
	orvo_string function_name;
	orvo_string message;
};

// The error record of a failed call, owned by the caller (it holds no
// pointers into the load). `message` points into constant data; `detail` is
// a NUL-terminated, valid UTF-8 text (a file name, an index, a version, an
// allocator name) of `detail_length` bytes, empty when there is none.
struct orvo_error {
	orvo_error_code code;
	orvo_string message;
	uint32_t frame_count;
	orvo_error_frame frames[8];
	size_t detail_length;
	char detail[256];
};

// Writes the text form of `error` ("orvo v0.23.0 error: <message>
// (<detail>)\n" and one line per frame) into `buffer`, always
// NUL-terminated when `buffer_size` is not 0. Returns the bytes written,
// without the terminator.
ORVO_API size_t orvo_format_error(char *buffer, size_t buffer_size, const orvo_error *error);

ORVO_ENUM(orvo_warning_kind) {
	ORVO_WARN_EXTERNAL_FILE_MISSING = 0,
	ORVO_WARN_MTL_FROM_OBJ_NAME = 1,
	ORVO_WARN_ARRAY_TRUNCATED = 2,
	ORVO_WARN_GEOMETRY_DATA_MISSING = 3,
	ORVO_WARN_CONNECTION_DUPLICATE = 4,
	ORVO_WARN_W_ARRAY_SIZE = 5,
	ORVO_WARN_MAPPING_MODE_BAD = 6,
	ORVO_WARN_VERSION_UNSUPPORTED = 7,
	// Kinds from here on are merged: repeats about the same element only
	// raise the `repeat_count` of one record.
	ORVO_WARN_INDEX_CLAMPED = 8,
	ORVO_WARN_UTF8_BAD = 9,
	ORVO_WARN_BASE64_BAD = 10,
	ORVO_WARN_ROOT_CONNECTION_BAD = 11,
	ORVO_WARN_OBJECT_ID_DUPLICATE = 12,
	ORVO_WARN_EMPTY_FACE_REMOVED = 13,
	ORVO_WARN_OBJ_DIRECTIVE_UNKNOWN = 14,
	ORVO_WARN_CONTENT_SKIPPED = 15, // content the load does not convert (3MF beam lattices, slices, textures)
	ORVO_WARN_KIND_COUNT = 16,
};

// A problem that did not stop the load.
struct orvo_warning {
	orvo_warning_kind kind;
	orvo_string text;     // at most 255 bytes, valid UTF-8
	uint32_t element_id;  // the element concerned, 0xFFFFFFFF = none
	size_t repeat_count;  // how often it was raised in a row, at least 1
};
ORVO_LIST(orvo_warning_list, orvo_warning);

// Caller-owned record that receives the first misuse of a query function
// (the `orvo_catch_*` variants) instead of stopping the program.
struct orvo_panic_record {
	bool raised;
	size_t text_bytes;
	char text[128];
};

// ---------------------------------------------------------------------------
// Memory and streams
// ---------------------------------------------------------------------------

typedef void *orvo_allocate_fn(void *user, size_t size);
typedef void *orvo_reallocate_fn(void *user, void *old_block, size_t old_size, size_t new_size);
typedef void orvo_release_fn(void *user, void *block, size_t size);
typedef void orvo_release_allocator_fn(void *user);

// How a load obtains memory. All-zero settings use the standard heap with
// no limits. Blocks must be aligned to 8 bytes (or the largest power of two
// dividing their size, when smaller).
struct orvo_allocator_settings {
	orvo_allocate_fn *allocate;
	orvo_reallocate_fn *reallocate;
	orvo_release_fn *release;
	orvo_release_allocator_fn *release_allocator; // called once when retired
	void *user;
	size_t byte_limit;          // most bytes live at once; 0 = no limit
	size_t call_limit;          // most allocation calls; 0 = no limit
	size_t big_block_threshold; // 0 = 1048576
	size_t block_size_cap;      // 0 = 16777216
};

// Worker threads for decoding large arrays. The library starts no threads
// of its own: a caller that has some lends them to one load through these
// callbacks. The compressed arrays of binary FBX files and the long number
// arrays of ASCII FBX files are then decoded by tasks while the load reads
// on. The scene, and the error of a failed load, are the same as without a
// pool whatever the timing of the threads. All-zero settings: no pool.
//
// The load hands out tasks in batches. Each batch has a `group` number
// (0, 1, 2 ... within one load) and its tasks the indices 0, 1, 2 ...; a
// batch is over before the next one starts. The loading thread itself runs
// any task of a batch that no worker has begun when it needs the results,
// so a pool may start its threads late, or never, without stalling a load.
struct orvo_worker_pool_settings {
	// Optional. Called once when the load starts, on the loading thread,
	// with the task count below (after defaults); it may lower the count.
	// Returns nonzero when the pool is ready; zero makes this load run
	// without it (not an error), and `free_fn` is then not called.
	uint32_t (*init_fn)(void *user, size_t *num_tasks);
	// Required for a pool. Asks for the tasks `start` to `start + count - 1`
	// of batch `group`: for each index, some thread calls
	// `orvo_run_worker_task(ctx, group, index)` once. May return before they
	// run. Called on the loading thread.
	void (*run_fn)(void *user, void *ctx, uint32_t group, uint32_t start, uint32_t count);
	// Required for a pool. Returns once no call of `orvo_run_worker_task`
	// for batch `group` (indices below `max_index`) is running or will still
	// be made, with the effects of the finished calls visible to the
	// calling (loading) thread, as a mutex or a join makes them. Requests of
	// the batch that no thread has taken up yet may be dropped: the loading
	// thread has run those tasks itself before it calls this.
	void (*wait_fn)(void *user, void *ctx, uint32_t group, uint32_t max_index);
	// Optional. Called once at the end of a load whose `init_fn` succeeded
	// (or that has no `init_fn`), after its last `wait_fn`.
	void (*free_fn)(void *user);
	void *user;
	// Most tasks in one batch: 0 = 2048; more than 2147483647 is cut to
	// 2147483647. The library may use fewer.
	size_t num_tasks;
	// Most bytes that the tasks of one batch hold besides their results
	// (copies of compressed input, decoding scratch): 0 = 33554432. An array
	// that needs more is decoded on the loading thread.
	size_t memory_limit;
};

typedef size_t orvo_read_fn(void *user, void *data, size_t size);
typedef bool orvo_skip_fn(void *user, size_t size);
typedef uint64_t orvo_size_fn(void *user);
typedef void orvo_close_fn(void *user);

// An input stream. `read` returns the bytes stored (1 to size), 0 at the
// end and SIZE_MAX on a read error. `skip` (optional) is never asked for
// more than 1073741823 bytes at once. `size` (optional) tells the bytes
// that remain, 0 when unknown. `close` (optional) is called once when the
// load is over.
struct orvo_stream {
	orvo_read_fn *read;
	orvo_skip_fn *skip;
	orvo_size_fn *size;
	orvo_close_fn *close;
	void *user;
};

ORVO_ENUM(orvo_open_file_type) {
	ORVO_OPEN_MAIN_MODEL = 0,
	ORVO_OPEN_GEOMETRY_CACHE = 1,
	ORVO_OPEN_OBJ_MTL = 2,
	ORVO_OPEN_GLTF_BUFFER = 3, // a buffer file that a .gltf model names
};

typedef struct orvo_open_file_context_data *orvo_open_file_context;

struct orvo_open_file_info {
	orvo_open_file_context context; // allocate through this, counted by the load
	orvo_string original_filename;  // the name as the referring file wrote it
	orvo_open_file_type type;
	// For files the model refers to: the folder they must stay in
	// (`external_files_root`, else the model's folder; "" = the working
	// folder). The built-in opener opens only a regular file whose real
	// location, after every symbolic link, lies inside it; a caller's
	// opener decides for itself. Empty for the main file.
	orvo_string root_folder;
};

typedef bool orvo_open_file_fn(void *user, orvo_stream *stream, const char *path, size_t path_len,
                               const orvo_open_file_info *info);

struct orvo_open_file_cb {
	orvo_open_file_fn *fn;
	void *user;
};

typedef void orvo_close_memory_fn(void *user, void *data, size_t data_size);

struct orvo_close_memory_cb {
	orvo_close_memory_fn *fn;
	void *user;
};

struct orvo_open_memory_options {
	uint32_t _begin_zero;
	orvo_allocator_settings allocator;
	bool no_copy; // use the caller's block in place (it must outlive the stream)
	orvo_close_memory_cb on_close;
	uint32_t _end_zero;
};

ORVO_ENUM(orvo_progress_result) {
	ORVO_PROGRESS_CONTINUE = 0x100,
	ORVO_PROGRESS_CANCEL = 0x200,
};

struct orvo_progress_info {
	uint64_t bytes_read;
	uint64_t bytes_total;
};

typedef orvo_progress_result orvo_progress_fn(void *user, const orvo_progress_info *info);

struct orvo_progress_cb {
	orvo_progress_fn *fn;
	void *user;
};

// The stream openers. Each fills `*stream` and returns true, or returns
// false and leaves nothing to release. A filled stream belongs to the
// caller until it is handed to `orvo_load_stream`, which calls its `close`
// when the load is over (whether it succeeds or not); a stream that is
// never loaded is released by calling `stream->close(stream->user)`.

// Opens a file by UTF-8 path (`path_len` SIZE_MAX = NUL-terminated; on
// Windows the path is converted to UTF-16) with the built-in opener. On
// failure fills `error` ("File not found" with the path as
// detail) when it is not null; on success clears it.
ORVO_API bool orvo_open_file(orvo_stream *stream, const char *path, size_t path_len, orvo_error *error);

// The built-in `on_open_file` callback: opens `path` like `orvo_open_file`.
// Inside a load `info->context` is set and the stream's memory is counted
// by the load; `info` may be null outside a load. `user` is ignored. On
// failure it returns false and the load names the cause.
ORVO_API bool orvo_default_open_file(void *user, orvo_stream *stream, const char *path, size_t path_len,
                            const orvo_open_file_info *info);

// A stream over `data_size` bytes at `data`. The bytes are copied into the
// stream unless `options->no_copy` is set, in which case the block is read
// in place and must outlive the stream; `options->on_close` (optional) is
// called with the block when the stream closes. `options` may be null (all
// defaults); a non-null record must be zero-filled first. On failure (out
// of memory) fills `error` when it is not null; on success clears it.
ORVO_API bool orvo_open_memory(orvo_stream *stream, const void *data, size_t data_size,
                      const orvo_open_memory_options *options, orvo_error *error);

// ---------------------------------------------------------------------------
// Load options
// ---------------------------------------------------------------------------

ORVO_ENUM(orvo_file_format) {
	ORVO_FILE_FORMAT_UNKNOWN = 0,
	ORVO_FILE_FORMAT_FBX = 1,
	ORVO_FILE_FORMAT_OBJ = 2,
	ORVO_FILE_FORMAT_MTL = 3,
	ORVO_FILE_FORMAT_GLTF = 4, // glTF 2.0: .gltf (JSON) and .glb (binary)
	ORVO_FILE_FORMAT_STL = 5,  // STL, binary and ASCII
	ORVO_FILE_FORMAT_PLY = 6,  // PLY (Stanford polygon files), ASCII and binary
	ORVO_FILE_FORMAT_OFF = 7,  // OFF (Object File Format) and its variants
	ORVO_FILE_FORMAT_3MF = 8,  // 3MF packages (ZIP) of 3MF core 1.x model parts
};

// What a load does with a vertex, normal or other attribute index that lies
// outside its value list.
ORVO_ENUM(orvo_index_error_handling) {
	ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST = 0, // use the last valid index, warn "Clamped index"
	ORVO_INDEX_ERROR_HANDLING_MARK_INVALID = 1,  // use 0xFFFFFFFF (reads as the zero value)
	ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING = 2, // fail with "Bad index"
	ORVO_INDEX_ERROR_HANDLING_KEEP_UNCHECKED = 3, // unsafe: needs `permit_unsafe`
};

// What a load does with a text that is not valid UTF-8.
ORVO_ENUM(orvo_utf8_error_handling) {
	ORVO_UTF8_REPLACE_WITH_FFFD = 0,       // each bad sequence becomes U+FFFD
	ORVO_UTF8_REPLACE_WITH_UNDERSCORE = 1, // ... becomes "_"
	ORVO_UTF8_REPLACE_WITH_QUESTION = 2,   // ... becomes "?"
	ORVO_UTF8_DROP = 3,                    // bad bytes are left out
	ORVO_UTF8_FAIL = 4,                    // the load fails with "Invalid UTF-8"
	ORVO_UTF8_KEEP_UNSAFE = 5,             // kept as they are; unsafe: needs `permit_unsafe`
};

// The mode fields of the options (and their copies in `orvo_metadata`) are
// plain 32-bit numbers in every language, so that a caller may store a
// value read from elsewhere; these names give their values.

// Where an FBX node's geometric offset ("GeometricTranslation", "...Rotation",
// "...Scaling": a transform that moves the node's geometry but not its
// children) ends up.
typedef uint32_t orvo_geometry_offset_mode;
enum orvo_geometry_offset_mode_value {
	ORVO_GEOMETRY_OFFSET_KEEP = 0,         // in `orvo_node.geometry_transform` (`mesh_to_world` includes it)
	ORVO_GEOMETRY_OFFSET_HELPER_NODES = 1, // in a helper child node that carries the node's attributes
	ORVO_GEOMETRY_OFFSET_MODIFY_GEOMETRY = 2, // applied to the vertices; helper nodes where a mesh is shared
	ORVO_GEOMETRY_OFFSET_MODIFY_GEOMETRY_NO_FALLBACK = 3, // applied to the vertices of unshared meshes only
};

// How the FBX inheritance types of `orvo_inherit_type` (a child that does
// not inherit its parent's scale, or only per axis) are represented.
typedef uint32_t orvo_inherit_mode_policy;
enum orvo_inherit_mode_policy_value {
	ORVO_INHERIT_MODE_KEEP = 0,         // as the file asks; `world_matrix` follows them
	ORVO_INHERIT_MODE_HELPER_NODES = 1, // the parent's scale moves into a helper node beside the child
	ORVO_INHERIT_MODE_COMPENSATE = 2,   // uniform static scales are undone in the child, helpers otherwise
	ORVO_INHERIT_MODE_COMPENSATE_NO_FALLBACK = 3, // uniform static scales are undone, nothing else
	ORVO_INHERIT_MODE_IGNORE = 4,       // every node inherits fully, whatever the file asks
};

// Where the rotation and scale of a change of axes or unit are applied.
typedef uint32_t orvo_axis_conversion_mode;
enum orvo_axis_conversion_mode_value {
	ORVO_AXIS_CONVERSION_AT_ROOT = 0,           // in the root node's transform
	ORVO_AXIS_CONVERSION_IN_CHILD_TRANSFORMS = 1, // in the transforms of the root's children
	ORVO_AXIS_CONVERSION_IN_GEOMETRY = 2,       // in the geometry: the vertices are rewritten
};

// What happens to FBX rotation and scaling pivots.
typedef uint32_t orvo_pivot_mode;
enum orvo_pivot_mode_value {
	ORVO_PIVOT_KEEP = 0,             // pivots stay in the node transforms
	ORVO_PIVOT_MOVE_SHARED_PIVOT = 1, // a rotation pivot equal to the scaling pivot moves to the node's origin
	ORVO_PIVOT_REMOVE_ALL = 2,       // all pivots and the scaling offset are moved away
};

// The axis across which a change of handedness is mirrored.
typedef uint32_t orvo_mirror_axis;
enum orvo_mirror_axis_value {
	ORVO_MIRROR_AXIS_NONE = 0, // the reflection stays in the root transform (determinant -1)
	ORVO_MIRROR_AXIS_X = 1,
	ORVO_MIRROR_AXIS_Y = 2,
	ORVO_MIRROR_AXIS_Z = 3,
};

// The load-options record. Fill it with zeros (`memset`, `= {0}` or
// `= {}`) and set only what you need: every zero field means the default
// given below, so a record from an older version of this header keeps its
// meaning. The guard words must stay 0; a record whose guard words are not
// 0 was not zero-filled and stops the program. Option strings with length
// SIZE_MAX are NUL-terminated. The library reads the record once, from a
// copy; it belongs to the caller and may be reused at once.
//
// An option marked "Not built yet" below is accepted and recorded, and
// changes nothing today.
struct orvo_load_options {
	uint32_t _begin_zero; // guard word: must be 0

	// Memory. Zero settings use the standard heap with no limits.
	orvo_allocator_settings temp_memory;   // memory that dies with the load; "temp" in error details
	orvo_allocator_settings result_memory; // the scene's memory; "result" in error details

	// Worker threads for decoding large arrays; all zero means none. The
	// worker-pool subsystem documents these fields with its own
	// declarations.
	orvo_worker_pool_settings worker_pool;

	// Content to leave out. Skipped data is recorded in the metadata
	// (`skipped_geometry` and the two after it).
	bool skip_geometry;      // no vertices, polygons or layers: meshes exist, with no faces
	bool skip_animation;     // FBX animation curve data is not read
	bool skip_embedded_data; // FBX embedded file contents (textures, videos) are not read
	bool skip_all_content;   // sets the three above

	// Evaluates the pose of every mesh with a skin or blend shapes after
	// the load: shapes at their channels' stored weights, then the first
	// skin with its bones where the scene places them. The result is the
	// mesh's `deformed_position` (`is_deformed` set); skinned positions are
	// in world space (`deformed_is_local` false), already placed. Where the
	// mesh keeps normals, `deformed_normal` holds them posed alike: tilted
	// by the shapes' normal offsets, turned by the inverse transpose of
	// each vertex's blended placement and renormalised; one per vertex when
	// the stored ones are, else one per corner. Implies `read_deformers`.
	bool compute_skinning;

	// Opens files other than the main one through `on_open_file`: today the
	// material library an OBJ file names with "mtllib" (or the one found by
	// `obj_find_mtl_by_name`). Default: only `obj_mtl_bytes` and
	// `obj_mtl_file` are used.
	bool read_external_files;
	// A material library that cannot be opened leaves the warning
	// ORVO_WARN_EXTERNAL_FILE_MISSING and the load goes on. Default: the
	// load fails with "External file not found" (the warning is kept too).
	bool tolerate_missing_external_files;

	// Skins get no per-vertex tables (`vertices`, `weights`); their
	// clusters keep their own lists. With `compute_skinning` the tables
	// are made for the evaluation and left out of the skins afterwards.
	bool omit_skin_vertex_weights;
	// Meshes get no `material_parts` (the faces of each material). Default:
	// every mesh with faces is split by material.
	bool omit_material_parts;
	// Zero weights are left out of the skins' per-vertex tables. Default:
	// kept (they change nothing a pose evaluates).
	bool drop_zero_skin_weights;
	// Switches off the fix-ups for known exporters: Blender's binary FBX
	// quirks (the metadata then names no exporter), dropping elements that
	// exporters connect to the root node (ORVO_WARN_ROOT_CONNECTION_BAD),
	// joining the groups of a ZBrush OBJ file into one mesh and skipping the
	// zero-padding lines some OBJ writers leave.
	bool no_exporter_workarounds;
	// Fails on FBX mesh data that is otherwise repaired: a layer without its
	// value array, an edge outside the mesh, an unclosed last polygon, a UV
	// or colour set without values. Default: repair and go on.
	bool strict_parsing;
	// Long numeric arrays of ASCII FBX files are parsed on the loading
	// thread only, even with a worker pool (binary arrays still inflate on
	// it). The scene is the same either way. Default: they are cut into
	// pieces that the pool's threads parse.
	bool single_thread_ascii;
	// Allows the option values marked unsafe (ORVO_INDEX_ERROR_HANDLING_
	// KEEP_UNCHECKED, ORVO_UTF8_KEEP_UNSAFE); the metadata then says
	// `may_contain_unsafe`. Default: those values fail the load with
	// "Unsafe options".
	bool permit_unsafe;
	// Out-of-range attribute indices; default ORVO_INDEX_ERROR_HANDLING_
	// CLAMP_TO_LAST. MARK_INVALID sets the metadata's `may_contain_no_index`.
	orvo_index_error_handling index_error_handling;
	// A skin cluster connected to no bone node stays in its skin with a
	// null `bone_node` (its vertices then follow the mesh's node). Default:
	// it is dropped with the warning "Missing geometry data".
	bool keep_broken_connections;
	// FBX files of version 6000 and later: nodes without a parent stay
	// outside the root (their `parent` is null). Default: they become
	// children of the root.
	bool permit_nodes_outside_root;
	// Meshes without vertex positions are kept. Default: such a mesh fails
	// the load.
	bool permit_missing_positions;
	// OBJ faces with no corners are kept. Default: they are removed with
	// the warning "Empty face has been removed".
	bool permit_empty_faces;
	// Meshes without normals get computed ones, shared across corners only
	// where the file's smoothing data joins them. Default:
	// `vertex_normal.present` stays false.
	bool compute_missing_normals;
	// The main file is opened with the built-in opener even when
	// `on_open_file` is set (which then opens only external files).
	bool default_opener_for_main_file;
	// Put between folder names when paths of external files are built;
	// must be printable ASCII (32 to 126), else the load fails. 0 = '\\'.
	char path_separator_char;
	// Stored normals, tangents, bitangents, UV sets and colour sets are
	// not read: their arrays are passed over undecoded and unchecked, and
	// meshes keep only positions, faces, materials, smoothing and the
	// other face data. For callers that use the shape alone (a mesh for
	// printing, collision or measuring). Recorded in the metadata as
	// `skipped_vertex_attributes`. With `compute_missing_normals` the
	// meshes still get computed normals. In OBJ files the texture
	// coordinate and normal parts of face corners select nothing and are
	// not checked either (position indices are checked as always). (Placed
	// here, in what was the record's padding, so the record keeps its size
	// and every other field its place.)
	bool skip_vertex_attributes;
	// Deepest node nesting accepted; deeper files fail with "Node depth
	// limit exceeded". 0 = no limit.
	uint32_t max_node_depth;
	// Total input size reported to `on_progress` when the stream cannot
	// tell it. 0 = ask the stream.
	uint64_t progress_total_hint;
	// Size of the read buffer in bytes; 1 to 32 give 32. 0 = 16384.
	size_t read_buffer_bytes;
	// The name the main file is known by: it gives `metadata.source_file`
	// and `source_folder`, the folder external files are looked for in and,
	// without `format_hint`, the extension that decides the format when the
	// contents do not. Empty = the path of `orvo_load_file` (loads from
	// memory or streams have none).
	orvo_string source_name;
	// The same name as raw bytes, kept unchanged in `source_file_raw`.
	orvo_blob source_name_raw;
	// Called with the bytes read so far about every `progress_step_bytes`;
	// returning ORVO_PROGRESS_CANCEL fails the load with "Cancelled". No
	// function = no reports.
	orvo_progress_cb on_progress;
	// Input bytes between two progress calls. 0 = 16384; SIZE_MAX = never.
	size_t progress_step_bytes;
	// Opens the main file (for `orvo_load_file`) and external files. No
	// function = `orvo_default_open_file`.
	orvo_open_file_cb on_open_file;

	// Scene rewriting, applied after the scene is built; see the enumerations
	// above. Each copy ends up in the metadata as well.
	orvo_geometry_offset_mode geometry_offset_mode; // default ORVO_GEOMETRY_OFFSET_KEEP
	orvo_inherit_mode_policy inherit_mode_policy;   // default ORVO_INHERIT_MODE_KEEP
	orvo_axis_conversion_mode axis_conversion_mode; // default ORVO_AXIS_CONVERSION_AT_ROOT
	orvo_pivot_mode pivot_mode;                     // default ORVO_PIVOT_KEEP
	// With a `pivot_mode` other than KEEP, nodes that carry only empties
	// keep their pivots. Default: their pivots are moved too (an empty has
	// no geometry, so only its children follow).
	bool pivot_keep_empty_helpers;
	// The axis mirrored when `output_axes` changes handedness; default
	// ORVO_MIRROR_AXIS_NONE. A mirror reverses face winding unless
	// `mirror_keep_winding` is set.
	orvo_mirror_axis mirror_axis;
	bool mirror_keep_winding;
	// Reverses the winding of every face (combined with a mirror: the two
	// reversals cancel).
	bool flip_winding;
	// Axes to convert the scene to, for example `orvo_axes_right_handed_z_up`.
	// A set that `orvo_coordinate_axes_valid` rejects, the all-zero default
	// among them, keeps the file's axes.
	orvo_axis_set output_axes;
	// Unit to convert the scene to, in metres per unit (0.001 for
	// millimetres). A scene whose unit is unknown (`file_settings.
	// meters_per_unit` 0: OBJ without `obj_meters_per_unit`) is not scaled.
	// 0 = keep the file's unit.
	double output_meters_per_unit;
	// Axes for the local frames of cameras and lights, valid sets only.
	// Default: unchanged.
	orvo_axis_set output_camera_axes;
	orvo_axis_set output_light_axes;
	// Names given to the helper nodes that geometric offsets and scale
	// compensation create. Default: empty names.
	orvo_string geometry_offset_helper_name;
	orvo_string scale_compensation_helper_name;
	// Scale every normal (and every tangent and bitangent of each UV set) to
	// unit length after the load; a vector of length 2^-511 or less becomes
	// zero. Default: as the file wrote them.
	bool renormalize_normals;
	bool renormalize_tangents;
	// Gives the root node the transform `root_transform_value`.
	bool apply_root_transform;
	orvo_transform root_transform_value;
	// Invalid UTF-8 in texts; default ORVO_UTF8_REPLACE_WITH_FFFD.
	orvo_utf8_error_handling utf8_error_handling;
	// Reads the fourth (W) components that FBX files store beside some
	// vertex attributes into `w_values`. Default: they are skipped.
	bool keep_vertex_w;
	// Keeps the parsed FBX node tree: `scene->dom_root` and each element's
	// `dom_node`. Default: both are null.
	bool keep_document_tree;

	// Format detection. Default: the contents decide, then the extension
	// of `source_name`.
	orvo_file_format format_hint; // the format to assume, skipping detection
	size_t format_sniff_bytes;    // bytes the contents test reads; 1 to 31 give 32. 0 = 16384
	bool no_content_sniffing;     // only the extension decides
	bool no_extension_check;      // only the contents decide

	// OBJ files. By default each "o" object becomes a mesh, and so does
	// each "g" group outside a named object; the groups of a named object
	// stay in its mesh.
	// With `read_external_files`, also looks for a material library named
	// after the OBJ file ("model.mtl" beside "model.obj") when the file
	// names none that opens.
	bool obj_find_mtl_by_name;
	// Objects do not start meshes of their own; groups then decide as if
	// no object were named.
	bool obj_join_objects;
	// Groups outside a named object do not start meshes of their own.
	bool obj_join_groups;
	// Every group starts a mesh of its own, inside named objects too.
	bool obj_split_by_group;
	// The path of the material library to use instead of the one the file
	// names (opened through `on_open_file`).
	orvo_string obj_mtl_file;
	// The contents of the material library to use; takes precedence over
	// any file.
	orvo_blob obj_mtl_bytes;
	// The unit OBJ files are taken to be in (metres per unit); it becomes
	// `file_settings.meters_per_unit`. 0 = unknown, the file is never scaled.
	double obj_meters_per_unit;
	// The axes OBJ files are taken to use, valid sets only. Default: the
	// scene's `file_settings.file_axes` are ORVO_AXIS_UNKNOWN.
	orvo_axis_set obj_file_axes;

	// Files a model refers to (glTF buffers, OBJ material libraries) are
	// names relative to the model's folder that must stay inside it:
	// absolute paths, drive letters, UNC paths, empty names and a ".." that
	// climbs out are refused ("External file refused"), and the built-in
	// opener also refuses a symbolic link that leads out and anything but a
	// regular file. A caller who trusts its files names a wider folder here
	// (UTF-8, `length` SIZE_MAX = NUL-terminated): ".." may then climb,
	// and the real file must lie inside this folder instead. Empty = the
	// model's folder.
	orvo_string external_files_root;

	// Skin weights, cluster matrices, in-between weights and shape offsets
	// are read into the deformer records (skins, clusters, channels,
	// shapes, bind poses). Default: those records exist with their links
	// but hold no vertex data, which is then not even decoded.
	bool read_deformers;
	// Poses the scene at a moment of an animation: node transforms, blend
	// channel weights (and with `compute_skinning` the deformed meshes) as
	// they are `animation_time` seconds into the animation `animation_name`
	// (empty: the one numbered `animation_index` in `anim_stacks`, by
	// default the first). A time past the animation's last key holds the
	// last key's values. An unknown name or index fails the load with
	// "Unknown animation", naming those there are.
	bool evaluate_animation;
	double animation_time;
	// `animation_time` counts frames at the file's frame rate (30 per
	// second when the file states none, as glTF files never do).
	bool animation_time_in_frames;
	// Cubic FBX keys are played as linear ones, as the common viewers
	// (Blender's importer, three.js) play them. Default: by their tangents.
	bool animation_linear_keys;
	uint32_t animation_index;
	orvo_string animation_name;

	uint32_t _end_zero; // guard word: must be 0
};

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

ORVO_ENUM(orvo_prop_type) {
	ORVO_PROP_UNKNOWN = 0,
	ORVO_PROP_BOOLEAN = 1,
	ORVO_PROP_INTEGER = 2,
	ORVO_PROP_NUMBER = 3,
	ORVO_PROP_VECTOR = 4,
	ORVO_PROP_COLOR = 5,
	ORVO_PROP_COLOR_WITH_ALPHA = 6,
	ORVO_PROP_STRING = 7,
	ORVO_PROP_DATE_TIME = 8,
	ORVO_PROP_TRANSLATION = 9,
	ORVO_PROP_ROTATION = 10,
	ORVO_PROP_SCALING = 11,
	ORVO_PROP_DISTANCE = 12,
	ORVO_PROP_COMPOUND = 13,
	ORVO_PROP_BLOB = 14,
	ORVO_PROP_REFERENCE = 15,
};

ORVO_ENUM(orvo_prop_flags) {
	ORVO_PROP_FLAG_ANIMATABLE = 0x1,
	ORVO_PROP_FLAG_USER_DEFINED = 0x2,
	ORVO_PROP_FLAG_HIDDEN = 0x4,
	ORVO_PROP_FLAG_LOCK_MASK = 0xF0,
	ORVO_PROP_FLAG_MUTE_MASK = 0xF00,
	ORVO_PROP_FLAG_SYNTHETIC = 0x1000,
	ORVO_PROP_FLAG_ANIMATED = 0x2000,
	ORVO_PROP_FLAG_CONNECTED = 0x8000,
	ORVO_PROP_FLAG_NO_VALUE = 0x10000,
	ORVO_PROP_FLAG_OVERRIDDEN = 0x20000,
	ORVO_PROP_FLAG_VALUE_REAL = 0x100000,
	ORVO_PROP_FLAG_VALUE_VEC2 = 0x200000,
	ORVO_PROP_FLAG_VALUE_VEC3 = 0x400000,
	ORVO_PROP_FLAG_VALUE_VEC4 = 0x800000,
	ORVO_PROP_FLAG_VALUE_INT = 0x1000000,
	ORVO_PROP_FLAG_VALUE_STR = 0x2000000,
	ORVO_PROP_FLAG_VALUE_BLOB = 0x4000000,
};

// One property. Fields the file did not supply are zero (`value_str` is
// the empty text).
struct orvo_prop {
	orvo_string name;      // interned: equal names share one pointer
	uint32_t internal_key; // first four name bytes, big-endian, zero-filled
	orvo_prop_type type;
	uint32_t flags; // orvo_prop_flags
	orvo_string value_str;
	orvo_blob value_blob;
	int64_t value_int;
	ORVO_ANONYMOUS union { // four views of the same doubles
		double value_real;
		orvo_vec2 value_vec2;
		orvo_vec3 value_vec3;
		orvo_vec4 value_vec4;
	};
};
ORVO_LIST(orvo_prop_list, orvo_prop);

// A property list sorted by (`internal_key`, name bytes), names unique.
// Lookups continue in `defaults` (the class template) when a name is
// missing.
struct orvo_props {
	orvo_prop_list props;
	size_t num_animated;
	const orvo_props *defaults;
};

// Lookups by name: `name_len` bytes at `name` (the functions without _len
// take a NUL-terminated name). Each looks in `props`, then in its
// `defaults` chain. A null `props` finds nothing; a null `name` is the
// empty name.
//
// `orvo_find_prop` returns a pointer into the scene (valid while the scene
// lives, never to be freed) or null when no list has the name. The typed
// getters return the matching value field of the property found, whatever
// its type (`value_real`, `value_vec3`, `value_int`, `value_int != 0`,
// `value_str`, `value_blob`), or `def` when there is none; texts and blobs
// they return belong to the scene as well.
ORVO_API const orvo_prop *orvo_find_prop_len(const orvo_props *props, const char *name, size_t name_len);
ORVO_API const orvo_prop *orvo_find_prop(const orvo_props *props, const char *name);
ORVO_API double orvo_find_real_len(const orvo_props *props, const char *name, size_t name_len, double def);
ORVO_API double orvo_find_real(const orvo_props *props, const char *name, double def);
ORVO_API orvo_vec3 orvo_find_vec3_len(const orvo_props *props, const char *name, size_t name_len, orvo_vec3 def);
ORVO_API orvo_vec3 orvo_find_vec3(const orvo_props *props, const char *name, orvo_vec3 def);
ORVO_API int64_t orvo_find_int_len(const orvo_props *props, const char *name, size_t name_len, int64_t def);
ORVO_API int64_t orvo_find_int(const orvo_props *props, const char *name, int64_t def);
ORVO_API bool orvo_find_bool_len(const orvo_props *props, const char *name, size_t name_len, bool def);
ORVO_API bool orvo_find_bool(const orvo_props *props, const char *name, bool def);
ORVO_API orvo_string orvo_find_string_len(const orvo_props *props, const char *name, size_t name_len, orvo_string def);
ORVO_API orvo_string orvo_find_string(const orvo_props *props, const char *name, orvo_string def);
ORVO_API orvo_blob orvo_find_blob_len(const orvo_props *props, const char *name, size_t name_len, orvo_blob def);
ORVO_API orvo_blob orvo_find_blob(const orvo_props *props, const char *name, orvo_blob def);

// ---------------------------------------------------------------------------
// Scene model
// ---------------------------------------------------------------------------

ORVO_ENUM(orvo_element_type) {
	ORVO_ELEMENT_UNKNOWN = 0,
	ORVO_ELEMENT_NODE = 1,
	ORVO_ELEMENT_MESH = 2,
	ORVO_ELEMENT_LIGHT = 3,
	ORVO_ELEMENT_CAMERA = 4,
	ORVO_ELEMENT_BONE = 5,
	ORVO_ELEMENT_EMPTY = 6,
	ORVO_ELEMENT_LINE_CURVE = 7,
	ORVO_ELEMENT_NURBS_CURVE = 8,
	ORVO_ELEMENT_NURBS_SURFACE = 9,
	ORVO_ELEMENT_NURBS_TRIM_SURFACE = 10,
	ORVO_ELEMENT_NURBS_TRIM_BOUNDARY = 11,
	ORVO_ELEMENT_PROCEDURAL_GEOMETRY = 12,
	ORVO_ELEMENT_STEREO_CAMERA = 13,
	ORVO_ELEMENT_CAMERA_SWITCHER = 14,
	ORVO_ELEMENT_MARKER = 15,
	ORVO_ELEMENT_LOD_GROUP = 16,
	ORVO_ELEMENT_SKIN_DEFORMER = 17,
	ORVO_ELEMENT_SKIN_CLUSTER = 18,
	ORVO_ELEMENT_BLEND_DEFORMER = 19,
	ORVO_ELEMENT_BLEND_CHANNEL = 20,
	ORVO_ELEMENT_BLEND_SHAPE = 21,
	ORVO_ELEMENT_CACHE_DEFORMER = 22,
	ORVO_ELEMENT_CACHE_FILE = 23,
	ORVO_ELEMENT_MATERIAL = 24,
	ORVO_ELEMENT_TEXTURE = 25,
	ORVO_ELEMENT_VIDEO = 26,
	ORVO_ELEMENT_SHADER = 27,
	ORVO_ELEMENT_SHADER_BINDING = 28,
	ORVO_ELEMENT_ANIM_STACK = 29,
	ORVO_ELEMENT_ANIM_LAYER = 30,
	ORVO_ELEMENT_ANIM_VALUE = 31,
	ORVO_ELEMENT_ANIM_CURVE = 32,
	ORVO_ELEMENT_DISPLAY_LAYER = 33,
	ORVO_ELEMENT_SELECTION_SET = 34,
	ORVO_ELEMENT_SELECTION_NODE = 35,
	ORVO_ELEMENT_CHARACTER = 36,
	ORVO_ELEMENT_CONSTRAINT = 37,
	ORVO_ELEMENT_AUDIO_LAYER = 38,
	ORVO_ELEMENT_AUDIO_CLIP = 39,
	ORVO_ELEMENT_POSE = 40,
	ORVO_ELEMENT_METADATA_OBJECT = 41,
	ORVO_ELEMENT_TYPE_COUNT = 42,
	// Kinds 2 to 16 are attributes that a node carries.
	ORVO_ELEMENT_ATTRIB_FIRST = ORVO_ELEMENT_MESH,
	ORVO_ELEMENT_ATTRIB_LAST = ORVO_ELEMENT_LOD_GROUP,
};

// A relation between two elements. Object-to-object connections have both
// property names empty; object-to-property connections name `dst_prop`.
struct orvo_connection {
	orvo_element *src;
	orvo_element *dst;
	orvo_string src_prop;
	orvo_string dst_prop;
};
ORVO_LIST(orvo_connection_list, orvo_connection);

// The leading part of every element record: a pointer to any element is
// also a pointer to its `orvo_element`.
struct orvo_element {
	orvo_string name;
	orvo_props props;
	uint32_t element_id; // index in `scene->elements`
	uint32_t typed_id;   // index in the scene list of its kind
	orvo_node_list instance_nodes; // attributes: the nodes carrying it
	orvo_element_type type;
	orvo_connection_list src_connections;
	orvo_connection_list dst_connections;
	void *dom_node; // retained document node, or null
	orvo_scene *scene;
};

ORVO_ENUM(orvo_inherit_type) {
	ORVO_INHERIT_TYPE_FULL = 0,
	ORVO_INHERIT_TYPE_NO_PARENT_SCALE = 1,
	ORVO_INHERIT_TYPE_PER_AXIS_SCALE = 2,
};

// The letters name the axes in the order their rotations are applied.
ORVO_ENUM(orvo_rotation_order) {
	ORVO_ROTATION_ORDER_XYZ = 0,
	ORVO_ROTATION_ORDER_XZY = 1,
	ORVO_ROTATION_ORDER_YZX = 2,
	ORVO_ROTATION_ORDER_YXZ = 3,
	ORVO_ROTATION_ORDER_ZXY = 4,
	ORVO_ROTATION_ORDER_ZYX = 5,
	ORVO_ROTATION_ORDER_SPHERICAL = 6,
};

// A polygon: corners `first_index` .. `first_index + num_indices - 1` of
// the mesh's index space, in winding order.
struct orvo_face {
	uint32_t first_index;
	uint32_t num_indices;
};
ORVO_LIST(orvo_face_list, orvo_face);

struct orvo_edge {
	uint32_t a, b;
};
ORVO_LIST(orvo_edge_list, orvo_edge);

// A per-corner attribute: `indices` has one entry per mesh index and
// selects a value. `values` is preceded in memory by one zeroed value, so
// the index 0xFFFFFFFF, read as signed -1, yields zero. Four records share
// this shape and differ in the value type: `orvo_vertex_real` (double),
// `orvo_vertex_vec2`, `orvo_vertex_vec3` and `orvo_vertex_vec4`. The value
// of corner i is `attr.values.data[(int32_t)attr.indices.data[i]]`; C++
// callers may write `attr[i]`.
#ifdef __cplusplus
#define ORVO_VERTEX_CXX_ACCESS(T)                                                                       \
	typedef T value_type;                                                                           \
	/* The value of mesh index `index` (which must be below indices.count). */                     \
	const T &operator[](size_t index) const { return values.data[(int32_t)indices.data[index]]; }
#else
#define ORVO_VERTEX_CXX_ACCESS(T)
#endif
#define ORVO_VERTEX_ATTRIBUTE(name, T, list_type)                                                      \
	struct name {                                                                                   \
		bool present;                                                                           \
		list_type values;                                                                       \
		orvo_uint32_list indices;                                                               \
		size_t value_reals;   /* reals per value: 1 crease, 2 UV, 3 vectors, 4 colour */        \
		bool one_per_vertex;  /* indices equal the mesh's vertex_indices */                     \
		orvo_real_list w_values; /* optional fourth component per value */                      \
		ORVO_VERTEX_CXX_ACCESS(T)                                                               \
	}

typedef struct orvo_vertex_real orvo_vertex_real;
typedef struct orvo_vertex_vec2 orvo_vertex_vec2;
typedef struct orvo_vertex_vec3 orvo_vertex_vec3;
typedef struct orvo_vertex_vec4 orvo_vertex_vec4;
ORVO_VERTEX_ATTRIBUTE(orvo_vertex_real, double, orvo_real_list);
ORVO_VERTEX_ATTRIBUTE(orvo_vertex_vec2, orvo_vec2, orvo_vec2_list);
ORVO_VERTEX_ATTRIBUTE(orvo_vertex_vec3, orvo_vec3, orvo_vec3_list);
ORVO_VERTEX_ATTRIBUTE(orvo_vertex_vec4, orvo_vec4, orvo_vec4_list);

struct orvo_uv_set {
	orvo_string name;
	uint32_t index;
	orvo_vertex_vec2 vertex_uv;
	orvo_vertex_vec3 vertex_tangent;
	orvo_vertex_vec3 vertex_binormal;
};
ORVO_LIST(orvo_uv_set_list, orvo_uv_set);

struct orvo_color_set {
	orvo_string name;
	uint32_t index;
	orvo_vertex_vec4 vertex_color;
};
ORVO_LIST(orvo_color_set_list, orvo_color_set);

struct orvo_face_group {
	int32_t id;
	orvo_string name;
};
ORVO_LIST(orvo_face_group_list, orvo_face_group);

// The faces of a mesh that use one material (or one face group).
struct orvo_mesh_part {
	uint32_t index;
	size_t num_faces;
	size_t num_triangles;
	size_t num_empty_faces;
	size_t num_point_faces;
	size_t num_line_faces;
	orvo_uint32_list face_indices;
};
ORVO_LIST(orvo_mesh_part_list, orvo_mesh_part);

// A node of the scene hierarchy (kind 1).
struct orvo_node {
	orvo_element element;

	orvo_node *parent; // null only for the root (and nodes outside it, on request)
	orvo_node_list children; // a slice of `scene->nodes`
	orvo_mesh *mesh;
	orvo_element *light;
	orvo_element *camera;
	orvo_element *bone;
	orvo_element *attribute; // the first attached attribute element
	orvo_node *geometry_transform_helper;
	orvo_node *scale_helper;
	orvo_element_type attribute_type;
	orvo_element_list attributes;

	orvo_inherit_type inherit_type;      // as applied
	orvo_inherit_type file_inherit_type; // as the file asks
	orvo_transform transform;            // node space to parent space
	orvo_transform geometry_transform;   // geometry space to node space
	orvo_vec3 inherited_scale;
	orvo_node *inherit_scale_node;
	orvo_rotation_order rotation_order;
	orvo_vec3 euler_angles; // "Lcl Rotation" in degrees

	orvo_matrix local_matrix;
	orvo_matrix world_matrix;
	orvo_matrix geometry_matrix;
	orvo_matrix mesh_to_world; // world_matrix x geometry_matrix
	orvo_matrix unscaled_world_matrix;

	orvo_vec3 extra_translation;
	orvo_quat extra_rotation;
	double extra_scale;
	orvo_quat content_rotation;
	double content_scale;
	double translation_factor;
	orvo_mirror_axis applied_mirror_axis; // the mirror applied; ORVO_MIRROR_AXIS_NONE when none

	orvo_material_list materials;
	orvo_element *bind_pose;

	bool visibility;
	bool is_scene_root;
	bool has_geometry_transform;
	bool rotation_active;
	bool has_extra_transform;
	bool has_root_correction;
	bool is_geometry_transform_helper;
	bool is_scale_helper;
	bool compensates_child_scale;
	uint32_t node_depth;
};

// A polygon mesh (kind 2). A vertex is a shared position; an index (or
// corner) is one use of a vertex by one face. Every per-corner attribute has
// one entry per index.
struct orvo_mesh {
	orvo_element element;

	size_t num_vertices;
	size_t num_indices;
	size_t num_faces;
	size_t num_triangles;
	size_t num_edges;
	size_t max_face_triangles;
	size_t num_empty_faces;
	size_t num_point_faces;
	size_t num_line_faces;

	orvo_face_list faces;
	orvo_bool_list face_smoothing;
	orvo_uint32_list face_material;
	orvo_uint32_list face_group;
	orvo_bool_list face_hole;
	orvo_edge_list edges;
	orvo_bool_list edge_smoothing;
	orvo_real_list edge_crease;
	orvo_bool_list edge_visibility;

	orvo_uint32_list vertex_indices; // same storage as vertex_position.indices
	orvo_vec3_list vertices;      // same storage as vertex_position.values
	orvo_uint32_list vertex_first_index;

	orvo_vertex_vec3 vertex_position;
	orvo_vertex_vec3 vertex_normal;
	orvo_vertex_vec2 vertex_uv;
	orvo_vertex_vec3 vertex_tangent;
	orvo_vertex_vec3 vertex_binormal;
	orvo_vertex_vec4 vertex_color;
	orvo_vertex_real vertex_crease;

	orvo_uv_set_list uv_sets;
	orvo_color_set_list color_sets;
	orvo_material_list materials;
	orvo_face_group_list face_groups;
	orvo_mesh_part_list material_parts;
	orvo_mesh_part_list face_group_parts;
	orvo_uint32_list parts_by_usage;

	bool deformed_is_local;
	orvo_vertex_vec3 deformed_position;
	orvo_vertex_vec3 deformed_normal;

	orvo_element_list skin_deformers;
	orvo_element_list blend_deformers;
	orvo_element_list cache_deformers;
	orvo_element_list deformers;

	uint32_t preview_division_levels;
	uint32_t render_division_levels;
	uint32_t smoothness;
	uint32_t boundary_rule;

	bool winding_reversed;
	bool normals_generated;
	// `deformed_position` holds the pose that `compute_skinning` evaluated
	// (in world space unless `deformed_is_local`); otherwise it is the same
	// list as `vertex_position`. (Placed in what was padding.)
	bool is_deformed;
};

// An object of no known class: the class part of its name value, the
// object node's name (such as "Geometry") and its sub-type.
struct orvo_unknown { orvo_element element; orvo_string type_name; orvo_string super_type; orvo_string sub_type; };

// Kinds whose contents are not modelled beyond the common element part.
struct orvo_light { orvo_element element; };
struct orvo_camera { orvo_element element; };
struct orvo_bone { orvo_element element; bool is_root_bone; }; // sub-type "Root"
struct orvo_empty { orvo_element element; };
struct orvo_line_curve { orvo_element element; };
struct orvo_nurbs_curve { orvo_element element; };
struct orvo_nurbs_surface { orvo_element element; };
struct orvo_nurbs_trim_surface { orvo_element element; };
struct orvo_nurbs_trim_boundary { orvo_element element; };
struct orvo_procedural_geometry { orvo_element element; };
struct orvo_stereo_camera { orvo_element element; };
struct orvo_camera_switcher { orvo_element element; };
struct orvo_marker { orvo_element element; uint32_t marker_type; }; // 0 none, 1 FK, 2 IK effector
struct orvo_lod_group { orvo_element element; };
// How a skin combines the placements of its bones: as a weighted sum of
// matrices (linear), by blending dual quaternions (keeps volume at bent
// joints), or per vertex between the two by the skin's blend weights.
ORVO_ENUM(orvo_skinning_method) {
	ORVO_SKINNING_METHOD_LINEAR = 0,
	ORVO_SKINNING_METHOD_DUAL_QUATERNION = 1,
	ORVO_SKINNING_METHOD_BLENDED = 2,
	ORVO_SKINNING_METHOD_RIGID = 3, // as linear: each weight moves its share
};

// What the weights of a vertex mean. NORMALIZE: they are scaled to sum to
// one. ADDITIVE: each bone's weighted placement is added as it is.
// TOTAL_ONE: they are taken as they are, and what is missing to one
// follows the mesh's own node.
ORVO_ENUM(orvo_skin_link_mode) {
	ORVO_SKIN_LINK_MODE_NORMALIZE = 0,
	ORVO_SKIN_LINK_MODE_ADDITIVE = 1,
	ORVO_SKIN_LINK_MODE_TOTAL_ONE = 2,
};

// One influence of a bone (`cluster_index` into the skin's `clusters`) on
// a vertex.
struct orvo_skin_weight {
	uint32_t cluster_index;
	double weight;
};
ORVO_LIST(orvo_skin_weight_list, orvo_skin_weight);

// The influences of one vertex: `weights[weight_begin ..
// weight_begin + num_weights - 1]` of its skin; `dq_weight` is the share of
// dual-quaternion skinning for ORVO_SKINNING_METHOD_BLENDED.
struct orvo_skin_vertex {
	uint32_t weight_begin;
	uint32_t num_weights;
	double dq_weight;
};
ORVO_LIST(orvo_skin_vertex_list, orvo_skin_vertex);

// A skin (FBX "Skin" deformer, glTF skin): bones move the vertices of the
// meshes it is connected to. A vertex is placed by the sum over its
// influences of weight x bone's world matrix x cluster's
// `geometry_to_bone`; a vertex with no influence follows the mesh's node.
// `vertices` (one per mesh vertex) and `weights` are the same data as the
// clusters' lists, gathered per vertex; empty with
// `omit_skin_vertex_weights` or when the load did not read deformer data.
struct orvo_skin_deformer {
	orvo_element element;
	orvo_skinning_method skinning_method;
	orvo_skin_link_mode link_mode;
	orvo_skin_cluster_list clusters;
	orvo_skin_vertex_list vertices;
	orvo_skin_weight_list weights;
	size_t max_weights_per_vertex;
	// FBX "BlendWeights": per mesh vertex, the share of dual-quaternion
	// skinning for ORVO_SKINNING_METHOD_BLENDED (empty: none).
	orvo_real_list blend_weights;
};

// One bone of a skin (FBX "Cluster", glTF joint): the vertices it moves
// with their weights, and where it was at binding time.
struct orvo_skin_cluster {
	orvo_element element;
	orvo_node *bone_node; // null only for a link kept by `keep_broken_connections`
	// Mesh geometry to the bone's own space at binding time: FBX
	// "Transform" as the file stores it (in the bone's space), glTF's
	// inverse bind matrix; from the bind pose when the file has none:
	// the inverse of `bind_to_world` times `mesh_bind_to_world`.
	orvo_matrix geometry_to_bone;
	orvo_matrix mesh_bind_to_world; // the mesh at binding time: `bind_to_world` x `geometry_to_bone`
	orvo_matrix bind_to_world;      // the bone at binding time: FBX "TransformLink"
	orvo_uint32_list vertices;      // mesh vertex indices
	orvo_real_list weights;         // one per entry of `vertices`
	size_t num_weights;
	orvo_skin_link_mode link_mode; // FBX "Mode"; the skin follows its first cluster
	bool matrices_from_bind_pose; // a matrix the cluster lacked came from the bind pose
};

// A set of shapes (FBX "BlendShape" deformer, glTF morph targets): each
// channel moves the vertices by its shapes at the channel's weight.
// Applied before skinning.
struct orvo_blend_deformer {
	orvo_element element;
	orvo_blend_channel_list channels;
};

// One shape of a channel and the channel weight at which it applies fully.
struct orvo_blend_keyframe {
	orvo_blend_shape *shape;
	double target_weight; // 1.0 = 100 %
};
ORVO_LIST(orvo_blend_keyframe_list, orvo_blend_keyframe);

// One channel (FBX "BlendShapeChannel", glTF target): its stored weight
// (FBX "DeformPercent" / 100; glTF `node.weights` or `mesh.weights`) and its
// shapes sorted by target weight; shapes before the last are in-between
// shapes, interpolated linearly between their neighbours.
struct orvo_blend_channel {
	orvo_element element;
	double weight;
	orvo_blend_keyframe_list keyframes;
	// The weight the file stores; `weight` differs from it after a load that
	// evaluated an animation (`evaluate_animation`), which it then follows.
	double stored_weight;
};

// Offsets of some vertices (FBX "Shape" geometry, glTF morph target).
struct orvo_blend_shape {
	orvo_element element;
	size_t num_offsets;
	orvo_uint32_list offset_vertices;  // mesh vertex indices
	orvo_vec3_list position_offsets;   // one per entry of `offset_vertices`
	orvo_vec3_list normal_offsets;     // empty or one per entry
};
struct orvo_cache_deformer { orvo_element element; };
struct orvo_cache_file { orvo_element element; };
// Shading model of a material. Materials are not modelled further; the
// value tells where a material's properties come from.
ORVO_ENUM(orvo_shader_type) {
	ORVO_SHADER_UNKNOWN = 0,
	ORVO_SHADER_WAVEFRONT_MTL = 12, // properties are the statements of an MTL library
};
struct orvo_material { orvo_element element; orvo_shader_type shader_type; };
// A texture. `filename` is the file name as the file wrote it (repaired
// UTF-8), `raw_filename` the same bytes unchanged.
struct orvo_texture { orvo_element element; orvo_string filename; orvo_blob raw_filename; };
struct orvo_video { orvo_element element; };
struct orvo_shader { orvo_element element; };
struct orvo_shader_binding { orvo_element element; };
// An animation (FBX "AnimationStack", glTF animation): its layers, and the
// span of its keys in seconds (`time_end` is where the last key of its
// curves is, whatever stop time the file declares).
struct orvo_anim_stack {
	orvo_element element;
	orvo_anim_layer_list layers;
	double time_begin;
	double time_end;
};

// A layer of an animation (FBX "AnimationLayer"; glTF: one per
// animation): the animated values it holds, mixed in at `weight` (1 =
// fully).
// How a layer's values join those of the layers before it in its stack
// (FBX "BlendMode"). The first layer of a stack has nothing before it: it
// is mixed with the properties' own values by its weight, whatever its
// mode.
ORVO_ENUM(orvo_anim_blend_mode) {
	// Added to what the layers before give (scaling: multiplied), by weight.
	ORVO_ANIM_BLEND_ADDITIVE = 0,
	// Replaces what the layers before give; at a weight below one it is
	// mixed with the property's own value.
	ORVO_ANIM_BLEND_OVERRIDE = 1,
	// Replaces what the layers before give; at a weight below one it is
	// mixed with that.
	ORVO_ANIM_BLEND_OVERRIDE_PASSTHROUGH = 2,
};

struct orvo_anim_layer {
	orvo_element element;
	orvo_anim_value_list values;
	double weight;
	// FBX "BlendMode" (its default, ADDITIVE, when the file gives none);
	// glTF animations: OVERRIDE_PASSTHROUGH.
	orvo_anim_blend_mode blend_mode;
};

// How a key moves on to the next one.
ORVO_ENUM(orvo_interpolation) {
	ORVO_INTERPOLATION_CONSTANT_PREV = 0, // holds its value until the next key (glTF STEP)
	ORVO_INTERPOLATION_CONSTANT_NEXT = 1, // takes the next key's value at once
	ORVO_INTERPOLATION_LINEAR = 2,
	ORVO_INTERPOLATION_CUBIC = 3, // Bezier by the slopes and weights (glTF CUBICSPLINE: Hermite)
};

// One key of a curve: FBX slopes are value per second, weights the share
// of the segment the tangent reaches over (1/3 unless the key says).
struct orvo_keyframe {
	double time; // seconds
	double value;
	orvo_interpolation interpolation;
	double left_slope;
	double right_slope;
	double left_weight;
	double right_weight;
};
ORVO_LIST(orvo_keyframe_list, orvo_keyframe);

// What an animated value drives.
ORVO_ENUM(orvo_anim_target) {
	ORVO_ANIM_TARGET_OTHER = 0,       // a property not evaluated (see `target_prop`)
	ORVO_ANIM_TARGET_TRANSLATION = 1, // "Lcl Translation" of a node
	ORVO_ANIM_TARGET_ROTATION = 2,    // "Lcl Rotation" (Euler degrees); glTF: a quaternion
	ORVO_ANIM_TARGET_SCALING = 3,     // "Lcl Scaling"
	ORVO_ANIM_TARGET_DEFORM_PERCENT = 4, // "DeformPercent" of a blend-shape channel
	ORVO_ANIM_TARGET_MORPH_WEIGHTS = 5,  // glTF "weights": the target weights of a node's mesh
};

// glTF samplers: `times` in seconds, `values` `components` reals per key
// (three per key for CUBICSPLINE: in-tangent, value, out-tangent).
struct orvo_anim_sampler {
	orvo_real_list times;
	orvo_real_list values;
	uint32_t components;
	orvo_interpolation interpolation;
};

// An animated value (FBX "AnimationCurveNode", glTF channel): up to three
// curves (one per component; null: the component keeps `default_value`)
// or a glTF sampler, and the element and property it drives.
// `default_value`: the value of each component when no curve drives it (set
// by files of version 5999 and below, whose models take their placement
// from it).
struct orvo_anim_value {
	orvo_element element;
	orvo_vec3 default_value;
	orvo_anim_curve *curves[3];
	orvo_anim_sampler sampler;
	orvo_element *target; // null when it drives nothing the scene has
	orvo_string target_prop;
	orvo_anim_target target_kind;
};

// One animation curve (FBX "AnimationCurve"): keys in time order.
struct orvo_anim_curve {
	orvo_element element;
	orvo_keyframe_list keyframes;
};
struct orvo_display_layer { orvo_element element; };
struct orvo_selection_set { orvo_element element; };
struct orvo_selection_node { orvo_element element; };
struct orvo_character { orvo_element element; };
struct orvo_constraint { orvo_element element; };
struct orvo_audio_layer { orvo_element element; };
struct orvo_audio_clip { orvo_element element; };
// Where one node was when the pose was taken.
struct orvo_bone_pose {
	orvo_node *bone_node;
	orvo_matrix bone_to_world;
};
ORVO_LIST(orvo_bone_pose_list, orvo_bone_pose);

// A stored pose (FBX "Pose"); a bind pose gives the placement at binding
// time of the nodes whose clusters lack their matrices.
struct orvo_pose {
	orvo_element element;
	bool is_bind_pose;
	orvo_bone_pose_list bone_poses;
};
struct orvo_metadata_object { orvo_element element; };

// The default animation of a scene (animation is not modelled further).
struct orvo_anim {
	double time_begin;
	double time_end;
};

ORVO_ENUM(orvo_exporter) {
	ORVO_EXPORTER_UNKNOWN = 0,
	ORVO_EXPORTER_FBX_SDK = 1,
	ORVO_EXPORTER_BLENDER_BINARY = 2,
	ORVO_EXPORTER_BLENDER_ASCII = 3,
	ORVO_EXPORTER_MOTION_BUILDER = 4,
	ORVO_EXPORTER_ORVO_WRITE = 5,
};

struct orvo_application {
	orvo_string vendor;
	orvo_string name;
	orvo_string version;
};

ORVO_ENUM(orvo_thumbnail_format) {
	ORVO_THUMBNAIL_FORMAT_UNKNOWN = 0,
	ORVO_THUMBNAIL_FORMAT_RGB_24 = 1,
	ORVO_THUMBNAIL_FORMAT_RGBA_32 = 2,
};

struct orvo_thumbnail {
	orvo_props props;
	uint32_t width;
	uint32_t height;
	orvo_thumbnail_format format;
	orvo_blob data;
};

// File-level facts of a load.
struct orvo_metadata {
	orvo_warning_list warning_list;
	bool warning_kinds_seen[ORVO_WARN_KIND_COUNT];

	bool ascii;      // ASCII FBX
	bool big_endian; // binary FBX stored big-endian
	uint32_t version; // FBX file version (7400 = 7.4)
	orvo_file_format file_format;
	bool may_contain_no_index; // index lists may hold 0xFFFFFFFF
	bool may_contain_unsafe;   // unsafe option values were permitted
	bool skipped_geometry;
	bool skipped_animation;
	bool skipped_embedded_data;
	bool skipped_vertex_attributes; // `skip_vertex_attributes`; placed in what was padding

	orvo_string creator;
	orvo_exporter exporter;
	uint32_t exporter_version;
	orvo_props scene_props;
	orvo_thumbnail thumbnail;
	orvo_application original_application;
	orvo_application last_saved_application;
	int64_t ktime_second;

	orvo_string source_file;
	orvo_blob source_file_raw;
	orvo_string source_folder;
	orvo_blob source_folder_raw;
	orvo_string document_url;

	size_t max_face_triangles;
	// Copies of the load options of the same names.
	orvo_axis_conversion_mode axis_conversion_mode;
	orvo_geometry_offset_mode geometry_offset_mode;
	orvo_inherit_mode_policy inherit_mode_policy;
	orvo_pivot_mode pivot_mode;
	orvo_mirror_axis mirror_axis;
	orvo_quat root_correction_rotation;
	double root_correction_scale;
	orvo_mirror_axis applied_mirror_axis; // the mirror applied; ORVO_MIRROR_AXIS_NONE when none
	double geometry_scale_factor;
};

// Scene settings, from the FBX "GlobalSettings" (or the OBJ load options).
struct orvo_scene_settings {
	orvo_props props;
	orvo_axis_set file_axes;
	double meters_per_unit; // 0.01 for centimetres; 0 when unknown
	double frame_rate;
	orvo_vec3 ambient_color;
	orvo_string default_camera;
	uint32_t time_mode;
	uint32_t time_protocol;
	uint32_t snap_on_frame_mode;
	orvo_axis_code original_up_axis;
	double original_meters_per_unit;
};

struct orvo_name_element {
	orvo_string name;
	orvo_element_type type;
	uint32_t internal_key;
	orvo_element *element;
};
ORVO_LIST(orvo_name_element_list, orvo_name_element);

// A loaded scene. Read-only; release with `orvo_free_scene`.
struct orvo_scene {
	orvo_metadata metadata;
	orvo_scene_settings file_settings;
	orvo_node *root_node; // also nodes[0]
	orvo_anim *default_anim;

	// One list per element kind, in kind order; index = `typed_id`.
	orvo_unknown_list unknowns;
	orvo_node_list nodes; // parents before children, by depth
	orvo_mesh_list meshes;
	orvo_light_list lights;
	orvo_camera_list cameras;
	orvo_bone_list bones;
	orvo_empty_list empties;
	orvo_line_curve_list line_curves;
	orvo_nurbs_curve_list nurbs_curves;
	orvo_nurbs_surface_list nurbs_surfaces;
	orvo_nurbs_trim_surface_list nurbs_trim_surfaces;
	orvo_nurbs_trim_boundary_list nurbs_trim_boundaries;
	orvo_procedural_geometry_list procedural_geometries;
	orvo_stereo_camera_list stereo_cameras;
	orvo_camera_switcher_list camera_switchers;
	orvo_marker_list markers;
	orvo_lod_group_list lod_groups;
	orvo_skin_deformer_list skin_deformers;
	orvo_skin_cluster_list skin_clusters;
	orvo_blend_deformer_list blend_deformers;
	orvo_blend_channel_list blend_channels;
	orvo_blend_shape_list blend_shapes;
	orvo_cache_deformer_list cache_deformers;
	orvo_cache_file_list cache_files;
	orvo_material_list materials;
	orvo_texture_list textures;
	orvo_video_list videos;
	orvo_shader_list shaders;
	orvo_shader_binding_list shader_bindings;
	orvo_anim_stack_list anim_stacks;
	orvo_anim_layer_list anim_layers;
	orvo_anim_value_list anim_values;
	orvo_anim_curve_list anim_curves;
	orvo_display_layer_list display_layers;
	orvo_selection_set_list selection_sets;
	orvo_selection_node_list selection_nodes;
	orvo_character_list characters;
	orvo_constraint_list constraints;
	orvo_audio_layer_list audio_layers;
	orvo_audio_clip_list audio_clips;
	orvo_pose_list poses;
	orvo_metadata_object_list metadata_objects;

	orvo_element_list elements; // index = `element_id`
	void *dom_root; // retained document tree, or null
	orvo_name_element_list name_table;
};

// The scene list of kind `type`, viewed as element pointers.
ORVO_API orvo_element_list orvo_scene_elements_of_type(const orvo_scene *scene, orvo_element_type type);

// Checked casts: the argument when it is non-null and of that kind, else null.
ORVO_API orvo_unknown *orvo_as_unknown(const orvo_element *element);
ORVO_API orvo_node *orvo_as_node(const orvo_element *element);
ORVO_API orvo_mesh *orvo_as_mesh(const orvo_element *element);
ORVO_API orvo_light *orvo_as_light(const orvo_element *element);
ORVO_API orvo_camera *orvo_as_camera(const orvo_element *element);
ORVO_API orvo_bone *orvo_as_bone(const orvo_element *element);
ORVO_API orvo_empty *orvo_as_empty(const orvo_element *element);
ORVO_API orvo_line_curve *orvo_as_line_curve(const orvo_element *element);
ORVO_API orvo_nurbs_curve *orvo_as_nurbs_curve(const orvo_element *element);
ORVO_API orvo_nurbs_surface *orvo_as_nurbs_surface(const orvo_element *element);
ORVO_API orvo_nurbs_trim_surface *orvo_as_nurbs_trim_surface(const orvo_element *element);
ORVO_API orvo_nurbs_trim_boundary *orvo_as_nurbs_trim_boundary(const orvo_element *element);
ORVO_API orvo_procedural_geometry *orvo_as_procedural_geometry(const orvo_element *element);
ORVO_API orvo_stereo_camera *orvo_as_stereo_camera(const orvo_element *element);
ORVO_API orvo_camera_switcher *orvo_as_camera_switcher(const orvo_element *element);
ORVO_API orvo_marker *orvo_as_marker(const orvo_element *element);
ORVO_API orvo_lod_group *orvo_as_lod_group(const orvo_element *element);
ORVO_API orvo_skin_deformer *orvo_as_skin_deformer(const orvo_element *element);
ORVO_API orvo_skin_cluster *orvo_as_skin_cluster(const orvo_element *element);
ORVO_API orvo_blend_deformer *orvo_as_blend_deformer(const orvo_element *element);
ORVO_API orvo_blend_channel *orvo_as_blend_channel(const orvo_element *element);
ORVO_API orvo_blend_shape *orvo_as_blend_shape(const orvo_element *element);
ORVO_API orvo_cache_deformer *orvo_as_cache_deformer(const orvo_element *element);
ORVO_API orvo_cache_file *orvo_as_cache_file(const orvo_element *element);
ORVO_API orvo_material *orvo_as_material(const orvo_element *element);
ORVO_API orvo_texture *orvo_as_texture(const orvo_element *element);
ORVO_API orvo_video *orvo_as_video(const orvo_element *element);
ORVO_API orvo_shader *orvo_as_shader(const orvo_element *element);
ORVO_API orvo_shader_binding *orvo_as_shader_binding(const orvo_element *element);
ORVO_API orvo_anim_stack *orvo_as_anim_stack(const orvo_element *element);
ORVO_API orvo_anim_layer *orvo_as_anim_layer(const orvo_element *element);
ORVO_API orvo_anim_value *orvo_as_anim_value(const orvo_element *element);
ORVO_API orvo_anim_curve *orvo_as_anim_curve(const orvo_element *element);
ORVO_API orvo_display_layer *orvo_as_display_layer(const orvo_element *element);
ORVO_API orvo_selection_set *orvo_as_selection_set(const orvo_element *element);
ORVO_API orvo_selection_node *orvo_as_selection_node(const orvo_element *element);
ORVO_API orvo_character *orvo_as_character(const orvo_element *element);
ORVO_API orvo_constraint *orvo_as_constraint(const orvo_element *element);
ORVO_API orvo_audio_layer *orvo_as_audio_layer(const orvo_element *element);
ORVO_API orvo_audio_clip *orvo_as_audio_clip(const orvo_element *element);
ORVO_API orvo_pose *orvo_as_pose(const orvo_element *element);
ORVO_API orvo_metadata_object *orvo_as_metadata_object(const orvo_element *element);

// ---------------------------------------------------------------------------
// Loading and releasing scenes
// ---------------------------------------------------------------------------

// Every load takes optional options (null = all defaults; a record must be
// zero-filled first) and an optional error record (null = no report). It
// returns a finished scene holding one reference and clears `error`, or
// returns null and fills `error`; a failed load leaves no memory behind
// and never returns a half-built scene. The caller owns the returned scene
// and releases it with `orvo_free_scene`. Loads keep no state between
// calls, so separate loads may run on different threads at once.

// `path` is NUL-terminated UTF-8 (`orvo_load_file_len`: `path_len` bytes,
// SIZE_MAX = NUL-terminated). The file is opened through `on_open_file`.
ORVO_API orvo_scene *orvo_load_file(const char *path, const orvo_load_options *options, orvo_error *error);
ORVO_API orvo_scene *orvo_load_file_len(const char *path, size_t path_len, const orvo_load_options *options,
                               orvo_error *error);
// The block is read in place; it must stay alive during the call.
ORVO_API orvo_scene *orvo_load_memory(const void *data, size_t data_size, const orvo_load_options *options,
                             orvo_error *error);
// The load takes over the stream: its `close` is called before the load
// returns, whether it succeeds or not.
ORVO_API orvo_scene *orvo_load_stream(const orvo_stream *stream, const orvo_load_options *options, orvo_error *error);
// `prefix` holds bytes already read from the stream; they are consumed
// first. The prefix stays the caller's.
ORVO_API orvo_scene *orvo_load_stream_prefix(const orvo_stream *stream, const void *prefix, size_t prefix_size,
                                    const orvo_load_options *options, orvo_error *error);
// Reads an open FILE; the file is not closed. A null file returns null and
// leaves `error` untouched.
ORVO_API orvo_scene *orvo_load_stdio(FILE *file, const orvo_load_options *options, orvo_error *error);
ORVO_API orvo_scene *orvo_load_stdio_prefix(FILE *file, const void *prefix, size_t prefix_size,
                                   const orvo_load_options *options, orvo_error *error);

// How `orvo_evaluate_scene` poses a scene. A zero-filled record asks for
// the static pose: node transforms from their properties, skins and blend
// shapes at their stored weights.
struct orvo_evaluate_options {
	uint32_t _begin_zero; // guard word: must be 0
	orvo_allocator_settings temp_memory;   // memory that dies with the call; "temp" in error details
	orvo_allocator_settings result_memory; // the new scene's own memory; "result" in error details
	// Worker threads for the deformation, as for a load.
	orvo_worker_pool_settings worker_pool;
	// A moment of an animation, chosen and timed as by the load options of
	// the same names (an unknown one fails with "Unknown animation").
	bool evaluate_animation;
	double animation_time;
	bool animation_time_in_frames;
	bool animation_linear_keys;
	uint32_t animation_index;
	orvo_string animation_name;
	// Nodes only: meshes keep `scene`'s deformed positions, if any.
	bool skip_deformers;
	uint32_t _end_zero; // guard word: must be 0
};

// Evaluates `scene` at a moment (or in its static pose) into a new scene,
// as the load options `evaluate_animation` and `compute_skinning` pose it
// during a load: the same transforms and positions, to the last bit. The
// new scene has its own scene record, nodes and meshes; its nodes carry
// the posed transforms and matrices, and its meshes the deformed
// positions (`deformed_position`, `is_deformed`; in world space unless
// `deformed_is_local`) and normals (`deformed_normal`, where kept). Every other element (deformers, clusters, blend
// channels, materials, animations ...) is `scene`'s own, shared: their
// links to nodes and meshes lead to `scene`'s, unposed. Skins move
// vertices only when `scene` holds their weights (loaded with
// `compute_skinning` or `read_deformers`). The new scene holds a
// reference to `scene`, so either may be freed first; release it with
// `orvo_free_scene`. Returns null and fills `error` on failure (`scene`
// null: "Bad argument").
ORVO_API orvo_scene *orvo_evaluate_scene(const orvo_scene *scene, const orvo_evaluate_options *options,
                                         orvo_error *error);

// Drops one reference; the last one releases the scene's memory. Null is
// ignored.
ORVO_API void orvo_free_scene(orvo_scene *scene);
// Adds one reference. Null is ignored.
ORVO_API void orvo_retain_scene(orvo_scene *scene);

// The work of one task of a worker pool (`orvo_worker_pool_settings`): a
// pool's thread calls it once for each index its `run_fn` was given, with
// the `ctx` and `group` given there. Safe to call from any thread; returns
// at once when the loading thread has already taken the task.
ORVO_API void orvo_run_worker_task(void *ctx, uint32_t group, uint32_t index);

// ---------------------------------------------------------------------------
// Math
// ---------------------------------------------------------------------------

ORVO_API orvo_vec3 orvo_transform_position(const orvo_matrix *m, orvo_vec3 point);
ORVO_API orvo_vec3 orvo_transform_direction(const orvo_matrix *m, orvo_vec3 vector);
// a x b: applies b first, then a.
ORVO_API orvo_matrix orvo_matrix_mul(const orvo_matrix *a, const orvo_matrix *b);
ORVO_API double orvo_matrix_determinant(const orvo_matrix *m);
// The all-zero matrix when |determinant| is not above 2^-511.
ORVO_API orvo_matrix orvo_matrix_invert(const orvo_matrix *m);
ORVO_API orvo_matrix orvo_transform_to_matrix(const orvo_transform *t);
ORVO_API orvo_transform orvo_matrix_to_transform(const orvo_matrix *m);
ORVO_API orvo_matrix orvo_matrix_for_normals(const orvo_matrix *m);
ORVO_API orvo_quat orvo_euler_to_quat(orvo_vec3 angles, orvo_rotation_order order);
ORVO_API orvo_quat orvo_quat_mul(orvo_quat a, orvo_quat b);
ORVO_API orvo_vec3 orvo_quat_rotate_vec3(orvo_quat q, orvo_vec3 v);

// ---------------------------------------------------------------------------
// Geometry queries
// ---------------------------------------------------------------------------

// Splits `face` into triangles written to `indices` (capacity `num_indices`
// entries, at least 3 * (corners - 2)) as indices of the mesh's index space.
// Returns the number of triangles: corners - 2, or 0 for fewer than 3.
ORVO_API uint32_t orvo_triangulate_face(uint32_t *indices, size_t num_indices, const orvo_mesh *mesh, orvo_face face);
ORVO_API uint32_t orvo_catch_triangulate_face(orvo_panic_record *panic, uint32_t *indices, size_t num_indices,
                                     const orvo_mesh *mesh, orvo_face face);
// The work on one face is bounded by a constant times n log n for n
// corners: a face that folds onto itself (coincident corners, laps without
// a clear ear) has its remaining corners cut as a fan instead, which
// `orvo_catch_triangulate_face_fan` reports in `*cut_as_fan` (optional), so
// that a caller can warn that the face's triangles may overlap.
ORVO_API uint32_t orvo_catch_triangulate_face_fan(orvo_panic_record *panic, uint32_t *indices, size_t num_indices,
                                         const orvo_mesh *mesh, orvo_face face, bool *cut_as_fan);
// The face normal scaled by twice the face area (not normalised).
ORVO_API orvo_vec3 orvo_get_weighted_face_normal(const orvo_vertex_vec3 *positions, orvo_face face);
ORVO_API orvo_vec3 orvo_catch_get_weighted_face_normal(orvo_panic_record *panic, const orvo_vertex_vec3 *positions,
                                              orvo_face face);

#ifdef __cplusplus
} // extern "C"
#endif

#endif // ORVO_ORVO_H
