// Load-context state of the 3MF reader: the package, the model parts read
// from it, and what they define, kept until the scene is built.
#pragma once

#include "orvo/core/zip_reader.h"

// A model part of the package: the root part (the StartPart) first, then
// every part that a production-extension path names, each read once.
struct orvoi_3mf_part {
	const orvoi_zip_entry *entry;
	const char *name; // the entry's name, NUL-terminated
	bool read;
};

enum orvoi_3mf_object_type : uint32_t {
	ORVOI_3MF_MODEL = 0,
	ORVOI_3MF_SUPPORT = 1,
	ORVOI_3MF_SOLIDSUPPORT = 2,
	ORVOI_3MF_SURFACE = 3,
	ORVOI_3MF_OTHER = 4,
};

// Property indices of one triangle: the group (a resource id, 0 when the
// triangle has none) and one index a corner.
struct orvoi_3mf_triangle_props {
	uint32_t pid;
	uint32_t p[3];
};

// A reference from a build item or component to an object, with its
// transform (3MF's 4x3 form: three rows of the linear part, then the
// translation; points are row vectors multiplied from the left).
struct orvoi_3mf_ref {
	uint32_t part;
	uint32_t object_id;
	double m[12];
	uint32_t line; // of the element, for failure details
	uint32_t index; // 1-based position among its siblings
};

struct orvoi_3mf_object {
	uint32_t part;
	uint32_t id;
	orvoi_3mf_object_type type;
	orvo_string name; // interned
	bool has_mesh;
	uint32_t pid; // object-level property, 0 = none
	uint32_t pindex;
	// Mesh: result memory, handed out when the object is placed.
	orvo_vec3 *vertices; // with the zero value in front
	size_t num_vertices;
	uint32_t *indices; // 3 a triangle
	size_t num_triangles;
	orvoi_3mf_triangle_props *props; // temp, null when no triangle has any
	// Components: a range of `components`.
	size_t first_component;
	size_t num_components;

	uint64_t mesh_fbx_id; // 0 until the scene mesh is made
	uint64_t *slot_fbx_ids; // materials of the scene mesh (temp)
	size_t num_slots;
	uint32_t visiting; // on the path of the placement walk
};

// One colour or base material of a property group.
struct orvoi_3mf_property {
	orvo_vec4 color;
	orvo_string name; // base materials only (interned)
	bool has_color;
	uint64_t material_fbx_id; // base materials: 0 until the material is made
};

enum orvoi_3mf_group_kind : uint32_t {
	ORVOI_3MF_GROUP_BASE = 0,
	ORVOI_3MF_GROUP_COLOR = 1,
	ORVOI_3MF_GROUP_OTHER = 2, // textures, composites, multiproperties: no colour taken from them
};

struct orvoi_3mf_group {
	uint32_t part;
	uint32_t id;
	orvoi_3mf_group_kind kind;
	size_t first; // in `properties`
	size_t count;
};

enum orvoi_3mf_resource_kind : uint32_t {
	ORVOI_3MF_RESOURCE_OBJECT = 0,
	ORVOI_3MF_RESOURCE_GROUP = 1,
};

// An entry of the resource map: the key first, as the map compares it.
struct orvoi_3mf_resource {
	uint64_t key; // part << 32 | id
	orvoi_3mf_resource_kind kind;
	size_t index; // in `objects` or `groups`
};

struct orvoi_3mf_state {
	bool initialized;

	// The package bytes (a copy in temp memory unless the load is from
	// memory) and its directory.
	char *file_copy;
	size_t file_copy_capacity;
	const char *file;
	size_t file_size;
	orvoi_zip_archive zip;

	orvoi_3mf_part *parts;
	size_t num_parts;
	size_t parts_capacity;

	orvoi_3mf_object *objects;
	size_t num_objects;
	size_t objects_capacity;
	orvoi_3mf_ref *components;
	size_t num_components;
	size_t components_capacity;
	orvoi_3mf_ref *items;
	size_t num_items;
	size_t items_capacity;
	orvoi_3mf_group *groups;
	size_t num_groups;
	size_t groups_capacity;
	orvoi_3mf_property *properties;
	size_t num_properties;
	size_t properties_capacity;

	// Every resource of every part, by part and id.
	orvoi_map resource_map;

	// The root part's unit, in metres.
	double meters_per_unit;

	uint64_t default_material_fbx_id;
	uint64_t num_placements;
	orvoi_buf scratch; // everything else the reader allocates (temp)
};
