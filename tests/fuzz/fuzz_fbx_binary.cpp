// Arbitrary bytes read as FBX; the seeds are binary files, so mutations
// mostly reach the binary node records, values and compressed arrays,
// read once from memory and once through a stream with a small window.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::load_both_ways(data, size, fuzz::converter_options(ORVO_FILE_FORMAT_FBX));
	return 0;
}
