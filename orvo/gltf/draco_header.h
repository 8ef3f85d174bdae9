// The counts that the header of a Draco mesh stream declares, read without
// the decoder, so that a stream can be checked against the accessors that
// glTF requires it to agree with before the decoder reserves anything.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct orvoi_draco_header {
	bool has_points;  // the stream states its point count (sequential coding)
	uint64_t points;
	bool has_faces;   // the stream states its triangle count
	uint64_t faces;
	size_t cut_at;    // for a header cut short: the bytes it had
};

// Reads the header of `size` bytes at `data`. False when the stream ends
// inside it (`cut_at` says where) or it does not start with "DRACO"; true
// otherwise, with the counts that this header layout states (none for
// layouts it does not know, such as headers followed by metadata).
bool orvoi_read_draco_header(const uint8_t *data, size_t size, orvoi_draco_header *out);
