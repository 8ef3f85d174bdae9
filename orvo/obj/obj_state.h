// Load-context state of the OBJ and MTL readers.
#pragma once

#include "orvo/core/string_pool.h"
#include "orvo/core/error.h"

// Vertex attributes of an OBJ file. Faces index the first three; colours
// follow the positions they were written with.
enum orvoi_obj_attrib : uint32_t {
	ORVOI_OBJ_ATTRIB_POSITION = 0, // "v"
	ORVOI_OBJ_ATTRIB_UV = 1,       // "vt"
	ORVOI_OBJ_ATTRIB_NORMAL = 2,   // "vn"
	ORVOI_OBJ_ATTRIB_COLOR = 3,    // colour part of "v", MRGB comments
};
constexpr uint32_t ORVOI_OBJ_NUM_ATTRIBS = 4;
constexpr uint32_t ORVOI_OBJ_NUM_INDEXED_ATTRIBS = 3;

// Why a corner's index names no record.
enum orvoi_obj_corner_fault : uint8_t {
	ORVOI_OBJ_FAULT_NONE = 0,
	ORVOI_OBJ_FAULT_MISSING = 1,      // "f 1/1 2 3": the part is not written
	ORVOI_OBJ_FAULT_ZERO = 2,         // "f 0 1 2"
	ORVOI_OBJ_FAULT_BEFORE_FIRST = 3, // "f -9 1 2" after fewer than 9 records
	ORVOI_OBJ_FAULT_OUT_OF_RANGE = 4, // past the last record of the file
};

// Corner index entries that are not plain indices. Real indices this
// large cannot come from a file of fewer than four billion records, so
// corners are stored in 32 bits and the rare wide ones kept aside.
constexpr uint32_t ORVOI_OBJ_CORNER_NONE = 0xFFFFFFFFu;
constexpr uint32_t ORVOI_OBJ_CORNER_WIDE = 0xFFFFFFFEu;

// A run of vertex records of one attribute (positions, texture coordinates
// or normals) in the attribute's value list, which lies in result memory
// and holds one zero value in front of every run. A new run starts where
// records follow faces, once the current run is long enough, so that in a
// file written object by object each object's records make up a run: the
// mesh uses them in place, the zero value before them included. Records of
// a mesh that do not make up the start of one run are copied out at the
// end.
struct orvoi_obj_run {
	uint64_t first;  // file index of the first record
	uint64_t count;
	size_t offset;   // reals in the value list before the first record
};

// One mesh being built: its elements, the faces and corners it owns in the
// reader's buffers and the index ranges its faces use.
struct orvoi_obj_mesh {
	orvo_node *node;
	orvo_mesh *mesh;
	uint64_t node_fbx_id;
	uint64_t mesh_fbx_id;

	// Smallest and largest valid index per indexed attribute; the smallest
	// starts at UINT64_MAX and the largest at 0, so an unused attribute has
	// smallest > largest.
	uint64_t min_index[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	uint64_t max_index[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	// Corners whose index did not fit 32 bits (see `wide_indices`).
	size_t num_wide_indices[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	// Lines for the messages of the repairs made when the mesh is built
	// (0 = none): where the largest index was first seen (the line of an
	// index past the records, when there is one), and the first corner
	// that named no record, and why; `zero_index_line` is the first index 0.
	uint64_t max_index_line[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	uint64_t first_fault_line[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	orvoi_obj_corner_fault first_fault[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	uint64_t zero_index_line[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];

	size_t num_faces;
	size_t num_indices;
	// Position of the mesh's first face and first corner in the reader's
	// face and corner lists: every mesh's faces follow each other there.
	size_t first_face;
	size_t first_corner;
	uint32_t num_face_groups;
	// Material number of the first material used in this mesh; face
	// material indices count from it. 0 until a material is used.
	uint64_t material_base;
};

// A material named by "usemtl" or "newmtl". `number` is its latest number
// from the material counter (0 = never used by a face).
struct orvoi_obj_material {
	orvo_material *material;
	uint64_t fbx_id;
	uint64_t number;
};

// One piece of a run of lines handed to tasks (obj_run_tasks.cpp). The
// count finds the piece's lines of the run's kind from its start, up to
// the first line of another kind; the conversion then reads them into
// their final places, which the counts of the pieces before give.
struct orvoi_obj_piece {
	// Count: where the piece starts, its lines of the run's kind (and
	// their corners, for faces), the bytes they take, and whether a line
	// of another kind ended them before the piece's end.
	const char *begin;
	uint64_t lines;
	uint64_t corners;
	size_t bytes;
	bool stopped;
	// Where its first line's record (or face) and first corner go.
	uint64_t first_line;
	uint64_t first_corner;
	// Conversion: the lines read before the first one the fast path would
	// not take (all of them when it read every line), and the smallest
	// and largest corner index per attribute among them.
	uint64_t converted;
	uint64_t converted_corners;
	size_t converted_bytes;
	uint64_t min_index[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	uint64_t max_index[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	// Faces, counted from the round's first line (UINT64_MAX: none), for
	// the mesh's repair messages: where the largest index was first seen,
	// the first corner that named no record (and why), the first index 0.
	uint64_t max_face[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	uint64_t fault_face[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	orvoi_obj_corner_fault fault[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	uint64_t zero_face[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
};

// What every task of one round reads: the text, the run's kind and where
// its records, corners and faces go. Written by the loading thread before
// the tasks start, read only while they run.
struct orvoi_obj_round {
	const char *text; // whole lines
	size_t size;
	size_t piece_bytes; // distance of the cut points
	uint32_t kind;      // an attribute, or ORVOI_OBJ_RUN_FACES
	bool positions_only;
	orvoi_obj_piece *pieces;
	// Vertex runs: room for every counted record.
	double *records;
	// Face runs: room for every counted corner (per attribute kept), face
	// and material index; the mesh's corners before the run, the records
	// that relative corners count back from, and the faces' material.
	uint32_t *corners[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	orvo_face *faces;
	uint32_t *face_materials;
	uint64_t corner_base;
	uint64_t vertex_count[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	uint32_t material;
};

struct orvoi_obj_state {
	bool initialized;
	uint32_t double_parse_flags; // for orvoi_parse_double

	// Current logical line, continuation lines joined; always ends with a
	// line feed. Points into the read window, or into `line_copy` for the
	// last line of the input.
	const char *line;
	size_t line_length;
	// Line number (from 1) where the current logical line starts, and
	// where the next one will.
	uint64_t line_number;
	uint64_t next_line_number;
	char *line_copy;
	size_t line_copy_capacity;
	bool eof;
	// The start of the input was checked for a byte-order mark; UTF-16
	// input (either byte order) is turned into UTF-8 line by line.
	bool bom_checked;
	bool utf16;
	bool utf16_big_endian;

	// Tokens of the current line (pointers into it).
	orvo_string *tokens;
	size_t tokens_capacity;
	size_t num_tokens;

	// Vertex records read so far, per attribute.
	uint64_t vertex_count[ORVOI_OBJ_NUM_ATTRIBS];
	// Values of the indexed attributes' records (doubles,
	// `orvoi_obj_attrib_stride` per record) and their runs, and the number
	// of faces stored when each attribute's latest record was.
	orvoi_growable vertex_values[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	orvoi_obj_run *runs[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	size_t num_runs[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	size_t runs_capacity[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	uint64_t faces_at_record[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	// Runs of lines read by worker tasks: the latest round and its pieces
	// (temp); the input position up to which text was found no run worth
	// handing out; and the kind of run whose latest round reached the end
	// of its text (UINT32_MAX: none), which the next line of that kind
	// most likely continues.
	orvoi_obj_round *round;
	orvoi_obj_piece *pieces;
	size_t pieces_capacity;
	uint64_t run_scan_end;
	uint32_t continued_run;
	// Colour records (4 doubles each), a stack on the temp allocator.
	orvoi_buf color_values;
	// Per indexed attribute, one uint32 per face corner in file order,
	// written into result memory where the meshes' index lists end up:
	// ORVOI_OBJ_CORNER_NONE is "no index", ORVOI_OBJ_CORNER_WIDE an index
	// of 32 bits or more whose value is the next one in `wide_indices`.
	orvoi_growable vertex_indices[ORVOI_OBJ_NUM_INDEXED_ATTRIBS];
	orvoi_buf wide_indices[ORVOI_OBJ_NUM_INDEXED_ATTRIBS]; // uint64_t
	// orvo_face records (first index within its mesh, number of indices)
	// and material numbers of every face, in result memory likewise.
	orvoi_growable face_records;
	orvoi_growable face_material_indices; // uint32_t per face
	orvoi_buf face_smoothing_flags;  // bool per face
	orvoi_buf face_group_indices;    // uint32_t per face
	uint64_t num_faces;              // faces stored, all meshes
	// Entries in the two optional per-face buffers; faces stored before
	// the data appeared are filled in when it does.
	uint64_t num_smoothing_flags;
	uint64_t num_face_group_indices;
	orvoi_buf color_valid;           // uint8_t per colour record: 1 = from the file

	orvoi_obj_mesh *meshes;
	size_t meshes_capacity;
	size_t num_meshes;
	orvoi_obj_mesh *mesh; // the current mesh, null before the first face
	orvoi_buf pending_face_groups; // orvo_face_group of the current mesh

	orvo_string object_name;
	orvo_string group_name;
	bool object_changed;
	bool group_changed;
	bool material_changed;
	bool face_group_changed;

	bool has_smoothing;
	bool smoothing_on;
	bool has_face_groups;
	bool has_colors;

	uint32_t material_id;   // 1-based position in `materials`, 0 = none
	// The material an OBJ file is defining inline ("newmtl" among its own
	// statements), 1-based like `material_id`; it takes the material
	// statements that follow.
	uint32_t inline_material_id;
	uint32_t face_material; // index in the current mesh, 0xFFFFFFFF = none
	uint32_t face_group;
	uint64_t material_counter;

	orvoi_obj_material *materials;
	size_t materials_capacity;
	size_t num_materials;
	orvoi_map material_map;   // interned name -> position in `materials`
	orvoi_map face_group_map; // interned group key -> (mesh, number)

	// Text after the last "mtllib" (temp copy), or none.
	char *mtllib_path;
	size_t mtllib_path_length;
	size_t mtllib_path_capacity;
	bool has_mtllib;

	// MTL: properties collected for the current material and, on top of
	// them, for the texture map line being read.
	orvoi_buf pending_props; // orvo_prop
	size_t num_pending_props; // the material's share
};
