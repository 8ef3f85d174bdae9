// Adler-32 of inflated arrays. zlib's own routine handles a byte at a time
// and was a sixth of the cost of loading a large compressed file; here
// sixteen bytes go per step where the processor has SSE2 (every x86-64).

#include "orvo/fbx/inflate.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORVOI_ADLER_SSE2 1
#endif

namespace {

constexpr uint32_t adler_mod = 65521;
// The most bytes after which the sums, started below the modulus, still
// fit in 32 bits.
constexpr size_t adler_nmax = 5552;

void adler_bytes(uint32_t *a, uint32_t *b, const unsigned char *p, size_t size)
{
	uint32_t s1 = *a, s2 = *b;
	for (size_t i = 0; i < size; i++) {
		s1 += p[i];
		s2 += s1;
	}
	*a = s1;
	*b = s2;
}

#if ORVOI_ADLER_SSE2
// Sum of the four 32-bit lanes.
uint64_t lane_sum(__m128i v)
{
	uint32_t lanes[4];
	_mm_storeu_si128((__m128i *)lanes, v);
	return (uint64_t)lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Adds `blocks` blocks of 16 bytes to the sums (which are below the
// modulus), `blocks` * 16 at most `adler_nmax`. For n bytes x_i the second
// sum grows by n * a + sum (n - i) x_i; the weight n - i is split into 16
// per later block (the running block sums in `prefix`) plus 16 - (i mod 16)
// within the block (`weighted`).
void adler_blocks(uint32_t *a, uint32_t *b, const unsigned char *p, size_t blocks)
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
	const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
	__m128i sums = zero, prefix = zero, weighted = zero;
	for (size_t k = 0; k < blocks; k++) {
		__m128i bytes = _mm_loadu_si128((const __m128i *)(p + 16 * k));
		prefix = _mm_add_epi32(prefix, sums);
		// Two byte sums in the low halves of the 64-bit lanes.
		sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
		__m128i lo = _mm_unpacklo_epi8(bytes, zero);
		__m128i hi = _mm_unpackhi_epi8(bytes, zero);
		weighted = _mm_add_epi32(weighted, _mm_madd_epi16(lo, weights_lo));
		weighted = _mm_add_epi32(weighted, _mm_madd_epi16(hi, weights_hi));
	}
	uint64_t n = (uint64_t)blocks * 16;
	uint64_t s2 = *b + n * *a + 16 * lane_sum(prefix) + lane_sum(weighted);
	uint64_t s1 = *a + lane_sum(sums);
	*a = (uint32_t)(s1 % adler_mod);
	*b = (uint32_t)(s2 % adler_mod);
}
#endif

} // namespace

uint32_t orvo_adler32(uint32_t adler, const void *data, size_t size)
{
	const unsigned char *p = (const unsigned char *)data;
	uint32_t a = adler & 0xFFFF, b = adler >> 16;
	// A caller's value may hold halves at or above the modulus.
	a %= adler_mod;
	b %= adler_mod;
	while (size > 0) {
		size_t chunk = size < adler_nmax ? size : adler_nmax;
#if ORVOI_ADLER_SSE2
		size_t blocks = chunk / 16;
		adler_blocks(&a, &b, p, blocks);
		adler_bytes(&a, &b, p + blocks * 16, chunk - blocks * 16);
#else
		adler_bytes(&a, &b, p, chunk);
#endif
		a %= adler_mod;
		b %= adler_mod;
		p += chunk;
		size -= chunk;
	}
	return (b << 16) | a;
}
