// Cutting a window of text into pieces for worker tasks.
//
// The loading thread does not look at the text it hands out: it gives each
// task a cut point (a byte offset, piece after piece of a fixed size), and
// the task moves from its cut point to the next delimiter (a line feed, a
// comma) by itself. Two neighbouring tasks find the same boundary from the
// same cut point, so the pieces cover the text without a gap or an
// overlap, whatever runs first. A piece whose cut points both fall inside
// one long line or element is empty.
#pragma once

#include <stddef.h>
#include <string.h>

// Sizes that decide when text goes to tasks, in bytes. Only tests change
// them, to reach every path with small files.
struct orvoi_text_task_sizes {
	size_t min_run; // less text than this is read inline
	size_t piece;   // text per task
	size_t window;  // text brought into the read window per round of tasks
};
extern orvoi_text_task_sizes orvoi_text_task_tuning;

// The boundary that cut point `cut` of `size` bytes of text stands for:
// just past the first `delimiter` at or after byte `cut - 1`, so a cut
// right after a delimiter stays where it is. 0 stays 0; a cut at or past
// the end, or with no delimiter after it, is the end.
inline size_t orvoi_piece_boundary(const char *data, size_t size, size_t cut, char delimiter)
{
	if (cut == 0) return 0;
	if (cut >= size) return size;
	const char *d = (const char *)memchr(data + cut - 1, delimiter, size - (cut - 1));
	return d ? (size_t)(d - data) + 1 : size;
}

// A piece of text: [begin, end).
struct orvoi_text_piece {
	const char *begin;
	const char *end;
};

// Piece `index` of text cut every `piece_bytes` bytes.
inline orvoi_text_piece orvoi_text_piece_at(const char *data, size_t size, size_t piece_bytes, size_t index,
                                            char delimiter)
{
	size_t from = index * piece_bytes, to = from + piece_bytes;
	size_t begin = orvoi_piece_boundary(data, size, from, delimiter);
	size_t end = orvoi_piece_boundary(data, size, to, delimiter);
	return orvoi_text_piece{data + begin, data + end};
}

// Pieces of `piece_bytes` that cover `size` bytes (at least one).
inline size_t orvoi_text_piece_count(size_t size, size_t piece_bytes)
{
	if (piece_bytes == 0) return 1;
	size_t n = size / piece_bytes + (size % piece_bytes != 0);
	return n > 0 ? n : 1;
}
