// Decimal text to double or float32, correctly rounded.
//
// Three ways to the same answer, tried in order:
//  1. Clinger's fast path: a significand below 2^53 and a power of ten up to
//     10^22 are both exact doubles, so one IEEE multiplication or division
//     rounds the product once, correctly. Only when the caller has checked
//     that the FPU rounds to nearest.
//  2. Eisel and Lemire's method ("Number Parsing at a Gigabyte per Second",
//     Lemire 2021): multiply the first 19 significant digits by a 128-bit
//     truncation of 5^q and read the rounding off the top bits. The product
//     is within a known error of the exact one, so we can tell when the
//     rounding is certain; it almost always is.
//  3. Exact big-integer arithmetic for the rest (near-halfway inputs, more
//     than 19 digits that leave the rounding open, very long significands):
//     D * 10^E, or D / 10^-E with a remainder, with a sticky bit.
// Paths 2 and 3 use integer arithmetic only, so the result does not depend
// on the rounding mode, the locale or the C library.

#include "orvo/core/parse_number.h"

#include <assert.h>
#include <float.h>

#include <array>
#include <bit>

#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <intrin.h>
#endif

// 10^k = 5^k * 2^k is an exact double while 5^k < 2^53, that is up to 10^22.
const double orvoi_pow10_tab_f64[23] = {
	1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
	1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

const uint64_t orvoi_pow5_tab[28] = {
	1u,
	5u,
	25u,
	125u,
	625u,
	3125u,
	15625u,
	78125u,
	390625u,
	1953125u,
	9765625u,
	48828125u,
	244140625u,
	1220703125u,
	6103515625u,
	30517578125u,
	152587890625u,
	762939453125u,
	3814697265625u,
	19073486328125u,
	95367431640625u,
	476837158203125u,
	2384185791015625u,
	11920928955078125u,
	59604644775390625u,
	298023223876953125u,
	1490116119384765625u,
	7450580596923828125u,
};

volatile double orvoi_volatile_eps = DBL_MIN;

namespace {

// ---------------------------------------------------------------------------
// Compile-time table: 128-bit truncated powers of five
// ---------------------------------------------------------------------------

// Decimal exponents the table covers. Below 10^-342 even the largest 19-digit
// significand gives less than half the smallest subnormal, above 10^308 even
// a significand of 1 overflows; the callers clamp to these bounds first.
constexpr int POW5_MIN_Q = -342;
constexpr int POW5_MAX_Q = 308;
constexpr int POW5_COUNT = POW5_MAX_Q - POW5_MIN_Q + 1;
// 5^q fits in 128 bits for q <= 55, so the table entry is exact there.
constexpr int POW5_EXACT_MAX_Q = 55;

struct u128 {
	uint64_t hi, lo;
};

// A fixed-size unsigned integer for the generator only (1024 bits).
struct gen_big {
	uint32_t w[32];
};

constexpr int gen_bitlen(const gen_big &b)
{
	for (int i = 31; i >= 0; i--) {
		if (b.w[i]) return i * 32 + 32 - std::countl_zero(b.w[i]);
	}
	return 0;
}

constexpr bool gen_bit(const gen_big &b, int index)
{
	return index >= 0 && ((b.w[index / 32] >> (index % 32)) & 1u) != 0;
}

// The top 128 bits with the leading one at bit 127, lower bits dropped.
constexpr u128 gen_top128(const gen_big &b)
{
	int top = gen_bitlen(b) - 1;
	u128 r = {0, 0};
	for (int i = 0; i < 128; i++) {
		bool bit = gen_bit(b, top - i);
		if (i < 64) r.hi |= (uint64_t)bit << (63 - i);
		else r.lo |= (uint64_t)bit << (127 - i);
	}
	return r;
}

constexpr void gen_mul_small(gen_big &b, uint32_t m)
{
	uint64_t carry = 0;
	for (uint32_t &word : b.w) {
		uint64_t t = (uint64_t)word * m + carry;
		word = (uint32_t)t;
		carry = t >> 32;
	}
}

constexpr void gen_div_small(gen_big &b, uint32_t d)
{
	uint64_t rem = 0;
	for (int i = 31; i >= 0; i--) {
		uint64_t t = (rem << 32) | b.w[i];
		b.w[i] = (uint32_t)(t / d);
		rem = t % d;
	}
}

struct pow5_table {
	u128 sig[POW5_COUNT];   // truncated 128-bit significand of 5^q
	int32_t log2[POW5_COUNT]; // floor(log2(5^q)), from the exact bit lengths
};

// For q >= 0 the entry is the top 128 bits of the exact integer 5^q. For
// q < 0 it is the top 128 bits of floor(2^1023 / 5^-q): repeated floor
// division by 5 equals one floor division by 5^n, so every entry is the
// truncation of the exact quotient, and 2^1023 leaves more than 128 bits
// even for 5^342 (about 2^795). Every entry is therefore the exact value
// rounded down, never up, which the rounding check below relies on.
constexpr pow5_table make_pow5_table()
{
	pow5_table t = {};
	gen_big b = {};
	b.w[0] = 1;
	for (int q = 0; q <= POW5_MAX_Q; q++) {
		t.sig[q - POW5_MIN_Q] = gen_top128(b);
		t.log2[q - POW5_MIN_Q] = gen_bitlen(b) - 1;
		gen_mul_small(b, 5);
	}
	b = {};
	b.w[31] = 1u << 31; // 2^1023
	for (int q = -1; q >= POW5_MIN_Q; q--) {
		gen_div_small(b, 5);
		t.sig[q - POW5_MIN_Q] = gen_top128(b);
		// floor(log2(2^1023 / 5^n)) - 1023, exact since the quotient is not
		// a power of two.
		t.log2[q - POW5_MIN_Q] = gen_bitlen(b) - 1 - 1023;
	}
	return t;
}

constexpr pow5_table pow5_128 = make_pow5_table();

// floor(log2(5^q)) without a table: 152170 / 2^16 is log2(5) to within the
// precision this range needs, which the check below proves entry by entry.
constexpr int32_t floor_log2_pow5(int32_t q) { return (q * 152170) >> 16; }

constexpr bool check_floor_log2_pow5()
{
	for (int q = POW5_MIN_Q; q <= POW5_MAX_Q; q++) {
		if (floor_log2_pow5(q) != pow5_128.log2[q - POW5_MIN_Q]) return false;
	}
	return true;
}
static_assert(check_floor_log2_pow5(), "log2(5) approximation too coarse for the table range");
static_assert(pow5_128.log2[POW5_EXACT_MAX_Q - POW5_MIN_Q] < 128 && pow5_128.log2[POW5_EXACT_MAX_Q + 1 - POW5_MIN_Q] >= 128,
              "5^55 must be the largest power of five below 2^128");
static_assert(pow5_128.sig[0 - POW5_MIN_Q].hi == 1ull << 63 && pow5_128.sig[0 - POW5_MIN_Q].lo == 0, "5^0 is 1");

// ---------------------------------------------------------------------------
// Arithmetic helpers
// ---------------------------------------------------------------------------

inline void mul_64x64(uint64_t a, uint64_t b, uint64_t *hi, uint64_t *lo)
{
#if defined(__SIZEOF_INT128__)
	__extension__ typedef unsigned __int128 u128_native;
	u128_native p = (u128_native)a * b;
	*hi = (uint64_t)(p >> 64);
	*lo = (uint64_t)p;
#elif defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
	*lo = _umul128(a, b, hi);
#else
	uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
	uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
	uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
	*lo = (mid << 32) | (p00 & 0xffffffffu);
	*hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
#endif
}

// 10^k for k <= 19 as an integer.
inline uint64_t pow10_u64(uint32_t k) { return orvoi_pow5_tab[k] << k; }

// ---------------------------------------------------------------------------
// Rounding to a binary format
// ---------------------------------------------------------------------------

struct float_format {
	int32_t mantissa_bits; // stored bits, without the hidden one
	int32_t min_exponent;  // exponent of the smallest normal number
	int32_t max_exponent;  // exponent of the largest finite number
};

constexpr float_format FORMAT_F64 = {52, -1022, 1023};
constexpr float_format FORMAT_F32 = {23, -126, 127};

constexpr uint64_t infinity_bits(const float_format &f)
{
	return (uint64_t)(2 * f.max_exponent + 1) << f.mantissa_bits;
}

// Rounds the positive value (hi:rest_hi:rest_lo) * 2^(exponent - 63), whose
// leading one is bit 63 of `hi`, to the bit pattern of `f`, ties to even,
// with gradual underflow and overflow to infinity.
//
// With `exact` clear the 192-bit value is a truncation that lies below the
// true value by more than 0 and less than 2^65 units of its last bit (see
// eisel_lemire). A value just under a halfway point may then really be at or
// above it: return false and let the exact path decide. A value at or above
// the halfway point stays there, and an exact halfway hit is really above.
bool round_to_format(uint64_t hi, uint64_t rest_hi, uint64_t rest_lo, bool exact, int64_t exponent,
                     const float_format &f, uint64_t *bits)
{
	if (exponent > f.max_exponent) {
		*bits = infinity_bits(f);
		return true;
	}
	// Significant bits the result keeps: all of them for normal numbers,
	// fewer for each step below the smallest normal exponent.
	int64_t keep = f.mantissa_bits + 1;
	if (exponent < f.min_exponent) keep -= f.min_exponent - exponent;
	if (keep < 0) {
		// Below half the smallest subnormal.
		*bits = 0;
		return true;
	}

	uint64_t kept, rem, half;
	if (keep == 0) {
		// Between half the smallest subnormal and the smallest subnormal.
		kept = 0;
		rem = hi;
		half = 1ull << 63;
	} else {
		kept = hi >> (64 - keep);
		rem = hi & ((1ull << (64 - keep)) - 1);
		half = 1ull << (63 - keep);
	}

	bool up;
	if (rem > half) {
		up = true;
	} else if (rem < half) {
		if (!exact && rem == half - 1 && rest_hi >= ~0ull - 1) return false;
		up = false;
	} else if (rest_hi != 0 || rest_lo != 0) {
		up = true;
	} else {
		up = exact ? (kept & 1) != 0 : true;
	}

	// For normal numbers the hidden one of `kept` lands in the exponent
	// field and adds the missing 1 to the biased exponent; a carry out of the
	// mantissa when rounding up moves to the next binade, or to infinity.
	uint64_t result = kept;
	if (exponent >= f.min_exponent) result += (uint64_t)(exponent - f.min_exponent) << f.mantissa_bits;
	*bits = result + (up ? 1 : 0);
	return true;
}

// w * 10^q for w != 0 and q within the table. Returns false when the
// truncated power of five cannot decide the rounding.
bool eisel_lemire(uint64_t w, int32_t q, const float_format &f, uint64_t *bits)
{
	int lz = std::countl_zero(w);
	w <<= lz;

	// 5^q = P * 2^(log2_5q - 127) with P the 128-bit entry, so
	// w * 10^q = (w << lz) * P * 2^(log2_5q - 127 - lz + q).
	const u128 &p = pow5_128.sig[q - POW5_MIN_Q];
	uint64_t a_hi, a_lo, b_hi, b_lo;
	mul_64x64(w, p.hi, &a_hi, &a_lo);
	mul_64x64(w, p.lo, &b_hi, &b_lo);
	uint64_t z0 = b_lo;
	uint64_t z1 = a_lo + b_hi;
	uint64_t z2 = a_hi + (z1 < a_lo ? 1 : 0);

	// The product lies in [2^190, 2^192); its leading one is bit 191 of the
	// 192-bit result, or bit 190 and then we shift it up.
	int64_t exponent = (int64_t)floor_log2_pow5(q) + q - lz + 64;
	if ((z2 >> 63) == 0) {
		z2 = (z2 << 1) | (z1 >> 63);
		z1 = (z1 << 1) | (z0 >> 63);
		z0 <<= 1;
		exponent -= 1;
	}

	// Truncating the power (error below one unit of P) leaves the product
	// below the exact one by less than w < 2^64 units, 2^65 after the shift.
	// For 0 <= q <= 55 the table holds 5^q exactly.
	bool exact = q >= 0 && q <= POW5_EXACT_MAX_Q;
	return round_to_format(z2, z1, z0, exact, exponent, f, bits);
}

int32_t bigint_bit_length(const orvoi_bigint *b)
{
	if (b->count == 0) return 0;
	return (int32_t)(b->count * 32 - std::countl_zero(b->words[b->count - 1]));
}

// Digits are accumulated this many at a time; 10^18 < 2^60.
constexpr uint32_t DIGIT_GROUP = 18;
// A significand stops growing once it fills this many words.
constexpr uint32_t DIGIT_LIMIT_WORDS = 14;
// 15 words: 14 words that reach the limit grow by one 18-digit group at most.
constexpr uint32_t SIGNIFICAND_WORDS = DIGIT_LIMIT_WORDS + 1;

// Decimal exponents of the leading digit beyond which the result is zero or
// infinity whatever the digits: below 10^-324 is less than half of the
// smallest subnormal (about 4.94e-324), 10^309 is above DBL_MAX.
constexpr int64_t MIN_LEADING_EXPONENT = -324;
constexpr int64_t MAX_LEADING_EXPONENT = 308;

// The exact path: rescans the digits of the significand between `p` and
// `p_end` (digits and at most one dot), applies the digit limit and returns
// the correctly rounded bit pattern of digits * 10^written_exponent.
uint64_t convert_exact(const char *p, const char *p_end, int64_t written_exponent, const float_format &f)
{
	uint32_t d_words[ORVOI_BIGINT_MAX_WORDS];
	orvoi_bigint d = {d_words, 0, ORVOI_BIGINT_MAX_WORDS};

	int64_t exponent10 = written_exponent;
	int64_t num_kept = 0;
	bool seen_dot = false, full = false;
	uint64_t group = 0;
	uint32_t group_len = 0;
	bool ok = true;
	for (; p != p_end; p++) {
		if (*p == '.') {
			seen_dot = true;
			continue;
		}
		uint32_t digit = (uint32_t)(*p - '0');
		if (full) {
			// Dropped digits before the dot still scale what was kept.
			if (!seen_dot) exponent10++;
			continue;
		}
		if (seen_dot) exponent10--;
		if (d.count == 0 && group_len == 0 && digit == 0) continue; // leading zero
		group = group * 10 + digit;
		group_len++;
		num_kept++;
		if (group_len == DIGIT_GROUP) {
			ok &= orvoi_bigint_mad(&d, pow10_u64(DIGIT_GROUP), group);
			group = 0;
			group_len = 0;
			if (d.count >= DIGIT_LIMIT_WORDS) full = true;
		}
	}
	if (group_len > 0) ok &= orvoi_bigint_mad(&d, pow10_u64(group_len), group);

	if (d.count == 0) return 0;
	int64_t leading = num_kept - 1 + exponent10;
	if (leading < MIN_LEADING_EXPONENT) return 0;
	if (leading > MAX_LEADING_EXPONENT) return infinity_bits(f);

	uint64_t top;
	int32_t top_exponent;
	bool sticky;
	int64_t exponent;
	if (exponent10 >= 0) {
		// digits * 5^e * 2^e; the power of two only moves the exponent.
		for (int64_t n = exponent10; n > 0;) {
			uint32_t step = n > 27 ? 27 : (uint32_t)n;
			ok &= orvoi_bigint_mad(&d, orvoi_pow5_tab[step], 0);
			n -= step;
		}
		top = orvoi_bigint_extract_high(&d, &top_exponent, &sticky);
		exponent = (int64_t)top_exponent + 63 + exponent10;
	} else {
		// digits / (5^n * 2^n): divide by 5^n with enough bits shifted in
		// that the quotient has more than 64, and fold the remainder into the
		// sticky bit.
		uint32_t den_words[ORVOI_BIGINT_MAX_WORDS];
		orvoi_bigint den = {den_words, 1, ORVOI_BIGINT_MAX_WORDS};
		den_words[0] = 1;
		int64_t n = -exponent10;
		for (int64_t left = n; left > 0;) {
			uint32_t step = left > 27 ? 27 : (uint32_t)left;
			ok &= orvoi_bigint_mad(&den, orvoi_pow5_tab[step], 0);
			left -= step;
		}
		int32_t shift = bigint_bit_length(&den) - bigint_bit_length(&d) + 66;
		if (shift < 0) shift = 0;
		ok &= orvoi_bigint_shift_left(&d, (uint32_t)shift);

		uint32_t q_words[ORVOI_BIGINT_MAX_WORDS];
		orvoi_bigint quotient = {q_words, 0, ORVOI_BIGINT_MAX_WORDS};
		ok &= orvoi_bigint_div(&quotient, &d, &den);
		top = orvoi_bigint_extract_high(&quotient, &top_exponent, &sticky);
		sticky |= d.count != 0;
		exponent = (int64_t)top_exponent + 63 - shift - n;
	}
	// The bounds above keep every integer within its storage.
	assert(ok);
	if (!ok) return 0;

	uint64_t bits = 0;
	round_to_format(top, 0, sticky ? 1 : 0, true, exponent, f, &bits);
	return bits;
}

inline bool is_digit(char c) { return (uint32_t)(c - '0') < 10; }

struct significand {
	uint64_t w;          // the first 19 significant digits
	int64_t num_sig;     // significant digits, from the first non-zero one
	bool nonzero_tail;   // a non-zero digit after the first 19
};

// Adds a run of digits to `sig`; returns the first non-digit.
inline const char *scan_digits(const char *p, const char *stop, significand *sig)
{
	for (; p != stop; p++) {
		uint32_t digit = (uint32_t)(unsigned char)*p - '0';
		if (digit >= 10) break;
		if (sig->num_sig < 19) {
			// Leading zeros only move the dot, they are not digits of w.
			if ((sig->num_sig | digit) != 0) {
				sig->w = sig->w * 10 + digit;
				sig->num_sig++;
			}
		} else {
			sig->num_sig++;
			sig->nonzero_tail |= digit != 0;
		}
	}
	return p;
}

inline uint32_t lower(char c) { return (uint32_t)(unsigned char)c | 0x20u; }

// Case-insensitive match of the lower-case `word` at p, within the text.
bool match_word(const char *p, const char *stop, const char *word)
{
	for (; *word; word++, p++) {
		if (p == stop || lower(*p) != (uint32_t)(unsigned char)*word) return false;
	}
	return true;
}

inline bool is_alnum(char c)
{
	uint32_t l = lower(c);
	return is_digit(c) || (l >= 'a' && l <= 'z');
}

} // namespace

uint32_t orvoi_parse_double_init_flags()
{
	// With excess precision (x87 evaluation) one multiplication would round
	// twice, so the fast path is only right for plain double evaluation.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != 1
	return 0;
#else
	double eps = orvoi_volatile_eps;
	double up = 1.0 + eps;
	double down = 1.0 - eps;
	return up == down ? (uint32_t)ORVOI_PARSE_DOUBLE_FAST_PATH : 0u;
#endif
}

bool orvoi_parse_inf_nan(double *value, const char *text, size_t length, const char **end)
{
	const char *p = text, *stop = text + length;
	bool negative = false;
	if (p != stop && (*p == '+' || *p == '-')) {
		negative = *p == '-';
		p++;
	}
	const char *sign_end = p;
	uint64_t sign_bit = negative ? 1ull << 63 : 0;
	const uint64_t inf_bits = 0x7ff0000000000000ull;
	const uint64_t nan_bits = 0x7ff8000000000000ull;

	uint64_t bits = 0;
	bool found = false;
	if (stop - p >= 3 && is_digit(p[0]) && p[1] == '.' && p[2] == '#') {
		// The MSVC runtime style: "1.#INF", "1.#IND", "1.#NAN".
		p += 3;
		if (match_word(p, stop, "inf")) {
			p += 3;
			while (p != stop && is_digit(*p)) p++;
			bits = inf_bits;
			found = true;
		} else if (match_word(p, stop, "nan") || match_word(p, stop, "ind")) {
			p += 3;
			bits = nan_bits;
			found = true;
		}
	} else if (match_word(p, stop, "nan")) {
		p += 3;
		bits = nan_bits;
		found = true;
		if (p != stop && *p == '(') {
			// "nan(payload)": the payload is read and dropped, but it must be
			// well-formed or the text is not a NaN at all.
			const char *q = p + 1;
			while (q != stop && is_alnum(*q)) q++;
			if (q != stop && *q == ')') p = q + 1;
			else found = false;
		}
	} else if (match_word(p, stop, "inf")) {
		p += 3;
		if (match_word(p, stop, "inity")) p += 5;
		bits = inf_bits;
		found = true;
	}

	if (!found) {
		*value = negative ? -0.0 : 0.0;
		*end = sign_end;
		return false;
	}
	*value = std::bit_cast<double>(bits | sign_bit);
	*end = p;
	return true;
}

double orvoi_parse_double(const char *text, size_t length, const char **end, uint32_t flags)
{
	const char *p = text, *stop = text + length;
	bool negative = false;
	if (p != stop && (*p == '+' || *p == '-')) {
		negative = *p == '-';
		p++;
	}
	const char *sign_end = p;

	// Significand: the first 19 significant digits go to `w` (exact below
	// 10^19 < 2^64); later ones only count and note whether any is non-zero.
	const char *digits = p;
	significand sig = {};
	p = scan_digits(p, stop, &sig);
	int64_t num_frac = 0; // digits after the dot, leading zeros included
	if (p != stop && *p == '.') {
		const char *frac = p + 1;
		p = scan_digits(frac, stop, &sig);
		num_frac = p - frac;
	}
	const uint64_t w = sig.w;
	const int64_t num_sig = sig.num_sig;
	const bool nonzero_tail = sig.nonzero_tail;
	const char *digits_end = p;

	int32_t exponent = 0;
	if (p != stop && (*p == 'e' || *p == 'E')) {
		p++;
		bool exp_negative = false;
		if (p != stop && (*p == '+' || *p == '-')) {
			exp_negative = *p == '-';
			p++;
		}
		// Stop once the magnitude reaches 10000: far beyond any finite result,
		// and small enough that the sum with the digit count cannot overflow.
		while (p != stop && is_digit(*p) && exponent < 10000) {
			exponent = exponent * 10 + (*p - '0');
			p++;
		}
		if (exp_negative) exponent = -exponent;
	}

	if (p != stop) {
		uint32_t c = lower(*p);
		if (*p == '#' || c == 'i' || c == 'n') {
			double special;
			const char *special_end;
			if (orvoi_parse_inf_nan(&special, text, length, &special_end)) {
				*end = special_end;
				return special;
			}
			// Not a number: leave `end` short of the text so that callers
			// converting whole tokens reject it.
			if (*p != '#') {
				*end = sign_end;
				return negative ? -0.0 : 0.0;
			}
		}
	}
	*end = p;

	if (num_sig == 0) return negative ? -0.0 : 0.0;

	// The text denotes (all significant digits) * 10^exponent10.
	int64_t exponent10 = (int64_t)exponent - num_frac;

	if ((flags & (ORVOI_PARSE_DOUBLE_FAST_PATH | ORVOI_PARSE_DOUBLE_AS_FLOAT32 | ORVOI_PARSE_DOUBLE_EXACT_ONLY)) ==
	        ORVOI_PARSE_DOUBLE_FAST_PATH &&
	    num_sig <= 19 && w < (1ull << 53) && exponent10 >= -22 && exponent10 <= 22) {
		double v = (double)w;
		if (exponent10 >= 0) v *= orvoi_pow10_tab_f64[exponent10];
		else v /= orvoi_pow10_tab_f64[-exponent10];
		return negative ? -v : v;
	}

	const bool as_float = (flags & ORVOI_PARSE_DOUBLE_AS_FLOAT32) != 0;
	const float_format &f = as_float ? FORMAT_F32 : FORMAT_F64;

	uint64_t bits;
	int64_t leading = num_sig - 1 + exponent10;
	if (leading < MIN_LEADING_EXPONENT) {
		bits = 0;
	} else if (leading > MAX_LEADING_EXPONENT) {
		bits = infinity_bits(f);
	} else {
		// Past 126 significant digits the digit limit decides which digits
		// count, and only the exact path applies it.
		bool done = false;
		if (!(flags & ORVOI_PARSE_DOUBLE_EXACT_ONLY) && num_sig <= 126) {
			// The range checks keep q within the table: q is the exponent of
			// the 19th digit, leading - 18, or exponent10 for short inputs.
			int32_t q = (int32_t)(num_sig > 19 ? exponent10 + (num_sig - 19) : exponent10);
			done = eisel_lemire(w, q, f, &bits);
			if (done && nonzero_tail) {
				// The digits lie strictly between w and w + 1 at this scale;
				// rounding is monotonic, so equal ends settle it.
				uint64_t bits_above;
				done = eisel_lemire(w + 1, q, f, &bits_above) && bits_above == bits;
			}
		}
		if (!done) bits = convert_exact(digits, digits_end, exponent, f);
	}

	double v = as_float ? (double)std::bit_cast<float>((uint32_t)bits) : std::bit_cast<double>(bits);
	return negative ? -v : v;
}

uint32_t orvoi_parse_uint32_radix(const char *text, uint32_t radix)
{
	uint32_t value = 0;
	for (;; text++) {
		char c = *text;
		uint32_t digit;
		if (is_digit(c)) {
			digit = (uint32_t)(c - '0');
		} else if (radix == 16 && lower(c) >= 'a' && lower(c) <= 'f') {
			digit = lower(c) - 'a' + 10;
		} else {
			break;
		}
		value = value * radix + digit;
	}
	return value;
}

uint32_t orvoi_parse_hex(const char *text)
{
	uint32_t value = 0;
	for (int i = 0; i < 8; i++) {
		char c = text[i];
		uint32_t digit = 0;
		if (is_digit(c)) digit = (uint32_t)(c - '0');
		else if (lower(c) >= 'a' && lower(c) <= 'f') digit = lower(c) - 'a' + 10;
		value = value << 4 | digit;
	}
	return value;
}

// ---------------------------------------------------------------------------
// Big integers
// ---------------------------------------------------------------------------

bool orvoi_bigint_mad(orvoi_bigint *big, uint64_t multiplier, uint64_t addend)
{
	// Per word: word * multiplier + carry < 2^96, split in 32-bit halves so
	// that every partial sum fits 64 bits; the carry stays below 2^64.
	const uint64_t m_lo = multiplier & 0xffffffffu, m_hi = multiplier >> 32;
	uint64_t carry = addend;
	for (uint32_t i = 0; i < big->count; i++) {
		uint64_t word = big->words[i];
		uint64_t lo = word * m_lo + (carry & 0xffffffffu);
		uint64_t hi = word * m_hi + (carry >> 32) + (lo >> 32);
		big->words[i] = (uint32_t)lo;
		carry = hi;
	}
	while (carry != 0) {
		if (big->count >= big->capacity) return false;
		big->words[big->count++] = (uint32_t)carry;
		carry >>= 32;
	}
	// A zero multiplier leaves zero words on top.
	while (big->count > 0 && big->words[big->count - 1] == 0) big->count--;
	return true;
}

bool orvoi_bigint_shift_left(orvoi_bigint *big, uint32_t bits)
{
	if (big->count == 0) return true;
	uint32_t word_shift = bits / 32, bit_shift = bits % 32;
	uint32_t top_spill = bit_shift ? big->words[big->count - 1] >> (32 - bit_shift) : 0;
	uint64_t new_count = (uint64_t)big->count + word_shift + (top_spill ? 1 : 0);
	if (new_count > big->capacity) return false;

	if (top_spill) big->words[big->count + word_shift] = top_spill;
	for (uint32_t i = big->count; i-- > 0;) {
		uint32_t word = big->words[i] << bit_shift;
		if (bit_shift && i > 0) word |= big->words[i - 1] >> (32 - bit_shift);
		big->words[i + word_shift] = word;
	}
	for (uint32_t i = 0; i < word_shift; i++) big->words[i] = 0;
	big->count = (uint32_t)new_count;
	return true;
}

bool orvoi_bigint_div(orvoi_bigint *quotient, orvoi_bigint *numerator, const orvoi_bigint *denominator)
{
	const uint32_t n = denominator->count;
	assert(n > 0);
	if (n == 0 || n > ORVOI_BIGINT_MAX_WORDS) return false;

	uint32_t *u = numerator->words;
	const uint32_t *v = denominator->words;
	quotient->count = 0;
	if (numerator->count < n) return true; // quotient 0, remainder as is

	const uint32_t m = numerator->count - n; // quotient has m + 1 words
	if (m + 1 > quotient->capacity) return false;
	uint32_t *q = quotient->words;

	if (n == 1) {
		uint64_t rem = 0;
		for (uint32_t i = numerator->count; i-- > 0;) {
			uint64_t t = (rem << 32) | u[i];
			q[i] = (uint32_t)(t / v[0]);
			rem = t % v[0];
		}
		u[0] = (uint32_t)rem;
		numerator->count = rem ? 1 : 0;
	} else {
		// Long division in base 2^32 (Knuth, TAOCP vol. 2, 4.3.1, algorithm
		// D). Normalizing the divisor to a set top bit makes each two-word
		// quotient estimate at most two too large.
		if (numerator->count + 1 > numerator->capacity) return false;
		const int s = std::countl_zero(v[n - 1]);
		uint32_t vn[ORVOI_BIGINT_MAX_WORDS];
		for (uint32_t i = n - 1; i > 0; i--) vn[i] = (v[i] << s) | (s ? v[i - 1] >> (32 - s) : 0);
		vn[0] = v[0] << s;
		u[numerator->count] = s ? u[numerator->count - 1] >> (32 - s) : 0;
		for (uint32_t i = numerator->count - 1; i > 0; i--) u[i] = (u[i] << s) | (s ? u[i - 1] >> (32 - s) : 0);
		u[0] <<= s;

		const uint64_t base = 1ull << 32;
		for (uint32_t j = m + 1; j-- > 0;) {
			uint64_t top = ((uint64_t)u[j + n] << 32) | u[j + n - 1];
			uint64_t qhat = top / vn[n - 1];
			uint64_t rhat = top % vn[n - 1];
			while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | u[j + n - 2])) {
				qhat--;
				rhat += vn[n - 1];
				if (rhat >= base) break;
			}

			// u[j .. j+n] -= qhat * vn
			int64_t borrow = 0;
			uint64_t carry = 0;
			for (uint32_t i = 0; i < n; i++) {
				uint64_t prod = qhat * vn[i] + carry;
				carry = prod >> 32;
				int64_t t = (int64_t)u[i + j] - (int64_t)(prod & 0xffffffffu) + borrow;
				u[i + j] = (uint32_t)t;
				borrow = t >> 32; // 0 or -1
			}
			int64_t t = (int64_t)u[j + n] - (int64_t)carry + borrow;
			u[j + n] = (uint32_t)t;

			if (t < 0) {
				// The estimate was one too large: add the divisor back.
				qhat--;
				uint64_t c = 0;
				for (uint32_t i = 0; i < n; i++) {
					uint64_t sum = (uint64_t)u[i + j] + vn[i] + c;
					u[i + j] = (uint32_t)sum;
					c = sum >> 32;
				}
				u[j + n] = (uint32_t)(u[j + n] + c);
			}
			q[j] = (uint32_t)qhat;
		}

		// Unnormalize the remainder (it fits the low n words).
		for (uint32_t i = 0; i < n; i++) u[i] = (u[i] >> s) | (s ? u[i + 1] << (32 - s) : 0);
		numerator->count = n;
	}

	while (numerator->count > 0 && u[numerator->count - 1] == 0) numerator->count--;
	quotient->count = m + 1;
	while (quotient->count > 0 && q[quotient->count - 1] == 0) quotient->count--;
	return true;
}

uint64_t orvoi_bigint_extract_high(const orvoi_bigint *big, int32_t *exponent, bool *sticky)
{
	*sticky = false;
	if (big->count == 0) {
		*exponent = 0;
		return 0;
	}
	const uint32_t *w = big->words;
	int32_t low = bigint_bit_length(big) - 64; // bit index of the result's lowest bit
	*exponent = low;
	if (low <= 0) {
		uint64_t value = w[0];
		if (big->count > 1) value |= (uint64_t)w[1] << 32;
		return value << -low;
	}
	uint32_t wi = (uint32_t)low / 32, off = (uint32_t)low % 32;
	uint64_t window = w[wi] | (uint64_t)w[wi + 1] << 32;
	uint64_t top = window >> off;
	if (off != 0) top |= (uint64_t)w[wi + 2] << (64 - off);
	bool rest = off != 0 && (w[wi] & ((1u << off) - 1)) != 0;
	for (uint32_t i = 0; i < wi && !rest; i++) rest = w[i] != 0;
	*sticky = rest;
	return top;
}
