// Arbitrary bytes read as an OBJ file, with the material library reading
// left to the file (no external files are opened from memory loads), read
// once from memory and once through a stream with a small window.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::load_both_ways(data, size, fuzz::converter_options(ORVO_FILE_FORMAT_OBJ));
	return 0;
}
