// What a 3MF model of a scene holds, worked out before any text is made:
// one object per placed mesh, the build items that place them, the base
// materials and colour groups, and where the text is cut into pieces.
//
// A mesh placed once is written with its vertices already placed (in world
// coordinates, scaled): its build item needs no transform and its corners
// are exactly those of the STL output. A mesh placed several times is
// written once, in its own coordinates, and each placement is a build
// item with a transform. A mirroring placement turns the facets inside
// out, so its triangles are written with their winding turned, in an
// object of its own when the mesh is instanced.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/output_memory.h"
#include "orvo/orvo.h"

// The positions a mesh is written with, as the STL walk takes them: a
// posed mesh brings its own.
inline const orvo_vertex_vec3 &tmf_positions(const orvo_mesh *mesh)
{
	return mesh->is_deformed ? mesh->deformed_position : mesh->vertex_position;
}

// The matrix that places a node's mesh: its `mesh_to_world`, or none for a
// skinned mesh, which its bones have placed already.
orvo_matrix tmf_placement(const orvo_node *node);

// Text of the metadata a model carries; each NUL-terminated UTF-8 text.
struct tmf_metadata {
	const char *title;
	const char *application;
	const char *creation_date; // "YYYY-MM-DD"
};

// One `<object>` of the model.
struct tmf_object {
	const orvo_node *node; // the first node placing the mesh: the object's name
	const orvo_mesh *mesh;
	uint32_t id;             // resource id
	uint32_t colorgroup_id;  // its `<m:colorgroup>`, or 0 for none
	uint64_t placements;     // build items placing it
	bool turned;             // winding turned (the placement mirrors)
	bool baked;              // vertices written placed by `placement`
	bool check_finite;       // some written vertex may be NaN or infinite
	orvo_matrix placement;   // baked: the node's `mesh_to_world`, before the scale
	const uint32_t *used;    // value indices written, ascending; null: every value
	size_t vertex_count;     // vertices written
	uint64_t triangle_bound; // triangles its faces can give: corners - 2 per face
	size_t color_count;      // colours of its colour group
	const char *name;        // unique among the objects, UTF-8
	size_t name_length;
	int64_t material_index;  // the object's base material, or -1
	bool material_per_triangle; // triangles name their base material
};

// One `<item>` of the build.
struct tmf_item {
	uint32_t object; // index into the plan's objects
	bool has_transform;
	orvo_matrix transform; // the placement with the output scale
};

// A place in the model text: an item of a section. Section 0 is the
// opening (metadata and materials), sections 1 to the object count are the
// objects, the last one is the build.
struct tmf_position {
	size_t section;
	uint64_t item;
};

struct tmf_plan {
	const orvo_scene *scene;
	double scale; // output scale after the placement
	tmf_metadata metadata;

	tmf_object *objects;
	size_t object_count;
	tmf_item *items;
	size_t item_count;
	uint64_t meshes; // mesh instances visited, as the STL output counts them

	uint32_t basematerials_id; // 0 when the scene has no materials
	bool has_colorgroups;

	// Where piece i begins: pieces[i]; the last entry is the end.
	tmf_position *pieces;
	size_t piece_count;

	uint64_t text_bound; // the model text is at most this long

	// Blocks owned by the plan.
	char *name_block;
};

// Items of text per piece: about a megabyte of text, so that pieces are
// many enough to share out and big enough to compress well.
constexpr uint64_t TMF_PIECE_ITEMS = 16384;

// The settings that decide what is written.
struct tmf_plan_settings {
	double scale;          // output scale
	bool vertex_colors;    // meshes' vertex colours into colour groups
	uint64_t piece_items;  // items per piece; 0 = TMF_PIECE_ITEMS
	tmf_metadata metadata;
};

// Works out the plan of `scene`. False when out of memory (nothing to
// free then).
bool tmf_make_plan(tmf_plan *plan, const orvo_scene *scene, const tmf_plan_settings *settings,
                   const output_memory *memory);

void tmf_free_plan(tmf_plan *plan, const output_memory *memory);

// Items of section `section`.
uint64_t tmf_section_items(const tmf_plan *plan, size_t section);
