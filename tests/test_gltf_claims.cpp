// Compressed glTF data whose stated sizes do not fit what it holds: a Draco
// header that disagrees with its accessors or is cut short, and a meshopt
// view that claims far more elements than its payload can hold. Each is
// refused as damaged data, naming its place, before anything is reserved
// for the claim.
#include <gtest/gtest.h>

#include <string>

#include "gltf_writer.h"
#include "orvo/orvo.h"

namespace {

struct Outcome {
	std::string message, detail;
};

Outcome load_glb(const std::string &glb)
{
	orvo_load_options opts = {};
	orvo_error error = {};
	orvo_scene *scene = orvo_load_memory(glb.data(), glb.size(), &opts, &error);
	EXPECT_EQ(scene, nullptr);
	orvo_free_scene(scene);
	return {std::string(error.message.data, error.message.length), std::string(error.detail, error.detail_length)};
}

// A GLB whose one primitive is Draco-compressed into `stream`, its
// accessors claiming `points` positions and `corners` indices.
std::string draco_glb(const std::string &stream, uint32_t points, uint32_t corners)
{
	gltfw::Doc doc;
	size_t view = doc.add_view(stream.data(), stream.size());
	doc.accessors.push_back("{\"componentType\":5126,\"count\":" + std::to_string(points) + ",\"type\":\"VEC3\"}");
	doc.accessors.push_back("{\"componentType\":5125,\"count\":" + std::to_string(corners) + ",\"type\":\"SCALAR\"}");
	doc.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,\"extensions\":"
	                     "{\"KHR_draco_mesh_compression\":{\"bufferView\":" +
	                     std::to_string(view) + ",\"attributes\":{\"POSITION\":0}}}}]}");
	doc.nodes.push_back("{\"mesh\":0}");
	doc.extra = ",\"extensionsUsed\":[\"KHR_draco_mesh_compression\"]";
	return doc.glb();
}

// A Draco 2.2 sequential header: magic, version, mesh, sequential coding,
// no flags, then the triangle and point counts as variable-length numbers.
std::string sequential_header(uint64_t faces, uint64_t points)
{
	std::string s = std::string("DRACO") + '\x02' + '\x02' + '\x01' + '\x00' + '\x00' + '\x00';
	for (uint64_t v : {faces, points}) {
		do {
			uint8_t b = v & 0x7F;
			v >>= 7;
			s += (char)(b | (v ? 0x80 : 0));
		} while (v);
	}
	return s + std::string(8, '\0');
}

TEST(GltfClaims, DracoHeadersAreCheckedAgainstTheAccessors)
{
	const char *place = "meshes[0].primitives[0].extensions.KHR_draco_mesh_compression (bufferViews[0])";
	struct Case {
		const char *name;
		std::string glb;
		Outcome expected;
	};
	const Case cases[] = {
	    {"a million points claimed for three", draco_glb(sequential_header(1, 1000000), 3, 3),
	     {"KHR_draco_mesh_compression: damaged data",
	      std::string(place) + ": the stream claims 1000000 points, the POSITION accessor 3"}},
	    {"more triangles than indices", draco_glb(sequential_header(500000, 3), 3, 3),
	     {"KHR_draco_mesh_compression: damaged data",
	      std::string(place) + ": the stream claims 500000 triangles, the indices accessor 3 corners"}},
	    {"header cut inside the counts", draco_glb(std::string("DRACO\x02\x02\x01\x00\x00", 10), 3, 3),
	     {"Truncated file", std::string(place) + ": the Draco header ends at byte 10"}},
	    {"no Draco stream at all", draco_glb("not a draco stream", 3, 3),
	     {"KHR_draco_mesh_compression: damaged data", std::string(place) + ": no Draco stream"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Outcome o = load_glb(c.glb);
		EXPECT_EQ(o.message, c.expected.message);
		EXPECT_EQ(o.detail, c.expected.detail);
	}
}

TEST(GltfClaims, AMeshoptClaimBeyondItsPayloadIsDamagedDataNotShortMemory)
{
	gltfw::Doc doc = gltfw::triangle_doc();
	std::string payload(36, '\xa0');
	size_t view = doc.add_view(payload.data(), payload.size());
	doc.views.push_back("{\"buffer\":0,\"byteLength\":" + std::to_string((uint64_t)252 << 24) +
	                    ",\"byteStride\":252,\"extensions\":{\"EXT_meshopt_compression\":{\"buffer\":0,\"byteOffset\":" +
	                    std::to_string(doc.bin.size() - payload.size()) +
	                    ",\"byteLength\":36,\"byteStride\":252,\"count\":16777216,\"mode\":\"ATTRIBUTES\"}}}");
	(void)view;
	doc.accessors.push_back("{\"bufferView\":" + std::to_string(doc.views.size() - 1) +
	                        ",\"componentType\":5126,\"count\":16777216,\"type\":\"VEC3\"}");
	doc.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(doc.accessors.size() - 1) + "}}]}";
	doc.extra = ",\"extensionsUsed\":[\"EXT_meshopt_compression\"]";
	Outcome o = load_glb(doc.glb());
	EXPECT_EQ(o.message, "EXT_meshopt_compression: damaged data");
	EXPECT_NE(o.detail.find("16777216 elements of 252 bytes cannot come from 36 compressed bytes"), std::string::npos)
	    << o.detail;
}

} // namespace

namespace {

// Indices into a primitive whose POSITION accessor holds no vertex have no
// last vertex to be clamped to: the load names the primitive instead of
// ending with the bare fallback.
TEST(GltfClaims, IndicesIntoZeroVerticesNameThePrimitive)
{
	gltfw::Doc doc;
	size_t positions = doc.add_floats({}, "VEC3", 3);
	size_t indices = doc.add_indices({0, 1, 2});
	doc.add_mesh("{\"POSITION\":" + std::to_string(positions) + "}", (int)indices);
	doc.nodes.push_back("{\"mesh\":0}");
	Outcome o = load_glb(doc.glb());
	EXPECT_EQ(o.message, "Bad index");
	EXPECT_EQ(o.detail, "meshes[0].primitives[0].indices: index 0, but the POSITION accessor has no vertices");
}

} // namespace
