// The UTF-8 form of one code point, for the readers that turn UTF-16 text
// or escapes into the library's UTF-8.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Writes `c` (at most U+10FFFF; the caller has replaced or refused
// surrogates) as 1 to 4 bytes at `dst` and returns how many. Inline: the
// UTF-16 readers call it once a character.
inline size_t orvoi_put_utf8(char *dst, uint32_t c)
{
	if (c < 0x80) {
		dst[0] = (char)c;
		return 1;
	}
	if (c < 0x800) {
		dst[0] = (char)(0xC0 | c >> 6);
		dst[1] = (char)(0x80 | (c & 0x3F));
		return 2;
	}
	if (c < 0x10000) {
		dst[0] = (char)(0xE0 | c >> 12);
		dst[1] = (char)(0x80 | (c >> 6 & 0x3F));
		dst[2] = (char)(0x80 | (c & 0x3F));
		return 3;
	}
	dst[0] = (char)(0xF0 | c >> 18);
	dst[1] = (char)(0x80 | (c >> 12 & 0x3F));
	dst[2] = (char)(0x80 | (c >> 6 & 0x3F));
	dst[3] = (char)(0x80 | (c & 0x3F));
	return 4;
}
