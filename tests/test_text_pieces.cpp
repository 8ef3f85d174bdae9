// Text cut into pieces for worker tasks from cut points: each piece starts
// right after a delimiter, neighbours meet, and together they cover the
// text exactly once, whatever the piece size.

#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include "orvo/core/text_pieces.h"

namespace {

TEST(TextPieces, CutPointsMoveToTheNextDelimiter)
{
	struct boundary_case {
		const char *text;
		size_t cut;
		char delimiter;
		size_t boundary;
	};
	const boundary_case cases[] = {
	    {"ab\ncd\n", 0, '\n', 0},  // the start stays
	    {"ab\ncd\n", 1, '\n', 3},  // inside a line: past its line feed
	    {"ab\ncd\n", 2, '\n', 3},  // on the line feed
	    {"ab\ncd\n", 3, '\n', 3},  // right after one: stays
	    {"ab\ncd\n", 4, '\n', 6},
	    {"ab\ncd\n", 6, '\n', 6},  // the end
	    {"ab\ncd\n", 9, '\n', 6},  // past the end
	    {"abc", 1, '\n', 3},       // no delimiter after the cut: the end
	    {"1,22,333", 2, ',', 2},
	    {"1,22,333", 3, ',', 5},
	    {"\n\n\n", 1, '\n', 1},
	    {"\n\n\n", 2, '\n', 2},
	};
	for (const boundary_case &c : cases) {
		SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.cut));
		EXPECT_EQ(orvoi_piece_boundary(c.text, strlen(c.text), c.cut, c.delimiter), c.boundary);
	}
}

TEST(TextPieces, PiecesCoverTheTextOnce)
{
	const char *texts[] = {"", "a\n", "ab\ncd\n", "\n\n\n", "one long line\nx\n", "a,b,,c,", "no delimiter",
	                       "v 1 2 3\nv 4 5 6\nvt 0.5 0.5\nf 1 2 3\n"};
	for (const char *text : texts) {
		size_t size = strlen(text);
		for (char delimiter : {'\n', ','}) {
			for (size_t piece = 1; piece <= size + 2; piece++) {
				SCOPED_TRACE(std::string(text) + ", pieces of " + std::to_string(piece));
				size_t count = orvoi_text_piece_count(size, piece);
				EXPECT_GE(count * piece, size);
				EXPECT_LT((count - 1) * piece, size > 0 ? size : 1);
				const char *at = text;
				for (size_t i = 0; i < count; i++) {
					orvoi_text_piece p = orvoi_text_piece_at(text, size, piece, i, delimiter);
					EXPECT_EQ(p.begin, at);
					EXPECT_LE(p.begin, p.end);
					// Pieces whose cut points find no delimiter are empty, at
					// the end.
					if (p.begin != text && p.begin != text + size) {
						EXPECT_EQ(p.begin[-1], delimiter);
					}
					if (p.end != text + size) {
						EXPECT_EQ(p.end[-1], delimiter);
					}
					at = p.end;
				}
				EXPECT_EQ(at, text + size);
			}
		}
	}
}

} // namespace
