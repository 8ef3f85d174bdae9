// UTF-8 encoding, validation and repair, and the string pool: interning, the error
// modes with their warning or failure, value texts and the known names.
#include <gtest/gtest.h>

#include "orvo/core/utf8_encode.h"
#include "orvo/fbx/known_names.h"
#include "orvo/load/stages.h"

#include <set>
#include <string>
#include <vector>

namespace {

// Feeds small byte strings to the UTF-8 encoder, the validator and the string pool, and checks the
// pointers, lengths, warnings and error texts that come back. The pool tests share a fixture that
// builds a context before each test and frees it afterwards; a test that needs another error mode
// or a memory limit releases that context, clears it and initialises it again. Interning is proved
// by comparing pointers, so two texts count as one entry only when their addresses match. The
// known names are checked three ways: through the pool, through a whole load, and directly in
// their table.
std::string str(const char *data, size_t length) { return std::string(data, length); }

// A load context reduced to what the pool needs: the two allocators, the
// warnings and the pool itself.
struct PoolTest : ::testing::Test {
	orvoi_context ctx = {};

	// The order matters: the warnings and the pool receive pointers to the allocators and to the
	// error, so the allocators are set up first. These pointers lead into ctx itself, which
	// therefore has to stay where it is until release. Only the result allocator can be given
	// settings.
	void init(orvo_utf8_error_handling mode, const orvo_allocator_settings *result_settings = nullptr)
	{
		orvoi_init_allocator(&ctx.ator_tmp, &ctx.error, nullptr, "temp");
		orvoi_init_allocator(&ctx.ator_result, &ctx.error, result_settings, "result");
		ctx.result.ator = &ctx.ator_result;
		orvoi_init_warnings(&ctx.warnings, &ctx.error, &ctx.ator_tmp, &ctx.result);
		orvoi_init_string_pool(&ctx.string_pool, &ctx.error, &ctx.ator_tmp, &ctx.ator_result, &ctx.warnings, mode);
	}
	void SetUp() override { init(ORVO_UTF8_REPLACE_WITH_FFFD); }
	void TearDown() override { release(); }
	// Both allocators must count zero bytes once everything is freed, so each fixture test is also
	// a leak check. The counts are read before the allocators are retired.
	void release()
	{
		orvoi_free_string_pool(&ctx.string_pool);
		orvoi_free_warnings(&ctx.warnings);
		orvoi_buf_free(&ctx.string_pool.buf);
		orvoi_buf_free(&ctx.result);
		EXPECT_EQ(ctx.ator_tmp.current_size, 0u);
		EXPECT_EQ(ctx.ator_result.current_size, 0u);
		orvoi_retire_allocator(&ctx.ator_tmp);
		orvoi_retire_allocator(&ctx.ator_result);
	}
	// SetUp has already initialised ctx in the FFFD mode, so that state is released first;
	// clearing ctx straight away would lose the pointers to its blocks.
	void reinit(orvo_utf8_error_handling mode)
	{
		release();
		ctx = {};
		init(mode);
	}
	// The length goes in by pointer because a repair can change it: the 3 bytes "A\xFF" "B" become
	// 5 with U+FFFD and 2 when bad bytes are dropped. Callers that compare contents have to use
	// length_out, not text.size().
	const char *intern(const std::string &text, size_t *length_out = nullptr, bool copy = true, bool trusted = false)
	{
		size_t length = text.size();
		const char *p = orvoi_push_string(&ctx.string_pool, text.data(), &length, copy, trusted);
		if (length_out) *length_out = length;
		return p;
	}
	size_t warning_count() const { return ctx.warnings.tmp_list.num_items; }
	// A null message becomes "", so tests can compare against "" to state that no error was set.
	std::string message() const { return ctx.error.message.data ? ctx.error.message.data : ""; }
};

// The expected value is the length of the valid prefix, not a yes or no. A sequence cut off at the
// end does not count, so "ab\xE2\x82" gives 2, and a zero byte ends the prefix as a bad byte does.
TEST(Utf8, ValidLengthFollowsRfc3629)
{
	struct Case {
		const char *name;
		std::string bytes;
		size_t valid;
	};
	const Case cases[] = {
	    {"ascii", "Model", 5},
	    {"two-byte", "\xC2\x80", 2},
	    {"overlong NUL", "\xC0\x80", 0},
	    {"overlong two-byte lead C1", "\xC1\xBF", 0},
	    {"smallest three-byte", "\xE0\xA0\x80", 3},
	    {"overlong three-byte", "\xE0\x9F\xBF", 0},
	    {"surrogate D800", "\xED\xA0\x80", 0},
	    {"last before surrogates", "\xED\x9F\xBF", 3},
	    {"U+FFFF", "\xEF\xBF\xBF", 3},
	    {"smallest four-byte", "\xF0\x90\x80\x80", 4},
	    {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0},
	    {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
	    {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
	    {"lead F5", "\xF5\x80\x80\x80", 0},
	    {"lone continuation", "a\x80", 1},
	    {"cut sequence", "ab\xE2\x82", 2},
	    {"bad continuation", "\xE2\x28\xA1", 0},
	    {"embedded zero", std::string("A\0B", 3), 1},
	    {"FF", "A\xFF" "B", 1},
	    {"mixed valid", "\xD0\x9A\xD1\x83\xC3\xA9", 6},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(orvoi_utf8_valid_length(c.bytes.data(), c.bytes.size()), c.valid) << c.name;
	}
}

// One mark per bad byte keeps the length unchanged, which is what makes an in-place repair
// possible: "\xC0\x80" gives two marks, not one. Whole valid sequences such as the euro sign
// survive, and the result must pass the validator in full.
TEST(Utf8, RepairInPlaceReplacesEachBadByteWithQuestionMark)
{
	struct Case {
		std::string in, out;
	};
	const Case cases[] = {
	    {"plain", "plain"},
	    {"A\xFF" "B", "A?B"},
	    {"\xC0\x80", "??"},
	    {"x\xE2\x82", "x??"},
	    {std::string("a\0b", 3), "a?b"},
	    {"\xE2\x82\xAC\xFF", "\xE2\x82\xAC?"},
	};
	for (const Case &c : cases) {
		std::string s = c.in;
		orvoi_utf8_repair_in_place(s.data(), s.size());
		EXPECT_EQ(s, c.out);
		EXPECT_EQ(orvoi_utf8_valid_length(s.data(), s.size()), s.size());
	}
}

// The encoder at each boundary of the 1- to 4-byte forms; the bytes are
// those of the code points' standard UTF-8 form.
TEST(Utf8, PutUtf8WritesTheShortestFormAtEachBoundary)
{
	struct Case {
		uint32_t code_point;
		std::string bytes;
	};
	const Case cases[] = {
	    {0x41, "A"},
	    {0x7F, "\x7F"},
	    {0x80, "\xC2\x80"},
	    {0xE9, "\xC3\xA9"},
	    {0x7FF, "\xDF\xBF"},
	    {0x800, "\xE0\xA0\x80"},
	    {0x20AC, "\xE2\x82\xAC"},
	    {0xFFFD, "\xEF\xBF\xBD"},
	    {0xFFFF, "\xEF\xBF\xBF"},
	    {0x10000, "\xF0\x90\x80\x80"},
	    {0x1F600, "\xF0\x9F\x98\x80"},
	    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
	};
	for (const Case &c : cases) {
		char out[4] = {};
		// The buffer holds the longest form, 4 bytes, with no room for a terminator, so the
		// returned count is the only measure of what was written.
		size_t n = orvoi_put_utf8(out, c.code_point);
		EXPECT_EQ(str(out, n), c.bytes) << std::hex << c.code_point;
		EXPECT_EQ(orvoi_utf8_valid_length(out, n), n) << std::hex << c.code_point;
	}
}

TEST_F(PoolTest, EqualTextsShareOnePointer)
{
	std::string a = "Model", b = "Model";
	const char *pa = intern(a);
	const char *pb = intern(b);
	ASSERT_NE(pa, nullptr);
	EXPECT_EQ(pa, pb);
	EXPECT_NE(pa, a.data()); // copied
	EXPECT_STREQ(pa, "Model");
	EXPECT_NE(intern("Models"), pa);
	EXPECT_EQ(intern(""), orvoi_empty_char);
}

// With copy off the pool keeps the caller's pointer, so the array is static and outlives the pool.
// A later lookup that asks for a copy still gets the first pointer back.
TEST_F(PoolTest, UncopiedTextIsStoredAsGiven)
{
	static const char constant[] = "Persistent";
	size_t length = 10;
	EXPECT_EQ(orvoi_push_string(&ctx.string_pool, constant, &length, false, false), constant);
	EXPECT_EQ(intern("Persistent"), constant);
}

TEST_F(PoolTest, ManyTextsStayInternedThroughGrowth)
{
	std::vector<const char *> first;
	for (int i = 0; i < 3000; i++) first.push_back(intern("name" + std::to_string(i)));
	// The second pass starts after all 3000 texts are in, so an entry lost or characters moved
	// while the pool grew would show up as a changed pointer or text.
	for (int i = 0; i < 3000; i++) {
		ASSERT_EQ(intern("name" + std::to_string(i)), first[i]) << i;
		ASSERT_EQ(std::string(first[i]), "name" + std::to_string(i));
	}
}

TEST_F(PoolTest, ErrorModesRepairOrFail)
{
	struct Case {
		orvo_utf8_error_handling mode;
		std::string in;
		std::string out;
	};
	const Case cases[] = {
	    {ORVO_UTF8_REPLACE_WITH_FFFD, "A\xFF" "B", "A\xEF\xBF\xBD" "B"},
	    {ORVO_UTF8_REPLACE_WITH_UNDERSCORE, "A\xFF" "B", "A_B"},
	    {ORVO_UTF8_REPLACE_WITH_QUESTION, "A\xFF" "B", "A?B"},
	    {ORVO_UTF8_DROP, "A\xFF" "B", "AB"},
	    {ORVO_UTF8_KEEP_UNSAFE, "A\xFF" "B", "A\xFF" "B"},
	    // Several bad bytes, each treated on its own, still one warning.
	    {ORVO_UTF8_REPLACE_WITH_QUESTION, "\xC0\x80x\xED\xA0\x80", "??x???"},
	    {ORVO_UTF8_REPLACE_WITH_UNDERSCORE, std::string("a\0b", 3), "a_b"},
	    // Valid sequences after a bad byte are copied whole.
	    {ORVO_UTF8_DROP, "\xFF\xE2\x82\xAC", "\xE2\x82\xAC"},
	    {ORVO_UTF8_DROP, "\xFF\xFE", ""},
	};
	for (const Case &c : cases) {
		// A fresh context for each case keeps the warning count at exactly one. KEEP_UNSAFE warns
		// too, although it leaves the bytes alone, and dropping every byte still returns a
		// non-null pointer with length 0.
		reinit(c.mode);
		size_t length = 0;
		const char *p = intern(c.in, &length);
		ASSERT_NE(p, nullptr) << c.out;
		EXPECT_EQ(str(p, length), c.out);
		EXPECT_EQ(p[length], '\0');
		ASSERT_EQ(warning_count(), 1u) << c.out;
		orvo_warning w;
		orvoi_pop_size(&ctx.warnings.tmp_list, sizeof(w), 1, &w, true);
		EXPECT_EQ(w.kind, ORVO_WARN_UTF8_BAD);
		EXPECT_EQ(str(w.text.data, w.text.length), "Bad UTF-8 string");
		EXPECT_EQ(w.repeat_count, 1u);
		EXPECT_EQ(message(), "");
	}
}

TEST_F(PoolTest, FailModeStopsAtFirstBadByte)
{
	// Here the bad text sets the error and yields null instead of a warning, while a valid text
	// before it interns normally.
	reinit(ORVO_UTF8_FAIL);
	EXPECT_NE(intern("fine"), nullptr);
	EXPECT_EQ(intern("A\xFF" "B"), nullptr);
	EXPECT_EQ(message(), "Invalid UTF-8");
	EXPECT_EQ(warning_count(), 0u);
}

TEST_F(PoolTest, RepairedTextInternsLikeItsRepairedForm)
{
	reinit(ORVO_UTF8_REPLACE_WITH_QUESTION);
	const char *clean = intern("A?B");
	// The lookup has to use the repaired bytes; searching with the original ones would store a
	// second "A?B" under another pointer.
	EXPECT_EQ(intern("A\xFF" "B"), clean);
	// A second bad text about no element merges into the same warning.
	EXPECT_EQ(intern("A\xFE" "B"), clean);
	EXPECT_EQ(warning_count(), 1u);
}

TEST_F(PoolTest, TrustedTextsSkipValidation)
{
	size_t length = 0;
	// The fixture's default mode would turn \xFF into U+FFFD, so the unchanged bytes show that the
	// last flag bypasses both the check and the repair.
	const char *p = intern("A\xFF" "B", &length, true, true);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(str(p, length), "A\xFF" "B");
	EXPECT_EQ(warning_count(), 0u);
}

TEST_F(PoolTest, PlaceFunctionsRewriteRecords)
{
	std::string text = "Geometry";
	orvo_string s = {text.data(), text.size()};
	ASSERT_TRUE(orvoi_push_string_place(&ctx.string_pool, &s, false));
	EXPECT_NE(s.data, text.data());
	EXPECT_EQ(s.data, intern("Geometry"));

	std::string bytes("\x00\xFF\x10", 3);
	orvo_blob blob = {bytes.data(), bytes.size()};
	ASSERT_TRUE(orvoi_push_blob_place(&ctx.string_pool, &blob));
	EXPECT_NE(blob.data, (const void *)bytes.data());
	EXPECT_EQ(memcmp(blob.data, bytes.data(), 3), 0);
	EXPECT_EQ(warning_count(), 0u); // blobs are trusted

	// An empty blob ends up with null data even though it came with a valid pointer, unlike empty
	// text, which interns to orvoi_empty_char.
	orvo_blob empty = {bytes.data(), 0};
	ASSERT_TRUE(orvoi_push_blob_place(&ctx.string_pool, &empty));
	EXPECT_EQ(empty.data, nullptr);
}

TEST_F(PoolTest, CallerTextsMustBeValidWhateverTheMode)
{
	reinit(ORVO_UTF8_DROP);
	// SIZE_MAX asks for the length to be measured up to the terminator, and the record is
	// rewritten with the result, 3. Null data with length 0 is accepted and replaced by
	// orvoi_empty_char.
	orvo_string ok = {"abc", SIZE_MAX};
	EXPECT_TRUE(orvoi_check_caller_text(&ctx.error, &ok));
	EXPECT_EQ(ok.length, 3u);
	orvo_string none = {nullptr, 0};
	EXPECT_TRUE(orvoi_check_caller_text(&ctx.error, &none));
	EXPECT_EQ(none.data, orvoi_empty_char);
	orvo_string bad = {"a\xC0\x80", 3};
	EXPECT_FALSE(orvoi_check_caller_text(&ctx.error, &bad));
	EXPECT_EQ(message(), "Invalid UTF-8");
}

TEST_F(PoolTest, ValueTextsKeepOriginalBytesAndAppendRepairedText)
{
	const char *data = nullptr;
	uint32_t length = 0, text_length = 0;

	ASSERT_TRUE(orvoi_push_value_text(&ctx.string_pool, "Mesh", 4, nullptr, false, &data, &length, &text_length));
	EXPECT_EQ(str(data, length), "Mesh");
	EXPECT_EQ(text_length, 0u);
	EXPECT_EQ(data, intern("Mesh"));

	// A hash computed beforehand must lead to the same entry as passing null.
	uint32_t hash = orvoi_hash_string("Mesh", 4);
	const char *again = nullptr;
	ASSERT_TRUE(orvoi_push_value_text(&ctx.string_pool, "Mesh", 4, &hash, false, &again, &length, &text_length));
	EXPECT_EQ(again, data);

	ASSERT_TRUE(
	    orvoi_push_value_text(&ctx.string_pool, "A\xFF" "B", 3, nullptr, false, &data, &length, &text_length));
	EXPECT_EQ(length, 3u);
	EXPECT_EQ(str(data, 3), "A\xFF" "B");
	EXPECT_EQ(data[3], '\0');
	// The stored block is original, zero, repaired text, zero. The original takes 3 bytes and its
	// terminator 1, so the repaired text starts at offset 4; it has 1 + 3 + 1 = 5 bytes and its
	// terminator sits at offset 9.
	ASSERT_EQ(text_length, 5u);
	EXPECT_EQ(str(data + 4, text_length), "A\xEF\xBF\xBD" "B");
	EXPECT_EQ(data[4 + text_length], '\0');
	EXPECT_EQ(warning_count(), 1u);

	ASSERT_TRUE(orvoi_push_value_text(&ctx.string_pool, "\x01\xFF", 2, nullptr, true, &data, &length, &text_length));
	EXPECT_EQ(str(data, length), "\x01\xFF");
	// For raw bytes text_length holds this marker instead of a length, so it must not be used as
	// an offset or a size.
	EXPECT_EQ(text_length, 0xFFFFFFFFu);
	EXPECT_EQ(warning_count(), 1u); // raw bytes are not checked

	ASSERT_TRUE(orvoi_push_value_text(&ctx.string_pool, "", 0, nullptr, false, &data, &length, &text_length));
	EXPECT_EQ(data, orvoi_empty_char);
	EXPECT_EQ(length, 0u);

	// 2^32 is one more than a uint32_t length can hold. The call has to be refused on the length
	// alone, since the literal has nowhere near that many bytes.
	EXPECT_FALSE(orvoi_push_value_text(&ctx.string_pool, "x", (size_t)1 << 32, nullptr, false, &data, &length,
	                                   &text_length));
}

TEST_F(PoolTest, ValueTextInFailModeFails)
{
	reinit(ORVO_UTF8_FAIL);
	const char *data = nullptr;
	uint32_t length = 0, text_length = 0;
	EXPECT_FALSE(orvoi_push_value_text(&ctx.string_pool, "\xFF", 1, nullptr, false, &data, &length, &text_length));
	EXPECT_EQ(message(), "Invalid UTF-8");
}

TEST_F(PoolTest, ResultMemoryLimitFailsInterningWithAllocatorName)
{
	// The steps of reinit are spelled out here because it has no parameter for allocator settings.
	release();
	ctx = {};
	orvo_allocator_settings s = {};
	s.byte_limit = 2000; // the first 4 KiB chunk does not fit
	init(ORVO_UTF8_REPLACE_WITH_FFFD, &s);
	EXPECT_EQ(intern("Objects"), nullptr);
	EXPECT_EQ(message(), "Memory limit exceeded");
	EXPECT_STREQ(ctx.error.detail, "result");
}

TEST_F(PoolTest, KnownNamesInternToTheirConstants)
{
	ASSERT_TRUE(orvoi_intern_known_names(&ctx));
	EXPECT_EQ(intern("Model"), orvoi_Model);
	EXPECT_EQ(intern("Objects"), orvoi_Objects);
	EXPECT_EQ(intern("Properties70"), orvoi_Properties70);
	EXPECT_EQ(intern("PolygonVertexIndex"), orvoi_PolygonVertexIndex);
	EXPECT_EQ(intern("Lcl Translation"), orvoi_Lcl_Translation);
	EXPECT_EQ(intern("LayerElementNormal"), orvoi_LayerElementNormal);
	EXPECT_EQ(intern("d|X"), orvoi_d_X);
	EXPECT_EQ(sizeof(orvoi_MappingInformationType), sizeof("MappingInformationType"));
	// Nothing was copied: the constants are the stored texts.
	EXPECT_EQ(ctx.ator_result.current_size, 0u);
	// The count matches only if no two known names fell together and the lookups above added no
	// entry.
	EXPECT_EQ(ctx.string_pool.map.size, orvoi_known_name_count);
}

// Option texts are interned at the start of a load too; one equal to a
// fixed name must not take the fixed name's place in the pool (that once
// stopped the program).
TEST(KnownNames, OptionTextsEqualToAFixedNameLoad)
{
	static const char obj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
	for (const char *text : {"Model", "Lcl Translation", "Objects"}) {
		for (int field = 0; field < 2; field++) {
			SCOPED_TRACE(std::string(text) + (field == 0 ? " as geometry helper" : " as scale helper"));
			orvo_load_options opts = {};
			orvo_string &name = field == 0 ? opts.geometry_offset_helper_name : opts.scale_compensation_helper_name;
			name = orvo_string{text, strlen(text)};
			orvo_error error = {};
			orvo_scene *scene = orvo_load_memory(obj, sizeof(obj) - 1, &opts, &error);
			ASSERT_NE(scene, nullptr) << (error.message.data ? error.message.data : "");
			EXPECT_EQ(scene->meshes.count, 1u);
			orvo_free_scene(scene);
		}
	}
}

TEST(KnownNames, TextsAreUniqueNonEmptyAndValid)
{
	std::set<std::string> seen;
	for (size_t i = 0; i < orvoi_known_name_count; i++) {
		const orvoi_known_name &n = orvoi_known_names[i];
		std::string text(n.data, n.length);
		EXPECT_GT(n.length, 0u);
		// The stored length must agree with strlen, which also rules out a zero byte inside a
		// name.
		EXPECT_EQ(strlen(n.data), n.length) << text;
		EXPECT_EQ(orvoi_utf8_valid_length(n.data, n.length), n.length) << text;
		EXPECT_TRUE(seen.insert(text).second) << "duplicate known name " << text;
	}
	EXPECT_GE(orvoi_known_name_count, 300u);
}

} // namespace
