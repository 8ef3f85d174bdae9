// Small FBX scenes for the content-reader tests, built with the in-test
// binary writer: a header, global settings, documents, definitions,
// objects and connections, each replaceable by the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fbx_writer.h"
#include "orvo/orvo.h"

namespace fx {

using fbxw::Bytes;
using fbxw::Node;
using fbxw::Value;
using fbxw::node;

// A binary object name: the name, the separator bytes 0x00 0x01, the class.
inline std::string bin_name(const std::string &name, const std::string &cls)
{
	std::string s = name;
	s.push_back('\0');
	s.push_back('\x01');
	s += cls;
	return s;
}

// One "Properties70" entry: name, type, sub-type, flags, then the data.
inline Node p70(const std::string &name, const std::string &type, const std::string &sub, const std::string &flags,
                std::vector<Value> data = {})
{
	std::vector<Value> values = {fbxw::S(name), fbxw::S(type), fbxw::S(sub), fbxw::S(flags)};
	for (Value &v : data) values.push_back(std::move(v));
	return node("P", values);
}

// One "Properties60" entry: name, type, flags, then the data.
inline Node p60(const std::string &name, const std::string &type, const std::string &flags,
                std::vector<Value> data = {})
{
	std::vector<Value> values = {fbxw::S(name), fbxw::S(type), fbxw::S(flags)};
	for (Value &v : data) values.push_back(std::move(v));
	return node("Property", values);
}

inline Node props70(std::vector<Node> entries) { return node("Properties70", {}, std::move(entries)); }

inline Node vec3_prop(const std::string &name, const std::string &type, double x, double y, double z)
{
	return p70(name, type, "", "A", {fbxw::D(x), fbxw::D(y), fbxw::D(z)});
}

inline Node model7(int64_t id, const std::string &name, const std::string &sub = "Mesh",
                   std::vector<Node> props = {})
{
	std::vector<Node> children;
	if (!props.empty()) children.push_back(props70(std::move(props)));
	return node("Model", {fbxw::L(id), fbxw::S(bin_name(name, "Model")), fbxw::S(sub)}, std::move(children));
}

inline Node vertices(const std::vector<double> &v) { return node("Vertices", {fbxw::array<double>('d', v)}); }
inline Node polygon_indices(const std::vector<int32_t> &i)
{
	return node("PolygonVertexIndex", {fbxw::array<int32_t>('i', i)});
}

// A "Geometry" mesh object; `extra` adds layers and other children.
inline Node mesh7(int64_t id, const std::string &name, const std::vector<double> &positions,
                  const std::vector<int32_t> &indices, std::vector<Node> extra = {})
{
	std::vector<Node> children = {vertices(positions), polygon_indices(indices)};
	for (Node &n : extra) children.push_back(std::move(n));
	return node("Geometry", {fbxw::L(id), fbxw::S(bin_name(name, "Geometry")), fbxw::S("Mesh")}, std::move(children));
}

// A layer element with a mapping mode, a data array and an optional index
// array.
inline Node layer(const std::string &name, const std::string &mode, const std::string &data_name,
                  const std::vector<double> &data, const std::string &index_name = "",
                  const std::vector<int32_t> &index = {}, int32_t layer_index = 0)
{
	std::vector<Node> children = {node("MappingInformationType", {fbxw::S(mode)}),
	                              node(data_name, {fbxw::array<double>('d', data)})};
	if (!index_name.empty()) children.push_back(node(index_name, {fbxw::array<int32_t>('i', index)}));
	return node(name, {fbxw::I(layer_index)}, std::move(children));
}

inline Node oo(int64_t src, int64_t dst) { return node("C", {fbxw::S("OO"), fbxw::L(src), fbxw::L(dst)}); }
inline Node op(int64_t src, int64_t dst, const std::string &prop)
{
	return node("C", {fbxw::S("OP"), fbxw::L(src), fbxw::L(dst), fbxw::S(prop)});
}

// A scene of version 7000 or later. Every section can be replaced; an
// empty `header_children` writes no header extension at all.
struct Scene7 {
	uint32_t version = 7400;
	std::vector<Node> header_children = {
		node("FBXHeaderVersion", {fbxw::I(1003)}),
		node("FBXVersion", {fbxw::I(7400)}),
		node("Creator", {fbxw::S("FBX SDK/FBX Plugins version 2020.3")}),
	};
	std::vector<Node> global_props = {
		p70("UpAxis", "int", "Integer", "", {fbxw::I(2)}),
		p70("UnitScaleFactor", "double", "Number", "", {fbxw::D(2.54)}),
	};
	std::vector<Node> definitions;
	std::vector<Node> objects;
	std::vector<Node> connections;
	std::vector<Node> extra_top;

	Bytes build() const
	{
		std::vector<Node> top;
		if (!header_children.empty()) top.push_back(node("FBXHeaderExtension", {}, header_children));
		top.push_back(node("GlobalSettings", {}, {node("Version", {fbxw::I(1000)}), props70(global_props)}));
		top.push_back(node("Documents", {},
		                   {node("Count", {fbxw::I(1)}),
		                    node("Document", {fbxw::L(1000000), fbxw::S(""), fbxw::S("Scene")},
		                         {node("RootNode", {fbxw::L(0)})})}));
		if (!definitions.empty()) top.push_back(node("Definitions", {}, definitions));
		Node objs = node("Objects", {}, objects);
		objs.force_terminator = true;
		top.push_back(objs);
		Node conns = node("Connections", {}, connections);
		conns.force_terminator = true;
		top.push_back(conns);
		for (const Node &n : extra_top) top.push_back(n);
		fbxw::BinaryOptions opts;
		opts.version = version;
		return fbxw::write_binary(top, opts);
	}
};

// A load whose scene is released at the end of the test.
struct Load {
	orvo_scene *scene = nullptr;
	orvo_error error = {};

	explicit Load(const Bytes &bytes, const orvo_load_options *opts = nullptr)
	{
		scene = orvo_load_memory(bytes.data(), bytes.size(), opts, &error);
	}
	~Load() { orvo_free_scene(scene); }
	Load(const Load &) = delete;
	Load &operator=(const Load &) = delete;

	std::string message() const { return std::string(error.message.data ? error.message.data : ""); }
	std::string detail() const { return std::string(error.detail, error.detail_length); }
};

inline std::string str(orvo_string s) { return std::string(s.data, s.length); }

// Loads `file` with the temp (which 0) or result (which 1) allocator
// limited to 1, 2, 3, ... calls: every load short of the full count must
// fail with the allocation-limit error, and the first that succeeds is
// handed to `check`. Returns whether some limit succeeded.
template <typename Check> bool first_load_within_call_limits(const Bytes &file, int which, Check check)
{
	for (size_t limit = 1; limit < 10000; limit++) {
		orvo_load_options opts = {};
		(which == 0 ? opts.temp_memory : opts.result_memory).call_limit = limit;
		Load load(file, &opts);
		if (load.scene) {
			check(load.scene);
			return true;
		}
		EXPECT_EQ(load.error.code, ORVO_ERROR_ALLOCATION_LIMIT) << "limit " << limit << ": " << load.message();
		if (load.error.code != ORVO_ERROR_ALLOCATION_LIMIT) return false;
	}
	return false;
}

// Overwrites every byte after the binary header, in turn, with 0x00, 0x7F
// and 0xFF: each damaged file must load or fail with an error record, never
// crash, and the sweep must see both outcomes (else it tests nothing).
inline void expect_damaged_bytes_handled(const Bytes &original)
{
	const uint8_t replacements[] = {0x00, 0x7F, 0xFF};
	size_t loaded = 0, failed = 0;
	for (size_t i = 27; i < original.size(); i++) {
		for (uint8_t value : replacements) {
			if (original[i] == value) continue;
			Bytes damaged = original;
			damaged[i] = value;
			Load load(damaged);
			if (load.scene) {
				loaded++;
			} else {
				failed++;
				EXPECT_NE(load.error.code, ORVO_ERROR_NONE) << "byte " << i;
			}
		}
	}
	EXPECT_GT(loaded, 0u);
	EXPECT_GT(failed, 0u);
}

// The first element of the scene whose name is `name` and kind `type`.
inline const orvo_element *find_element(const orvo_scene *scene, const std::string &name, orvo_element_type type)
{
	for (const orvo_element *e : scene->elements) {
		if (e->type == type && str(e->name) == name) return e;
	}
	return nullptr;
}

inline size_t count_warnings(const orvo_scene *scene, orvo_warning_kind kind)
{
	size_t n = 0;
	for (const orvo_warning &w : scene->metadata.warning_list) n += w.kind == kind ? 1 : 0;
	return n;
}

} // namespace fx
