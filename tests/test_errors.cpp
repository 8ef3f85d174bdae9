// Error records, the message formatter, and panics.
#include <gtest/gtest.h>

#include <string>

#include "orvo/core/error.h"
#include "orvo/core/string_pool.h"

namespace {

// Builds a record by the same steps a failing load takes: name the reason, attach a detail, then
// finish. The fallback "Failed to load" shows only if no reason was recorded. A null detail leaves
// the zeroed detail_length, so no detail is printed.
orvo_error make_error(const char *message, const char *detail)
{
	orvo_error error = {};
	orvoi_fail_error(&error, message);
	// SIZE_MAX stands for a length that is not given: the text then ends at its terminating zero.
	if (detail) orvoi_set_error_detail(&error, detail, SIZE_MAX);
	orvoi_finish_error(&error, "Failed to load", nullptr);
	return error;
}

std::string format(const orvo_error &error, size_t size = 1024)
{
	// The filler byte is not zero, so a missing terminator makes strlen run on and disagree with
	// the returned length. The string's own final zero still stops it.
	std::string buffer(size, '\xAA');
	size_t length = orvo_format_error(buffer.data(), size, &error);
	EXPECT_EQ(length, strlen(buffer.c_str()));
	return buffer.substr(0, length);
}

} // namespace

TEST(ErrorRecord, CodeFollowsMessageText)
{
	struct Case {
		const char *message;
		orvo_error_code code;
	};
	// The table is matched on the whole text, case included: "$IO error" has its own code, while
	// "$io error" falls to the unknown one.
	const Case cases[] = {
	    {"$File not found", ORVO_ERROR_FILE_NOT_FOUND},
	    {"$Empty file", ORVO_ERROR_EMPTY_FILE},
	    {"$Out of memory", ORVO_ERROR_OUT_OF_MEMORY},
	    {"$Memory limit exceeded", ORVO_ERROR_MEMORY_LIMIT},
	    {"$Allocation limit exceeded", ORVO_ERROR_ALLOCATION_LIMIT},
	    {"$Truncated file", ORVO_ERROR_TRUNCATED_FILE},
	    {"$IO error", ORVO_ERROR_IO},
	    {"$Cancelled", ORVO_ERROR_CANCELLED},
	    {"$Unrecognized file format", ORVO_ERROR_UNRECOGNIZED_FILE_FORMAT},
	    {"$Invalid UTF-8", ORVO_ERROR_INVALID_UTF8},
	    {"$Bad index", ORVO_ERROR_BAD_INDEX},
	    {"$Node depth limit exceeded", ORVO_ERROR_NODE_DEPTH_LIMIT},
	    {"$Unsafe options", ORVO_ERROR_UNSAFE_OPTIONS},
	    // Messages outside the table, and near misses, are code 1.
	    {"$Cyclic node hierarchy", ORVO_ERROR_UNKNOWN},
	    {"$Bad DEFLATE data", ORVO_ERROR_UNKNOWN},
	    {"$io error", ORVO_ERROR_UNKNOWN},
	    {"$Unsupported version", ORVO_ERROR_UNKNOWN},
	};
	for (const Case &c : cases) {
		orvo_error error = make_error(c.message, nullptr);
		EXPECT_EQ(error.code, c.code) << c.message;
		// The leading "$" marks a string as a reason and is dropped from the stored message, hence
		// the + 1.
		EXPECT_STREQ(error.message.data, c.message + 1);
		EXPECT_EQ(error.message.length, strlen(c.message + 1));
	}
}

TEST(ErrorRecord, FirstNamedReasonWinsAndUnnamedFailureFallsBack)
{
	orvo_error error = {};
	orvoi_fail_error(&error, nullptr);        // a failure passing up names nothing
	orvoi_fail_error(&error, "$Truncated file");
	orvoi_fail_error(&error, "$IO error");
	orvoi_fail_error(&error, "not a message"); // no "$": never a reason
	orvo_error caller = {};
	// Finishing also copies the record to the caller's error when one is given; the other tests
	// pass null and read the record itself.
	orvoi_finish_error(&error, "Failed to load", &caller);
	EXPECT_STREQ(caller.message.data, "Truncated file");
	EXPECT_EQ(caller.code, ORVO_ERROR_TRUNCATED_FILE);

	orvo_error unnamed = {};
	orvoi_fail_error(&unnamed, nullptr);
	orvoi_finish_error(&unnamed, "Failed to load", nullptr);
	EXPECT_STREQ(unnamed.message.data, "Failed to load");
	EXPECT_EQ(unnamed.code, ORVO_ERROR_UNKNOWN);
}

TEST(ErrorRecord, DetailIsCutRepairedAndTerminated)
{
	orvo_error error = {};
	// The detail holds 255 characters and a terminator, so 45 of these 300 are cut.
	std::string long_text(300, 'x');
	orvoi_set_error_detail(&error, long_text.c_str(), long_text.size());
	EXPECT_EQ(error.detail_length, 255u);
	EXPECT_EQ(strlen(error.detail), 255u);

	// Each of the three bytes that are not valid UTF-8 becomes one "?", so five bytes stay five.
	// The array has no terminator, so its size must be passed.
	const char bad[] = {'a', (char)0xFF, 'b', (char)0xC0, (char)0x80};
	orvoi_set_error_detail(&error, bad, sizeof(bad));
	EXPECT_STREQ(error.detail, "a?b??");

	orvoi_format_error_detail(&error, "%u", 2000u);
	EXPECT_STREQ(error.detail, "2000");
	EXPECT_EQ(error.detail_length, 4u);
}

TEST(FormatError, BannerMessageAndDetail)
{
	EXPECT_EQ(format(make_error("$Unrecognized file format", nullptr)),
	          "orvo v0.23.0 error: Unrecognized file format\n");
	EXPECT_EQ(format(make_error("$File not found", "models/car.fbx")),
	          "orvo v0.23.0 error: File not found (models/car.fbx)\n");

	// A detail of exactly 255 bytes is printed; a length outside 1..255 is not.
	orvo_error error = make_error("$IO error", nullptr);
	// The fields are set directly because the setter cuts at 255 and could not produce the
	// out-of-range length tested below.
	memset(error.detail, 'd', 255);
	error.detail[255] = '\0';
	error.detail_length = 255;
	EXPECT_EQ(format(error), "orvo v0.23.0 error: IO error (" + std::string(255, 'd') + ")\n");
	error.detail_length = 256;
	EXPECT_EQ(format(error), "orvo v0.23.0 error: IO error\n");
	error.detail_length = 0;
	EXPECT_EQ(format(error), "orvo v0.23.0 error: IO error\n");

	orvo_error null_message = {};
	EXPECT_EQ(format(null_message), "orvo v0.23.0 error: Unknown error\n");
}

TEST(FormatError, FramesAreRightAlignedAndCappedAtEight)
{
	orvo_error error = make_error("$IO error", nullptr);
	error.frame_count = 9;
	// The ninth frame is written over slot 7, so the loop stays within eight slots while
	// frame_count claims nine.
	for (uint32_t i = 0; i < 9; i++) {
		error.frames[i < 8 ? i : 7].line_number = 10 + i;
		error.frames[i < 8 ? i : 7].function_name = orvo_string{"read", 4};
		error.frames[i < 8 ? i : 7].message = orvo_string{"m", 1};
	}
	std::string text = format(error);
	// Line numbers are padded to six columns: four spaces before "10".
	EXPECT_NE(text.find("\n    10:read: m\n"), std::string::npos) << text;
	size_t lines = 0;
	for (char c : text) lines += c == '\n';
	EXPECT_EQ(lines, 1u + 8u);
}

TEST(FormatError, SmallBuffersAndNullArguments)
{
	orvo_error error = make_error("$Unrecognized file format", nullptr);
	char buffer[10];
	// The result counts the characters written, not those the full text would need: 10 bytes hold
	// 9 and the terminator.
	EXPECT_EQ(orvo_format_error(buffer, sizeof(buffer), &error), 9u);
	EXPECT_STREQ(buffer, "orvo v0.2");
	EXPECT_EQ(orvo_format_error(nullptr, 10, &error), 0u);
	EXPECT_EQ(orvo_format_error(buffer, 0, &error), 0u);
	// A nonzero first byte proves that a null error still leaves an empty string behind.
	buffer[0] = 'x';
	EXPECT_EQ(orvo_format_error(buffer, sizeof(buffer), nullptr), 0u);
	EXPECT_EQ(buffer[0], '\0');
}

TEST(Formatter, Conversions)
{
	struct Case {
		std::string expected;
		std::string actual;
	};
	char b[64];
	// Each call returns a copy, so the cases can share one buffer.
	auto f = [&](auto... args) {
		orvoi_format(b, sizeof(b), args...);
		return std::string(b);
	};
	// Precision cuts before width pads: 5 and 2 turn "abc" into "ab" behind three spaces. A
	// negative precision means no cut. The size_t casts matter because variadic arguments are not
	// converted to match "%zu".
	const Case cases[] = {
	    {"100%", f("100%%")},
	    {"a=7 b=18446744073709551615", f("a=%u b=%zu", 7u, (size_t)UINT64_MAX)},
	    {"[   42]", f("[%*u]", 5, 42u)},
	    {"[abc]", f("[%.*s]", 3, "abcdef")},
	    {"[   ab]", f("[%*.*s]", 5, 2, "abc")},
	    {"[x]", f("[%.*s]", -1, "x")},
	    {"name", f("%zs", "name")},
	    {"Face index end (3 + 4) out of bounds (5)", f("Face index end (%u + %u) out of bounds (%zu)", 3u, 4u, (size_t)5)},
	};
	for (const Case &c : cases) EXPECT_EQ(c.actual, c.expected);

	char small[10];
	EXPECT_EQ(orvoi_format(small, sizeof(small), "%s", "a longer text"), 9u);
	EXPECT_STREQ(small, "a longer ");
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the suffix should
// stay.
TEST(FormatterDeathTest, UnknownConversionIsAProgramError)
{
	char b[16];
	EXPECT_DEATH(orvoi_format(b, sizeof(b), "%d", 5), "Bad printf format");
}

TEST(Panic, RecordKeepsTheFirstMessage)
{
	orvo_panic_record panic = {};
	orvoi_panicf(&panic, "Face index begin (%u) out of bounds (%zu)", 9u, (size_t)4);
	EXPECT_TRUE(panic.raised);
	EXPECT_STREQ(panic.text, "Face index begin (9) out of bounds (4)");
	EXPECT_EQ(panic.text_bytes, strlen(panic.text));
	// With a record the call returns instead of stopping the program, so later panics can follow;
	// the first one is kept as the cause.
	orvoi_panicf(&panic, "second");
	EXPECT_STREQ(panic.text, "Face index begin (9) out of bounds (4)");
}

TEST(PanicDeathTest, WithoutRecordPrintsAndStops)
{
	EXPECT_DEATH(orvoi_panicf(nullptr, "bad %u", 3u), "orvo panic: bad 3");
}
