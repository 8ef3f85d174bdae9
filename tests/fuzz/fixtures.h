// Small inputs of every format, shared by the fault-injection tests and the
// seed generator of the fuzz corpora: each is a complete file that loads
// into at least one triangulable mesh, kept small so that sweeps over every
// allocation call, read call and byte offset stay fast.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "../fbx_writer.h"
#include "orvo/orvo.h"

namespace fixtures {

using fbxw::Bytes;
using fbxw::node;
using fbxw::Node;

// Builds small model files in memory. The binary FBX functions assemble a tree of nodes with the
// fbxw helpers and hand it to fbxw::write_binary, while the ASCII FBX, OBJ and MTL inputs are
// string constants that text_bytes turns into the same Bytes type. Objects refer to each other by
// value, through numeric ids in the newer FBX layout and through names elsewhere, so an id or name
// has to change in every place that mentions it. Index lists and value arrays are matched by hand
// in the same way. No state is shared between calls.
struct binary_variant {
	// Goes both into the writer's options and into the FBXVersion node, so one value decides what
	// each place states.
	uint32_t version;
	bool big_endian;
	bool compressed; // zlib-compressed arrays
};

// Joins an object's name and class the way binary FBX stores them: the name comes first, then a
// zero byte and a 0x01 byte, then the class. "Shape" and "Geometry" give 5 + 2 + 8 = 15 bytes. The
// ASCII fixtures write the same pair the other way round, as "Geometry::Shape".
inline std::string bin_name(const std::string &name, const std::string &cls)
{
	std::string s = name;
	// Appended as a single character because a string literal holding the zero byte would end
	// there when converted from a plain pointer, losing the separator.
	s.push_back('\0');
	s.push_back('\x01');
	return s + cls;
}

// Makes one "P" entry of a Properties70 list: four leading strings (name, type, an empty one and
// the flag "A"), then the values. A rotation of 0, 90, 0 thus becomes a node of seven values, with
// the numbers starting at the fifth.
inline Node p70(const std::string &name, const std::string &type, std::vector<fbxw::Value> data)
{
	std::vector<fbxw::Value> values = {fbxw::S(name), fbxw::S(type), fbxw::S(""), fbxw::S("A")};
	// The list was taken by value, so its elements can be moved out without touching anything of
	// the caller's.
	for (fbxw::Value &v : data) values.push_back(std::move(v));
	return node("P", values);
}

// Two nodes instancing one mesh (a quad and a pentagon with normals, UVs
// and per-face materials) under a rotated parent, plus a material: enough
// to pass through every finalization stage.
inline Bytes binary_fbx(const binary_variant &v)
{
	const bool z = v.compressed;
	// A negative index ends a polygon and stands for its bitwise complement, so -4 is vertex 3.
	// The nine entries give the quad 0 1 2 3 and the pentagon 1 4 5 2 3. The layers must fit these
	// counts: nine normals (27 numbers), one for each corner; six UV indices, one for each vertex,
	// choosing between two UV pairs; and two material entries, one for each face. Adding a vertex
	// or a face means extending the matching lists.
	Node geometry = node(
	    "Geometry", {fbxw::L(200), fbxw::S(bin_name("Shape", "Geometry")), fbxw::S("Mesh")},
	    {node("Vertices", {fbxw::array<double>('d', {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5, 0, 2, 1, 1}, z)}),
	     node("PolygonVertexIndex", {fbxw::array<int32_t>('i', {0, 1, 2, -4, 1, 4, 5, 2, -4}, z)}),
	     node("LayerElementNormal", {fbxw::I(0)},
	          {node("MappingInformationType", {fbxw::S("ByPolygonVertex")}),
	           node("ReferenceInformationType", {fbxw::S("Direct")}),
	           node("Normals", {fbxw::array<double>('d', {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0,
	                                                      1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, z)})}),
	     node("LayerElementUV", {fbxw::I(0)},
	          {node("MappingInformationType", {fbxw::S("ByVertice")}),
	           node("ReferenceInformationType", {fbxw::S("IndexToDirect")}),
	           node("UV", {fbxw::array<double>('d', {0, 0, 1, 1}, z)}),
	           node("UVIndex", {fbxw::array<int32_t>('i', {0, 1, 1, 0, 0, 1}, z)})}),
	     node("LayerElementMaterial", {fbxw::I(0)},
	          {node("MappingInformationType", {fbxw::S("ByPolygon")}),
	           node("ReferenceInformationType", {fbxw::S("IndexToDirect")}),
	           node("Materials", {fbxw::array<int32_t>('i', {0, 0}, z)})})});
	// Each connection names the child first and then its parent, with 0 as the scene root.
	// Geometry 200 appears twice, under models 100 and 101, which makes it an instanced mesh;
	// material 300 is connected to model 100 only. The child's offset 1, 2, 3 is doubled by the
	// parent's scaling to 2, 4, 6 and then turned 90 degrees about Y to 6, 4, -2, before any unit
	// or axis conversion.
	std::vector<Node> top = {
	    node("FBXHeaderExtension", {},
	         {node("FBXHeaderVersion", {fbxw::I(1003)}), node("FBXVersion", {fbxw::I((int32_t)v.version)}),
	          node("Creator", {fbxw::S("FBX SDK/FBX Plugins version 2020.3")})}),
	    node("GlobalSettings", {},
	         {node("Version", {fbxw::I(1000)}),
	          node("Properties70", {},
	               {p70("UpAxis", "int", {fbxw::I(1)}), p70("UnitScaleFactor", "double", {fbxw::D(2.54)})})}),
	    node("Definitions", {},
	         {node("ObjectType", {fbxw::S("Model")},
	               {node("PropertyTemplate", {fbxw::S("FbxNode")},
	                     {node("Properties70", {}, {p70("Visibility", "Visibility", {fbxw::D(1)})})})})}),
	    node("Objects", {},
	         {node("Model", {fbxw::L(100), fbxw::S(bin_name("Parent", "Model")), fbxw::S("Mesh")},
	               {node("Properties70", {},
	                     {p70("Lcl Rotation", "Lcl Rotation", {fbxw::D(0), fbxw::D(90), fbxw::D(0)}),
	                      p70("Lcl Scaling", "Lcl Scaling", {fbxw::D(2), fbxw::D(2), fbxw::D(2)})})}),
	          node("Model", {fbxw::L(101), fbxw::S(bin_name("Child", "Model")), fbxw::S("Mesh")},
	               {node("Properties70", {},
	                     {p70("Lcl Translation", "Lcl Translation", {fbxw::D(1), fbxw::D(2), fbxw::D(3)})})}),
	          geometry,
	          node("Material", {fbxw::L(300), fbxw::S(bin_name("Red", "Material")), fbxw::S("")},
	               {node("Properties70", {},
	                     {p70("DiffuseColor", "Color", {fbxw::D(1), fbxw::D(0), fbxw::D(0)})})})}),
	    node("Connections", {},
	         {node("C", {fbxw::S("OO"), fbxw::L(100), fbxw::L(0)}), node("C", {fbxw::S("OO"), fbxw::L(101), fbxw::L(100)}),
	          node("C", {fbxw::S("OO"), fbxw::L(200), fbxw::L(100)}), node("C", {fbxw::S("OO"), fbxw::L(200), fbxw::L(101)}),
	          node("C", {fbxw::S("OO"), fbxw::L(300), fbxw::L(100)})}),
	};
	// Compression is absent here because it was already chosen for each array when the geometry
	// was built.
	fbxw::BinaryOptions opts;
	opts.version = v.version;
	opts.big_endian = v.big_endian;
	return fbxw::write_binary(top, opts);
}

// A file of the older flat layout (version 5800): models with their own
// geometry, children by name, placement through animation channel defaults
// and an embedded material.
inline Bytes legacy_binary_fbx()
{
	// A channel holding only a default value and no keys, so the number is a constant placement
	// rather than an animation.
	auto channel_default = [](const char *axis, double value) {
		return node("Channel", {fbxw::S(axis)}, {node("Default", {fbxw::D(value)})});
	};
	// Nests the three axis channels under "T" inside "Transform", so only a translation is stated.
	auto transform = [&](double x, double y, double z) {
		return node("Channel", {fbxw::S("Transform")},
		            {node("Channel", {fbxw::S("T")},
		                  {channel_default("X", x), channel_default("Y", y), channel_default("Z", z)})});
	};
	// There is no connection list: the parent's Children entry must repeat the child model's name
	// exactly. The parent's indices give a quad 0 1 2 3 and a triangle 1 4 2, as -3 stands for
	// vertex 2. That makes seven corners, matched by seven UV indices, whereas the five normals go
	// with the five vertices. The child lies at 0, 0, 5 below a parent at 1, 2, 3, which places it
	// at 1, 2, 8.
	std::vector<Node> top = {
	    node("FBXHeaderExtension", {}, {node("FBXHeaderVersion", {fbxw::I(1002)}), node("FBXVersion", {fbxw::I(5800)})}),
	    node("Model", {fbxw::S("Model::Parent")},
	         {node("Version", {fbxw::I(232)}), node("Children", {fbxw::S("Model::Child")}),
	          node("Vertices", {fbxw::array<double>('d', {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5, 0})}),
	          node("PolygonVertexIndex", {fbxw::array<int32_t>('i', {0, 1, 2, -4, 1, 4, -3})}),
	          node("Normals", {fbxw::array<double>('d', {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1})}),
	          node("GeometryUVInfo", {},
	               {node("TextureUV", {fbxw::array<double>('d', {0, 0, 1, 1})}),
	                node("TextureUVVerticeIndex", {fbxw::array<int32_t>('i', {0, 1, 1, 0, 1, 0, 1})})}),
	          node("MaterialAssignation", {fbxw::S("ByPolygon")}),
	          node("Materials", {fbxw::array<int32_t>('i', {0, 0})}),
	          node("Material", {fbxw::S("Material::Red")}, {node("Diffuse", {fbxw::D(1), fbxw::D(0), fbxw::D(0)})}),
	          transform(1, 2, 3)}),
	    node("Model", {fbxw::S("Model::Child")},
	         {node("Vertices", {fbxw::array<double>('d', {0, 0, 0, 1, 0, 0, 0, 1, 0})}),
	          node("PolygonVertexIndex", {fbxw::array<int32_t>('i', {0, 1, -3})}),
	          node("MaterialAssignation", {fbxw::S("AllSame")}), transform(0, 0, 5)}),
	    node("Settings", {}, {node("FrameRate", {fbxw::S("30")})}),
	};
	fbxw::BinaryOptions opts;
	// Has to agree with the 5800 written in the FBXVersion node above.
	opts.version = 5800;
	return fbxw::write_binary(top, opts);
}

// The same scene in the ASCII encoding of version 7400.
constexpr const char k_ascii_fbx_7400[] = R"(; FBX 7.4.0 project file
FBXHeaderExtension:  {
	FBXHeaderVersion: 1003
	FBXVersion: 7400
	Creator: "FBX SDK/FBX Plugins version 2020.3"
}
GlobalSettings:  {
	Version: 1000
	Properties70:  {
		P: "UpAxis", "int", "Integer", "",1
		P: "UnitScaleFactor", "double", "Number", "",2.54
	}
}
Objects:  {
	Model: 100, "Model::Parent", "Mesh" {
		Properties70:  {
			P: "Lcl Rotation", "Lcl Rotation", "", "A",0,90,0
			P: "Lcl Scaling", "Lcl Scaling", "", "A",2,2,2
		}
	}
	Model: 101, "Model::Child", "Mesh" {
		Properties70:  {
			P: "Lcl Translation", "Lcl Translation", "", "A",1,2,3
		}
	}
	Geometry: 200, "Geometry::Shape", "Mesh" {
		Vertices: *18 {
			a: 0,0,0,1,0,0,1,1,0,0,1,0,2,0.5,0,2,1,1
		}
		PolygonVertexIndex: *9 {
			a: 0,1,2,-4,1,4,5,2,-4
		}
		LayerElementUV: 0 {
			MappingInformationType: "ByVertice"
			ReferenceInformationType: "IndexToDirect"
			UV: *4 {
				a: 0,0,1,1
			}
			UVIndex: *6 {
				a: 0,1,1,0,0,1
			}
		}
		LayerElementMaterial: 0 {
			MappingInformationType: "AllSame"
			ReferenceInformationType: "IndexToDirect"
			Materials: *1 {
				a: 0
			}
		}
	}
	Material: 300, "Material::Red", "" {
		Properties70:  {
			P: "DiffuseColor", "Color", "", "A",1,0,0
		}
	}
}
Connections:  {
	C: "OO",100,0
	C: "OO",101,100
	C: "OO",200,100
	C: "OO",200,101
	C: "OO",300,100
}
)";

// A file of version 6100: objects named instead of numbered, geometry
// inside the model, connections by name.
constexpr const char k_ascii_fbx_6100[] = R"(; FBX 6.1.0 project file
FBXHeaderExtension:  {
	FBXHeaderVersion: 1003
	FBXVersion: 6100
}
Objects:  {
	Model: "Model::Quad", "Mesh" {
		Version: 232
		Properties60:  {
			Property: "Lcl Translation", "Lcl Translation", "A",1,2,3
			Property: "Lcl Rotation", "Lcl Rotation", "A",0,0,45
		}
		Vertices: 0,0,0,1,0,0,1,1,0,0,1,0
		PolygonVertexIndex: 0,1,2,-4
		LayerElementNormal: 0 {
			MappingInformationType: "ByVertice"
			ReferenceInformationType: "Direct"
			Normals: 0,0,1,0,0,1,0,0,1,0,0,1
		}
	}
}
Connections:  {
	Connect: "OO", "Model::Quad", "Model::Scene"
}
)";

// The older flat layout in the ASCII encoding.
constexpr const char k_ascii_fbx_5800[] = R"(; FBX 5.8.0 project file
FBXHeaderExtension:  {
	FBXHeaderVersion: 1002
	FBXVersion: 5800
}
Model: "Model::Parent" {
	Version: 232
	Children: "Model::Child"
	Vertices: 0,0,0,1,0,0,1,1,0,0,1,0
	PolygonVertexIndex: 0,1,2,-4
	Normals: 0,0,1,0,0,1,0,0,1,0,0,1
	MaterialAssignation: "AllSame"
	Materials: 0
	Material: "Material::Red" {
		Diffuse: 1,0,0
	}
	Channel: "Transform" {
		Channel: "T" {
			Channel: "X" {
				Default: 1
			}
			Channel: "Y" {
				Default: 2
			}
			Channel: "Z" {
				Default: 3
			}
		}
	}
}
Model: "Model::Child" {
	Vertices: 0,0,0,1,0,0,0,1,0
	PolygonVertexIndex: 0,1,-3
	MaterialAssignation: "AllSame"
}
Settings:  {
	FrameRate: "30"
}
)";

// Positions, texture coordinates and normals with mixed references, a
// negative (relative) index, groups, smoothing and materials.
constexpr const char k_obj[] = "# fixture\n"
                               "mtllib lib.mtl\n"
                               "o Box\n"
                               "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 1 0.5\n"
                               "vt 0 0\nvt 1 0\nvt 1 1\n"
                               "vn 0 0 1\nvn 0 0 -1\n"
                               "g bottom\nusemtl red\ns 1\n"
                               "f 1/1/2 4/2/2 3/3/2 2/1/2\n"
                               "g sides\nusemtl blue\ns off\n"
                               "f 1//1 2//1 -1//1\n"
                               "f 2/2 3/3 5/1\n"
                               "l 1 2\n"
                               "o Tri\nf 3 4 5\n";

// The names red and blue are those k_obj selects with usemtl, so renaming one here breaks that
// link. The two materials state opacity in opposite ways: d 0.5 is the opacity itself, while Tr
// 0.25 is transparency, which leaves an opacity of 0.75. Both texture lines put options before the
// file name, so a reader has to step over "-s 1 1 1" to reach red.png.
constexpr const char k_mtl[] = "# fixture\n"
                               "newmtl red\nKd 1 0 0\nKs 0.5 0.5 0.5\nNs 10\nd 0.5\nillum 2\nmap_Kd -s 1 1 1 red.png\n"
                               "newmtl blue\nKa 0 0 0.1\nKd 0 0 1\nTr 0.25\nPr 0.5\nbump -bm 0.5 bump.png\n";

// Copies the characters up to, but not including, the terminating zero, so the result is what a
// file on disk would hold. The text must be zero-terminated and must not contain a zero byte
// earlier, since the length is found by searching for the first one.
inline Bytes text_bytes(const char *text) { return Bytes(text, text + std::char_traits<char>::length(text)); }

// Two solids of an ASCII STL, in mixed case, the second without a name and
// its last line without a line end.
constexpr const char k_ascii_stl[] = "solid fixture\n"
                                     " facet normal 0 0 1\n  outer loop\n"
                                     "   vertex 0 0 0\n   vertex 1 0 0\n   vertex 1 1 0\n"
                                     "  endloop\n endfacet\n"
                                     " FACET NORMAL 0 0 1\n  OUTER LOOP\n"
                                     "   VERTEX 0 0 0\n   VERTEX 1 1 0\n   VERTEX 0 1 0\n"
                                     "  ENDLOOP\n ENDFACET\n"
                                     "endsolid fixture\n"
                                     "solid\r\nfacet normal 1 0 0\r\nouter loop\r\nvertex 0 0 1\r\nvertex 1 0 1\r\n"
                                     "vertex 0 1 1\r\nendloop\r\nendfacet\r\nendsolid";

// A pyramid in OFF with comments, counts on the keyword's line, a quad and
// face colours after the indices.
constexpr const char k_off[] = "# fixture\nCOFF 5 5 8\n0 0 0 1 0 0 1\n1 0 0 0 1 0 1\n1 1 0 0 0 1 1\n0 1 0 1 1 1 1\n"
                               "0.5 0.5 1 0 0 0 1 # apex\n4 0 3 2 1\n3 0 1 4 255 0 0\n3 1 2 4\n3 2 3 4\n3 3 0 4\n";

// One triangle of a binary STL record: its three corners.
struct stl_triangle {
	float corners[9];
	uint16_t attribute;
};

// A binary STL file: `header` (cut or padded with zero bytes to 80), the
// count `count` and one record per triangle (normal left zero).
inline Bytes binary_stl(const std::string &header, uint32_t count, const std::vector<stl_triangle> &triangles)
{
	Bytes out(header.begin(), header.end());
	out.resize(80, '\0');
	for (int i = 0; i < 4; i++) out.push_back((unsigned char)(count >> (8 * i)));
	for (const stl_triangle &t : triangles) {
		for (int i = 0; i < 12; i++) out.push_back('\0');
		const unsigned char *bytes = (const unsigned char *)t.corners;
		out.insert(out.end(), bytes, bytes + 36);
		out.push_back((unsigned char)(t.attribute & 0xff));
		out.push_back((unsigned char)(t.attribute >> 8));
	}
	return out;
}

// A unit square of two triangles, binary, its header starting with "solid"
// as many exporters write it.
inline Bytes binary_stl_square()
{
	return binary_stl("solid square", 2,
	                  {{{0, 0, 0, 1, 0, 0, 1, 1, 0}, 0}, {{0, 0, 0, 1, 1, 0, 0, 1, 0}, 0}});
}

} // namespace fixtures
