// The library's fixed names as constants. After `orvoi_intern_known_names`
// the string pool returns exactly these pointers for equal
// texts, so readers compare an interned name with `== orvoi_Model`.
#pragma once

#include <stddef.h>

#define ORVOI_NAME(id, text) extern const char orvoi_##id[sizeof(text)];
#include "orvo/fbx/known_names.inc"
#undef ORVOI_NAME

struct orvoi_known_name {
	const char *data;
	size_t length;
};

// Every fixed name, in list order.
extern const orvoi_known_name orvoi_known_names[];
extern const size_t orvoi_known_name_count;

struct orvoi_context;

// Interns every fixed name, uncopied, into the load's string pool. The load
// pipeline does it for every load before any text of the input, whatever
// the format, so the pool of every load starts out the same.
bool orvoi_intern_known_names(orvoi_context *ctx);
