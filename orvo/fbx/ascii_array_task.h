// Long number arrays of ASCII FBX files parsed by worker tasks.
#pragma once

#include "orvo/core/string_pool.h"
#include "orvo/core/error.h"
#include "orvo/core/text_pieces.h"

struct orvoi_context;

// Called where the array fast path starts: the read position is just past
// a comma and elements of `letter` ('i', 'l', 'f' or 'd') go to the array's
// final storage from `*count` on. When the load has a worker pool and a
// long run of the array's text is at hand, the text up to the last comma
// before the array's closing brace is cut at commas into pieces that tasks
// convert straight into the final storage. Returns with the position just
// past the last comma of the elements taken and `*count` raised by them;
// the first element a task cannot take (anything but a plain number
// followed by a comma) and everything after it is left to the caller's
// single-thread path, so the result, and any failure, is that of a load
// without a pool. False when the load fails.
bool orvoi_ascii_parse_array_tasks(orvoi_context *ctx, char letter, size_t *count);
