// Arbitrary bytes read as an STL file (binary or ASCII, as the reader
// tells them apart), from memory and through a stream with a small window.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::load_both_ways(data, size, fuzz::converter_options(ORVO_FILE_FORMAT_STL));
	return 0;
}
