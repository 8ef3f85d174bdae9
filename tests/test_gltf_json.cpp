// The JSON reader of the glTF loader: values, escapes, numbers, the error
// line and the depth limit.
#include <gtest/gtest.h>

#include <math.h>
#include <string>

#include "orvo/load/stages.h"
#include "orvo/gltf/json.h"

namespace {

// A load context with only its memory set up, and one JSON document.
class JsonDoc {
public:
	// Parses at once, so a test only inspects the outcome. A literal passed here becomes a
	// temporary string that is gone once the declaration ends, so the tests rely on the parsed
	// values not pointing into the text.
	explicit JsonDoc(const std::string &text, const orvo_load_options *opts = nullptr)
	{
		ctx_ = new orvoi_context();
		// The options go in before the memory is set up, so that limits such as the call_limit
		// used by AllocationFailureIsReported are in force for the parse.
		if (opts) ctx_->opts = *opts;
		orvoi_init_context_memory(ctx_);
		// json_ was already zeroed by its member initializer, and the destructor frees it whether
		// or not this succeeds.
		ok_ = orvoi_json_parse(ctx_, &json_, text.data(), text.size());
	}
	// Runs after failed parses too. The tree, warnings and string pool give back their memory
	// before the allocators are retired, and the context goes last because it holds all of these
	// except the tree.
	~JsonDoc()
	{
		orvoi_json_free(&json_);
		orvoi_free_warnings(&ctx_->warnings);
		orvoi_free_string_pool(&ctx_->string_pool);
		orvoi_buf_free(&ctx_->string_pool.buf);
		orvoi_retire_allocator(&ctx_->ator_tmp);
		orvoi_retire_allocator(&ctx_->ator_result);
		delete ctx_;
	}
	bool ok() const { return ok_; }
	const orvoi_json_value &root() const { return json_.root; }
	// The data pointer may be null when no error was set; it becomes an empty string, as a
	// std::string must not be built from null.
	std::string message() const { return ctx_->error.message.data ? ctx_->error.message.data : ""; }
	std::string detail() const { return std::string(ctx_->error.detail, ctx_->error.detail_length); }

private:
	orvoi_context *ctx_;
	orvoi_json json_ = {};
	bool ok_ = false;
};

// Copies by length, not up to a terminator, so a decoded zero byte stays inside the string.
std::string str(const orvoi_json_value &v) { return std::string(v.string, v.length); }

TEST(GltfJson, ReadsEveryKindOfValue)
{
	JsonDoc doc("\xEF\xBB\xBF { \"a\" : [1, -2.5e2, true, false, null, \"x\", {}, []],\n \"b\": {\"c\": 0} }");
	ASSERT_TRUE(doc.ok()) << doc.detail();
	const orvoi_json_value &root = doc.root();
	ASSERT_EQ(root.type, ORVOI_JSON_OBJECT);
	// The length counts members in an object, items in an array and bytes in a string.
	ASSERT_EQ(root.length, 2u);
	const orvoi_json_value *a = orvoi_json_find(&root, "a");
	// ASSERT ends the test here, before the lines below would follow a null pointer or index past
	// the items.
	ASSERT_NE(a, nullptr);
	ASSERT_EQ(a->type, ORVOI_JSON_ARRAY);
	ASSERT_EQ(a->length, 8u);
	EXPECT_EQ(a->items[0].number, 1.0);
	EXPECT_EQ(a->items[1].number, -250.0);
	EXPECT_EQ(a->items[2].type, ORVOI_JSON_TRUE);
	EXPECT_EQ(a->items[3].type, ORVOI_JSON_FALSE);
	EXPECT_EQ(a->items[4].type, ORVOI_JSON_NULL);
	EXPECT_EQ(str(a->items[5]), "x");
	EXPECT_EQ(a->items[6].type, ORVOI_JSON_OBJECT);
	EXPECT_EQ(a->items[6].length, 0u);
	EXPECT_EQ(a->items[7].type, ORVOI_JSON_ARRAY);
	EXPECT_EQ(a->items[7].length, 0u);
	const orvoi_json_value *b = orvoi_json_find(&root, "b");
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->line, 2u);
	EXPECT_EQ(orvoi_json_find(b, "c")->number, 0.0);
	EXPECT_EQ(orvoi_json_find(b, "missing"), nullptr);
	// Looking up a key in a value that is no object, here the number 1, gives null like a missing
	// key.
	EXPECT_EQ(orvoi_json_find(&a->items[0], "c"), nullptr);
}

TEST(GltfJson, RepeatedKeyFindsTheLast)
{
	JsonDoc doc("{\"k\": 1, \"k\": 2}");
	ASSERT_TRUE(doc.ok());
	EXPECT_EQ(orvoi_json_find(&doc.root(), "k")->number, 2.0);
}

TEST(GltfJson, DecodesStringEscapes)
{
	struct Case {
		const char *json;
		// A std::string, because the expected "\0z" holds a zero byte that a plain C string would
		// end at.
		std::string expected;
	};
	// A surrogate pair joins into one code point: D83D and DE00 give 0x10000 + (0x3D << 10) +
	// 0x200 = 0x1F600, four bytes in UTF-8. A half without its partner becomes U+FFFD, the bytes
	// EF BF BD, and the text after it is kept.
	const Case cases[] = {
	    {R"("plain")", "plain"},
	    {R"("q\"b\\s\/")", "q\"b\\s/"},
	    {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
	    {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
	    {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},                // surrogate pair
	    {R"("\uD83Dx")", "\xEF\xBF\xBDx"},                         // lone high surrogate
	    {R"("\uDE00")", "\xEF\xBF\xBD"},                           // lone low surrogate
	    {R"("\uD83D\u0041")", "\xEF\xBF\xBD" "A"},                 // high surrogate, then a letter
	    {R"("\u0000z")", std::string("\0z", 2)},
	    {"\"\xE2\x9D\xA4\"", "\xE2\x9D\xA4"},                      // raw UTF-8 kept
	};
	for (const Case &c : cases) {
		JsonDoc doc(c.json);
		ASSERT_TRUE(doc.ok()) << c.json << ": " << doc.detail();
		ASSERT_EQ(doc.root().type, ORVOI_JSON_STRING) << c.json;
		EXPECT_EQ(str(doc.root()), c.expected) << c.json;
		// A terminator follows the counted bytes and is not part of the length; for "\0z" it sits
		// at index 2.
		EXPECT_EQ(doc.root().string[doc.root().length], '\0') << c.json;
	}
}

TEST(GltfJson, NumbersAreCorrectlyRounded)
{
	struct Case {
		const char *json;
		double expected;
	};
	// 9007199254740993 is 2^53 + 1, halfway between two doubles, so it rounds to the even
	// neighbour 2^53. 2.2250738585072014E-308 is the smallest normal double.
	const Case cases[] = {
	    {"0", 0.0},
	    {"-0", -0.0},
	    {"0.1", 0.1},
	    {"3.141592653589793", 3.141592653589793},
	    {"1e300", 1e300},
	    {"2.2250738585072014E-308", 2.2250738585072014e-308},
	    {"-1.5E+3", -1500.0},
	    {"9007199254740993", 9007199254740992.0}, // ties to even
	    {"0.30000000000000004", 0.30000000000000004},
	};
	for (const Case &c : cases) {
		JsonDoc doc(c.json);
		ASSERT_TRUE(doc.ok()) << c.json;
		ASSERT_EQ(doc.root().type, ORVOI_JSON_NUMBER);
		EXPECT_EQ(doc.root().number, c.expected) << c.json;
		// -0.0 == 0.0 holds, so only the sign bit shows that "-0" kept its sign.
		EXPECT_EQ(signbit(doc.root().number), signbit(c.expected)) << c.json;
	}
}

// An unclosed string is reported one past the last character: "abc without its closing quote fails
// at column 5. In [01] the 0 is a complete number, so the 1 at column 3 is what breaks the array.
TEST(GltfJson, InvalidTextNamesTheLineAndColumn)
{
	struct Case {
		const char *json;
		const char *detail;
	};
	// Columns count characters from 1; a number's message points at the
	// character that breaks it.
	const Case cases[] = {
	    {"", "line 1, column 1: expected a value"},
	    {"{\n\"a\": 1,\n}", "line 3, column 1: expected a member name in quotes"},
	    {"[1 2]", "line 1, column 4: expected ',' or ']'"},
	    {"{\"a\" 1}", "line 1, column 6: expected ':'"},
	    {"{\"a\": 1 \"b\"}", "line 1, column 9: expected ',' or '}'"},
	    {"[01]", "line 1, column 3: expected ',' or ']'"},
	    {"[1.]", "line 1, column 4: expected a digit after '.'"},
	    {"[1e]", "line 1, column 4: expected a digit in the exponent"},
	    {"[-]", "line 1, column 3: expected a digit"},
	    {"[+1]", "line 1, column 2: expected a value"},
	    {"[.5]", "line 1, column 2: expected a value"},
	    {"tru", "line 1, column 1: expected a value"},
	    {"[nul]", "line 1, column 2: expected a value"},
	    {"\"abc", "line 1, column 5: expected '\"' closing the string"},
	    {"\"a\nb\"", "line 1, column 3: expected '\"' before the end of the line"},
	    {"\"a\tb\"", "line 1, column 3: expected no control character in a string"},
	    {"\"\\x\"", "line 1, column 3: expected a valid escape"},
	    {"\"\\u12G4\"", "line 1, column 4: expected four hex digits"},
	    {"\"\\u12\"", "line 1, column 4: expected four hex digits"},
	    {"\"\\u12", "line 1, column 6: expected '\"' closing the string"},
	    {"{} {}", "line 1, column 4: expected the end of the text"},
	    {"[1,\n\n2,\n]", "line 4, column 1: expected a value"},
	    {"[NaN]", "line 1, column 2: expected a value"},
	    // A two-byte character is one column; the byte-order mark none; a
	    // carriage return belongs to the line it ends.
	    {"[\"\xC3\xA9\", x]", "line 1, column 7: expected a value"},
	    {"\xEF\xBB\xBF[1 2]", "line 1, column 4: expected ',' or ']'"},
	    {"[1,\r\n x]", "line 2, column 2: expected a value"},
	    // A one-line model: the line alone would not find the fault.
	    {"{\"asset\":{\"version\":\"2.0\"},\"nodes\":[{\"mesh\":0,}]}",
	     "line 1, column 47: expected a member name in quotes"},
	};
	for (const Case &c : cases) {
		JsonDoc doc(c.json);
		EXPECT_FALSE(doc.ok()) << c.json;
		EXPECT_EQ(doc.message(), "Invalid JSON") << c.json;
		EXPECT_EQ(doc.detail(), c.detail) << c.json;
	}
}

TEST(GltfJson, NestingIsLimited)
{
	// Exactly the maximum depth is still accepted.
	std::string ok_text = std::string(ORVOI_JSON_MAX_DEPTH, '[') + std::string(ORVOI_JSON_MAX_DEPTH, ']');
	EXPECT_TRUE(JsonDoc(ok_text).ok());

	// The object takes one level itself, so the same brackets now go one level too deep. The
	// column expected below is 5 + 64, so it must change along with ORVOI_JSON_MAX_DEPTH.
	std::string deep = "{\"a\":" + std::string(ORVOI_JSON_MAX_DEPTH, '[') + std::string(ORVOI_JSON_MAX_DEPTH, ']') + "}";
	JsonDoc doc(deep);
	EXPECT_FALSE(doc.ok());
	EXPECT_EQ(doc.message(), "JSON nesting too deep");
	// At the first '[' past the limit: five characters of `{"a":`, then 64.
	EXPECT_EQ(doc.detail(), "line 1, column 69");

	// Far deeper than any stack could take if the reader did not stop.
	JsonDoc very_deep(std::string(1000000, '['));
	EXPECT_EQ(very_deep.message(), "JSON nesting too deep");
}

TEST(GltfJson, AllocationFailureIsReported)
{
	// Two thousand strings in one array make the tree grow while it is being read.
	std::string text = "{\"list\": [";
	for (int i = 0; i < 2000; i++) text += (i ? ",\"item\"" : "\"item\"");
	text += "]}";
	// Each round allows one more allocation call, moving the failure to a later point of the
	// parse; the destructor then has to free whatever was built so far.
	for (size_t limit = 1; limit < 64; limit++) {
		orvo_load_options opts = {};
		opts.temp_memory.call_limit = limit;
		JsonDoc doc(text, &opts);
		// Once the limit covers the calls this text needs, the parse succeeds and there is no
		// message to check.
		if (doc.ok()) continue;
		EXPECT_EQ(doc.message(), "Allocation limit exceeded") << limit;
	}
	// The same text parses without a limit, so the failures above come from the limit and not from
	// the text.
	EXPECT_TRUE(JsonDoc(text).ok());
}

} // namespace
