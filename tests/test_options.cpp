// The command line as the converter reads it: options in both spellings,
// file names in their order, and what ends the reading early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "test_converter_util.h"

using namespace tessaro_test;

namespace {

struct parsed {
	options_result result;
	tessaro_options options;
	std::vector<std::string> names;
	std::string err;
};

parsed parse(std::vector<std::string> args)
{
	args.insert(args.begin(), "tessaro");
	std::vector<char *> argv;
	for (std::string &a : args) argv.push_back(a.data());
	parsed p = {};
	captured c = capture([&] { return (int)parse_options((int)argv.size(), argv.data(), &p.options); });
	p.result = (options_result)c.result;
	p.err = c.err;
	for (size_t i = 0; i < p.options.name_count; i++) p.names.push_back(p.options.names[i]);
	release_options(&p.options);
	return p;
}

} // namespace

TEST(Options, ValuesAndNamesAreReadInBothSpellings)
{
	struct options_case {
		std::vector<std::string> args;
		double scale;
		int keep_axes;
		double unit;
		std::vector<std::string> names;
	};
	const std::vector<options_case> cases = {
		{{}, 1.0, 0, 0.0, {}},
		{{"a.fbx", "--scale", "2", "b.obj"}, 2.0, 0, 0.0, {"a.fbx", "b.obj"}},
		{{"--scale=0.5", "--unit=cm", "--keep-axes", "a.fbx"}, 0.5, 1, 0.01, {"a.fbx"}},
		{{"--unit", "in", "a.fbx", "out.stl"}, 1.0, 0, 0.0254, {"a.fbx", "out.stl"}},
		// The value is the next argument whatever it looks like.
		{{"--scale", "-3", "--unit", "mm"}, -3.0, 0, 0.001, {}},
		// Without a value at the end of the line, and misspelt, an option is
		// a name: opening it fails with a hint.
		{{"a.fbx", "--scale"}, 1.0, 0, 0.0, {"a.fbx", "--scale"}},
		{{"--scales", "2"}, 1.0, 0, 0.0, {"--scales", "2"}},
	};
	for (const options_case &tc : cases) {
		std::string trace;
		for (const std::string &a : tc.args) trace += a + " ";
		SCOPED_TRACE(trace);
		parsed p = parse(tc.args);
		EXPECT_EQ(p.result, OPTIONS_CONVERT);
		EXPECT_EQ(p.err, "");
		EXPECT_EQ(p.options.scale, tc.scale);
		EXPECT_EQ(p.options.keep_axes, tc.keep_axes);
		EXPECT_EQ(p.options.output_unit, tc.unit);
		EXPECT_EQ(p.names, tc.names);
	}
}

TEST(Options, HelpAndRefusedValuesEndTheReading)
{
	struct stop_case {
		std::vector<std::string> args;
		options_result result;
		std::string err;
	};
	const std::vector<stop_case> cases = {
		{{"a.fbx", "--help", "--scale", "x"}, OPTIONS_HELP, ""},
		{{"-h"}, OPTIONS_HELP, ""},
		{{"--scale", "x", "--help"}, OPTIONS_REFUSED, "  ! --scale \"x\": not a number\n"},
		{{"--unit=yd", "a.fbx"}, OPTIONS_REFUSED, "  ! --unit \"yd\": unknown unit (use mm, cm, m or in)\n"},
	};
	for (const stop_case &tc : cases) {
		SCOPED_TRACE(tc.args[0]);
		parsed p = parse(tc.args);
		EXPECT_EQ(p.result, tc.result);
		EXPECT_EQ(p.err, tc.err);
		EXPECT_EQ(p.options.names, nullptr);
	}
}
