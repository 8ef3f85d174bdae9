// The console block of a conversion: held lines come out whole, each on its
// own stream, in the order they were printed; a direct block prints at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The texts of the notes of `kind`, in order.
std::vector<std::string> notes_of(const console_block &console, console_stream kind)
{
	std::vector<std::string> notes;
	for (size_t i = 0; i < console.piece_count; i++) {
		const console_piece &piece = console.pieces[i];
		if (piece.stream == kind) notes.push_back(std::string(console.text + piece.begin, console.text + piece.end));
	}
	return notes;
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

	// The notes stay for the report: the error text as printed, each in a
	// piece of its own, and none of the output lines.
	EXPECT_EQ(notes_of(held, CONSOLE_NOTE_ERROR), std::vector<std::string>{"  ! failed to parse:\nthe reason\n"});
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

TEST(ConsoleBlock, WarningsPrintAsNotesUnderTheResultAndAreKept)
{
	for (bool held : {false, true}) {
		SCOPED_TRACE(held);
		console_block console = held ? console_held() : console_direct();
		captured c = capture([&] {
			console_out(&console, "  OK  a.stl\n");
			console_warn(&console, "%d degenerate face%s skipped", 3, "s");
			console_err(&console, "  ! %s\n", "limit");
			console_warn(&console, "%s", "second");
			console_print_held(&console);
			return 0;
		});
		EXPECT_EQ(c.out, "  OK  a.stl\n      (3 degenerate faces skipped)\n      (second)\n");
		EXPECT_EQ(c.err, "  ! limit\n");
		EXPECT_EQ(notes_of(console, CONSOLE_NOTE_WARNING), (std::vector<std::string>{"3 degenerate faces skipped", "second"}));
		EXPECT_EQ(notes_of(console, CONSOLE_NOTE_ERROR), std::vector<std::string>{"  ! limit\n"});
		console_release(&console);
	}
	// The shared direct block keeps nothing.
	captured c = capture([&] {
		console_warn(console_stdio(), "kept nowhere");
		return 0;
	});
	EXPECT_EQ(c.out, "      (kept nowhere)\n");
	EXPECT_EQ(console_stdio()->piece_count, 0u);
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
