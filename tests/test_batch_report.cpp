// The report line of one file: valid JSON whatever the names hold, the
// warnings as a list and the failure as one readable text.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "app/batch.h"
#include "app/console_block.h"
#include "test_converter_util.h"

using namespace tessaro_test;

namespace {

// The line has to be freed by the caller, so its text is copied first. A null line fails the test
// but then reads as an empty string, so the comparison that follows can still run.
std::string line_of(const batch_entry &entry)
{
	char *line = batch_report_line(&entry);
	EXPECT_NE(line, nullptr);
	std::string text = line ? line : "";
	free(line);
	return text;
}

} // namespace

TEST(BatchReport, NamesBecomeValidJsonStrings)
{
	struct name_case {
		const char *name;
		std::string input;
		std::string json;
	};
	// DEL is escaped although JSON would allow it as it is. A broken sequence gives one U+FFFD for
	// each of its bytes, not one for the whole, hence three for the surrogate. In a new case, mind
	// that a \x escape takes in every hex digit after it.
	const std::vector<name_case> cases = {
		{"plain", "a b/c.fbx", "\"a b/c.fbx\""},
		{"quotes and backslashes", "say \"hi\"\\x.obj", "\"say \\\"hi\\\"\\\\x.obj\""},
		{"control characters", "a\tb\nc\x01\x7f.obj", "\"a\\tb\\nc\\u0001\\u007f.obj\""},
		{"UTF-8 kept", "mod\xC3\xA8le \xE6\xA8\xA1\xF0\x9F\x98\x80.fbx", "\"mod\xC3\xA8le \xE6\xA8\xA1\xF0\x9F\x98\x80.fbx\""},
		// Each byte that starts no well-formed sequence becomes U+FFFD.
		{"Latin-1 byte", "mod\xE8le.fbx", "\"mod\xEF\xBF\xBDle.fbx\""},
		{"cut sequence at the end", "a\xE6\xA8", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
		{"overlong slash", "a\xC0\xAF.obj", "\"a\xEF\xBF\xBD\xEF\xBF\xBD.obj\""},
		{"surrogate", "a\xED\xA0\x80", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
		{"past U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
	};
	for (const name_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		// A null output must give null and a null console an empty list. The failure is null as
		// well, even with BATCH_FAILED, because there is no error text to take it from.
		batch_entry entry = {tc.input.c_str(), nullptr, BATCH_FAILED, {}, 0.0, nullptr};
		EXPECT_EQ(line_of(entry), "{\"input\":" + tc.json +
		                              ",\"output\":null,\"status\":\"failed\",\"triangles\":0,\"meshes\":0,"
		                              "\"warnings\":[],\"failure\":null,\"bytes_read\":0,\"bytes_written\":0,"
		                              "\"seconds\":0.0000}\n");
	}
}

TEST(BatchReport, WarningsAreListedAndErrorLinesBecomeTheFailureOrWarnings)
{
	console_block console = console_held();
	console_warn(&console, "3 degenerate faces skipped");
	// The leading mark, the indents and the blank line left by the text's own newline are dropped,
	// and the two calls are joined by a single newline into one failure.
	console_err(&console, "  ! failed to parse:\n%s\n", "orvo error: line 3: \"v\" needs 3 numbers\n");
	console_err(&console, "      (%s)\n", "a second line");
	console_warn(&console, "\"quoted\"");

	conversion_result result = {12, 2, 1000, 684, false, {}};
	batch_entry failed = {"a.obj", "a.stl", BATCH_FAILED, result, 1.23456, &console};
	EXPECT_EQ(line_of(failed),
	          "{\"input\":\"a.obj\",\"output\":\"a.stl\",\"status\":\"failed\",\"triangles\":12,\"meshes\":2,"
	          "\"warnings\":[\"3 degenerate faces skipped\",\"\\\"quoted\\\"\"],"
	          "\"failure\":\"failed to parse:\\norvo error: line 3: \\\"v\\\" needs 3 numbers\\n(a second line)\","
	          "\"bytes_read\":1000,\"bytes_written\":684,\"seconds\":1.2346}\n");

	// A file that converted has no failure: what it printed as an error is
	// a warning about it.
	batch_entry ok = {"a.obj", "a.stl", BATCH_CONVERTED, result, 0.5, &console};
	// Each console_err call becomes a warning of its own, listed after both console_warn texts
	// although the quoted one was written last.
	EXPECT_EQ(line_of(ok),
	          "{\"input\":\"a.obj\",\"output\":\"a.stl\",\"status\":\"ok\",\"triangles\":12,\"meshes\":2,"
	          "\"warnings\":[\"3 degenerate faces skipped\",\"\\\"quoted\\\"\","
	          "\"failed to parse:\\norvo error: line 3: \\\"v\\\" needs 3 numbers\",\"(a second line)\"],"
	          "\"failure\":null,\"bytes_read\":1000,\"bytes_written\":684,\"seconds\":0.5000}\n");

	// With "--check" its figures follow the counts.
	conversion_result checked = result;
	checked.checked = true;
	// The output follows another order than these values: 5, the shell count, comes after 214 and
	// 3. The closed flag is not passed in but worked out.
	checked.check = model_check{12, 5, 214, 2, 3, 1};
	batch_entry with_check = {"a.obj", "a.3mf", BATCH_CONVERTED, checked, 0.5, &console};
	EXPECT_NE(line_of(with_check)
	              .find("\"meshes\":2,\"check\":{\"closed\":false,\"open_edges\":214,\"overshared_edges\":3,"
	                    "\"shells\":5,\"open_shells\":2,\"inside_out_shells\":1},\"warnings\""),
	          std::string::npos)
	    << line_of(with_check);

	// The largest counts a file can have, and a long time.
	conversion_result largest = {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, false, {}};
	// UINT64_MAX would show a count passing through a signed type, which prints -1, or through a
	// double, which rounds it up. The long time must keep four decimals and not switch to an
	// exponent.
	batch_entry big = {"a.obj", "a.stl", BATCH_CONVERTED, largest, 123456.5, nullptr};
	EXPECT_EQ(line_of(big),
	          "{\"input\":\"a.obj\",\"output\":\"a.stl\",\"status\":\"ok\",\"triangles\":18446744073709551615,"
	          "\"meshes\":18446744073709551615,\"warnings\":[],\"failure\":null,"
	          "\"bytes_read\":18446744073709551615,\"bytes_written\":18446744073709551615,\"seconds\":123456.5000}\n");

	batch_entry skipped = {"a.obj", "a.stl", BATCH_SKIPPED, {}, 0.0, nullptr};
	EXPECT_NE(line_of(skipped).find(",\"status\":\"skipped\",\"triangles\":0,"), std::string::npos);
	// The entries hold only a pointer to console, so it is released after the last line made from
	// it.
	console_release(&console);
}
