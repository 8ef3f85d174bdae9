// A tiny FBX writer for test fixtures.
//
// A document is an encoding-neutral tree of `fbxw::Node` records holding
// typed `fbxw::Value`s; `write_binary` encodes it in the binary layout
// (13- or 25-byte node headers by version, either byte order, raw or
// zlib-compressed arrays). Another encoder (ASCII) can be added next to it
// over the same tree. Values and nodes carry optional overrides so that
// tests can write deliberately broken records.
#pragma once

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <zlib.h>

namespace fbxw {

using Bytes = std::vector<unsigned char>;

// One value: a type code and its payload in little-endian order. Arrays
// keep their elements (little-endian, `elem_size` bytes each) and how to
// encode them.
struct Value {
	char code = 0;
	Bytes payload;        // scalars: the payload bytes; arrays: the elements
	size_t elem_size = 0; // arrays and scalars: size of one unit to swap (0 = never swap)
	bool is_array = false;
	bool compressed = false;
	size_t count = 0;

	// Overrides for broken fixtures (ignored when negative / empty).
	int64_t count_override = -1;    // array header element count
	int64_t encoding_override = -1; // array header encoding
	bool use_raw_payload = false;   // write `raw_payload` as the array payload
	Bytes raw_payload;
};

struct Node {
	std::string name;
	std::vector<Value> values;
	std::vector<Node> children;

	// Write the null record after the children even when there are none.
	bool force_terminator = false;
	// Overrides for broken fixtures (ignored when negative).
	int64_t value_count_override = -1;
	int64_t value_bytes_override = -1;
	int64_t end_offset_delta = 0; // added to the true end offset
};

template <typename T> inline Bytes le_bytes(T v)
{
	Bytes out(sizeof(T));
	memcpy(out.data(), &v, sizeof(T));
	return out;
}

inline Value scalar(char code, Bytes payload, size_t unit)
{
	Value v;
	v.code = code;
	v.payload = std::move(payload);
	v.elem_size = unit;
	return v;
}

inline Value C(uint8_t x) { return scalar('C', le_bytes(x), 0); }
inline Value B(uint8_t x) { return scalar('B', le_bytes(x), 0); }
inline Value Z(uint8_t x) { return scalar('Z', le_bytes(x), 0); }
inline Value Y(int16_t x) { return scalar('Y', le_bytes(x), 2); }
inline Value I(int32_t x) { return scalar('I', le_bytes(x), 4); }
inline Value L(int64_t x) { return scalar('L', le_bytes(x), 8); }
inline Value F(float x) { return scalar('F', le_bytes(x), 4); }
inline Value D(double x) { return scalar('D', le_bytes(x), 8); }
inline Value S(const std::string &s, char code = 'S')
{
	Value v;
	v.code = code;
	v.payload.assign(s.begin(), s.end());
	return v;
}
inline Value R(const Bytes &bytes) { return S(std::string(bytes.begin(), bytes.end()), 'R'); }

// An array of code 'b', 'c', 'i', 'l', 'f' or 'd' from elements of the
// matching C++ type.
template <typename T> inline Value array(char code, const std::vector<T> &elems, bool compressed = false)
{
	Value v;
	v.code = code;
	v.is_array = true;
	v.compressed = compressed;
	v.count = elems.size();
	v.elem_size = sizeof(T);
	v.payload.resize(elems.size() * sizeof(T));
	if (!elems.empty()) memcpy(v.payload.data(), elems.data(), v.payload.size());
	return v;
}

inline Node node(std::string name, std::vector<Value> values = {}, std::vector<Node> children = {})
{
	Node n;
	n.name = std::move(name);
	n.values = std::move(values);
	n.children = std::move(children);
	return n;
}

inline Bytes zlib_compress(const Bytes &data, int level = 6)
{
	uLongf size = compressBound((uLong)data.size());
	Bytes out(size);
	compress2(out.data(), &size, data.data(), (uLong)data.size(), level);
	out.resize(size);
	return out;
}

struct BinaryOptions {
	uint32_t version = 7400;
	bool big_endian = false;
	// Bytes after the top-level null record (a footer the reader must not
	// need).
	bool footer = true;
};

class BinaryWriter {
public:
	explicit BinaryWriter(const BinaryOptions &opts) : opts_(opts) {}

	Bytes write(const std::vector<Node> &top)
	{
		out_.clear();
		const char magic[] = "Kaydara FBX Binary  ";
		out_.insert(out_.end(), magic, magic + 20);
		out_.push_back(0x00);
		out_.push_back(0x1A);
		out_.push_back(opts_.big_endian ? 1 : 0);
		put_uint(opts_.version, 4);
		for (const Node &n : top) write_node(n);
		write_null_record();
		if (opts_.footer) {
			for (int i = 0; i < 16; i++) out_.push_back((unsigned char)(0xF0 + i));
		}
		return out_;
	}

private:
	bool wide() const { return opts_.version >= 7500; }

	void put_swapped(const unsigned char *le, size_t size)
	{
		if (opts_.big_endian) {
			for (size_t i = size; i > 0; i--) out_.push_back(le[i - 1]);
		} else {
			out_.insert(out_.end(), le, le + size);
		}
	}
	void put_uint(uint64_t v, size_t size)
	{
		unsigned char le[8];
		memcpy(le, &v, 8);
		put_swapped(le, size);
	}
	void patch_uint(size_t at, uint64_t v, size_t size)
	{
		unsigned char le[8];
		memcpy(le, &v, 8);
		for (size_t i = 0; i < size; i++) out_[at + i] = opts_.big_endian ? le[size - 1 - i] : le[i];
	}
	void write_null_record()
	{
		size_t header = wide() ? 25 : 13;
		out_.insert(out_.end(), header, 0);
	}

	void write_value(const Value &v)
	{
		out_.push_back((unsigned char)v.code);
		if (v.is_array) {
			Bytes elems;
			if (opts_.big_endian && v.elem_size > 1) {
				elems.resize(v.payload.size());
				for (size_t i = 0; i + v.elem_size <= v.payload.size(); i += v.elem_size) {
					for (size_t j = 0; j < v.elem_size; j++) elems[i + j] = v.payload[i + v.elem_size - 1 - j];
				}
			} else {
				elems = v.payload;
			}
			Bytes data = v.use_raw_payload ? v.raw_payload : (v.compressed ? zlib_compress(elems) : elems);
			put_uint(v.count_override >= 0 ? (uint64_t)v.count_override : v.count, 4);
			put_uint(v.encoding_override >= 0 ? (uint64_t)v.encoding_override : (v.compressed ? 1 : 0), 4);
			put_uint(data.size(), 4);
			out_.insert(out_.end(), data.begin(), data.end());
		} else if (v.code == 'S' || v.code == 'R') {
			put_uint(v.payload.size(), 4);
			out_.insert(out_.end(), v.payload.begin(), v.payload.end());
		} else if (v.elem_size > 1) {
			put_swapped(v.payload.data(), v.payload.size());
		} else {
			out_.insert(out_.end(), v.payload.begin(), v.payload.end());
		}
	}

	void write_node(const Node &n)
	{
		size_t count_size = wide() ? 8 : 4;
		size_t start = out_.size();
		put_uint(0, count_size); // end offset, patched below
		put_uint(n.value_count_override >= 0 ? (uint64_t)n.value_count_override : n.values.size(), count_size);
		size_t value_bytes_at = out_.size();
		put_uint(0, count_size);
		out_.push_back((unsigned char)n.name.size());
		out_.insert(out_.end(), n.name.begin(), n.name.end());
		size_t values_start = out_.size();
		for (const Value &v : n.values) write_value(v);
		uint64_t value_bytes = n.value_bytes_override >= 0 ? (uint64_t)n.value_bytes_override
		                                                  : (uint64_t)(out_.size() - values_start);
		patch_uint(value_bytes_at, value_bytes, count_size);
		for (const Node &c : n.children) write_node(c);
		if (!n.children.empty() || n.force_terminator) write_null_record();
		patch_uint(start, (uint64_t)((int64_t)out_.size() + n.end_offset_delta), count_size);
	}

	BinaryOptions opts_;
	Bytes out_;
};

inline Bytes write_binary(const std::vector<Node> &top, const BinaryOptions &opts = {})
{
	return BinaryWriter(opts).write(top);
}

// ---- Small documents that several tests load ---------------------------------

// A "P" property record holding an integer.
inline Node int_prop(const char *name, int32_t value)
{
	return node("P", {S(name), S("int"), S("Integer"), S(""), I(value)});
}

// The header section of a version 7400 file.
inline Node header_extension_7400()
{
	return node("FBXHeaderExtension", {}, {node("FBXHeaderVersion", {I(1003)}), node("FBXVersion", {I(7400)})});
}

// Global settings with Y up, Z to the front and X to the right, as most
// exporters write them, followed by the property records of `extra`.
inline Node y_up_settings(std::vector<Node> extra = {})
{
	std::vector<Node> props = {int_prop("UpAxis", 1),        int_prop("UpAxisSign", 1), int_prop("FrontAxis", 2),
	                           int_prop("FrontAxisSign", 1), int_prop("CoordAxis", 0),  int_prop("CoordAxisSign", 1)};
	for (Node &p : extra) props.push_back(std::move(p));
	return node("GlobalSettings", {}, {node("Version", {I(1000)}), node("Properties70", {}, std::move(props))});
}

// A closed cube of side `size` with a corner at the origin as a binary
// file: one mesh under one model, each face wound counter-clockwise seen
// from outside, the polygon ends marked by negated indices, Y up. A positive
// `centimetres_per_unit` is stated as the file's unit ("UnitScaleFactor");
// otherwise the file states none.
inline std::string cube_fbx(double size = 1.0, double centimetres_per_unit = 0.0)
{
	std::vector<double> corners = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
	for (double &c : corners) c *= size;
	const std::vector<int32_t> polygons = {0, 3, 2, -2, 4, 5, 6, -8, 0, 1, 5, -5, 3, 7, 6, -3, 0, 4, 7, -4, 1, 2, 6, -6};
	std::vector<Node> unit;
	if (centimetres_per_unit > 0.0)
		unit.push_back(node("P", {S("UnitScaleFactor"), S("double"), S("Number"), S(""), D(centimetres_per_unit)}));
	Bytes bytes = write_binary({
	    header_extension_7400(),
	    y_up_settings(std::move(unit)),
	    node("Objects", {},
	         {node("Geometry", {L(100), S(std::string("cube\0\1Geometry", 14)), S("Mesh")},
	               {node("Vertices", {array<double>('d', corners)}),
	                node("PolygonVertexIndex", {array<int32_t>('i', polygons)})}),
	          node("Model", {L(200), S(std::string("cube\0\1Model", 11)), S("Mesh")}, {node("Version", {I(232)})})}),
	    node("Connections", {}, {node("C", {S("OO"), L(100), L(200)}), node("C", {S("OO"), L(200), L(0)})}),
	});
	return std::string(bytes.begin(), bytes.end());
}

} // namespace fbxw
