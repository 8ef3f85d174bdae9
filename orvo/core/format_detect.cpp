// Deciding what a load has been given: FBX (binary or ASCII), OBJ, an MTL
// material library or glTF (JSON text or GLB). The leading bytes decide first, examined in prefixes
// that double from 32 bytes, so a binary FBX is known from its signature at
// once and a text format from its first telling line; only when the
// contents say nothing does the file name's extension decide. The bytes
// read here stay in the read buffer for the parser.

#include "orvo/core/format_detect.h"

#include "orvo/core/stages.h"
#include "orvo/core/stream.h"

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

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
		case 's': return match_class(m, [](unsigned char c) { return is_blank(c); });
		case 'S': return match_class(m, [](unsigned char c) { return !is_blank(c); });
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

// ---- Content tests ---------------------------------------------------------

constexpr char fbx_binary_signature[] = "Kaydara FBX Binary  \x00\x1a";
constexpr size_t fbx_binary_signature_size = 22;
static_assert(sizeof(fbx_binary_signature) == fbx_binary_signature_size + 1, "signature is 22 bytes");

constexpr const char *fbx_line_patterns[] = {
    ";\\s*FBX\\s*\\d+\\.\\d+\\.\\d+\\s*project\\s+file",
    "FBXHeaderExtension:.*",
};
constexpr const char *obj_line_patterns[] = {
    "(vn?\\s+\\F|vt)\\s+\\F\\s+\\F.*|f\\s+[\\-/0-9]+\\s+[\\-/0-9]+\\s*[\\-/0-9]+.*|(usemtl|mtllib)\\s+\\S.*",
};
constexpr const char *mtl_line_patterns[] = {
    "newmtl\\s+\\S.*",
};

// True when some line of the prefix, cut after each line feed and trimmed
// of blanks at both ends, matches one of the patterns.
template <size_t N> bool any_line_matches(const char *data, size_t size, const char *const (&patterns)[N])
{
	size_t begin = 0;
	while (begin < size) {
		const char *nl = (const char *)memchr(data + begin, '\n', size - begin);
		size_t end = nl ? (size_t)(nl - data) + 1 : size;
		size_t a = begin, b = end;
		while (a < b && is_blank((unsigned char)data[a])) a++;
		while (b > a && is_blank((unsigned char)data[b - 1])) b--;
		for (const char *pattern : patterns) {
			if (orvoi_match(data + a, b - a, pattern)) return true;
		}
		begin = end;
	}
	return false;
}

// A GLB file: "glTF" and the container version 2 in its 12-byte header.
bool is_glb(const char *data, size_t size)
{
	return size >= 12 && memcmp(data, "glTF", 4) == 0 && memcmp(data + 4, "\x02\x00\x00\x00", 4) == 0;
}

// glTF JSON: the text (after an optional byte-order mark and blanks) opens
// an object, and one of that object's own members, within the bytes seen,
// is named "asset". Strings are skipped whole so that a brace or a name
// inside one counts for nothing; nested values are passed over by depth.
bool is_gltf_json(const char *data, size_t size)
{
	size_t i = 0;
	if (size >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0) i = 3;
	while (i < size && is_blank((unsigned char)data[i])) i++;
	if (i >= size || data[i] != '{') return false;
	i++;
	uint32_t depth = 1;
	bool expect_key = true; // at depth 1: the next string is a member name
	while (i < size) {
		char c = data[i];
		if (c == '"') {
			size_t start = ++i;
			while (i < size && data[i] != '"') i += data[i] == '\\' ? 2 : 1;
			if (i >= size) return false;
			size_t length = i - start;
			i++;
			if (depth == 1 && expect_key) {
				size_t j = i;
				while (j < size && is_blank((unsigned char)data[j])) j++;
				if (length == 5 && memcmp(data + start, "asset", 5) == 0 && j < size && data[j] == ':') return true;
				expect_key = false;
			}
			continue;
		}
		if (c == '{' || c == '[') {
			depth++;
		} else if (c == '}' || c == ']') {
			if (--depth == 0) return false;
		} else if (c == ',' && depth == 1) {
			expect_key = true;
		}
		i++;
	}
	return false;
}

struct extension_rule {
	const char *pattern;
	orvo_file_format format;
};

// Tried in this order; the case switch makes ".FBX" count as ".fbx".
constexpr extension_rule extension_rules[] = {
    {"\\c\\.fbx", ORVO_FILE_FORMAT_FBX},
    {"\\c\\.obj", ORVO_FILE_FORMAT_OBJ},
    {"\\c\\.mtl", ORVO_FILE_FORMAT_MTL},
    {"\\c\\.gltf", ORVO_FILE_FORMAT_GLTF},
    {"\\c\\.glb", ORVO_FILE_FORMAT_GLTF},
};

// glTF comes second: its tests are exact, while a line of a text format
// might turn up inside a GLB file's binary chunk.
constexpr orvo_file_format content_order[] = {ORVO_FILE_FORMAT_FBX, ORVO_FILE_FORMAT_GLTF, ORVO_FILE_FORMAT_OBJ,
                                              ORVO_FILE_FORMAT_MTL};

orvo_file_format detect_content(const char *data, size_t size)
{
	for (orvo_file_format format : content_order) {
		if (orvoi_is_format(data, size, format)) return format;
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
	for (const extension_rule &rule : extension_rules) {
		if (orvoi_match(name.data + start, name.length - start, rule.pattern)) return rule.format;
	}
	return ORVO_FILE_FORMAT_UNKNOWN;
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

	bool named_obj =
	    !ctx->opts.no_extension_check && format_from_name(ctx->opts.source_name) == ORVO_FILE_FORMAT_OBJ;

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
		// An OBJ file may open with its materials inline: while the name
		// says OBJ, material statements alone decide nothing until the
		// sniffed bytes are used up, so that OBJ statements after them win.
		bool tentative = candidate == ORVO_FILE_FORMAT_MTL && named_obj;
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

bool orvoi_is_format(const char *data, size_t size, orvo_file_format format)
{
	switch (format) {
	case ORVO_FILE_FORMAT_FBX:
		if (size >= fbx_binary_signature_size && memcmp(data, fbx_binary_signature, fbx_binary_signature_size) == 0)
			return true;
		return any_line_matches(data, size, fbx_line_patterns);
	case ORVO_FILE_FORMAT_OBJ: return any_line_matches(data, size, obj_line_patterns);
	case ORVO_FILE_FORMAT_MTL: return any_line_matches(data, size, mtl_line_patterns);
	case ORVO_FILE_FORMAT_GLTF: return is_glb(data, size) || is_gltf_json(data, size);
	default: return false;
	}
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
