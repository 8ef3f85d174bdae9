// Arbitrary bytes read as a 3MF package, from memory and through a stream
// with a small window. An input that is no ZIP archive is also read as the
// model part of a stored package, so that the fuzzer works on the XML and
// the model directly rather than only on the archive around them.
#include "fuzz_harness.h"

#include "tests/zip_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	orvo_load_options opts = fuzz::converter_options(ORVO_FILE_FORMAT_3MF);
	fuzz::load_both_ways(data, size, opts);
	if (size >= 2 && data[0] == 'P' && data[1] == 'K') return 0;
	zipfix::Archive package = zipfix::package(std::string((const char *)data, size));
	for (zipfix::Entry &e : package.entries) e.deflate = false;
	zipfix::Bytes bytes = package.bytes();
	fuzz::load_both_ways(bytes.data(), bytes.size(), opts);
	return 0;
}
