// The binary FBX reader, the node tree and the parse schema, on fixtures
// built by the in-test writer.

#include "fbx_test_context.h"
#include "fbx_tree_dump.h"
#include "fbx_writer.h"

#include "orvo/fbx/binary_reader.h"
#include "orvo/fbx/inflate.h"
#include "orvo/fbx/parse_schema.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <regex>
#include <sstream>

using fbxw::array;
using fbxw::Bytes;
using fbxw::node;
using fbxw::Node;
using fbxt::child;
using fbxt::dump_tree;
using fbxt::top;

namespace {

// -- Helpers ------------------------------------------------------------------

// A node inside a "Geometry" object, as mesh data is placed in files.
std::vector<Node> in_geometry(std::vector<Node> children)
{
	// The wrapper has a fixed byte size, and the array offset expected in
	// BadPayloadsFailNamingTheArray counts on it. A longer string or another value here moves that
	// offset.
	return {node("Objects", {}, {node("Geometry", {fbxw::L(1), fbxw::S("Geometry::Cube"), fbxw::S("Mesh")},
	                                 std::move(children))})};
}

// Walks Objects, then Geometry, then the named child, and gives nullptr as soon as a step is
// missing. Callers may hand that null straight to orvoi_get_array, which returns null for a null
// node, so a missing node shows up as a failed ASSERT_NE on the array.
orvoi_node *geometry_child(fbxt::ParseContext &pc, const char *name)
{
	orvoi_node *objects = top(pc, "Objects");
	if (!objects) return nullptr;
	orvoi_node *geometry = child(objects, pc, "Geometry");
	return geometry ? child(geometry, pc, name) : nullptr;
}

// Copies count elements out of the array so that gtest can compare and print them. T must match
// the stored element type, since the data pointer is cast without a check: double for 'r', int32_t
// for 'i', uint8_t for 'b'.
template <typename T> std::vector<T> elements(const orvoi_value_array *arr)
{
	const T *data = (const T *)arr->data;
	return std::vector<T>(data, data + arr->count);
}

// -- Schema tables ----------------------------------------------------------------

TEST(FbxParseSchema, ParseStatesFollowParentAndName)
{
	// The empty input is enough: only the context and its name pool are used, and no parsing is
	// started.
	fbxt::ParseContext pc({});
	ASSERT_TRUE(pc.ready());
	struct Case {
		orvoi_parse_state parent;
		const char *name;
		orvoi_parse_state expected;
	};
	// The same name leads to different states under different parents: "Model" is a legacy model
	// at the root but an object under Objects. Below References, a legacy video or a take, the
	// child's name is free text such as "Model::Cube", so the parent alone decides. The last row
	// shows that an unknown state stays unknown even for a name that is known at the root.
	const Case cases[] = {
		{ORVOI_PARSE_ROOT, "Objects", ORVOI_PARSE_OBJECTS},
		{ORVOI_PARSE_ROOT, "Model", ORVOI_PARSE_LEGACY_MODEL},
		{ORVOI_PARSE_ROOT, "Geometry", ORVOI_PARSE_UNKNOWN},
		{ORVOI_PARSE_OBJECTS, "Model", ORVOI_PARSE_MODEL},
		{ORVOI_PARSE_OBJECTS, "Geometry", ORVOI_PARSE_GEOMETRY},
		{ORVOI_PARSE_OBJECTS, "Material", ORVOI_PARSE_UNKNOWN_OBJECT},
		{ORVOI_PARSE_GEOMETRY, "LayerElementUV", ORVOI_PARSE_LAYER_ELEMENT_UV},
		{ORVOI_PARSE_MODEL, "LayerElementNormal", ORVOI_PARSE_LAYER_ELEMENT_NORMAL},
		{ORVOI_PARSE_GEOMETRY, "LayerElementUserData", ORVOI_PARSE_LAYER_ELEMENT_OTHER},
		{ORVOI_PARSE_LEGACY_MODEL, "LayerElementUV", ORVOI_PARSE_UNKNOWN},
		{ORVOI_PARSE_GEOMETRY, "Shape", ORVOI_PARSE_SHAPE},
		{ORVOI_PARSE_LEGACY_MODEL, "Shape", ORVOI_PARSE_SHAPE},
		{ORVOI_PARSE_NODE_ATTRIBUTE, "Shape", ORVOI_PARSE_UNKNOWN},
		{ORVOI_PARSE_REFERENCES, "AnyName", ORVOI_PARSE_REFERENCE},
		{ORVOI_PARSE_LEGACY_MEDIA, "Video", ORVOI_PARSE_LEGACY_VIDEO},
		{ORVOI_PARSE_LEGACY_VIDEO, "Video::a", ORVOI_PARSE_VIDEO},
		{ORVOI_PARSE_TAKES, "Take", ORVOI_PARSE_TAKE},
		{ORVOI_PARSE_TAKE, "Model::Cube", ORVOI_PARSE_TAKE_OBJECT},
		{ORVOI_PARSE_TAKE_OBJECT, "Channel", ORVOI_PARSE_CHANNEL},
		{ORVOI_PARSE_CHANNEL, "Channel", ORVOI_PARSE_CHANNEL},
		{ORVOI_PARSE_LEGACY_MODEL, "Channel", ORVOI_PARSE_CHANNEL},
		{ORVOI_PARSE_DEFORMER, "AssociateModel", ORVOI_PARSE_ASSOCIATE_MODEL},
		{ORVOI_PARSE_SCENE_INFO, "Thumbnail", ORVOI_PARSE_THUMBNAIL},
		{ORVOI_PARSE_DEFINITIONS, "ObjectType", ORVOI_PARSE_UNKNOWN},
		{ORVOI_PARSE_UNKNOWN, "Objects", ORVOI_PARSE_UNKNOWN},
	};
	for (const Case &c : cases) {
		// The state is printed as a number because the enum value alone tells the failing row only
		// together with the name.
		EXPECT_EQ(orvoi_update_parse_state(c.parent, pc.name(c.name)), c.expected)
		    << "parent " << (int)c.parent << " name " << c.name;
	}
}

// Each row gives the state of the parent, a child name and three options, and expects the element
// letter and the storage flags. The letter '-' still counts as an array: the node is recognised
// but its content is dropped.
TEST(FbxParseSchema, ArrayNodesDependOnStateAndOptions)
{
	struct Case {
		orvoi_parse_state parent;
		const char *name;
		// These three are copied into the load options of the row; everything else in the options
		// stays zero.
		bool skip_geometry, keep_tree, keep_w;
		bool is_array;
		// Compared, like the flags, only in rows where is_array is true; the other rows hold 0 as
		// filler.
		char type;
		uint8_t flags;
	};
	// Short names keep the table readable. R | P is computed as int, hence the casts back to
	// uint8_t in the rows.
	const uint8_t R = ORVOI_ARRAY_IN_RESULT, P = ORVOI_ARRAY_PAD_FRONT, B = ORVOI_ARRAY_IN_LOAD_BUFFER;
	// Rows come in pairs that differ in one option. Skipping geometry changes the letter of
	// "Vertices" from 'r' to '-' but leaves its flags alone. "Edges" gains the result flag only
	// when the document tree is kept. "NormalsW" is read only with keep_w, and skip_geometry wins
	// when both are set.
	const Case cases[] = {
		{ORVOI_PARSE_GEOMETRY, "Vertices", false, false, false, true, 'r', (uint8_t)(R | P)},
		{ORVOI_PARSE_GEOMETRY, "Vertices", true, false, false, true, '-', (uint8_t)(R | P)},
		{ORVOI_PARSE_UNKNOWN_OBJECT, "Normals", false, false, false, false, 0, 0},
		{ORVOI_PARSE_GEOMETRY, "Edges", false, false, false, true, 'i', 0},
		{ORVOI_PARSE_GEOMETRY, "Edges", false, true, false, true, 'i', R},
		{ORVOI_PARSE_LAYER_ELEMENT_OTHER, "UV", false, false, false, true, '-', 0},
		{ORVOI_PARSE_LAYER_ELEMENT_OTHER, "UV", false, true, false, true, 'r', R},
		{ORVOI_PARSE_LAYER_ELEMENT_OTHER, "TextureId", false, false, false, true, 'i', B},
		{ORVOI_PARSE_LAYER_ELEMENT_NORMAL, "NormalsW", false, false, false, true, '-', (uint8_t)(R | P)},
		{ORVOI_PARSE_LAYER_ELEMENT_NORMAL, "NormalsW", false, false, true, true, 'r', (uint8_t)(R | P)},
		{ORVOI_PARSE_LAYER_ELEMENT_NORMAL, "NormalsW", true, true, true, true, '-', (uint8_t)(R | P)},
		{ORVOI_PARSE_LAYER_ELEMENT_SMOOTHING, "Smoothing", false, false, false, true, 'b', R},
		{ORVOI_PARSE_DEFORMER, "FullWeights", false, false, false, true, 'r', B},
		{ORVOI_PARSE_ANIMATION_CURVE, "KeyAttrDataFloat", false, false, false, true, 'f', 0},
		{ORVOI_PARSE_GEOMETRY_UV_INFO, "TextureUVVerticeIndex", false, false, false, true, 'i', (uint8_t)(R | P)},
		{ORVOI_PARSE_OBJECTS, "BinaryData", false, false, false, true, 'C', 0},
		{ORVOI_PARSE_UNKNOWN, "BinaryData", false, false, false, true, 'C', 0},
		{ORVOI_PARSE_VIDEO, "BinaryData", false, false, false, false, 0, 0},
		{ORVOI_PARSE_VIDEO, "Content", false, false, false, true, 'C', 0},
		{ORVOI_PARSE_LEGACY_MODEL, "Children", false, false, false, true, 's', 0},
	};
	for (const Case &c : cases) {
		orvo_load_options opts = {};
		opts.skip_geometry = c.skip_geometry;
		opts.keep_document_tree = c.keep_tree;
		opts.keep_vertex_w = c.keep_w;
		// The options are fixed when a context is built, so each row gets a context of its own.
		fbxt::ParseContext pc({}, &opts);
		ASSERT_TRUE(pc.ready());
		orvoi_array_info info = {};
		bool is_array = orvoi_is_array_node(pc.ctx(), c.parent, pc.name(c.name), &info);
		// Set before the first assertion so that a failing row is named by its node and state.
		SCOPED_TRACE(std::string(c.name) + " in state " + std::to_string((int)c.parent));
		ASSERT_EQ(is_array, c.is_array);
		// For a node that is no array there is nothing to expect of info, so the type and flag
		// checks are passed over.
		if (!is_array) continue;
		EXPECT_EQ(info.type, c.type);
		EXPECT_EQ(info.flags, c.flags);
	}
}

// With both skip options on, embedded content and animation keys are still recognised as arrays
// but get the letter '-'. The deformer's "Transform" is the counterexample: neither option may
// touch it.
TEST(FbxParseSchema, EmbeddedContentAndAnimationFollowTheirSkipOptions)
{
	orvo_load_options opts = {};
	opts.skip_embedded_data = true;
	opts.skip_animation = true;
	fbxt::ParseContext pc({}, &opts);
	ASSERT_TRUE(pc.ready());
	orvoi_array_info info = {};
	ASSERT_TRUE(orvoi_is_array_node(pc.ctx(), ORVOI_PARSE_AUDIO, pc.name("Content"), &info));
	EXPECT_EQ(info.type, '-');
	ASSERT_TRUE(orvoi_is_array_node(pc.ctx(), ORVOI_PARSE_ROOT, pc.name("BinaryData"), &info));
	EXPECT_EQ(info.type, '-');
	ASSERT_TRUE(orvoi_is_array_node(pc.ctx(), ORVOI_PARSE_CHANNEL, pc.name("Key"), &info));
	EXPECT_EQ(info.type, '-');
	// info still holds '-' from the call before, so finding 'r' also shows that the call filled it
	// in anew.
	ASSERT_TRUE(orvoi_is_array_node(pc.ctx(), ORVOI_PARSE_DEFORMER, pc.name("Transform"), &info));
	EXPECT_EQ(info.type, 'r');
}

TEST(FbxParseSchema, RawStringsByStateNameAndVersion)
{
	fbxt::ParseContext pc({});
	ASSERT_TRUE(pc.ready());
	orvoi_context *ctx = pc.ctx();
	// Set by hand because nothing is parsed here; the raw string rules read the version from the
	// context.
	ctx->fbx.version = 7400;
	// Under Objects a string is raw whatever the node's name, while inside a Model the name
	// matters: "Name" is raw and "Version" is not.
	EXPECT_TRUE(orvoi_is_raw_string(ctx, ORVOI_PARSE_OBJECTS, pc.name("Anything")));
	EXPECT_TRUE(orvoi_is_raw_string(ctx, ORVOI_PARSE_MODEL, pc.name("Name")));
	EXPECT_FALSE(orvoi_is_raw_string(ctx, ORVOI_PARSE_MODEL, pc.name("Version")));
	EXPECT_TRUE(orvoi_is_raw_string(ctx, ORVOI_PARSE_ROOT, pc.name("FileId")));
	EXPECT_FALSE(orvoi_is_raw_string(ctx, ORVOI_PARSE_ROOT, pc.name("Creator")));
	EXPECT_FALSE(orvoi_is_raw_string(ctx, ORVOI_PARSE_FBX_HEADER_EXTENSION, pc.name("Creator")));
	EXPECT_TRUE(orvoi_is_raw_string(ctx, ORVOI_PARSE_TEXTURE, pc.name("Media")));
	EXPECT_FALSE(orvoi_is_raw_string(ctx, ORVOI_PARSE_CONNECTIONS, pc.name("C")));
	// The same context is reused with an older version, under which the connection nodes "Connect"
	// and "Model" carry raw strings; at 7400 the node "C" does not.
	ctx->fbx.version = 6100;
	EXPECT_TRUE(orvoi_is_raw_string(ctx, ORVOI_PARSE_CONNECTIONS, pc.name("Connect")));
	EXPECT_TRUE(orvoi_is_raw_string(ctx, ORVOI_PARSE_RELATIONS, pc.name("Model")));
}

TEST(FbxNodeTree, ArrayTypeSizes)
{
	// The string and blob letters 's', 'S' and 'C' stand for structs of a pointer and a length, 16
	// bytes in a 64-bit build. The skip letter '-' and the unknown letter 'x' give 1 rather than
	// 0, so a size worked out from them is never a product with zero.
	const std::pair<char, size_t> cases[] = {{'b', 1}, {'c', 1}, {'i', 4}, {'l', 8},  {'f', 4},  {'d', 8},
	                                         {'r', 8}, {'s', 16}, {'S', 16}, {'C', 16}, {'-', 1}, {'x', 1}};
	for (auto [type, size] : cases) EXPECT_EQ(orvoi_array_type_size(type), size) << type;
}

// -- Element conversion -------------------------------------------------------------

TEST(FbxBinaryConvert, IntegerTargetsTruncateAndSaturate)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// Values on both sides of each 32-bit limit: 2147483647.9 still truncates to INT32_MAX, while
	// 2147483648.0 is the first whole number past it and has to saturate. The same list is then
	// converted to 64 bits, where only the two 1e300 values and NaN lie outside the range.
	const std::vector<double> src = {3.9, -3.9, 2147483647.9, 2147483648.0, -2147483649.0, 1e300, -1e300, nan};

	std::vector<int32_t> i32(src.size());
	// No context is needed for the conversion, so null is passed for it throughout these tests.
	ASSERT_TRUE(orvoi_binary_convert_array(nullptr, 'd', 'i', src.data(), i32.data(), src.size()));
	// NaN has no nearest integer; the expected result is the minimum of the target type, the same
	// as for a large negative value.
	EXPECT_EQ(i32, (std::vector<int32_t>{3, -3, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN}));

	std::vector<int64_t> i64(src.size());
	ASSERT_TRUE(orvoi_binary_convert_array(nullptr, 'd', 'l', src.data(), i64.data(), src.size()));
	EXPECT_EQ(i64, (std::vector<int64_t>{3, -3, 2147483647, 2147483648LL, -2147483649LL, INT64_MAX, INT64_MIN,
	                                     INT64_MIN}));

	// Bytes: the low 8 bits of the 32-bit truncation, 0 outside that range.
	const std::vector<double> byte_src = {300.7, -1.5, 2147483648.0, nan, 255.0};
	std::vector<uint8_t> bytes(byte_src.size());
	// 300.7 truncates to 300, and 300 - 256 = 44; -1.5 truncates to -1, whose low byte is 255.
	// 2147483648.0 gives 0 here, although the 'i' target turns it into INT32_MAX, so a byte must
	// not be made from the saturated integer.
	ASSERT_TRUE(orvoi_binary_convert_array(nullptr, 'd', 'c', byte_src.data(), bytes.data(), byte_src.size()));
	EXPECT_EQ(bytes, (std::vector<uint8_t>{44, 255, 0, 0, 255}));
}

// Integer sources are not saturated as floating ones are: a value too wide for its target loses
// its high bits.
TEST(FbxBinaryConvert, IntegerSourcesWidenOrKeepLowBits)
{
	// The letter 'c' is signed as a source, so -128 must stay -128 in the wider type and not
	// become 128.
	const std::vector<int8_t> c = {-1, 127, -128};
	std::vector<int32_t> c_to_i(3);
	ASSERT_TRUE(orvoi_binary_convert_array(nullptr, 'c', 'i', c.data(), c_to_i.data(), 3));
	EXPECT_EQ(c_to_i, (std::vector<int32_t>{-1, 127, -128}));

	const std::vector<int64_t> l = {0x1234567890LL, -1, 0x80000000LL};
	std::vector<int32_t> l_to_i(3);
	ASSERT_TRUE(orvoi_binary_convert_array(nullptr, 'l', 'i', l.data(), l_to_i.data(), 3));
	// 0x1234567890 loses its top byte and leaves 0x34567890. 0x80000000 fits in 64 bits as a
	// positive number, but its low 32 bits are the pattern of INT32_MIN.
	EXPECT_EQ(l_to_i, (std::vector<int32_t>{0x34567890, -1, INT32_MIN}));

	const std::vector<int32_t> i = {256, 257, -1};
	std::vector<uint8_t> i_to_c(3);
	ASSERT_TRUE(orvoi_binary_convert_array(nullptr, 'i', 'c', i.data(), i_to_c.data(), 3));
	// 256 is 0x100 and leaves 0, 257 leaves 1, and -1 leaves 255. The letter 'b' follows another
	// rule, shown by the Smoothing array in ConvertedToTheSchemaType, where 2 becomes 1.
	EXPECT_EQ(i_to_c, (std::vector<uint8_t>{0, 1, 255}));

	// 2^53 + 1 is not a double: rounds to nearest even.
	const std::vector<int64_t> big = {9007199254740993LL};
	std::vector<double> big_d(1);
	ASSERT_TRUE(orvoi_binary_convert_array(nullptr, 'l', 'd', big.data(), big_d.data(), 1));
	EXPECT_EQ(big_d[0], 9007199254740992.0);
}

TEST(FbxBinaryConvert, FloatTargetsRoundToNearest)
{
	// 1e39 is beyond the float range and becomes infinity, unlike integer targets, which stop at
	// their limit. 3.4028235e38 is slightly above the largest float but less than half a step
	// away, so rounding to nearest brings it back to that float.
	const std::vector<double> d = {0.1, 1e39, -1e39, 3.4028235e38};
	std::vector<float> f(d.size());
	ASSERT_TRUE(orvoi_binary_convert_array(nullptr, 'd', 'f', d.data(), f.data(), d.size()));
	EXPECT_EQ(f[0], 0.1f);
	EXPECT_EQ(f[1], INFINITY);
	EXPECT_EQ(f[2], -INFINITY);
	EXPECT_EQ(f[3], std::numeric_limits<float>::max());

	const std::vector<float> fs = {0.1f, -2.5f};
	std::vector<double> fd(2);
	ASSERT_TRUE(orvoi_binary_convert_array(nullptr, 'f', 'd', fs.data(), fd.data(), 2));
	// Widening is exact, so the result is the double equal to 0.1f, which is not the double 0.1.
	EXPECT_EQ(fd[0], (double)0.1f);
	EXPECT_EQ(fd[1], -2.5);
}

// Two ways to miss the table: a known source with a target it has no conversion to, and a source
// letter that does not exist. Both are reported by the return value; dst is left uninitialised
// because nothing reads it.
TEST(FbxBinaryConvert, PairsOutsideTheTableFail)
{
	const int32_t src[1] = {1};
	orvo_string dst[1];
	EXPECT_FALSE(orvoi_binary_convert_array(nullptr, 'i', 's', src, dst, 1));
	EXPECT_FALSE(orvoi_binary_convert_array(nullptr, 'x', 'i', src, dst, 1));
}

// -- Inflate ----------------------------------------------------------------------------

void *test_alloc(void *, size_t size) { return malloc(size); }
// The allocator interface passes the block's size on release; free does not need it. What the
// inflater obtains through this pair is given back by orvo_inflate_free_retain at the end of each
// test.
void test_free(void *, void *block, size_t) { free(block); }

// A compressed stream held whole in memory but handed out in pieces of at most `piece` bytes.
// `pos` is the first byte not yet handed out and must start at the number of bytes already given
// to the inflater up front.
struct PieceSource {
	const unsigned char *data;
	size_t size;
	size_t pos;
	size_t piece;
};

// Refill function for the inflater. It copies nothing: the piece points into the source buffer,
// which must outlive the call. Once the data is used up it reports a failed input instead of an
// empty piece, so an inflater that asks for more than the stream holds gets an error.
ptrdiff_t pull_pieces(void *user, const void **data, size_t *size)
{
	PieceSource *src = (PieceSource *)user;
	if (src->pos >= src->size) return ORVO_INFLATE_INPUT_FAILED;
	// The last piece may be shorter: with 10 bytes left and a piece of 4096, 10 are handed out.
	size_t n = src->size - src->pos < src->piece ? src->size - src->pos : src->piece;
	*data = src->data + src->pos;
	*size = n;
	src->pos += n;
	return 0;
}

TEST(FbxInflate, ProducesExactlyTheExpectedSize)
{
	// 100000 bytes is more than the 32 KiB window of DEFLATE, and the pattern mixes two speeds of
	// i so that the data is not one long run.
	Bytes plain(100000);
	for (size_t i = 0; i < plain.size(); i++) plain[i] = (unsigned char)((i * 7) ^ (i >> 5));
	Bytes packed = fbxw::zlib_compress(plain);

	// One retain serves every case in turn, so state left over from one call must not disturb the
	// next.
	orvo_inflate_retain retain = {};
	retain.alloc_fn = &test_alloc;
	retain.free_fn = &test_free;

	struct Case {
		size_t dst_size;
		size_t initial; // bytes given up front; the rest is pulled
		size_t piece;
		ptrdiff_t expected;
	};
	// The first three rows give the same stream whole, as 10 bytes and then one at a time, and
	// entirely through refills. The last two ask for one byte less and one byte more than the
	// stream holds: both are errors, since the caller must know the exact size.
	const Case cases[] = {
		{plain.size(), packed.size(), 1, (ptrdiff_t)plain.size()},
		{plain.size(), 10, 1, (ptrdiff_t)plain.size()},
		{plain.size(), 0, 4096, (ptrdiff_t)plain.size()},
		{plain.size() - 1, packed.size(), 1, ORVO_INFLATE_BAD_DATA},
		{plain.size() + 1, packed.size(), 1, ORVO_INFLATE_BAD_DATA},
	};
	for (const Case &c : cases) {
		// Eight extra bytes of a known value follow the destination, so that a write past its end
		// can be seen.
		Bytes out(c.dst_size + 8, 0xAA);
		// The refills start where the bytes given up front end. With the whole stream given up
		// front, a refill would find nothing and fail.
		PieceSource src = {packed.data(), packed.size(), c.initial, c.piece};
		// In order: the total compressed size, the first bytes and their number, then the refill
		// function and its argument.
		orvo_inflate_input input = {packed.size(), packed.data(), c.initial, &pull_pieces, &src};
		ptrdiff_t res = orvo_inflate(out.data(), c.dst_size, &input, &retain);
		EXPECT_EQ(res, c.expected) << "dst " << c.dst_size << " initial " << c.initial;
		// The error codes are negative, so a result of zero or more is a byte count and the
		// content can be compared.
		if (res >= 0) {
			EXPECT_EQ(0, memcmp(out.data(), plain.data(), plain.size()));
		}
		// Never writes past the destination.
		EXPECT_EQ(out[c.dst_size], 0xAA);
	}
	orvo_inflate_free_retain(&retain);
}

TEST(FbxInflate, RejectsDamagedStreams)
{
	Bytes plain(5000, 'x');
	Bytes packed = fbxw::zlib_compress(plain);
	orvo_inflate_retain retain = {};
	retain.alloc_fn = &test_alloc;
	retain.free_fn = &test_free;

	Bytes bad_checksum = packed;
	// A zlib stream ends with a four-byte Adler-32 checksum, so this flips one bit of the checksum
	// and leaves the compressed data intact.
	bad_checksum.back() ^= 1;
	Bytes bad_header = packed;
	bad_header[0] = 0x79; // compression method 9
	Bytes cut = packed;
	// Only one of the four checksum bytes is left.
	cut.resize(cut.size() - 3);

	for (const Bytes *input_bytes : {&bad_checksum, &bad_header, &cut}) {
		Bytes out(plain.size());
		// Here there is no refill function and the stated total equals the bytes given, so the cut
		// stream simply ends early; that counts as bad data.
		orvo_inflate_input input = {input_bytes->size(), input_bytes->data(), input_bytes->size(), nullptr, nullptr};
		EXPECT_EQ(orvo_inflate(out.data(), out.size(), &input, &retain), ORVO_INFLATE_BAD_DATA);
	}
	orvo_inflate_free_retain(&retain);
}

TEST(FbxInflate, EveryDamagedTrailerByteIsCaughtWhateverThePieces)
{
	// The checksum arrives last and may be split over input pieces; a flip
	// in any of its bytes must be caught however the input is cut.
	Bytes plain(70000);
	// The data must inflate without error, so that the checksum is the one thing that can fail.
	for (size_t i = 0; i < plain.size(); i++) plain[i] = (unsigned char)((i * 13) ^ (i >> 7));
	Bytes packed = fbxw::zlib_compress(plain);
	orvo_inflate_retain retain = {};
	retain.alloc_fn = &test_alloc;
	retain.free_fn = &test_free;

	// The sizes below four split the checksum over several refills in different places; 4096
	// leaves it in few pieces.
	const size_t pieces[] = {1, 2, 3, 5, 4096};
	for (size_t piece : pieces) {
		for (size_t back = 0; back <= 4; back++) {
			// back 0 is the intact stream; 1..4 damage one trailer byte.
			Bytes input_bytes = packed;
			// back = 1 changes the last byte of the stream and back = 4 the first of the four
			// checksum bytes.
			if (back > 0) input_bytes[input_bytes.size() - back] ^= 0x10;
			Bytes out(plain.size());
			// Caps the first piece at the stream's length, which may be less than 4096; otherwise
			// the input would claim bytes it does not have.
			size_t initial = piece < input_bytes.size() ? piece : input_bytes.size();
			PieceSource src = {input_bytes.data(), input_bytes.size(), initial, piece};
			orvo_inflate_input input = {input_bytes.size(), input_bytes.data(), initial, &pull_pieces, &src};
			// The intact stream comes first for each piece size. From the second size on it
			// therefore follows a damaged one, and has to succeed with the retain that the failed
			// call used.
			ptrdiff_t expected = back == 0 ? (ptrdiff_t)plain.size() : ORVO_INFLATE_BAD_DATA;
			EXPECT_EQ(orvo_inflate(out.data(), out.size(), &input, &retain), expected)
			    << "piece " << piece << ", damaged byte " << back << " from the end";
		}
	}
	orvo_inflate_free_retain(&retain);
}

TEST(FbxAdler32, MatchesZlibForAnyLengthStartAndSplit)
{
	// Lengths around the 16-byte steps and the 5552-byte reduction interval,
	// all-0xFF data for the largest sums, and continuation from a value.
	Bytes random(200000), ones(200000, 0xFF);
	// A linear congruential generator with a fixed seed gives the same bytes in each run. The top
	// byte is taken because the low bits of such a generator repeat after short periods.
	uint32_t x = 12345;
	for (unsigned char &c : random) {
		x = x * 1103515245u + 12345u;
		c = (unsigned char)(x >> 24);
	}
	const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 100, 5551, 5552, 5553, 5568, 11104, 65536, 199999};
	// Adler-32 keeps two sums modulo 65521, one in each half of the word. 65520 in both halves is
	// therefore the largest value a continued checksum can start from and comes closest to
	// overflowing the sums.
	const uint32_t starts[] = {1, 0, 0xFFF00000u | 65520u, (65520u << 16) | 65520u};
	for (const Bytes *data : {&random, &ones}) {
		for (size_t length : lengths) {
			for (uint32_t start : starts) {
				// zlib's own adler32 is the reference.
				uLong expected = adler32(start, data->data(), (uInt)length);
				EXPECT_EQ(orvo_adler32(start, data->data(), length), (uint32_t)expected)
				    << "length " << length << ", start " << start;
			}
			// Split at an odd place: the same as in one go.
			size_t half = length / 3;
			// The result of the first part is the start of the second. For a length of 100 the
			// split is at 33, so the second part also begins at an odd offset.
			uint32_t split = orvo_adler32(orvo_adler32(1, data->data(), half), data->data() + half, length - half);
			EXPECT_EQ(split, orvo_adler32(1, data->data(), length)) << "length " << length;
		}
		// Starting at an unaligned address.
		EXPECT_EQ(orvo_adler32(1, data->data() + 3, 40000), (uint32_t)adler32(1, data->data() + 3, 40000));
	}
}

// -- Values ---------------------------------------------------------------------------------

TEST(FbxBinaryValues, EveryScalarTypeCode)
{
	// The zero byte in the middle shows whether lengths are honoured: code that stops at a
	// terminator would see only "a".
	Bytes raw = {'a', 0x00, 0x01, 'b'};
	Bytes file = fbxw::write_binary({node("Values", {fbxw::C(200), fbxw::B(1), fbxw::Z(255), fbxw::Y(-3), fbxw::I(-70000),
	                                                  fbxw::L(-5000000000LL), fbxw::F(1.5f), fbxw::D(-2.25)}),
	                                 node("Strings", {fbxw::S("text"), fbxw::R(raw), fbxw::S("")})});
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();

	orvoi_node *values = top(pc, "Values");
	ASSERT_NE(values, nullptr);
	// Two bits per value, the first value in the lowest bits. A number is 01, so eight numbers
	// give 0x5555; the strings below are 10 each.
	EXPECT_EQ(values->value_kinds, 0x5555);
	const double reals[] = {200, 1, 255, -3, -70000, -5000000000.0, 1.5, -2.25};
	// Each number is stored both as a real and as an integer, whatever its type in the file: 1.5
	// also reads as 1 and -2.25 as -2. A lone 'C' value is unsigned, so 200 stays 200.
	const int64_t ints[] = {200, 1, 255, -3, -70000, -5000000000LL, 1, -2};
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(values->values[i].real, reals[i]) << i;
		EXPECT_EQ(values->values[i].integer, ints[i]) << i;
	}

	orvoi_node *strings = top(pc, "Strings");
	ASSERT_NE(strings, nullptr);
	EXPECT_EQ(strings->value_kinds, 2 | 2 << 2 | 2 << 4);
	EXPECT_EQ(std::string(strings->values[0].data, strings->values[0].length), "text");
	// The explicit length keeps the zero byte in the expected string; built from the literal alone
	// it would end after "a".
	EXPECT_EQ(std::string(strings->values[1].data, strings->values[1].length), std::string("a\0\1b", 4));
	EXPECT_EQ(strings->values[1].text_length, 0u);
	EXPECT_EQ(strings->values[2].length, 0u);
	// An empty string points at one shared empty text, not at null, so readers need no null check.
	EXPECT_EQ(strings->values[2].data, orvoi_empty_char);
}

// The integer form follows the same rules as the 'd' to 'l' array conversion: truncation,
// saturation and the minimum for NaN. 1e10 is exactly representable as a float, so the last value
// is exact in both forms.
TEST(FbxBinaryValues, FloatingValuesTruncateToSaturatedIntegers)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	Bytes file = fbxw::write_binary(
	    {node("N", {fbxw::D(3.9), fbxw::D(-3.9), fbxw::D(1e300), fbxw::D(-1e300), fbxw::D(nan), fbxw::F(1e10f)})});
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();
	orvoi_node *n = top(pc, "N");
	ASSERT_NE(n, nullptr);
	const int64_t expected[] = {3, -3, INT64_MAX, INT64_MIN, INT64_MIN, 10000000000LL};
	for (int i = 0; i < 6; i++) EXPECT_EQ(n->values[i].integer, expected[i]) << i;
	EXPECT_EQ(n->values[0].real, 3.9);
	EXPECT_EQ(n->values[5].real, 1e10);
}

// A node holds at most eight values, but the reader still has to step over everything the record
// contains, or the following record would be read from the wrong place.
TEST(FbxBinaryValues, KeepsEightOfTenValuesAndSkipsArraysInValueNodes)
{
	std::vector<fbxw::Value> ten;
	for (int i = 0; i < 10; i++) ten.push_back(fbxw::I(i * 10));
	// The array sits between two plain values. It takes up slot 1 without giving a value, so that
	// the string after it keeps its index 2.
	std::vector<fbxw::Value> mixed = {fbxw::I(1), array<int32_t>('i', {1, 2, 3}, true), fbxw::S("after")};
	Bytes file = fbxw::write_binary({node("Ten", ten), node("Mixed", mixed), node("Next", {fbxw::I(99)})});
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();

	orvoi_node *n = top(pc, "Ten");
	ASSERT_NE(n, nullptr);
	// Eight numbers fill all sixteen bits; the last two of the ten leave no trace.
	EXPECT_EQ(n->value_kinds, 0x5555);
	EXPECT_EQ(n->values[7].integer, 70);

	orvoi_node *m = top(pc, "Mixed");
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(orvoi_value_kind(m, 0), (uint32_t)ORVOI_VALUE_NUMBER);
	EXPECT_EQ(orvoi_value_kind(m, 1), (uint32_t)ORVOI_VALUE_NONE);
	EXPECT_EQ(orvoi_value_kind(m, 2), (uint32_t)ORVOI_VALUE_STRING);
	EXPECT_EQ(std::string(m->values[2].data, m->values[2].length), "after");

	// The node after them starts where they end.
	orvoi_node *next = top(pc, "Next");
	ASSERT_NE(next, nullptr);
	EXPECT_EQ(next->values[0].integer, 99);
}

TEST(FbxBinaryValues, NonAsciiStringsAreRawInObjectsAndRepairedElsewhere)
{
	// 0xC3 starts a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it, so
	// the string is not valid UTF-8.
	const std::string bad = "\xC3\x28";
	Bytes file = fbxw::write_binary({node("FBXHeaderExtension", {}, {node("Creator", {fbxw::S(bad)})}),
	                                 node("Creator", {fbxw::S(bad)}),
	                                 node("Objects", {}, {node("Model", {fbxw::S(bad)})})});
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();

	orvoi_node *model = child(top(pc, "Objects"), pc, "Model");
	ASSERT_NE(model, nullptr);
	// Under Objects the length field holds a marker instead of a length: the bytes are passed on
	// as they are, and no repaired text is made.
	EXPECT_EQ(model->values[0].text_length, ORVOI_RAW_STRING);
	EXPECT_EQ(std::string(model->values[0].data, model->values[0].length), bad);

	// One Creator sits at the root and one inside the header extension, two states in which the
	// string is text rather than raw.
	for (orvoi_node *creator : {top(pc, "Creator"), child(top(pc, "FBXHeaderExtension"), pc, "Creator")}) {
		ASSERT_NE(creator, nullptr);
		const orvoi_value &v = creator->values[0];
		// The original bytes stay at the front of the value even when a repaired text exists; the
		// text follows them after one separating byte. Here it is four bytes long: three for the
		// replacement character and one for "(".
		EXPECT_EQ(std::string(v.data, v.length), bad);
		ASSERT_NE(v.text_length, 0u);
		ASSERT_NE(v.text_length, ORVOI_RAW_STRING);
		// The default repair replaces the bad byte with U+FFFD.
		EXPECT_EQ(std::string(v.data + v.length + 1, v.text_length), "\xEF\xBF\xBD(");
	}
}

// -- Arrays ---------------------------------------------------------------------------------------

TEST(FbxBinaryArrays, ConvertedToTheSchemaType)
{
	// Raw and compressed payloads have to give the same results.
	for (bool compressed : {false, true}) {
		SCOPED_TRACE(compressed ? "compressed" : "raw");
		Bytes file = fbxw::write_binary(in_geometry({
		    node("Vertices", {array<int32_t>('i', {1, -2, 3}, compressed)}),
		    node("Normals", {array<float>('f', {0.5f, 0.1f}, compressed)}),
		    node("LayerElementSmoothing", {fbxw::I(0)},
		         {node("Smoothing", {array<int32_t>('i', {0, 1, 2, 256}, compressed)})}),
		    node("LayerElementVisibility", {fbxw::I(0)},
		         {node("Visibility", {array<uint8_t>('b', {0, 7, 1}, compressed)})}),
		    node("PolygonVertexIndex", {array<int64_t>('l', {0, 1, -3}, compressed)}),
		}));
		fbxt::ParseContext pc(file);
		ASSERT_TRUE(pc.parse_all()) << pc.error_message();

		orvoi_value_array *vertices = orvoi_get_array(geometry_child(pc, "Vertices"), 'r');
		ASSERT_NE(vertices, nullptr);
		// The schema letter 'r' is resolved when the array is read: the stored type is 'd', and
		// int32 input has already been converted to double.
		EXPECT_EQ(vertices->type, 'd');
		EXPECT_EQ(elements<double>(vertices), (std::vector<double>{1, -2, 3}));
		// Padded in front: the four elements before the data read as zero.
		for (int i = -4; i < 0; i++) EXPECT_EQ(((double *)vertices->data)[i], 0.0);

		// Asking with 'd' finds the same array as asking with 'r'.
		orvoi_value_array *normals = orvoi_get_array(geometry_child(pc, "Normals"), 'd');
		ASSERT_NE(normals, nullptr);
		EXPECT_EQ(elements<double>(normals), (std::vector<double>{0.5, (double)0.1f}));

		orvoi_node *layer = geometry_child(pc, "LayerElementSmoothing");
		ASSERT_NE(layer, nullptr);
		// Smoothing lies one level below the layer element, out of reach of geometry_child, so it
		// is looked up among the layer's own children.
		orvoi_value_array *smoothing = orvoi_find_array(layer->num_children, layer->children, pc.name("Smoothing"), 'b');
		ASSERT_NE(smoothing, nullptr);
		// For the letter 'b' the low byte decides and the result is 0 or 1: 2 becomes 1, while 256
		// has a low byte of 0 and becomes 0.
		EXPECT_EQ(elements<uint8_t>(smoothing), (std::vector<uint8_t>{0, 1, 1, 0}));

		layer = geometry_child(pc, "LayerElementVisibility");
		ASSERT_NE(layer, nullptr);
		orvoi_value_array *visibility =
		    orvoi_find_array(layer->num_children, layer->children, pc.name("Visibility"), 'b');
		ASSERT_NE(visibility, nullptr);
		// A source that is already 'b' is normalised as well: 7 becomes 1.
		EXPECT_EQ(elements<uint8_t>(visibility), (std::vector<uint8_t>{0, 1, 1}));

		orvoi_value_array *indices = orvoi_get_array(geometry_child(pc, "PolygonVertexIndex"), 'i');
		ASSERT_NE(indices, nullptr);
		EXPECT_EQ(elements<int32_t>(indices), (std::vector<int32_t>{0, 1, -3}));
	}
}

// Empty arrays of a type that is converted on reading (and byte-swapped in
// big-endian files) need no scratch room: raw or compressed, they read.
TEST(FbxBinaryArrays, EmptyConvertedArraysRead)
{
	for (int variant = 0; variant < 4; variant++) {
		// Bit 0 of the variant selects compression and bit 1 the byte order, which gives the four
		// combinations.
		bool compressed = variant & 1, big_endian = variant & 2;
		SCOPED_TRACE(std::string(compressed ? "compressed" : "raw") + (big_endian ? " big-endian" : ""));
		fbxw::BinaryOptions opts;
		opts.big_endian = big_endian;
		Bytes file = fbxw::write_binary(in_geometry({node("PolygonVertexIndex", {array<int64_t>('l', {}, compressed)}),
		                                             node("Vertices", {array<float>('f', {}, compressed)})}),
		                                opts);
		fbxt::ParseContext pc(file);
		ASSERT_TRUE(pc.parse_all()) << pc.error_message() << " (" << pc.error_detail() << ")";
		orvoi_value_array *indices = orvoi_get_array(geometry_child(pc, "PolygonVertexIndex"), 'i');
		ASSERT_NE(indices, nullptr);
		// An empty array must be found and have a count of 0; a null result would mean that it is
		// missing.
		EXPECT_EQ(indices->count, 0u);
		orvoi_value_array *vertices = orvoi_get_array(geometry_child(pc, "Vertices"), 'r');
		ASSERT_NE(vertices, nullptr);
		EXPECT_EQ(vertices->count, 0u);
	}
}

// A node that should hold an array may list its elements as separate values instead. Each value
// carries its own type code, so each is converted alone, and more than eight of them would be no
// problem of the value slots since they go into an array.
TEST(FbxBinaryArrays, ScalarListsBecomeArrays)
{
	for (bool big_endian : {false, true}) {
		SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
		std::vector<fbxw::Value> six;
		for (int32_t v : {0, 1, 2, 3, 4, -6}) six.push_back(fbxw::I(v));
		fbxw::BinaryOptions opts;
		opts.big_endian = big_endian;
		Bytes file = fbxw::write_binary(
		    in_geometry({
		        node("PolygonVertexIndex", six),
		        node("Vertices", {fbxw::D(1.5), fbxw::I(2), fbxw::C(0xFF), fbxw::F(0.25f), fbxw::L(7), fbxw::Y(-300)}),
		        node("Edges", {fbxw::L(0x100000005LL), fbxw::D(-2.7), fbxw::Y(9)}),
		    }),
		    opts);
		fbxt::ParseContext pc(file);
		ASSERT_TRUE(pc.parse_all()) << pc.error_message();

		orvoi_value_array *indices = orvoi_get_array(geometry_child(pc, "PolygonVertexIndex"), 'i');
		ASSERT_NE(indices, nullptr);
		// Six values of the very type the schema asks for; the next two lists mix types.
		EXPECT_EQ(elements<int32_t>(indices), (std::vector<int32_t>{0, 1, 2, 3, 4, -6}));

		// One-byte values in a list are signed.
		orvoi_value_array *vertices = orvoi_get_array(geometry_child(pc, "Vertices"), 'r');
		ASSERT_NE(vertices, nullptr);
		EXPECT_EQ(elements<double>(vertices), (std::vector<double>{1.5, 2, -1, 0.25, 7, -300}));

		// Converted by the array rules: low 32 bits, truncation.
		orvoi_value_array *edges = orvoi_get_array(geometry_child(pc, "Edges"), 'i');
		ASSERT_NE(edges, nullptr);
		// 0x100000005 keeps its low 32 bits, which is 5, and -2.7 truncates to -2.
		EXPECT_EQ(elements<int32_t>(edges), (std::vector<int32_t>{5, -2, 9}));
	}
}

// Lists of strings and blobs become arrays of orvo_string and orvo_blob, each element pointing at
// its own bytes.
TEST(FbxBinaryArrays, StringAndBlobLists)
{
	Bytes file = fbxw::write_binary({
	    node("Model", {fbxw::S("Model::Parent")}, {node("Children", {fbxw::S("Model::A"), fbxw::S("Model::B")})}),
	    node("Objects", {}, {node("Video", {}, {node("Content", {fbxw::R({1, 2, 3})})})}),
	});
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();

	orvoi_node *model = top(pc, "Model");
	ASSERT_NE(model, nullptr);
	orvoi_value_array *children = orvoi_find_array(model->num_children, model->children, pc.name("Children"), 's');
	ASSERT_NE(children, nullptr);
	ASSERT_EQ(children->count, 2u);
	const orvo_string *names = (const orvo_string *)children->data;
	EXPECT_EQ(std::string(names[0].data, names[0].length), "Model::A");
	// The pointers are compared, not the text: strings of such an array come from the same pool as
	// node names, so equal text means an equal address.
	EXPECT_EQ(names[1].data, pc.name("Model::B"));

	orvoi_node *video = child(top(pc, "Objects"), pc, "Video");
	ASSERT_NE(video, nullptr);
	orvoi_value_array *content = orvoi_find_array(video->num_children, video->children, pc.name("Content"), 'C');
	ASSERT_NE(content, nullptr);
	// One blob value is one element. The three bytes are its size, not the array's count.
	ASSERT_EQ(content->count, 1u);
	const orvo_blob *blob = (const orvo_blob *)content->data;
	ASSERT_EQ(blob->size, 3u);
	EXPECT_EQ(((const unsigned char *)blob->data)[2], 3);
}

TEST(FbxBinaryArrays, SkippedAndEmptyArrays)
{
	{
		orvo_load_options opts = {};
		opts.skip_geometry = true;
		Bytes file = fbxw::write_binary(in_geometry({node("Vertices", {array<double>('d', {1, 2, 3}, true)})}));
		fbxt::ParseContext pc(file, &opts);
		ASSERT_TRUE(pc.parse_all()) << pc.error_message();
		orvoi_node *vertices = geometry_child(pc, "Vertices");
		ASSERT_NE(vertices, nullptr);
		// '?' matches an array of any type, including a skipped one, while asking for 'r' finds
		// nothing. Code that looks for the data thus sees a skipped array as a missing one.
		ASSERT_NE(orvoi_get_array(vertices, '?'), nullptr);
		EXPECT_EQ(vertices->array->type, '-');
		EXPECT_EQ(vertices->array->count, 0u);
		EXPECT_EQ(orvoi_get_array(vertices, 'r'), nullptr);
	}
	{
		// A first value of type code '-' skips the content; code '0' gives
		// an empty array of the schema type.
		Bytes file = fbxw::write_binary(in_geometry({node("Edges", {fbxw::scalar('-', {}, 0), fbxw::I(4)}),
		                                             node("PolygonVertexIndex", {fbxw::scalar('0', {}, 0)})}));
		fbxt::ParseContext pc(file);
		ASSERT_TRUE(pc.parse_all()) << pc.error_message();
		orvoi_node *edges = geometry_child(pc, "Edges");
		ASSERT_NE(edges, nullptr);
		// The array field is read directly because the schema type 'i' would not match the '-'
		// left by the skip. The value 4 after the marker is dropped with the rest.
		EXPECT_EQ(edges->array->type, '-');
		EXPECT_EQ(edges->array->count, 0u);
		orvoi_value_array *indices = orvoi_get_array(geometry_child(pc, "PolygonVertexIndex"), 'i');
		// In contrast to '-', the code '0' keeps the schema type, so the lookup by 'i' succeeds.
		ASSERT_NE(indices, nullptr);
		EXPECT_EQ(indices->count, 0u);
	}
}

// The node has no values at all, yet "Vertices" is an array by the schema and must come out as an
// empty one with its padding in place. Index -1 then lies inside that padding and not before the
// start of a block.
TEST(FbxBinaryArrays, EmptyPaddedArrayReadsZeroInFront)
{
	Bytes file = fbxw::write_binary(in_geometry({node("Vertices", {})}));
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();
	orvoi_value_array *vertices = orvoi_get_array(geometry_child(pc, "Vertices"), 'r');
	ASSERT_NE(vertices, nullptr);
	EXPECT_EQ(vertices->count, 0u);
	EXPECT_EQ(((const double *)vertices->data)[-1], 0.0);
}

// Arrays whose header or payload is inconsistent fail the load, naming
// what is wrong, the array's offset and its node path. The "Vertices" array
// record starts at byte 126: the 27-byte file header, "Objects" (13 + 7),
// "Geometry" (13 + 8 and values of 9 + 19 + 9 bytes), "Vertices" (13 + 8).
TEST(FbxBinaryArrays, BadPayloadsFailNamingTheArray)
{
	struct Case {
		const char *label;
		fbxw::Value value;
		const char *message;
		std::string what; // the detail before the place
	};
	std::vector<Case> cases;
	{
		fbxw::Value v = array<double>('d', {1, 2, 3}, true);
		// 23 zero bytes where three doubles need 24. The stream itself is intact, with a matching
		// checksum; only its length is wrong.
		Bytes short_plain(3 * 8 - 1, 0);
		// The writer stores raw_payload in place of the packed elements but leaves the count at 3.
		v.use_raw_payload = true;
		v.raw_payload = fbxw::zlib_compress(short_plain);
		cases.push_back({"one byte short", v, "Bad DEFLATE data",
		                 "compressed payload of " + std::to_string(v.raw_payload.size()) +
		                     " bytes does not inflate to 24 bytes"});
	}
	{
		fbxw::Value v = array<double>('d', {1, 2, 3}, true);
		// 25 bytes, one more than the elements take; leftover output is as much an error as
		// missing output.
		Bytes long_plain(3 * 8 + 1, 0);
		v.use_raw_payload = true;
		v.raw_payload = fbxw::zlib_compress(long_plain);
		cases.push_back({"one byte long", v, "Bad DEFLATE data",
		                 "compressed payload of " + std::to_string(v.raw_payload.size()) +
		                     " bytes does not inflate to 24 bytes"});
	}
	{
		fbxw::Value v = array<double>('d', {1, 2, 3}, true);
		v.use_raw_payload = true;
		// The low four bits of the first byte of a zlib stream name the compression method and
		// must be 8. In 0x55 they are 5, so the stream fails at its header.
		v.raw_payload = Bytes(20, 0x55);
		cases.push_back(
		    {"garbage stream", v, "Bad DEFLATE data", "compressed payload of 20 bytes does not inflate to 24 bytes"});
	}
	{
		fbxw::Value v = array<double>('d', {1, 2, 3}, true);
		// 4000000000 elements of 8 bytes would be 32 GB, while DEFLATE expands by about 1032 to 1
		// at best. The message speaks of the element count, not of a failed inflation, so the
		// sizes alone are enough to refuse it.
		v.count_override = 4000000000u;
		cases.push_back({"impossible ratio", v, "Bad DEFLATE data", "4000000000 elements cannot come from "});
	}
	{
		fbxw::Value v = array<double>('d', {1, 2, 3});
		// 4 elements of 8 bytes need 32 bytes, but the payload has 24. A raw payload must match
		// exactly, since nothing else gives its size.
		v.count_override = 4;
		cases.push_back({"raw size mismatch", v, "Bad array value", "4 elements of 8 bytes in a payload of 24 bytes"});
	}
	{
		fbxw::Value v = array<double>('d', {1, 2, 3});
		// An array's encoding is 0 for raw and 1 for zlib; anything else has no meaning to the
		// reader.
		v.encoding_override = 2;
		cases.push_back({"unknown encoding", v, "Bad array value", "unknown array encoding 2"});
	}
	for (const Case &c : cases) {
		SCOPED_TRACE(c.label);
		Bytes file = fbxw::write_binary(in_geometry({node("Vertices", {c.value})}));
		fbxt::ParseContext pc(file);
		EXPECT_FALSE(pc.parse_all());
		EXPECT_EQ(pc.error_message(), c.message);
		const std::string place = " at byte 126 in Objects/Geometry/Vertices";
		std::string detail = pc.error_detail();
		// rfind with position 0 can match only at the start, so this tests for a prefix. The
		// middle of the detail is left open because the impossible ratio case ends in a payload
		// size that is not spelled out.
		EXPECT_EQ(detail.rfind(c.what, 0), 0u) << detail;
		// Without this, the subtraction in the next line would wrap around for a detail shorter
		// than the place, and substr would throw.
		ASSERT_GE(detail.size(), place.size()) << detail;
		EXPECT_EQ(detail.substr(detail.size() - place.size()), place) << detail;
	}
}

// -- Node records -------------------------------------------------------------------------------

std::vector<Node> sample_document()
{
	// Many tests below count on this shape: five top-level nodes with Objects third, Geometry
	// before Model, and three children in Geometry. The explicit length 14 for "Cube\0\1Geometry"
	// keeps the two separator bytes in the string. In the polygon, -2 is the bitwise complement of
	// 1, which marks index 1 as the last corner of its face.
	return {
	    node("FBXHeaderExtension", {}, {node("FBXHeaderVersion", {fbxw::I(1003)}), node("Creator", {fbxw::S("t")})}),
	    node("Definitions", {}, {node("Count", {fbxw::I(2)})}),
	    node("Objects", {},
	         {node("Geometry", {fbxw::L(10), fbxw::S(std::string("Cube\0\1Geometry", 14)), fbxw::S("Mesh")},
	               {node("Vertices", {array<double>('d', {0, 1, 2, 3, 4, 5}, true)}),
	                // Two vertices: one two-corner face, so that the document also
	                // loads as scene content.
	                node("PolygonVertexIndex", {array<int32_t>('i', {0, -2})}),
	                node("LayerElementNormal", {fbxw::I(0)},
	                     {node("Normals", {array<float>('f', {1, 0, 0}, true)}), node("MappingInformationType",
	                                                                                  {fbxw::S("ByVertice")})})}),
	          node("Model", {fbxw::L(11), fbxw::S("Model::Cube"), fbxw::S("Mesh")},
	               {node("Properties70", {}, {node("P", {fbxw::S("Lcl Translation"), fbxw::S("Lcl Translation"), fbxw::S(""), fbxw::S("A"),
	                                                        fbxw::D(1), fbxw::F(2), fbxw::Y(3)})})})}),
	    node("Connections", {}, {node("C", {fbxw::S("OO"), fbxw::L(10), fbxw::L(11)})}),
	    node("Empty", {}),
	};
}

// Checks the tree node by node. Other tests compare whole dumps with the tree that this version
// and byte order give, so a mistake common to both would show up only here.
TEST(FbxBinaryNodes, ParsesTheSampleTree)
{
	Bytes file = fbxw::write_binary(sample_document());
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();
	EXPECT_EQ(pc.ctx()->fbx.version, 7400u);
	EXPECT_FALSE(pc.ctx()->fbx.from_ascii);
	EXPECT_TRUE(pc.ctx()->fbx.version_known);

	std::vector<orvoi_node *> nodes = pc.top_nodes();
	ASSERT_EQ(nodes.size(), 5u);
	const char *names[] = {"FBXHeaderExtension", "Definitions", "Objects", "Connections", "Empty"};
	const uint32_t counts[] = {2, 1, 2, 1, 0};
	for (size_t i = 0; i < 5; i++) {
		// Node names are pooled, so comparing the pointer with that of pc.name is a full
		// comparison.
		EXPECT_EQ(nodes[i]->name, pc.name(names[i]));
		EXPECT_EQ(nodes[i]->num_children, counts[i]) << names[i];
	}

	orvoi_node *geometry = child(nodes[2], pc, "Geometry");
	ASSERT_NE(geometry, nullptr);
	EXPECT_EQ(geometry->num_children, 3u);
	EXPECT_EQ(geometry->values[1].length, 14u);
	orvoi_node *layer = child(geometry, pc, "LayerElementNormal");
	ASSERT_NE(layer, nullptr);
	orvoi_value_array *normals = orvoi_find_array(layer->num_children, layer->children, pc.name("Normals"), 'r');
	ASSERT_NE(normals, nullptr);
	// The floats in the file come out as doubles, since Normals has the schema letter 'r'.
	EXPECT_EQ(elements<double>(normals), (std::vector<double>{1, 0, 0}));

	orvoi_node *p = child(child(child(nodes[2], pc, "Model"), pc, "Properties70"), pc, "P");
	ASSERT_NE(p, nullptr);
	// The last of seven values, four strings and three numbers of different types, each of which
	// has to be read at its right width.
	EXPECT_EQ(p->values[6].integer, 3);
}

// The dumped tree of one 7400 little-endian file is the standard; every other layout of the same
// document must give the identical dump. Versions 7499 and 7500 lie on either side of the switch
// from 32-bit to 64-bit record headers.
TEST(FbxBinaryNodes, HeaderWidthFollowsVersionAndByteOrderDoesNotMatter)
{
	fbxw::BinaryOptions reference_opts;
	reference_opts.version = 7400;
	Bytes reference_file = fbxw::write_binary(sample_document(), reference_opts);
	fbxt::ParseContext reference(reference_file);
	ASSERT_TRUE(reference.parse_all()) << reference.error_message();
	std::string expected = dump_tree(reference);

	struct Case {
		uint32_t version;
		bool big_endian;
	};
	for (Case c : {Case{7499, false}, Case{7500, false}, Case{7700, false}, Case{7400, true}, Case{7500, true},
	               Case{6100, true}}) {
		SCOPED_TRACE("version " + std::to_string(c.version) + (c.big_endian ? " big-endian" : ""));
		fbxw::BinaryOptions opts;
		opts.version = c.version;
		opts.big_endian = c.big_endian;
		Bytes file = fbxw::write_binary(sample_document(), opts);
		fbxt::ParseContext pc(file);
		ASSERT_TRUE(pc.parse_all()) << pc.error_message();
		EXPECT_EQ(pc.ctx()->fbx.version, c.version);
		EXPECT_EQ(pc.ctx()->fbx.file_big_endian, c.big_endian);
		EXPECT_EQ(dump_tree(pc), expected);
	}

	// The same bytes read with the other header width cannot parse.
	fbxw::BinaryOptions wide;
	wide.version = 7500;
	Bytes file = fbxw::write_binary(sample_document(), wide);
	// The version is stored low byte first from byte 23. 7500 is 0x1D4C, so changing the low byte
	// to 0x4B makes it 7499 and the wide headers are then read as narrow ones.
	file[23] = 0x4B; // version 7499
	file[24] = 0x1D;
	fbxt::ParseContext mismatched(file);
	EXPECT_FALSE(mismatched.parse_all());
}

TEST(FbxBinaryNodes, NullRecordEndsTheListWhateverItsCounts)
{
	Bytes file = fbxw::write_binary({node("A", {fbxw::I(1)}), node("B", {fbxw::I(2)})});
	// Turn the header of B into a null record with junk counts: end offset
	// 0, name length 0, value count and bytes non-zero.
	size_t b_at = 27 + 13 + 1 + 5;
	// Checks the offset arithmetic before the bytes are patched. B starts after the file header
	// (27) and the record of A: 13 bytes of header, 1 of name and 5 for the integer value, so its
	// name lies at 46 + 13 = 59.
	ASSERT_EQ(file[b_at + 13], 'B');
	// The fields of a narrow header in order: end offset at 0, value count at 4, value bytes at 8,
	// and the name's length at 12. The end offset and the name's length are zeroed, the two in
	// between get junk.
	memset(&file[b_at], 0, 4);
	file[b_at + 4] = 7;
	file[b_at + 8] = 9;
	file[b_at + 12] = 0;
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();
	// Only A is left: the patched record ends the list, and the rest of the file is not taken for
	// nodes.
	ASSERT_EQ(pc.top_nodes().size(), 1u);
	EXPECT_TRUE(pc.ctx()->fbx.top_nodes_done);
}

Node nested(int levels)
{
	// Builds from the inside out: the leaf is one level and each turn of the loop wraps one more
	// around it, so nested(32) is a leaf inside 31 "Level" nodes.
	Node n = node("Leaf", {fbxw::I(levels)});
	for (int i = 1; i < levels; i++) n = node("Level", {}, {n});
	return n;
}

TEST(FbxBinaryNodes, NestingIsLimitedTo32Levels)
{
	{
		// Exactly at the limit, which must still load.
		Bytes file = fbxw::write_binary({nested(32)});
		fbxt::ParseContext pc(file);
		ASSERT_TRUE(pc.parse_all()) << pc.error_message();
		orvoi_node *n = pc.top_nodes()[0];
		int depth = 1;
		// Each node but the leaf has one child, so following the first child visits every level.
		while (n->num_children) {
			n = &n->children[0];
			depth++;
		}
		EXPECT_EQ(depth, 32);
	}
	{
		Bytes file = fbxw::write_binary({nested(33)});
		fbxt::ParseContext pc(file);
		EXPECT_FALSE(pc.parse_all());
		EXPECT_EQ(pc.error_message(), "Bad node record");
		// The 33rd level starts after the header and 32 records of 13 + 5 bytes.
		std::string path = "Level";
		// Builds 32 names, the ancestors of the record that is refused. The path ends at the
		// parent, without "Leaf".
		for (int i = 1; i < 32; i++) path += "/Level";
		EXPECT_EQ(pc.error_detail(),
		          "nodes nested more than 32 deep at byte " + std::to_string(27 + 32 * 18) + " in " + path);
	}
}

// Each names the record at fault: its offset (the first node starts after
// the 27-byte header) and its path.
TEST(FbxBinaryNodes, MalformedRecordsFailNamingTheRecord)
{
	struct Case {
		const char *label;
		Node n;
		const char *message;
		const char *detail;
	};
	std::vector<Case> cases;
	{
		Node n = node("Bad", {fbxw::I(1)});
		// 'Q' is 81 in ASCII, the number that the message gives.
		n.values[0].code = 'Q';
		// The value's type code follows the 13-byte header and the name.
		cases.push_back({"unknown type code", n, "Bad value type", "unknown value type code 81 at byte 43 in Bad"});
	}
	{
		Node n = node("Short", {fbxw::I(1), fbxw::I(2)});
		// Two integers take 5 bytes each. The first fits into the stated 6 bytes and the second
		// crosses the end.
		n.value_bytes_override = 6;
		cases.push_back({"values past their byte length", n, "Bad node record",
		                 "values run past their stated length of 6 bytes at byte 27 in Short"});
	}
	{
		Node n = node("Parent", {}, {node("Child", {fbxw::I(1)})});
		// Child takes 13 + 5 + 5 = 23 bytes from byte 62 and ends at 85. The null record that
		// closes the list needs 13 more, up to 98, which is past the stated 95.
		n.end_offset_delta = -3;
		// "Parent" starts after "Top" (13 + 3 bytes); its true end is 98.
		cases.push_back({"children past the end offset", node("Top", {}, {n}), "Bad node record",
		                 "children run past its end offset 95 at byte 43 in Top/Parent"});
	}
	for (const Case &c : cases) {
		SCOPED_TRACE(c.label);
		Bytes file = fbxw::write_binary({c.n});
		fbxt::ParseContext pc(file);
		EXPECT_FALSE(pc.parse_all());
		EXPECT_EQ(pc.error_message(), c.message);
		EXPECT_EQ(pc.error_detail(), c.detail);
	}

	// 64-bit layout: a value count of 2^32 or more.
	fbxw::BinaryOptions wide;
	wide.version = 7500;
	Node n = node("Huge", {fbxw::I(1)});
	// One more than a 32-bit count can hold: its low 32 bits are 0, so a reader that cut the field
	// down would see a record without values instead of a bad one.
	n.value_count_override = 0x100000000LL;
	Bytes file = fbxw::write_binary({n}, wide);
	fbxt::ParseContext pc(file);
	EXPECT_FALSE(pc.parse_all());
	EXPECT_EQ(pc.error_message(), "Bad node record");
	// The place ends at the offset, with no path, for this record at the top level.
	EXPECT_EQ(pc.error_detail(), "4294967296 values at byte 27");
}

TEST(FbxBinaryNodes, HeaderOnlyFileIsTruncated)
{
	Bytes file = fbxw::write_binary({}, fbxw::BinaryOptions{7400, false, false});
	// Cuts away everything after the file header, even the null record that ends the top-level
	// list. A document without that end counts as truncated, not as empty.
	file.resize(27);
	fbxt::ParseContext pc(file);
	EXPECT_FALSE(pc.parse_all());
	EXPECT_EQ(pc.error_message(), "Truncated file");
}

// Only the choice of format is checked, so parsing is begun but not carried through. The result of
// orvoi_begin_parse is ignored on purpose of that limit: the flags are what matters here.
TEST(FbxBinaryNodes, InputWithoutTheSignatureIsAscii)
{
	std::string text = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n}\n";
	fbxt::ParseContext pc(Bytes(text.begin(), text.end()));
	ASSERT_TRUE(pc.ready());
	orvoi_begin_parse(pc.ctx());
	EXPECT_TRUE(pc.ctx()->fbx.from_ascii);
	EXPECT_FALSE(pc.ctx()->fbx.file_big_endian);
}

// -- Top-level streaming ----------------------------------------------------------------------------

TEST(FbxTopLevel, StreamsRequestedNodesAndKeepsTheOthers)
{
	Bytes file = fbxw::write_binary(sample_document());
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.ready());
	orvoi_context *ctx = pc.ctx();
	// Has to come before any request for a top-level node, as it reads the file header and settles
	// version, byte order and format.
	ASSERT_TRUE(orvoi_begin_parse(ctx));

	// Objects: passes over the header and the definitions, keeping them.
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Objects")));
	ASSERT_NE(ctx->fbx.top_node, nullptr);
	EXPECT_EQ(ctx->fbx.top_node->name, pc.name("Objects"));
	// The header extension, Definitions and Objects itself are held by now; the nodes after them
	// have not been read.
	EXPECT_EQ(ctx->fbx.top_nodes_len, 3u);

	std::vector<std::string> streamed;
	orvoi_node *c = nullptr;
	for (;;) {
		// There are two signals: a false return is an error, while true with a null child means
		// that the list has ended.
		ASSERT_TRUE(orvoi_parse_toplevel_child(ctx, &c, nullptr));
		if (!c) break;
		// The text is copied out at once, because without a caller's buffer a child is not meant
		// to be used after the next call.
		streamed.push_back(std::string(c->name, c->name_len) + ":" + std::to_string(c->num_children));
	}
	EXPECT_EQ(streamed, (std::vector<std::string>{"Geometry:3", "Model:1"}));

	// An earlier node comes from memory with its children.
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Definitions")));
	ASSERT_NE(ctx->fbx.top_node, nullptr);
	// The same call serves nodes read earlier, so callers need not know whether the children come
	// from the file or from memory.
	ASSERT_TRUE(orvoi_parse_toplevel_child(ctx, &c, nullptr));
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->name, pc.name("Count"));
	ASSERT_TRUE(orvoi_parse_toplevel_child(ctx, &c, nullptr));
	EXPECT_EQ(c, nullptr);

	// The streamed node, asked again, has no children left.
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Objects")));
	// The node itself is still found, but its children were handed out one by one and not attached
	// to it. Whoever needs them twice has to collect them the first time.
	ASSERT_NE(ctx->fbx.top_node, nullptr);
	ASSERT_TRUE(orvoi_parse_toplevel_child(ctx, &c, nullptr));
	EXPECT_EQ(c, nullptr);

	// A later node is parsed forward to; a node without children yields none.
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Empty")));
	ASSERT_NE(ctx->fbx.top_node, nullptr);
	ASSERT_TRUE(orvoi_parse_toplevel_child(ctx, &c, nullptr));
	EXPECT_EQ(c, nullptr);
	// Connections comes before Empty in the file and was passed on the way there. It is therefore
	// found among the kept nodes, with its child.
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Connections")));
	ASSERT_NE(ctx->fbx.top_node, nullptr);
	EXPECT_EQ(ctx->fbx.top_node->num_children, 1u);

	// An unknown name parses to the end; afterwards nothing more is read.
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Missing")));
	EXPECT_EQ(ctx->fbx.top_node, nullptr);
	EXPECT_TRUE(ctx->fbx.top_nodes_done);
	// The read position is remembered to show that the next request, also for an absent name, does
	// not touch the input once the end has been reached.
	const char *position = ctx->read.data;
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Takes")));
	EXPECT_EQ(ctx->fbx.top_node, nullptr);
	EXPECT_EQ(ctx->read.data, position);
}

// With a buffer passed as the third argument, the caller owns the memory of the children and may
// hold on to the pointers while it reads further ones.
TEST(FbxTopLevel, ChildrenIntoACallerBufferStayValid)
{
	Bytes file = fbxw::write_binary(sample_document());
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.ready());
	orvoi_context *ctx = pc.ctx();
	ASSERT_TRUE(orvoi_begin_parse(ctx));
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Objects")));

	orvoi_buf keep = {};
	// The buffer grows through the context's temporary allocator and so needs it set before the
	// first use.
	keep.ator = &ctx->ator_tmp;
	std::vector<orvoi_node *> kept;
	for (;;) {
		orvoi_node *c = nullptr;
		ASSERT_TRUE(orvoi_parse_toplevel_child(ctx, &c, &keep));
		if (!c) break;
		kept.push_back(c);
	}
	ASSERT_EQ(kept.size(), 2u);
	EXPECT_EQ(kept[0]->name, pc.name("Geometry"));
	// Read after Model has been parsed, so the memory of Geometry must have survived that call.
	EXPECT_EQ(kept[0]->values[0].integer, 10);
	EXPECT_EQ(kept[1]->name, pc.name("Model"));
	// The buffer belongs to the test. It must be freed while the context, whose allocator it uses,
	// is still alive.
	orvoi_buf_free(&keep);
}

// In this old layout the objects are themselves top-level nodes, so several can share the name
// "Model" and a lookup by name would not do. Each call delivers the next node with all of its
// children.
TEST(FbxTopLevel, LegacyLayoutReadsWholeNodesInOrder)
{
	fbxw::BinaryOptions opts;
	opts.version = 5800;
	Bytes file = fbxw::write_binary(
	    {node("FBXHeaderExtension", {}, {node("FBXVersion", {fbxw::I(5800)})}),
	     node("Model", {fbxw::S("Model::A")},
	          {node("Vertices", {fbxw::D(1), fbxw::D(2), fbxw::D(3)}), node("Children", {fbxw::S("Model::B")})}),
	     node("Model", {fbxw::S("Model::B")})},
	    opts);
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.ready());
	orvoi_context *ctx = pc.ctx();
	ASSERT_TRUE(orvoi_begin_parse(ctx));

	std::vector<std::string> seen;
	for (;;) {
		ASSERT_TRUE(orvoi_parse_legacy_toplevel(ctx));
		orvoi_node *n = ctx->fbx.top_node;
		// A null top node after a successful call marks the end of the file.
		if (!n) break;
		seen.push_back(std::string(n->name, n->name_len) + ":" + std::to_string(n->num_children));
		// Picks out the first Model, the one with two children; its "Vertices" are three separate
		// doubles that become one array.
		if (n->name == pc.name("Model") && n->num_children == 2) {
			orvoi_value_array *v = orvoi_find_array(n->num_children, n->children, pc.name("Vertices"), 'r');
			ASSERT_NE(v, nullptr);
			EXPECT_EQ(elements<double>(v), (std::vector<double>{1, 2, 3}));
		}
	}
	EXPECT_EQ(seen, (std::vector<std::string>{"FBXHeaderExtension:1", "Model:2", "Model:0"}));
	EXPECT_TRUE(ctx->fbx.top_nodes_done);
}

TEST(FbxTopLevel, UnreadChildrenAreNotTakenForTopLevelNodes)
{
	Bytes file = fbxw::write_binary(sample_document());
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.ready());
	orvoi_context *ctx = pc.ctx();
	ASSERT_TRUE(orvoi_begin_parse(ctx));
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Objects")));
	orvoi_node *c = nullptr;
	// Takes only the first of the two children, which leaves the stream in the middle of Objects.
	ASSERT_TRUE(orvoi_parse_toplevel_child(ctx, &c, nullptr));
	ASSERT_NE(c, nullptr);

	// "Model" is still in the stream; asking for the next section reads
	// past it.
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Connections")));
	ASSERT_NE(ctx->fbx.top_node, nullptr);
	EXPECT_EQ(ctx->fbx.top_node->name, pc.name("Connections"));
	// Header extension, Definitions, Objects and Connections. A fifth would mean that the unread
	// Model had been counted as a top-level node.
	EXPECT_EQ(ctx->fbx.top_nodes_len, 4u);
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Model")));
	// This request runs to the end of the file and still finds no Model, since the only one is a
	// child of Objects.
	EXPECT_EQ(ctx->fbx.top_node, nullptr);
}

TEST(FbxTopLevel, RetainedTreeCollectsStreamedChildren)
{
	orvo_load_options opts = {};
	opts.keep_document_tree = true;
	Bytes file = fbxw::write_binary(sample_document());
	fbxt::ParseContext pc(file, &opts);
	ASSERT_TRUE(pc.ready());
	orvoi_context *ctx = pc.ctx();
	ASSERT_TRUE(orvoi_begin_parse(ctx));
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, pc.name("Objects")));
	orvoi_node *c = nullptr;
	ASSERT_TRUE(orvoi_parse_toplevel_child(ctx, &c, nullptr));
	ASSERT_NE(c, nullptr);
	// Leads from the parsed node to its counterpart in the retained tree, which must be complete
	// as soon as the child has been handed out.
	orvoi_dom_node *geometry_dom = orvoi_find_dom_node(ctx, c);
	ASSERT_NE(geometry_dom, nullptr);
	EXPECT_EQ(geometry_dom->children.count, 3u);
	// A null name matches no node, so everything that is left is read, including the Model that
	// was not asked for.
	ASSERT_TRUE(orvoi_parse_toplevel(ctx, nullptr));

	orvoi_dom_node *root = orvoi_retain_dom_root(ctx);
	ASSERT_NE(root, nullptr);
	ASSERT_EQ(root->children.count, 5u);
	const orvoi_dom_node *objects = root->children[2];
	EXPECT_EQ(objects->name.data, pc.name("Objects"));
	ASSERT_EQ(objects->children.count, 2u);
	// The very same node as before: reading the rest must append to Objects and not build its
	// first child again.
	EXPECT_EQ(objects->children[0], geometry_dom);
	EXPECT_EQ(objects->children[1]->name.data, pc.name("Model"));
	EXPECT_EQ(root->children[4]->name.data, pc.name("Empty"));
}

// -- Lookups --------------------------------------------------------------------------------------------

TEST(FbxLookups, GetArrayMatchesByLetter)
{
	Bytes file = fbxw::write_binary(in_geometry({node("Vertices", {array<double>('d', {1, 2})}),
	                                             node("Edges", {array<int32_t>('i', {5})}),
	                                             node("Name", {fbxw::S("x")})}));
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();
	orvoi_node *vertices = geometry_child(pc, "Vertices");
	orvoi_node *edges = geometry_child(pc, "Edges");
	orvoi_node *name = geometry_child(pc, "Name");
	// All three pointers are used below, the name node as an example of a node that holds plain
	// values.
	ASSERT_TRUE(vertices && edges && name);
	EXPECT_NE(orvoi_get_array(vertices, 'r'), nullptr);
	// 'r' and 'd' are interchangeable for an array of doubles, and '?' accepts any type. A
	// different type, a node with values instead of an array, and a null node all give null.
	EXPECT_NE(orvoi_get_array(vertices, 'd'), nullptr);
	EXPECT_NE(orvoi_get_array(vertices, '?'), nullptr);
	EXPECT_EQ(orvoi_get_array(vertices, 'i'), nullptr);
	EXPECT_EQ(orvoi_get_array(edges, 'r'), nullptr);
	EXPECT_EQ(orvoi_get_array(name, '?'), nullptr);
	EXPECT_EQ(orvoi_get_array(nullptr, '?'), nullptr);

	orvoi_node *geometry = child(top(pc, "Objects"), pc, "Geometry");
	orvoi_uint32_list list = {};
	// The list reads the int32 elements of Edges as unsigned. An array of doubles is refused below
	// instead of being converted.
	ASSERT_TRUE(orvoi_find_uint32_list(&list, geometry->num_children, geometry->children, pc.name("Edges")));
	ASSERT_EQ(list.count, 1u);
	EXPECT_EQ(list.data[0], 5u);
	EXPECT_FALSE(orvoi_find_uint32_list(&list, geometry->num_children, geometry->children, pc.name("Vertices")));
}

TEST(FbxLookups, TruncatedArraysArePaddedWithTheLastElement)
{
	std::vector<double> vertices(300);
	// The last element is 299 * 0.5 = 149.5, the value that the padding has to repeat.
	for (size_t i = 0; i < vertices.size(); i++) vertices[i] = (double)i * 0.5;
	Bytes file = fbxw::write_binary(in_geometry({node("Vertices", {array<double>('d', vertices, true)})}));
	fbxt::ParseContext pc(file);
	ASSERT_TRUE(pc.parse_all()) << pc.error_message();
	orvoi_context *ctx = pc.ctx();
	orvoi_node *geometry = child(top(pc, "Objects"), pc, "Geometry");
	ASSERT_NE(geometry, nullptr);

	void *data = nullptr;
	size_t count = 0;
	// Asks for three more than the 300 elements present. The result is then not the node's own
	// array but an extended one, and the call succeeds with a warning.
	ASSERT_TRUE(orvoi_read_truncated_array(ctx, &data, &count, geometry->num_children, geometry->children,
	                                       pc.name("Vertices"), 'r', 303));
	ASSERT_EQ(count, 303u);
	const double *d = (const double *)data;
	EXPECT_EQ(d[0], 0.0);
	// Starts at the last real element, so the loop covers it and the three added ones.
	for (size_t i = 299; i < 303; i++) EXPECT_EQ(d[i], 149.5) << i;
	EXPECT_EQ(ctx->warnings.tmp_list.num_items, 1u);

	// Long enough: the array itself, cut to the asked count.
	ASSERT_TRUE(orvoi_read_truncated_array(ctx, &data, &count, geometry->num_children, geometry->children,
	                                       pc.name("Vertices"), 'r', 12));
	EXPECT_EQ(count, 12u);
	// The same address as the array of the node: nothing is copied when there is enough data, so
	// the caller must not change it as if it were its own.
	EXPECT_EQ(data, orvoi_get_array(child(geometry, pc, "Vertices"), 'r')->data);
	EXPECT_EQ(ctx->warnings.tmp_list.num_items, 1u);

	// Missing: a warning, the outputs untouched.
	void *untouched = (void *)&count;
	size_t untouched_count = 77;
	// Any recognisable pointer and count will do as marks. The call still returns true, so a
	// caller has to preset its outputs to be able to tell that the array was missing.
	ASSERT_TRUE(orvoi_read_truncated_array(ctx, &untouched, &untouched_count, geometry->num_children,
	                                       geometry->children, pc.name("Normals"), 'r', 3));
	EXPECT_EQ(untouched, (void *)&count);
	EXPECT_EQ(untouched_count, 77u);
	EXPECT_EQ(ctx->warnings.tmp_list.num_items, 2u);
}

// -- Whole loads: broken input and memory ------------------------------------------------------------

// Counts live bytes of both allocators of a load, and can fail the Nth
// allocation call.
struct CountingAllocator {
	// Raised by the size of each allocation and lowered by the size given on release. It returns
	// to 0 only if every block is released with the size it was requested with.
	size_t live_bytes = 0;
	size_t calls = 0;
	size_t fail_at = 0; // 1-based call to fail, 0 = never

	static void *allocate(void *user, size_t size)
	{
		CountingAllocator *a = (CountingAllocator *)user;
		// The counter is raised before the comparison. The first call is number 1, and with
		// fail_at = 0 no call matches. Only that one call fails; later ones succeed again, so
		// cleanup after the failure runs with a working allocator.
		if (++a->calls == a->fail_at) return nullptr;
		a->live_bytes += size;
		return malloc(size);
	}
	static void release(void *user, void *block, size_t size)
	{
		CountingAllocator *a = (CountingAllocator *)user;
		// Relies on the size passed by the library. A wrong one leaves the total different from 0
		// and shows up in the test.
		a->live_bytes -= size;
		free(block);
	}
	void install(orvo_allocator_settings *settings)
	{
		settings->allocate = &allocate;
		settings->release = &release;
		// The settings keep a pointer to this object, so it must outlive the load and also the
		// scene, whose release goes through it.
		settings->user = this;
	}
};

orvo_scene *load_counted(const Bytes &data, size_t size, CountingAllocator *alloc, orvo_error *error,
                         bool keep_tree = false)
{
	// One counter is installed for both temporary and result memory. After a failed load, or once
	// the scene is freed, a single check of live_bytes therefore covers both.
	orvo_load_options opts = {};
	alloc->install(&opts.temp_memory);
	alloc->install(&opts.result_memory);
	opts.keep_document_tree = keep_tree;
	return orvo_load_memory(data.data(), size, &opts, error);
}

Bytes small_fixture(uint32_t version = 7400, bool big_endian = false)
{
	fbxw::BinaryOptions opts;
	opts.version = version;
	opts.big_endian = big_endian;
	// Without a footer the file ends with the last node record, so each shortening removes
	// something that the reader needs. A cut inside a footer would leave the nodes intact.
	opts.footer = false;
	return fbxw::write_binary(sample_document(), opts);
}

TEST(FbxBinaryLoad, LoadsTheFixtureThroughThePipeline)
{
	Bytes file = small_fixture();
	CountingAllocator alloc;
	orvo_error error = {};
	orvo_scene *scene = load_counted(file, file.size(), &alloc, &error);
	ASSERT_NE(scene, nullptr) << std::string(error.message.data, error.message.length);
	EXPECT_EQ(scene->metadata.version, 7400u);
	EXPECT_FALSE(scene->metadata.ascii);
	orvo_free_scene(scene);
	// The scene has been freed, and the temporary memory must have gone with the load, so nothing
	// may be left.
	EXPECT_EQ(alloc.live_bytes, 0u);
}

// Tries each length from 0 to one byte short of the whole file, for both header widths. Every one
// has to fail, without a scene and without leftover memory.
TEST(FbxBinaryLoad, EveryTruncationFailsCleanly)
{
	// Which of these applies depends on where the cut falls: inside the signature, the version or
	// a record. Any other message would mean that the cut was mistaken for some other fault.
	const std::string allowed[] = {"Truncated file", "Empty file", "Unrecognized file format", "Bad node record",
	                               "Unsupported version"};
	for (uint32_t version : {7400u, 7500u}) {
		Bytes file = small_fixture(version);
		for (size_t cut = 0; cut < file.size(); cut++) {
			CountingAllocator alloc;
			orvo_error error = {};
			// A fresh copy of exactly `cut` bytes, so that the sanitizer
			// sees any read past the end.
			Bytes part(file.begin(), file.begin() + cut);
			orvo_scene *scene = load_counted(part, part.size(), &alloc, &error);
			ASSERT_EQ(scene, nullptr) << "version " << version << " cut at " << cut;
			std::string message(error.message.data, error.message.length);
			// Searches the list by hand so that a failure prints the unexpected message along with
			// the cut.
			EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), message), std::end(allowed))
			    << "cut at " << cut << ": " << message;
			ASSERT_EQ(alloc.live_bytes, 0u) << "cut at " << cut;
		}
	}
}

// A flipped byte may well leave a loadable file, for example when it only changes a number. Either
// outcome is accepted, as long as a failure carries an error code and no memory is left.
TEST(FbxBinaryLoad, FlippedBytesNeverBreakTheReader)
{
	for (bool big_endian : {false, true}) {
		Bytes file = small_fixture(big_endian ? 7500 : 7400, big_endian);
		// Starts behind the 27-byte file header, so that each damaged file is still taken as
		// binary FBX of the same version and the damage reaches the node reader.
		for (size_t pos = 27; pos < file.size(); pos++) {
			// A low bit, a middle bit, the highest bit and the whole byte inverted. They shift
			// counts and offsets by a little or by a lot.
			for (unsigned char mask : {0x01, 0x10, 0x80, 0xFF}) {
				Bytes damaged = file;
				damaged[pos] ^= mask;
				CountingAllocator alloc;
				orvo_error error = {};
				orvo_scene *scene = load_counted(damaged, damaged.size(), &alloc, &error);
				if (scene) {
					orvo_free_scene(scene);
				} else {
					EXPECT_NE(error.code, ORVO_ERROR_NONE) << "byte " << pos;
				}
				ASSERT_EQ(alloc.live_bytes, 0u) << "byte " << pos << " mask " << (int)mask;
			}
		}
	}
}

// Lets the first allocation fail, then the second, and so on, until a load needs fewer calls than
// fail_at and succeeds. Keeping the document tree adds allocations of its own, hence the second
// round.
TEST(FbxBinaryLoad, EveryFailedAllocationFailsCleanly)
{
	Bytes file = small_fixture();
	for (bool keep_tree : {false, true}) {
		for (size_t fail_at = 1;; fail_at++) {
			// The loop has no end condition of its own; this stops it if no load ever succeeds.
			ASSERT_LT(fail_at, 10000u) << "no load succeeded";
			SCOPED_TRACE("failing allocation " + std::to_string(fail_at));
			CountingAllocator alloc;
			alloc.fail_at = fail_at;
			orvo_error error = {};
			orvo_scene *scene = load_counted(file, file.size(), &alloc, &error, keep_tree);
			if (scene) {
				orvo_free_scene(scene);
				EXPECT_EQ(alloc.live_bytes, 0u);
				// Every allocation of the load was made to fail once.
				EXPECT_GT(fail_at, 10u);
				break;
			}
			EXPECT_EQ(error.code, ORVO_ERROR_OUT_OF_MEMORY) << "allocation " << fail_at;
			// Checked at each step: whatever was allocated before the failing call must have been
			// released again.
			ASSERT_EQ(alloc.live_bytes, 0u) << "allocation " << fail_at;
		}
	}
}

TEST(FbxBinaryLoad, DocumentTreeIsKeptInTheScene)
{
	Bytes file = small_fixture();
	CountingAllocator alloc;
	orvo_error error = {};
	orvo_scene *scene = load_counted(file, file.size(), &alloc, &error, true);
	ASSERT_NE(scene, nullptr) << std::string(error.message.data, error.message.length);
	const orvoi_dom_node *root = (const orvoi_dom_node *)scene->dom_root;
	ASSERT_NE(root, nullptr);
	// The root stands for the document and not for a record of the file, so its name is empty.
	EXPECT_EQ(root->name.length, 0u);
	ASSERT_EQ(root->children.count, 5u);

	const orvoi_dom_node *objects = root->children[2];
	EXPECT_EQ(std::string(objects->name.data, objects->name.length), "Objects");
	ASSERT_EQ(objects->children.count, 2u);
	const orvoi_dom_node *geometry = objects->children[0];
	ASSERT_EQ(geometry->values.count, 3u);
	EXPECT_EQ(geometry->values[0].type, ORVOI_DOM_VALUE_NUMBER);
	EXPECT_EQ(geometry->values[0].value_int, 10);
	// The name with binary separators is raw: bytes but no text.
	EXPECT_EQ(geometry->values[1].type, ORVOI_DOM_VALUE_STRING);
	// 14 bytes, as in the fixture: "Cube", the two separator bytes and "Geometry".
	EXPECT_EQ(geometry->values[1].value_blob.size, 14u);
	EXPECT_EQ(std::string(geometry->values[2].value_str.data, geometry->values[2].value_str.length), "Mesh");

	ASSERT_EQ(geometry->children.count, 3u);
	const orvoi_dom_node *vertices = geometry->children[0];
	ASSERT_EQ(vertices->values.count, 1u);
	EXPECT_EQ(vertices->values[0].type, ORVOI_DOM_VALUE_ARRAY_F64);
	ASSERT_EQ(vertices->values[0].array_count, 6u);
	// The values 0 to 5 were stored compressed; the tree holds them unpacked, as plain doubles.
	EXPECT_EQ(((const double *)vertices->values[0].array_data)[5], 5.0);

	const orvoi_dom_node *connections = root->children[3];
	ASSERT_EQ(connections->children.count, 1u);
	// The values are "OO", 10 and 11; the last is the id of the Model.
	EXPECT_EQ(connections->children[0]->values[2].value_int, 11);

	orvo_free_scene(scene);
	EXPECT_EQ(alloc.live_bytes, 0u);
}

// -- Streamed input ------------------------------------------------------------------------------------

// A stream that hands out at most `max_read` bytes per call, with or
// without a skip function.
struct DribbleStream {
	const unsigned char *data;
	size_t size;
	size_t pos;
	size_t max_read;

	// Returns the smallest of what is left, what is wanted and max_read, so short reads are normal
	// here and 0 means the end of the data.
	static size_t read(void *user, void *dst, size_t wanted)
	{
		DribbleStream *s = (DribbleStream *)user;
		size_t n = s->size - s->pos;
		if (n > wanted) n = wanted;
		if (n > s->max_read) n = s->max_read;
		// With nothing to copy, the source may be the null pointer of an empty vector, which
		// memcpy must not be given even for a size of 0.
		if (n > 0) memcpy(dst, s->data + s->pos, n);
		s->pos += n;
		return n;
	}
	// Skips the whole distance or nothing: with too few bytes left it returns false and stays
	// where it is.
	static bool skip(void *user, size_t size)
	{
		DribbleStream *s = (DribbleStream *)user;
		if (s->size - s->pos < size) return false;
		s->pos += size;
		return true;
	}
	// The returned struct points back at this object, which must stay in place and alive until the
	// load is done.
	orvo_stream stream(bool with_skip)
	{
		orvo_stream st = {};
		st.read = &read;
		// Without a skip function the reader has to read unwanted bytes and drop them.
		st.skip = with_skip ? &skip : nullptr;
		st.user = this;
		return st;
	}
};

// Arrays larger than the read buffer, so that they are inflated and read
// past the window straight from the stream.
Bytes streaming_fixture(bool big_endian, std::vector<double> *vertices_out)
{
	// 3000 vertices: every polygon index below names one.
	std::vector<double> vertices(9000);
	// The values climb in steps of 0.25 and drop back every 97 elements: for i = 100 it is 3 *
	// 0.25 - 1 = -0.25. Quarters are exact in binary, so the arrays can be compared byte for byte.
	for (size_t i = 0; i < vertices.size(); i++) vertices[i] = (double)(i % 97) * 0.25 - (double)(i / 97);
	std::vector<int32_t> indices(3000);
	// Every third index is the bitwise complement that ends a polygon: i = 2 is stored as -3.
	for (size_t i = 0; i < indices.size(); i++) indices[i] = (i % 3 == 2) ? -(int32_t)i - 1 : (int32_t)i;
	std::vector<float> normals(900, 0.5f);
	*vertices_out = vertices;
	fbxw::BinaryOptions opts;
	opts.big_endian = big_endian;
	// An array between two plain values in a node that the schema does not treat as an array; the
	// reader has to get past it in the stream.
	std::vector<fbxw::Value> ignored_values = {fbxw::I(1), array<int32_t>('i', indices, true), fbxw::S("x")};
	return fbxw::write_binary(
	    in_geometry({node("Vertices", {array<double>('d', vertices, true)}),
	                 node("PolygonVertexIndex", {array<int32_t>('i', indices)}),
	                 node("Normals", {array<float>('f', normals, true)}), node("Ignored", ignored_values),
	                 node("Edges", {array<int64_t>('l', std::vector<int64_t>(700, 5))})}),
	    opts);
}

// The same document is read with seven bytes per call through a window of 64 bytes, so values and
// headers are regularly split between reads. Both byte orders and both ways of skipping must give
// the same arrays.
TEST(FbxBinaryStream, DribbledInputGivesTheSameArrays)
{
	for (bool big_endian : {false, true}) {
		for (bool with_skip : {false, true}) {
			SCOPED_TRACE(std::string(big_endian ? "big-endian" : "little-endian") + (with_skip ? ", skip" : ""));
			std::vector<double> vertices;
			Bytes file = streaming_fixture(big_endian, &vertices);
			DribbleStream src = {file.data(), file.size(), 0, 7};
			orvo_stream stream = src.stream(with_skip);
			CountingAllocator alloc;
			orvo_load_options opts = {};
			alloc.install(&opts.temp_memory);
			alloc.install(&opts.result_memory);
			opts.read_buffer_bytes = 64;
			// Keeps the arrays in the scene, where they can be examined after the load.
			opts.keep_document_tree = true;
			orvo_error error = {};
			orvo_scene *scene = orvo_load_stream(&stream, &opts, &error);
			ASSERT_NE(scene, nullptr) << std::string(error.message.data, error.message.length);

			const orvoi_dom_node *root = (const orvoi_dom_node *)scene->dom_root;
			ASSERT_NE(root, nullptr);
			ASSERT_EQ(root->children.count, 1u);
			const orvoi_dom_node *geometry = root->children[0]->children[0];
			ASSERT_EQ(geometry->children.count, 5u);
			const orvoi_dom_value &v = geometry->children[0]->values[0];
			ASSERT_EQ(v.type, ORVOI_DOM_VALUE_ARRAY_F64);
			ASSERT_EQ(v.array_count, vertices.size());
			// The tree holds host byte order, so the comparison also holds for the big-endian
			// file.
			EXPECT_EQ(0, memcmp(v.array_data, vertices.data(), vertices.size() * sizeof(double)));
			const orvoi_dom_value &p = geometry->children[1]->values[0];
			ASSERT_EQ(p.type, ORVOI_DOM_VALUE_ARRAY_I32);
			ASSERT_EQ(p.array_count, 3000u);
			// Index 2 closes the first triangle and keeps its negative form.
			EXPECT_EQ(((const int32_t *)p.array_data)[2], -3);
			const orvoi_dom_value &n = geometry->children[2]->values[0];
			ASSERT_EQ(n.array_count, 900u);
			EXPECT_EQ(((const double *)n.array_data)[899], 0.5);
			const orvoi_dom_node *ignored = geometry->children[3];
			// The array in the middle still takes its place among the values, so the string stays
			// at index 2.
			ASSERT_EQ(ignored->values.count, 3u);
			EXPECT_EQ(std::string(ignored->values[2].value_str.data, ignored->values[2].value_str.length), "x");
			const orvoi_dom_value &e = geometry->children[4]->values[0];
			// The file stores int64 elements, but the schema letter for Edges is 'i', so the tree
			// shows the converted type.
			ASSERT_EQ(e.type, ORVOI_DOM_VALUE_ARRAY_I32);
			ASSERT_EQ(e.array_count, 700u);
			EXPECT_EQ(((const int32_t *)e.array_data)[699], 5);

			orvo_free_scene(scene);
			EXPECT_EQ(alloc.live_bytes, 0u);
		}
	}
}

TEST(FbxBinaryStream, TruncatedStreamsFailCleanly)
{
	std::vector<double> vertices;
	Bytes file = streaming_fixture(false, &vertices);
	// Cuts inside headers, values, raw and compressed payloads.
	for (size_t cut = 0; cut < file.size(); cut += 97) {
		Bytes part(file.begin(), file.begin() + cut);
		// Up to 1000 bytes per read, more than the window of 256, so here the size of a read is
		// limited by what the reader asks for.
		DribbleStream src = {part.data(), part.size(), 0, 1000};
		orvo_stream stream = src.stream(cut % 2 == 0);
		CountingAllocator alloc;
		orvo_load_options opts = {};
		alloc.install(&opts.temp_memory);
		alloc.install(&opts.result_memory);
		opts.read_buffer_bytes = 256;
		orvo_error error = {};
		orvo_scene *scene = orvo_load_stream(&stream, &opts, &error);
		ASSERT_EQ(scene, nullptr) << "cut at " << cut;
		// The kind of error is left open, since the cut may fall anywhere; it only has to be
		// reported.
		EXPECT_NE(error.code, ORVO_ERROR_NONE);
		ASSERT_EQ(alloc.live_bytes, 0u) << "cut at " << cut;
	}
}

orvo_progress_result cancel_after(void *user, const orvo_progress_info *)
{
	int *calls = (int *)user;
	// Counts down and cancels when the counter reaches 0: with a start of 3, the first two reports
	// continue and the third cancels. The counter belongs to the caller, who can read off
	// afterwards how many reports came.
	return --*calls > 0 ? ORVO_PROGRESS_CONTINUE : ORVO_PROGRESS_CANCEL;
}

TEST(FbxBinaryStream, ProgressCancelStopsInflation)
{
	std::vector<double> vertices;
	Bytes file = streaming_fixture(false, &vertices);
	// Find how many reports a whole load makes, then cancel at each one.
	int total_reports = 1000000;
	{
		orvo_load_options opts = {};
		opts.on_progress.fn = &cancel_after;
		opts.on_progress.user = &total_reports;
		// A small step makes the reports frequent. The second run must use the same step, or the
		// count found here would not fit it.
		opts.progress_step_bytes = 64;
		orvo_scene *scene = orvo_load_memory(file.data(), file.size(), &opts, nullptr);
		ASSERT_NE(scene, nullptr);
		orvo_free_scene(scene);
		// The counter started at one million and was lowered once per report, so the difference is
		// the number of reports.
		total_reports = 1000000 - total_reports;
	}
	// Guards against a loop that proves little: with only a few reports, most points inside the
	// inflation would go untested.
	ASSERT_GT(total_reports, 20);
	// Runs through the last report as well: even a cancel at the very end must yield no scene.
	for (int at = 1; at <= total_reports; at++) {
		int calls = at;
		CountingAllocator alloc;
		orvo_load_options opts = {};
		alloc.install(&opts.temp_memory);
		alloc.install(&opts.result_memory);
		opts.on_progress.fn = &cancel_after;
		opts.on_progress.user = &calls;
		opts.progress_step_bytes = 64;
		orvo_error error = {};
		orvo_scene *scene = orvo_load_memory(file.data(), file.size(), &opts, &error);
		ASSERT_EQ(scene, nullptr) << "cancel at report " << at;
		EXPECT_EQ(error.code, ORVO_ERROR_CANCELLED) << "cancel at report " << at;
		ASSERT_EQ(alloc.live_bytes, 0u);
	}
}

// A file that ends too early says where: the byte at which the missing
// bytes start, inside the record being read, and the path of that node;
// alike from memory and from streams with and without a skip function,
// read through a window smaller than the file.
TEST(FbxBinaryLoad, TruncationsNameTheByteAndTheNode)
{
	// The first element is searched for in the file below, so the byte pattern of 1.5 must not
	// occur before this payload.
	const std::vector<double> payload = {1.5, 2.5, 3.5, 0, 1, 0, 1, 0, 0};
	const std::string text(300, 't'); // longer than the window
	Bytes file = fbxw::write_binary(in_geometry({node("Vertices", {array<double>('d', payload)}),
	                                             node("PolygonVertexIndex", {array<int32_t>('i', {0, 1, -3})}),
	                                             node("Ignored", {fbxw::S(text)})}));
	// Finds the first occurrence of the bytes. For a node name that is the record's own name,
	// since it precedes the values and children that may repeat it, as "Geometry::Cube" does.
	auto offset_of = [&](const void *bytes, size_t size) {
		const unsigned char *b = (const unsigned char *)bytes;
		auto it = std::search(file.begin(), file.end(), b, b + size);
		EXPECT_NE(it, file.end());
		return (size_t)(it - file.begin());
	};
	// A 7400 record: end offset, value count and value bytes (4 bytes
	// each) and the name's length (1) before the name.
	constexpr size_t record_header = 13;
	// The search finds the name; going back over the header gives the start of the record.
	const size_t geometry = offset_of("Geometry", 8) - record_header;
	const size_t vertices = offset_of("Vertices", 8) - record_header;
	const size_t ignored = offset_of("Ignored", 7) - record_header;
	const size_t array_bytes = offset_of(payload.data(), 8); // little-endian host and file
	const size_t text_bytes = offset_of(text.data(), text.size());

	// The byte reported must lie between the start of the record and the cut. The exact place is
	// left open, as it may differ between memory and streams.
	struct Case {
		const char *label;
		size_t record; // the record being read
		size_t cut;
		const char *path;
	};
	// The first cut is six bytes into Geometry's header, before its name, so the path can only
	// name the parent. The others fall behind the name, and the path includes the node itself. The
	// third lands inside the second double of the payload, the fourth behind 200 of the 300 text
	// bytes.
	const Case cases[] = {
	    {"an object's record header", geometry, geometry + 6, "Objects"},
	    {"an object's name value", geometry, offset_of("Geometry::Cube", 14) + 5, "Objects/Geometry"},
	    {"a raw array's payload", vertices, array_bytes + 10, "Objects/Geometry/Vertices"},
	    {"a long text value", ignored, text_bytes + 200, "Objects/Geometry/Ignored"},
	};
	// The count of missing bytes in front is optional. Group 2 is the offset and group 3 the path.
	const std::regex place(R"(^(\d+ bytes missing )?at byte (\d+) in (.+)$)");
	enum Source { memory, stream, stream_with_skip };
	for (const Case &c : cases) {
		for (Source source : {memory, stream, stream_with_skip}) {
			SCOPED_TRACE(std::string(c.label) + (source == memory ? ", memory" : source == stream ? ", stream" : ", stream with skip"));
			Bytes part(file.begin(), file.begin() + (ptrdiff_t)c.cut);
			CountingAllocator alloc;
			orvo_load_options opts = {};
			alloc.install(&opts.temp_memory);
			alloc.install(&opts.result_memory);
			orvo_error error = {};
			orvo_scene *scene = nullptr;
			if (source == memory) {
				scene = orvo_load_memory(part.data(), part.size(), &opts, &error);
			} else {
				// Lives in the same block as the load that reads from it, since the stream holds a
				// pointer to it.
				DribbleStream src = {part.data(), part.size(), 0, 7};
				orvo_stream st = src.stream(source == stream_with_skip);
				// 64 bytes is less than the 300-byte text, so that value cannot be held in the
				// window as a whole.
				opts.read_buffer_bytes = 64;
				scene = orvo_load_stream(&st, &opts, &error);
			}
			ASSERT_EQ(scene, nullptr);
			EXPECT_EQ(std::string(error.message.data, error.message.length), "Truncated file");
			const std::string detail(error.detail, error.detail_length);
			std::smatch m;
			ASSERT_TRUE(std::regex_match(detail, m, place)) << detail;
			const size_t at = std::stoul(m[2].str());
			// A place before the record would blame an earlier node, and one past the cut would
			// name a byte that the input does not have.
			EXPECT_GE(at, c.record) << detail;
			EXPECT_LE(at, c.cut) << detail;
			EXPECT_EQ(m[3].str(), c.path) << detail;
			EXPECT_EQ(alloc.live_bytes, 0u);
		}
	}

	// The whole file loads: the cuts, not the content, fail above.
	orvo_error error = {};
	orvo_scene *scene = orvo_load_memory(file.data(), file.size(), nullptr, &error);
	EXPECT_NE(scene, nullptr) << error.message.data << ": " << error.detail;
	orvo_free_scene(scene);
}

} // namespace
