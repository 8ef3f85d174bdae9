// orvo: a scene-loading library for FBX (binary and ASCII, every version)
// and Wavefront OBJ/MTL files.
//
// A load reads one model file into an `orvo_scene`: a read-only tree of
// plain records (nodes, meshes and the other element kinds) that lives in a
// memory arena of its own. Loads never throw; a failed load returns null and
// fills an `orvo_error` record. Scenes are released by reference count with
// `orvo_free_scene`.
//
// Conventions of this header:
// - Texts are `orvo_string`: UTF-8, NUL-terminated, never a null pointer
//   (the empty text points at a shared empty string).
// - Lists are `orvo_list<T>`: a `data` pointer and a `count`. Lists of a
//   scene never own their storage individually; everything is released
//   together with the scene.
// - Counts and sizes are unsigned 64-bit (`size_t` on the supported
//   targets).
// - Option records are zero-filled by the caller: zero always means the
//   default.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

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

// A typed list: `count` items at `data`.
template <typename T> struct orvo_list {
	T *data;
	size_t count;

	T &operator[](size_t index) const { return data[index]; }
	T *begin() const { return data; }
	T *end() const { return data + count; }
};

struct orvo_vec2 {
	double x, y;
};

struct orvo_vec3 {
	double x, y, z;
};

struct orvo_vec4 {
	double x, y, z, w;
};

// Rotation quaternion; `w` is the scalar part, identity is (0, 0, 0, 1).
struct orvo_quat {
	double x, y, z, w;
};

// Affine 3x4 matrix stored column by column: the images of the x, y and z
// axes, then the translation. The digits of a field name are its row and
// column. A point p maps to
// (m00 px + m01 py + m02 pz + m03, m10 px + ..., m20 px + ...).
struct orvo_matrix {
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
enum orvo_axis_code : uint32_t {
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

extern const orvo_axis_set orvo_axes_right_handed_y_up; // +X, +Y, +Z
extern const orvo_axis_set orvo_axes_left_handed_y_up;  // +X, +Y, -Z
extern const orvo_axis_set orvo_axes_right_handed_z_up; // +X, +Z, -Y
extern const orvo_axis_set orvo_axes_left_handed_z_up;  // +X, +Z, +Y

// True when every code is at most 5 and the three name different
// coordinates. The all-zero set is not valid.
bool orvo_coordinate_axes_valid(orvo_axis_set axes);

// ---------------------------------------------------------------------------
// Errors, warnings and panics
// ---------------------------------------------------------------------------

// Library version 0.23.0 as major * 1000000 + minor * 1000 + patch.
extern const uint32_t orvo_source_version;

enum orvo_error_code : uint32_t {
	ORVO_ERROR_NONE = 0,
	ORVO_ERROR_UNKNOWN = 1,
	ORVO_ERROR_FILE_NOT_FOUND = 2,
	ORVO_ERROR_EMPTY_FILE = 3,
	ORVO_ERROR_EXTERNAL_FILE_NOT_FOUND = 4,
	ORVO_ERROR_OUT_OF_MEMORY = 5,
	ORVO_ERROR_MEMORY_LIMIT = 6,
	ORVO_ERROR_ALLOCATION_LIMIT = 7,
	ORVO_ERROR_TRUNCATED_FILE = 8,
	ORVO_ERROR_IO = 9,
	ORVO_ERROR_CANCELLED = 10,
	ORVO_ERROR_UNRECOGNIZED_FILE_FORMAT = 11,
	ORVO_ERROR_UNINITIALIZED_OPTIONS = 12,
	ORVO_ERROR_ZERO_VERTEX_SIZE = 13,
	ORVO_ERROR_TRUNCATED_VERTEX_STREAM = 14,
	ORVO_ERROR_INVALID_UTF8 = 15,
	ORVO_ERROR_FEATURE_DISABLED = 16,
	ORVO_ERROR_BAD_NURBS = 17,
	ORVO_ERROR_BAD_INDEX = 18,
	ORVO_ERROR_NODE_DEPTH_LIMIT = 19,
	ORVO_ERROR_THREADED_ASCII_PARSE = 20,
	ORVO_ERROR_UNSAFE_OPTIONS = 21,
	ORVO_ERROR_DUPLICATE_OVERRIDE = 22,
	ORVO_ERROR_UNSUPPORTED_VERSION = 23,
};

// Where a failure passed through. The loader records no frames today; the
// record keeps room for eight.
struct orvo_error_frame {
	uint32_t line_number;
	orvo_string function_name;
	orvo_string message;
};

// The error record of a failed load. `message` points into constant data;
// `detail` is a NUL-terminated, valid UTF-8 text (a file name, an index, a
// version, an allocator name) of `detail_length` bytes.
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
size_t orvo_format_error(char *buffer, size_t buffer_size, const orvo_error *error);

enum orvo_warning_kind : uint32_t {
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
	ORVO_WARN_KIND_COUNT = 15,
};

// A problem that did not stop the load.
struct orvo_warning {
	orvo_warning_kind kind;
	orvo_string text;     // at most 255 bytes, valid UTF-8
	uint32_t element_id;  // the element concerned, 0xFFFFFFFF = none
	size_t repeat_count;  // how often it was raised in a row, at least 1
};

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

// Worker threads for decoding large arrays (not used by the converter).
struct orvo_worker_pool_settings {
	uint32_t (*init_fn)(void *user, size_t *num_tasks);
	void (*run_fn)(void *user, void *ctx, uint32_t group, uint32_t start, uint32_t count);
	void (*wait_fn)(void *user, void *ctx, uint32_t group, uint32_t max_index);
	void (*free_fn)(void *user);
	void *user;
	size_t num_tasks;    // 0 = 2048
	size_t memory_limit; // 0 = 33554432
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

enum orvo_open_file_type : uint32_t {
	ORVO_OPEN_MAIN_MODEL = 0,
	ORVO_OPEN_GEOMETRY_CACHE = 1,
	ORVO_OPEN_OBJ_MTL = 2,
};

struct orvo_open_file_context_data;
typedef orvo_open_file_context_data *orvo_open_file_context;

struct orvo_open_file_info {
	orvo_open_file_context context; // allocate through this, counted by the load
	orvo_string original_filename;  // the name as the referring file wrote it
	orvo_open_file_type type;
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

enum orvo_progress_result : uint32_t {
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

// Opens a file by UTF-8 path (length SIZE_MAX = NUL-terminated) with the
// built-in opener. Fills `error` on failure.
bool orvo_open_file(orvo_stream *stream, const char *path, size_t path_len, orvo_error *error);

// The default `on_open_file`: the built-in opener, allocating through the
// info's context.
bool orvo_default_open_file(void *user, orvo_stream *stream, const char *path, size_t path_len,
                            const orvo_open_file_info *info);

// A stream over a memory block, copied unless `options->no_copy` is set.
bool orvo_open_memory(orvo_stream *stream, const void *data, size_t data_size,
                      const orvo_open_memory_options *options, orvo_error *error);

// ---------------------------------------------------------------------------
// Load options
// ---------------------------------------------------------------------------

enum orvo_file_format : uint32_t {
	ORVO_FILE_FORMAT_UNKNOWN = 0,
	ORVO_FILE_FORMAT_FBX = 1,
	ORVO_FILE_FORMAT_OBJ = 2,
	ORVO_FILE_FORMAT_MTL = 3,
};

enum orvo_index_error_handling : uint32_t {
	ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST = 0, // use the last valid index, warn "Clamped index"
	ORVO_INDEX_ERROR_HANDLING_MARK_INVALID = 1,  // use 0xFFFFFFFF
	ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING = 2, // fail with "Bad index"
	ORVO_INDEX_ERROR_HANDLING_KEEP_UNCHECKED = 3, // unsafe: needs `permit_unsafe`
};

enum orvo_utf8_error_handling : uint32_t {
	ORVO_UTF8_REPLACE_WITH_FFFD = 0,
	ORVO_UTF8_REPLACE_WITH_UNDERSCORE = 1,
	ORVO_UTF8_REPLACE_WITH_QUESTION = 2,
	ORVO_UTF8_DROP = 3,
	ORVO_UTF8_FAIL = 4,
	ORVO_UTF8_KEEP_UNSAFE = 5, // unsafe: needs `permit_unsafe`
};

// The load-options record. Fill it with zeros and set only what you need;
// every zero field means the default. The guard words must stay 0.
// Option strings use length SIZE_MAX for NUL-terminated texts.
struct orvo_load_options {
	uint32_t _begin_zero;

	orvo_allocator_settings temp_memory;   // memory that dies with the load ("temp")
	orvo_allocator_settings result_memory; // the scene's memory ("result")
	orvo_worker_pool_settings worker_pool;

	bool skip_geometry;
	bool skip_animation;
	bool skip_embedded_data;
	bool skip_all_content; // sets the three above
	bool compute_skinning;
	bool compute_caches;
	bool read_external_files;
	bool tolerate_missing_external_files;
	bool omit_skin_vertex_weights;
	bool omit_material_parts;
	bool drop_zero_skin_weights;
	bool blender_pbr_materials;
	bool no_exporter_workarounds;
	bool strict_parsing;
	bool single_thread_ascii;
	bool permit_unsafe;
	orvo_index_error_handling index_error_handling;
	bool keep_broken_connections;
	bool permit_nodes_outside_root;
	bool permit_missing_positions;
	bool permit_empty_faces;
	bool compute_missing_normals;
	bool default_opener_for_main_file;
	char path_separator_char; // 0 = '\\'; must be printable ASCII
	uint32_t max_node_depth;  // 0 = no limit
	uint64_t progress_total_hint;
	size_t read_buffer_bytes; // 0 = 16384
	orvo_string source_name;
	orvo_blob source_name_raw;
	orvo_progress_cb on_progress;
	size_t progress_step_bytes; // 0 = 16384, SIZE_MAX = never
	orvo_open_file_cb on_open_file;

	uint32_t geometry_offset_mode;
	uint32_t inherit_mode_policy;
	uint32_t axis_conversion_mode;
	uint32_t pivot_mode;
	bool pivot_keep_empty_helpers;
	uint32_t mirror_axis;
	bool mirror_keep_winding;
	bool flip_winding;
	orvo_axis_set output_axes;        // all zero = keep the file's axes
	double output_meters_per_unit;    // 0 = keep the file's unit
	orvo_axis_set output_camera_axes;
	orvo_axis_set output_light_axes;
	orvo_string geometry_offset_helper_name;
	orvo_string scale_compensation_helper_name;
	bool renormalize_normals;
	bool renormalize_tangents;
	bool apply_root_transform;
	orvo_transform root_transform_value;
	double key_clamp_epsilon;
	orvo_utf8_error_handling utf8_error_handling;
	bool keep_vertex_w;
	bool keep_document_tree;

	orvo_file_format format_hint;
	size_t format_sniff_bytes; // 0 = 16384
	bool no_content_sniffing;
	bool no_extension_check;

	bool obj_find_mtl_by_name;
	bool obj_join_objects;
	bool obj_join_groups;
	bool obj_split_by_group;
	orvo_string obj_mtl_file;
	orvo_blob obj_mtl_bytes;
	double obj_meters_per_unit;
	orvo_axis_set obj_file_axes;

	uint32_t _end_zero;
};

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

enum orvo_prop_type : uint32_t {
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

enum orvo_prop_flags : uint32_t {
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
	union { // four views of the same doubles
		double value_real;
		orvo_vec2 value_vec2;
		orvo_vec3 value_vec3;
		orvo_vec4 value_vec4;
	};
};

// A property list sorted by (`internal_key`, name bytes), names unique.
// Lookups continue in `defaults` (the class template) when a name is
// missing.
struct orvo_props {
	orvo_list<orvo_prop> props;
	size_t num_animated;
	const orvo_props *defaults;
};

// Lookups by name bytes; each walks `defaults`. The typed getters return
// `def` when the name is absent.
const orvo_prop *orvo_find_prop_len(const orvo_props *props, const char *name, size_t name_len);
const orvo_prop *orvo_find_prop(const orvo_props *props, const char *name);
double orvo_find_real_len(const orvo_props *props, const char *name, size_t name_len, double def);
double orvo_find_real(const orvo_props *props, const char *name, double def);
orvo_vec3 orvo_find_vec3_len(const orvo_props *props, const char *name, size_t name_len, orvo_vec3 def);
orvo_vec3 orvo_find_vec3(const orvo_props *props, const char *name, orvo_vec3 def);
int64_t orvo_find_int_len(const orvo_props *props, const char *name, size_t name_len, int64_t def);
int64_t orvo_find_int(const orvo_props *props, const char *name, int64_t def);
bool orvo_find_bool_len(const orvo_props *props, const char *name, size_t name_len, bool def);
bool orvo_find_bool(const orvo_props *props, const char *name, bool def);
orvo_string orvo_find_string_len(const orvo_props *props, const char *name, size_t name_len, orvo_string def);
orvo_string orvo_find_string(const orvo_props *props, const char *name, orvo_string def);
orvo_blob orvo_find_blob_len(const orvo_props *props, const char *name, size_t name_len, orvo_blob def);
orvo_blob orvo_find_blob(const orvo_props *props, const char *name, orvo_blob def);

// ---------------------------------------------------------------------------
// Scene model
// ---------------------------------------------------------------------------

enum orvo_element_type : uint32_t {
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

struct orvo_scene;
struct orvo_element;
struct orvo_node;
struct orvo_mesh;
struct orvo_material;

// A relation between two elements. Object-to-object connections have both
// property names empty; object-to-property connections name `dst_prop`.
struct orvo_connection {
	orvo_element *src;
	orvo_element *dst;
	orvo_string src_prop;
	orvo_string dst_prop;
};

// The leading part of every element record: a pointer to any element is
// also a pointer to its `orvo_element`.
struct orvo_element {
	orvo_string name;
	orvo_props props;
	uint32_t element_id; // index in `scene->elements`
	uint32_t typed_id;   // index in the scene list of its kind
	orvo_list<orvo_node *> instance_nodes; // attributes: the nodes carrying it
	orvo_element_type type;
	orvo_list<orvo_connection> src_connections;
	orvo_list<orvo_connection> dst_connections;
	void *dom_node; // retained document node, or null
	orvo_scene *scene;
};

enum orvo_inherit_type : uint32_t {
	ORVO_INHERIT_TYPE_FULL = 0,
	ORVO_INHERIT_TYPE_NO_PARENT_SCALE = 1,
	ORVO_INHERIT_TYPE_PER_AXIS_SCALE = 2,
};

// The letters name the axes in the order their rotations are applied.
enum orvo_rotation_order : uint32_t {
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

struct orvo_edge {
	uint32_t a, b;
};

// A per-corner attribute: `indices` has one entry per mesh index and
// selects a value. `values` is preceded in memory by one zeroed value, so
// the index 0xFFFFFFFF, read as signed -1, yields zero.
template <typename T> struct orvo_vertex_attribute {
	bool present;
	orvo_list<T> values;
	orvo_list<uint32_t> indices;
	size_t value_reals; // reals per value: 1 crease, 2 UV, 3 vectors, 4 colour
	bool one_per_vertex; // indices equal the mesh's vertex_indices
	orvo_list<double> w_values; // optional fourth component per value

	// The value of mesh index `index` (which must be below indices.count).
	const T &operator[](size_t index) const { return values.data[(int32_t)indices.data[index]]; }
};

typedef orvo_vertex_attribute<double> orvo_vertex_real;
typedef orvo_vertex_attribute<orvo_vec2> orvo_vertex_vec2;
typedef orvo_vertex_attribute<orvo_vec3> orvo_vertex_vec3;
typedef orvo_vertex_attribute<orvo_vec4> orvo_vertex_vec4;

struct orvo_uv_set {
	orvo_string name;
	uint32_t index;
	orvo_vertex_vec2 vertex_uv;
	orvo_vertex_vec3 vertex_tangent;
	orvo_vertex_vec3 vertex_binormal;
};

struct orvo_color_set {
	orvo_string name;
	uint32_t index;
	orvo_vertex_vec4 vertex_color;
};

struct orvo_face_group {
	int32_t id;
	orvo_string name;
};

// The faces of a mesh that use one material (or one face group).
struct orvo_mesh_part {
	uint32_t index;
	size_t num_faces;
	size_t num_triangles;
	size_t num_empty_faces;
	size_t num_point_faces;
	size_t num_line_faces;
	orvo_list<uint32_t> face_indices;
};

// A node of the scene hierarchy (kind 1).
struct orvo_node {
	orvo_element element;

	orvo_node *parent; // null only for the root (and nodes outside it, on request)
	orvo_list<orvo_node *> children; // a slice of `scene->nodes`
	orvo_mesh *mesh;
	orvo_element *light;
	orvo_element *camera;
	orvo_element *bone;
	orvo_element *attribute; // the first attached attribute element
	orvo_node *geometry_transform_helper;
	orvo_node *scale_helper;
	orvo_element_type attribute_type;
	orvo_list<orvo_element *> attributes;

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
	uint32_t applied_mirror_axis; // 0 none, 1 x, 2 y, 3 z

	orvo_list<orvo_material *> materials;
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

	orvo_list<orvo_face> faces;
	orvo_list<bool> face_smoothing;
	orvo_list<uint32_t> face_material;
	orvo_list<uint32_t> face_group;
	orvo_list<bool> face_hole;
	orvo_list<orvo_edge> edges;
	orvo_list<bool> edge_smoothing;
	orvo_list<double> edge_crease;
	orvo_list<bool> edge_visibility;

	orvo_list<uint32_t> vertex_indices; // same storage as vertex_position.indices
	orvo_list<orvo_vec3> vertices;      // same storage as vertex_position.values
	orvo_list<uint32_t> vertex_first_index;

	orvo_vertex_vec3 vertex_position;
	orvo_vertex_vec3 vertex_normal;
	orvo_vertex_vec2 vertex_uv;
	orvo_vertex_vec3 vertex_tangent;
	orvo_vertex_vec3 vertex_binormal;
	orvo_vertex_vec4 vertex_color;
	orvo_vertex_real vertex_crease;

	orvo_list<orvo_uv_set> uv_sets;
	orvo_list<orvo_color_set> color_sets;
	orvo_list<orvo_material *> materials;
	orvo_list<orvo_face_group> face_groups;
	orvo_list<orvo_mesh_part> material_parts;
	orvo_list<orvo_mesh_part> face_group_parts;
	orvo_list<uint32_t> parts_by_usage;

	bool deformed_is_local;
	orvo_vertex_vec3 deformed_position;
	orvo_vertex_vec3 deformed_normal;

	orvo_list<orvo_element *> skin_deformers;
	orvo_list<orvo_element *> blend_deformers;
	orvo_list<orvo_element *> cache_deformers;
	orvo_list<orvo_element *> deformers;

	uint32_t preview_division_levels;
	uint32_t render_division_levels;
	uint32_t smoothness;
	uint32_t boundary_rule;

	bool winding_reversed;
	bool normals_generated;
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
struct orvo_skin_deformer { orvo_element element; };
struct orvo_skin_cluster { orvo_element element; };
struct orvo_blend_deformer { orvo_element element; };
struct orvo_blend_channel { orvo_element element; };
struct orvo_blend_shape { orvo_element element; };
struct orvo_cache_deformer { orvo_element element; };
struct orvo_cache_file { orvo_element element; };
// Shading model of a material. Materials are not modelled further; the
// value tells where a material's properties come from.
enum orvo_shader_type : uint32_t {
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
struct orvo_anim_stack { orvo_element element; };
struct orvo_anim_layer { orvo_element element; };
// `default_value`: the value of each component when no curve drives it (set
// by files of version 5999 and below, whose models take their placement
// from it).
struct orvo_anim_value { orvo_element element; orvo_vec3 default_value; };
struct orvo_anim_curve { orvo_element element; };
struct orvo_display_layer { orvo_element element; };
struct orvo_selection_set { orvo_element element; };
struct orvo_selection_node { orvo_element element; };
struct orvo_character { orvo_element element; };
struct orvo_constraint { orvo_element element; };
struct orvo_audio_layer { orvo_element element; };
struct orvo_audio_clip { orvo_element element; };
struct orvo_pose { orvo_element element; };
struct orvo_metadata_object { orvo_element element; };

// The default animation of a scene (animation is not modelled further).
struct orvo_anim {
	double time_begin;
	double time_end;
};

enum orvo_exporter : uint32_t {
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

enum orvo_thumbnail_format : uint32_t {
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
	orvo_list<orvo_warning> warning_list;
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
	uint32_t axis_conversion_mode;
	uint32_t geometry_offset_mode;
	uint32_t inherit_mode_policy;
	uint32_t pivot_mode;
	uint32_t mirror_axis;
	orvo_quat root_correction_rotation;
	double root_correction_scale;
	uint32_t applied_mirror_axis; // 0 none, 1 x, 2 y, 3 z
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

// A loaded scene. Read-only; release with `orvo_free_scene`.
struct orvo_scene {
	orvo_metadata metadata;
	orvo_scene_settings file_settings;
	orvo_node *root_node; // also nodes[0]
	orvo_anim *default_anim;

	// One list per element kind, in kind order; index = `typed_id`.
	orvo_list<orvo_unknown *> unknowns;
	orvo_list<orvo_node *> nodes; // parents before children, by depth
	orvo_list<orvo_mesh *> meshes;
	orvo_list<orvo_light *> lights;
	orvo_list<orvo_camera *> cameras;
	orvo_list<orvo_bone *> bones;
	orvo_list<orvo_empty *> empties;
	orvo_list<orvo_line_curve *> line_curves;
	orvo_list<orvo_nurbs_curve *> nurbs_curves;
	orvo_list<orvo_nurbs_surface *> nurbs_surfaces;
	orvo_list<orvo_nurbs_trim_surface *> nurbs_trim_surfaces;
	orvo_list<orvo_nurbs_trim_boundary *> nurbs_trim_boundaries;
	orvo_list<orvo_procedural_geometry *> procedural_geometries;
	orvo_list<orvo_stereo_camera *> stereo_cameras;
	orvo_list<orvo_camera_switcher *> camera_switchers;
	orvo_list<orvo_marker *> markers;
	orvo_list<orvo_lod_group *> lod_groups;
	orvo_list<orvo_skin_deformer *> skin_deformers;
	orvo_list<orvo_skin_cluster *> skin_clusters;
	orvo_list<orvo_blend_deformer *> blend_deformers;
	orvo_list<orvo_blend_channel *> blend_channels;
	orvo_list<orvo_blend_shape *> blend_shapes;
	orvo_list<orvo_cache_deformer *> cache_deformers;
	orvo_list<orvo_cache_file *> cache_files;
	orvo_list<orvo_material *> materials;
	orvo_list<orvo_texture *> textures;
	orvo_list<orvo_video *> videos;
	orvo_list<orvo_shader *> shaders;
	orvo_list<orvo_shader_binding *> shader_bindings;
	orvo_list<orvo_anim_stack *> anim_stacks;
	orvo_list<orvo_anim_layer *> anim_layers;
	orvo_list<orvo_anim_value *> anim_values;
	orvo_list<orvo_anim_curve *> anim_curves;
	orvo_list<orvo_display_layer *> display_layers;
	orvo_list<orvo_selection_set *> selection_sets;
	orvo_list<orvo_selection_node *> selection_nodes;
	orvo_list<orvo_character *> characters;
	orvo_list<orvo_constraint *> constraints;
	orvo_list<orvo_audio_layer *> audio_layers;
	orvo_list<orvo_audio_clip *> audio_clips;
	orvo_list<orvo_pose *> poses;
	orvo_list<orvo_metadata_object *> metadata_objects;

	orvo_list<orvo_element *> elements; // index = `element_id`
	void *dom_root; // retained document tree, or null
	orvo_list<orvo_name_element> name_table;
};

// The scene list of kind `type`, viewed as element pointers.
orvo_list<orvo_element *> orvo_scene_elements_of_type(const orvo_scene *scene, orvo_element_type type);

// Checked casts: the argument when it is non-null and of that kind, else null.
orvo_unknown *orvo_as_unknown(const orvo_element *element);
orvo_node *orvo_as_node(const orvo_element *element);
orvo_mesh *orvo_as_mesh(const orvo_element *element);
orvo_light *orvo_as_light(const orvo_element *element);
orvo_camera *orvo_as_camera(const orvo_element *element);
orvo_bone *orvo_as_bone(const orvo_element *element);
orvo_empty *orvo_as_empty(const orvo_element *element);
orvo_line_curve *orvo_as_line_curve(const orvo_element *element);
orvo_nurbs_curve *orvo_as_nurbs_curve(const orvo_element *element);
orvo_nurbs_surface *orvo_as_nurbs_surface(const orvo_element *element);
orvo_nurbs_trim_surface *orvo_as_nurbs_trim_surface(const orvo_element *element);
orvo_nurbs_trim_boundary *orvo_as_nurbs_trim_boundary(const orvo_element *element);
orvo_procedural_geometry *orvo_as_procedural_geometry(const orvo_element *element);
orvo_stereo_camera *orvo_as_stereo_camera(const orvo_element *element);
orvo_camera_switcher *orvo_as_camera_switcher(const orvo_element *element);
orvo_marker *orvo_as_marker(const orvo_element *element);
orvo_lod_group *orvo_as_lod_group(const orvo_element *element);
orvo_skin_deformer *orvo_as_skin_deformer(const orvo_element *element);
orvo_skin_cluster *orvo_as_skin_cluster(const orvo_element *element);
orvo_blend_deformer *orvo_as_blend_deformer(const orvo_element *element);
orvo_blend_channel *orvo_as_blend_channel(const orvo_element *element);
orvo_blend_shape *orvo_as_blend_shape(const orvo_element *element);
orvo_cache_deformer *orvo_as_cache_deformer(const orvo_element *element);
orvo_cache_file *orvo_as_cache_file(const orvo_element *element);
orvo_material *orvo_as_material(const orvo_element *element);
orvo_texture *orvo_as_texture(const orvo_element *element);
orvo_video *orvo_as_video(const orvo_element *element);
orvo_shader *orvo_as_shader(const orvo_element *element);
orvo_shader_binding *orvo_as_shader_binding(const orvo_element *element);
orvo_anim_stack *orvo_as_anim_stack(const orvo_element *element);
orvo_anim_layer *orvo_as_anim_layer(const orvo_element *element);
orvo_anim_value *orvo_as_anim_value(const orvo_element *element);
orvo_anim_curve *orvo_as_anim_curve(const orvo_element *element);
orvo_display_layer *orvo_as_display_layer(const orvo_element *element);
orvo_selection_set *orvo_as_selection_set(const orvo_element *element);
orvo_selection_node *orvo_as_selection_node(const orvo_element *element);
orvo_character *orvo_as_character(const orvo_element *element);
orvo_constraint *orvo_as_constraint(const orvo_element *element);
orvo_audio_layer *orvo_as_audio_layer(const orvo_element *element);
orvo_audio_clip *orvo_as_audio_clip(const orvo_element *element);
orvo_pose *orvo_as_pose(const orvo_element *element);
orvo_metadata_object *orvo_as_metadata_object(const orvo_element *element);

// ---------------------------------------------------------------------------
// Loading and releasing scenes
// ---------------------------------------------------------------------------

// Every load takes optional options (null = all defaults) and an optional
// error record (null = no report). It returns a finished scene holding one
// reference and clears `error`, or returns null and fills `error`.

// `path` is NUL-terminated UTF-8.
orvo_scene *orvo_load_file(const char *path, const orvo_load_options *options, orvo_error *error);
orvo_scene *orvo_load_file_len(const char *path, size_t path_len, const orvo_load_options *options,
                               orvo_error *error);
// The block is read in place; it must stay alive during the call.
orvo_scene *orvo_load_memory(const void *data, size_t data_size, const orvo_load_options *options,
                             orvo_error *error);
orvo_scene *orvo_load_stream(const orvo_stream *stream, const orvo_load_options *options, orvo_error *error);
// `prefix` holds bytes already read from the stream; they are consumed first.
orvo_scene *orvo_load_stream_prefix(const orvo_stream *stream, const void *prefix, size_t prefix_size,
                                    const orvo_load_options *options, orvo_error *error);
// Reads an open FILE; the file is not closed. A null file returns null and
// leaves `error` untouched.
orvo_scene *orvo_load_stdio(FILE *file, const orvo_load_options *options, orvo_error *error);
orvo_scene *orvo_load_stdio_prefix(FILE *file, const void *prefix, size_t prefix_size,
                                   const orvo_load_options *options, orvo_error *error);

// Drops one reference; the last one releases the scene's memory. Null is
// ignored.
void orvo_free_scene(orvo_scene *scene);
// Adds one reference. Null is ignored.
void orvo_retain_scene(orvo_scene *scene);

// ---------------------------------------------------------------------------
// Math
// ---------------------------------------------------------------------------

orvo_vec3 orvo_transform_position(const orvo_matrix *m, orvo_vec3 point);
orvo_vec3 orvo_transform_direction(const orvo_matrix *m, orvo_vec3 vector);
// a x b: applies b first, then a.
orvo_matrix orvo_matrix_mul(const orvo_matrix *a, const orvo_matrix *b);
double orvo_matrix_determinant(const orvo_matrix *m);
// The all-zero matrix when |determinant| is not above 2^-511.
orvo_matrix orvo_matrix_invert(const orvo_matrix *m);
orvo_matrix orvo_transform_to_matrix(const orvo_transform *t);
orvo_transform orvo_matrix_to_transform(const orvo_matrix *m);
orvo_matrix orvo_matrix_for_normals(const orvo_matrix *m);
orvo_quat orvo_euler_to_quat(orvo_vec3 angles, orvo_rotation_order order);
orvo_quat orvo_quat_mul(orvo_quat a, orvo_quat b);
orvo_vec3 orvo_quat_rotate_vec3(orvo_quat q, orvo_vec3 v);

// ---------------------------------------------------------------------------
// Geometry queries
// ---------------------------------------------------------------------------

// Splits `face` into triangles written to `indices` (capacity `num_indices`
// entries, at least 3 * (corners - 2)) as indices of the mesh's index space.
// Returns the number of triangles: corners - 2, or 0 for fewer than 3.
uint32_t orvo_triangulate_face(uint32_t *indices, size_t num_indices, const orvo_mesh *mesh, orvo_face face);
uint32_t orvo_catch_triangulate_face(orvo_panic_record *panic, uint32_t *indices, size_t num_indices,
                                     const orvo_mesh *mesh, orvo_face face);
// The face normal scaled by twice the face area (not normalised).
orvo_vec3 orvo_get_weighted_face_normal(const orvo_vertex_vec3 *positions, orvo_face face);
orvo_vec3 orvo_catch_get_weighted_face_normal(orvo_panic_record *panic, const orvo_vertex_vec3 *positions,
                                              orvo_face face);
