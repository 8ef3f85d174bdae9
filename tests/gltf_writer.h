// Writes small glTF models for tests, fuzz seeds and benchmarks: binary
// data is appended to one buffer, accessors and the rest of the document
// are given as JSON text, and the model comes out as a GLB file, a .gltf
// with the buffer embedded as a data URI, or a .gltf naming a buffer file.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace gltfw {

inline std::string base64(const std::string &bytes)
{
	static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	size_t i = 0;
	for (; i + 2 < bytes.size(); i += 3) {
		uint32_t v = (uint8_t)bytes[i] << 16 | (uint8_t)bytes[i + 1] << 8 | (uint8_t)bytes[i + 2];
		for (int k = 3; k >= 0; k--) out += alphabet[v >> (6 * k) & 63];
	}
	if (i + 1 == bytes.size()) {
		uint32_t v = (uint8_t)bytes[i] << 16;
		out += alphabet[v >> 18 & 63];
		out += alphabet[v >> 12 & 63];
		out += "==";
	} else if (i + 2 == bytes.size()) {
		uint32_t v = (uint8_t)bytes[i] << 16 | (uint8_t)bytes[i + 1] << 8;
		out += alphabet[v >> 18 & 63];
		out += alphabet[v >> 12 & 63];
		out += alphabet[v >> 6 & 63];
		out += '=';
	}
	return out;
}

inline void put_u32(std::string &out, uint32_t v)
{
	for (int i = 0; i < 4; i++) out += (char)(v >> (8 * i) & 0xFF);
}

struct Doc {
	std::string bin;
	std::vector<std::string> views, accessors, meshes, nodes, materials;
	std::string scenes = "[{\"nodes\":[0]}]";
	std::string scene = "0";        // empty: no "scene" member
	std::string extra;              // more top-level members, with a leading comma
	std::string asset = "{\"version\":\"2.0\"}";

	// Appends bytes as a new buffer view (4-byte aligned); returns its index.
	size_t add_view(const void *data, size_t size, uint32_t stride = 0)
	{
		while (bin.size() % 4) bin += '\0';
		size_t offset = bin.size();
		bin.append((const char *)data, size);
		std::string v = "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
		                ",\"byteLength\":" + std::to_string(size);
		if (stride) v += ",\"byteStride\":" + std::to_string(stride);
		views.push_back(v + "}");
		return views.size() - 1;
	}
	size_t add_accessor(size_t view, uint32_t component_type, size_t count, const char *type,
	                    const std::string &more = "")
	{
		accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" +
		                    std::to_string(component_type) + ",\"count\":" + std::to_string(count) +
		                    ",\"type\":\"" + type + "\"" + more + "}");
		return accessors.size() - 1;
	}
	size_t add_floats(const std::vector<float> &values, const char *type, size_t components)
	{
		size_t view = add_view(values.data(), values.size() * sizeof(float));
		return add_accessor(view, 5126, values.size() / components, type);
	}
	size_t add_indices(const std::vector<uint32_t> &values)
	{
		size_t view = add_view(values.data(), values.size() * sizeof(uint32_t));
		return add_accessor(view, 5125, values.size(), "SCALAR");
	}
	// A mesh of one primitive; returns its index.
	size_t add_mesh(const std::string &attributes, int indices = -1, int mode = -1, int material = -1)
	{
		std::string p = "{\"attributes\":" + attributes;
		if (indices >= 0) p += ",\"indices\":" + std::to_string(indices);
		if (mode >= 0) p += ",\"mode\":" + std::to_string(mode);
		if (material >= 0) p += ",\"material\":" + std::to_string(material);
		meshes.push_back("{\"primitives\":[" + p + "}]}");
		return meshes.size() - 1;
	}

	static std::string list(const std::vector<std::string> &items)
	{
		std::string out = "[";
		for (size_t i = 0; i < items.size(); i++) out += (i ? "," : "") + items[i];
		return out + "]";
	}

	// The document, its buffer named by `uri` (empty: no URI, the GLB
	// binary chunk).
	std::string json(const std::string &uri) const
	{
		std::string j = "{\"asset\":" + asset;
		if (!scene.empty()) j += ",\"scene\":" + scene;
		j += ",\"scenes\":" + scenes;
		j += ",\"nodes\":" + list(nodes);
		j += ",\"meshes\":" + list(meshes);
		if (!materials.empty()) j += ",\"materials\":" + list(materials);
		j += ",\"accessors\":" + list(accessors);
		j += ",\"bufferViews\":" + list(views);
		j += ",\"buffers\":[{\"byteLength\":" + std::to_string(bin.size());
		if (!uri.empty()) j += ",\"uri\":\"" + uri + "\"";
		j += "}]" + extra + "}";
		return j;
	}

	std::string embedded() const { return json("data:application/octet-stream;base64," + base64(bin)); }

	// A GLB file; `pad_json` false leaves the JSON chunk unpadded, as some
	// writers do.
	std::string glb(bool pad_json = true) const
	{
		std::string text = json("");
		if (pad_json) {
			while (text.size() % 4) text += ' ';
		}
		std::string data = bin;
		while (data.size() % 4) data += '\0';
		std::string out = "glTF";
		put_u32(out, 2);
		put_u32(out, (uint32_t)(12 + 8 + text.size() + 8 + data.size()));
		put_u32(out, (uint32_t)text.size());
		out += "JSON";
		out += text;
		put_u32(out, (uint32_t)data.size());
		out += std::string("BIN\0", 4);
		out += data;
		return out;
	}
};

// One triangle (or a quad of two) under node 0: the smallest whole model.
inline Doc triangle_doc()
{
	Doc d;
	size_t pos = d.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
	size_t idx = d.add_indices({0, 1, 2});
	d.add_mesh("{\"POSITION\":" + std::to_string(pos) + "}", (int)idx);
	d.nodes.push_back("{\"mesh\":0}");
	return d;
}

// A posed model: a triangle skinned to a joint, with a morph target, and
// an animation with a sampler of each interpolation (linear rotation,
// cubic translation, step weights).
inline Doc posed_doc()
{
	Doc d;
	size_t pos = d.add_floats({0, 2, 0, 1, 2, 0, 0, 3, 0}, "VEC3", 3);
	size_t target = d.add_floats({0, 0, 1, 0, 0, 0, 0, 0, 0}, "VEC3", 3);
	unsigned char joints[12] = {};
	size_t jv = d.add_view(joints, sizeof(joints));
	size_t ja = d.add_accessor(jv, 5121, 3, "VEC4");
	size_t wa = d.add_floats({1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
	size_t ibm = d.add_floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1}, "MAT4", 16);
	size_t times = d.add_floats({0, 1}, "SCALAR", 1);
	size_t turns = d.add_floats({0, 0, 0, 1, 0, 0, 0.70710678f, 0.70710678f}, "VEC4", 4);
	size_t moves = d.add_floats({0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, "VEC3", 3);
	size_t weights = d.add_floats({0, 1}, "SCALAR", 1);
	d.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"JOINTS_0\":" +
	                   std::to_string(ja) + ",\"WEIGHTS_0\":" + std::to_string(wa) + "},\"targets\":[{\"POSITION\":" +
	                   std::to_string(target) + "}]}],\"weights\":[0.5]}");
	d.nodes = {"{\"mesh\":0,\"skin\":0,\"translation\":[7,0,0]}", "{\"translation\":[0,1,0]}"};
	d.scenes = "[{\"nodes\":[0,1]}]";
	auto sampler = [](size_t input, size_t output, const char *mode) {
		return "{\"input\":" + std::to_string(input) + ",\"output\":" + std::to_string(output) +
		       ",\"interpolation\":\"" + mode + "\"}";
	};
	d.extra = ",\"skins\":[{\"joints\":[1],\"inverseBindMatrices\":" + std::to_string(ibm) + "}]" +
	          ",\"animations\":[{\"name\":\"walk\",\"channels\":["
	          "{\"sampler\":0,\"target\":{\"node\":1,\"path\":\"rotation\"}},"
	          "{\"sampler\":1,\"target\":{\"node\":1,\"path\":\"translation\"}},"
	          "{\"sampler\":2,\"target\":{\"node\":0,\"path\":\"weights\"}}],\"samplers\":[" +
	          sampler(times, turns, "LINEAR") + "," + sampler(times, moves, "CUBICSPLINE") + "," +
	          sampler(times, weights, "STEP") + "]}]";
	return d;
}

// A model using a little of everything: materials, a triangle strip, a
// sparse accessor, a matrix, a rotation, a node tree and GPU instancing.
inline Doc rich_doc()
{
	Doc rich = triangle_doc();
	rich.materials = {"{\"name\":\"m\"}"};
	rich.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"mode\":5,\"material\":0},"
	                      "{\"attributes\":{\"POSITION\":2}}]}");
	unsigned char sparse_index[1] = {1};
	float sparse_value[3] = {2, 2, 2};
	size_t iv = rich.add_view(sparse_index, 1), vv = rich.add_view(sparse_value, 12);
	rich.accessors.push_back("{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"sparse\":"
	                         "{\"count\":1,\"indices\":{\"bufferView\":" + std::to_string(iv) +
	                         ",\"componentType\":5121},\"values\":{\"bufferView\":" + std::to_string(vv) + "}}}");
	size_t moves = rich.add_floats({0, 0, 0, 3, 0, 0}, "VEC3", 3);
	rich.nodes = {"{\"children\":[1,2],\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,1,2,3,1]}",
	              "{\"mesh\":1,\"rotation\":[0,0,1,0]}",
	              "{\"mesh\":0,\"extensions\":{\"EXT_mesh_gpu_instancing\":{\"attributes\":{\"TRANSLATION\":" +
	                  std::to_string(moves) + "}}}}"};
	return rich;
}

} // namespace gltfw
