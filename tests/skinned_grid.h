// A skinned model for the posing benchmark and the tests of the posing
// pass: a wavy grid of `cells` x `cells` quads (two triangles each) bound
// to a chain of bones along X, every vertex weighted to four neighbouring
// bones, the bones bent a little each so that the pose differs from the
// stored mesh; written as binary FBX and as .glb.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fbx_writer.h"
#include "gltf_writer.h"
#include "large_fbx_scene.h"

namespace skinned {

inline constexpr int k_influences = 4;
inline constexpr double k_bend_degrees = 1.5; // each bone turns this much about Z

struct skinned_grid {
	size_t side;
	int bones;
	std::vector<double> positions;        // side * side * 3
	std::vector<uint32_t> quads;          // four corners per quad
	std::vector<uint8_t> joints;          // four per vertex
	std::vector<float> weights;           // four per vertex
};

inline skinned_grid make_grid(long cells, int k_bones = 100)
{
	skinned_grid g;
	g.side = (size_t)cells + 1;
	g.bones = k_bones;
	for (size_t y = 0; y < g.side; y++) {
		for (size_t x = 0; x < g.side; x++) {
			double fx = (double)x / (double)cells, fy = (double)y / (double)cells;
			g.positions.insert(g.positions.end(), {fx * 10.0, fy, 0.05 * sin(fx * 40.0) * cos(fy * 20.0)});
			// The two bones on either side of the vertex and their
			// neighbours, nearer ones weighing more.
			double b = fx * (k_bones - 1);
			int first = (int)floor(b) - 1;
			if (first < 0) first = 0;
			if (first > k_bones - k_influences) first = k_bones - k_influences;
			float w[k_influences], sum = 0;
			for (int k = 0; k < k_influences; k++) {
				double d = fabs(b - (first + k));
				w[k] = (float)(1.0 / (1.0 + d * d));
				sum += w[k];
			}
			for (int k = 0; k < k_influences; k++) {
				g.joints.push_back((uint8_t)(first + k));
				g.weights.push_back(w[k] / sum);
			}
		}
	}
	for (size_t y = 0; y < (size_t)cells; y++) {
		for (size_t x = 0; x < (size_t)cells; x++) {
			uint32_t a = (uint32_t)(y * g.side + x);
			g.quads.insert(g.quads.end(), {a, a + 1, a + 1 + (uint32_t)g.side, a + (uint32_t)g.side});
		}
	}
	return g;
}

// Bone `i` of `bones` sits at X = i * 10 / (bones - 1) along the chain;
// each is the child of the one before, turned by the bend.
inline double bone_x(int i, int bones) { return bones > 1 ? (double)i * 10.0 / (bones - 1) : 0.0; }

inline std::string write_glb(const skinned_grid &g)
{
	const int k_bones = g.bones;
	gltfw::Doc doc;
	std::vector<float> positions(g.positions.begin(), g.positions.end());
	std::vector<uint32_t> indices;
	for (size_t q = 0; q + 3 < g.quads.size(); q += 4) {
		const uint32_t *c = &g.quads[q];
		indices.insert(indices.end(), {c[0], c[1], c[2], c[2], c[3], c[0]});
	}
	size_t pos = doc.add_floats(positions, "VEC3", 3);
	size_t jv = doc.add_view(g.joints.data(), g.joints.size());
	size_t ja = doc.add_accessor(jv, 5121, g.joints.size() / 4, "VEC4");
	size_t wa = doc.add_floats(g.weights, "VEC4", 4);
	size_t idx = doc.add_indices(indices);
	std::vector<float> ibm;
	for (int i = 0; i < k_bones; i++) {
		ibm.insert(ibm.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, (float)-bone_x(i, k_bones), 0, 0, 1});
	}
	size_t ia = doc.add_floats(ibm, "MAT4", 16);
	doc.add_mesh("{\"POSITION\":" + std::to_string(pos) + ",\"JOINTS_0\":" + std::to_string(ja) +
	             ",\"WEIGHTS_0\":" + std::to_string(wa) + "}",
	             (int)idx);
	double half = k_bend_degrees * M_PI / 360.0;
	std::string joints;
	doc.nodes.push_back("{\"mesh\":0,\"skin\":0}");
	for (int i = 0; i < k_bones; i++) {
		std::string node = "{\"translation\":[" + std::to_string(i == 0 ? 0.0 : bone_x(i, k_bones) - bone_x(i - 1, k_bones)) +
		                   ",0,0],\"rotation\":[0,0," + std::to_string(sin(half)) + "," + std::to_string(cos(half)) + "]";
		if (i + 1 < k_bones) node += ",\"children\":[" + std::to_string(i + 2) + "]";
		doc.nodes.push_back(node + "}");
		joints += (i ? "," : "") + std::to_string(i + 1);
	}
	doc.scenes = "[{\"nodes\":[0,1]}]";
	doc.extra = ",\"skins\":[{\"joints\":[" + joints + "],\"inverseBindMatrices\":" + std::to_string(ia) + "}]";
	return doc.glb();
}

// `reversed` writes each cluster's vertices in descending order.
inline fbxw::Bytes write_fbx(const skinned_grid &g, bool reversed = false)
{
	const int k_bones = g.bones;
	using fbxw::node;
	using large_fbx::object_name;
	using large_fbx::prop70;
	std::vector<int32_t> polygon;
	for (size_t q = 0; q + 3 < g.quads.size(); q += 4) {
		for (int c = 0; c < 4; c++) polygon.push_back(c == 3 ? -(int32_t)g.quads[q + c] - 1 : (int32_t)g.quads[q + c]);
	}
	std::vector<fbxw::Node> objects, connections;
	objects.push_back(node("Geometry", {fbxw::L(10), fbxw::S(object_name("Grid", "Geometry")), fbxw::S("Mesh")},
	                       {node("Vertices", {fbxw::array<double>('d', g.positions, true)}),
	                        node("PolygonVertexIndex", {fbxw::array<int32_t>('i', polygon, true)})}));
	// The mesh node and the skin carry a child each, as files from modelling
	// programs do: assimp refuses an object that has none ("expected
	// compound scope") and then reads no mesh at all.
	objects.push_back(node("Model", {fbxw::L(11), fbxw::S(object_name("Body", "Model")), fbxw::S("Mesh")},
	                       {node("Version", {fbxw::I(232)})}));
	objects.push_back(node("Deformer", {fbxw::L(12), fbxw::S(object_name("Skin", "Deformer")), fbxw::S("Skin")},
	                       {node("Version", {fbxw::I(101)})}));
	connections.push_back(node("C", {fbxw::S("OO"), fbxw::L(11), fbxw::L(0)}));
	connections.push_back(node("C", {fbxw::S("OO"), fbxw::L(10), fbxw::L(11)}));
	connections.push_back(node("C", {fbxw::S("OO"), fbxw::L(12), fbxw::L(10)}));
	// Each bone's vertices and weights, gathered from the per-vertex table.
	std::vector<std::vector<int32_t>> indexes(k_bones);
	std::vector<std::vector<double>> weights(k_bones);
	for (size_t v = 0; v < g.joints.size() / 4; v++) {
		for (int k = 0; k < k_influences; k++) {
			indexes[g.joints[v * 4 + k]].push_back((int32_t)v);
			weights[g.joints[v * 4 + k]].push_back(g.weights[v * 4 + k]);
		}
	}
	if (reversed) {
		for (int i = 0; i < k_bones; i++) {
			std::reverse(indexes[i].begin(), indexes[i].end());
			std::reverse(weights[i].begin(), weights[i].end());
		}
	}
	for (int i = 0; i < k_bones; i++) {
		int64_t bone = 1000 + i, cluster = 2000 + i;
		double tx = i == 0 ? 0.0 : bone_x(i, k_bones) - bone_x(i - 1, k_bones);
		objects.push_back(node("Model", {fbxw::L(bone), fbxw::S(object_name("Bone" + std::to_string(i), "Model")),
		                                 fbxw::S("LimbNode")},
		                       {node("Properties70", {},
		                             {prop70("Lcl Translation", "Lcl Translation", "", {fbxw::D(tx), fbxw::D(0), fbxw::D(0)}),
		                              prop70("Lcl Rotation", "Lcl Rotation", "",
		                                     {fbxw::D(0), fbxw::D(0), fbxw::D(k_bend_degrees)})})}));
		std::vector<double> transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -bone_x(i, k_bones), 0, 0, 1};
		std::vector<double> link = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, bone_x(i, k_bones), 0, 0, 1};
		objects.push_back(node("Deformer", {fbxw::L(cluster), fbxw::S(object_name("Bone" + std::to_string(i), "SubDeformer")),
		                                    fbxw::S("Cluster")},
		                       {node("Indexes", {fbxw::array<int32_t>('i', indexes[i], true)}),
		                        node("Weights", {fbxw::array<double>('d', weights[i], true)}),
		                        node("Transform", {fbxw::array<double>('d', transform, false)}),
		                        node("TransformLink", {fbxw::array<double>('d', link, false)})}));
		connections.push_back(node("C", {fbxw::S("OO"), fbxw::L(bone), fbxw::L(i == 0 ? 0 : bone - 1)}));
		connections.push_back(node("C", {fbxw::S("OO"), fbxw::L(cluster), fbxw::L(12)}));
		connections.push_back(node("C", {fbxw::S("OO"), fbxw::L(bone), fbxw::L(cluster)}));
	}
	std::vector<fbxw::Node> top;
	top.push_back(fbxw::header_extension_7400());
	top.push_back(fbxw::y_up_settings());
	fbxw::Node objs = node("Objects", {}, std::move(objects));
	objs.force_terminator = true;
	top.push_back(std::move(objs));
	fbxw::Node conns = node("Connections", {}, std::move(connections));
	conns.force_terminator = true;
	top.push_back(std::move(conns));
	return fbxw::write_binary(top);
}

} // namespace skinned
