// The streaming XML reader: a window over the input that is refilled from
// the source whenever a tag runs past its end, and a tag parser that starts
// again from the tag's '<' after a refill (tags are short, so parsing one
// twice costs nothing next to keeping partial state).

#include "orvo/threemf/xml_reader.h"

#include "orvo/core/utf8_encode.h"

#include <stdarg.h>
#include <string.h>

namespace {

constexpr size_t INITIAL_WINDOW = 256 * 1024;
// A tag, comment or processing instruction must fit in the window; the
// window grows to this before the input is refused.
constexpr size_t MAX_WINDOW = (size_t)64 << 20;
// A limit in raw bytes, not characters: 128 KiB is 65536 UTF-16 units, which become at most 196608
// bytes of UTF-8 when no unit needs more than 3.
constexpr size_t RAW_PIECE = 128 * 1024;

// NEED_MORE leaves `pos` on the tag's '<', so the caller can refill and parse the same tag again.
// FAILED means the parse ends with false. SKIPPED means markup was consumed that gives the caller
// no event.
enum parse_result { PARSED, NEED_MORE, FAILED, SKIPPED };

// Classes of bytes: white space, the bytes that end an element or
// attribute name, and those an attribute value is scanned for (its
// closing quotes, '&' that needs decoding, '<' that may not appear).
enum : uint8_t { C_SPACE = 1, C_NAME_END = 2, C_VALUE_STOP = 4 };
struct char_table {
	uint8_t flags[256];
	constexpr char_table() : flags()
	{
		const char spaces[] = {' ', '\t', '\r', '\n'};
		for (char c : spaces) flags[(unsigned char)c] = C_SPACE | C_NAME_END;
		const char ends[] = {'/', '>', '=', '<', '"', '\''};
		for (char c : ends) flags[(unsigned char)c] = C_NAME_END;
		const char stops[] = {'"', '\'', '&', '<'};
		// Or-ed in, not assigned: the quotes and '<' already carry C_NAME_END from the loop above
		// and must keep it.
		for (char c : stops) flags[(unsigned char)c] |= C_VALUE_STOP;
	}
};
constexpr char_table table;

inline bool is_space(char c) { return table.flags[(unsigned char)c] & C_SPACE; }
inline bool is_name_end(char c) { return table.flags[(unsigned char)c] & C_NAME_END; }

// An empty range counts as space, so a tag that directly follows the previous one passes the check
// outside the root element.
bool only_space(const char *p, const char *e)
{
	for (; p < e; p++) {
		if (!is_space(*p)) return false;
	}
	return true;
}

uint64_t count_lines(const char *p, size_t n)
{
	uint64_t lines = 0;
	for (size_t i = 0; i < n; i++) lines += p[i] == '\n';
	return lines;
}

// Shown names are cut to 64 bytes.
int32_t shown(size_t length) { return length > 64 ? 64 : (int32_t)length; }


bool equals(const char *a, size_t a_length, const char *b)
{
	size_t b_length = strlen(b);
	return a_length == b_length && memcmp(a, b, a_length) == 0;
}

// Only `a` is folded to lower case, and only its ASCII letters; `b` must be given in lower case.
bool equals_nocase(const char *a, size_t a_length, const char *b)
{
	if (a_length != strlen(b)) return false;
	for (size_t i = 0; i < a_length; i++) {
		char c = a[i] >= 'A' && a[i] <= 'Z' ? (char)(a[i] + 32) : a[i];
		if (c != b[i]) return false;
	}
	return true;
}

// Appends up to `wanted` bytes to `raw`. The source may hand out less than it is asked for, so the
// loop goes on until the count is met; a read of zero bytes is the end of the input, and is no
// failure here.
bool read_raw(orvoi_xml_reader *x, size_t wanted)
{
	if (!orvoi_grow_array(x->ator, &x->raw, &x->raw_capacity, x->raw_size + wanted)) return false;
	while (wanted > 0 && !x->eof) {
		size_t got = 0;
		if (!x->source(x->source_user, x->raw + x->raw_size, wanted, &got)) return false;
		if (got == 0) {
			x->eof = true;
			break;
		}
		x->raw_size += got;
		wanted -= got;
	}
	return true;
}

// Turns the whole UTF-16 units of `raw` into UTF-8 at the end of the
// window (which has room for 3 bytes a unit).
bool convert_utf16(orvoi_xml_reader *x)
{
	const unsigned char *r = (const unsigned char *)x->raw;
	size_t units = x->raw_size / 2;
	char *dst = x->buf + x->end;
	for (size_t i = 0; i < units; i++) {
		uint32_t u = x->big_endian ? (uint32_t)(r[2 * i] << 8 | r[2 * i + 1]) : (uint32_t)(r[2 * i] | r[2 * i + 1] << 8);
		if (x->pending_high) {
			if (u < 0xDC00 || u > 0xDFFF) return orvoi_xml_fail(x, "a UTF-16 high surrogate without its low half");
			// Each half carries 10 bits above 0x10000. For D83D DE00: 0x3D << 10 is 0xF400, the
			// low half adds 0x200, and the sum is U+1F600.
			uint32_t c = 0x10000 + ((x->pending_high - 0xD800) << 10) + (u - 0xDC00);
			x->pending_high = 0;
			dst += orvoi_put_utf8(dst, c);
			continue;
		}
		if (u >= 0xD800 && u <= 0xDBFF) {
			// Kept in the reader, not in a local, because the low half may arrive only with the
			// next piece of input.
			x->pending_high = u;
			continue;
		}
		if (u >= 0xDC00 && u <= 0xDFFF) return orvoi_xml_fail(x, "a UTF-16 low surrogate without its high half");
		// A zero unit is no character of XML; as a byte it would end names.
		if (u == 0) return orvoi_xml_fail(x, "a zero character");
		dst += orvoi_put_utf8(dst, u);
	}
	x->end = (size_t)(dst - x->buf);
	// An odd last byte is half a unit: it moves to the front of `raw`, where the next read
	// completes it. Only at the end of the input is a leftover byte or high half an error.
	memmove(x->raw, x->raw + units * 2, x->raw_size - units * 2);
	x->raw_size -= units * 2;
	if (x->eof && (x->raw_size > 0 || x->pending_high)) return orvoi_xml_fail(x, "the UTF-16 text ends inside a character");
	return true;
}

// Drops the bytes before `pos`, grows the window when a tag fills it, and
// reads more input after what is held.
bool fill(orvoi_xml_reader *x)
{
	// Everything before `pos` is given up here, so its lines and bytes are added to the totals
	// first; otherwise failure lines and offsets would fall behind. The move also invalidates
	// every name and attribute value that points into the window.
	if (x->pos > 0) {
		x->lines_before += count_lines(x->buf + x->base, x->pos - x->base);
		x->bytes_before += x->pos - x->base;
		memmove(x->buf, x->buf + x->pos, x->end - x->pos);
		x->end -= x->pos;
		x->pos = 0;
		x->base = 0;
	}
	size_t room = x->capacity - x->end;
	// Room runs out only when the bytes from `pos` on nearly fill the window, which means one
	// unfinished piece of markup. After this step at least 16 bytes are free, so the UTF-16 branch
	// below can ask for at least 10 raw bytes.
	if (room < 16) {
		if (x->capacity >= MAX_WINDOW) return orvoi_xml_fail(x, "a tag or comment longer than %zu bytes", (uint64_t)MAX_WINDOW);
		size_t wanted = x->capacity * 2;
		if (!orvoi_grow_array(x->ator, &x->buf, &x->capacity, wanted)) return false;
		room = x->capacity - x->end;
	}
	if (x->utf16) {
		// At most 3 bytes of UTF-8 a unit, and one more for a pair whose
		// high half came with the last piece.
		size_t want = (room - 1) / 3 * 2;
		// With 16 bytes free this gives (15 / 3) * 2 = 10 raw bytes, or 5 units. The worst case is
		// a pair completed by the first unit (4 bytes) and four units of 3 bytes: 16, which just
		// fits.
		if (want > RAW_PIECE) want = RAW_PIECE;
		if (x->raw_size < want && !read_raw(x, want - x->raw_size)) return false;
		return convert_utf16(x);
	}
	size_t got = 0;
	if (!x->source(x->source_user, x->buf + x->end, room, &got)) return false;
	// One short read is enough, since orvoi_xml_next calls again while a tag is incomplete. Only a
	// read of zero bytes marks the end.
	if (got == 0) x->eof = true;
	x->end += got;
	return true;
}

// The first bytes decide the encoding: a byte-order mark, or the "<?" of a
// declaration in UTF-16 without one. Anything else is read as UTF-8.
bool start(orvoi_xml_reader *x)
{
	x->started = true;
	if (!orvoi_grow_array(x->ator, &x->buf, &x->capacity, INITIAL_WINDOW)) return false;
	// Four bytes are needed to tell the encodings apart. They go through `raw` because it is not
	// yet known whether they can be put in the window as they are.
	if (!read_raw(x, 4)) return false;
	const unsigned char *r = (const unsigned char *)x->raw;
	size_t n = x->raw_size, skip = 0;
	if (n >= 2 && r[0] == 0xFF && r[1] == 0xFE) {
		x->utf16 = true, skip = 2;
	} else if (n >= 2 && r[0] == 0xFE && r[1] == 0xFF) {
		x->utf16 = x->big_endian = true, skip = 2;
	} else if (n >= 4 && r[0] == '<' && r[1] == 0 && r[2] != 0 && r[3] == 0) {
		// Without a byte-order mark, '<' and the character after it must each have one zero byte,
		// and its position gives the byte order: 3C 00 3F 00 is little-endian, 00 3C 00 3F
		// big-endian.
		x->utf16 = true;
	} else if (n >= 4 && r[0] == 0 && r[1] == '<' && r[2] == 0 && r[3] != 0) {
		x->utf16 = x->big_endian = true;
	} else if (n >= 3 && r[0] == 0xEF && r[1] == 0xBB && r[2] == 0xBF) {
		skip = 3;
	}
	memmove(x->raw, x->raw + skip, n - skip);
	x->raw_size = n - skip;
	if (x->utf16) return convert_utf16(x);
	// The bytes read for the test are the start of the document, so they must enter the window
	// before fill() appends what follows them.
	memcpy(x->buf, x->raw, x->raw_size);
	x->end = x->raw_size;
	x->raw_size = 0;
	return true;
}

// The value of pseudo-attribute `key` in an XML declaration's text.
bool declaration_value(const char *p, const char *e, const char *key, const char **value, size_t *length)
{
	size_t key_length = strlen(key);
	for (const char *q = p; q + key_length < e; q++) {
		// The key must stand at the start or after a space, so a longer name that merely ends in
		// it does not match. A match without '=' after it is passed over and the search goes on.
		if (memcmp(q, key, key_length) != 0 || (q > p && !is_space(q[-1]))) continue;
		const char *v = q + key_length;
		while (v < e && is_space(*v)) v++;
		if (v >= e || *v != '=') continue;
		v++;
		while (v < e && is_space(*v)) v++;
		if (v >= e || (*v != '"' && *v != '\'')) return false;
		const char *close = (const char *)memchr(v + 1, *v, (size_t)(e - v - 1));
		if (!close) return false;
		*value = v + 1;
		*length = (size_t)(close - v - 1);
		return true;
	}
	*value = nullptr;
	// A missing key is a success with a null value, while false means a value that is unquoted or
	// never closed. The caller relies on the difference: `version` is required, `encoding` may be
	// absent.
	return true;
}

bool check_declaration(orvoi_xml_reader *x, const char *p, const char *e)
{
	const char *value = nullptr;
	size_t length = 0;
	if (!declaration_value(p, e, "version", &value, &length) || !value || length < 2 || value[0] != '1' ||
	    value[1] != '.') {
		return orvoi_xml_fail(x, "the XML declaration has no version 1.x");
	}
	if (!declaration_value(p, e, "encoding", &value, &length)) return orvoi_xml_fail(x, "a damaged XML declaration");
	if (!value) return true;
	bool utf8 = equals_nocase(value, length, "utf-8");
	bool utf16 = equals_nocase(value, length, "utf-16") || equals_nocase(value, length, "utf-16le") ||
	             equals_nocase(value, length, "utf-16be");
	// The first bytes have already decided how the text is read; the label is only checked against
	// them. A UTF-16 label on text read as bytes is refused, but a UTF-8 label on UTF-16 text is
	// accepted, as the text has been converted by now.
	if ((!utf8 && !utf16) || (utf16 && !x->utf16)) {
		return orvoi_xml_fail(x, "encoding '%.*s' (only UTF-8 and UTF-16 are read)", shown(length), value);
	}
	return true;
}

// Comments, processing instructions, CDATA sections and declarations.
parse_result parse_special(orvoi_xml_reader *x)
{
	const char *p = x->buf + x->pos, *e = x->buf + x->end;
	size_t avail = (size_t)(e - p);
	const char *terminator = nullptr;
	size_t skip = 0;
	bool declaration = false;
	// p[1] may be read because orvoi_xml_next calls this only with two bytes in hand. Below, each
	// comparison waits until its full length is there: 4 bytes for a comment, 9 for CDATA or
	// DOCTYPE, so a prefix cut off by the window's end is never taken for unknown markup.
	if (p[1] == '?') {
		terminator = "?>", skip = 2;
		if (avail < 6) return NEED_MORE;
		// The space test keeps other instructions apart: in "<?xml-stylesheet" the byte at p[5] is
		// '-', so it is skipped without the declaration's checks.
		declaration = memcmp(p + 2, "xml", 3) == 0 && is_space(p[5]);
		if (declaration && x->seen_markup) {
			orvoi_xml_fail(x, "an XML declaration that is not at the start");
			return FAILED;
		}
	} else if (avail < 4) {
		return NEED_MORE;
	} else if (memcmp(p, "<!--", 4) == 0) {
		terminator = "-->", skip = 4;
	} else if (avail < 9) {
		return NEED_MORE;
	} else if (memcmp(p, "<![CDATA[", 9) == 0) {
		if (x->depth == 0) {
			orvoi_xml_fail(x, "a CDATA section outside the root element");
			return FAILED;
		}
		terminator = "]]>", skip = 9;
	} else if (memcmp(p, "<!DOCTYPE", 9) == 0) {
		// No DTD, so no entity declarations to expand.
		orvoi_xml_fail(x, "a document type declaration (DTDs are not allowed)");
		return FAILED;
	} else {
		orvoi_xml_fail(x, "unknown markup '<!'");
		return FAILED;
	}
	size_t term_length = strlen(terminator);
	const char *q = p + skip;
	for (;;) {
		const char *hit = (const char *)memchr(q, terminator[0], (size_t)(e - q));
		if (!hit || (size_t)(e - hit) < term_length) return NEED_MORE;
		if (memcmp(hit, terminator, term_length) == 0) {
			if (declaration && !check_declaration(x, p + 5, hit)) return FAILED;
			x->pos = (size_t)(hit + term_length - x->buf);
			return SKIPPED;
		}
		// Steps one byte, not the terminator's length, because terminators can overlap: in "--->"
		// the first '-' fails and the second one starts "-->".
		q = hit + 1;
	}
}

// Stores pointers, not copies: name and value stay in the window and are good until it is
// refilled. `name_length` must be at least 1, as the last byte is compared; parse_start refuses
// empty names before calling. Names are compared as written, prefix included.
bool push_attribute(orvoi_xml_reader *x, const char *name, size_t name_length, const char *value, size_t value_length)
{
	for (size_t i = 0; i < x->num_attributes; i++) {
		const orvoi_xml_attribute &a = x->attributes[i];
		// Names of one element mostly differ in length or in their last
		// byte (v1, v2, v3): those tests come first.
		if (a.name_length == name_length && a.name[name_length - 1] == name[name_length - 1] &&
		    memcmp(a.name, name, name_length) == 0) {
			return orvoi_xml_fail(x, "<%.*s> carries the attribute '%.*s' twice", shown(x->name_length), x->name,
			                      shown(name_length), name);
		}
	}
	if (x->num_attributes == x->attribute_capacity &&
	    !orvoi_grow_array(x->ator, &x->attributes, &x->attribute_capacity, x->num_attributes + 1)) {
		return false;
	}
	x->attributes[x->num_attributes++] = orvoi_xml_attribute{name, name_length, value, value_length};
	return true;
}

// Replaces entity and character references in the attribute values that
// have them; decoded text is never longer than its source.
bool decode_values(orvoi_xml_reader *x, size_t total)
{
	// `total` is the summed source length of the values that hold a reference, so the buffer is
	// sized once and cannot move while earlier values already point into it. Values without '&' go
	// on pointing into the window.
	if (!orvoi_grow_array(x->ator, &x->scratch, &x->scratch_capacity, total)) return false;
	char *dst = x->scratch;
	for (size_t i = 0; i < x->num_attributes; i++) {
		orvoi_xml_attribute &a = x->attributes[i];
		if (!memchr(a.value, '&', a.value_length)) continue;
		char *start_of_value = dst;
		const char *p = a.value, *e = a.value + a.value_length;
		while (p < e) {
			if (*p != '&') {
				*dst++ = *p++;
				continue;
			}
			const char *semi = (const char *)memchr(p, ';', (size_t)(e - p));
			if (!semi) return orvoi_xml_fail(x, "an '&' without ';' in attribute '%.*s'", shown(a.name_length), a.name);
			const char *ref = p + 1;
			size_t n = (size_t)(semi - ref);
			if (equals(ref, n, "lt")) *dst++ = '<';
			else if (equals(ref, n, "gt")) *dst++ = '>';
			else if (equals(ref, n, "amp")) *dst++ = '&';
			else if (equals(ref, n, "quot")) *dst++ = '"';
			else if (equals(ref, n, "apos")) *dst++ = '\'';
			else if (n >= 2 && ref[0] == '#') {
				bool hex = ref[1] == 'x';
				uint32_t c = 0;
				size_t k = hex ? 2 : 1;
				if (k == n) return orvoi_xml_fail(x, "an empty character reference");
				for (; k < n; k++) {
					char d = ref[k];
					uint32_t v;
					if (d >= '0' && d <= '9') v = (uint32_t)(d - '0');
					else if (hex && d >= 'a' && d <= 'f') v = (uint32_t)(d - 'a' + 10);
					else if (hex && d >= 'A' && d <= 'F') v = (uint32_t)(d - 'A' + 10);
					else return orvoi_xml_fail(x, "a bad character reference '&%.*s;'", shown(n), ref);
					c = c * (hex ? 16 : 10) + v;
					// Tested after each digit, so `c` cannot overflow however long the reference
					// is: at most 0x10FFFF * 16 + 15 goes into the 32 bits before the test.
					if (c > 0x10FFFF) return orvoi_xml_fail(x, "a character reference past U+10FFFF");
				}
				if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) {
					return orvoi_xml_fail(x, "a character reference to no character");
				}
				dst += orvoi_put_utf8(dst, c);
			} else {
				// Without a DTD only the predefined entities exist.
				return orvoi_xml_fail(x, "an unknown entity '&%.*s;'", shown(n), ref);
			}
			p = semi + 1;
		}
		a.value = start_of_value;
		a.value_length = (size_t)(dst - start_of_value);
	}
	return true;
}

// Records the xmlns attributes of the element just opened, at its depth. Offsets are kept, not
// pointers, since `ns_text` may move as it grows. With 10 bytes of text held, xmlns:p="urn:x" puts
// the prefix at 10 and the URI at 11, and the text then ends at 16. A plain xmlns gets an empty
// prefix, and a name such as "xmlnsfoo" is no declaration.
bool push_namespaces(orvoi_xml_reader *x)
{
	for (size_t i = 0; i < x->num_attributes; i++) {
		const orvoi_xml_attribute &a = x->attributes[i];
		if (a.name_length < 5 || memcmp(a.name, "xmlns", 5) != 0) continue;
		if (a.name_length > 5 && a.name[5] != ':') continue;
		size_t prefix_length = a.name_length > 5 ? a.name_length - 6 : 0;
		size_t text = x->ns_text_size;
		if (!orvoi_grow_array(x->ator, &x->ns_text, &x->ns_text_capacity, text + prefix_length + a.value_length + 1)) {
			return false;
		}
		if (!orvoi_grow_array(x->ator, &x->ns, &x->ns_capacity, x->num_ns + 1)) return false;
		if (prefix_length) memcpy(x->ns_text + text, a.name + 6, prefix_length);
		if (a.value_length) memcpy(x->ns_text + text + prefix_length, a.value, a.value_length);
		x->ns_text_size = text + prefix_length + a.value_length;
		x->ns[x->num_ns++] = orvoi_xml_namespace_decl{text, prefix_length, text + prefix_length, a.value_length,
		                                              x->depth};
		x->ns_generation++;
	}
	return true;
}

// Must run before `depth` is lowered: the closing element's declarations carry the current depth.
// Each one's text starts at its prefix, so cutting the text back to `prefix_at` drops prefix and
// URI together.
void pop_namespaces(orvoi_xml_reader *x)
{
	while (x->num_ns > 0 && x->ns[x->num_ns - 1].depth >= x->depth) {
		x->num_ns--;
		x->ns_text_size = x->ns[x->num_ns].prefix_at;
		x->ns_generation++;
	}
}

// Nothing that outlives one attempt (depth, open names, namespaces, `pos`) changes until the
// closing '>' has been found. That is what lets every NEED_MORE above that point be answered by a
// refill and a fresh start; the name and attribute list are simply rebuilt.
parse_result parse_start(orvoi_xml_reader *x)
{
	const char *p = x->buf + x->pos, *e = x->buf + x->end;
	const char *q = p + 1;
	while (q < e && !is_name_end(*q)) q++;
	if (q == e) return NEED_MORE;
	x->name = p + 1;
	x->name_length = (size_t)(q - p - 1);
	if (x->name_length == 0) {
		orvoi_xml_fail(x, "a '<' that starts no tag");
		return FAILED;
	}
	x->num_attributes = 0;
	size_t decoded = 0;
	bool empty = false;
	bool declares = false;
	for (;;) {
		bool spaced = false;
		while (q < e && is_space(*q)) q++, spaced = true;
		if (q == e) return NEED_MORE;
		if (*q == '>') {
			q++;
			break;
		}
		if (*q == '/') {
			if (q + 1 == e) return NEED_MORE;
			if (q[1] != '>') {
				orvoi_xml_fail(x, "a '/' inside <%.*s>", shown(x->name_length), x->name);
				return FAILED;
			}
			q += 2;
			empty = true;
			break;
		}
		if (!spaced) {
			orvoi_xml_fail(x, "no space before an attribute of <%.*s>", shown(x->name_length), x->name);
			return FAILED;
		}
		const char *an = q;
		while (q < e && !is_name_end(*q)) q++;
		if (q == e) return NEED_MORE;
		size_t an_length = (size_t)(q - an);
		while (q < e && is_space(*q)) q++;
		if (q == e) return NEED_MORE;
		if (an_length == 0 || *q != '=') {
			orvoi_xml_fail(x, "an attribute of <%.*s> without '=' and value", shown(x->name_length), x->name);
			return FAILED;
		}
		q++;
		while (q < e && is_space(*q)) q++;
		if (q == e) return NEED_MORE;
		char quote = *q;
		if (quote != '"' && quote != '\'') {
			orvoi_xml_fail(x, "the value of '%.*s' is not quoted", shown(an_length), an);
			return FAILED;
		}
		// One pass over the value (short, mostly digits) finds its end and
		// whether it holds a reference.
		const char *v = q + 1, *close = v;
		// The scan stops at either kind of quote, but only the opening kind ends the value; the
		// other is stepped over as text. So "it's" in double quotes is one value.
		bool has_reference = false;
		for (;;) {
			while (close < e && !(table.flags[(unsigned char)*close] & C_VALUE_STOP)) close++;
			if (close == e) return NEED_MORE;
			if (*close == quote) break;
			if (*close == '<') {
				orvoi_xml_fail(x, "a '<' in the value of '%.*s'", shown(an_length), an);
				return FAILED;
			}
			has_reference |= *close == '&';
			close++;
		}
		size_t v_length = (size_t)(close - v);
		if (has_reference) decoded += v_length;
		if (an_length >= 5 && memcmp(an, "xmlns", 5) == 0) declares = true;
		if (!push_attribute(x, an, an_length, v, v_length)) return FAILED;
		q = close + 1;
	}
	if (x->depth == 0 && x->root_seen) {
		orvoi_xml_fail(x, "a second root element <%.*s>", shown(x->name_length), x->name);
		return FAILED;
	}
	if (x->depth >= ORVOI_XML_MAX_DEPTH) {
		orvoi_xml_fail(x, "elements nested deeper than %u", ORVOI_XML_MAX_DEPTH);
		return FAILED;
	}
	// The order matters: values are decoded before push_namespaces copies them, so URIs are stored
	// without references, and the depth is raised in between, so declarations belong to this
	// element and not its parent.
	if (decoded > 0 && !decode_values(x, decoded)) return FAILED;
	x->root_seen = true;
	x->depth++;
	if (declares && !push_namespaces(x)) return FAILED;
	if (empty) {
		// An empty element gets its end event from the next orvoi_xml_next call. Its name is not
		// put on the `open` stack, because no end tag will come to take it off.
		x->close_pending = true;
	} else {
		size_t need = x->open_size + x->name_length + sizeof(size_t);
		if (!orvoi_grow_array(x->ator, &x->open, &x->open_capacity, need)) return FAILED;
		memcpy(x->open + x->open_size, x->name, x->name_length);
		// The length goes after the name so that parse_end can read it from the top of the stack
		// and step back to the name. It is copied bytewise, as it may lie at any alignment.
		memcpy(x->open + x->open_size + x->name_length, &x->name_length, sizeof(size_t));
		x->open_size = need;
	}
	x->pos = (size_t)(q - x->buf);
	return PARSED;
}

parse_result parse_end(orvoi_xml_reader *x)
{
	const char *p = x->buf + x->pos, *e = x->buf + x->end;
	const char *q = p + 2;
	while (q < e && !is_name_end(*q)) q++;
	const char *name_end = q;
	while (q < e && is_space(*q)) q++;
	if (q == e) return NEED_MORE;
	size_t length = (size_t)(name_end - p - 2);
	if (*q != '>') {
		orvoi_xml_fail(x, "a damaged end tag </%.*s", shown(length), p + 2);
		return FAILED;
	}
	if (x->depth == 0) {
		orvoi_xml_fail(x, "an end tag </%.*s> with no element open", shown(length), p + 2);
		return FAILED;
	}
	// A depth above zero means the stack holds a name here: empty elements, which have none, are
	// closed by orvoi_xml_next before another tag is parsed.
	size_t open_length;
	memcpy(&open_length, x->open + x->open_size - sizeof(size_t), sizeof(size_t));
	const char *open_name = x->open + x->open_size - sizeof(size_t) - open_length;
	if (open_length != length || memcmp(open_name, p + 2, length) != 0) {
		orvoi_xml_fail(x, "</%.*s> ends <%.*s>", shown(length), p + 2, shown(open_length), open_name);
		return FAILED;
	}
	x->open_size -= sizeof(size_t) + open_length;
	// Points into the popped part of the stack, not the window. The bytes stay as they are until
	// the next start tag is pushed over them.
	x->name = open_name;
	x->name_length = open_length;
	x->num_attributes = 0;
	pop_namespaces(x);
	x->depth--;
	x->pos = (size_t)(q + 1 - x->buf);
	return PARSED;
}

} // namespace

void orvoi_xml_init(orvoi_xml_reader *x, orvoi_allocator *ator, orvo_error *error, orvoi_xml_source_fn *source,
                    void *source_user, const char *document)
{
	// Nothing is read or allocated yet; the first orvoi_xml_next does that. The allocator, error,
	// source data and document name are kept as pointers, so they must outlive the reader.
	memset(x, 0, sizeof(*x));
	x->ator = ator;
	x->error = error;
	x->source = source;
	x->source_user = source_user;
	x->document = document ? document : "XML document";
}

void orvoi_xml_free(orvoi_xml_reader *x)
{
	orvoi_free(x->ator, x->buf, x->capacity);
	orvoi_free(x->ator, x->raw, x->raw_capacity);
	orvoi_free(x->ator, x->attributes, x->attribute_capacity);
	orvoi_free(x->ator, x->scratch, x->scratch_capacity);
	orvoi_free(x->ator, x->open, x->open_capacity);
	orvoi_free(x->ator, x->ns, x->ns_capacity);
	orvoi_free(x->ator, x->ns_text, x->ns_text_capacity);
	orvoi_free(x->ator, x->ahead, x->ahead_capacity);
	x->buf = x->raw = x->scratch = x->open = x->ns_text = x->ahead = nullptr;
	x->attributes = nullptr;
	x->ns = nullptr;
}

// Gives the next start or end tag, or DONE after the root element has closed and the input is used
// up. Text inside elements is passed over without an event. A call may refill the window, so names
// and values from the last event must be used or copied before it.
bool orvoi_xml_next(orvoi_xml_reader *x, orvoi_xml_event *event)
{
	if (!x->started && !start(x)) return false;
	if (x->close_pending) {
		x->close_pending = false;
		x->num_attributes = 0;
		pop_namespaces(x);
		x->depth--;
		*event = ORVOI_XML_END;
		return true;
	}
	for (;;) {
		const char *p = x->buf + x->pos, *e = x->buf + x->end;
		// The next tag mostly follows after a line break and some
		// indentation: look at a few bytes before asking memchr.
		const char *lt = p;
		while (lt < e && lt < p + 16 && *lt != '<') lt++;
		// The short scan ends in one of three ways: at a '<', at the window's end (there is none),
		// or after 16 bytes, where memchr takes over.
		if (lt == e || *lt != '<') lt = lt == e ? nullptr : (const char *)memchr(lt, '<', (size_t)(e - lt));
		if (x->depth == 0 && !only_space(p, lt ? lt : e)) {
			if (!x->seen_markup) {
				return orvoi_xml_fail(x, "the text does not start with markup (not UTF-8 or UTF-16 XML)");
			}
			return orvoi_xml_fail(x, "text outside the root element");
		}
		if (!lt) {
			// Marks the text as used up, so fill() drops it; long text between tags therefore
			// never makes the window grow.
			x->pos = x->end;
			if (x->eof) {
				if (x->depth > 0) return orvoi_xml_fail(x, "the document ends inside an element");
				if (!x->root_seen) return orvoi_xml_fail(x, "no root element");
				*event = ORVOI_XML_DONE;
				return true;
			}
			if (!fill(x)) return false;
			continue;
		}
		// Puts `pos` on the '<' before parsing: a refill then keeps the whole tag, and a failure
		// reports the line where the tag begins.
		x->pos = (size_t)(lt - x->buf);
		parse_result r;
		if ((size_t)(e - lt) < 2) r = NEED_MORE;
		else if (lt[1] == '/') r = parse_end(x);
		else if (lt[1] == '?' || lt[1] == '!') r = parse_special(x);
		else r = parse_start(x);
		if (r == FAILED) return false;
		if (r == PARSED || r == SKIPPED) x->seen_markup = true;
		if (r == PARSED) {
			*event = lt[1] == '/' ? ORVOI_XML_END : ORVOI_XML_START;
			return true;
		}
		if (r == SKIPPED) continue;
		if (x->eof) return orvoi_xml_fail(x, "the document ends inside a tag");
		if (!fill(x)) return false;
	}
}

// Call it right after a start event: `depth` then counts that element, and the loop ends once its
// end tag has lowered the count. An empty element takes one step, through its pending end. The
// DONE test stops the loop when no element is open.
bool orvoi_xml_skip_element(orvoi_xml_reader *x)
{
	uint32_t depth = x->depth;
	orvoi_xml_event event;
	while (x->depth >= depth) {
		if (!orvoi_xml_next(x, &event)) return false;
		if (event == ORVOI_XML_DONE) return orvoi_xml_fail(x, "the document ends inside an element");
	}
	return true;
}

bool orvoi_xml_namespace(const orvoi_xml_reader *x, const char *prefix, size_t prefix_length, const char **uri,
                         size_t *uri_length)
{
	// Searches from the newest declaration, so an inner one hides an outer one with the same
	// prefix. The URI points into `ns_text` and may move when a later start tag declares a
	// namespace.
	for (size_t i = x->num_ns; i-- > 0;) {
		const orvoi_xml_namespace_decl &d = x->ns[i];
		if (d.prefix_length != prefix_length || memcmp(x->ns_text + d.prefix_at, prefix, prefix_length) != 0) continue;
		*uri = x->ns_text + d.uri_at;
		*uri_length = d.uri_length;
		return true;
	}
	if (prefix_length == 3 && memcmp(prefix, "xml", 3) == 0) {
		*uri = "http://www.w3.org/XML/1998/namespace";
		*uri_length = strlen(*uri);
		return true;
	}
	return false;
}

const char *orvoi_xml_unread(const orvoi_xml_reader *x, size_t *size)
{
	*size = 0;
	// UTF-16 input is refused because the window holds converted text, not the source's bytes.
	// While an empty element's end is pending, the bytes after its tag lie outside that element,
	// so they are not offered either.
	if (!x->started || x->utf16 || x->close_pending || !x->buf) return nullptr;
	*size = x->end - x->pos;
	return x->buf + x->pos;
}

// Counts bytes of window text: a byte-order mark is not included, and UTF-16 input counts by its
// UTF-8 length. With 1000 bytes dropped, `base` 40 and `pos` 100, the offset is 1060.
uint64_t orvoi_xml_offset(const orvoi_xml_reader *x) { return x->bytes_before + (x->pos - x->base); }

// Reads `size` more bytes beside the window, leaving the window and pointers into it untouched.
// The first call leaves `keep` bytes free in front, and later calls append and ignore `keep`.
// These bytes follow the window's, so orvoi_xml_advance must join them before orvoi_xml_next
// refills, or input would be taken out of order.
bool orvoi_xml_read_ahead(orvoi_xml_reader *x, size_t size, size_t keep)
{
	if (x->eof || x->ahead_eof) return true;
	if (x->ahead_size == 0) {
		if (!orvoi_grow_array(x->ator, &x->ahead, &x->ahead_capacity, keep + size)) return false;
		x->ahead_at = keep;
	} else if (!orvoi_grow_array(x->ator, &x->ahead, &x->ahead_capacity, x->ahead_at + x->ahead_size + size)) {
		return false;
	}
	while (size > 0) {
		size_t got = 0;
		if (!x->source(x->source_user, x->ahead + x->ahead_at + x->ahead_size, size, &got)) return false;
		if (got == 0) {
			x->ahead_eof = true;
			break;
		}
		x->ahead_size += got;
		size -= got;
	}
	return true;
}

// Moves past `n` bytes the caller has handled itself; `n` may not go beyond the window's end, and
// `lines` is the number of line breaks in them, which are not counted again here.
bool orvoi_xml_advance(orvoi_xml_reader *x, size_t n, uint64_t lines)
{
	size_t drop = x->pos + n;
	size_t rest = x->end - drop;
	x->lines_before += count_lines(x->buf + x->base, x->pos - x->base) + lines;
	x->bytes_before += drop - x->base;
	if (x->ahead_size > 0 && rest <= x->ahead_at) {
		// The read-ahead becomes the window, the rest copied in front of
		// it: the input is never copied as a whole.
		size_t at = x->ahead_at - rest;
		// With 64 bytes reserved and 20 left over, the rest goes to offset 44 and `base` and `pos`
		// become 44, so text and read-ahead are contiguous. The old window becomes the next
		// read-ahead buffer, and each buffer keeps its own capacity.
		memcpy(x->ahead + at, x->buf + drop, rest);
		char *buf = x->buf;
		size_t capacity = x->capacity;
		x->buf = x->ahead;
		x->capacity = x->ahead_capacity;
		x->ahead = buf;
		x->ahead_capacity = capacity;
		x->base = x->pos = at;
		x->end = at + rest + x->ahead_size;
	} else {
		memmove(x->buf, x->buf + drop, rest);
		x->base = x->pos = 0;
		x->end = rest;
		if (x->ahead_size > 0) {
			if (!orvoi_grow_array(x->ator, &x->buf, &x->capacity, rest + x->ahead_size)) return false;
			memcpy(x->buf + rest, x->ahead + x->ahead_at, x->ahead_size);
			x->end += x->ahead_size;
		}
	}
	x->ahead_size = 0;
	// Passed on only now that the window holds the last bytes; set earlier, it would end the
	// document while input was still waiting in `ahead`.
	if (x->ahead_eof) x->eof = true;
	return true;
}

uint64_t orvoi_xml_line(const orvoi_xml_reader *x)
{
	// Lines are counted on demand from `base`, so the cost grows with the window; that suits
	// failures better than calls for each tag. With 10 lines dropped and 2 breaks before `pos`,
	// the result is 13.
	size_t upto = x->pos < x->end ? x->pos : x->end;
	return x->lines_before + (x->buf ? count_lines(x->buf + x->base, upto - x->base) : 0) + 1;
}

bool orvoi_xml_fail(orvoi_xml_reader *x, const char *fmt, ...)
{
	// The first failure wins: an error already set, for instance by the source, is not replaced by
	// the XML error that follows from it. The result is false either way, so callers can return it
	// directly.
	if (x->error->message.data) return false;
	char what[200];
	va_list args;
	va_start(args, fmt);
	orvoi_vformat(what, sizeof(what), fmt, args);
	va_end(args);
	return orvoi_fail_error_detail(x->error, "$Invalid XML", "%s, line %zu: %s", x->document, orvoi_xml_line(x),
	                               what);
}
