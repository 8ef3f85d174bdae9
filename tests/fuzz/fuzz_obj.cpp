// Arbitrary bytes read as an OBJ file, with the material library reading
// left to the file (no external files are opened from memory loads).
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::load_and_walk(data, size, fuzz::converter_options(ORVO_FILE_FORMAT_OBJ));
	return 0;
}
