// Large binary FBX scenes for the memory test and the benchmarks: grid
// meshes of quads on a wavy surface, placed by models that may share one
// geometry, with the geometry arrays zlib-compressed as exporters write
// them. Free of any test framework so that the benchmark tools can use it.
#pragma once

#include "fbx_writer.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace large_fbx {

struct scene_options {
	uint32_t grid = 100;      // quads along each side of one mesh
	uint32_t meshes = 1;      // distinct geometry objects
	uint32_t instances = 1;   // models placing each geometry
	bool normals = false;     // a per-corner normal layer, as most exporters write
	bool compressed = true;   // zlib-compressed arrays
};

// Triangles the scene turns into: every quad gives two.
inline uint64_t triangle_count(const scene_options &o)
{
	return (uint64_t)o.grid * o.grid * 2 * o.meshes * o.instances;
}

// A binary object name: the name, the separator bytes 0x00 0x01, the class.
inline std::string object_name(const std::string &name, const char *cls)
{
	std::string s = name;
	s.push_back('\0');
	s.push_back('\x01');
	s += cls;
	return s;
}

inline fbxw::Node prop70(const char *name, const char *type, const char *sub, std::vector<fbxw::Value> data)
{
	std::vector<fbxw::Value> values = {fbxw::S(name), fbxw::S(type), fbxw::S(sub), fbxw::S("A")};
	for (fbxw::Value &v : data) values.push_back(std::move(v));
	return fbxw::node("P", std::move(values));
}

// One grid mesh. Heights vary with the mesh number and a little noise so
// that the compressed arrays look like scanned or sculpted data rather
// than runs of equal bytes.
inline fbxw::Node grid_geometry(int64_t id, uint32_t mesh_number, const scene_options &o)
{
	const uint32_t side = o.grid + 1;
	std::vector<double> positions;
	positions.reserve((size_t)side * side * 3);
	uint32_t seed = 12345u + mesh_number;
	for (uint32_t y = 0; y < side; y++) {
		for (uint32_t x = 0; x < side; x++) {
			seed = seed * 1664525u + 1013904223u;
			double noise = (double)(seed >> 8) / 16777216.0 * 0.001;
			positions.push_back((double)x * 0.01);
			positions.push_back((double)y * 0.01);
			positions.push_back(0.1 * (double)((x * 7 + y * 3 + mesh_number) % 50) + noise);
		}
	}
	std::vector<int32_t> indices;
	indices.reserve((size_t)o.grid * o.grid * 4);
	for (uint32_t y = 0; y < o.grid; y++) {
		for (uint32_t x = 0; x < o.grid; x++) {
			int32_t i = (int32_t)(y * side + x);
			indices.push_back(i);
			indices.push_back(i + 1);
			indices.push_back(i + (int32_t)side + 1);
			indices.push_back(-(i + (int32_t)side) - 1); // last corner of the polygon
		}
	}
	std::vector<fbxw::Node> children = {
		fbxw::node("GeometryVersion", {fbxw::I(124)}),
		fbxw::node("Vertices", {fbxw::array<double>('d', positions, o.compressed)}),
		fbxw::node("PolygonVertexIndex", {fbxw::array<int32_t>('i', indices, o.compressed)}),
	};
	if (o.normals) {
		// A plain up vector per corner keeps the generator cheap; the
		// reader's work does not depend on the values.
		std::vector<double> normals(indices.size() * 3, 0.0);
		for (size_t i = 2; i < normals.size(); i += 3) normals[i] = 1.0;
		children.push_back(fbxw::node(
		    "LayerElementNormal", {fbxw::I(0)},
		    {fbxw::node("Version", {fbxw::I(102)}), fbxw::node("Name", {fbxw::S("")}),
		     fbxw::node("MappingInformationType", {fbxw::S("ByPolygonVertex")}),
		     fbxw::node("ReferenceInformationType", {fbxw::S("Direct")}),
		     fbxw::node("Normals", {fbxw::array<double>('d', normals, o.compressed)})}));
		children.push_back(fbxw::node(
		    "Layer", {fbxw::I(0)},
		    {fbxw::node("Version", {fbxw::I(100)}),
		     fbxw::node("LayerElement", {},
		                {fbxw::node("Type", {fbxw::S("LayerElementNormal")}),
		                 fbxw::node("TypedIndex", {fbxw::I(0)})})}));
	}
	return fbxw::node("Geometry",
	                  {fbxw::L(id), fbxw::S(object_name("Grid" + std::to_string(mesh_number), "Geometry")),
	                   fbxw::S("Mesh")},
	                  std::move(children));
}

// Where instance `i` of mesh `m` goes: side by side in rows, never
// overlapping, so that every triangle of the output is told apart by its
// position.
inline void instance_offset(const scene_options &o, uint32_t m, uint32_t i, double out[3])
{
	double size = (double)o.grid * 0.01 + 1.0;
	out[0] = (double)i * size;
	out[1] = (double)m * size;
	out[2] = 0.0;
}

inline fbxw::Bytes make_scene(const scene_options &o)
{
	using fbxw::node;
	std::vector<fbxw::Node> objects;
	std::vector<fbxw::Node> connections;
	const int64_t geometry_base = 1000;
	const int64_t model_base = 1000000;
	for (uint32_t m = 0; m < o.meshes; m++) {
		int64_t geometry_id = geometry_base + m;
		objects.push_back(grid_geometry(geometry_id, m, o));
		for (uint32_t i = 0; i < o.instances; i++) {
			int64_t model_id = model_base + (int64_t)m * o.instances + i;
			double t[3];
			instance_offset(o, m, i, t);
			std::string name = "Part" + std::to_string(m) + "_" + std::to_string(i);
			objects.push_back(node("Model", {fbxw::L(model_id), fbxw::S(object_name(name, "Model")), fbxw::S("Mesh")},
			                       {node("Version", {fbxw::I(232)}),
			                        node("Properties70", {},
			                             {prop70("Lcl Translation", "Lcl Translation", "",
			                                     {fbxw::D(t[0]), fbxw::D(t[1]), fbxw::D(t[2])})})}));
			connections.push_back(node("C", {fbxw::S("OO"), fbxw::L(geometry_id), fbxw::L(model_id)}));
			connections.push_back(node("C", {fbxw::S("OO"), fbxw::L(model_id), fbxw::L(0)}));
		}
	}

	std::vector<fbxw::Node> top;
	top.push_back(node("FBXHeaderExtension", {},
	                   {node("FBXHeaderVersion", {fbxw::I(1003)}), node("FBXVersion", {fbxw::I(7400)}),
	                    node("Creator", {fbxw::S("FBX SDK/FBX Plugins version 2020.3")})}));
	top.push_back(node("GlobalSettings", {},
	                   {node("Version", {fbxw::I(1000)}),
	                    node("Properties70", {},
	                         {prop70("UpAxis", "int", "Integer", {fbxw::I(2)}),
	                          prop70("UpAxisSign", "int", "Integer", {fbxw::I(1)}),
	                          prop70("FrontAxis", "int", "Integer", {fbxw::I(1)}),
	                          prop70("FrontAxisSign", "int", "Integer", {fbxw::I(-1)}),
	                          prop70("CoordAxis", "int", "Integer", {fbxw::I(0)}),
	                          prop70("CoordAxisSign", "int", "Integer", {fbxw::I(1)}),
	                          prop70("UnitScaleFactor", "double", "Number", {fbxw::D(1.0)})})}));
	top.push_back(node("Documents", {},
	                   {node("Count", {fbxw::I(1)}),
	                    node("Document", {fbxw::L(1), fbxw::S(""), fbxw::S("Scene")},
	                         {node("RootNode", {fbxw::L(0)})})}));
	fbxw::Node objs = node("Objects", {}, std::move(objects));
	objs.force_terminator = true;
	top.push_back(std::move(objs));
	fbxw::Node conns = node("Connections", {}, std::move(connections));
	conns.force_terminator = true;
	top.push_back(std::move(conns));
	return fbxw::write_binary(top);
}

} // namespace large_fbx
