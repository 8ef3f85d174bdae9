// Pieces of the STL reader shared by its files: the choice between the two
// encodings and the readers of each.
#pragma once

#include "orvo/load/context.h"

enum orvoi_stl_encoding {
	ORVOI_STL_BINARY = 0,
	ORVOI_STL_ASCII = 1,
	ORVOI_STL_UNDECIDED = 2, // more bytes are needed to tell
};

// The encoding of an STL file from its first `size` bytes; `at_end` says
// they are the whole file, `file_size` is the file's size (0 when not
// known). ASCII needs the word "solid" first and then, on the next line,
// "facet" or "endsolid"; a file opening with "solid" is still binary when
// its first 84 bytes hold a zero byte (no text does), when its size is
// that of the records its count announces, or when the next line says
// anything else.
orvoi_stl_encoding orvoi_stl_encoding_of(const char *data, size_t size, bool at_end, uint64_t file_size);

// The two 15-bit colour conventions of the attribute word of a binary
// record, told apart by the header.
enum orvoi_stl_color_convention {
	// VisCAM and SolidView: blue in bits 0-4, green 5-9, red 10-14; bit 15
	// set when the record has a colour.
	ORVOI_STL_COLOR_VISCAM = 0,
	// Materialise Magics (a header holding "COLOR=" or "MATERIAL="): red in
	// bits 0-4, green 5-9, blue 10-14; bit 15 clear when the record has a
	// colour of its own, set for the object's colour given after "COLOR=".
	ORVOI_STL_COLOR_MAGICS = 1,
};

struct orvoi_stl_colors {
	orvoi_stl_color_convention convention;
	double default_color[4]; // the object's colour, RGBA in 0..1
};

// The colour convention of an 80-byte header.
orvoi_stl_colors orvoi_stl_header_colors(const unsigned char *header);
// The colour of attribute word `word`, or false when the record has none.
bool orvoi_stl_record_color(const orvoi_stl_colors *colors, uint16_t word, double rgba[4]);

bool orvoi_stl_read_binary(orvoi_context *ctx, uint64_t root_fbx_id, uint64_t file_size);
bool orvoi_stl_read_ascii(orvoi_context *ctx, uint64_t root_fbx_id);
