// The compressed-geometry decoders of glTF files, driven through their
// entry points: encoded data made at test time by the libraries' own
// encoders round-trips; broken stride rules, damaged and truncated streams
// fail with a message naming the decoder; the Draco copy-out survives every
// allocation failure. In a build without a decoder library its entry point
// must say so, and nothing else is tested for it.

#include "orvo/load/context.h"
#include "orvo/load/stages.h"
#include "orvo/gltf/gltf_decoders.h"
#include "context_memory.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#if defined(ORVO_HAVE_MESHOPT)
#include <meshoptimizer.h>
#endif
#if defined(ORVO_HAVE_DRACO)
#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <draco/point_cloud/point_cloud_builder.h>
#endif

namespace {

// A load context with only its memory set up, as the glTF reader hands it
// to the decoders. Temp-memory limits come from `temp`.
class DecoderContext {
public:
	explicit DecoderContext(const orvo_allocator_settings &temp = {})
	{
		ctx_ = new orvoi_context();
		ctx_->opts.temp_memory = temp;
		orvoi_init_context_memory(ctx_);
	}
	~DecoderContext()
	{
		free_context_memory(ctx_);
		delete ctx_;
	}
	DecoderContext(const DecoderContext &) = delete;
	DecoderContext &operator=(const DecoderContext &) = delete;

	orvoi_context *ctx() { return ctx_; }
	std::string message() const
	{
		const orvo_string &m = ctx_->error.message;
		return m.data ? std::string(m.data, m.length) : std::string();
	}
	std::string detail() const { return std::string(ctx_->error.detail, ctx_->error.detail_length); }

private:
	orvoi_context *ctx_;
};

bool starts_with(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Bytes in a heap block of exactly their size, so that the sanitizer sees
// any read past the end.
struct ExactBytes {
	explicit ExactBytes(const unsigned char *data, size_t size) : size(size), data((unsigned char *)malloc(size ? size : 1))
	{
		if (size) memcpy(this->data, data, size);
	}
	~ExactBytes() { free(data); }
	ExactBytes(const ExactBytes &) = delete;
	ExactBytes &operator=(const ExactBytes &) = delete;
	size_t size;
	unsigned char *data;
};

} // namespace

// ---------------------------------------------------------------------------
// meshopt
// ---------------------------------------------------------------------------

#if !defined(ORVO_HAVE_MESHOPT)

TEST(MeshoptDecode, ReportsMissingDecoder)
{
	DecoderContext dc;
	unsigned char dst[12] = {};
	const unsigned char src[16] = {0xA0};
	EXPECT_FALSE(orvoi_meshopt_decode(dc.ctx(), dst, 1, 12, src, sizeof(src), ORVOI_MESHOPT_ATTRIBUTES,
	                                  ORVOI_MESHOPT_FILTER_NONE));
	EXPECT_EQ(dc.message(), "EXT_meshopt_compression: not supported in this build");
}

#else

namespace {

// A vertex stream of `count` elements of `stride` bytes: smooth values, as
// real attributes are, plus some noise in the low bytes.
std::vector<unsigned char> vertex_stream(size_t count, size_t stride)
{
	std::vector<unsigned char> bytes(count * stride);
	uint32_t state = 12345;
	for (size_t i = 0; i < count; i++) {
		for (size_t b = 0; b < stride; b++) {
			state = state * 1664525u + 1013904223u;
			bytes[i * stride + b] = (unsigned char)((i * (b + 1)) / 3 + ((state >> 24) & 3));
		}
	}
	return bytes;
}

std::vector<unsigned char> encode_vertices(const std::vector<unsigned char> &data, size_t count, size_t stride)
{
	std::vector<unsigned char> out(meshopt_encodeVertexBufferBound(count, stride));
	out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), data.data(), count, stride));
	return out;
}

// Triangle indices of a strip-like grid of `quads` quads.
std::vector<uint32_t> grid_indices(uint32_t quads)
{
	std::vector<uint32_t> indices;
	for (uint32_t q = 0; q < quads; q++) {
		uint32_t a = q * 2, b = a + 1, c = a + 2, d = a + 3;
		indices.insert(indices.end(), {a, b, c, c, b, d});
	}
	return indices;
}

std::vector<unsigned char> encode_triangles(const std::vector<uint32_t> &indices, size_t vertex_count)
{
	std::vector<unsigned char> out(meshopt_encodeIndexBufferBound(indices.size(), vertex_count));
	out.resize(meshopt_encodeIndexBuffer(out.data(), out.size(), indices.data(), indices.size()));
	return out;
}

std::vector<unsigned char> encode_sequence(const std::vector<uint32_t> &indices, size_t vertex_count)
{
	std::vector<unsigned char> out(meshopt_encodeIndexSequenceBound(indices.size(), vertex_count));
	out.resize(meshopt_encodeIndexSequence(out.data(), out.size(), indices.data(), indices.size()));
	return out;
}

// Indices stored at `stride` bytes each, as a glTF index accessor holds them.
std::vector<unsigned char> index_bytes(const std::vector<uint32_t> &indices, size_t stride)
{
	std::vector<unsigned char> bytes(indices.size() * stride);
	for (size_t i = 0; i < indices.size(); i++) {
		if (stride == 2) {
			uint16_t v = (uint16_t)indices[i];
			memcpy(&bytes[i * 2], &v, 2);
		} else {
			memcpy(&bytes[i * 4], &indices[i], 4);
		}
	}
	return bytes;
}

bool decode(DecoderContext &dc, std::vector<unsigned char> &dst, uint64_t count, uint64_t stride,
            const std::vector<unsigned char> &src, orvoi_meshopt_mode mode,
            orvoi_meshopt_filter filter = ORVOI_MESHOPT_FILTER_NONE)
{
	dst.assign(count * stride, 0xCD);
	ExactBytes exact(src.data(), src.size());
	return orvoi_meshopt_decode(dc.ctx(), dst.data(), count, stride, exact.data, exact.size, mode, filter);
}

// One encoded stream of each kind, with what decoding it needs and the
// high nibble of its first byte, which names the kind.
struct EncodedStream {
	const char *name;
	std::vector<unsigned char> bytes;
	orvoi_meshopt_mode mode;
	uint64_t count, stride;
	unsigned char header;
};

// Vertices of 12 bytes, the triangles of a grid and an index sequence with
// repeats and jumps, each made by the library's own encoder.
std::vector<EncodedStream> encoded_streams()
{
	std::vector<uint32_t> tris = grid_indices(20);
	std::vector<uint32_t> seq = {5, 1, 9, 9, 2, 40, 3};
	std::vector<EncodedStream> streams;
	streams.push_back({"attributes", encode_vertices(vertex_stream(100, 12), 100, 12), ORVOI_MESHOPT_ATTRIBUTES,
	                   100, 12, 0xA0});
	streams.push_back({"triangles", encode_triangles(tris, 42), ORVOI_MESHOPT_TRIANGLES, tris.size(), 4, 0xE0});
	streams.push_back({"indices", encode_sequence(seq, 41), ORVOI_MESHOPT_INDICES, seq.size(), 4, 0xD0});
	return streams;
}

} // namespace

TEST(MeshoptDecode, RoundTripsEveryMode)
{
	std::vector<uint32_t> tris = grid_indices(40);
	// An index sequence of arbitrary topology: lines, restarts, jumps.
	std::vector<uint32_t> seq = {0, 1, 1, 2, 7, 3, 3, 80, 81, 4, 4, 0, 65535, 9};

	struct Case {
		const char *name;
		orvoi_meshopt_mode mode;
		size_t count, stride;
		std::vector<unsigned char> raw, encoded;
	};
	std::vector<Case> cases;
	for (size_t stride : {4u, 12u, 16u, 256u}) {
		std::vector<unsigned char> raw = vertex_stream(300, stride);
		cases.push_back({"attributes", ORVOI_MESHOPT_ATTRIBUTES, 300, stride, raw, encode_vertices(raw, 300, stride)});
	}
	for (size_t stride : {2u, 4u}) {
		cases.push_back({"triangles", ORVOI_MESHOPT_TRIANGLES, tris.size(), stride, index_bytes(tris, stride),
		                 encode_triangles(tris, 82)});
		cases.push_back({"indices", ORVOI_MESHOPT_INDICES, seq.size(), stride, index_bytes(seq, stride),
		                 encode_sequence(seq, 65536)});
	}
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " stride " + std::to_string(c.stride));
		ASSERT_FALSE(c.encoded.empty());
		DecoderContext dc;
		std::vector<unsigned char> out;
		ASSERT_TRUE(decode(dc, out, c.count, c.stride, c.encoded, c.mode)) << dc.message();
		EXPECT_EQ(out, c.raw);
	}
}

// Each filter undoes its encoder: unit vectors, unit quaternions and free
// floats come back within the precision they were stored at.
TEST(MeshoptDecode, FiltersRestoreValues)
{
	const size_t count = 64;
	std::vector<float> unit(count * 4), quat(count * 4), free_values(count * 4);
	for (size_t i = 0; i < count; i++) {
		float a = 0.1f * (float)i, b = 0.37f * (float)i;
		float v[3] = {std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)};
		unit[i * 4 + 0] = v[0], unit[i * 4 + 1] = v[1], unit[i * 4 + 2] = v[2], unit[i * 4 + 3] = 1.0f;
		float h = 0.5f * a;
		float q[4] = {v[0] * std::sin(h), v[1] * std::sin(h), v[2] * std::sin(h), std::cos(h)};
		for (int k = 0; k < 4; k++) quat[i * 4 + k] = q[k];
		for (int k = 0; k < 4; k++) free_values[i * 4 + k] = (float)(i * 4 + k) * 13.25f - 700.0f;
	}

	struct Case {
		const char *name;
		orvoi_meshopt_filter filter;
		size_t stride;
		const std::vector<float> *values;
		float tolerance;
	};
	const Case cases[] = {
	    {"octahedral 8-bit", ORVOI_MESHOPT_FILTER_OCTAHEDRAL, 4, &unit, 0.02f},
	    {"octahedral 16-bit", ORVOI_MESHOPT_FILTER_OCTAHEDRAL, 8, &unit, 0.001f},
	    {"quaternion", ORVOI_MESHOPT_FILTER_QUATERNION, 8, &quat, 0.001f},
	    {"exponential", ORVOI_MESHOPT_FILTER_EXPONENTIAL, 16, &free_values, 0.001f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<unsigned char> filtered(count * c.stride);
		switch (c.filter) {
		case ORVOI_MESHOPT_FILTER_OCTAHEDRAL:
			meshopt_encodeFilterOct(filtered.data(), count, c.stride, c.stride == 4 ? 8 : 16, c.values->data());
			break;
		case ORVOI_MESHOPT_FILTER_QUATERNION:
			meshopt_encodeFilterQuat(filtered.data(), count, c.stride, 16, c.values->data());
			break;
		default:
			meshopt_encodeFilterExp(filtered.data(), count, c.stride, 24, c.values->data());
			break;
		}
		DecoderContext dc;
		std::vector<unsigned char> out;
		ASSERT_TRUE(decode(dc, out, count, c.stride, encode_vertices(filtered, count, c.stride),
		                   ORVOI_MESHOPT_ATTRIBUTES, c.filter))
		    << dc.message();
		for (size_t i = 0; i < count; i++) {
			float got[4];
			if (c.filter == ORVOI_MESHOPT_FILTER_EXPONENTIAL) {
				memcpy(got, &out[i * 16], 16);
			} else {
				// Normalized integers, 8 or 16 bits per component.
				for (int k = 0; k < 4; k++) {
					if (c.stride == 4) got[k] = (float)(int8_t)out[i * 4 + k] / 127.0f;
					else got[k] = (float)*(const int16_t *)&out[i * 8 + k * 2] / 32767.0f;
				}
			}
			int checked = c.filter == ORVOI_MESHOPT_FILTER_OCTAHEDRAL ? 3 : 4;
			float sign = 1.0f;
			// q and -q are the same rotation; the filter may return either.
			if (c.filter == ORVOI_MESHOPT_FILTER_QUATERNION && got[3] * (*c.values)[i * 4 + 3] < 0) sign = -1.0f;
			for (int k = 0; k < checked; k++) {
				float want = (*c.values)[i * 4 + k];
				float scale = c.filter == ORVOI_MESHOPT_FILTER_EXPONENTIAL ? std::fabs(want) + 1.0f : 1.0f;
				ASSERT_NEAR(sign * got[k], want, c.tolerance * scale) << "element " << i << " component " << k;
			}
		}
	}
}

// Broken rules are refused before the library runs: the destination and
// source are null, so a decoder call would crash.
TEST(MeshoptDecode, RefusesBrokenStrideRules)
{
	struct Case {
		orvoi_meshopt_mode mode;
		orvoi_meshopt_filter filter;
		uint64_t count, stride;
		const char *message;
	};
	const Case cases[] = {
	    {ORVOI_MESHOPT_ATTRIBUTES, ORVOI_MESHOPT_FILTER_NONE, 10, 0,
	     "EXT_meshopt_compression: attribute stride must be a multiple of 4 from 4 to 256"},
	    {ORVOI_MESHOPT_ATTRIBUTES, ORVOI_MESHOPT_FILTER_NONE, 10, 6,
	     "EXT_meshopt_compression: attribute stride must be a multiple of 4 from 4 to 256"},
	    {ORVOI_MESHOPT_ATTRIBUTES, ORVOI_MESHOPT_FILTER_NONE, 10, 260,
	     "EXT_meshopt_compression: attribute stride must be a multiple of 4 from 4 to 256"},
	    {ORVOI_MESHOPT_TRIANGLES, ORVOI_MESHOPT_FILTER_NONE, 9, 1, "EXT_meshopt_compression: index stride must be 2 or 4"},
	    {ORVOI_MESHOPT_TRIANGLES, ORVOI_MESHOPT_FILTER_NONE, 9, 8, "EXT_meshopt_compression: index stride must be 2 or 4"},
	    {ORVOI_MESHOPT_TRIANGLES, ORVOI_MESHOPT_FILTER_NONE, 10, 4,
	     "EXT_meshopt_compression: triangle index count must be a multiple of 3"},
	    {ORVOI_MESHOPT_INDICES, ORVOI_MESHOPT_FILTER_NONE, 10, 12, "EXT_meshopt_compression: index stride must be 2 or 4"},
	    {ORVOI_MESHOPT_INDICES, ORVOI_MESHOPT_FILTER_OCTAHEDRAL, 10, 4,
	     "EXT_meshopt_compression: filters apply only to attribute data"},
	    {ORVOI_MESHOPT_TRIANGLES, ORVOI_MESHOPT_FILTER_EXPONENTIAL, 9, 4,
	     "EXT_meshopt_compression: filters apply only to attribute data"},
	    {ORVOI_MESHOPT_ATTRIBUTES, ORVOI_MESHOPT_FILTER_OCTAHEDRAL, 10, 12,
	     "EXT_meshopt_compression: octahedral filter needs a stride of 4 or 8"},
	    {ORVOI_MESHOPT_ATTRIBUTES, ORVOI_MESHOPT_FILTER_QUATERNION, 10, 4,
	     "EXT_meshopt_compression: quaternion filter needs a stride of 8"},
	    {ORVOI_MESHOPT_ATTRIBUTES, ORVOI_MESHOPT_FILTER_QUATERNION, 10, 16,
	     "EXT_meshopt_compression: quaternion filter needs a stride of 8"},
	    {(orvoi_meshopt_mode)3, ORVOI_MESHOPT_FILTER_NONE, 10, 4, "EXT_meshopt_compression: unknown mode"},
	    {ORVOI_MESHOPT_ATTRIBUTES, (orvoi_meshopt_filter)4, 10, 4, "EXT_meshopt_compression: unknown filter"},
	    {ORVOI_MESHOPT_ATTRIBUTES, ORVOI_MESHOPT_FILTER_NONE, UINT64_MAX / 4, 8,
	     "EXT_meshopt_compression: buffer view too large"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.message);
		DecoderContext dc;
		EXPECT_FALSE(orvoi_meshopt_decode(dc.ctx(), nullptr, c.count, c.stride, nullptr, 100, c.mode, c.filter));
		EXPECT_EQ(dc.message(), c.message);
	}
}

// Every cut of a stream and a stream decoded at the wrong length fail as
// damage, each read from a block of its exact size.
TEST(MeshoptDecode, TruncatedAndMismatchedStreamsFail)
{
	const std::vector<EncodedStream> streams = encoded_streams();
	for (const EncodedStream &s : streams) {
		for (size_t cut = 0; cut < s.bytes.size(); cut++) {
			SCOPED_TRACE(std::string(s.name) + " cut at " + std::to_string(cut));
			std::vector<unsigned char> prefix(s.bytes.begin(), s.bytes.begin() + (ptrdiff_t)cut);
			DecoderContext dc;
			std::vector<unsigned char> out;
			ASSERT_FALSE(decode(dc, out, s.count, s.stride, prefix, s.mode));
			ASSERT_TRUE(starts_with(dc.message(), "EXT_meshopt_compression: ")) << dc.message();
		}
	}

	// Far more elements than the stream holds. (A count off by a few can
	// decode: the codec stores no element count and cannot tell.)
	const EncodedStream &vertices = streams[0];
	DecoderContext dc;
	std::vector<unsigned char> out;
	EXPECT_FALSE(decode(dc, out, 1000, vertices.stride, vertices.bytes, vertices.mode));
	EXPECT_EQ(dc.message(), "EXT_meshopt_compression: damaged data");
}

// The first byte of a stream names its format version; one this decoder
// does not know (version 15 here) is named as such, not as damage.
TEST(MeshoptDecode, UnknownVersionIsNamed)
{
	for (EncodedStream &s : encoded_streams()) {
		SCOPED_TRACE(s.name);
		ASSERT_EQ(s.bytes[0] & 0xF0, s.header);
		s.bytes[0] = (unsigned char)(s.header | 0x0F);
		DecoderContext dc;
		std::vector<unsigned char> out;
		EXPECT_FALSE(decode(dc, out, s.count, s.stride, s.bytes, s.mode));
		EXPECT_EQ(dc.message(), "EXT_meshopt_compression: unsupported encoding version");
	}
}

// Damaged bytes anywhere: decoding ends in success (the codec cannot see
// every change) or in the damage message, never in a crash or a read out of
// bounds.
TEST(MeshoptDecode, DamagedBytesNeverCrash)
{
	std::vector<unsigned char> raw = vertex_stream(64, 16);
	std::vector<unsigned char> vertices = encode_vertices(raw, 64, 16);
	std::vector<uint32_t> tris = grid_indices(16);
	std::vector<unsigned char> triangles = encode_triangles(tris, 34);
	size_t failed = 0, decoded = 0;
	for (const auto *stream : {&vertices, &triangles}) {
		bool is_vertices = stream == &vertices;
		for (size_t i = 0; i < stream->size(); i++) {
			for (unsigned char value : {0x00, 0x7F, 0xFF}) {
				std::vector<unsigned char> damaged = *stream;
				if (damaged[i] == value) continue;
				damaged[i] = value;
				DecoderContext dc;
				std::vector<unsigned char> out;
				bool ok = is_vertices ? decode(dc, out, 64, 16, damaged, ORVOI_MESHOPT_ATTRIBUTES)
				                      : decode(dc, out, tris.size(), 4, damaged, ORVOI_MESHOPT_TRIANGLES);
				if (ok) {
					decoded++;
				} else {
					failed++;
					ASSERT_TRUE(starts_with(dc.message(), "EXT_meshopt_compression: ")) << dc.message();
				}
			}
		}
	}
	EXPECT_GT(failed, 0u);
	EXPECT_GT(decoded, 0u);
}

#endif

// ---------------------------------------------------------------------------
// Draco
// ---------------------------------------------------------------------------

#if !defined(ORVO_HAVE_DRACO)

TEST(DracoDecode, ReportsMissingDecoder)
{
	DecoderContext dc;
	const unsigned char src[16] = {'D', 'R', 'A', 'C', 'O'};
	orvoi_draco_mesh mesh = {};
	EXPECT_FALSE(orvoi_draco_decode(dc.ctx(), src, sizeof(src), nullptr, 0, &mesh));
	EXPECT_EQ(dc.message(), "KHR_draco_mesh_compression: not supported in this build");
}

#else

namespace {

// A unit cube of 12 triangles with a flat normal per face and a colour
// stored as normalized bytes, per corner as glTF writers hand it over.
struct Corner {
	float position[3];
	float normal[3];
	uint8_t color[4];
};

std::vector<Corner> cube_corners()
{
	// Each face: axis, sign; corners wound counter-clockwise seen from outside.
	std::vector<Corner> corners;
	for (int axis = 0; axis < 3; axis++) {
		for (int sign = -1; sign <= 1; sign += 2) {
			int u = (axis + 1) % 3, v = (axis + 2) % 3;
			if (sign < 0) std::swap(u, v);
			float quad[4][3];
			const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
			for (int k = 0; k < 4; k++) {
				quad[k][axis] = (float)sign;
				quad[k][u] = su[k];
				quad[k][v] = sv[k];
			}
			const int order[6] = {0, 1, 2, 0, 2, 3};
			for (int k : order) {
				Corner c = {};
				for (int d = 0; d < 3; d++) c.position[d] = quad[k][d] * 0.5f + 2.0f;
				c.normal[axis] = (float)sign;
				c.color[0] = (uint8_t)(axis * 100);
				c.color[1] = (uint8_t)(sign > 0 ? 255 : 0);
				c.color[2] = 17;
				c.color[3] = 255;
				corners.push_back(c);
			}
		}
	}
	return corners;
}

struct Encoded {
	std::vector<unsigned char> bytes;
	uint32_t position_id, normal_id, color_id;
};

// `quantize` 0 keeps floats exact; otherwise positions and normals are
// stored at that many bits.
Encoded encode_cube(int quantize, int speed)
{
	std::vector<Corner> corners = cube_corners();
	int faces = (int)corners.size() / 3;
	draco::TriangleSoupMeshBuilder builder;
	builder.Start(faces);
	int pos = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
	int nrm = builder.AddAttribute(draco::GeometryAttribute::NORMAL, 3, draco::DT_FLOAT32);
	int col = builder.AddAttribute(draco::GeometryAttribute::COLOR, 4, draco::DT_UINT8, true);
	for (int f = 0; f < faces; f++) {
		const Corner *c = &corners[(size_t)f * 3];
		draco::FaceIndex fi(f);
		builder.SetAttributeValuesForFace(pos, fi, c[0].position, c[1].position, c[2].position);
		builder.SetAttributeValuesForFace(nrm, fi, c[0].normal, c[1].normal, c[2].normal);
		builder.SetAttributeValuesForFace(col, fi, c[0].color, c[1].color, c[2].color);
	}
	std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
	Encoded out = {};
	if (!mesh) return out;
	out.position_id = mesh->attribute(pos)->unique_id();
	out.normal_id = mesh->attribute(nrm)->unique_id();
	out.color_id = mesh->attribute(col)->unique_id();

	draco::Encoder encoder;
	encoder.SetSpeedOptions(speed, speed);
	if (quantize) {
		encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, quantize);
		encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, quantize);
	}
	draco::EncoderBuffer buffer;
	if (!encoder.EncodeMeshToBuffer(*mesh, &buffer).ok()) return out;
	out.bytes.assign(buffer.data(), buffer.data() + buffer.size());
	return out;
}

// A flat grid of `n` by `n` quads with positions only: large enough that
// its copy takes several blocks of temp memory.
Encoded encode_grid(int n)
{
	draco::TriangleSoupMeshBuilder builder;
	builder.Start(n * n * 2);
	int pos = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
	int f = 0;
	for (int y = 0; y < n; y++) {
		for (int x = 0; x < n; x++) {
			float p[4][3] = {{(float)x, (float)y, 0}, {(float)x + 1, (float)y, 0}, {(float)x + 1, (float)y + 1, 0},
			                 {(float)x, (float)y + 1, 0}};
			builder.SetAttributeValuesForFace(pos, draco::FaceIndex(f++), p[0], p[1], p[2]);
			builder.SetAttributeValuesForFace(pos, draco::FaceIndex(f++), p[0], p[2], p[3]);
		}
	}
	std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
	Encoded out = {};
	if (!mesh) return out;
	out.position_id = mesh->attribute(pos)->unique_id();
	draco::Encoder encoder;
	draco::EncoderBuffer buffer;
	if (!encoder.EncodeMeshToBuffer(*mesh, &buffer).ok()) return out;
	out.bytes.assign(buffer.data(), buffer.data() + buffer.size());
	return out;
}

// Temp memory through callbacks that fail the Nth allocation (counting
// reallocations); 0 never fails.
struct FailingHeap {
	size_t fail_at = 0;
	size_t calls = 0;
	size_t live = 0;
	static void *allocate(void *user, size_t size)
	{
		FailingHeap *h = (FailingHeap *)user;
		if (++h->calls == h->fail_at) return nullptr;
		h->live++;
		return malloc(size);
	}
	static void *reallocate(void *user, void *old_block, size_t, size_t new_size)
	{
		FailingHeap *h = (FailingHeap *)user;
		if (++h->calls == h->fail_at) return nullptr;
		return realloc(old_block, new_size);
	}
	static void release(void *user, void *block, size_t)
	{
		FailingHeap *h = (FailingHeap *)user;
		h->live--;
		free(block);
	}
	orvo_allocator_settings settings()
	{
		orvo_allocator_settings s = {};
		s.allocate = &allocate;
		s.reallocate = &reallocate;
		s.release = &release;
		s.user = this;
		return s;
	}
};

// The decoded mesh's corners, triangle by triangle, in the form of the
// input; each triangle rotated to start at its smallest corner (keeping the
// winding), and the triangles sorted, so that any vertex and face order
// compares equal.
using Triangle = std::vector<float>; // 3 corners of 3 + 3 + 4 values

std::vector<Triangle> canonical(std::vector<Triangle> tris)
{
	for (Triangle &t : tris) {
		size_t per = t.size() / 3, best = 0;
		for (size_t k = 1; k < 3; k++) {
			if (std::lexicographical_compare(t.begin() + k * per, t.begin() + (k + 1) * per, t.begin() + best * per,
			                                 t.begin() + (best + 1) * per))
				best = k;
		}
		std::rotate(t.begin(), t.begin() + best * per, t.end());
	}
	std::sort(tris.begin(), tris.end());
	return tris;
}

std::vector<Triangle> input_triangles()
{
	std::vector<Corner> corners = cube_corners();
	std::vector<Triangle> tris;
	for (size_t f = 0; f < corners.size() / 3; f++) {
		Triangle t;
		for (size_t k = 0; k < 3; k++) {
			const Corner &c = corners[f * 3 + k];
			t.insert(t.end(), c.position, c.position + 3);
			t.insert(t.end(), c.normal, c.normal + 3);
			for (uint8_t v : c.color) t.push_back((float)v / 255.0f);
		}
		tris.push_back(t);
	}
	return canonical(tris);
}

std::vector<Triangle> decoded_triangles(const orvoi_draco_mesh &mesh, const orvoi_draco_attribute *atts)
{
	std::vector<Triangle> tris;
	for (uint64_t i = 0; i + 3 <= mesh.index_count; i += 3) {
		Triangle t;
		for (uint64_t k = 0; k < 3; k++) {
			uint32_t v = mesh.indices[i + k];
			for (int a = 0; a < 3; a++) {
				const float *values = atts[a].values + (size_t)v * atts[a].components;
				t.insert(t.end(), values, values + atts[a].components);
			}
		}
		tris.push_back(t);
	}
	return canonical(tris);
}

bool decode(DecoderContext &dc, const std::vector<unsigned char> &src, orvoi_draco_attribute *atts, size_t count,
            orvoi_draco_mesh *mesh)
{
	ExactBytes exact(src.data(), src.size());
	*mesh = {};
	return orvoi_draco_decode(dc.ctx(), exact.data, exact.size, atts, count, mesh);
}

} // namespace

// Lossless and quantized encodings, with both the edgebreaker (slow
// settings) and the sequential coder (fastest), give back the input's
// triangles with their attributes.
TEST(DracoDecode, RoundTripsTriangles)
{
	struct Case {
		int quantize, speed;
		float tolerance;
	};
	const Case cases[] = {{0, 5, 0.0f}, {0, 10, 0.0f}, {14, 5, 0.001f}, {11, 10, 0.01f}};
	std::vector<Triangle> want = input_triangles();
	for (const Case &c : cases) {
		SCOPED_TRACE("quantize " + std::to_string(c.quantize) + " speed " + std::to_string(c.speed));
		Encoded enc = encode_cube(c.quantize, c.speed);
		ASSERT_FALSE(enc.bytes.empty());
		DecoderContext dc;
		orvoi_draco_attribute atts[3] = {{enc.position_id, 0, nullptr}, {enc.normal_id, 0, nullptr},
		                                 {enc.color_id, 0, nullptr}};
		orvoi_draco_mesh mesh;
		ASSERT_TRUE(decode(dc, enc.bytes, atts, 3, &mesh)) << dc.message() << " " << dc.detail();
		EXPECT_EQ(mesh.index_count, 36u);
		EXPECT_EQ(atts[0].components, 3u);
		EXPECT_EQ(atts[1].components, 3u);
		EXPECT_EQ(atts[2].components, 4u);
		// Corners shared by triangles with equal attributes become one vertex.
		EXPECT_LE(mesh.vertex_count, 36u);
		EXPECT_GE(mesh.vertex_count, 8u);
		std::vector<Triangle> got = decoded_triangles(mesh, atts);
		ASSERT_EQ(got.size(), want.size());
		for (size_t t = 0; t < got.size(); t++) {
			ASSERT_EQ(got[t].size(), want[t].size());
			for (size_t k = 0; k < got[t].size(); k++) {
				// Colours are 8-bit in either case.
				float tol = (k % 10) >= 6 ? 0.5f / 255.0f : c.tolerance;
				ASSERT_NEAR(got[t][k], want[t][k], tol) << "triangle " << t << " value " << k;
			}
		}
	}
}

TEST(DracoDecode, RefusesWrongContent)
{
	Encoded enc = encode_cube(0, 5);
	ASSERT_FALSE(enc.bytes.empty());

	// An attribute id the stream does not hold.
	{
		DecoderContext dc;
		orvoi_draco_attribute atts[2] = {{enc.position_id, 0, nullptr}, {77, 0, nullptr}};
		orvoi_draco_mesh mesh;
		EXPECT_FALSE(decode(dc, enc.bytes, atts, 2, &mesh));
		EXPECT_EQ(dc.message(), "KHR_draco_mesh_compression: attribute id not in the stream");
		EXPECT_EQ(dc.detail(), "77");
	}

	// A point cloud, though intact, is no mesh.
	{
		draco::PointCloudBuilder builder;
		builder.Start(4);
		int pos = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
		const float points[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
		builder.SetAttributeValuesForAllPoints(pos, points, 12);
		std::unique_ptr<draco::PointCloud> cloud = builder.Finalize(false);
		ASSERT_TRUE(cloud);
		draco::Encoder encoder;
		draco::EncoderBuffer buffer;
		ASSERT_TRUE(encoder.EncodePointCloudToBuffer(*cloud, &buffer).ok());
		std::vector<unsigned char> bytes(buffer.data(), buffer.data() + buffer.size());
		DecoderContext dc;
		orvoi_draco_attribute att = {0, 0, nullptr};
		orvoi_draco_mesh mesh;
		EXPECT_FALSE(decode(dc, bytes, &att, 1, &mesh));
		EXPECT_EQ(dc.message(), "KHR_draco_mesh_compression: not a triangle mesh");
	}

	// Not Draco at all, and nothing.
	for (const std::vector<unsigned char> &bytes : {std::vector<unsigned char>{'g', 'l', 'T', 'F', 2, 0, 0, 0},
	                                                std::vector<unsigned char>{}}) {
		DecoderContext dc;
		orvoi_draco_attribute att = {enc.position_id, 0, nullptr};
		orvoi_draco_mesh mesh;
		EXPECT_FALSE(decode(dc, bytes, &att, 1, &mesh));
		EXPECT_EQ(dc.message(), "KHR_draco_mesh_compression: damaged data");
	}
}

// Every cut of the stream fails with a message naming the decoder.
TEST(DracoDecode, TruncatedStreamsFail)
{
	for (int speed : {5, 10}) {
		Encoded enc = encode_cube(11, speed);
		ASSERT_FALSE(enc.bytes.empty());
		for (size_t cut = 0; cut < enc.bytes.size(); cut++) {
			SCOPED_TRACE("speed " + std::to_string(speed) + " cut at " + std::to_string(cut));
			std::vector<unsigned char> prefix(enc.bytes.begin(), enc.bytes.begin() + cut);
			DecoderContext dc;
			orvoi_draco_attribute atts[3] = {{enc.position_id, 0, nullptr}, {enc.normal_id, 0, nullptr},
			                                 {enc.color_id, 0, nullptr}};
			orvoi_draco_mesh mesh;
			ASSERT_FALSE(decode(dc, prefix, atts, 3, &mesh));
			ASSERT_TRUE(starts_with(dc.message(), "KHR_draco_mesh_compression: ")) << dc.message();
		}
	}
}

// Damaged bytes anywhere: success, or a failure naming the decoder; a
// decoded mesh never indexes past its vertices.
TEST(DracoDecode, DamagedBytesFailCleanly)
{
	Encoded enc = encode_cube(11, 5);
	ASSERT_FALSE(enc.bytes.empty());
	size_t failed = 0, decoded = 0;
	for (size_t i = 0; i < enc.bytes.size(); i++) {
		for (unsigned char value : {0x00, 0x7F, 0xFF}) {
			if (enc.bytes[i] == value) continue;
			std::vector<unsigned char> damaged = enc.bytes;
			damaged[i] = value;
			DecoderContext dc;
			orvoi_draco_attribute atts[3] = {{enc.position_id, 0, nullptr}, {enc.normal_id, 0, nullptr},
			                                 {enc.color_id, 0, nullptr}};
			orvoi_draco_mesh mesh;
			if (decode(dc, damaged, atts, 3, &mesh)) {
				decoded++;
				for (uint64_t k = 0; k < mesh.index_count; k++) ASSERT_LT(mesh.indices[k], mesh.vertex_count);
			} else {
				failed++;
				ASSERT_TRUE(starts_with(dc.message(), "KHR_draco_mesh_compression: "))
				    << "byte " << i << ": " << dc.message();
			}
		}
	}
	EXPECT_GT(failed, 0u);
	EXPECT_GT(decoded, 0u);
}

// The copy-out into temp memory fails cleanly at every allocation, with the
// load's out-of-memory message and every block given back (the context's
// teardown also checks that no temp byte is left counted).
TEST(DracoDecode, CopyOutSurvivesAllocationFailures)
{
	Encoded enc = encode_grid(40);
	ASSERT_FALSE(enc.bytes.empty());

	size_t failures = 0;
	bool succeeded = false;
	for (size_t n = 1; n < 1000 && !succeeded; n++) {
		SCOPED_TRACE("failing allocation " + std::to_string(n));
		FailingHeap heap;
		heap.fail_at = n;
		{
			DecoderContext dc(heap.settings());
			orvoi_draco_attribute att = {enc.position_id, 0, nullptr};
			orvoi_draco_mesh mesh;
			if (decode(dc, enc.bytes, &att, 1, &mesh)) {
				succeeded = true;
				EXPECT_EQ(mesh.index_count, 40u * 40u * 6u);
				EXPECT_EQ(mesh.vertex_count, 41u * 41u);
				EXPECT_EQ(att.components, 3u);
			} else {
				failures++;
				ASSERT_EQ(dc.message(), "Out of memory");
			}
		}
		EXPECT_EQ(heap.live, 0u);
	}
	EXPECT_TRUE(succeeded);
	// The indices and the positions take a block each; both failed once.
	EXPECT_GE(failures, 2u);
}

// A byte budget too small for the copy fails with the load's limit message.
TEST(DracoDecode, CopyOutHonoursMemoryLimit)
{
	Encoded enc = encode_grid(40);
	ASSERT_FALSE(enc.bytes.empty());
	orvo_allocator_settings temp = {};
	temp.byte_limit = 16384;
	DecoderContext dc(temp);
	orvoi_draco_attribute att = {enc.position_id, 0, nullptr};
	orvoi_draco_mesh mesh;
	EXPECT_FALSE(decode(dc, enc.bytes, &att, 1, &mesh));
	EXPECT_EQ(dc.message(), "Memory limit exceeded");
}

#endif
