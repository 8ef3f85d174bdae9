// A reader of 3MF packages for the tests that shares no code with the
// writer: its own walk over the ZIP records (zlib only inflates and checks
// the CRC), its own small XML parser, and its own placement of vertices
// through the build items' transforms.
#pragma once

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

namespace tessaro_test {

// -- ZIP ---------------------------------------------------------------------

struct zip_read_entry {
	// Taken from the central record; the local header must carry the same name.
	std::string name;
	uint16_t flags = 0;
	uint16_t method = 0;
	uint32_t crc = 0;
	// Sizes and offset start as the 32-bit fields of the central record and are replaced by the
	// ZIP64 values where those fields are saturated.
	uint64_t compressed = 0;
	uint64_t uncompressed = 0;
	uint64_t offset = 0;
	bool local_zip64 = false; // the local header carries the ZIP64 extra field
	std::string data;
};

// On failure `error` says why, and `entries` keeps those that passed their checks before it, in
// central directory order.
struct zip_read {
	bool ok = false;
	std::string error;
	bool end64 = false; // the archive has the ZIP64 end records
	std::vector<zip_read_entry> entries;
};

// Reads a little-endian number by shifting in the highest byte first: 50 4b 05 06 gives
// 0x06054b50. There is no bounds check here, so the caller has to keep `at + bytes` within the
// vector.
inline uint64_t zr_le(const std::vector<uint8_t> &b, uint64_t at, int bytes)
{
	uint64_t v = 0;
	for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | b[at + i];
	return v;
}

// Appends the inflated bytes to `out`. `available` may reach past the end of the stream, since
// read_zip passes everything up to the end of the archive; `consumed` then tells how long the
// stream really was.
inline bool zr_inflate(const uint8_t *data, size_t available, std::string *out, size_t *consumed)
{
	z_stream z = {};
	// Negative window bits select raw deflate, the form ZIP stores, without a zlib header or
	// checksum trailer.
	if (inflateInit2(&z, -15) != Z_OK) return false;
	z.next_in = (Bytef *)data;
	z.avail_in = (uInt)available;
	char buffer[65536];
	int r;
	do {
		z.next_out = (Bytef *)buffer;
		z.avail_out = sizeof(buffer);
		// Input that ends too early makes inflate return Z_BUF_ERROR once it can make no progress,
		// which ends the loop instead of spinning.
		r = inflate(&z, Z_NO_FLUSH);
		// What the round left unused is subtracted, so a partly filled last buffer adds only its
		// real bytes.
		out->append(buffer, sizeof(buffer) - z.avail_out);
	} while (r == Z_OK);
	*consumed = available - z.avail_in;
	inflateEnd(&z);
	return r == Z_STREAM_END;
}

// Reads the archive through its central directory, checks every local
// header, deflate stream, data descriptor and CRC against it.
inline zip_read read_zip(const std::vector<uint8_t> &b)
{
	zip_read z;
	// Returns a copy of the result so far, so that each check can leave with a single return
	// statement.
	auto fail = [&](const std::string &why) {
		z.ok = false;
		z.error = why;
		return z;
	};
	// 22 bytes is an end record without a comment; the check also keeps the subtraction below from
	// wrapping around.
	if (b.size() < 22) return fail("shorter than an end record");
	size_t end = b.size() - 22;
	// Searches backwards from the last place an end record fits. The check after the loop then
	// accepts it only at the very end, so an archive comment is refused.
	while (zr_le(b, end, 4) != 0x06054b50) {
		if (end == 0) return fail("no end record");
		end--;
	}
	if (end + 22 != b.size()) return fail("bytes after the end record");
	uint64_t count = zr_le(b, end + 10, 2);
	uint64_t directory_size = zr_le(b, end + 12, 4);
	uint64_t directory = zr_le(b, end + 16, 4);
	// The ZIP64 locator takes the 20 bytes right before the end record, and its 8 bytes at offset
	// 8 say where the ZIP64 end record starts. When it is present, count, size and offset all come
	// from that record and the short fields are ignored.
	if (end >= 20 && zr_le(b, end - 20, 4) == 0x07064b50) {
		z.end64 = true;
		uint64_t at = zr_le(b, end - 12, 8);
		if (at + 56 > b.size() || zr_le(b, at, 4) != 0x06064b50) return fail("bad ZIP64 end record");
		// The stored size leaves out the signature and the size field itself: 56 - 12 = 44, which
		// means no extensible data follows.
		if (zr_le(b, at + 4, 8) != 44) return fail("ZIP64 end record of another size");
		count = zr_le(b, at + 32, 8);
		directory_size = zr_le(b, at + 40, 8);
		directory = zr_le(b, at + 48, 8);
		if (at + 56 != end - 20) return fail("ZIP64 end record not before its locator");
	}
	// Moves from record to record and must stop exactly at `directory + directory_size`, which is
	// checked after the loop.
	uint64_t at = directory;
	for (uint64_t i = 0; i < count; i++) {
		if (at + 46 > b.size() || zr_le(b, at, 4) != 0x02014b50) return fail("bad central record " + std::to_string(i));
		zip_read_entry e;
		e.flags = (uint16_t)zr_le(b, at + 8, 2);
		e.method = (uint16_t)zr_le(b, at + 10, 2);
		e.crc = (uint32_t)zr_le(b, at + 16, 4);
		e.compressed = zr_le(b, at + 20, 4);
		e.uncompressed = zr_le(b, at + 24, 4);
		uint64_t name_length = zr_le(b, at + 28, 2), extra_length = zr_le(b, at + 30, 2), comment = zr_le(b, at + 32, 2);
		e.offset = zr_le(b, at + 42, 4);
		e.name.assign((const char *)b.data() + at + 46, name_length);
		uint64_t x = at + 46 + name_length, x_end = x + extra_length;
		// Each extra field is a 2-byte id, a 2-byte size and then that many bytes; fields with
		// other ids are stepped over.
		while (x + 4 <= x_end) {
			uint64_t id = zr_le(b, x, 2), size = zr_le(b, x + 2, 2);
			if (id == 1) {
				uint64_t f = x + 4;
				// The ZIP64 field holds only the values whose 32-bit field is 0xFFFFFFFF, in this
				// fixed order. If only the offset is saturated, `f` moves on by 8 and the field
				// must be 8 bytes long, so an extra or missing value is caught below.
				if (e.uncompressed == 0xFFFFFFFFu) e.uncompressed = zr_le(b, f, 8), f += 8;
				if (e.compressed == 0xFFFFFFFFu) e.compressed = zr_le(b, f, 8), f += 8;
				if (e.offset == 0xFFFFFFFFu) e.offset = zr_le(b, f, 8), f += 8;
				if (f != x + 4 + size) return fail(e.name + ": ZIP64 extra field of the wrong size");
			}
			x += 4 + size;
		}
		at = x_end + comment;

		uint64_t l = e.offset;
		if (l + 30 > b.size() || zr_le(b, l, 4) != 0x04034b50) return fail(e.name + ": bad local header");
		uint64_t local_name = zr_le(b, l + 26, 2), local_extra = zr_le(b, l + 28, 2);
		if (std::string((const char *)b.data() + l + 30, local_name) != e.name) return fail(e.name + ": local name differs");
		// The CRC and sizes in the local header are not compared; entries with flag bit 3 have
		// them checked in the data descriptor further down.
		if (zr_le(b, l + 6, 2) != e.flags || zr_le(b, l + 8, 2) != e.method) return fail(e.name + ": local flags differ");
		// Only the presence of the ZIP64 field matters here, because it decides how wide the sizes
		// in the data descriptor are.
		for (uint64_t lx = l + 30 + local_name; lx + 4 <= l + 30 + local_name + local_extra;) {
			if (zr_le(b, lx, 2) == 1) e.local_zip64 = true;
			lx += 4 + zr_le(b, lx + 2, 2);
		}
		if (e.method != 8) return fail(e.name + ": not deflated");
		uint64_t data = l + 30 + local_name + local_extra;
		size_t consumed = 0;
		// The recorded length is not used to cut the input, so the next check compares it with a
		// length found independently.
		if (!zr_inflate(b.data() + data, b.size() - data, &e.data, &consumed)) return fail(e.name + ": bad deflate data");
		if (consumed != e.compressed) return fail(e.name + ": deflate data of another length than recorded");
		if (e.data.size() != e.uncompressed) return fail(e.name + ": contents of another length than recorded");
		// The inner call with Z_NULL returns the starting value zlib wants for a new checksum.
		uint32_t crc = (uint32_t)crc32(crc32(0, Z_NULL, 0), (const Bytef *)e.data.data(), (uInt)e.data.size());
		if (crc != e.crc) return fail(e.name + ": CRC differs");
		// Flag bit 3 says a descriptor follows the data: signature, CRC, compressed size,
		// uncompressed size. With 4-byte sizes that is 16 bytes, with 8-byte sizes 24. The
		// signature is required here.
		if (e.flags & 8) {
			uint64_t d = data + consumed;
			int size = e.local_zip64 ? 8 : 4;
			if (d + 8 + 2 * size > b.size() || zr_le(b, d, 4) != 0x08074b50) return fail(e.name + ": no data descriptor");
			if (zr_le(b, d + 4, 4) != e.crc || zr_le(b, d + 8, size) != e.compressed ||
			    zr_le(b, d + 8 + size, size) != e.uncompressed) {
				return fail(e.name + ": data descriptor differs");
			}
		}
		z.entries.push_back(e);
	}
	if (at != directory + directory_size) return fail("central directory of another size than recorded");
	z.ok = true;
	return z;
}

// -- XML ---------------------------------------------------------------------

struct xml_node {
	std::string name;
	// In document order; the parser refuses a key that occurs twice.
	std::vector<std::pair<std::string, std::string>> attributes;
	std::vector<xml_node> children;
	// Text from before, between and after the children, joined into one string.
	std::string text;

	// The pointer leads into this node and lasts only while its attributes stay unchanged.
	const std::string *attribute(const std::string &key) const
	{
		for (const auto &a : attributes) {
			if (a.first == key) return &a.second;
		}
		return nullptr;
	}
	// The fallback is for a missing attribute only; one that is present but empty gives the empty
	// string.
	std::string get(const std::string &key, const std::string &otherwise = "") const
	{
		const std::string *v = attribute(key);
		return v ? *v : otherwise;
	}
	// Looks at direct children only. The pointers lead into `children`, so the tree must outlive
	// them and not be changed meanwhile.
	std::vector<const xml_node *> all(const std::string &child) const
	{
		std::vector<const xml_node *> found;
		for (const xml_node &c : children) {
			if (c.name == child) found.push_back(&c);
		}
		return found;
	}
	const xml_node *first(const std::string &child) const
	{
		for (const xml_node &c : children) {
			if (c.name == child) return &c;
		}
		return nullptr;
	}
};

// Recursive descent over `s` with `i` as the one shared cursor. The text is held by reference and
// must outlive the parser.
struct xml_parser {
	const std::string &s;
	size_t i = 0;
	std::string error;

	// Keeps the first error, the one nearest the cause. For an error found by decode the byte
	// given is the start of the value or text run, because the cursor moves on only after
	// decoding.
	bool failed(const std::string &why)
	{
		if (error.empty()) error = why + " at byte " + std::to_string(i);
		return false;
	}
	void blanks()
	{
		while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) i++;
	}
	// Appends to `out` rather than replacing it, which is how element joins the text runs around
	// its children.
	bool decode(const std::string &raw, std::string *out)
	{
		for (size_t k = 0; k < raw.size(); k++) {
			if (raw[k] == '<') return failed("'<' in text");
			if (raw[k] != '&') {
				out->push_back(raw[k]);
				continue;
			}
			size_t semi = raw.find(';', k);
			if (semi == std::string::npos) return failed("unterminated reference");
			std::string ref = raw.substr(k + 1, semi - k - 1);
			// The loop's own increment then steps past the semicolon.
			k = semi;
			if (ref == "amp") out->push_back('&');
			else if (ref == "lt") out->push_back('<');
			else if (ref == "gt") out->push_back('>');
			else if (ref == "quot") out->push_back('"');
			else if (ref == "apos") out->push_back('\'');
			else if (ref.size() > 1 && ref[0] == '#') {
				// Both "&#x41;" and "&#65;" give 'A'. Values from 0x80 up are refused because the
				// result is appended as a single byte.
				unsigned long c = ref[1] == 'x' ? strtoul(ref.c_str() + 2, nullptr, 16) : strtoul(ref.c_str() + 1, nullptr, 10);
				if (c >= 0x80) return failed("non-ASCII character reference");
				out->push_back((char)c);
			} else {
				return failed("unknown entity " + ref);
			}
		}
		return true;
	}
	// The colon counts as part of the name, so prefixes are not resolved: callers look for
	// "m:colorgroup" literally.
	bool name(std::string *out)
	{
		size_t start = i;
		while (i < s.size() && (isalnum((unsigned char)s[i]) || s[i] == ':' || s[i] == '_' || s[i] == '-' || s[i] == '.')) i++;
		if (i == start) return failed("expected a name");
		*out = s.substr(start, i - start);
		return true;
	}
	// Expects the cursor on '<' and leaves it just past the element's end, be that "/>" or the
	// closing tag.
	bool element(xml_node *node)
	{
		if (i >= s.size() || s[i] != '<') return failed("expected '<'");
		i++;
		if (!name(&node->name)) return false;
		for (;;) {
			blanks();
			if (i >= s.size()) return failed("unterminated tag");
			if (s[i] == '/') {
				if (i + 1 >= s.size() || s[i + 1] != '>') return failed("bad '/'");
				i += 2;
				return true;
			}
			if (s[i] == '>') {
				i++;
				break;
			}
			std::string key, value;
			if (!name(&key)) return false;
			blanks();
			if (i >= s.size() || s[i] != '=') return failed("expected '='");
			i++;
			blanks();
			if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return failed("expected a quote");
			char quote = s[i++];
			// Searches for the same quote that opened the value, so the other kind may appear
			// inside it.
			size_t close = s.find(quote, i);
			if (close == std::string::npos) return failed("unterminated attribute");
			if (!decode(s.substr(i, close - i), &value)) return false;
			i = close + 1;
			if (node->attribute(key)) return failed("attribute " + key + " twice");
			node->attributes.emplace_back(key, value);
		}
		for (;;) {
			size_t lt = s.find('<', i);
			if (lt == std::string::npos) return failed("unterminated element " + node->name);
			if (!decode(s.substr(i, lt - i), &node->text)) return false;
			i = lt;
			if (s.compare(i, 2, "</") == 0) {
				i += 2;
				std::string closing;
				if (!name(&closing)) return false;
				if (closing != node->name) return failed("</" + closing + "> closes <" + node->name + ">");
				blanks();
				if (i >= s.size() || s[i] != '>') return failed("expected '>'");
				i++;
				return true;
			}
			// The child is built in place and filled through a pointer; the recursion grows only
			// the child's own list, so the pointer holds. Comments, CDATA sections and processing
			// instructions end up here too and fail, as '!' and '?' cannot start a name.
			node->children.emplace_back();
			if (!element(&node->children.back())) return false;
		}
	}
	bool document(xml_node *root)
	{
		// The declaration is skipped without looking at its version or encoding.
		if (s.compare(0, 5, "<?xml") == 0) {
			size_t close = s.find("?>");
			if (close == std::string::npos) return failed("unterminated declaration");
			i = close + 2;
		}
		blanks();
		if (!element(root)) return false;
		blanks();
		if (i != s.size()) return failed("text after the root element");
		return true;
	}
};

// `error` is written only on failure, when `root` may be partly filled.
inline bool parse_xml(const std::string &text, xml_node *root, std::string *error)
{
	xml_parser p{text, 0, std::string()};
	if (p.document(root)) return true;
	*error = p.error;
	return false;
}

// -- 3MF ---------------------------------------------------------------------

struct tmf_read_triangle {
	uint32_t v[3];
	// -1 stands for an absent attribute here and in `p`; `p[1]` and `p[2]` can stay -1 even when
	// `pid` is set.
	int64_t pid = -1;
	int64_t p[3] = {-1, -1, -1};
};

struct tmf_read_object {
	uint32_t id = 0;
	std::string name;
	int64_t pid = -1, pindex = -1;
	std::vector<std::array<float, 3>> vertices;
	std::vector<tmf_read_triangle> triangles;
};

struct tmf_read_item {
	uint32_t object_id = 0;
	bool has_transform = false;
	// Three rows of three followed by the translation row; the default is the identity, used for
	// an item without a transform.
	double m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

struct tmf_read_base {
	std::string name;
	std::string color;
};

// A placed triangle: its corners through the item's transform.
struct tmf_placed_triangle {
	std::array<double, 3> c[3];
	std::string object;
};

struct tmf_read_model {
	bool ok = false;
	std::string error;
	zip_read zip;
	std::string unit;
	std::map<std::string, std::string> metadata;
	uint32_t basematerials_id = 0;
	std::vector<tmf_read_base> bases;
	// Colours as written in the file, by resource id.
	std::map<uint32_t, std::vector<std::string>> colorgroups;
	std::vector<tmf_read_object> objects;
	std::vector<tmf_read_item> items;

	const tmf_read_object *object(uint32_t id) const
	{
		for (const tmf_read_object &o : objects) {
			if (o.id == id) return &o;
		}
		return nullptr;
	}

	// Every triangle of the build, placed as 3MF places it: a vertex is a
	// row vector multiplied by the item's matrix from the left.
	std::vector<tmf_placed_triangle> placed() const
	{
		std::vector<tmf_placed_triangle> all;
		for (const tmf_read_item &item : items) {
			// Not null for a model from read_tmf, which refuses an item whose object it does not
			// know. An object named by two items is placed twice.
			const tmf_read_object *o = object(item.object_id);
			for (const tmf_read_triangle &t : o->triangles) {
				tmf_placed_triangle p;
				p.object = o->name;
				for (int c = 0; c < 3; c++) {
					const std::array<float, 3> &v = o->vertices[t.v[c]];
					const double *m = item.m;
					// With the identity and a last row of (10, 0, 5), the vertex (1, 2, 3) lands
					// at (11, 2, 8).
					for (int a = 0; a < 3; a++) p.c[c][a] = v[0] * m[a] + v[1] * m[3 + a] + v[2] * m[6 + a] + m[9 + a];
				}
				all.push_back(p);
			}
		}
		return all;
	}
};

// Checks the whole form before converting, since strtod alone would also take leading blanks,
// "inf" and hexadecimal. `out` is untouched on failure.
inline bool tmf_number(const std::string &text, double *out)
{
	// The number form of 3MF: an optional sign, digits with an optional
	// fraction, an optional exponent; no NaN, no infinity, no blanks.
	size_t k = 0;
	if (k < text.size() && (text[k] == '-' || text[k] == '+')) k++;
	size_t digits = 0;
	while (k < text.size() && isdigit((unsigned char)text[k])) k++, digits++;
	if (k < text.size() && text[k] == '.') {
		k++;
		while (k < text.size() && isdigit((unsigned char)text[k])) k++, digits++;
	}
	// Digits on both sides of the point are counted together, so "5." and ".5" pass while "." does
	// not.
	if (digits == 0) return false;
	if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
		k++;
		if (k < text.size() && (text[k] == '-' || text[k] == '+')) k++;
		size_t exponent = 0;
		while (k < text.size() && isdigit((unsigned char)text[k])) k++, exponent++;
		if (exponent == 0) return false;
	}
	if (k != text.size()) return false;
	*out = strtod(text.c_str(), nullptr);
	return true;
}

// Follows the package the way a consumer does: content types, then relationships, then the model
// part they lead to. The first broken rule ends the read.
inline tmf_read_model read_tmf(const std::vector<uint8_t> &bytes)
{
	tmf_read_model m;
	auto fail = [&](const std::string &why) {
		m.ok = false;
		m.error = why;
		return m;
	};
	m.zip = read_zip(bytes);
	if (!m.zip.ok) return fail("zip: " + m.zip.error);
	// Points into `m.zip.entries`, which must not change while the map is in use. If a name occurs
	// twice, the later entry wins.
	std::map<std::string, const zip_read_entry *> parts;
	for (const zip_read_entry &e : m.zip.entries) parts[e.name] = &e;
	if (!parts.count("[Content_Types].xml") || !parts.count("_rels/.rels")) return fail("no content types or relationships");

	xml_node types, rels, model;
	std::string error;
	if (!parse_xml(parts["[Content_Types].xml"]->data, &types, &error)) return fail("content types: " + error);
	if (types.name != "Types" || types.get("xmlns") != "http://schemas.openxmlformats.org/package/2006/content-types")
		return fail("content types: no Types root");
	// Only Default entries are used. Looking up an unknown extension gives an empty string, which
	// then fails the comparison.
	std::map<std::string, std::string> by_extension;
	for (const xml_node *d : types.all("Default")) by_extension[d->get("Extension")] = d->get("ContentType");
	if (by_extension["rels"] != "application/vnd.openxmlformats-package.relationships+xml") return fail("no rels content type");
	if (!parse_xml(parts["_rels/.rels"]->data, &rels, &error)) return fail("rels: " + error);
	std::string target;
	for (const xml_node *r : rels.all("Relationship")) {
		if (r->get("Type") == "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel") target = r->get("Target");
	}
	if (target.empty() || target[0] != '/') return fail("no StartPart relationship");
	// Part names start with a slash but ZIP names do not: "/3D/a.model" is looked up as
	// "3D/a.model", and its content type under "model".
	std::string model_part = target.substr(1);
	if (!parts.count(model_part)) return fail("no part " + model_part);
	size_t dot = model_part.rfind('.');
	if (by_extension[model_part.substr(dot + 1)] != "application/vnd.ms-package.3dmanufacturing-3dmodel+xml")
		return fail("no model content type");
	if (!parse_xml(parts[model_part]->data, &model, &error)) return fail("model: " + error);
	if (model.name != "model" || model.get("xmlns") != "http://schemas.microsoft.com/3dmanufacturing/core/2015/02")
		return fail("model: no core model root");
	m.unit = model.get("unit", "millimeter");
	for (const xml_node *meta : model.all("metadata")) m.metadata[meta->get("name")] = meta->text;

	const xml_node *resources = model.first("resources");
	const xml_node *build = model.first("build");
	if (!resources || !build) return fail("model: no resources or build");
	auto number = [&](const xml_node *n, const char *key, double *out) {
		return n->attribute(key) && tmf_number(*n->attribute(key), out);
	};
	// Accepts digits only, so a value that was read can never be mistaken for the -1 that marks an
	// absent one.
	auto whole = [&](const xml_node *n, const char *key, int64_t *out) {
		const std::string *t = n->attribute(key);
		if (!t || t->empty() || t->find_first_not_of("0123456789") != std::string::npos) return false;
		*out = strtoll(t->c_str(), nullptr, 10);
		return true;
	};
	// Filled while walking the resources in order, so a property group must come before the
	// objects that refer to it.
	std::map<int64_t, size_t> property_counts; // resource id -> entries
	for (const xml_node &r : resources->children) {
		int64_t id = 0;
		if (!whole(&r, "id", &id)) return fail("resource " + r.name + " without an id");
		if (r.name == "basematerials") {
			m.basematerials_id = (uint32_t)id;
			for (const xml_node *b : r.all("base")) m.bases.push_back(tmf_read_base{b->get("name"), b->get("displaycolor")});
			property_counts[id] = m.bases.size();
		} else if (r.name == "m:colorgroup") {
			for (const xml_node *c : r.all("m:color")) m.colorgroups[(uint32_t)id].push_back(c->get("color"));
			// The lookup also creates the group when it has no colours, leaving it known with a
			// count of 0.
			property_counts[id] = m.colorgroups[(uint32_t)id].size();
		} else if (r.name == "object") {
			tmf_read_object o;
			o.id = (uint32_t)id;
			o.name = r.get("name");
			if (r.get("type", "model") != "model") return fail("object of another type");
			// An object with a pid needs a pindex as well; a pindex alone is ignored.
			if (r.attribute("pid") && (!whole(&r, "pid", &o.pid) || !whole(&r, "pindex", &o.pindex)))
				return fail("object " + o.name + ": bad pid");
			if (o.pid >= 0 && (!property_counts.count(o.pid) || (size_t)o.pindex >= property_counts[o.pid]))
				return fail("object " + o.name + ": property outside its group");
			const xml_node *mesh = r.first("mesh");
			if (!mesh || !mesh->first("vertices") || !mesh->first("triangles")) return fail("object " + o.name + ": no mesh");
			for (const xml_node *v : mesh->first("vertices")->all("vertex")) {
				double x, y, z;
				if (!number(v, "x", &x) || !number(v, "y", &y) || !number(v, "z", &z)) return fail("bad vertex in " + o.name);
				o.vertices.push_back({(float)x, (float)y, (float)z});
			}
			for (const xml_node *t : mesh->first("triangles")->all("triangle")) {
				tmf_read_triangle tri;
				for (int c = 0; c < 3; c++) {
					int64_t v = 0;
					// Compared before the narrowing to 32 bits, so a large index cannot wrap into
					// range. In an object with 8 vertices, 7 passes and 8 fails.
					if (!whole(t, c == 0 ? "v1" : c == 1 ? "v2" : "v3", &v) || (size_t)v >= o.vertices.size())
						return fail("bad triangle in " + o.name);
					tri.v[c] = (uint32_t)v;
				}
				// Compares indices, not positions: two vertices at the same place count as
				// different.
				if (tri.v[0] == tri.v[1] || tri.v[1] == tri.v[2] || tri.v[0] == tri.v[2]) return fail("triangle repeats a vertex in " + o.name);
				if (t->attribute("pid")) {
					if (!whole(t, "pid", &tri.pid) || !property_counts.count(tri.pid)) return fail("bad triangle pid in " + o.name);
					for (int c = 0; c < 3; c++) {
						const char *key = c == 0 ? "p1" : c == 1 ? "p2" : "p3";
						// A missing key leaves -1 in place; only p1 is demanded, by the check
						// after this loop.
						if (t->attribute(key) && (!whole(t, key, &tri.p[c]) || (size_t)tri.p[c] >= property_counts[tri.pid]))
							return fail("bad triangle property in " + o.name);
					}
					if (tri.p[0] < 0) return fail("triangle pid without p1 in " + o.name);
					if (o.pid < 0) return fail("triangle properties in an object without one: " + o.name);
				}
				o.triangles.push_back(tri);
			}
			m.objects.push_back(std::move(o));
		} else {
			// Strict on purpose of the checks above: a resource kind that is not handled here
			// fails the read instead of being skipped.
			return fail("unknown resource " + r.name);
		}
	}
	for (const xml_node *i : build->all("item")) {
		tmf_read_item item;
		int64_t id = 0;
		if (!whole(i, "objectid", &id) || !m.object((uint32_t)id)) return fail("item of no object");
		item.object_id = (uint32_t)id;
		if (const std::string *t = i->attribute("transform")) {
			item.has_transform = true;
			size_t at = 0;
			for (int k = 0; k < 12; k++) {
				size_t space = t->find(' ', at);
				std::string part = t->substr(at, space == std::string::npos ? std::string::npos : space - at);
				if (!tmf_number(part, &item.m[k])) return fail("bad transform " + *t);
				at = space == std::string::npos ? t->size() : space + 1;
				// Every number but the last must be followed by a space, and the last must not be.
				// Eleven numbers fail at k = 10, thirteen at k = 11, and a doubled space gives an
				// empty part that tmf_number refuses.
				if ((k < 11) != (space != std::string::npos)) return fail("transform of another length: " + *t);
			}
		}
		m.items.push_back(item);
	}
	// Set only here, after the last check, so `ok` vouches for the whole package.
	m.ok = true;
	return m;
}

} // namespace tessaro_test
