// Deciding what a load has been given. The leading bytes decide first,
// examined in prefixes that double from 32 bytes, so a binary format is
// known from its signature at once and a text format from its first telling
// line; only when the contents say nothing does the file name's extension
// decide. Each format's content test and extensions come from the table of
// formats; this file knows the order and the rules of the search, not the
// formats. The bytes read here stay in the read buffer for the parser.

#include "orvo/formats/format_detect.h"

#include "orvo/core/pattern_match.h"
#include "orvo/formats/format_table.h"
#include "orvo/load/context.h"

namespace {

orvo_file_format detect_content(const char *data, size_t size)
{
	for (size_t i = 0; i < orvoi_format_count; i++) {
		const orvoi_format_entry &entry = orvoi_format_table[i];
		if (entry.is_format(data, size)) return entry.format;
	}
	return ORVO_FILE_FORMAT_UNKNOWN;
}

orvo_file_format format_from_name(orvo_string name)
{
	if (!name.data) return ORVO_FILE_FORMAT_UNKNOWN;
	if (name.length == SIZE_MAX) name.length = strlen(name.data);
	size_t dot = name.length;
	while (dot > 0 && name.data[dot - 1] != '.') dot--;
	// The text from the last dot on, or the whole name without one; a dot
	// in a folder name leaves the slash in and matches nothing.
	size_t start = dot > 0 ? dot - 1 : 0;
	for (size_t i = 0; i < orvoi_format_count; i++) {
		const orvoi_format_entry &entry = orvoi_format_table[i];
		for (size_t j = 0; j < entry.num_extensions; j++) {
			if (orvoi_match(name.data + start, name.length - start, entry.extensions[j])) return entry.format;
		}
	}
	return ORVO_FILE_FORMAT_UNKNOWN;
}

// True when a content match of `candidate` decides nothing yet because the
// file name says `named`: see `orvoi_format_entry::undecided_when_named`.
bool undecided_by_name(orvo_file_format candidate, orvo_file_format named)
{
	const orvoi_format_entry *entry = orvoi_format_entry_of(candidate);
	return entry && named != ORVO_FILE_FORMAT_UNKNOWN && entry->undecided_when_named == named;
}

// Sniffs growing prefixes of the input without consuming them. Returns
// false on a read failure; `*format` stays unknown when the contents do not
// decide.
bool sniff_content(orvoi_context *ctx, orvo_file_format *format)
{
	orvoi_read_state *r = &ctx->read;
	size_t limit = ctx->opts.format_sniff_bytes;
	if (limit == 0) limit = 16384;
	if (limit < 32) limit = 32;

	orvo_file_format named =
	    ctx->opts.no_extension_check ? ORVO_FILE_FORMAT_UNKNOWN : format_from_name(ctx->opts.source_name);

	// Everything held counts as not yet handed to the parser.
	r->data_size += r->yield_size;
	r->yield_size = 0;

	for (size_t s = 32;;) {
		if (r->data_size < s && !r->eof) {
			if (!orvoi_refill(ctx, s, false)) return false;
		}
		size_t held = r->data_size;
		size_t n = held < s ? held : s;
		if (n == 0) return orvoi_fail(ctx, "$Empty file");
		orvo_file_format candidate = detect_content(r->data, n);
		// Fewer bytes than asked means the input has ended.
		bool last = s >= limit || held < s;
		// A format may open with lines that alone look like another: while
		// the name says the first, such a match decides nothing until the
		// sniffed bytes are used up, so that its own lines after them win.
		bool tentative = undecided_by_name(candidate, named);
		if ((candidate != ORVO_FILE_FORMAT_UNKNOWN && !tentative) || last) {
			if (!orvoi_resume_progress(ctx)) return false;
			*format = candidate;
			return true;
		}
		s = s <= limit / 2 ? s * 2 : limit;
	}
}

} // namespace

bool orvoi_is_format(const char *data, size_t size, orvo_file_format format)
{
	const orvoi_format_entry *entry = orvoi_format_entry_of(format);
	return entry && entry->is_format(data, size);
}

bool orvoi_determine_format(orvoi_context *ctx)
{
	const orvo_load_options &opts = ctx->opts;
	if (opts.format_hint != ORVO_FILE_FORMAT_UNKNOWN) {
		ctx->format = opts.format_hint;
		return true;
	}

	orvo_file_format format = ORVO_FILE_FORMAT_UNKNOWN;
	if (!opts.no_content_sniffing && !sniff_content(ctx, &format)) return false;
	if (format == ORVO_FILE_FORMAT_UNKNOWN && !opts.no_extension_check) format = format_from_name(opts.source_name);
	if (format == ORVO_FILE_FORMAT_UNKNOWN) return orvoi_fail(ctx, "$Unrecognized file format");
	ctx->format = format;
	return true;
}
