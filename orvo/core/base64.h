// Base64 text to bytes, as files embed binary data: FBX ASCII files with
// the padding that the standard requires, glTF data URIs with or without.
#pragma once

#include <stddef.h>

enum orvoi_base64_padding {
	// The text is whole groups of four, ending in at most two "=".
	ORVOI_BASE64_PADDED,
	// "=" at the end may be missing or repeated.
	ORVOI_BASE64_PADDING_OPTIONAL,
};

// Bytes that `orvoi_base64_decode` may write for `length` characters.
inline size_t orvoi_base64_max_size(size_t length) { return length / 4 * 3 + 3; }

// Decodes standard Base64 into `dst` (room for `orvoi_base64_max_size`
// bytes) and sets `*size` to the bytes written. False for text that is not
// Base64: a character outside the alphabet, "=" before the end, a length
// that leaves a single character over, or padding that `padding` rules out.
bool orvoi_base64_decode(const char *text, size_t length, unsigned char *dst, size_t *size,
                         orvoi_base64_padding padding);
