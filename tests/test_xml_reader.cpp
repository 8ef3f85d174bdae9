// The streaming XML reader: the events of a document are the same however
// its input is cut into pieces and whether it is UTF-8 or UTF-16, and each
// kind of malformed or hostile document fails with "Invalid XML" naming the
// line and the cause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvo/threemf/xml_reader.h"

namespace {

// Hands out the document `piece` bytes at a time.
struct PieceSource {
	std::string data;
	size_t pos = 0;
	// The default is 1 MiB, so a shorter document is offered whole on the first read; tests pass a
	// smaller piece to force cuts.
	size_t piece = 1 << 20;
	// Once the data is used up the count is zero and the call still returns true, so the end of
	// input shows as an empty read and not as a failure.
	static bool read(void *user, char *dst, size_t capacity, size_t *got)
	{
		PieceSource *s = (PieceSource *)user;
		// The least of the room offered, the piece size and what is left. `pos` only grows by `n`,
		// so it cannot pass the end and the subtraction cannot wrap.
		size_t n = std::min({capacity, s->piece, s->data.size() - s->pos});
		memcpy(dst, s->data.data() + s->pos, n);
		s->pos += n;
		*got = n;
		return true;
	}
};

// Holds copies, so a result outlives the reader and the allocator it came from. After a failure
// `events` keeps whatever was read before it.
struct Parsed {
	bool ok = false;
	std::string events; // one line an event: "<name a=v ...>" or "</name>"
	std::string message, detail;
};

// Every event of the document, with the namespace of each element's prefix
// (or of the default namespace) after it.
Parsed parse(const std::string &doc, size_t piece = 1 << 20)
{
	orvo_error error = {};
	orvoi_allocator ator = {};
	orvo_allocator_settings settings = {};
	orvoi_init_allocator(&ator, &error, &settings, "temp");
	PieceSource src;
	src.data = doc;
	src.piece = piece;
	orvoi_xml_reader x;
	orvoi_xml_init(&x, &ator, &error, &PieceSource::read, &src, "doc.xml");
	Parsed p;
	for (;;) {
		orvoi_xml_event ev;
		// A false return leaves `ok` false; the reason is taken from `error` after the loop.
		if (!orvoi_xml_next(&x, &ev)) break;
		if (ev == ORVOI_XML_DONE) {
			p.ok = true;
			break;
		}
		std::string name(x.name, x.name_length);
		// An end event is written with its name alone. An empty element such as `<after/>` gives a
		// start and then an end, so it takes two lines.
		if (ev == ORVOI_XML_END) {
			p.events += "</" + name + ">\n";
			continue;
		}
		p.events += "<" + name;
		for (size_t i = 0; i < x.num_attributes; i++) {
			p.events += " " + std::string(x.attributes[i].name, x.attributes[i].name_length) + "=" +
			            std::string(x.attributes[i].value, x.attributes[i].value_length);
		}
		// A name without a colon looks up the empty prefix, which stands for the default
		// namespace. Where the lookup finds nothing, no braces are written.
		size_t colon = name.find(':');
		std::string prefix = colon == std::string::npos ? "" : name.substr(0, colon);
		const char *uri = nullptr;
		size_t uri_length = 0;
		if (orvoi_xml_namespace(&x, prefix.data(), prefix.size(), &uri, &uri_length)) {
			p.events += " {" + std::string(uri, uri_length) + "}";
		}
		p.events += ">\n";
	}
	// The message pointer may be null when nothing failed, and a std::string cannot be built from
	// null.
	p.message = error.message.data ? error.message.data : "";
	p.detail = std::string(error.detail, error.detail_length);
	// The reader goes before the allocator it was set up with, since retiring the allocator ends
	// its use.
	orvoi_xml_free(&x);
	orvoi_retire_allocator(&ator);
	return p;
}

// Mixes what yields no event (declaration, comment, instruction, text, CDATA) with both quote
// styles, spaces around `=`, a tab between attributes, and named, decimal and hexadecimal
// references.
const char *k_doc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!-- a comment with <tags> & 'quotes' -->\n"
    "<model xmlns=\"urn:core\" xmlns:m=\"urn:material\" unit='inch'>\n"
    "  <?pi some instruction ?>\n"
    "  <m:color color=\"#FF0000\" name=\"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; &#65;&#x42;&#x20AC;\"/>\n"
    "  <metadata name=\"Title\">text with > and <![CDATA[ <not a tag/> ]]> inside</metadata>\n"
    "  <inner xmlns=\"urn:other\"><deep a = \"1\"\tb=\"2\" /></inner>\n"
    "  <after/>\n"
    "</model>\n";

// References arrive decoded: `&#65;&#x42;&#x20AC;` becomes A, B and the bytes E2 82 AC. `<after>`
// is back in urn:core because the default namespace set on `<inner>` ends with that element.
const char *k_events =
    "<model xmlns=urn:core xmlns:m=urn:material unit=inch {urn:core}>\n"
    "<m:color color=#FF0000 name=a <b> & \"c\" 'd' AB\xE2\x82\xAC {urn:material}>\n"
    "</m:color>\n"
    "<metadata name=Title {urn:core}>\n"
    "</metadata>\n"
    "<inner xmlns=urn:other {urn:other}>\n"
    "<deep a=1 b=2 {urn:other}>\n"
    "</deep>\n"
    "</inner>\n"
    "<after {urn:core}>\n"
    "</after>\n"
    "</model>\n";

TEST(XmlReader, EventsDoNotDependOnHowTheInputIsCut)
{
	// A piece of 1 cuts between every two bytes, so names, references and markers are all split;
	// the last size hands over the document in one read.
	for (size_t piece : {(size_t)1, (size_t)2, (size_t)3, (size_t)17, (size_t)1 << 20}) {
		Parsed p = parse(k_doc, piece);
		ASSERT_TRUE(p.ok) << "piece " << piece << ": " << p.detail;
		EXPECT_EQ(p.events, k_events) << "piece " << piece;
	}
}

// Expects well-formed UTF-8: the continuation bytes are read without checking that they are there.
std::string utf16(const std::string &utf8, bool big_endian, bool bom)
{
	std::string out;
	auto unit = [&](uint32_t u) {
		char hi = (char)(u >> 8), lo = (char)(u & 0xFF);
		out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
	};
	// The mark goes through `unit` like the text, so its bytes follow the chosen order.
	if (bom) unit(0xFEFF);
	for (size_t i = 0; i < utf8.size();) {
		unsigned char c = (unsigned char)utf8[i];
		uint32_t cp;
		size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
		// Keeps the payload bits of the lead byte; each continuation byte then adds six. F0 9F 98
		// 80 gives 0x1F600.
		cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
		for (size_t k = 1; k < n; k++) cp = cp << 6 | ((unsigned char)utf8[i + k] & 0x3F);
		i += n;
		if (cp >= 0x10000) {
			// Past the basic plane the code point becomes two units. For 0x1F600 the offset is
			// 0xF600: its top bits, 0x3D, give D83D and its low ten, 0x200, give DE00.
			unit(0xD800 + ((cp - 0x10000) >> 10));
			unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
		} else {
			unit(cp);
		}
	}
	return out;
}

TEST(XmlReader, Utf16InEitherByteOrderGivesTheSameEvents)
{
	std::string doc = k_doc;
	// The declared encoding has to agree with the bytes. The first "UTF-8" in the document is the
	// one in the declaration.
	doc.replace(doc.find("UTF-8"), 5, "UTF-16");
	// A character beyond the basic plane, as a surrogate pair.
	std::string with_pair = doc;
	with_pair.replace(with_pair.find("Title"), 5, "T\xF0\x9F\x98\x80");
	std::string expected_pair = k_events;
	// The expected text stays UTF-8, as names and values come out in UTF-8 whatever the input was.
	expected_pair.replace(expected_pair.find("Title"), 5, "T\xF0\x9F\x98\x80");
	for (bool big : {false, true}) {
		for (bool bom : {false, true}) {
			// The odd sizes 1 and 5 make cuts fall inside a two-byte unit as well as between the
			// halves of a surrogate pair.
			for (size_t piece : {(size_t)1, (size_t)5, (size_t)1 << 20}) {
				SCOPED_TRACE(std::string(big ? "big" : "little") + "-endian" + (bom ? " with BOM" : "") + ", piece " +
				             std::to_string(piece));
				Parsed p = parse(utf16(doc, big, bom), piece);
				ASSERT_TRUE(p.ok) << p.detail;
				EXPECT_EQ(p.events, k_events);
				Parsed q = parse(utf16(with_pair, big, bom), piece);
				ASSERT_TRUE(q.ok) << q.detail;
				EXPECT_EQ(q.events, expected_pair);
			}
		}
	}
	// A UTF-8 byte order mark adds no event and does not count as text before the root.
	Parsed bom8 = parse("\xEF\xBB\xBF" + std::string(k_doc));
	ASSERT_TRUE(bom8.ok) << bom8.detail;
	EXPECT_EQ(bom8.events, k_events);
}

TEST(XmlReader, MalformedDocumentsFailNamingLineAndCause)
{
	struct Case {
		const char *doc;
		const char *detail; // expected after "doc.xml, "
	};
	const Case cases[] = {
	    {"<!DOCTYPE model [<!ENTITY a \"aaaa\">]><model/>", "line 1: a document type declaration (DTDs are not allowed)"},
	    {"<model>\n<a></b>\n</model>", "line 2: </b> ends <a>"},
	    {"<model>\n\n<c x=\"1\" x=\"2\"/></model>", "line 3: <c> carries the attribute 'x' twice"},
	    {"<model a=1/>", "line 1: the value of 'a' is not quoted"},
	    {"<model a=\"&foo;\"/>", "line 1: an unknown entity '&foo;'"},
	    {"<model a=\"&#0;\"/>", "line 1: a character reference to no character"},
	    {"<model a=\"1\"b=\"2\"/>", "line 1: no space before an attribute of <model>"},
	    {"<model a=\"<\"/>", "line 1: a '<' in the value of 'a'"},
	    {"<model/><model/>", "line 1: a second root element <model>"},
	    {"<model/>text", "line 1: text outside the root element"},
	    {"<model>\n<a>", "line 2: the document ends inside an element"},
	    {"<model><a b=\"1", "line 1: the document ends inside a tag"},
	    {"", "line 1: no root element"},
	    {"  \n", "line 2: no root element"},
	    {"\xEF\xBB  \xBF<model/>", "line 1: the text does not start with markup (not UTF-8 or UTF-16 XML)"},
	    {"<?xml version=\"1.0\" encoding=\"UTF-32\"?><model/>",
	     "line 1: encoding 'UTF-32' (only UTF-8 and UTF-16 are read)"},
	    {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><model/>",
	     "line 1: encoding 'UTF-16' (only UTF-8 and UTF-16 are read)"},
	    {"<model/>\n<?xml version=\"1.0\"?>", "line 2: an XML declaration that is not at the start"},
	    {"<model><![CDATA[ unterminated", "line 1: the document ends inside a tag"},
	    {"<model></model></model>", "line 1: an end tag </model> with no element open"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.doc);
		// Both sizes must give the same line and cause, so a cut may not shift the line count or
		// change which fault is reported.
		for (size_t piece : {(size_t)1, (size_t)1 << 20}) {
			Parsed p = parse(c.doc, piece);
			EXPECT_FALSE(p.ok);
			EXPECT_EQ(p.message, "Invalid XML");
			// Compares the whole detail, so rewording a reason in the reader means changing the
			// table too.
			EXPECT_EQ(p.detail, std::string("doc.xml, ") + c.detail) << "piece " << piece;
		}
	}
}

TEST(XmlReader, NestingIsLimited)
{
	std::string ok_doc, deep_doc;
	for (uint32_t i = 0; i < ORVOI_XML_MAX_DEPTH; i++) ok_doc += "<a>";
	for (uint32_t i = 0; i < ORVOI_XML_MAX_DEPTH; i++) ok_doc += "</a>";
	EXPECT_TRUE(parse(ok_doc).ok);
	// One level more than the document that passed. The tags are left open, so the check on the
	// detail is what tells the depth limit from an unfinished document. The 256 there is written
	// out and must follow ORVOI_XML_MAX_DEPTH.
	for (uint32_t i = 0; i <= ORVOI_XML_MAX_DEPTH; i++) deep_doc += "<a>";
	Parsed p = parse(deep_doc);
	EXPECT_FALSE(p.ok);
	EXPECT_NE(p.detail.find("elements nested deeper than 256"), std::string::npos) << p.detail;
}

// A tag longer than the first window grows it; a value far longer than
// any tag needs still reads whole.
TEST(XmlReader, LongTagsGrowTheWindow)
{
	// The value alone is 256 pieces of 4096 bytes, so the single tag spans at least 257 reads. No
	// namespace is declared, so the expected events carry no braces.
	std::string value(1 << 20, 'v');
	Parsed p = parse("<model a=\"" + value + "\"/>", 4096);
	ASSERT_TRUE(p.ok) << p.detail;
	EXPECT_EQ(p.events, "<model a=" + value + ">\n</model>\n");
}

} // namespace
