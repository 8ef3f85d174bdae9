// The formats the library reads, as detection and the load pipeline see
// them: one entry a format, with its content test, its extensions and its
// reader. The entries are defined by the one file that knows every format
// (orvo/formats/format_table.cpp); what walks them needs to know none.
#pragma once

#include "orvo/orvo.h"

struct orvoi_context;
struct orvoi_scene_rules;

struct orvoi_format_entry {
	orvo_file_format format;

	// True when the first `size` bytes of an input are of this format. The
	// bytes may end anywhere, even inside a line or a header.
	bool (*is_format)(const char *data, size_t size);
	// Patterns (see `orvoi_match`) for the end of a file name from its last
	// dot on, tried when the contents decide nothing.
	const char *const *extensions;
	size_t num_extensions;
	// A content match of this format decides nothing while the file name
	// says this other format, until the sniffed bytes are used up: a file
	// of that format may open with lines that alone look like this one.
	// ORVO_FILE_FORMAT_UNKNOWN when every match decides.
	orvo_file_format undecided_when_named;

	// Parses the input into the scene being built, with the reader's own
	// metadata and file names.
	bool (*load)(orvoi_context *ctx);
	// Gives back the reader's temporary state; called after every load,
	// whatever was read, so it must do nothing for a reader that never ran
	// (and may be shared by several entries).
	void (*release)(orvoi_context *ctx);
	// Optional: rewrites the error of a failed load that the reader read.
	void (*finish_error)(orvoi_context *ctx);

	// Optional: the format's rules that finalization follows (all false
	// without this), from what the reader learnt of the file.
	void (*scene_rules)(const orvoi_context *ctx, orvoi_scene_rules *rules);
	// Optional: completes the scene settings read from the file's settings
	// properties with the format's own (fixed conventions, load options).
	void (*complete_settings)(orvoi_context *ctx);
};

// Every format, in the order their content tests are tried: the first
// match decides.
extern const orvoi_format_entry orvoi_format_table[];
extern const size_t orvoi_format_count;

// The entry of `format`, or null for one the library does not read.
const orvoi_format_entry *orvoi_format_entry_of(orvo_file_format format);
