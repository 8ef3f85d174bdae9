// How the ASCII FBX node reader stores what it reads (ascii_values.cpp):
// node values, array elements and runs of plain numbers.
#pragma once

#include "orvo/fbx/node_tree.h"

struct orvoi_ascii_token;

// Stores the consumed token as a node value slot; `raw` keeps a string's
// bytes unchecked.
bool orvoi_ascii_store_value(orvoi_context *ctx, orvoi_value *value, uint32_t *kind, const orvoi_ascii_token *tok,
                             bool raw);
// Stores the consumed token as the next element of an array of `letter`
// and counts it. An embedded file ('C') that is not Base64 sets
// `*bad_base64` and warns once per array (`*warned`); its bytes go to
// `buf` (or the result, when the document tree is kept).
bool orvoi_ascii_store_element(orvoi_context *ctx, char letter, const orvoi_ascii_token *tok, size_t *count,
                               bool *bad_base64, bool *warned, orvoi_buf *buf);
// Converts runs of plain integers ('i', 'l') or decimal numbers ('f', 'd')
// straight from the window into the array being read, leaving the position
// at the first element that the tokenizer must read.
bool orvoi_ascii_read_int_array(orvoi_context *ctx, char letter, size_t *count);
bool orvoi_ascii_read_float_array(orvoi_context *ctx, char letter, size_t *count);
