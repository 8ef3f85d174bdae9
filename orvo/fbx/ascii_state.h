// Load-context state of the ASCII FBX reader: the two token records that
// swap their text buffers on every advance, and the flags the tokenizer
// keeps between tokens.
#pragma once

#include "orvo/core/string_pool.h"
#include "orvo/core/error.h"

struct orvoi_context;

struct orvoi_ascii_token {
	char type;     // 'N', 'B', 'S', 'I', 'F', a punctuation character, or 0 at the end
	bool negative; // the text began with a minus sign
	char *text;    // NUL-terminated (temp)
	size_t length;
	size_t capacity;
	int64_t integer; // 'I'; the name length for 'N'
	double real;     // 'F'; for a wide 'I', its decimal value
	bool wide;       // 'I' beyond the 64-bit signed range: `integer` wrapped
};

struct orvoi_ascii_state {
	orvoi_ascii_token token;      // the lookahead token
	orvoi_ascii_token prev_token; // the token consumed last
	bool comment_seen;            // the first comment was examined for the version
	bool version_found;           // a version came from the text
	bool exact_float32;           // floats are read bit-exact to float32
	bool numbers_unread;          // numbers are passed over: they belong to a skipped array
	bool read_failed;             // refilling the window failed (reason recorded)
	uint32_t double_flags;        // the load's default conversion flags
	orvoi_buf elements;           // array elements while they are read (temp)
	// The final storage of an array whose declared count was believed:
	// elements go straight there until `direct_capacity` is reached, then
	// they move to `elements` and the array continues the growing way.
	void *direct;
	size_t direct_capacity;
	// The input's size as the stream told it, asked once (0 = unknown).
	bool size_asked;
	uint64_t size_from_stream;
};

// Releases the ASCII reader's temporary memory (end of every load).
void orvoi_ascii_release(orvoi_context *ctx);
