// Arbitrary bytes read as an OFF file, from memory and through a stream
// with a small window.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::load_both_ways(data, size, fuzz::converter_options(ORVO_FILE_FORMAT_OFF));
	return 0;
}
