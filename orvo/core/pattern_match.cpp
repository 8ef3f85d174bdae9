// The small pattern matcher that format detection and the readers use for
// keywords, content tests and file-name extensions (see pattern_match.h).

#include "orvo/core/pattern_match.h"

#include "orvo/core/assert_format_panic.h"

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
