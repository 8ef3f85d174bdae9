// Arbitrary bytes with no format stated: the loader sniffs the contents
// (with a short sniffing window so that the growing steps are taken on
// small inputs too) and hands them to whichever parser it picks.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	orvo_load_options opts = fuzz::converter_options(ORVO_FILE_FORMAT_UNKNOWN);
	fuzz::load_and_walk(data, size, opts);
	opts.format_sniff_bytes = 32;
	fuzz::load_and_walk(data, size, opts);
	return 0;
}
