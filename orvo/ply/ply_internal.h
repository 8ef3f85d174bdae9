// Pieces of the PLY reader shared by its files: the parsed header, the
// lists a load collects, and the readers of the two encodings.
#pragma once

#include "orvo/load/context.h"

enum orvoi_ply_encoding : uint8_t {
	ORVOI_PLY_ASCII = 0,
	ORVOI_PLY_BINARY_LE = 1,
	ORVOI_PLY_BINARY_BE = 2,
};

enum orvoi_ply_type : uint8_t {
	ORVOI_PLY_NONE = 0,
	ORVOI_PLY_INT8,
	ORVOI_PLY_UINT8,
	ORVOI_PLY_INT16,
	ORVOI_PLY_UINT16,
	ORVOI_PLY_INT32,
	ORVOI_PLY_UINT32,
	ORVOI_PLY_FLOAT32,
	ORVOI_PLY_FLOAT64,
};

// Bytes of each scalar type.
inline constexpr uint8_t orvoi_ply_type_size[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};

// What a property of the vertex, face or tristrips element is for.
enum orvoi_ply_role : uint8_t {
	ORVOI_PLY_ROLE_NONE = 0,
	ORVOI_PLY_ROLE_X,
	ORVOI_PLY_ROLE_Y,
	ORVOI_PLY_ROLE_Z,
	ORVOI_PLY_ROLE_NX,
	ORVOI_PLY_ROLE_NY,
	ORVOI_PLY_ROLE_NZ,
	ORVOI_PLY_ROLE_RED,
	ORVOI_PLY_ROLE_GREEN,
	ORVOI_PLY_ROLE_BLUE,
	ORVOI_PLY_ROLE_ALPHA,
	ORVOI_PLY_ROLE_U,
	ORVOI_PLY_ROLE_V,
	ORVOI_PLY_ROLE_INDICES, // the corner list of a face or the strips of a tristrips element
	ORVOI_PLY_ROLE_COUNT,
};

enum orvoi_ply_kind : uint8_t {
	ORVOI_PLY_OTHER = 0, // read past by its declared layout
	ORVOI_PLY_VERTEX,
	ORVOI_PLY_FACE,
	ORVOI_PLY_TRISTRIPS,
};

struct orvoi_ply_property {
	const char *name; // in the header copy
	size_t name_length;
	orvoi_ply_type type;       // the value's type, or a list's item type
	orvoi_ply_type count_type; // a list's count type; ORVOI_PLY_NONE for a scalar
	orvoi_ply_role role;
};

struct orvoi_ply_element {
	const char *name;
	size_t name_length;
	uint64_t count;
	orvoi_ply_property *properties;
	size_t num_properties;
	orvoi_ply_kind kind;
	// Bytes of a binary row without lists, 0 for rows with lists; the
	// fewest bytes any binary row takes.
	size_t fixed_row_size;
	size_t min_row_size;
	uint64_t line; // header line that declared it
};

struct orvoi_ply_header {
	orvoi_ply_encoding encoding;
	orvoi_ply_element *elements;
	size_t num_elements;
	size_t num_properties;
	uint64_t lines; // lines of the header, "end_header" included
};

// What the elements fill: the scene's lists of the one mesh a file holds
// (result memory; value lists with the zero value in front).
struct orvoi_ply_lists {
	orvoi_growable positions, normals, colors, uvs;
	orvoi_growable faces, indices;
	uint64_t num_vertices;
	uint64_t num_faces;
	uint64_t num_indices;
	// The first corners, known to name vertices: the tasks check the
	// triangles they read against the vertices read before them.
	uint64_t checked_indices;
	bool has_normals, has_colors, has_uvs;
	bool colors_are_floats;
};

// Parses the header text (`size` bytes from "ply" to the line end after
// "end_header") into `out`, its lists in `scratch`. Names point into the
// text, which must outlive the header.
bool orvoi_ply_parse_header(orvoi_context *ctx, const char *text, size_t size, orvoi_buf *scratch,
                            orvoi_ply_header *out);

// Reads the rows of one element at the read position into `lists`.
bool orvoi_ply_read_binary_element(orvoi_context *ctx, const orvoi_ply_header *header,
                                   const orvoi_ply_element *element, orvoi_ply_lists *lists);
bool orvoi_ply_read_ascii_element(orvoi_context *ctx, const orvoi_ply_header *header,
                                  const orvoi_ply_element *element, uint64_t *line, orvoi_ply_lists *lists);

// Reserves room for `rows` more rows of `element` in the lists, after the
// caller checked the count against the input.
bool orvoi_ply_reserve(orvoi_context *ctx, const orvoi_ply_element *element, uint64_t rows, orvoi_ply_lists *lists);

// Stores one vertex from the values of its roles.
bool orvoi_ply_push_vertex(orvoi_context *ctx, orvoi_ply_lists *lists, const double *values);
// Adds a face of `count` corners and returns the room for its corner
// indices (see `orvoi_ply_corner`); null after a failure.
uint32_t *orvoi_ply_push_face(orvoi_context *ctx, orvoi_ply_lists *lists, uint64_t count);
// Adds the triangles of one row of a tristrips element: strips separated
// by -1.
bool orvoi_ply_push_strips(orvoi_context *ctx, orvoi_ply_lists *lists, const int64_t *items, uint64_t count);

// The scale that brings a colour of `type` into 0..1: integer channels
// span their type's range, floating-point ones are taken as they are.
double orvoi_ply_color_scale(orvoi_ply_type type);

// With a worker pool: reads up to `max_rows` rows of `element` from the
// whole lines `text` in tasks (see ply_ascii_tasks.cpp), `corners` the
// corner count of a face element's rows. `*rows_read` rows of
// `*bytes_read` bytes were taken; the plain path goes on after them.
bool orvoi_ply_read_ascii_rows_in_tasks(orvoi_context *ctx, const orvoi_ply_element *element, const char *text,
                                        size_t size, uint32_t corners, uint64_t max_rows, orvoi_ply_lists *lists,
                                        uint64_t *rows_read, size_t *bytes_read);

// With a worker pool: reads rows of a binary element from the read
// position in tasks, as long as they take one of the forms the tasks read
// (vertex rows without lists; face rows of one corner list, triangles);
// `*row` counts the rows read. After a row of another form the plain
// reader reads on, and the tasks are tried again from row `*next_try`.
bool orvoi_ply_read_binary_rows_in_tasks(orvoi_context *ctx, const orvoi_ply_element *element, bool big_endian,
                                         orvoi_ply_lists *lists, uint64_t *row, uint64_t *next_try);

// A corner index as the file gives it; one that is no vertex (negative, or
// too large for the scene) becomes 0xFFFFFFFF for the index fix-up.
inline uint32_t orvoi_ply_corner(int64_t value)
{
	return value < 0 || value >= (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)value;
}
