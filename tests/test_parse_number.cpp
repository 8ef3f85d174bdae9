// Decimal text conversion: the notation table, then differential sweeps
// against the C library's strtod/strtof in the "C" locale (glibc converts
// with exact multi-precision arithmetic, so it is a correctly rounded
// reference), then the big-integer helpers and the small integer parsers.
#include <gtest/gtest.h>

#include "orvo/core/parse_number.h"

#include <bit>
#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }
uint64_t float_bits_as_double(float f) { return bits_of((double)f); }

constexpr uint64_t POS_INF = 0x7ff0000000000000ull;
constexpr uint64_t NEG_INF = 0xfff0000000000000ull;
constexpr uint64_t POS_NAN = 0x7ff8000000000000ull;
constexpr uint64_t NEG_NAN = 0xfff8000000000000ull;
constexpr uint64_t NEG_ZERO = 0x8000000000000000ull;

constexpr uint32_t F64 = ORVOI_PARSE_DOUBLE_FAST_PATH;
constexpr uint32_t F32 = ORVOI_PARSE_DOUBLE_AS_FLOAT32;
constexpr uint32_t EXACT = ORVOI_PARSE_DOUBLE_EXACT_ONLY;

std::string hex64(uint64_t v)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "0x%016llx", (unsigned long long)v);
	return buf;
}

struct parse_result {
	uint64_t bits;
	size_t consumed;
};

// Texts are placed at the very end of one heap block, without a NUL, so that
// AddressSanitizer reports any read past the length the parser was given.
class tail_buffer {
public:
	parse_result parse(const char *text, size_t size, uint32_t flags)
	{
		char *start = block_.get() + SIZE - size;
		memcpy(start, text, size);
		const char *end = nullptr;
		double v = orvoi_parse_double(start, size, &end, flags);
		return {bits_of(v), (size_t)(end - start)};
	}
	parse_result parse(const std::string &text, uint32_t flags) { return parse(text.data(), text.size(), flags); }

private:
	static constexpr size_t SIZE = 4096;
	std::unique_ptr<char[]> block_{new char[SIZE]};
};

// A text under construction in fixed storage: the sweeps build well over a
// million texts under the sanitizers, where heap strings dominate the time.
struct text_buf {
	static constexpr size_t CAPACITY = 1500;
	char data[CAPACITY + 1];
	size_t size = 0;
	bool overflow = false;

	void clear() { size = 0, overflow = false; }
	void push(char c)
	{
		if (size < CAPACITY) data[size++] = c;
		else overflow = true;
	}
	void append(const char *s, size_t n)
	{
		for (size_t i = 0; i < n; i++) push(s[i]);
	}
	void append(const char *s) { append(s, strlen(s)); }
	void repeat(char c, size_t n)
	{
		for (size_t i = 0; i < n; i++) push(c);
	}
	const char *c_str()
	{
		data[size] = '\0';
		return data;
	}
	// Position of the exponent mark, or the size when there is none.
	size_t exponent_pos() const
	{
		size_t i = 0;
		while (i < size && data[i] != 'e' && data[i] != 'E') i++;
		return i;
	}
};

// ---------------------------------------------------------------------------
// Reference conversion
// ---------------------------------------------------------------------------

locale_t c_locale()
{
	static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
	return loc;
}

// 2^416 in decimal (126 digits), by repeated doubling of a digit string.
const std::string &two_pow_416()
{
	static const std::string text = [] {
		std::string digits = "1"; // least significant first
		for (int i = 0; i < 416; i++) {
			int carry = 0;
			for (char &c : digits) {
				int d = (c - '0') * 2 + carry;
				c = (char)('0' + d % 10);
				carry = d / 10;
			}
			if (carry) digits += (char)('0' + carry);
		}
		return std::string(digits.rbegin(), digits.rend());
	}();
	return text;
}

// The parser keeps whole groups of 18 significant digits until the
// significand fills 14 words (2^416 or more): that is 126 digits when the
// first 126 reach 2^416, else 144. For a longer text this writes the digits
// it keeps to `out`, so that the C library converts the same value, and
// returns true; shorter texts are left as they are.
bool digit_limited(const text_buf &text, text_buf &out)
{
	size_t i = 0, n = text.size;
	const char *t = text.data;
	char sign = 0;
	if (i < n && (t[i] == '+' || t[i] == '-')) sign = t[i++];
	char sig[text_buf::CAPACITY];
	size_t num_sig = 0;
	long before_dot = 0, first = -1, index = 0;
	bool dot = false;
	for (; i < n; i++) {
		char c = t[i];
		if (c == '.' && !dot) {
			dot = true;
		} else if (c >= '0' && c <= '9') {
			if (first < 0 && c != '0') first = index;
			if (first >= 0) sig[num_sig++] = c;
			if (!dot) before_dot++;
			index++;
		} else {
			break;
		}
	}
	if (num_sig <= 126) return false;
	size_t kept = memcmp(sig, two_pow_416().data(), 126) >= 0 ? 126 : 144;
	if (num_sig <= kept) return false;
	long exponent = 0;
	if (i < n && (t[i] == 'e' || t[i] == 'E')) exponent = strtol(std::string(t + i + 1, n - i - 1).c_str(), nullptr, 10);
	long leading = before_dot - 1 - first + exponent;

	char tail[32];
	snprintf(tail, sizeof(tail), "e%ld", leading + 1);
	out.clear();
	if (sign) out.push(sign);
	out.append("0.");
	out.append(sig, kept);
	out.append(tail);
	return true;
}

uint64_t reference_bits(text_buf &text, bool as_float)
{
	text_buf limited;
	const char *source = digit_limited(text, limited) ? limited.c_str() : text.c_str();
	char *end = nullptr;
	uint64_t bits = as_float ? float_bits_as_double(strtof_l(source, &end, c_locale()))
	                         : bits_of(strtod_l(source, &end, c_locale()));
	// Generated texts are plain decimals that the C library reads whole.
	EXPECT_EQ(*end, '\0') << "reference did not read \"" << source << "\"";
	return bits;
}

// Runs texts through the parser under every flag combination a caller may
// pass (and the exact-only path for every 8th text) and stops at the first
// disagreement with the reference, printing the text and both results.
class sweep {
public:
	sweep(const char *name, bool as_float) : name_(name), as_float_(as_float) {}
	// The number of texts checked shows up in the test report.
	~sweep() { testing::Test::RecordProperty(name_, std::to_string(count_)); }

	bool check(text_buf &text)
	{
		if (failed_) return false;
		if (text.overflow) {
			ADD_FAILURE() << name_ << ": generated text too long";
			failed_ = true;
			return false;
		}
		uint64_t expected = reference_bits(text, as_float_);
		uint32_t flag_sets[3];
		int num_flag_sets = 0;
		if (as_float_) {
			flag_sets[num_flag_sets++] = F32;
			if (count_ % 8 == 0) flag_sets[num_flag_sets++] = F32 | EXACT;
		} else {
			flag_sets[num_flag_sets++] = orvoi_parse_double_init_flags();
			flag_sets[num_flag_sets++] = 0;
			if (count_ % 8 == 0) flag_sets[num_flag_sets++] = EXACT;
		}
		count_++;
		for (int i = 0; i < num_flag_sets; i++) {
			parse_result r = buffer_.parse(text.data, text.size, flag_sets[i]);
			if (r.bits != expected || r.consumed != text.size) {
				ADD_FAILURE() << name_ << " (text " << count_ << "): \"" << text.c_str() << "\" flags "
				              << flag_sets[i] << " gave " << hex64(r.bits) << " consuming " << r.consumed << " of "
				              << text.size << ", expected " << hex64(expected);
				failed_ = true;
				return false;
			}
		}
		return true;
	}

	size_t count() const { return count_; }

private:
	const char *name_;
	bool as_float_;
	bool failed_ = false;
	size_t count_ = 0;
	tail_buffer buffer_;
};

// ---------------------------------------------------------------------------
// Text generators
// ---------------------------------------------------------------------------

// splitmix64: small, fast and fully determined by its seed.
struct rng_t {
	explicit rng_t(uint64_t seed) : state(seed) {}
	uint64_t operator()()
	{
		uint64_t z = (state += 0x9e3779b97f4a7c15ull);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
		return z ^ (z >> 31);
	}
	uint64_t state;
};

int64_t uniform(rng_t &rng, int64_t lo, int64_t hi) { return lo + (int64_t)(rng() % (uint64_t)(hi - lo + 1)); }
bool chance(rng_t &rng, int percent) { return uniform(rng, 0, 99) < percent; }

// Appends an exponent in one of the spellings writers use: e or E, "+",
// "-" or no sign, leading zeros now and then.
void append_exponent(rng_t &rng, text_buf &text, long exponent)
{
	text.push(chance(rng, 50) ? 'e' : 'E');
	if (exponent < 0) text.push('-');
	else if (chance(rng, 50)) text.push('+');
	if (chance(rng, 10)) text.repeat('0', (size_t)uniform(rng, 1, 3));
	char buf[32];
	snprintf(buf, sizeof(buf), "%ld", exponent < 0 ? -exponent : exponent);
	text.append(buf);
}

// A random decimal with `num_digits` digits whose leading significant digit
// has the decimal exponent `leading`, with a random sign, dot position and
// exponent spelling.
void random_decimal(rng_t &rng, int num_digits, long leading, text_buf &text)
{
	char digits[text_buf::CAPACITY];
	size_t size = 0;
	if (chance(rng, 10)) {
		for (int64_t i = uniform(rng, 1, 4); i > 0; i--) digits[size++] = '0';
	}
	size_t first = size;
	digits[size++] = (char)('1' + uniform(rng, 0, 8));
	for (int i = 1; i < num_digits; i++) digits[size++] = (char)('0' + uniform(rng, 0, 9));
	if (chance(rng, 10)) {
		for (int64_t i = uniform(rng, 1, 6); i > 0; i--) digits[size++] = '0';
	}

	text.clear();
	int sign = (int)uniform(rng, 0, 2);
	if (sign == 1) text.push('-');
	if (sign == 2) text.push('+');
	// Dot after `dot` digits; equal to the size means no dot, or one at the end.
	size_t dot = chance(rng, 25) ? size : (size_t)uniform(rng, 0, (int64_t)size);
	text.append(digits, dot);
	if (dot < size || chance(rng, 20)) text.push('.');
	text.append(digits + dot, size - dot);
	long exponent = leading - ((long)dot - 1 - (long)first);
	if (exponent != 0 || chance(rng, 30)) append_exponent(rng, text, exponent);
}

int random_digit_count(rng_t &rng)
{
	// Mostly the lengths writers produce (up to 17), some beyond 19.
	if (chance(rng, 85)) return (int)uniform(rng, 1, 17);
	return (int)uniform(rng, 18, 40);
}

// Strips the trailing zeros of the significand of a "%e" text.
void trim_mantissa_zeros(text_buf &text)
{
	size_t e = text.exponent_pos();
	size_t end = e;
	while (end > 1 && text.data[end - 1] == '0') end--;
	if (text.data[end - 1] == '.') end--;
	memmove(text.data + end, text.data + e, text.size - e);
	text.size -= e - end;
}

void format_e(double value, int precision, text_buf &out)
{
	int n = snprintf(out.data, text_buf::CAPACITY, "%.*e", precision, value);
	out.size = (size_t)n;
	out.overflow = false;
}

// Exact decimal text of a long double (it has a 64-bit significand here, so
// it holds the midpoint of two neighbouring doubles exactly).
void exact_decimal(long double value, text_buf &out)
{
	int binary_exponent;
	frexpl(value, &binary_exponent);
	// value = N * 2^(binary_exponent - 64) with an integer N, so the expansion
	// ends at most 64 - binary_exponent places after the point; the leading
	// digit is near 10^floor(log10(value)).
	long lead = (long)floorl(log10l(value));
	long places = 64 - binary_exponent;
	long precision = (places > 0 ? places : 0) + lead + 2;
	if (precision < 1) precision = 1;
	int n = snprintf(out.data, text_buf::CAPACITY, "%.*Le", (int)precision, value);
	out.overflow = n >= (int)text_buf::CAPACITY;
	out.size = out.overflow ? 0 : (size_t)n;
	if (!out.overflow) trim_mantissa_zeros(out);
}

// Adds (+1) or subtracts (-1) one unit in the last place of the significand
// of a "d.ddd...e±x" text (digits only; the magnitude stays above zero).
void nudge_last_digit(const text_buf &in, int direction, text_buf &out)
{
	out = in;
	size_t i = out.exponent_pos();
	while (i-- > 0) {
		char &c = out.data[i];
		if (c == '.') continue;
		if (direction > 0) {
			if (c == '9') {
				c = '0';
				continue;
			}
			c++;
			return;
		}
		if (c == '0') {
			c = '9';
			continue;
		}
		c--;
		return;
	}
	// Carry out of the leading digit: "9.9e5" + 1 becomes "10.0e5".
	memmove(out.data + 1, out.data, out.size);
	out.data[0] = '1';
	out.size++;
}

// The first `digits` significant digits of a "%e" text, same exponent.
void cut_significand(const text_buf &in, size_t digits, text_buf &out)
{
	size_t e = in.exponent_pos();
	size_t keep = e > digits + 1 ? digits + 1 : e; // "d." plus digits - 1
	if (in.data[keep - 1] == '.') keep--;
	out.clear();
	out.append(in.data, keep);
	out.append(in.data + e, in.size - e);
}

// Halfway cases around one binary value: the exact midpoint (a tie), one unit
// of its last digit above and below, and its first 16 to 25 digits with and
// without a unit added (close to the midpoint, the inputs where a truncated
// 19-digit significand cannot decide alone). With `both_signs` each text is
// also checked negated.
bool check_halfway(rng_t &rng, text_buf &mid, sweep &s, bool both_signs)
{
	text_buf variants[5];
	int count = 0;
	variants[count++] = mid;
	nudge_last_digit(mid, +1, variants[count++]);
	nudge_last_digit(mid, -1, variants[count++]);
	text_buf &prefix = variants[count];
	cut_significand(mid, (size_t)uniform(rng, 16, 25), prefix);
	if (prefix.size != mid.size) {
		count++;
		nudge_last_digit(prefix, +1, variants[count++]);
	}
	for (int i = 0; i < count; i++) {
		if (!s.check(variants[i])) return false;
		if (both_signs) {
			text_buf negated;
			negated.push('-');
			negated.append(variants[i].data, variants[i].size);
			if (!s.check(negated)) return false;
		}
	}
	return true;
}

double random_finite_double(rng_t &rng, int min_exponent_field, int max_exponent_field)
{
	uint64_t exponent = (uint64_t)uniform(rng, min_exponent_field, max_exponent_field);
	uint64_t mantissa = rng() & ((1ull << 52) - 1);
	return std::bit_cast<double>(exponent << 52 | mantissa);
}

float random_finite_float(rng_t &rng, int min_exponent_field, int max_exponent_field)
{
	uint32_t exponent = (uint32_t)uniform(rng, min_exponent_field, max_exponent_field);
	uint32_t mantissa = (uint32_t)rng() & ((1u << 23) - 1);
	return std::bit_cast<float>(exponent << 23 | mantissa);
}

// ---------------------------------------------------------------------------
// Notation and the spellings of infinity and NaN
// ---------------------------------------------------------------------------

struct notation_case {
	const char *text;
	size_t length; // SIZE_MAX: the whole text
	uint32_t flags;
	uint64_t bits;
	size_t consumed;
};

constexpr size_t WHOLE = SIZE_MAX;

const notation_case notation_cases[] = {
	// Nearest double, ties to even.
	{"0.1", WHOLE, F64, 0x3fb999999999999aull, 3},
	{"0.1", WHOLE, F32, 0x3fb99999a0000000ull, 3},
	{"9007199254740993", WHOLE, F64, 0x4340000000000000ull, 16},
	{"9007199254740995", WHOLE, F64, 0x4340000000000002ull, 16},
	{"1e25", WHOLE, F64, bits_of(1e25), 4},
	{"123456789012345678901234567890", WHOLE, F64, bits_of(123456789012345678901234567890.0), 30},
	// Underflow: the largest subnormal, the smallest, and below half of it.
	{"2.2250738585072011e-308", WHOLE, F64, 0x000fffffffffffffull, 23},
	{"4.9406564584124654e-324", WHOLE, F64, 0x0000000000000001ull, 23},
	{"2.4703282292062328e-324", WHOLE, F64, 0x0000000000000001ull, 23},
	{"2.4703282292062327e-324", WHOLE, F64, 0, 23},
	{"2e-324", WHOLE, F64, 0, 6},
	{"-1e-400", WHOLE, F64, NEG_ZERO, 7},
	{"1e-46", WHOLE, F32, 0, 5},
	{"1e-45", WHOLE, F32, float_bits_as_double(1e-45f), 5},
	// Overflow.
	{"1.7976931348623158e308", WHOLE, F64, 0x7fefffffffffffffull, 22},
	{"1.8e308", WHOLE, F64, POS_INF, 7},
	{"-1e400", WHOLE, F64, NEG_INF, 6},
	{"3.5e38", WHOLE, F32, POS_INF, 6},
	{"3.4028234e38", WHOLE, F32, float_bits_as_double(FLT_MAX), 12},
	// Exponent digits stop once the magnitude reaches 10000.
	{"1e12345", WHOLE, F64, POS_INF, 7},
	{"1e123456", WHOLE, F64, POS_INF, 7},
	{"1e-123456", WHOLE, F64, 0, 8},
	{"1e0000000002", WHOLE, F64, bits_of(100.0), 12},
	{"0.00001e99999", WHOLE, F64, POS_INF, 13},
	// Signs, dots and empty parts.
	{"", WHOLE, F64, 0, 0},
	{"+", WHOLE, F64, 0, 1},
	{"-", WHOLE, F64, NEG_ZERO, 1},
	{".", WHOLE, F64, 0, 1},
	{"-.", WHOLE, F64, NEG_ZERO, 2},
	{"-0", WHOLE, F64, NEG_ZERO, 2},
	{"-0.000e5", WHOLE, F64, NEG_ZERO, 8},
	{".5", WHOLE, F64, bits_of(0.5), 2},
	{"5.", WHOLE, F64, bits_of(5.0), 2},
	{"+7.25", WHOLE, F64, bits_of(7.25), 5},
	{"1.2.3", WHOLE, F64, bits_of(1.2), 3},
	{"1e", WHOLE, F64, bits_of(1.0), 2},
	{"1e+", WHOLE, F64, bits_of(1.0), 3},
	{"1E-2", WHOLE, F64, bits_of(0.01), 4},
	{"0000000000000000000000000001.5", WHOLE, F64, bits_of(1.5), 30},
	{"0.000000000000000000000000000015", WHOLE, F64, bits_of(1.5e-29), 32},
	// Anything else ends the number: no whitespace skipping, no locale
	// comma, no hexadecimal.
	{" 1", WHOLE, F64, 0, 0},
	{"1,5", WHOLE, F64, bits_of(1.0), 1},
	{"1e5x", WHOLE, F64, bits_of(1e5), 3},
	{"12abc", WHOLE, F64, bits_of(12.0), 2},
	{"0x10", WHOLE, F64, 0, 1},
	{"2.5 3", WHOLE, F64, bits_of(2.5), 3},
	// The length bounds the text.
	{"12345", 3, F64, bits_of(123.0), 3},
	{"1.5e10", 4, F64, bits_of(1.5), 4},
	{"-inf", 3, F64, NEG_ZERO, 1},
	{"1.#INF", 5, F64, bits_of(1.0), 2},
	// Infinity and NaN spellings.
	{"1.#INF", WHOLE, F64, POS_INF, 6},
	{"-1.#INF", WHOLE, F64, NEG_INF, 7},
	{"1.#INF00", WHOLE, F64, POS_INF, 8},
	{"1.#IND", WHOLE, F64, POS_NAN, 6},
	{"-1.#IND", WHOLE, F64, NEG_NAN, 7},
	{"1.#nan", WHOLE, F32, POS_NAN, 6},
	{"inf", WHOLE, F64, POS_INF, 3},
	{"-Infinity", WHOLE, F64, NEG_INF, 9},
	{"INFINI", WHOLE, F64, POS_INF, 3},
	{"infinityx", WHOLE, F64, POS_INF, 8},
	{"NaN", WHOLE, F64, POS_NAN, 3},
	{"-nan", WHOLE, F32, NEG_NAN, 4},
	{"NaN(abc)", WHOLE, F64, POS_NAN, 8},
	{"nan()", WHOLE, F64, POS_NAN, 5},
	{"nanq", WHOLE, F64, POS_NAN, 3},
	// Unrecognised spellings stop at the number sign, or right after the
	// sign when a letter stopped the number.
	{"1.#QNAN", WHOLE, F64, bits_of(1.0), 2},
	{"12.#INF", WHOLE, F64, bits_of(12.0), 3},
	{"1.5#", WHOLE, F64, bits_of(1.5), 3},
	{"nan(a_b)", WHOLE, F64, 0, 0},
	{"nan(abc", WHOLE, F64, 0, 0},
	{"-12n", WHOLE, F64, NEG_ZERO, 1},
	{"1.5inf", WHOLE, F64, 0, 0},
	{"in", WHOLE, F64, 0, 0},
};

TEST(ParseDouble, NotationTableUnderEveryFlagSet)
{
	for (const notation_case &c : notation_cases) {
		std::string text = c.length == WHOLE ? std::string(c.text) : std::string(c.text, c.length);
		// The fast path and the exact-only path must not change a result.
		std::vector<uint32_t> flag_sets = {c.flags, c.flags | EXACT};
		if (c.flags == F64) flag_sets.push_back(0);
		for (uint32_t flags : flag_sets) {
			tail_buffer buffer;
			parse_result r = buffer.parse(text, flags);
			EXPECT_EQ(hex64(r.bits), hex64(c.bits)) << "\"" << text << "\" flags " << flags;
			EXPECT_EQ(r.consumed, c.consumed) << "\"" << text << "\" flags " << flags;
		}
	}
}

TEST(ParseDouble, NullTextOfLengthZeroIsZero)
{
	const char *end = "x";
	double v = orvoi_parse_double(nullptr, 0, &end, F64);
	EXPECT_EQ(bits_of(v), 0u);
	EXPECT_EQ(end, nullptr);
}

struct inf_nan_case {
	const char *text;
	bool found;
	uint64_t bits;
	size_t consumed;
};

TEST(ParseInfNan, SpellingsTable)
{
	const inf_nan_case cases[] = {
		{"inf", true, POS_INF, 3},         {"+INF", true, POS_INF, 4},        {"-iNf", true, NEG_INF, 4},
		{"Infinity", true, POS_INF, 8},    {"infinit", true, POS_INF, 3},     {"nan", true, POS_NAN, 3},
		{"-NAN", true, NEG_NAN, 4},        {"nan(0x7ff)", true, POS_NAN, 10}, {"nan(", false, 0, 0},
		{"-nan(1-2)", false, NEG_ZERO, 1}, {"7.#INF123", true, POS_INF, 9},   {"-9.#ind", true, NEG_NAN, 7},
		{"0.#NaN", true, POS_NAN, 6},      {"1.#QNAN", false, 0, 0},          {"1.#SNAN", false, 0, 0},
		{".#INF", false, 0, 0},            {"1#INF", false, 0, 0},            {"1.#IN", false, 0, 0},
		{"-in", false, NEG_ZERO, 1},       {"", false, 0, 0},                 {"+", false, 0, 1},
		{"x", false, 0, 0},
	};
	for (const inf_nan_case &c : cases) {
		std::string text = c.text;
		std::unique_ptr<char[]> copy(new char[text.size() + 1]);
		memcpy(copy.get(), text.data(), text.size());
		double value = 1.0;
		const char *end = nullptr;
		bool found = orvoi_parse_inf_nan(&value, copy.get(), text.size(), &end);
		EXPECT_EQ(found, c.found) << c.text;
		EXPECT_EQ(hex64(bits_of(value)), hex64(c.bits)) << c.text;
		EXPECT_EQ((size_t)(end - copy.get()), c.consumed) << c.text;
	}
}

TEST(ParseDouble, InitFlagsFollowTheRoundingMode)
{
	const int saved = fegetround();
	EXPECT_EQ(orvoi_parse_double_init_flags(), F64);
	for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
		ASSERT_EQ(fesetround(mode), 0);
		EXPECT_EQ(orvoi_parse_double_init_flags(), 0u) << "rounding mode " << mode;
	}
	fesetround(saved);
}

TEST(ParseDouble, ExactPathIgnoresTheRoundingMode)
{
	// References first, in round-to-nearest (the C library honours the mode).
	rng_t rng(0x5eed0001);
	std::vector<text_buf> texts(2000);
	std::vector<uint64_t> expected;
	for (text_buf &text : texts) {
		random_decimal(rng, random_digit_count(rng), (long)uniform(rng, -320, 305), text);
		expected.push_back(reference_bits(text, false));
	}
	const int saved = fegetround();
	for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
		fesetround(mode);
		tail_buffer buffer;
		for (size_t i = 0; i < texts.size(); i++) {
			uint64_t bits = buffer.parse(texts[i].data, texts[i].size, orvoi_parse_double_init_flags()).bits;
			if (bits != expected[i]) {
				fesetround(saved);
				FAIL() << "\"" << texts[i].c_str() << "\" in rounding mode " << mode << " gave " << hex64(bits)
				       << ", expected " << hex64(expected[i]);
			}
		}
	}
	fesetround(saved);
}

// ---------------------------------------------------------------------------
// Differential sweeps
// ---------------------------------------------------------------------------

class ParseDoubleSweep : public testing::Test {
protected:
	void SetUp() override { ASSERT_NE(c_locale(), (locale_t)0); }
	text_buf text;
};

TEST_F(ParseDoubleSweep, RandomDigitsAndExponents)
{
	rng_t rng(0x5eed0002);
	sweep doubles("random decimals", false), floats("random decimals as float32", true);
	for (int i = 0; i < 300000; i++) {
		random_decimal(rng, random_digit_count(rng), (long)uniform(rng, -330, 315), text);
		if (!doubles.check(text)) return;
	}
	for (int i = 0; i < 120000; i++) {
		random_decimal(rng, random_digit_count(rng), (long)uniform(rng, -50, 42), text);
		if (!floats.check(text)) return;
	}
	// Short texts without an exponent, as most writers produce them.
	for (int i = 0; i < 80000; i++) {
		random_decimal(rng, (int)uniform(rng, 1, 9), (long)uniform(rng, -3, 5), text);
		if (!doubles.check(text) || !floats.check(text)) return;
	}
}

TEST_F(ParseDoubleSweep, PrintedDoublesAndFloatsRoundTrip)
{
	rng_t rng(0x5eed0003);
	sweep doubles("printed doubles", false), floats("printed floats", true);
	tail_buffer buffer;
	for (int i = 0; i < 100000; i++) {
		double value = random_finite_double(rng, 0, 2046);
		if (chance(rng, 50)) value = -value;
		// 17 significant digits identify a double.
		format_e(value, 16, text);
		ASSERT_EQ(hex64(buffer.parse(text.data, text.size, F64).bits), hex64(bits_of(value))) << text.c_str();
		if (!doubles.check(text)) return;
		format_e(value, (int)uniform(rng, 0, 15), text);
		if (!doubles.check(text)) return;
	}
	for (int i = 0; i < 60000; i++) {
		float value = random_finite_float(rng, 0, 254);
		format_e((double)value, 8, text);
		ASSERT_EQ(hex64(buffer.parse(text.data, text.size, F32).bits), hex64(float_bits_as_double(value)))
			<< text.c_str();
		if (!floats.check(text)) return;
		format_e((double)value, (int)uniform(rng, 0, 7), text);
		if (!floats.check(text)) return;
	}
}

TEST_F(ParseDoubleSweep, HalfwayBetweenNeighbouringDoubles)
{
	if (LDBL_MANT_DIG < 64) GTEST_SKIP() << "needs a long double that holds a double midpoint";
	rng_t rng(0x5eed0004);
	sweep doubles("double midpoints", false);
	for (int i = 0; i < 20000; i++) {
		// Mostly values whose midpoints have at most 126 significant digits
		// (real ties), the rest anywhere, the subnormals included.
		int field = chance(rng, 85) ? (int)uniform(rng, 1023 - 100, 1023 + 410) : (int)uniform(rng, 0, 2046);
		double value = random_finite_double(rng, field, field);
		if (!std::isfinite(nextafter(value, INFINITY))) continue;
		exact_decimal((long double)value + ((long double)nextafter(value, INFINITY) - value) / 2, text);
		if (!check_halfway(rng, text, doubles, i % 4 == 0)) return;
	}
	// Above DBL_MAX: the midpoint to 2^1024 rounds to infinity (the even
	// side), anything below it to DBL_MAX.
	exact_decimal((long double)DBL_MAX + ((long double)DBL_MAX - (long double)nextafter(DBL_MAX, 0.0)) / 2, text);
	check_halfway(rng, text, doubles, true);
}

TEST_F(ParseDoubleSweep, HalfwayBetweenNeighbouringFloats)
{
	rng_t rng(0x5eed0005);
	sweep floats("float midpoints", true);
	for (int i = 0; i < 25000; i++) {
		float value = random_finite_float(rng, 0, 254);
		if (!std::isfinite(nextafterf(value, INFINITY))) continue;
		exact_decimal((double)value + ((double)nextafterf(value, INFINITY) - (double)value) / 2, text);
		if (!check_halfway(rng, text, floats, false)) return;
	}
	exact_decimal((double)FLT_MAX + ((double)FLT_MAX - (double)nextafterf(FLT_MAX, 0.0f)) / 2, text);
	check_halfway(rng, text, floats, true);
}

TEST_F(ParseDoubleSweep, NearTheLimitsOfTheRange)
{
	rng_t rng(0x5eed0006);
	sweep doubles("near range limits", false), floats("float near range limits", true);
	for (int i = 0; i < 40000; i++) {
		// Subnormals, around DBL_MIN, around DBL_MAX, at a random precision.
		const int fields[][2] = {{0, 0}, {1, 2}, {2045, 2046}};
		const int *f = fields[i % 3];
		format_e(random_finite_double(rng, f[0], f[1]), (int)uniform(rng, 0, 25), text);
		if (!doubles.check(text)) return;
		long leading = chance(rng, 50) ? (long)uniform(rng, -326, -300) : (long)uniform(rng, 300, 309);
		random_decimal(rng, random_digit_count(rng), leading, text);
		if (!doubles.check(text)) return;
	}
	for (int i = 0; i < 30000; i++) {
		const int fields[][2] = {{0, 0}, {1, 2}, {253, 254}};
		const int *f = fields[i % 3];
		format_e((double)random_finite_float(rng, f[0], f[1]), (int)uniform(rng, 0, 12), text);
		if (!floats.check(text)) return;
		long leading = chance(rng, 50) ? (long)uniform(rng, -47, -36) : (long)uniform(rng, 36, 39);
		random_decimal(rng, random_digit_count(rng), leading, text);
		if (!floats.check(text)) return;
	}
}

TEST_F(ParseDoubleSweep, LongSignificandsFollowTheDigitLimit)
{
	rng_t rng(0x5eed0007);
	sweep doubles("long significands", false), floats("long significands as float32", true);
	for (int i = 0; i < 15000; i++) {
		int digits = (int)uniform(rng, 20, 400);
		random_decimal(rng, digits, (long)uniform(rng, -330, 315), text);
		if (!doubles.check(text)) return;
		random_decimal(rng, digits, (long)uniform(rng, -50, 42), text);
		if (!floats.check(text)) return;
	}
	// A halfway point, then a run of zeros and one non-zero digit: it rounds
	// up only when that digit is among the digits kept.
	for (int i = 0; i < 4000; i++) {
		double value = random_finite_double(rng, 1023 - 60, 1023 + 60);
		exact_decimal((long double)value + ((long double)nextafter(value, INFINITY) - value) / 2, text);
		size_t e = text.exponent_pos();
		long zeros = (long)uniform(rng, 100, 160) - (long)(e - 1);
		if (zeros < 0) continue;
		text_buf longer;
		longer.append(text.data, e);
		longer.repeat('0', (size_t)zeros);
		longer.push('1');
		longer.append(text.data + e, text.size - e);
		if (!doubles.check(longer)) return;
	}
	// 200 digits: the value of the first 126 or 144 of them.
	tail_buffer buffer;
	std::string two_hundred = "1" + std::string(198, '0') + "1";
	EXPECT_EQ(hex64(buffer.parse(two_hundred, F64).bits), hex64(bits_of(1e199)));
}

// ---------------------------------------------------------------------------
// Big integers
// ---------------------------------------------------------------------------

__extension__ typedef unsigned __int128 u128_t;

struct bigint_storage {
	uint32_t words[ORVOI_BIGINT_MAX_WORDS + 1] = {};
	orvoi_bigint big = {words, 0, ORVOI_BIGINT_MAX_WORDS};
};

void set_u128(bigint_storage &s, u128_t value)
{
	s.big.count = 0;
	while (value != 0) {
		s.words[s.big.count++] = (uint32_t)value;
		value >>= 32;
	}
}

u128_t get_u128(const orvoi_bigint &b)
{
	u128_t value = 0;
	for (uint32_t i = b.count; i-- > 0;) value = value << 32 | b.words[i];
	return value;
}

std::vector<uint32_t> words_of(const orvoi_bigint &b) { return std::vector<uint32_t>(b.words, b.words + b.count); }

// Schoolbook product and sum of word vectors, as an independent check.
std::vector<uint32_t> mul_words(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
	std::vector<uint32_t> r(a.size() + b.size() + 1, 0);
	for (size_t i = 0; i < a.size(); i++) {
		uint64_t carry = 0;
		for (size_t j = 0; j < b.size(); j++) {
			uint64_t t = (uint64_t)a[i] * b[j] + r[i + j] + carry;
			r[i + j] = (uint32_t)t;
			carry = t >> 32;
		}
		for (size_t k = i + b.size(); carry != 0; k++) {
			uint64_t t = (uint64_t)r[k] + carry;
			r[k] = (uint32_t)t;
			carry = t >> 32;
		}
	}
	while (!r.empty() && r.back() == 0) r.pop_back();
	return r;
}

std::vector<uint32_t> add_words(std::vector<uint32_t> a, const std::vector<uint32_t> &b)
{
	if (a.size() < b.size()) a.resize(b.size(), 0);
	uint64_t carry = 0;
	for (size_t i = 0; i < a.size(); i++) {
		uint64_t t = (uint64_t)a[i] + (i < b.size() ? b[i] : 0) + carry;
		a[i] = (uint32_t)t;
		carry = t >> 32;
	}
	if (carry) a.push_back((uint32_t)carry);
	return a;
}

bool less_words(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
	if (a.size() != b.size()) return a.size() < b.size();
	for (size_t i = a.size(); i-- > 0;) {
		if (a[i] != b[i]) return a[i] < b[i];
	}
	return false;
}

// Random words biased towards the patterns that stress carries and the
// quotient estimate of long division.
uint32_t random_word(rng_t &rng)
{
	switch (uniform(rng, 0, 5)) {
	case 0: return 0;
	case 1: return 0xffffffffu;
	case 2: return 0x80000000u;
	case 3: return 1;
	default: return (uint32_t)rng();
	}
}

void random_bigint(rng_t &rng, bigint_storage &s, uint32_t count)
{
	for (uint32_t i = 0; i < count; i++) s.words[i] = random_word(rng);
	if (count > 0 && s.words[count - 1] == 0) s.words[count - 1] = 1 + (uint32_t)uniform(rng, 0, 0xfffffffe);
	s.big.count = count;
}

TEST(Bigint, MadAndShiftMatchNativeArithmetic)
{
	rng_t rng(0x5eed0008);
	for (int i = 0; i < 20000; i++) {
		u128_t value = (u128_t)rng() >> uniform(rng, 0, 63);
		uint64_t multiplier = i % 4 == 0 ? orvoi_pow5_tab[uniform(rng, 0, 27)] : rng() >> uniform(rng, 0, 63);
		uint64_t addend = rng() >> uniform(rng, 0, 63);
		bigint_storage s;
		set_u128(s, value);
		ASSERT_TRUE(orvoi_bigint_mad(&s.big, multiplier, addend));
		u128_t expected = value * multiplier + addend;
		ASSERT_TRUE(get_u128(s.big) == expected) << "mad " << i;
		ASSERT_TRUE(s.big.count == 0 || s.words[s.big.count - 1] != 0);

		int bit_length = 0;
		for (u128_t v = expected; v != 0; v >>= 1) bit_length++;
		uint32_t shift = (uint32_t)uniform(rng, 0, 128 - bit_length);
		ASSERT_TRUE(orvoi_bigint_shift_left(&s.big, shift));
		ASSERT_TRUE(get_u128(s.big) == expected << shift) << "shift " << shift;
	}
}

TEST(Bigint, OperationsReportTooSmallStorage)
{
	uint32_t words[2] = {0xffffffffu, 0xffffffffu};
	orvoi_bigint b = {words, 2, 2};
	EXPECT_FALSE(orvoi_bigint_mad(&b, 2, 0));
	b = {words, 2, 2};
	words[0] = words[1] = 0xffffffffu;
	EXPECT_FALSE(orvoi_bigint_shift_left(&b, 1));
	words[0] = 1, words[1] = 0;
	b = {words, 1, 2};
	EXPECT_FALSE(orvoi_bigint_shift_left(&b, 64));
	EXPECT_TRUE(orvoi_bigint_shift_left(&b, 63));
	EXPECT_EQ(b.count, 2u);
	EXPECT_EQ(words[1], 0x80000000u);
}

TEST(Bigint, DivisionSatisfiesTheDivisionIdentity)
{
	rng_t rng(0x5eed0009);
	for (int i = 0; i < 20000; i++) {
		bigint_storage num, den, quo;
		uint32_t den_count = (uint32_t)uniform(rng, 1, 30);
		uint32_t num_count = (uint32_t)uniform(rng, den_count > 1 ? den_count - 1 : 1, 40);
		random_bigint(rng, num, num_count);
		random_bigint(rng, den, den_count);
		std::vector<uint32_t> n = words_of(num.big), d = words_of(den.big);
		ASSERT_TRUE(orvoi_bigint_div(&quo.big, &num.big, &den.big));
		std::vector<uint32_t> q = words_of(quo.big), r = words_of(num.big);
		ASSERT_TRUE(quo.big.count == 0 || quo.words[quo.big.count - 1] != 0);
		ASSERT_TRUE(num.big.count == 0 || num.words[num.big.count - 1] != 0);
		ASSERT_TRUE(less_words(r, d)) << "remainder not below the divisor, case " << i;
		ASSERT_EQ(add_words(mul_words(q, d), r), n) << "q * d + r != n, case " << i;
	}
}

TEST(Bigint, DivisionMatchesNativeArithmetic)
{
	rng_t rng(0x5eed000a);
	for (int i = 0; i < 20000; i++) {
		u128_t n = ((u128_t)rng() << 64 | rng()) >> uniform(rng, 0, 127);
		u128_t d = ((u128_t)rng() << 64 | rng()) >> uniform(rng, 0, 127);
		if (d == 0) d = 3;
		bigint_storage num, den, quo;
		set_u128(num, n);
		set_u128(den, d);
		ASSERT_TRUE(orvoi_bigint_div(&quo.big, &num.big, &den.big));
		ASSERT_TRUE(get_u128(quo.big) == n / d) << "case " << i;
		ASSERT_TRUE(get_u128(num.big) == n % d) << "case " << i;
	}
}

TEST(Bigint, ExtractHighGivesTopBitsExponentAndSticky)
{
	rng_t rng(0x5eed000b);
	for (int i = 0; i < 20000; i++) {
		bigint_storage s;
		random_bigint(rng, s, (uint32_t)uniform(rng, 1, 12));
		int32_t exponent = 0;
		bool sticky = false;
		uint64_t top = orvoi_bigint_extract_high(&s.big, &exponent, &sticky);
		ASSERT_EQ(top >> 63, 1u);
		// Rebuild from bits: bit k of the result is bit k + exponent of the
		// integer, and sticky is the OR of the bits below.
		auto bit = [&](int64_t index) {
			return index >= 0 && index < (int64_t)s.big.count * 32 && ((s.words[index / 32] >> (index % 32)) & 1u);
		};
		for (int k = 0; k < 64; k++) ASSERT_EQ((top >> k) & 1u, (uint64_t)bit(k + exponent)) << "case " << i;
		ASSERT_FALSE(bit(exponent + 64)) << "not the top bits, case " << i;
		bool below = false;
		for (int64_t k = 0; k < exponent; k++) below |= bit(k);
		ASSERT_EQ(sticky, below) << "case " << i;
	}
	bigint_storage zero;
	int32_t exponent = 5;
	bool sticky = true;
	EXPECT_EQ(orvoi_bigint_extract_high(&zero.big, &exponent, &sticky), 0u);
	EXPECT_EQ(exponent, 0);
	EXPECT_FALSE(sticky);
}

TEST(ParseNumberTables, PowersAreExact)
{
	uint64_t five = 1;
	for (int k = 0; k < 28; k++) {
		EXPECT_EQ(orvoi_pow5_tab[k], five) << k;
		five *= 5;
	}
	for (int k = 0; k < 23; k++) {
		char text[32];
		snprintf(text, sizeof(text), "1e%d", k);
		EXPECT_EQ(bits_of(orvoi_pow10_tab_f64[k]), bits_of(strtod_l(text, nullptr, c_locale()))) << k;
	}
	EXPECT_EQ(orvoi_volatile_eps, DBL_MIN);
}

// ---------------------------------------------------------------------------
// Small integer parsers
// ---------------------------------------------------------------------------

TEST(ParseUint32Radix, DigitsUntilTheFirstOtherCharacter)
{
	struct row {
		const char *text;
		uint32_t radix;
		uint32_t expected;
	};
	const row rows[] = {
		{"0", 10, 0},
		{"123", 10, 123},
		{"4294967295", 10, 4294967295u},
		{"4294967296", 10, 0}, // wraps
		{"12a", 10, 12},
		{"-5", 10, 0},
		{"+5", 10, 0},
		{"", 10, 0},
		{"ff", 16, 255},
		{"DeadBeef", 16, 0xdeadbeefu},
		{"1aG2", 16, 0x1a},
		{"100000001", 16, 1}, // wraps
		{" 7", 16, 0},
		{"7f", 10, 7},
	};
	for (const row &r : rows) EXPECT_EQ(orvoi_parse_uint32_radix(r.text, r.radix), r.expected) << r.text;
}

TEST(ParseHex, ExactlyEightDigitsOtherCharactersCountAsZero)
{
	struct row {
		const char *text;
		uint32_t expected;
	};
	const row rows[] = {
		{"00000000", 0},
		{"FF00ff80", 0xff00ff80u},
		{"12345678", 0x12345678u},
		{"zz123456", 0x00123456u},
		{"1-2-3-4-", 0x10203040u},
		{"aBcDeFgG", 0xabcdef00u},
	};
	for (const row &r : rows) {
		// Eight bytes exactly, no terminator.
		std::unique_ptr<char[]> copy(new char[8]);
		memcpy(copy.get(), r.text, 8);
		EXPECT_EQ(orvoi_parse_hex(copy.get()), r.expected) << r.text;
	}
}

} // namespace
