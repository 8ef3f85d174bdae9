// The glTF reader's internal interface: the container and buffers
// (gltf_container.cpp), accessors (gltf_accessor.cpp), meshes
// (gltf_mesh.cpp) and the node tree with the load itself (gltf_reader.cpp).
#pragma once

#include "orvo/load/context.h"
#include "orvo/gltf/json.h"

// Failure details name the place in the document as a JSON path, e.g.
// "meshes[2].primitives[0].attributes.POSITION".
constexpr size_t ORVOI_GLTF_PATH_SIZE = 160;

// Records `message` (a "$" text) with a formatted detail. The detail is
// written only while no reason stands, so the first cause stays whole.
bool orvoi_gltf_fail(orvoi_context *ctx, const char *message, const char *fmt, ...);

// -- JSON access (gltf_reader.cpp) ---------------------------------------------

// Item `index` of the top-level array `key`, or null.
const orvoi_json_value *orvoi_gltf_item(orvoi_context *ctx, const char *key, uint64_t index);
// Number of items of the top-level array `key` (0 when absent).
size_t orvoi_gltf_count(orvoi_context *ctx, const char *key);
// A non-negative integer member. Absent: `*found` false (or a failure
// naming `path.key` when `found` is null). Not such an integer: failure.
bool orvoi_gltf_get_uint(orvoi_context *ctx, const orvoi_json_value *object, const char *key, const char *path,
                         uint64_t *out, bool *found);
// An index member that must name an item of the top-level array `array`.
bool orvoi_gltf_get_ref(orvoi_context *ctx, const orvoi_json_value *object, const char *key, const char *path,
                        const char *array, uint64_t *out, bool *found);
// A number member (`def` when absent).
bool orvoi_gltf_get_number(orvoi_context *ctx, const orvoi_json_value *object, const char *key, const char *path,
                           double def, double *out);
// An array member of exactly `count` numbers; `*found` false when absent.
bool orvoi_gltf_get_numbers(orvoi_context *ctx, const orvoi_json_value *object, const char *key, const char *path,
                            size_t count, double *out, bool *found);
// The object member `key`, or null when absent; a failure when present but
// not an object (`*ok` false).
const orvoi_json_value *orvoi_gltf_get_object(orvoi_context *ctx, const orvoi_json_value *object, const char *key,
                                              const char *path, bool *ok);

// -- Container and buffers (gltf_container.cpp) ---------------------------------

// Reads the main input whole and finds the JSON text (and, in a GLB file,
// the binary chunk); parses the JSON.
bool orvoi_gltf_read_container(orvoi_context *ctx);
// The bytes of buffer view `index`, decoded when the view is compressed.
// `*stride` gets its byteStride (0 when not given).
bool orvoi_gltf_get_view(orvoi_context *ctx, uint64_t index, const char *path, const orvoi_gltf_view **out,
                         uint64_t *stride);
// Decodes %XX escapes of a URI in place; returns the new length.
size_t orvoi_uri_unescape(char *text, size_t length);

// -- Accessors (gltf_accessor.cpp) -------------------------------------------------

enum orvoi_gltf_component : uint32_t {
	ORVOI_GLTF_BYTE = 5120,
	ORVOI_GLTF_UNSIGNED_BYTE = 5121,
	ORVOI_GLTF_SHORT = 5122,
	ORVOI_GLTF_UNSIGNED_SHORT = 5123,
	ORVOI_GLTF_UNSIGNED_INT = 5125,
	ORVOI_GLTF_FLOAT = 5126,
};

// Resolves accessor `index` for use as `path`. `min_components` and
// `max_components` bound its type (1 to 4).
bool orvoi_gltf_get_accessor(orvoi_context *ctx, uint64_t index, const char *path, uint32_t min_components,
                             uint32_t max_components, orvoi_gltf_accessor *out);
// Every element as doubles, `dst_components` per element (components the
// accessor lacks become `fill`, the last of them `fill_last`).
bool orvoi_gltf_read_reals(orvoi_context *ctx, const orvoi_gltf_accessor *acc, const char *path, double *dst,
                           uint32_t dst_components, double fill, double fill_last);
// Elements `first` to `first + count - 1` of an accessor without a sparse
// part, as `orvoi_gltf_read_reals` gives them (missing components 0). It
// reads only the accessor's bytes, so tasks may call it.
void orvoi_gltf_read_reals_at(const orvoi_gltf_accessor *acc, uint64_t first, uint64_t count, double *dst,
                              uint32_t dst_components);
// Every element of an unsigned integer scalar accessor.
bool orvoi_gltf_read_indices(orvoi_context *ctx, const orvoi_gltf_accessor *acc, const char *path, uint32_t *dst);
// Fails naming `path` unless the accessor holds unsigned integer scalars.
bool orvoi_gltf_check_index_type(orvoi_context *ctx, const orvoi_gltf_accessor *acc, const char *path);
// For an index accessor that passed the check, has a view and no sparse
// part: element i, from `first` on, becomes `base` + element in `dst[i]`,
// in one pass, up to the first element not below `limit`. Returns that
// element's position (the count when there is none); it and the rest are
// left unwritten.
uint64_t orvoi_gltf_offset_indices_below(const orvoi_gltf_accessor *acc, uint64_t first, uint64_t base, uint64_t limit,
                                         uint32_t *dst);
// Element `i` of such an accessor.
uint64_t orvoi_gltf_index_at(const orvoi_gltf_accessor *acc, uint64_t i);

// -- Meshes (gltf_mesh.cpp) ------------------------------------------------------

// -- Skins and morph targets (gltf_deform.cpp) -------------------------------------

// The joint and weight sets and the morph targets of mesh `index`, once
// its scene mesh is built (nothing unless deformer data is asked for).
bool orvoi_gltf_read_deform_data(orvoi_context *ctx, uint64_t index, orvoi_gltf_mesh *mesh);
// Notes a placement of glTF node `index` as scene node `fbx_id`: the first
// placement is the node joints refer to; a node's "weights" and "skin"
// apply to its mesh (`*mesh`, null when it has none), which a second
// skinned placement replaces by a copy of its own.
bool orvoi_gltf_note_placement(orvoi_context *ctx, uint64_t index, const orvoi_json_value *json, const char *path,
                               uint64_t fbx_id, orvoi_gltf_mesh **mesh);
// The skins of the noted placements, once every node is placed.
bool orvoi_gltf_make_skins(orvoi_context *ctx);

// -- Animations (gltf_anim.cpp) -------------------------------------------------------

// Every animation, once every node is placed.
bool orvoi_gltf_read_animations(orvoi_context *ctx);

// The scene mesh of glTF mesh `index`, built on first use.
bool orvoi_gltf_use_mesh(orvoi_context *ctx, uint64_t index, const char *path, orvoi_gltf_mesh **out);
