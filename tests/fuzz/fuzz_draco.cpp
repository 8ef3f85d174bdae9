// Arbitrary bytes as the Draco stream of one compressed glTF primitive: the
// bytes become the buffer view that KHR_draco_mesh_compression names, in a
// GLB whose accessors claim the counts given by the first four bytes, so
// that the decoder and the checks of its header against the accessors are
// fuzzed without the fuzzer having to find valid JSON first.
#include "fuzz_harness.h"
#include "../gltf_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4) return 0;
	uint32_t vertices = (uint32_t)data[0] | (uint32_t)data[1] << 8;
	uint32_t corners = (uint32_t)data[2] | (uint32_t)data[3] << 8;
	gltfw::Doc doc;
	size_t view = doc.add_view(data + 4, size - 4);
	doc.accessors.push_back("{\"componentType\":5126,\"count\":" + std::to_string(vertices) + ",\"type\":\"VEC3\"}");
	doc.accessors.push_back("{\"componentType\":5125,\"count\":" + std::to_string(corners) + ",\"type\":\"SCALAR\"}");
	doc.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,\"extensions\":"
	                     "{\"KHR_draco_mesh_compression\":{\"bufferView\":" +
	                     std::to_string(view) + ",\"attributes\":{\"POSITION\":0}}}}]}");
	doc.nodes.push_back("{\"mesh\":0}");
	doc.extra = ",\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],"
	            "\"extensionsRequired\":[\"KHR_draco_mesh_compression\"]";
	std::string glb = doc.glb();
	orvo_load_options opts = fuzz::converter_options(ORVO_FILE_FORMAT_GLTF);
	fuzz::load_both_ways((const uint8_t *)glb.data(), glb.size(), opts);
	return 0;
}
