// The ASCII FBX reader: tokens, values, arrays in both layouts, Base64
// content, the version sources, the depth limit, agreement with the binary
// reader on the same content, bad input, and the ASCII files of the corpus.

#include "corpus_manifest.h"
#include "fbx_test_context.h"
#include "fbx_tree_dump.h"
#include "fbx_writer.h"

#include "orvo/fbx/ascii_tokenizer.h"
#include "orvo/orvo.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using fbxw::Bytes;
using fbxw::node;
using fbxw::Node;
using fbxw::Value;
using fbxt::child;
using fbxt::dump_node;
using fbxt::dump_tree;
using fbxt::top;

namespace {

// -- Helpers ------------------------------------------------------------------

Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

const std::string header = "; FBX 7.4.0 project file\n";

template <typename T> std::vector<T> elements(const orvoi_value_array *arr)
{
	const T *data = (const T *)arr->data;
	return std::vector<T>(data, data + arr->count);
}

// The "Vertices" array of a one-geometry file whose geometry body is `body`.
std::string geometry_file(const std::string &body)
{
	return header + "Objects:  {\n\tGeometry: 1, \"Geometry::Cube\", \"Mesh\" {\n" + body + "\n\t}\n}\n";
}

orvoi_node *geometry_child(fbxt::ParseContext &pc, const char *name)
{
	return child(child(top(pc, "Objects"), pc, "Geometry"), pc, name);
}

// -- An ASCII encoder for the writer's node trees ------------------------------

void put_scalar(std::string &out, const Value &v)
{
	char num[64];
	auto get = [&](auto x) {
		memcpy(&x, v.payload.data(), sizeof(x));
		return x;
	};
	switch (v.code) {
	case 'I': out += std::to_string(get(int32_t())); break;
	case 'L': out += std::to_string(get(int64_t())); break;
	case 'D':
		snprintf(num, sizeof(num), "%.17g", get(double()));
		out += num;
		break;
	case 'S': {
		out += '"';
		for (unsigned char c : v.payload) {
			if (c == '"') out += "&quot;";
			else out += (char)c;
		}
		out += '"';
		break;
	}
	default: ADD_FAILURE() << "no ASCII form for code " << v.code;
	}
}

void put_array(std::string &out, const Value &v, const std::string &indent)
{
	out += "*" + std::to_string(v.count) + " {\n" + indent + "\ta: ";
	char num[64];
	for (size_t i = 0; i < v.count; i++) {
		if (i) out += ",";
		const unsigned char *p = v.payload.data() + i * v.elem_size;
		if (v.code == 'd') {
			double x;
			memcpy(&x, p, 8);
			snprintf(num, sizeof(num), "%.17g", x);
			out += num;
		} else if (v.code == 'i') {
			int32_t x;
			memcpy(&x, p, 4);
			out += std::to_string(x);
		} else {
			ADD_FAILURE() << "no ASCII form for array code " << v.code;
		}
	}
	out += "\n" + indent + "} ";
}

void put_node(std::string &out, const Node &n, const std::string &indent)
{
	out += indent + n.name + ": ";
	for (size_t i = 0; i < n.values.size(); i++) {
		if (i) out += ", ";
		if (n.values[i].is_array) put_array(out, n.values[i], indent);
		else put_scalar(out, n.values[i]);
	}
	if (!n.children.empty()) {
		out += " {\n";
		for (const Node &c : n.children) put_node(out, c, indent + "\t");
		out += indent + "}";
	}
	out += "\n";
}

std::string write_ascii(const std::vector<Node> &top_nodes)
{
	std::string out = header;
	for (const Node &n : top_nodes) put_node(out, n, "");
	return out;
}

// -- Agreement with the binary reader -----------------------------------------

TEST(FbxAscii, SameTreeAsTheBinaryEncoding)
{
	std::vector<Node> doc = {
	    node("FBXHeaderExtension", {}, {node("FBXHeaderVersion", {fbxw::I(1003)}), node("FBXVersion", {fbxw::I(7400)})}),
	    node("Creator", {fbxw::S("a \"quoted\" creator")}),
	    node("Objects", {},
	         {node("Geometry", {fbxw::L(1234567890123LL), fbxw::S("Geometry::Cube"), fbxw::S("Mesh")},
	               {node("Vertices", {fbxw::array<double>('d', {-1.5, 0.1, 1e-300, 3.0, -0.0, 123456789.123})}),
	                node("PolygonVertexIndex", {fbxw::array<int32_t>('i', {0, 1, 2, -4, 2147483647, -2147483647})}),
	                node("Properties70", {},
	                     {node("P", {fbxw::S("Lcl Translation"), fbxw::S("Lcl Translation"), fbxw::S(""), fbxw::S("A"),
	                                 fbxw::D(0.25), fbxw::D(-7), fbxw::D(1e10)})}),
	                node("Empty")})}),
	    node("Connections", {}, {node("C", {fbxw::S("OO"), fbxw::L(1234567890123LL), fbxw::L(0)})}),
	};
	std::string ascii = write_ascii(doc);
	Bytes binary = fbxw::write_binary(doc);

	fbxt::ParseContext pa(text_bytes(ascii));
	fbxt::ParseContext pb(binary);
	ASSERT_TRUE(pa.parse_all()) << pa.error_message() << "\n" << ascii;
	ASSERT_TRUE(pb.parse_all()) << pb.error_message();
	EXPECT_TRUE(pa.ctx()->fbx.from_ascii);
	EXPECT_EQ(pa.ctx()->fbx.version, 7400u);
	EXPECT_TRUE(pa.ctx()->fbx.version_known);
	std::string ta = dump_tree(pa), tb = dump_tree(pb);
	EXPECT_EQ(ta, tb);
	EXPECT_NE(ta.find("Vertices kinds=3 array d x6"), std::string::npos) << ta;
}

// The two array layouts, and the fast path against token-by-token reading.
TEST(FbxAscii, ArrayLayoutsGiveTheSameElements)
{
	const std::vector<double> expected = {0.5, -1.25, 3, 1e-5, -0.0, 7.75e20};
	std::string v7 = geometry_file("\t\tVertices: *6 {\n\t\t\ta: 0.5,-1.25,3,1e-5,-0,7.75e20\n\t\t}");
	std::string v6 = geometry_file("\t\tVertices: 0.5,-1.25,\n\t\t\t3,1e-5\n\t\t\t,-0,\n7.75e20");
	// A count that differs from what follows is not checked.
	std::string miscount = geometry_file("\t\tVertices: *2 {\n\t\t\ta: 0.5,-1.25,3,1e-5,-0,7.75e20\n\t\t}");
	for (const std::string &text : {v7, v6, miscount}) {
		fbxt::ParseContext pc(text_bytes(text));
		ASSERT_TRUE(pc.parse_all()) << pc.error_message() << "\n" << text;
		orvoi_node *n = geometry_child(pc, "Vertices");
		ASSERT_NE(n, nullptr);
		ASSERT_EQ(n->value_kinds, ORVOI_VALUE_ARRAY);
		ASSERT_EQ(n->array->type, 'd');
		std::vector<double> got = elements<double>(n->array);
		ASSERT_EQ(got.size(), expected.size()) << text;
		for (size_t i = 0; i < got.size(); i++) {
			EXPECT_EQ(got[i], expected[i]) << i;
			EXPECT_EQ(signbit(got[i]), signbit(expected[i])) << i;
		}
	}

	// Long runs: far more than the fast path's margin, ints and reals, with
	// elements the fast path must hand back to the tokenizer.
	std::string ints, reals;
	std::vector<int32_t> want_ints;
	std::vector<double> want_reals;
	for (int i = 0; i < 3000; i++) {
		int32_t v = (i * 7919) % 100003 - 50000;
		want_ints.push_back(v);
		ints += (i ? "," : "") + std::to_string(v) + (i % 17 == 0 ? "\n" : "");
		double r = v / 64.0;
		want_reals.push_back(r);
		char num[64];
		snprintf(num, sizeof(num), i % 5 == 0 ? "%.17g" : "%.12e", r);
		reals += (i ? " , " : "") + std::string(num);
	}
	reals += ",1.#INF";
	want_reals.push_back(INFINITY);
	std::string big = geometry_file("Vertices: *3001 {\na: " + reals + "\n}\nPolygonVertexIndex: *3000 {\na: " + ints + "\n}");
	for (size_t buffer : {(size_t)0, (size_t)64, (size_t)100}) {
		orvo_load_options opts = {};
		opts.read_buffer_bytes = buffer;
		fbxt::ParseContext pc(text_bytes(big), &opts);
		ASSERT_TRUE(pc.parse_all()) << pc.error_message();
		orvoi_node *v = geometry_child(pc, "Vertices");
		orvoi_node *p = geometry_child(pc, "PolygonVertexIndex");
		ASSERT_TRUE(v && p);
		EXPECT_EQ(elements<double>(v->array), want_reals);
		EXPECT_EQ(elements<int32_t>(p->array), want_ints);
	}
}

// The fast path converts elements in groups: an element it must hand back
// to the tokenizer may sit anywhere in a group, at its first or last place
// or right after a full one, and every element around it keeps its place.
TEST(FbxAscii, HandedBackElementAnywhereInALongRun)
{
	std::vector<size_t> places = {0, 1, 2, 599};
	for (size_t i = 250; i <= 262; i++) places.push_back(i);
	for (size_t i = 506; i <= 518; i++) places.push_back(i);
	for (size_t special : places) {
		std::string reals, ints;
		std::vector<double> want_reals;
		std::vector<int32_t> want_ints;
		for (size_t i = 0; i < 600; i++) {
			double r = ((double)i - 300.0) * 0.3125 + 1e-9 * (double)i;
			char num[64];
			snprintf(num, sizeof(num), "%.17g", r);
			std::string text = num;
			if (i == special) {
				text = "-1.#INF";
				r = -INFINITY;
			}
			want_reals.push_back(r);
			reals += (i ? "," : "") + text;
			int32_t n = ((int32_t)i - 300) * 7919;
			want_ints.push_back(n);
			// A line break before the comma, which the fast path passes over.
			ints += (i ? "," : "") + std::to_string(n) + (i == special ? "\n" : "");
		}
		std::string file = geometry_file("Vertices: *600 {\na: " + reals + "\n}\nEdges: *600 {\na: " + ints + "\n}");
		for (size_t buffer : {(size_t)0, (size_t)100}) {
			orvo_load_options opts = {};
			opts.read_buffer_bytes = buffer;
			fbxt::ParseContext pc(text_bytes(file), &opts);
			ASSERT_TRUE(pc.parse_all()) << pc.error_message();
			orvoi_node *v = geometry_child(pc, "Vertices");
			orvoi_node *e = geometry_child(pc, "Edges");
			ASSERT_TRUE(v && e);
			EXPECT_EQ(elements<double>(v->array), want_reals) << "special at " << special << ", buffer " << buffer;
			EXPECT_EQ(elements<int32_t>(e->array), want_ints) << "special at " << special << ", buffer " << buffer;
		}
	}
}

// A declared count is a promise the reader may use to size the array up
// front, but never the truth: the elements present are what is kept,
// whether the count is too small (the array outgrows its storage, possibly
// in the middle of a run the fast path converts), too large, absurd, or
// exact. A handed-back element sits right where a too-small count runs out.
TEST(FbxAscii, DeclaredCountNeverDecidesTheElements)
{
	const size_t present = 600;
	struct Case {
		const char *what;
		std::string declared;
	};
	const Case cases[] = {
	    {"exact", "600"},
	    {"one", "1"},
	    {"runs out inside a group", "300"},
	    {"runs out at a group's end", "256"},
	    {"one short", "599"},
	    {"one over", "601"},
	    {"larger than the elements", "5000"},
	    {"larger than the input could hold", "100000000"},
	    {"beyond 64 bits of elements", "2305843009213693952"},
	    {"zero", "0"},
	};
	for (const Case &c : cases) {
		std::string reals, ints;
		std::vector<double> want_reals;
		std::vector<int64_t> want_ints;
		unsigned long long declared = strtoull(c.declared.c_str(), nullptr, 10);
		size_t special = declared > 0 && declared < present ? (size_t)declared : present - 1;
		for (size_t i = 0; i < present; i++) {
			double r = ((double)i - 250.0) * 0.375;
			char num[64];
			snprintf(num, sizeof(num), "%.17g", r);
			std::string text = num;
			if (i == special) {
				text = "1.#INF";
				r = INFINITY;
			}
			want_reals.push_back(r);
			reals += (i ? "," : "") + text;
			int64_t n = ((int64_t)i - 250) * 1000003;
			want_ints.push_back(n);
			ints += (i ? "," : "") + std::to_string(n) + (i == special ? " \n" : "");
		}
		std::string file = geometry_file("Vertices: *" + c.declared + " {\na: " + reals + "\n}\nEdges: *" +
		                                 c.declared + " {\na: " + ints + "\n}\nNormals: *" + c.declared +
		                                 " {\na: 1.5\n}");
		for (size_t buffer : {(size_t)0, (size_t)64, (size_t)100}) {
			SCOPED_TRACE(std::string(c.what) + ", buffer " + std::to_string(buffer));
			orvo_load_options opts = {};
			opts.read_buffer_bytes = buffer;
			fbxt::ParseContext pc(text_bytes(file), &opts);
			ASSERT_TRUE(pc.parse_all()) << pc.error_message();
			orvoi_node *v = geometry_child(pc, "Vertices");
			orvoi_node *e = geometry_child(pc, "Edges");
			orvoi_node *n = geometry_child(pc, "Normals");
			ASSERT_TRUE(v && e && n);
			EXPECT_EQ(elements<double>(v->array), want_reals);
			// Edges are 32-bit: the 64-bit texts keep their low bits.
			std::vector<int32_t> want_edges;
			for (int64_t x : want_ints) want_edges.push_back((int32_t)(uint32_t)((uint64_t)x & 0xFFFFFFFFu));
			EXPECT_EQ(elements<int32_t>(e->array), want_edges);
			EXPECT_EQ(elements<double>(n->array), std::vector<double>{1.5});
		}
	}
}

// An array whose count is exact ends with its last element at every place
// of the read window: the last number, its closing brace and what follows
// are read right whichever of them a refill cuts.
TEST(FbxAscii, ExactCountWithTheLastElementAtEveryWindowPlace)
{
	std::string ints, reals;
	std::vector<int32_t> want_ints;
	std::vector<double> want_reals;
	for (int i = 0; i < 300; i++) {
		want_ints.push_back(i * 37 - 4000);
		ints += (i ? "," : "") + std::to_string(i * 37 - 4000);
		want_reals.push_back(i * 0.25 - 20);
		char num[32];
		snprintf(num, sizeof(num), "%g", i * 0.25 - 20);
		reals += (i ? "," : "") + std::string(num);
	}
	std::string file = geometry_file("PolygonVertexIndex: *300 {\na: " + ints + "\n}\nVertices: *300 {\na: " + reals +
	                                 "}\nAfter: 7");
	for (size_t buffer = 64; buffer <= 160; buffer++) {
		orvo_load_options opts = {};
		opts.read_buffer_bytes = buffer;
		fbxt::ParseContext pc(text_bytes(file), &opts);
		ASSERT_TRUE(pc.parse_all()) << pc.error_message() << ", buffer " << buffer;
		orvoi_node *p = geometry_child(pc, "PolygonVertexIndex");
		orvoi_node *v = geometry_child(pc, "Vertices");
		orvoi_node *after = geometry_child(pc, "After");
		ASSERT_TRUE(p && v && after);
		EXPECT_EQ(elements<int32_t>(p->array), want_ints) << "buffer " << buffer;
		EXPECT_EQ(elements<double>(v->array), want_reals) << "buffer " << buffer;
		EXPECT_EQ(after->values[0].integer, 7) << "buffer " << buffer;
	}
}

// -- Single elements and values ----------------------------------------------------

TEST(FbxAscii, ArrayElementSpellings)
{
	struct Case {
		const char *text;
		bool ok;
		double value;
	};
	const Case cases[] = {
	    {"-0", true, -0.0},        {"1.#INF", true, INFINITY}, {"-1.#INF", true, -INFINITY}, {"1.#QNAN", false, 0},
	    {"+2.5e3", true, 2500.0},  {"7", true, 7.0},           {"1.5x", false, 0},           {"--3", false, 0},
	    {"123456789012345678901234567890", false, 0}, {"0x10", false, 0},
	    // A sign alone is an integer without digits, also where the fast
	    // path reads the run.
	    {"-", false, 0}, {"+", false, 0},
	    // A word starting with an exponent letter is a bare word, whose
	    // number is the code of its first character.
	    {"e5", true, 'e'}, {"E5", true, 'E'},
	};
	for (const Case &c : cases) {
		// Once alone, once inside a run the fast path reads.
		for (bool in_run : {false, true}) {
			std::string list = in_run ? std::string("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,") + c.text +
			                                ",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22"
			                          : std::string(c.text);
			size_t index = in_run ? 20 : 0;
			fbxt::ParseContext pc(text_bytes(geometry_file("Vertices: *1 {\na: " + list + "\n}")));
			bool ok = pc.parse_all();
			ASSERT_EQ(ok, c.ok) << c.text << " " << pc.error_message();
			if (!ok) continue;
			orvoi_node *n = geometry_child(pc, "Vertices");
			ASSERT_TRUE(n && n->array->count > index) << c.text;
			double got = ((const double *)n->array->data)[index];
			EXPECT_EQ(got, c.value) << c.text;
			EXPECT_EQ(signbit(got), signbit(c.value)) << c.text;
		}
	}
}

TEST(FbxAscii, ValueTokens)
{
	std::string text = header + "Shading: T\n"
	                            "Words: inf, Y, nan\n"
	                            "Text: \"say &quot;hi&quot;\", \"a&amp;b &qu\", \"l&lf;c&cr;\", \"\"\n"
	                            "\"quoted name\": 5, -0, 2.5, -3.75\n"
	                            "Many: 1,2,3,4,5,6,7,8,9,10\n"
	                            "Commas:, 1\n";
	fbxt::ParseContext pc(text_bytes(text));
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();

	orvoi_node *shading = top(pc, "Shading");
	ASSERT_NE(shading, nullptr);
	ASSERT_EQ(orvoi_value_kind(shading, 0), ORVOI_VALUE_NUMBER);
	EXPECT_EQ(shading->values[0].integer, 84);
	EXPECT_EQ(shading->values[0].real, 84.0);

	orvoi_node *words = top(pc, "Words");
	ASSERT_NE(words, nullptr);
	EXPECT_EQ(words->values[0].real, INFINITY);
	EXPECT_EQ(words->values[0].integer, 0);
	EXPECT_EQ(words->values[1].integer, 'Y');
	EXPECT_TRUE(isnan(words->values[2].real));

	orvoi_node *t = top(pc, "Text");
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(std::string(t->values[0].data, t->values[0].length), "say \"hi\"");
	EXPECT_EQ(std::string(t->values[1].data, t->values[1].length), "a&amp;b &qu");
	EXPECT_EQ(std::string(t->values[2].data, t->values[2].length), "l\nc\r");
	EXPECT_EQ(orvoi_value_kind(t, 3), ORVOI_VALUE_STRING);
	EXPECT_EQ(t->values[3].length, 0u);

	orvoi_node *q = top(pc, "quoted name");
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(q->values[0].integer, 5);
	EXPECT_TRUE(signbit(q->values[1].real));
	EXPECT_EQ(q->values[2].integer, 2);
	EXPECT_EQ(q->values[3].integer, -3);

	orvoi_node *many = top(pc, "Many");
	ASSERT_NE(many, nullptr);
	EXPECT_EQ(orvoi_value_kind(many, 7), ORVOI_VALUE_NUMBER);
	EXPECT_EQ(many->values[7].integer, 8);

	orvoi_node *commas = top(pc, "Commas");
	ASSERT_NE(commas, nullptr);
	EXPECT_EQ(commas->values[0].integer, 1);

	// A space between a quoted string and the colon makes it a string
	// token, which cannot start a node.
	fbxt::ParseContext bad(text_bytes(header + "\"name\" : 1\n"));
	EXPECT_FALSE(bad.parse_all());
}

TEST(FbxAscii, VersionSources)
{
	EXPECT_EQ(orvoi_ascii_parse_version_text(" FBX 6.1.0 project file"), 6100u);
	EXPECT_EQ(orvoi_ascii_parse_version_text("FBX7.5.0"), 7500u);
	EXPECT_EQ(orvoi_ascii_parse_version_text(" \tFBX \t7.3.1x"), 7310u);
	EXPECT_EQ(orvoi_ascii_parse_version_text(" FBX 7.10.0 project file"), 0u);
	EXPECT_EQ(orvoi_ascii_parse_version_text(" fbx 7.4.0"), 0u);

	struct Case {
		std::string text;
		bool strict;
		bool ok;
		uint32_t version;
	};
	const std::string body = "Objects: {\n}\n";
	const std::string versioned = "FBXHeaderExtension: {\n FBXVersion: 7300\n}\n" + body;
	const Case cases[] = {
	    {"; FBX 6.1.0 project file\n" + body, false, true, 6100},
	    {"; FBX 7.5.0 project file\n" + versioned, false, true, 7500},
	    {"; FBX 7.10.0 project file\n" + body, false, true, 7400},
	    {body, false, true, 7400},
	    {versioned, false, true, 7300},
	    {"FBXHeaderExtension: {\n FBXVersion: 5999\n}\n" + body, false, true, 7400},
	    {body, true, false, 0},
	};
	for (const Case &c : cases) {
		orvo_load_options opts = {};
		opts.strict_parsing = c.strict;
		fbxt::ParseContext pc(text_bytes(c.text), &opts);
		ASSERT_EQ(pc.parse_all(), c.ok) << c.text;
		if (!c.ok) {
			EXPECT_EQ(pc.error_message(), "Not an FBX file");
			continue;
		}
		EXPECT_EQ(pc.ctx()->fbx.version, c.version) << c.text;
	}

	// The Blender note on the line after the version comment.
	fbxt::ParseContext blender(text_bytes("; FBX 7.4.0 project file\n; Created by Blender FBX Exporter\n" + body));
	ASSERT_TRUE(blender.parse_all());
	EXPECT_EQ(blender.ctx()->fbx.content.exporter, ORVO_EXPORTER_BLENDER_ASCII);
	fbxt::ParseContext other(text_bytes("; FBX 7.4.0 project file\n\n; Created by Blender FBX Exporter\n" + body));
	ASSERT_TRUE(other.parse_all());
	EXPECT_EQ(other.ctx()->fbx.content.exporter, ORVO_EXPORTER_UNKNOWN);
}

TEST(FbxAscii, DepthLimit)
{
	for (int levels : {32, 33}) {
		std::string text = header;
		for (int i = 0; i < levels; i++) text += "N" + std::to_string(i) + ": {\n";
		for (int i = 0; i < levels; i++) text += "}\n";
		fbxt::ParseContext pc(text_bytes(text));
		EXPECT_EQ(pc.parse_all(), levels == 32) << levels;
	}
}

TEST(FbxAscii, EmbeddedContent)
{
	struct Case {
		const char *content;
		bool skip;
		const char *expected; // null: empty array
		bool warns;
	};
	const Case cases[] = {
	    {": , \"aGVsbG8gd29ybGQ=\"", false, "hello world", false},
	    {": ,\n   \"aGk=\"", false, "hi", false},
	    {": \"aGVsbG8gd29ybGQ=\"", false, "hello world", false},
	    {": , \"aGVsbG8gd29ybGQ\"", false, nullptr, true},
	    {": , \"aG=sbG8gd29ybGQ=\"", false, nullptr, true},
	    {": , \"aGVs*G8gd29ybGQ=\"", false, nullptr, true},
	    {": , \"aGVsbG8gd29ybGQ=\"", true, nullptr, false},
	};
	for (const Case &c : cases) {
		std::string text = header + "Objects: {\n Video: 5, \"Video::tex\", \"Clip\" {\n  Content" + c.content +
		                   "\n  Type: \"Clip\"\n }\n}\n";
		orvo_load_options opts = {};
		opts.skip_embedded_data = c.skip;
		fbxt::ParseContext pc(text_bytes(text), &opts);
		ASSERT_TRUE(pc.parse_all()) << pc.error_message() << "\n" << text;
		orvoi_node *content = child(child(top(pc, "Objects"), pc, "Video"), pc, "Content");
		ASSERT_NE(content, nullptr) << text;
		ASSERT_EQ(content->value_kinds, ORVOI_VALUE_ARRAY);
		orvoi_node *type = child(child(top(pc, "Objects"), pc, "Video"), pc, "Type");
		ASSERT_NE(type, nullptr) << "parsing goes on after the content";
		if (c.expected) {
			ASSERT_EQ(content->array->count, 1u) << text;
			const orvo_blob &b = *(const orvo_blob *)content->array->data;
			EXPECT_EQ(std::string((const char *)b.data, b.size), c.expected);
		} else {
			EXPECT_EQ(content->array->count, 0u) << text;
		}
		EXPECT_EQ(pc.ctx()->warnings.tmp_list.num_items > 0, c.warns) << text;
	}
}

// -- Bad input ----------------------------------------------------------------------

// Counts the live bytes of a caller allocator.
struct CountingHeap {
	size_t live = 0;
	static void *allocate(void *user, size_t size)
	{
		((CountingHeap *)user)->live += size;
		return malloc(size);
	}
	static void *reallocate(void *user, void *old_block, size_t old_size, size_t new_size)
	{
		CountingHeap *h = (CountingHeap *)user;
		h->live += new_size - old_size;
		return realloc(old_block, new_size);
	}
	static void release(void *user, void *block, size_t size)
	{
		((CountingHeap *)user)->live -= size;
		free(block);
	}
	orvo_allocator_settings settings()
	{
		orvo_allocator_settings s = {};
		s.allocate = allocate;
		s.reallocate = reallocate;
		s.release = release;
		s.user = this;
		return s;
	}
};

std::string load_error(const std::string &text, orvo_scene **out_scene, size_t *leaked)
{
	CountingHeap temp, result;
	orvo_load_options opts = {};
	opts.temp_memory = temp.settings();
	opts.result_memory = result.settings();
	orvo_error error = {};
	// A heap block of exactly the text's size: a std::string's terminating
	// zero would hide a read one byte past the end from the sanitizer.
	std::unique_ptr<char[]> exact(new char[text.size()]);
	memcpy(exact.get(), text.data(), text.size());
	orvo_scene *scene = orvo_load_memory(exact.get(), text.size(), &opts, &error);
	*out_scene = scene;
	orvo_free_scene(scene);
	*leaked = temp.live + result.live;
	return error.message.data ? std::string(error.message.data, error.message.length) : std::string();
}

TEST(FbxAscii, EveryTruncationFailsCleanly)
{
	const std::string text = header + "Objects: {\n"
	                                  " Geometry: 1, \"Geometry::A\", \"Mesh\" {\n"
	                                  "  Vertices: *3 {\n   a: 0,1.5,-2\n  }\n"
	                                  "  Name: \"x&quot;y\", 1.#INF, T\n"
	                                  " }\n"
	                                  "}\n";
	orvo_scene *scene = nullptr;
	size_t leaked = 0;
	load_error(text, &scene, &leaked);
	ASSERT_NE(scene, nullptr) << "the whole fixture loads";
	EXPECT_EQ(leaked, 0u);
	// Cut anywhere inside the outer braces, the file is incomplete; cut
	// before them, what is left may still be a valid (short) file.
	size_t objects_at = text.find('{');
	size_t last_brace = text.rfind('}');
	for (size_t len = 0; len < text.size(); len++) {
		std::string msg = load_error(text.substr(0, len), &scene, &leaked);
		EXPECT_EQ(leaked, 0u) << len;
		if (len > objects_at && len <= last_brace) {
			EXPECT_EQ(scene, nullptr) << len;
			EXPECT_FALSE(msg.empty()) << len;
		}
	}
}

// A declared count sizes the array up front only as far as the rest of the
// input could hold that many elements, so a file cannot ask for memory its
// size does not justify; a believed count whose storage cannot be had
// fails the load cleanly.
TEST(FbxAscii, DeclaredCountAllocationIsBoundedByTheInput)
{
	// About 400 KB of input after the array, in a trailing comment.
	const std::string padding = "; " + std::string(400000, 'x') + "\n";
	auto file = [&](const std::string &count) {
		return header + "Objects: {\n Geometry: 1, \"Geometry::A\", \"Mesh\" {\n  Vertices: *" + count +
		       " {\n   a: 0,1.5,-2\n  }\n }\n}\n" + padding;
	};
	struct Case {
		const char *what;
		std::string count;
		bool loads;
	};
	// Under a 1 MB limit: 150000 doubles (1.2 MB) cannot be had, while a
	// count beyond what 400 KB could hold is not believed at all.
	const Case cases[] = {
	    {"believed, too big for the limit", "150000", false},
	    {"more than the input could hold", "300000", true},
	    {"absurd", "99999999999999", true},
	    {"small", "3", true},
	};
	for (const Case &c : cases) {
		CountingHeap temp, result;
		orvo_load_options opts = {};
		opts.temp_memory = temp.settings();
		opts.result_memory = result.settings();
		opts.temp_memory.byte_limit = 1 << 20;
		opts.result_memory.byte_limit = 1 << 20;
		orvo_error error = {};
		std::string text = file(c.count);
		orvo_scene *scene = orvo_load_memory(text.data(), text.size(), &opts, &error);
		if (c.loads) {
			ASSERT_NE(scene, nullptr) << c.what << ": " << std::string(error.message.data, error.message.length);
			EXPECT_EQ(error.code, ORVO_ERROR_NONE) << c.what;
		} else {
			EXPECT_EQ(scene, nullptr) << c.what;
			EXPECT_EQ(error.code, ORVO_ERROR_MEMORY_LIMIT) << c.what;
		}
		orvo_free_scene(scene);
		EXPECT_EQ(temp.live + result.live, 0u) << c.what;
	}
}

TEST(FbxAscii, BadTokensFailWithAReason)
{
	const std::string nul_string = header + "A: \"ab" + std::string(1, '\0') + "c\"\n";
	const std::string cases[] = {
	    header + "A: \"unterminated\n",
	    nul_string,
	    header + "A: 123456789012345678901234567890\n",
	    header + "A: 12ab\n",
	    header + "Objects: {\n Geometry: 1 {\n  Vertices: *3 {\n   0,1,2\n  }\n }\n}\n",
	    header + "Objects: {\n Geometry: 1 {\n  Vertices: *x {\n   a: 0\n  }\n }\n}\n",
	    header + "Objects: {\n Geometry: 1 {\n  Vertices: *1 {\n   a: 0\n }\n}\n",
	    header + "Objects: {\n Video: 1 {\n  Content: 12\n }\n}\n",
	    header + "A: 1\nB: {\n",
	};
	for (const std::string &text : cases) {
		orvo_scene *scene = nullptr;
		size_t leaked = 0;
		std::string msg = load_error(text, &scene, &leaked);
		EXPECT_EQ(scene, nullptr) << text;
		EXPECT_FALSE(msg.empty()) << text;
		EXPECT_EQ(leaked, 0u) << text;
	}
	orvo_scene *scene = nullptr;
	size_t leaked = 0;
	EXPECT_EQ(load_error(header + "A: 1\nB: {\n", &scene, &leaked), "Truncated file");
	EXPECT_EQ(load_error(header + "A: \"open\n", &scene, &leaked), "Truncated file");
}

// -- Corpus ---------------------------------------------------------------------------

// Paths of the MANIFEST.tsv rows of `format`.
std::vector<std::string> corpus_files(const std::string &dir, const std::string &format)
{
	std::vector<std::string> files;
	for (const corpus::Row &row : corpus::read_table(dir + "/MANIFEST.tsv")) {
		if (corpus::column(row, "format") == format) files.push_back(dir + "/" + corpus::column(row, "relative_path"));
	}
	return files;
}

TEST(FbxAsciiCorpus, EveryAsciiFileLoads)
{
	ORVO_CORPUS_DIR_OR_SKIP(dir);
	std::vector<std::string> files = corpus_files(dir, "fbx-ascii");
	ASSERT_FALSE(files.empty());
	for (const std::string &path : files) {
		orvo_error error = {};
		orvo_scene *scene = orvo_load_file(path.c_str(), nullptr, &error);
		if (!scene) {
			char text[512];
			orvo_format_error(text, sizeof(text), &error);
			ADD_FAILURE() << path << ": " << text;
			continue;
		}
		EXPECT_TRUE(scene->metadata.ascii) << path;
		orvo_free_scene(scene);
	}
}

Bytes read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The array nodes of a tree with their paths: exporters write different
// headers, time stamps and name spellings into the two encodings, but the
// same geometry. Only pairs whose text keeps every digit of the binary
// values are listed; other exporters round to 15 digits or leave embedded
// files out of the text.
void dump_arrays(std::ostringstream &out, const orvoi_node *n, const std::string &path)
{
	std::string here = path + "/" + std::string(n->name, n->name_len);
	if (n->value_kinds == ORVOI_VALUE_ARRAY) {
		std::ostringstream one;
		dump_node(one, n, 0);
		out << here << ": " << one.str();
	}
	for (uint32_t i = 0; i < n->num_children; i++) dump_arrays(out, &n->children[i], here);
}

TEST(FbxAsciiCorpus, AsciiAndBinaryPairsHaveTheSameArrays)
{
	ORVO_CORPUS_DIR_OR_SKIP(dir);
	const std::pair<std::string, std::string> pairs[] = {
	    {"MeshIO/samples/in/fbx/FBX6100_ASCII.fbx", "MeshIO/samples/in/fbx/FBX6100_BINARY.fbx"},
	    {"MeshIO/samples/in/fbx/sample_basic_box_ascii.fbx", "MeshIO/samples/in/fbx/sample_basic_box_binary.fbx"},
	    {"assimp/test/models-nonbsd/FBX/2013_ASCII/COLLADA.fbx", "assimp/test/models-nonbsd/FBX/2013_BINARY/COLLADA.fbx"},
	    {"assimp/test/models-nonbsd/FBX/2013_ASCII/Cinema4D.fbx", "assimp/test/models-nonbsd/FBX/2013_BINARY/Cinema4D.fbx"},
	    {"assimp/test/models-nonbsd/FBX/2013_ASCII/ConcavePolygon.fbx", "assimp/test/models-nonbsd/FBX/2013_BINARY/ConcavePolygon.fbx"},
	    {"assimp/test/models-nonbsd/FBX/2013_ASCII/cube_with_2UVs.fbx", "assimp/test/models-nonbsd/FBX/2013_BINARY/cube_with_2UVs.fbx"},
	};
	for (const auto &pair : pairs) {
		Bytes a = read_file(dir + "/" + pair.first), b = read_file(dir + "/" + pair.second);
		if (a.empty() || b.empty()) {
			ADD_FAILURE() << "missing pair " << pair.first;
			continue;
		}
		fbxt::ParseContext pa(a), pb(b);
		ASSERT_TRUE(pa.parse_all()) << pair.first << ": " << pa.error_message();
		ASSERT_TRUE(pb.parse_all()) << pair.second << ": " << pb.error_message();
		std::ostringstream da, db;
		for (orvoi_node *n : pa.top_nodes()) dump_arrays(da, n, "");
		for (orvoi_node *n : pb.top_nodes()) dump_arrays(db, n, "");
		EXPECT_FALSE(da.str().empty()) << pair.first;
		EXPECT_EQ(da.str(), db.str()) << pair.first;
	}
}

} // namespace

namespace {

// Older text files write key data as floats that must come back as the
// float nearest to the text, not the float nearest to the nearest double.
TEST(FbxAscii, ExactFloat32ArraysAvoidDoubleRounding)
{
	// Just above the midpoint between 1 and the next float: rounding to a
	// double first lands exactly on the midpoint, which then rounds to 1.
	const std::string halfway_plus = "1.00000005960464477539062500001";
	for (uint32_t version : {6100u, 7100u}) {
		std::string text = "; FBX " + std::to_string(version / 1000) + "." + std::to_string(version / 100 % 10) +
		                   ".0 project file\nObjects: {\n AnimationCurve: 1, \"AnimCurve::\", \"\" {\n"
		                   "  KeyAttrDataFloat: *2 {\n   a: " +
		                   halfway_plus + ",0.1\n  }\n  Next: " + halfway_plus + "\n }\n}\n";
		fbxt::ParseContext pc(text_bytes(text));
		ASSERT_TRUE(pc.parse_all()) << pc.error_message();
		orvoi_node *curve = child(top(pc, "Objects"), pc, "AnimationCurve");
		orvoi_node *data = child(curve, pc, "KeyAttrDataFloat");
		ASSERT_TRUE(data && data->value_kinds == ORVOI_VALUE_ARRAY);
		ASSERT_EQ(data->array->type, 'f');
		std::vector<float> got = elements<float>(data->array);
		ASSERT_EQ(got.size(), 2u);
		EXPECT_EQ(got[0], 1.00000011920928955078125f) << version;
		EXPECT_EQ(got[1], 0.1f);
		// The mode ends with the array: later values are doubles again.
		orvoi_node *next = child(curve, pc, "Next");
		ASSERT_NE(next, nullptr);
		EXPECT_EQ(next->values[0].real, 1.0000000596046448) << version;
	}
}

} // namespace

namespace {

// A stream that hands out a few bytes per call, so that every token,
// string and number run crosses refills of a small read buffer.
struct TrickleStream {
	std::string data;
	size_t pos = 0;
	size_t step = 7;
	static size_t read(void *user, void *dst, size_t size)
	{
		TrickleStream *s = (TrickleStream *)user;
		size_t n = s->data.size() - s->pos;
		if (n > s->step) n = s->step;
		if (n > size) n = size;
		memcpy(dst, s->data.data() + s->pos, n);
		s->pos += n;
		return n;
	}
};

// Read through a stream of a few bytes per call and a small buffer, a
// corpus file gives the same node tree as from memory.
TEST(FbxAsciiCorpus, StreamedInputGivesTheSameTree)
{
	ORVO_CORPUS_DIR_OR_SKIP(dir);
	for (const char *name : {"MeshIO/samples/in/fbx/sample_basic_box_ascii.fbx", "MeshIO/samples/in/fbx/FBX6100_ASCII.fbx"}) {
		Bytes bytes = read_file(dir + "/" + name);
		ASSERT_FALSE(bytes.empty()) << name;

		fbxt::ParseContext from_memory(bytes);
		ASSERT_TRUE(from_memory.parse_all()) << from_memory.error_message();

		orvo_load_options opts = {};
		opts.read_buffer_bytes = 64;
		fbxt::ParseContext streamed({}, &opts);
		TrickleStream trickle;
		trickle.data = std::string(bytes.begin(), bytes.end());
		orvoi_context *ctx = streamed.ctx();
		ctx->read.read_fn = TrickleStream::read;
		ctx->read.read_user = &trickle;
		ctx->read.data_begin = ctx->read.data = nullptr;
		ctx->read.data_size = 0;
		ctx->read.progress_interval = 100;
		bool ok = streamed.parse_all();
		std::string message = streamed.error_message();
		orvoi_free(&ctx->ator_tmp, ctx->read.read_buffer, ctx->read.read_buffer_size);
		ctx->read.read_buffer = nullptr;
		ctx->read.read_buffer_size = 0;
		ASSERT_TRUE(ok) << name << ": " << message;
		EXPECT_EQ(dump_tree(streamed), dump_tree(from_memory)) << name;
		EXPECT_GT(trickle.pos, bytes.size() - 1) << "the whole file was read";
	}
}

} // namespace
