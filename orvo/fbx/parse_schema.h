// What a node is, decided from its parent's context and its name before its
// values are read: the parse state its children are read in, whether it
// carries a typed array (and where the elements go), and whether its
// strings are raw bytes. Both encodings ask these tables.
#pragma once

#include "orvo/core/string_pool.h"
#include "orvo/core/error.h"

struct orvoi_context;

// The context a node's children are parsed in.
enum orvoi_parse_state : uint8_t {
	ORVOI_PARSE_ROOT = 0,
	ORVOI_PARSE_FBX_HEADER_EXTENSION = 1,
	ORVOI_PARSE_SCENE_INFO = 2,
	ORVOI_PARSE_THUMBNAIL = 3,
	ORVOI_PARSE_DEFINITIONS = 4,
	ORVOI_PARSE_OBJECTS = 5,
	ORVOI_PARSE_CONNECTIONS = 6,
	ORVOI_PARSE_RELATIONS = 7,
	ORVOI_PARSE_TAKES = 8,
	ORVOI_PARSE_FBX_VERSION = 9,
	ORVOI_PARSE_MODEL = 10,
	ORVOI_PARSE_GEOMETRY = 11,
	ORVOI_PARSE_NODE_ATTRIBUTE = 12,
	ORVOI_PARSE_LEGACY_MODEL = 13,
	ORVOI_PARSE_LEGACY_MEDIA = 14,
	ORVOI_PARSE_LEGACY_VIDEO = 15,
	ORVOI_PARSE_LEGACY_SWITCHER = 16,
	ORVOI_PARSE_LEGACY_SCENE_PERSISTENCE = 17,
	ORVOI_PARSE_REFERENCES = 18,
	ORVOI_PARSE_REFERENCE = 19,
	ORVOI_PARSE_ANIMATION_CURVE = 20,
	ORVOI_PARSE_DEFORMER = 21,
	ORVOI_PARSE_ASSOCIATE_MODEL = 22,
	ORVOI_PARSE_LEGACY_LINK = 23,
	ORVOI_PARSE_POSE = 24,
	ORVOI_PARSE_POSE_NODE = 25,
	ORVOI_PARSE_TEXTURE = 26,
	ORVOI_PARSE_VIDEO = 27,
	ORVOI_PARSE_LAYERED_TEXTURE = 28,
	ORVOI_PARSE_SELECTION_NODE = 29,
	ORVOI_PARSE_COLLECTION = 30,
	ORVOI_PARSE_AUDIO = 31,
	ORVOI_PARSE_UNKNOWN_OBJECT = 32,
	ORVOI_PARSE_LAYER_ELEMENT_NORMAL = 33,
	ORVOI_PARSE_LAYER_ELEMENT_BINORMAL = 34,
	ORVOI_PARSE_LAYER_ELEMENT_TANGENT = 35,
	ORVOI_PARSE_LAYER_ELEMENT_UV = 36,
	ORVOI_PARSE_LAYER_ELEMENT_COLOR = 37,
	ORVOI_PARSE_LAYER_ELEMENT_VERTEX_CREASE = 38,
	ORVOI_PARSE_LAYER_ELEMENT_EDGE_CREASE = 39,
	ORVOI_PARSE_LAYER_ELEMENT_SMOOTHING = 40,
	ORVOI_PARSE_LAYER_ELEMENT_VISIBILITY = 41,
	ORVOI_PARSE_LAYER_ELEMENT_POLYGON_GROUP = 42,
	ORVOI_PARSE_LAYER_ELEMENT_HOLE = 43,
	ORVOI_PARSE_LAYER_ELEMENT_MATERIAL = 44,
	ORVOI_PARSE_LAYER_ELEMENT_OTHER = 45,
	ORVOI_PARSE_GEOMETRY_UV_INFO = 46,
	ORVOI_PARSE_SHAPE = 47,
	ORVOI_PARSE_TAKE = 48,
	ORVOI_PARSE_TAKE_OBJECT = 49,
	ORVOI_PARSE_CHANNEL = 50,
	ORVOI_PARSE_UNKNOWN = 51,
	ORVOI_PARSE_STATE_COUNT = 52,
};

// Where an array's elements are stored.
enum : uint8_t {
	ORVOI_ARRAY_IN_RESULT = 1,      // result memory: lives as long as the scene
	ORVOI_ARRAY_IN_LOAD_BUFFER = 2, // `parse_buffer`: lives until the load ends
	ORVOI_ARRAY_PAD_FRONT = 4,      // four zero elements before `data`
	ORVOI_ARRAY_EXACT_FLOAT32 = 8,  // ASCII: numbers converted bit-exact to float32
};

// The answer of `orvoi_is_array_node`: the element letter to produce ('-'
// when the content is not wanted) and the placement flags.
struct orvoi_array_info {
	char type;
	uint8_t flags;
};

// The state that the children of node `name` are parsed in.
orvoi_parse_state orvoi_update_parse_state(orvoi_parse_state parent, const char *name);
// True when node `name` in state `parent` carries an array; fills `info`.
bool orvoi_is_array_node(orvoi_context *ctx, orvoi_parse_state parent, const char *name, orvoi_array_info *info);
// True when string values of node `name` that contain bytes above 0x7F are
// kept as raw bytes instead of being validated as UTF-8.
bool orvoi_is_raw_string(orvoi_context *ctx, orvoi_parse_state parent, const char *name);

// Room for `count` elements of `type` in the memory the flags choose
// (result memory, `parse_buffer`, else `buf`), with four zeroed elements in
// front under ORVOI_ARRAY_PAD_FRONT. Null on failure (recorded).
void *orvoi_push_array_data(orvoi_context *ctx, char type, uint8_t flags, size_t count, orvoi_buf *buf);
