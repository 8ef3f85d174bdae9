// Format detection: the pattern matcher, the content tests, and the choice
// between contents, extension and options.
#include <gtest/gtest.h>

#include "orvo/core/pattern_match.h"
#include "orvo/formats/format_detect.h"
#include "orvo/load/stages.h"
#include "orvo/core/stream.h"

#include <string>
#include <vector>

namespace {

// Runs the pattern matcher, the content tests and the complete format decision over tables of
// small inputs, then over caller streams and the public load. The matcher tests hand text straight
// to orvoi_match, the content tests ask orvoi_is_format about one format at a time, and DetectTest
// builds a context by hand for orvoi_determine_format. A table run through the fixture reuses one
// context, so run() must tear it down and rebuild it before each row. Error texts are compared
// through message_of, which turns a null message into an empty string.
std::string message_of(const orvo_error &e) { return e.message.data ? std::string(e.message.data, e.message.length) : ""; }

// The length is given because the text holds zero bytes: built from a plain C string it would stop
// after 20 characters. Detection needs the first 22 of these 23 bytes, as the rows and tests below
// show: 21 are refused, 22 followed by other bytes are accepted.
const std::string fbx_signature("Kaydara FBX Binary  \x00\x1a\x00", 23);

TEST(Match, PatternElementsTable)
{
	struct Case {
		const char *pattern;
		// A std::string and not a C string, so that a row can hold a zero byte and still pass its
		// full length to the matcher.
		std::string text;
		bool match;
	};
	// Each backslash of a pattern is doubled by C++, so the matcher sees \cab\Cc for the row
	// written with four. There \c starts ignoring case and \C ends it: "ABc" passes, "ABC" fails
	// on its last letter. In "a*a" on "aaa" the star takes all three letters and leaves none for
	// the final "a".
	const Case cases[] = {
	    {"abc", "abc", true},
	    {"abc", "abcd", false}, // the whole text must be consumed
	    {"abc", "ab", false},
	    {"a.c", "axc", true},
	    {"a.c", std::string("a\0c", 3), false}, // "." skips no zero byte...
	    {"\\ca.c", std::string("a\0c", 3), true}, // ...unless the case switch is on
	    {"[a-c]+", "abcab", true},
	    {"[a-c]+", "abd", false},
	    {"[\\-/0-9]+", "-1/2/3", true},
	    {"[\\-/0-9]+", "1a", false},
	    {"x?y", "y", true},
	    {"x?y", "xy", true},
	    {"x?y", "xxy", false},
	    {"x*y", "xxxy", true},
	    {"x+y", "y", false},
	    {"x+y", "xxy", true},
	    {"a*a", "aaa", false}, // greedy repetition never gives back
	    {"(ab|cd)+", "abcdab", true},
	    {"(ab|cd)+", "abce", false},
	    {"(ab|a)c", "ac", true}, // the next alternative restarts at the group start
	    {"ab|cd", "cd", true},
	    {"ab|abc", "abc", true}, // the first alternative leaves text unconsumed
	    {"\\s+x", " \t\r\nx", true},
	    {"\\S+", "a-b", true},
	    {"\\S+", "a b", false},
	    {"\\d\\d", "42", true},
	    {"\\d", "x", false},
	    {"\\.", ".", true},
	    {"\\.", "x", false},
	    {"\\(\\)", "()", true},
	    {"\\c\\.fbx", ".FBX", true},
	    {"\\c\\.fbx", ".Fbx", true},
	    {"\\.fbx", ".FBX", false},
	    {"\\cab\\Cc", "ABc", true},
	    {"\\cab\\Cc", "ABC", false},
	    {"", "", true},
	    {"a", "", false},
	    {"x.*", "x anything at all", true},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(orvoi_match(c.text.data(), c.text.size(), c.pattern), c.match) << c.pattern << " on " << c.text;
	}
}

TEST(Match, DecimalNumberEscape)
{
	struct Case {
		const char *text;
		bool match;
	};
	// A number needs a digit on both sides of its dot and after its exponent mark, which rules out
	// ".5", "1." and "1e". "1.2.3" fails because ".3" is left over once "1.2" has matched.
	const Case cases[] = {
	    {"0", true},     {"-12", true},   {"+3.25", true}, {"1e5", true},    {"1.5E-7", true},
	    {"6.02e+23", true}, {".5", false}, {"1.", false},  {"1e", false},    {"-", false},
	    {"1.2.3", false}, {"abc", false}, {"", false},
	};
	for (const Case &c : cases) EXPECT_EQ(orvoi_match(c.text, strlen(c.text), "\\F"), c.match) << c.text;
}

TEST(ContentTests, LinesDecideTextFormats)
{
	struct Case {
		const char *name;
		std::string bytes;
		orvo_file_format format; // the first test that passes, FBX before OBJ before MTL
	};
	// The near misses mark the least a line must hold: a vertex three numbers, a face three
	// corners, a newmtl line a name. Comment lines alone decide nothing, and a last line counts
	// even without its line feed.
	const Case cases[] = {
	    {"binary signature", fbx_signature + "rest", ORVO_FILE_FORMAT_FBX},
	    {"signature cut short", fbx_signature.substr(0, 21), ORVO_FILE_FORMAT_UNKNOWN},
	    {"ascii fbx comment", "; FBX 7.4.0 project file\n", ORVO_FILE_FORMAT_FBX},
	    {"ascii fbx, blanks", "  ;FBX 6.1.0   project  file\r\n", ORVO_FILE_FORMAT_FBX},
	    {"header extension", "x\nFBXHeaderExtension:  {\n", ORVO_FILE_FORMAT_FBX},
	    {"vertex", "# c\nv 1.0 -2 3e2\n", ORVO_FILE_FORMAT_OBJ},
	    {"vertex with two numbers", "v 1 2\n", ORVO_FILE_FORMAT_UNKNOWN},
	    {"normal", "vn 0 0 1", ORVO_FILE_FORMAT_OBJ},
	    {"texture coordinate", "vt 0.5 0.25\n", ORVO_FILE_FORMAT_OBJ},
	    {"face with slashes", "f 1/1 2/2 3/3\n", ORVO_FILE_FORMAT_OBJ},
	    {"face with normals", "f 1//1 2//2 3//3 4//4\n", ORVO_FILE_FORMAT_OBJ},
	    {"face of two corners", "f 1 2\n", ORVO_FILE_FORMAT_UNKNOWN},
	    {"material use", "usemtl red\n", ORVO_FILE_FORMAT_OBJ},
	    {"library", "mtllib scene.mtl\n", ORVO_FILE_FORMAT_OBJ},
	    {"material", "newmtl red\nKd 1 0 0\n", ORVO_FILE_FORMAT_MTL},
	    {"material without name", "newmtl\n", ORVO_FILE_FORMAT_UNKNOWN},
	    {"comments only", "# one\n# two\n", ORVO_FILE_FORMAT_UNKNOWN},
	    {"last line without line feed", "# x\nv 1 2 3", ORVO_FILE_FORMAT_OBJ},
	};
	for (const Case &c : cases) {
		orvo_file_format found = ORVO_FILE_FORMAT_UNKNOWN;
		// The order matters, since the loop stops at the first test that passes. A row expecting
		// MTL therefore also shows that the FBX and OBJ tests refuse its bytes.
		for (orvo_file_format f : {ORVO_FILE_FORMAT_FBX, ORVO_FILE_FORMAT_OBJ, ORVO_FILE_FORMAT_MTL}) {
			if (orvoi_is_format(c.bytes.data(), c.bytes.size(), f)) {
				found = f;
				break;
			}
		}
		EXPECT_EQ(found, c.format) << c.name;
	}
}

// Detection on a memory input, as a load sets it up.
struct DetectCase {
	const char *name;
	std::string bytes;
	const char *source_name;
	// Rows write {} for fields they leave alone, which gives zero and not the default written
	// here; a zero hint leaves the choice to contents and name.
	orvo_file_format hint = ORVO_FILE_FORMAT_UNKNOWN;
	bool no_sniff = false;
	bool no_extension = false;
	// Zero makes run() use 16384.
	size_t sniff_bytes = 0;
	orvo_file_format expect = ORVO_FILE_FORMAT_UNKNOWN;
	// When set, the row must fail with exactly this message, and `expect` is not looked at.
	const char *error = nullptr;
};

struct DetectTest : ::testing::Test {
	orvoi_context ctx = {};
	void SetUp() override { orvoi_init_allocator(&ctx.ator_tmp, &ctx.error, nullptr, "temp"); }
	void TearDown() override
	{
		// Closing comes first, so that the size check sees what is still allocated once the input
		// is closed; retiring the allocator has to wait until that count has been read.
		orvoi_close_input(&ctx);
		EXPECT_EQ(ctx.ator_tmp.current_size, 0u);
		orvoi_retire_allocator(&ctx.ator_tmp);
	}
	void run(const DetectCase &c)
	{
		// Ends the context left by SetUp or by the previous row. Clearing ctx before this would
		// lose the allocator's state along with the leak check, and without the new SetUp the next
		// row would have no allocator. The framework's own TearDown then ends the last row's
		// context.
		TearDown();
		ctx = {};
		SetUp();
		// The context points into the row's own string, which is why the check below can compare
		// addresses to prove that nothing was consumed.
		ctx.read.data_begin = ctx.read.data = c.bytes.data();
		ctx.read.data_size = c.bytes.size();
		ctx.read.progress_interval = SIZE_MAX;
		// SIZE_MAX takes the place of a length: the name ends at its zero byte.
		ctx.opts.source_name = {c.source_name, SIZE_MAX};
		ctx.opts.format_hint = c.hint;
		ctx.opts.no_content_sniffing = c.no_sniff;
		ctx.opts.no_extension_check = c.no_extension;
		ctx.opts.format_sniff_bytes = c.sniff_bytes ? c.sniff_bytes : 16384;
		bool ok = orvoi_determine_format(&ctx);
		if (c.error) {
			EXPECT_FALSE(ok) << c.name;
			EXPECT_EQ(message_of(ctx.error), c.error) << c.name;
		} else {
			EXPECT_TRUE(ok) << c.name << ": " << message_of(ctx.error);
			EXPECT_EQ(ctx.format, c.expect) << c.name;
			// Nothing was consumed: the parser sees every byte.
			EXPECT_EQ(ctx.read.data, c.bytes.data()) << c.name;
			// Unread bytes can be split between the two counts, so only their sum can be compared
			// with the input size.
			EXPECT_EQ(ctx.read.yield_size + ctx.read.data_size, c.bytes.size()) << c.name;
		}
	}
};

TEST_F(DetectTest, ContentsFirstThenNameThenFailure)
{
	// The vertex line starts at byte 20001, past the usual limit of 16384 but within the 32768 of
	// the row that raises it.
	const std::string comments = std::string(20000, '#') + "\nv 1 2 3\n";
	// An OBJ file that opens with its material library: the first 32 bytes
	// show only material statements.
	const std::string inline_library = "newmtl Blue\nKa 0 0 0.2\nKd 0 0 0.8\nKs 0.1 0.1 0.1\nv 0 0 0\nf 1 1 1\n";
	// With no OBJ statement in it, this stays MTL even when named .obj. That name only makes
	// detection look further for one: in the row limited to 64 bytes, the vertex line starts at
	// byte 258 and is not seen.
	const std::string library_only = "newmtl Blue\nKa 0 0 0.2\nKd 0 0 0.8\nKs 0.1 0.1 0.1\nillum 2\n";
	// An empty input is an error while contents are examined, even with a known extension, but
	// passes when a hint or the name alone decides. In the last row the comment takes 34 bytes
	// with its line feed, so a limit raised from 1 to 32 still ends before the vertex line.
	const DetectCase cases[] = {
	    {"binary fbx named .dat", fbx_signature + std::string(100, 'x'), "model.dat", {}, {}, {}, {}, ORVO_FILE_FORMAT_FBX},
	    {"binary fbx named .obj", fbx_signature + std::string(100, 'x'), "model.obj", {}, {}, {}, {}, ORVO_FILE_FORMAT_FBX},
	    {"ascii fbx", "; FBX 7.4.0 project file\n; x\n", "", {}, {}, {}, {}, ORVO_FILE_FORMAT_FBX},
	    {"comments named .OBJ", "# only\n# comments\n", "C:/a/MODEL.OBJ", {}, {}, {}, {}, ORVO_FILE_FORMAT_OBJ},
	    {"vertex line", "v 0 1 2\n", "", {}, {}, {}, {}, ORVO_FILE_FORMAT_OBJ},
	    {"texture line", "vt 0 1\n", "noext", {}, {}, {}, {}, ORVO_FILE_FORMAT_OBJ},
	    {"face line", "f 1/1 2/2 3/3\n", "", {}, {}, {}, {}, ORVO_FILE_FORMAT_OBJ},
	    {"material", "newmtl steel\n", "", {}, {}, {}, {}, ORVO_FILE_FORMAT_MTL},
	    {"mtl by name", "# nothing\n", "lib.Mtl", {}, {}, {}, {}, ORVO_FILE_FORMAT_MTL},
	    {"inline materials named .obj", inline_library, "scene.OBJ", {}, {}, {}, {}, ORVO_FILE_FORMAT_OBJ},
	    {"same bytes named .mtl", inline_library, "scene.mtl", {}, {}, {}, {}, ORVO_FILE_FORMAT_MTL},
	    {"same bytes, no name", inline_library, "", {}, {}, {}, {}, ORVO_FILE_FORMAT_MTL},
	    {"materials only named .obj", library_only, "scene.obj", {}, {}, {}, {}, ORVO_FILE_FORMAT_MTL},
	    {"obj statements past the sniff limit", library_only + std::string(200, '#') + "\nv 0 0 0\n", "scene.obj", {},
	     {}, {}, 64, ORVO_FILE_FORMAT_MTL},
	    {"empty named .fbx", "", "a.fbx", {}, {}, {}, {}, {}, "Empty file"},
	    {"hint wins over signature", fbx_signature, "a.fbx", ORVO_FILE_FORMAT_OBJ, {}, {}, {}, ORVO_FILE_FORMAT_OBJ},
	    {"hint on empty input", "", "", ORVO_FILE_FORMAT_MTL, {}, {}, {}, ORVO_FILE_FORMAT_MTL},
	    {"name only .FBX", "v 1 2 3\n", "scene.FBX", {}, true, {}, {}, ORVO_FILE_FORMAT_FBX},
	    {"name only without dot", "v 1 2 3\n", "scene", {}, true, {}, {}, {}, "Unrecognized file format"},
	    {"name only, empty input", "", "scene.obj", {}, true, {}, {}, ORVO_FILE_FORMAT_OBJ},
	    {"dot only in folder", "# x\n", "/models.v2/scene", {}, {}, {}, {}, {}, "Unrecognized file format"},
	    {"extension check off", "# x\n", "x.obj", {}, {}, true, {}, {}, "Unrecognized file format"},
	    {"unknown contents, no name", "hello world", "", {}, {}, {}, {}, {}, "Unrecognized file format"},
	    {"tell-tale line beyond sniff limit", comments, "x.txt", {}, {}, {}, {}, {}, "Unrecognized file format"},
	    {"sniff limit raised", comments, "x.txt", {}, {}, {}, 32768, ORVO_FILE_FORMAT_OBJ},
	    {"sniff limit below 32 acts as 32", "# a much longer comment line here\nv 1 2 3\n", "", {}, {}, {}, 1, {},
	     "Unrecognized file format"},
	};
	for (const DetectCase &c : cases) run(c);
}

// Bytes that pass the content tests of two formats: the order of the tests
// decides, FBX first, then glTF (exact tests, while a text line may turn
// up in a GLB file's binary chunk), then OBJ before MTL.
TEST_F(DetectTest, FirstPassingContentTestDecides)
{
	// Magic, version 2 and a stated total length of 64, little-endian. The rows add only a few
	// bytes, so the content test must pass without the stated length being present.
	const std::string glb_header("glTF\x02\x00\x00\x00\x40\x00\x00\x00", 12);
	struct Both {
		DetectCase detect;
		orvo_file_format also; // the other format whose test passes too
	};
	const Both cases[] = {
	    {{"fbx comment above a vertex", "; FBX 7.4.0 project file\nv 1 2 3\n", "", {}, {}, {}, {}, ORVO_FILE_FORMAT_FBX},
	     ORVO_FILE_FORMAT_OBJ},
	    {{"glb with a vertex line in its chunk", glb_header + "\nv 1 2 3\n", "", {}, {}, {}, {}, ORVO_FILE_FORMAT_GLTF},
	     ORVO_FILE_FORMAT_OBJ},
	    {{"glb with a material line in its chunk", glb_header + "\nnewmtl a\n", "", {}, {}, {}, {},
	      ORVO_FILE_FORMAT_GLTF},
	     ORVO_FILE_FORMAT_MTL},
	    {{"gltf json above a face line", "{\"asset\": {}}\nf 1 2 3\n", "", {}, {}, {}, {}, ORVO_FILE_FORMAT_GLTF},
	     ORVO_FILE_FORMAT_OBJ},
	    {{"material and vertex in one prefix", "newmtl a\nv 1 2 3\n", "", {}, {}, {}, {}, ORVO_FILE_FORMAT_OBJ},
	     ORVO_FILE_FORMAT_MTL},
	};
	for (const Both &c : cases) {
		const std::string &b = c.detect.bytes;
		// Both tests have to pass on their own first; otherwise the row would say nothing about
		// which one takes precedence.
		ASSERT_TRUE(orvoi_is_format(b.data(), b.size(), c.detect.expect)) << c.detect.name;
		ASSERT_TRUE(orvoi_is_format(b.data(), b.size(), c.also)) << c.detect.name;
		run(c.detect);
	}
}

// A caller stream handing out one byte per read.
struct ByteStream {
	std::string bytes;
	size_t pos = 0;
	size_t reads = 0;
	static size_t read(void *user, void *data, size_t n)
	{
		ByteStream *s = (ByteStream *)user;
		s->reads++;
		// Returning 0 tells the reader that the input has ended.
		if (n == 0 || s->pos >= s->bytes.size()) return 0;
		*(char *)data = s->bytes[s->pos++];
		// One byte is returned however many were asked for, so the reader has to keep calling
		// until it has enough.
		return 1;
	}
};

TEST_F(DetectTest, ShortBinaryFbxIsReadWholeAndTheEndNoted)
{
	ByteStream stream;
	// Fewer than the 32 bytes first looked at, so detection runs into the end of the stream and
	// must still decide from what it got.
	stream.bytes = fbx_signature.substr(0, 22) + "abc"; // 25 bytes
	ctx.read.read_fn = ByteStream::read;
	ctx.read.read_user = &stream;
	ctx.read.progress_interval = SIZE_MAX;
	ctx.opts.format_sniff_bytes = 16384;
	ctx.opts.read_buffer_bytes = 16384;
	ASSERT_TRUE(orvoi_determine_format(&ctx)) << message_of(ctx.error);
	EXPECT_EQ(ctx.format, ORVO_FILE_FORMAT_FBX);
	EXPECT_TRUE(ctx.read.eof);
	EXPECT_EQ(ctx.read.yield_size + ctx.read.data_size, 25u);
	// The 27-byte header read that follows finds the end of the input.
	EXPECT_EQ(orvoi_yield(&ctx, 27), nullptr);
	EXPECT_EQ(message_of(ctx.error), "Truncated file");
	// The place is byte 0 because detection consumed nothing: the failed read starts at the
	// beginning of the file, with 25 bytes there for the 27 asked.
	EXPECT_STREQ(ctx.error.detail, "at byte 0");
}

TEST_F(DetectTest, AsciiFbxIsKnownFromTheFirst32Bytes)
{
	ByteStream stream;
	// The telling line is 25 bytes long with its line feed, so it lies whole within the first 32
	// bytes.
	stream.bytes = "; FBX 7.4.0 project file\n" + std::string(100000, ';');
	ctx.read.read_fn = ByteStream::read;
	ctx.read.read_user = &stream;
	ctx.read.progress_interval = SIZE_MAX;
	ctx.opts.format_sniff_bytes = 16384;
	ctx.opts.read_buffer_bytes = 32; // the first refill reads exactly 32 bytes
	ASSERT_TRUE(orvoi_determine_format(&ctx));
	EXPECT_EQ(ctx.format, ORVO_FILE_FORMAT_FBX);
	// Had detection gone on towards the sniff limit, the stream would stand further on than this.
	EXPECT_EQ(stream.pos, 32u);
	EXPECT_FALSE(ctx.read.eof);
}

TEST_F(DetectTest, ReadErrorWhileSniffingIsIoError)
{
	// SIZE_MAX reports a failed read, as distinct from 0 for the end, so the result must be an IO
	// error and not an empty file.
	ctx.read.read_fn = [](void *, void *, size_t) -> size_t { return SIZE_MAX; };
	ctx.read.progress_interval = SIZE_MAX;
	ctx.opts.format_sniff_bytes = 16384;
	EXPECT_FALSE(orvoi_determine_format(&ctx));
	EXPECT_EQ(message_of(ctx.error), "IO error");
}

// ---- Through the public loads ----------------------------------------------

TEST(DetectLoad, EmptyAndUnrecognizedInputs)
{
	struct Case {
		const char *name;
		std::string bytes;
		const char *source_name;
		orvo_error_code code;
	};
	const Case cases[] = {
	    {"empty", "", nullptr, ORVO_ERROR_EMPTY_FILE},
	    {"empty with a name", "", "scene.fbx", ORVO_ERROR_EMPTY_FILE},
	    {"plain text", "hello world\n", nullptr, ORVO_ERROR_UNRECOGNIZED_FILE_FORMAT},
	    {"plain text named .txt", "hello world\n", "notes.txt", ORVO_ERROR_UNRECOGNIZED_FILE_FORMAT},
	};
	for (const Case &c : cases) {
		orvo_load_options opts = {};
		// Without a name the option keeps its zeroed value, which is the case of a caller who sets
		// none.
		if (c.source_name) opts.source_name = {c.source_name, SIZE_MAX};
		orvo_error error = {};
		orvo_scene *scene = orvo_load_memory(c.bytes.data(), c.bytes.size(), &opts, &error);
		EXPECT_EQ(scene, nullptr) << c.name;
		// These rows compare the public error code, where the fixture's tests compare message
		// texts.
		EXPECT_EQ(error.code, c.code) << c.name << ": " << message_of(error);
	}
}

} // namespace
