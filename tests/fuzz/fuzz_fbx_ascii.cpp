// Arbitrary bytes read as FBX; the seeds are ASCII files, so mutations
// mostly reach the tokenizer, the number parser and the text arrays, read
// once from memory and once through a stream with a small window.
// A second load in strict mode takes the stricter syntax checks.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	orvo_load_options opts = fuzz::converter_options(ORVO_FILE_FORMAT_FBX);
	fuzz::load_both_ways(data, size, opts);
	opts.strict_parsing = true;
	fuzz::load_and_walk(data, size, opts);
	return 0;
}
