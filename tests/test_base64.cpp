// Base64 as FBX ASCII files (padding required) and glTF data URIs (padding
// optional) embed binary data.

#include <gtest/gtest.h>

#include "orvo/core/base64.h"

#include <string>
#include <vector>

namespace {

struct base64_case {
	const char *text;
	bool padded_ok;   // accepted with ORVOI_BASE64_PADDED
	bool optional_ok; // accepted with ORVOI_BASE64_PADDING_OPTIONAL
	const char *bytes; // what both decode to when accepted
};

constexpr base64_case base64_cases[] = {
    {"", true, true, ""},
    {"TWFu", true, true, "Man"},
    {"TWE=", true, true, "Ma"},
    {"TQ==", true, true, "M"},
    {"TWFuTWE=", true, true, "ManMa"},
    {"+/+/", true, true, "\xfb\xff\xbf"},
    // Unpadded ends: glTF writers may leave the padding out.
    {"TWE", false, true, "Ma"},
    {"TQ", false, true, "M"},
    // Too much padding, or padding before the end.
    {"TQ===", false, true, "M"},
    {"T===", false, false, ""},
    {"TQ==TWFu", false, false, ""},
    {"TW=u", false, false, ""},
    // A lone sixth of a group, characters outside the alphabet.
    {"TWFuT", false, false, ""},
    {"TWF-", false, false, ""},
    {"TW u", false, false, ""},
};

TEST(Base64, DecodesWhatEachPaddingRuleAccepts)
{
	for (const base64_case &c : base64_cases) {
		std::string text = c.text;
		for (orvoi_base64_padding padding : {ORVOI_BASE64_PADDED, ORVOI_BASE64_PADDING_OPTIONAL}) {
			bool expect_ok = padding == ORVOI_BASE64_PADDED ? c.padded_ok : c.optional_ok;
			std::vector<unsigned char> dst(orvoi_base64_max_size(text.size()), 0xEE);
			size_t size = 99;
			bool ok = orvoi_base64_decode(text.data(), text.size(), dst.data(), &size, padding);
			ASSERT_EQ(ok, expect_ok) << '"' << c.text << "\" padding rule " << (int)padding;
			if (!ok) {
				EXPECT_EQ(size, 0u) << c.text;
				continue;
			}
			EXPECT_EQ(std::string((const char *)dst.data(), size), std::string(c.bytes)) << c.text;
		}
	}
}

} // namespace
