// Arbitrary bytes as a material library: loaded on its own as an MTL file,
// and given to a small OBJ file that uses its materials by name.
#include "fuzz_harness.h"

namespace {

constexpr char k_obj_using_library[] = "mtllib lib.mtl\n"
                                       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                       "usemtl red\nf 1 2 3\n"
                                       "usemtl Material\nf 1 3 4\n"
                                       "usemtl missing\nf 4 3 2 1\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::load_and_walk(data, size, fuzz::converter_options(ORVO_FILE_FORMAT_MTL));

	orvo_load_options opts = fuzz::converter_options(ORVO_FILE_FORMAT_OBJ);
	opts.obj_mtl_bytes = orvo_blob{size ? data : (const uint8_t *)"", size};
	fuzz::load_and_walk((const uint8_t *)k_obj_using_library, sizeof(k_obj_using_library) - 1, opts);
	return 0;
}
