// Element creation shared by every reader: element and kind counters, the
// FBX-id map, synthetic ids, and the id-level connections that
// finalization resolves.
#pragma once

#include "orvo/load/context.h"

orvo_element *orvoi_push_element_size(orvoi_context *ctx, const orvoi_object_info *info, size_t size,
                                      orvo_element_type type);
// A new element with a fresh synthetic id (returned through `fbx_id`), the
// given NUL-terminated name (or the empty name) and no properties.
// `dom_node` is the element's retained document node, or null; a reader
// that keeps a document looks the node up itself.
orvo_element *orvoi_push_synthetic_element_size(orvoi_context *ctx, uint64_t *fbx_id, void *dom_node,
                                                const char *name, size_t size, orvo_element_type type);

template <typename T> T *orvoi_push_element(orvoi_context *ctx, const orvoi_object_info *info, orvo_element_type type)
{
	return (T *)orvoi_push_element_size(ctx, info, sizeof(T), type);
}
template <typename T>
T *orvoi_push_synthetic_element(orvoi_context *ctx, uint64_t *fbx_id, void *dom_node, const char *name,
                                orvo_element_type type)
{
	return (T *)orvoi_push_synthetic_element_size(ctx, fbx_id, dom_node, name, sizeof(T), type);
}

bool orvoi_insert_fbx_id(orvoi_context *ctx, uint64_t fbx_id, uint32_t element_id);
orvoi_fbx_id_entry *orvoi_find_fbx_id(orvoi_context *ctx, uint64_t fbx_id);
orvo_element *orvoi_find_element_by_fbx_id(orvoi_context *ctx, uint64_t fbx_id);
// The same (address, file id) pair always gives the same synthetic id in one
// load; 0 on failure.
uint64_t orvoi_synthetic_id_from_ptr_id(orvoi_context *ctx, uintptr_t address, uint64_t file_id);

// Model-to-attribute map of files below version 7000: the first attribute
// recorded for a model stays. `orvoi_find_attribute_id` returns 0 for a
// model without one.
bool orvoi_insert_attribute_id(orvoi_context *ctx, uint64_t node_id, uint64_t attribute_id);
uint64_t orvoi_find_attribute_id(orvoi_context *ctx, uint64_t node_id);

// Gives the root node its transform (identity, or the load option
// `root_transform_value` with `apply_root_transform`) and marks it as the
// scene root. Readers call it right after creating the root node, their
// first node; finalization repeats it for a root that missed it.
void orvoi_setup_root_node(orvoi_context *ctx, orvo_node *node);
// Makes the root node of a format without one of its own: a node with a
// synthetic id (`ctx->content.root_id`), set up as the root. Readers call it
// before they make any other element, so that it is the first node.
bool orvoi_push_root_node(orvoi_context *ctx);

bool orvoi_connect_oo(orvoi_context *ctx, uint64_t src, uint64_t dst);
bool orvoi_connect_op(orvoi_context *ctx, uint64_t src, uint64_t dst, orvo_string dst_prop);
bool orvoi_connect_pp(orvoi_context *ctx, uint64_t src, uint64_t dst, orvo_string src_prop, orvo_string dst_prop);

// Releases the element bookkeeping (temp memory); part of the build release.
void orvoi_release_elements(orvoi_context *ctx);
