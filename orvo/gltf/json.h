// A small JSON reader for the text part of glTF files. The whole document is
// parsed into a tree of values in the load's temp memory; the text part of
// a model is small next to its binary buffers, so a tree is the simple
// choice. Strings are decoded (escapes, surrogate pairs) into NUL-terminated
// copies; numbers go through the library's decimal parser.
#pragma once

#include "orvo/core/string_pool.h"
#include "orvo/core/error.h"

struct orvoi_context;

enum orvoi_json_type : uint32_t {
	ORVOI_JSON_NULL = 0,
	ORVOI_JSON_FALSE = 1,
	ORVOI_JSON_TRUE = 2,
	ORVOI_JSON_NUMBER = 3,
	ORVOI_JSON_STRING = 4,
	ORVOI_JSON_ARRAY = 5,
	ORVOI_JSON_OBJECT = 6,
};

struct orvoi_json_member;

struct orvoi_json_value {
	orvoi_json_type type;
	uint32_t line; // 1-based line of the value's first character
	double number;
	const char *string; // STRING: decoded UTF-8, NUL-terminated
	size_t length;      // STRING: bytes; ARRAY, OBJECT: items or members
	orvoi_json_value *items;
	orvoi_json_member *members;
};

struct orvoi_json_member {
	const char *key; // decoded, NUL-terminated
	size_t key_length;
	orvoi_json_value value;
};

// Arrays and objects nested deeper than this are refused, which bounds the
// reader's recursion.
constexpr uint32_t ORVOI_JSON_MAX_DEPTH = 64;

struct orvoi_json {
	orvoi_buf arena; // the tree (temp memory)
	orvoi_buf stack; // items of the arrays and objects being read
	orvoi_json_value root;
	uint32_t double_flags;
};

// Parses `size` bytes of JSON text (an optional UTF-8 byte-order mark
// first). Fails with "Invalid JSON" and the line, the column (in
// characters) and what was expected as detail ("line 1, column 17:
// expected ':'"), or "JSON nesting too deep" with the line and column.
bool orvoi_json_parse(orvoi_context *ctx, orvoi_json *json, const char *text, size_t size);
void orvoi_json_free(orvoi_json *json);

// The member `key` of an object (the last one when a key repeats); null
// when `object` is null, not an object, or has no such member.
const orvoi_json_value *orvoi_json_find(const orvoi_json_value *object, const char *key);
