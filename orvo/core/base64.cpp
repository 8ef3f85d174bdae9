// Base64 decoding (see base64.h).

#include "orvo/core/base64.h"

#include <stdint.h>

namespace {

// Gives -1 for "=" too, so one left before the last digit fails the decode.
int base64_digit(char c)
{
	if (c >= 'A' && c <= 'Z') return c - 'A';
	if (c >= 'a' && c <= 'z') return c - 'a' + 26;
	if (c >= '0' && c <= '9') return c - '0' + 52;
	if (c == '+') return 62;
	if (c == '/') return 63;
	return -1;
}

} // namespace

bool orvoi_base64_decode(const char *text, size_t length, unsigned char *dst, size_t *size,
                         orvoi_base64_padding padding)
{
	*size = 0;
	size_t digits = length;
	while (digits > 0 && text[digits - 1] == '=') digits--;
	if (padding == ORVOI_BASE64_PADDED && (length % 4 != 0 || length - digits > 2)) return false;
	// One character alone carries six bits: not even a byte.
	if (digits % 4 == 1) return false;
	size_t n = 0;
	uint32_t bits = 0;
	uint32_t num_bits = 0;
	for (size_t i = 0; i < digits; i++) {
		int v = base64_digit(text[i]);
		if (v < 0) return false;
		// Bits already written fall off the top; only the low num_bits, at most 12 here, still
		// count.
		bits = bits << 6 | (uint32_t)v;
		num_bits += 6;
		if (num_bits >= 8) {
			num_bits -= 8;
			dst[n++] = (unsigned char)(bits >> num_bits & 0xFF);
		}
	}
	*size = n;
	// Leftover bits are dropped whatever their value: "QQ" gives 16 and 16, twelve bits, whose top
	// eight make 0x41.
	return true;
}
