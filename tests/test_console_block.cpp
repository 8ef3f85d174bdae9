// The console block of a conversion: held lines come out whole, each on its
// own stream, in the order they were printed; a direct block prints at once.
#include <gtest/gtest.h>

#include <string>

#include "app/console_block.h"
#include "test_converter_util.h"

using namespace tessaro_test;

namespace {

// Prints a line to each stream in turn, as a failing conversion does (its
// name, then an error line, then more output).
void print_mixed(console_block *console)
{
	console_out(console, "\n%s\n", "model.obj");
	console_out(console, "  reading %s ...\n", "1.0 KB");
	console_err(console, "  ! failed to parse:\n%s\n", "the reason");
	console_out(console, "  after %d\n", 1);
}

} // namespace

TEST(ConsoleBlock, HeldLinesWaitForTheirTurnAndKeepTheirStreams)
{
	console_block held = console_held();
	EXPECT_FALSE(console_is_direct(&held));
	captured while_held = capture([&] {
		print_mixed(&held);
		return 0;
	});
	EXPECT_EQ(while_held.out, "");
	EXPECT_EQ(while_held.err, "");

	captured printed = capture([&] {
		console_print_held(&held);
		return 0;
	});
	EXPECT_EQ(printed.out, "\nmodel.obj\n  reading 1.0 KB ...\n  after 1\n");
	EXPECT_EQ(printed.err, "  ! failed to parse:\nthe reason\n");

	// Printed once: the block is empty afterwards and takes new lines.
	captured again = capture([&] {
		console_print_held(&held);
		console_out(&held, "next\n");
		console_print_held(&held);
		return 0;
	});
	EXPECT_EQ(again.out, "next\n");
	EXPECT_EQ(again.err, "");
	console_release(&held);
}

TEST(ConsoleBlock, DirectBlocksPrintAtOnceWhatAHeldBlockPrintsLater)
{
	captured direct = capture([&] {
		console_block block = console_direct();
		print_mixed(&block);
		// Nothing is held, so this prints nothing more.
		console_print_held(&block);
		console_release(&block);
		return 0;
	});
	EXPECT_EQ(direct.out, "\nmodel.obj\n  reading 1.0 KB ...\n  after 1\n");
	EXPECT_EQ(direct.err, "  ! failed to parse:\nthe reason\n");
	EXPECT_TRUE(console_is_direct(console_stdio()));
}

TEST(ConsoleBlock, LongLinesAndManyPiecesAreHeldWhole)
{
	// Longer than any fixed line buffer, and more pieces than the first
	// storage holds, so that both grow.
	const std::string name(5000, 'x');
	console_block held = console_held();
	std::string expected_out, expected_err;
	for (int i = 0; i < 40; i++) {
		console_out(&held, "%s %d\n", name.c_str(), i);
		console_err(&held, "! %d\n", i);
		expected_out += name + " " + std::to_string(i) + "\n";
		expected_err += "! " + std::to_string(i) + "\n";
	}
	captured printed = capture([&] {
		console_print_held(&held);
		return 0;
	});
	EXPECT_EQ(printed.out, expected_out);
	EXPECT_EQ(printed.err, expected_err);
	console_release(&held);
}
