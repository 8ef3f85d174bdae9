// The parsed FBX node tree that both encodings produce, its lookups, and
// the on-demand streaming of the top level.
//
// The tree is never held whole: top-level nodes are parsed when a reader
// asks for one by name, and the children of the requested node are handed
// out one at a time. Node names are interned, so every lookup compares
// them by pointer with the known names.
#pragma once

#include "orvo/core/string_pool.h"
#include "orvo/core/error.h"
#include "orvo/fbx/parse_schema.h"

struct orvoi_context;

// Kinds of a value slot, two bits per slot in `orvoi_node::value_kinds`.
enum : uint16_t {
	ORVOI_VALUE_NONE = 0,   // empty or skipped slot
	ORVOI_VALUE_NUMBER = 1,
	ORVOI_VALUE_STRING = 2,
	ORVOI_VALUE_ARRAY = 3, // only as the whole `value_kinds` field
};

// At most this many values are kept per node; later ones are read past.
static constexpr uint32_t ORVOI_MAX_NODE_VALUES = 8;

// Strings whose bytes are raw data with no text form.
static constexpr uint32_t ORVOI_RAW_STRING = 0xFFFFFFFFu;

// One value. Numbers fill both `real` and `integer`; strings point at
// interned, NUL-terminated bytes. `text_length` 0 means the bytes are the
// text; `ORVOI_RAW_STRING` means they have no text form; any other value
// is the length of a repaired text stored at `data + length + 1`.
struct orvoi_value {
	union {
		struct {
			double real;
			int64_t integer;
		};
		struct {
			const char *data;
			uint32_t length;
			uint32_t text_length;
		};
	};
};

// One typed array. `type` is an element letter: 'b' bool (bytes 0 or 1),
// 'c' byte, 'i' int32, 'l' int64, 'f' float, 'd' double, 's'/'S' string
// (`orvo_string`), 'C' blob (`orvo_blob`), '-' skipped (`count` 0).
struct orvoi_value_array {
	void *data;
	size_t count;
	char type;
};

// One parsed node. Siblings are stored contiguously.
struct orvoi_node {
	const char *name; // interned
	uint32_t num_children;
	uint8_t name_len;
	uint16_t value_kinds; // two bits per slot, or ORVOI_VALUE_ARRAY
	orvoi_node *children;
	union {
		orvoi_value *values;     // up to eight slots
		orvoi_value_array *array; // when `value_kinds` is ORVOI_VALUE_ARRAY
	};
};

// A list of unsigned 32-bit values viewed in place.
struct orvoi_uint32_list {
	uint32_t *data;
	size_t count;
};

// The kind of value slot `index` of `node`.
inline uint32_t orvoi_value_kind(const orvoi_node *node, size_t index)
{
	if (node->value_kinds == ORVOI_VALUE_ARRAY || index >= ORVOI_MAX_NODE_VALUES) return ORVOI_VALUE_NONE;
	return (node->value_kinds >> (2 * index)) & 3u;
}

// Element size of an array letter ('r' is a real, 8 bytes); 1 for any
// letter not in the table.
size_t orvoi_array_type_size(char type);

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

// First child named `name` (an interned pointer), or null.
orvoi_node *orvoi_find_child(size_t num_children, orvoi_node *children, const char *name);
// The node's array when its type is `type` ('r' matches 'd', '?' any), or null.
orvoi_value_array *orvoi_get_array(const orvoi_node *node, char type);
orvoi_value_array *orvoi_find_array(size_t num_children, orvoi_node *children, const char *name, char type);
// The named child's 'i' array as unsigned values; false when there is none.
bool orvoi_find_uint32_list(orvoi_uint32_list *list, size_t num_children, orvoi_node *children, const char *name);
// The named array cut or padded to `min_count` elements. A shorter array is
// copied to result memory and padded by repeating its last element, with
// the warning "Truncated array: %s"; a missing one only warns "Missing
// geometry data: %s" and leaves the outputs alone. False on failure.
bool orvoi_read_truncated_array(orvoi_context *ctx, void **data, size_t *count, size_t num_children,
                                orvoi_node *children, const char *name, char type, size_t min_count);

// ---------------------------------------------------------------------------
// Parsing one node (binary_reader.cpp, ascii_reader.cpp)
// ---------------------------------------------------------------------------

// Reads the file header of either encoding: sets `from_ascii`, `version`,
// `version_known` and `file_big_endian`.
bool orvoi_begin_parse(orvoi_context *ctx);

// The parse-one-node contract. At the end of the current list sets `*end`
// and pushes nothing. Otherwise pushes one `orvoi_node` onto
// `ctx->fbx.node_stack` (the caller pops it), with its values or array in
// `buf`. `recursive` also parses all children into `buf`; otherwise the
// input is left at the first child and `ctx->fbx.has_children` tells
// whether there are any.
bool orvoi_parse_node(orvoi_context *ctx, uint32_t depth, orvoi_parse_state parent_state, bool *end, orvoi_buf *buf,
                      bool recursive);
bool orvoi_binary_parse_node(orvoi_context *ctx, uint32_t depth, orvoi_parse_state parent_state, bool *end, orvoi_buf *buf,
                             bool recursive);
bool orvoi_ascii_parse_node(orvoi_context *ctx, uint32_t depth, orvoi_parse_state parent_state, bool *end, orvoi_buf *buf,
                            bool recursive);
// ASCII start-up, called by `orvoi_begin_parse` once the input is known
// not to be binary: prepares the text reader over the buffered bytes and
// reads the first token. Sets `version` when the file's version comment
// names one (0 otherwise).
bool orvoi_ascii_begin_parse(orvoi_context *ctx);

// ---------------------------------------------------------------------------
// Top-level streaming (node_tree.cpp)
// ---------------------------------------------------------------------------

// Makes the first top-level node named `name` the current `top_node`, or
// sets it to null when there is none. Null `name` parses to the end of the
// top level.
bool orvoi_parse_toplevel(orvoi_context *ctx, const char *name);
// The next child of `top_node` in `*node`, or null when there are no more.
// With `buf` the child and its descendants live there; without, they are
// valid only until the next call.
bool orvoi_parse_toplevel_child(orvoi_context *ctx, orvoi_node **node, orvoi_buf *buf);
// Files of the older layout: parses the next whole top-level node and makes
// it `top_node`, or sets `top_node` to null and `top_nodes_done` at the end.
bool orvoi_parse_legacy_toplevel(orvoi_context *ctx);

// Interns the bytes of a string value: pure ASCII as text, `raw` bytes
// unchecked (marked `ORVOI_RAW_STRING`), anything else validated with a
// repaired text form when invalid. `length` must be below 2^32.
bool orvoi_intern_value_string(orvoi_context *ctx, orvoi_value *value, const char *data, size_t length, bool raw);

// ---------------------------------------------------------------------------
// Retained document tree (only with `keep_document_tree`)
// ---------------------------------------------------------------------------

enum orvoi_dom_value_type : uint32_t {
	ORVOI_DOM_VALUE_NUMBER = 0,
	ORVOI_DOM_VALUE_STRING = 1,
	ORVOI_DOM_VALUE_ARRAY_U8 = 2,  // 'b' and 'c'
	ORVOI_DOM_VALUE_ARRAY_I32 = 3, // 'i'
	ORVOI_DOM_VALUE_ARRAY_I64 = 4, // 'l'
	ORVOI_DOM_VALUE_ARRAY_F32 = 5, // 'f'
	ORVOI_DOM_VALUE_ARRAY_F64 = 6, // 'd'
	ORVOI_DOM_VALUE_ARRAY_BLOB = 7, // 's', 'S' and 'C'
	ORVOI_DOM_VALUE_ARRAY_IGNORED = 8, // '-'
};

// A value of the retained tree. Numbers fill `value_int` and
// `value_float`; strings `value_str` (empty for raw-only bytes) and
// `value_blob`; arrays `array_data` and `array_count` (elements of the
// kind's type; `orvo_blob` records for the blob kind).
struct orvoi_dom_value {
	orvoi_dom_value_type type;
	orvo_string value_str;
	orvo_blob value_blob;
	int64_t value_int;
	double value_float;
	const void *array_data;
	size_t array_count;
};

// A node of the retained tree, in result memory. The root has an empty
// name and the top-level nodes as children.
struct orvoi_dom_node {
	orvo_string name;
	orvo_list<orvoi_dom_node *> children;
	orvo_list<orvoi_dom_value> values;
};

// The retained node made from `node`, or null.
orvoi_dom_node *orvoi_find_dom_node(orvoi_context *ctx, const orvoi_node *node);
// The retained tree's root; creates an empty one when none was kept.
// Null on failure.
orvoi_dom_node *orvoi_retain_dom_root(orvoi_context *ctx);
