// Arbitrary bytes with no format stated: the loader sniffs the contents and
// hands them to whichever parser it picks. The second load sniffs in the
// shortest steps, so that the growing steps are taken on small inputs too,
// and takes the scene-rewriting options (helper nodes, pivots, scale
// inheritance, axis conversion, mirroring) from the input's last byte: the
// converter leaves them at 0, but other callers of the library do not.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	orvo_load_options opts = fuzz::converter_options(ORVO_FILE_FORMAT_UNKNOWN);
	fuzz::load_and_walk(data, size, opts);

	opts.format_sniff_bytes = 32;
	const uint8_t b = size ? data[size - 1] : 0;
	opts.geometry_offset_mode = b % 4;
	opts.inherit_mode_policy = (b / 4) % 5;
	opts.pivot_mode = (b / 20) % 3;
	opts.axis_conversion_mode = (b / 60) % 3;
	opts.mirror_axis = (b / 3) % 4;
	opts.pivot_keep_empty_helpers = (b & 0x80) != 0;
	fuzz::load_and_walk(data, size, opts);
	return 0;
}
