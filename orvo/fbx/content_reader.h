// FBX content reading: the top-level sections, property lists, objects
// with their elements and connections, and polygon-mesh geometry of files
// of version 6000 and later, and the reader of the older flat layout
// (version 5999 and below), which reuses the header reader, the element
// creators and the mesh helpers declared here.
#pragma once

#include "orvo/load/context.h"
#include "orvo/fbx/known_names.h"
#include "orvo/scene/elements.h"
#include "orvo/fbx/node_tree.h"

// ---------------------------------------------------------------------------
// Value accessors
// ---------------------------------------------------------------------------

// The number in value slot `index`, or null when the slot holds no number.
inline const orvoi_value *orvoi_value_number(const orvoi_node *node, size_t index)
{
	if (orvoi_value_kind(node, index) != ORVOI_VALUE_NUMBER) return nullptr;
	return &node->values[index];
}

// The string in value slot `index`, or null when the slot holds no string.
inline const orvoi_value *orvoi_value_string(const orvoi_node *node, size_t index)
{
	if (orvoi_value_kind(node, index) != ORVOI_VALUE_STRING) return nullptr;
	return &node->values[index];
}

// The text form of a string value: the bytes themselves, or the repaired
// copy stored behind them when they were not valid UTF-8. False for raw
// bytes, which have no text form.
inline bool orvoi_string_text(const orvoi_value *value, orvo_string *text)
{
	if (value->text_length == ORVOI_RAW_STRING) return false;
	if (value->text_length == 0) {
		text->data = value->data;
		text->length = value->length;
	} else {
		text->data = value->data + value->length + 1;
		text->length = value->text_length;
	}
	return true;
}

// The text of value slot `index`; false when it is not a string with text.
inline bool orvoi_value_text(const orvoi_node *node, size_t index, orvo_string *text)
{
	const orvoi_value *value = orvoi_value_string(node, index);
	return value && orvoi_string_text(value, text);
}

// The raw bytes of value slot `index` (text or not); false when it is not a
// string.
inline bool orvoi_value_bytes(const orvoi_node *node, size_t index, orvo_string *bytes)
{
	const orvoi_value *value = orvoi_value_string(node, index);
	if (!value) return false;
	bytes->data = value->data;
	bytes->length = value->length;
	return true;
}

// Interns `length` bytes (trusted: they come from already interned or
// validated texts). Fails the load on exhausted memory.
bool orvoi_intern_text(orvoi_context *ctx, orvo_string *out, const char *data, size_t length);

// ---------------------------------------------------------------------------
// Property lists (props_read.cpp)
// ---------------------------------------------------------------------------

// Interns the 31 property type names into the name-to-type map; done once
// per load before any property is read.
bool orvoi_init_prop_types(orvoi_context *ctx);
// The type selected by an interned type name, ORVO_PROP_UNKNOWN for others.
orvo_prop_type orvoi_find_prop_type(orvoi_context *ctx, const char *name);
// Reads the node's "Properties70" (or "Properties60") child into a sorted,
// de-duplicated list in result memory. `defaults` is left null.
bool orvoi_read_properties(orvoi_context *ctx, const orvoi_node *node, orvo_props *props);
// Reads one entry; `layout` is 70 or 60.
bool orvoi_read_property(orvoi_context *ctx, const orvoi_node *node, orvo_prop *prop, int layout);
// The "BinaryData" child of `node` as one block: nothing when missing or
// empty, the piece itself when a binary file stored just one, otherwise the
// pieces joined in result memory.
bool orvoi_read_embedded_blob(orvoi_context *ctx, orvo_blob *blob, const orvoi_node *node);

// ---------------------------------------------------------------------------
// Header, settings and definitions (root_reader.cpp)
// ---------------------------------------------------------------------------

bool orvoi_read_root(orvoi_context *ctx);
bool orvoi_read_header_extension(orvoi_context *ctx);
bool orvoi_read_document(orvoi_context *ctx);
bool orvoi_read_definitions(orvoi_context *ctx);
bool orvoi_read_global_settings(orvoi_context *ctx, const orvoi_node *node);
bool orvoi_read_scene_info(orvoi_context *ctx, const orvoi_node *node);
bool orvoi_read_thumbnail(orvoi_context *ctx, const orvoi_node *node);

// Matches `text` against a version pattern (see root_reader.cpp); fills up
// to three numbers.
bool orvoi_match_version_string(const char *pattern, orvo_string text, uint64_t *numbers);
// Detects the exporting application from the metadata `creator`.
void orvoi_match_exporter(orvoi_context *ctx);
// The template of objects of class `class_name` (interned) and sub-type
// `sub_type` ("Fbx" prefix already removed), or null.
const orvo_props *orvoi_find_template(orvoi_context *ctx, const char *class_name, orvo_string sub_type);
// Copies the application strings of the scene information into the
// metadata; run once the whole file is read.
void orvoi_read_application_metadata(orvoi_context *ctx);

// ---------------------------------------------------------------------------
// Objects and connections (objects.cpp)
// ---------------------------------------------------------------------------

bool orvoi_read_objects(orvoi_context *ctx);
bool orvoi_read_object(orvoi_context *ctx, orvoi_node *node);
// Splits an object's name value into its class part and its name part,
// both interned. ASCII files write "Class::Name", binary files
// "Name\x00\x01Class".
bool orvoi_split_type_and_name(orvoi_context *ctx, orvo_string value, orvo_string *type, orvo_string *name);
// The FBX id of an object named by the interned text at `address`
// (files below version 7000); 0 on failure.
uint64_t orvoi_fbx_id_from_address(orvoi_context *ctx, const void *address);
// The FBX id of a file id of version 7000 and later; 0 on failure.
uint64_t orvoi_fbx_id_from_int(orvoi_context *ctx, int64_t file_id);

bool orvoi_read_model(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
// Creates the element of an object and nothing else.
bool orvoi_read_element(orvoi_context *ctx, orvoi_object_info *info, size_t size, orvo_element_type type);
bool orvoi_read_bone(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info, const char *sub_type);
bool orvoi_read_marker(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info, uint32_t marker_type);
bool orvoi_read_unknown(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info, orvo_string type_name,
                        const char *super_type, orvo_string sub_type);
bool orvoi_read_connections(orvoi_context *ctx);

// ---------------------------------------------------------------------------
// Mesh geometry (mesh_reader.cpp)
// ---------------------------------------------------------------------------

bool orvoi_read_mesh(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
// Positions, the polygon index list and the faces, plus the edges when
// `edges` is given: the geometry both FBX layouts store alike. `vertices`
// must be a real array (its length a multiple of 3 or the load fails),
// `index_array` an int32 array or null.
bool orvoi_read_mesh_polygons(orvoi_context *ctx, orvo_mesh *mesh, orvoi_value_array *vertices,
                              orvoi_value_array *index_array, orvoi_value_array *edges);
bool orvoi_read_synthetic_attribute(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info,
                                    orvo_string type_part, orvo_string sub_type);
// Reads one per-corner attribute of a layer: `reals` doubles per value.
// `attrib` must be an orvo_vertex_attribute of any value type.
bool orvoi_read_vertex_element(orvoi_context *ctx, orvo_mesh *mesh, orvoi_node *node, void *attrib,
                               const char *data_name, const char *index_name, const char *w_name, size_t reals);
// Builds the faces from the polygon index list (negative entries end a
// polygon and are complemented in place).
bool orvoi_process_indices(orvoi_context *ctx, orvo_mesh *mesh, uint32_t *indices, size_t num_indices);
// The same for a long list, by the load's worker tasks: `*done` is set when
// it built the faces, and left clear when the list is short, there is no
// pool, or an entry is bad (then nothing has changed and the caller's
// single pass builds them, or reports the entry). False when the load fails.
bool orvoi_process_indices_in_ranges(orvoi_context *ctx, orvo_mesh *mesh, uint32_t *indices, size_t num_indices,
                                     bool *done);
bool orvoi_check_indices(orvoi_context *ctx, orvo_list<uint32_t> *out, uint32_t *indices, bool may_modify,
                         size_t num_indices, size_t wanted, size_t num_values);
bool orvoi_fix_index(orvoi_context *ctx, uint32_t *index, uint32_t bad_index, size_t num_values);
bool orvoi_warn_polygon_mapping(orvoi_context *ctx, const char *array_name, orvo_string mode);
// Fails the load with `message` and a detail of the formatted reason
// followed by the mesh's name (or element id when it has none).
bool orvoi_fail_mesh(orvoi_context *ctx, const orvo_mesh *mesh, const char *message, const char *fmt, ...);
// A layer the mesh can do without (normals, UVs, materials ...) whose data
// does not fit its mapping is dropped: the warning "Missing geometry data:
// %s" names the layer and the formatted reason, and the caller leaves the
// layer out. Under `strict_parsing` the load fails with "Bad mesh layer"
// and the same reason instead. Returns false only when the load fails.
bool orvoi_drop_mesh_layer(orvoi_context *ctx, const orvo_mesh *mesh, const char *layer, const char *fmt, ...);
// Interns the node property names that stay with a model of a file below
// version 7000 when its attribute is split off.
bool orvoi_init_node_prop_names(orvoi_context *ctx);

// True when `name` (interned) is a node property name.
bool orvoi_is_node_prop_name(orvoi_context *ctx, const char *name);

// ---------------------------------------------------------------------------
// Files of the older layout, version 5999 and below (legacy_root.cpp,
// legacy_props.cpp)
// ---------------------------------------------------------------------------

// A row of a property table of the older layout: the property `name`
// (interned known name) of `type`, read from the child node `child` whose
// values follow `format`: 'L' integer, 'R' real, 'S' string, '_' skipped.
struct orvoi_legacy_prop_row {
	const char *name;
	orvo_prop_type type;
	const char *child;
	const char *format;
};

bool orvoi_read_legacy_root(orvoi_context *ctx);
// A fresh synthetic id for an element that the file does not name.
uint64_t orvoi_legacy_synthetic_id(orvoi_context *ctx);
// An element with a fresh synthetic id (returned through `fbx_id` unless
// null), `name` and `props` (null: none), retaining `node` when the
// document tree is kept.
orvo_element *orvoi_push_legacy_element(orvoi_context *ctx, uint64_t *fbx_id, const orvoi_node *node,
                                        orvo_string name, const orvo_props *props, size_t size,
                                        orvo_element_type type);
bool orvoi_read_legacy_model(orvoi_context *ctx, orvoi_node *node);
bool orvoi_read_legacy_mesh(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
// Fills `props` (room for `num_rows` entries) from the children of `node`
// that the rows name, in row order, and returns how many matched.
size_t orvoi_read_legacy_props(const orvoi_node *node, orvo_prop *props, const orvoi_legacy_prop_row *rows,
                               size_t num_rows);
// Converts one child by `format`; false when its values do not fit.
bool orvoi_read_legacy_prop(const orvoi_node *child, orvo_prop *prop, const char *format);
bool orvoi_read_legacy_light(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
bool orvoi_read_legacy_camera(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
bool orvoi_read_legacy_limb_node(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info);
bool orvoi_read_legacy_material(orvoi_context *ctx, orvoi_node *node, uint64_t *fbx_id, orvo_string name);
bool orvoi_read_legacy_link(orvoi_context *ctx, orvoi_node *node, uint64_t *fbx_id, orvo_string name);
// The frame rate of a "Settings" node (read once per load; later nodes are
// ignored). Also used for the "Settings" that 6xxx files keep in "Version5".
bool orvoi_read_legacy_settings(orvoi_context *ctx, const orvoi_node *node);
bool orvoi_read_legacy_media(orvoi_context *ctx, orvoi_node *node);

// Releases the content readers' temporary state; safe to call more than
// once and before anything was read.
void orvoi_release_content_reader(orvoi_context *ctx);
