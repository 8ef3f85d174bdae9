// A streaming XML reader of the library's own, for the model parts of 3MF
// packages. It hands out start and end tags one at a time with their
// attributes, reading its input in pieces from a source callback (a ZIP
// entry being inflated), so a model part of any size passes through a
// window of a few hundred kilobytes; only one tag must fit in memory.
//
// What it reads: UTF-8 (with or without a byte-order mark) and UTF-16 of
// either byte order (turned into UTF-8 as it is read), the XML declaration
// (its encoding must be one of these), comments, processing instructions,
// CDATA sections and character data (skipped: 3MF keeps nothing in text
// that a mesh needs), the five predefined entities and character
// references in attribute values. A document type declaration is refused,
// so no entity can be declared, let alone expanded; nesting is limited to
// ORVOI_XML_MAX_DEPTH. Well-formedness that a reader can check cheaply is
// checked: matching end tags, one root element, quoted attribute values,
// no attribute twice on one element.
//
// Namespace declarations (`xmlns` and `xmlns:p`) are kept in scope, so a
// caller resolves a prefix with `orvoi_xml_namespace`.
//
// Failures are "Invalid XML" with the document's name, the line and what
// is wrong as detail.
#pragma once

#include "orvo/core/allocator.h"
#include "orvo/core/error.h"

// Stores up to `capacity` bytes of input in `dst`; `*got` 0 at the end.
// False after recording a failure.
typedef bool orvoi_xml_source_fn(void *user, char *dst, size_t capacity, size_t *got);

constexpr uint32_t ORVOI_XML_MAX_DEPTH = 256;

struct orvoi_xml_attribute {
	const char *name;
	size_t name_length;
	const char *value; // entities decoded; not NUL-terminated
	size_t value_length;
};

enum orvoi_xml_event : uint32_t {
	ORVOI_XML_START = 0, // `name` and `attributes` describe the element
	ORVOI_XML_END = 1,   // `name` is the element that ends
	ORVOI_XML_DONE = 2,  // the root element has ended and nothing follows
};

struct orvoi_xml_namespace_decl {
	size_t prefix_at, prefix_length; // in `ns_text`
	size_t uri_at, uri_length;
	uint32_t depth; // of the element that declares it
};

struct orvoi_xml_reader {
	orvoi_allocator *ator;
	orvo_error *error;
	orvoi_xml_source_fn *source;
	void *source_user;
	const char *document; // name for failure details

	// The window: bytes [pos, end) of `buf` are unread input (as UTF-8);
	// the input starts at `base` (more than 0 after the read-ahead took
	// the window's place, see orvoi_xml_advance).
	char *buf;
	size_t capacity;
	size_t base;
	size_t pos;
	size_t end;
	bool eof;
	uint64_t lines_before; // line feeds in the input before `base`
	uint64_t bytes_before; // input bytes before `base`

	// Input read ahead while the caller's tasks read the window: bytes
	// [ahead_at, ahead_at + ahead_size) of `ahead`, with room for the
	// window's rest in front of them.
	char *ahead;
	size_t ahead_capacity;
	size_t ahead_at;
	size_t ahead_size;
	bool ahead_eof;

	// UTF-16 input: raw bytes waiting to be turned into UTF-8.
	bool utf16;
	bool big_endian;
	char *raw;
	size_t raw_capacity;
	size_t raw_size;
	uint32_t pending_high; // a high surrogate whose partner is in the next piece

	// The current element.
	const char *name;
	size_t name_length;
	orvoi_xml_attribute *attributes;
	size_t num_attributes;
	size_t attribute_capacity;
	char *scratch; // decoded attribute values
	size_t scratch_capacity;
	bool close_pending; // an empty-element tag: its end comes next

	// Open elements: their names one after another, each followed by its
	// length.
	char *open;
	size_t open_size;
	size_t open_capacity;
	uint32_t depth;
	bool root_seen;
	bool started;
	bool seen_markup; // anything but white space read: a declaration may no longer come

	// Namespace declarations in scope, innermost last.
	orvoi_xml_namespace_decl *ns;
	size_t num_ns;
	size_t ns_capacity;
	char *ns_text;
	size_t ns_text_size;
	size_t ns_text_capacity;
	// Changes whenever a declaration comes into or goes out of scope, so a
	// caller may cache what it resolved.
	uint64_t ns_generation;
};

// Sets up a reader over `source`; nothing is read yet.
void orvoi_xml_init(orvoi_xml_reader *x, orvoi_allocator *ator, orvo_error *error, orvoi_xml_source_fn *source,
                    void *source_user, const char *document);
void orvoi_xml_free(orvoi_xml_reader *x);

// The next start or end tag. The element's name and attributes stay valid
// until the next call.
bool orvoi_xml_next(orvoi_xml_reader *x, orvoi_xml_event *event);

// Skips the rest of the element whose start tag was just read, up to and
// including its end tag.
bool orvoi_xml_skip_element(orvoi_xml_reader *x);

// The namespace URI bound to `prefix` (empty: the default namespace) where
// the reader is, or false when none is bound.
bool orvoi_xml_namespace(const orvoi_xml_reader *x, const char *prefix, size_t prefix_length, const char **uri,
                         size_t *uri_length);

// -- Runs of simple elements read by the caller --------------------------------
// A caller that expects a long run of simple elements (a mesh's vertices)
// may parse the window's text itself, in tasks, while the reader reads the
// input that follows into a second buffer.

// The unread text of the window, or null when the caller may not parse it
// itself: UTF-16 input (the window is converted piece by piece) or an
// empty-element tag whose end is still to be reported.
const char *orvoi_xml_unread(const orvoi_xml_reader *x, size_t *size);
// The input offset of the first unread byte.
uint64_t orvoi_xml_offset(const orvoi_xml_reader *x);
// Reads up to `size` more bytes of input into the read-ahead buffer,
// keeping room in front for `keep` bytes of the window's rest; the window
// itself does not move (tasks may be reading it).
bool orvoi_xml_read_ahead(orvoi_xml_reader *x, size_t size, size_t keep);
// Marks the first `n` unread bytes as read (the caller parsed them as whole
// elements that open and close where the reader is, holding `lines` line
// feeds), then puts what was read ahead behind the rest of the window.
bool orvoi_xml_advance(orvoi_xml_reader *x, size_t n, uint64_t lines);

// The 1-based line of the reader's position (counts the window: for
// failure details, not for every tag).
uint64_t orvoi_xml_line(const orvoi_xml_reader *x);

// Records "Invalid XML" with the document's name, the line and the
// formatted text as detail.
bool orvoi_xml_fail(orvoi_xml_reader *x, const char *fmt, ...);
