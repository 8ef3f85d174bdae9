// Writes small PLY files for the tests and the fuzz seeds: a header of
// elements and properties and their rows, in ASCII or either binary byte
// order, every scalar type under the name the test chooses.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace plyw {

using Bytes = std::vector<unsigned char>;

struct Property {
	std::string type;       // value type, or a list's item type ("uchar", "float32", ...)
	std::string count_type; // empty for a scalar
	std::string name;
};

struct Element {
	std::string name;
	std::vector<Property> properties;
	// Each row's values in declared order; a list is its count followed by
	// its items.
	std::vector<std::vector<double>> rows;
};

// Bytes of a type name, either spelling.
inline size_t type_size(const std::string &t)
{
	if (t == "char" || t == "int8" || t == "uchar" || t == "uint8") return 1;
	if (t == "short" || t == "int16" || t == "ushort" || t == "uint16") return 2;
	if (t == "double" || t == "float64") return 8;
	return 4;
}

inline void put(Bytes *out, const std::string &t, double v, bool big_endian)
{
	unsigned char b[8];
	size_t n = type_size(t);
	if (t == "float" || t == "float32") {
		float f = (float)v;
		memcpy(b, &f, 4);
	} else if (t == "double" || t == "float64") {
		memcpy(b, &v, 8);
	} else {
		int64_t i = (int64_t)v;
		for (size_t k = 0; k < n; k++) b[k] = (unsigned char)((uint64_t)i >> (8 * k));
	}
	for (size_t k = 0; k < n; k++) out->push_back(b[big_endian ? n - 1 - k : k]);
}

inline std::string number_text(double v)
{
	char text[64];
	snprintf(text, sizeof(text), "%.17g", v);
	return text;
}

// `format` is "ascii", "binary_little_endian" or "binary_big_endian";
// `extra_header` lines go before "end_header".
inline Bytes write(const std::string &format, const std::vector<Element> &elements,
                   const std::string &extra_header = "")
{
	std::string header = "ply\nformat " + format + " 1.0\ncomment written by the tests\n";
	for (const Element &e : elements) {
		header += "element " + e.name + " " + std::to_string(e.rows.size()) + "\n";
		for (const Property &p : e.properties) {
			if (p.count_type.empty()) {
				header += "property " + p.type + " " + p.name + "\n";
			} else {
				header += "property list " + p.count_type + " " + p.type + " " + p.name + "\n";
			}
		}
	}
	header += extra_header + "end_header\n";
	Bytes out(header.begin(), header.end());
	bool ascii = format == "ascii";
	bool big = format == "binary_big_endian";
	for (const Element &e : elements) {
		for (const std::vector<double> &row : e.rows) {
			std::string line;
			size_t at = 0;
			for (const Property &p : e.properties) {
				size_t count = 1;
				if (!p.count_type.empty()) {
					count = (size_t)row[at];
					if (ascii) line += number_text(row[at]) + " ";
					else put(&out, p.count_type, row[at], big);
					at++;
				}
				for (size_t i = 0; i < count; i++, at++) {
					if (ascii) line += number_text(row[at]) + " ";
					else put(&out, p.type, row[at], big);
				}
			}
			if (ascii) {
				line.back() = '\n';
				out.insert(out.end(), line.begin(), line.end());
			}
		}
	}
	return out;
}

// A unit square as one quad and a triangle on it, with `index_type` and
// `count_type` for the face list and `coord_type` for the positions.
inline std::vector<Element> square(const std::string &coord_type = "float", const std::string &count_type = "uchar",
                                   const std::string &index_type = "int")
{
	Element vertex{"vertex",
	               {{coord_type, "", "x"}, {coord_type, "", "y"}, {coord_type, "", "z"}},
	               {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}}};
	Element face{"face", {{index_type, count_type, "vertex_indices"}}, {{4, 0, 1, 2, 3}, {3, 0, 1, 4}}};
	return {vertex, face};
}

} // namespace plyw
