// Format detection by the table of formats: the stage itself is
// `orvoi_determine_format` (orvo/load/stages.h).
#pragma once

#include "orvo/orvo.h"

// The content test of `format` on the first `size` bytes of an input; false
// for a format the library does not read.
bool orvoi_is_format(const char *data, size_t size, orvo_file_format format);
