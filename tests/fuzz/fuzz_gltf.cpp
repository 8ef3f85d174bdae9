// Arbitrary bytes read as a glTF model (JSON text or GLB), from memory and
// through a stream with a small window. Buffer files are never opened: an
// input naming one fails as a missing external file, so the fuzzer cannot
// reach into the file system.
#include "fuzz_harness.h"

static bool refuse_to_open(void *, orvo_stream *, const char *, size_t, const orvo_open_file_info *) { return false; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	orvo_load_options opts = fuzz::converter_options(ORVO_FILE_FORMAT_GLTF);
	opts.on_open_file.fn = &refuse_to_open;
	fuzz::load_both_ways(data, size, opts);
	return 0;
}
