// Telling STL files apart: the content test of the table of formats, and
// the choice between the binary and the ASCII encoding. Many exporters
// (SolidWorks among them) write "solid" into a binary header, so the word
// alone decides nothing; what follows the first line does.

#include "orvo/stl/stl_format.h"
#include "orvo/stl/stl_internal.h"

#include "orvo/core/text_lines.h"

namespace {

constexpr size_t HEADER_SIZE = 80;
constexpr size_t RECORD_SIZE = 50;

bool is_any_blank(char c) { return orvoi_is_inline_blank(c) || orvoi_is_line_end(c); }

// The position after leading blanks and the word "solid" (any case) when
// the data opens with it and a blank, a line end or the end follows; else
// `size` + 1 (also when the data ends inside the word).
size_t after_solid(const char *data, size_t size)
{
	size_t i = 0;
	while (i < size && is_any_blank(data[i])) i++;
	static constexpr char word[] = "solid";
	for (size_t k = 0; k < 5; k++, i++) {
		if (i == size) return size + 1;
		char c = data[i];
		if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
		if (c != word[k]) return size + 1;
	}
	if (i < size && !is_any_blank(data[i])) return size + 1;
	return i;
}

uint32_t read_u32(const char *p)
{
	const unsigned char *u = (const unsigned char *)p;
	return (uint32_t)u[0] | (uint32_t)u[1] << 8 | (uint32_t)u[2] << 16 | (uint32_t)u[3] << 24;
}

} // namespace

bool orvoi_is_stl(const char *data, size_t size)
{
	return after_solid(data, size) < size;
}

orvoi_stl_encoding orvoi_stl_encoding_of(const char *data, size_t size, bool at_end, uint64_t file_size)
{
	size_t i = after_solid(data, size);
	if (i > size) return size < 64 && !at_end ? ORVOI_STL_UNDECIDED : ORVOI_STL_BINARY;
	if (i == size && !at_end) return ORVOI_STL_UNDECIDED;

	// No text holds a zero byte, and the count of every binary file below
	// 16 M triangles does. A larger count is told by the size: that of
	// its records exactly.
	size_t head = size < HEADER_SIZE + 4 ? size : HEADER_SIZE + 4;
	if (memchr(data, 0, head) != nullptr) return ORVOI_STL_BINARY;
	if (file_size >= HEADER_SIZE + 4 && size >= HEADER_SIZE + 4) {
		uint64_t count = read_u32(data + HEADER_SIZE);
		if (file_size == HEADER_SIZE + 4 + RECORD_SIZE * count) return ORVOI_STL_BINARY;
	}

	// Past the rest of the first line (the solid's name) and any blanks.
	while (i < size && !orvoi_is_line_end(data[i])) i++;
	while (i < size && is_any_blank(data[i])) i++;
	size_t start = i;
	while (i < size && !is_any_blank(data[i])) i++;
	if (i == size && !at_end) return ORVOI_STL_UNDECIDED;
	// A file that ends after its first line is an (empty) ASCII solid.
	if (start == size) return ORVOI_STL_ASCII;
	const char *word = data + start;
	size_t length = i - start;
	if (orvoi_token_is(word, length, "facet") || orvoi_token_is(word, length, "endsolid")) return ORVOI_STL_ASCII;
	return ORVOI_STL_BINARY;
}

orvoi_stl_colors orvoi_stl_header_colors(const unsigned char *header)
{
	orvoi_stl_colors colors = {ORVOI_STL_COLOR_VISCAM, {1.0, 1.0, 1.0, 1.0}};
	static constexpr char color_key[] = "COLOR=";
	static constexpr char material_key[] = "MATERIAL=";
	for (size_t i = 0; i < HEADER_SIZE; i++) {
		size_t left = HEADER_SIZE - i;
		if (left >= 6 && memcmp(header + i, color_key, 6) == 0) {
			colors.convention = ORVOI_STL_COLOR_MAGICS;
			if (left >= 10) {
				for (int c = 0; c < 4; c++) colors.default_color[c] = header[i + 6 + c] / 255.0;
			}
		} else if (left >= 9 && memcmp(header + i, material_key, 9) == 0) {
			colors.convention = ORVOI_STL_COLOR_MAGICS;
		}
	}
	return colors;
}

bool orvoi_stl_record_color(const orvoi_stl_colors *colors, uint16_t word, double rgba[4])
{
	double low = (word & 31) / 31.0, mid = (word >> 5 & 31) / 31.0, high = (word >> 10 & 31) / 31.0;
	bool flag = (word & 0x8000) != 0;
	if (colors->convention == ORVOI_STL_COLOR_VISCAM) {
		if (!flag) return false;
		rgba[0] = high, rgba[1] = mid, rgba[2] = low, rgba[3] = 1.0;
		return true;
	}
	if (flag) {
		for (int c = 0; c < 4; c++) rgba[c] = colors->default_color[c];
	} else {
		rgba[0] = low, rgba[1] = mid, rgba[2] = high, rgba[3] = 1.0;
	}
	return true;
}
