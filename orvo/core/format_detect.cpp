// Deciding what a load has been given. The leading bytes decide first,
// examined in prefixes that double from 32 bytes, so a binary format is
// known from its signature at once and a text format from its first telling
// line; only when the contents say nothing does the file name's extension
// decide. Each format's content test and extensions come from the table of
// formats; this file knows the order and the rules of the search, not the
// formats. The bytes read here stay in the read buffer for the parser.

#include "orvo/core/format_detect.h"

#include "orvo/core/format_table.h"
#include "orvo/core/stream.h"
#include "orvo/load/stages.h"

namespace {

// ---- Pattern matcher -------------------------------------------------------
//
// A deliberately small matcher: repetition is greedy and never gives back,
// and a failing element abandons the current alternative and restarts the
// next one from the group's start. The patterns of this library are written
// so that this suffices (".*" appears only at the end).

struct matcher {
	const char *text;
	size_t length;
	size_t pos;
	bool fold; // \c: letters A-Z of the text compare as a-z
};

// What \F stands for.
constexpr const char number_pattern[] = "[\\-+]?[0-9]+(\\.[0-9]+)?([eE][\\-+]?[0-9]+)?";

// One past the element starting at `p`: a character, an escape, a set or a
// whole group.
const char *element_end(const char *p)
{
	switch (*p) {
	case '\\': return p[1] ? p + 2 : p + 1;
	case '[':
		p++;
		while (*p && *p != ']') p += (p[0] == '\\' && p[1]) ? 2 : 1;
		return *p ? p + 1 : p;
	case '(':
		p++;
		while (*p && *p != ')') p = element_end(p);
		return *p ? p + 1 : p;
	default: return p + 1;
	}
}

unsigned char text_char(const matcher *m)
{
	unsigned char c = (unsigned char)m->text[m->pos];
	if (m->fold && c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
	return c;
}

bool match_set(matcher *m, const char *set)
{
	if (m->pos >= m->length) return false;
	unsigned char c = text_char(m);
	const char *p = set + 1;
	while (*p && *p != ']') {
		unsigned char lo = (unsigned char)*p;
		if (*p == '\\' && p[1]) lo = (unsigned char)*++p;
		p++;
		unsigned char hi = lo;
		if (p[0] == '-' && p[1] && p[1] != ']') {
			p++;
			hi = (unsigned char)*p;
			if (*p == '\\' && p[1]) hi = (unsigned char)*++p;
			p++;
		}
		if (c >= lo && c <= hi) {
			m->pos++;
			return true;
		}
	}
	return false;
}

// Matches `want` against the next text character; `pred` classes use it as
// the class letter.
bool match_literal(matcher *m, unsigned char want)
{
	if (m->pos >= m->length) return false;
	if (text_char(m) != want) return false;
	m->pos++;
	return true;
}

template <typename Pred> bool match_class(matcher *m, Pred pred)
{
	if (m->pos >= m->length) return false;
	if (!pred((unsigned char)m->text[m->pos])) return false;
	m->pos++;
	return true;
}

bool match_group(matcher *m, const char *p, bool whole);

bool match_one(matcher *m, const char *elem)
{
	switch (*elem) {
	case '(': return match_group(m, elem + 1, false);
	case '[': return match_set(m, elem);
	case '.':
		if (m->pos >= m->length) return false;
		if (!m->fold && m->text[m->pos] == '\0') return false;
		m->pos++;
		return true;
	case '\\':
		switch (elem[1]) {
		case 'c': m->fold = true; return true;
		case 'C': m->fold = false; return true;
		case 's': return match_class(m, [](unsigned char c) { return orvoi_is_blank(c); });
		case 'S': return match_class(m, [](unsigned char c) { return !orvoi_is_blank(c); });
		case 'd': return match_class(m, [](unsigned char c) { return c >= '0' && c <= '9'; });
		case 'F': return match_group(m, number_pattern, false);
		default: return match_literal(m, (unsigned char)elem[1]);
		}
	case '?':
	case '*':
	case '+':
	case '|':
	case ')':
	case '\0': orvoi_assert(0 && "Unhandled match character"); return false;
	default: return match_literal(m, (unsigned char)*elem);
	}
}

// Matches one element with its repetition suffix and moves `*pp` past
// both, whatever the outcome.
bool match_repeated(matcher *m, const char **pp)
{
	const char *elem = *pp;
	const char *after = element_end(elem);
	char rep = *after;
	if (rep != '?' && rep != '*' && rep != '+') {
		*pp = after;
		return match_one(m, elem);
	}
	*pp = after + 1;
	size_t count = 0;
	for (;;) {
		if (rep == '?' && count == 1) break;
		size_t start = m->pos;
		if (!match_one(m, elem)) {
			m->pos = start;
			break;
		}
		count++;
		if (m->pos == start) break; // matched nothing: repeating cannot progress
	}
	return rep != '+' || count > 0;
}

// Matches the alternatives of a group body starting at `p` (just after "("
// or at the start of the pattern), each from the group's start position.
// `whole`: an alternative counts only when it consumed the entire text.
bool match_group(matcher *m, const char *p, bool whole)
{
	size_t start = m->pos;
	for (;;) {
		m->pos = start;
		bool ok = true;
		while (*p && *p != '|' && *p != ')') {
			if (!match_repeated(m, &p)) {
				ok = false;
				break;
			}
		}
		if (ok && (!whole || m->pos == m->length)) return true;
		while (*p && *p != '|' && *p != ')') p = element_end(p);
		if (*p != '|') {
			m->pos = start;
			return false;
		}
		p++;
	}
}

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

bool orvoi_match(const char *text, size_t length, const char *pattern)
{
	matcher m = {text, length, 0, false};
	return match_group(&m, pattern, true);
}

bool orvoi_any_line_matches(const char *data, size_t size, const char *const *patterns, size_t num_patterns)
{
	size_t begin = 0;
	while (begin < size) {
		const char *nl = (const char *)memchr(data + begin, '\n', size - begin);
		size_t end = nl ? (size_t)(nl - data) + 1 : size;
		size_t a = begin, b = end;
		while (a < b && orvoi_is_blank((unsigned char)data[a])) a++;
		while (b > a && orvoi_is_blank((unsigned char)data[b - 1])) b--;
		for (size_t i = 0; i < num_patterns; i++) {
			if (orvoi_match(data + a, b - a, patterns[i])) return true;
		}
		begin = end;
	}
	return false;
}

const orvoi_format_entry *orvoi_format_entry_of(orvo_file_format format)
{
	for (size_t i = 0; i < orvoi_format_count; i++) {
		if (orvoi_format_table[i].format == format) return &orvoi_format_table[i];
	}
	return nullptr;
}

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
