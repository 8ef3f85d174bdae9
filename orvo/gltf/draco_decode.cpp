// Decoding Draco-compressed meshes through Google's Draco decoder.
//
// Draco decodes into a draco::Mesh of its own, built with operator new and
// standard containers: that memory is outside the load's counted
// allocators, so the memory limits of a load do not bound it (only the
// decoded copy below is counted). Draco reports damage through its status
// records, but its containers throw std::bad_alloc and a damaged stream may
// make them throw length_error; nothing may leave the library as an
// exception, so every call into Draco sits inside one try block here.
//
// What the load gets is a copy, in its temp memory: the corner indices of
// the triangles and each wanted attribute converted to floats (normalized
// integer attributes to [0, 1] or [-1, 1]).

#include "orvo/gltf/gltf_decoders.h"
#include "orvo/load/context.h"

#if defined(ORVO_HAVE_DRACO)

#include <draco/compression/decode.h>

#include <new>

namespace {

// The largest attribute a glTF accessor can describe: a 4x4 matrix.
constexpr uint32_t max_components = 16;

// Whether every value an attribute claims lies inside its data buffer, and
// every vertex maps to one of those values. Draco's own conversion checks
// only that a value starts before the buffer's end.
bool attribute_in_bounds(const draco::PointAttribute &att, uint64_t vertex_count)
{
	const draco::DataBuffer *buffer = att.buffer();
	int64_t value_size = (int64_t)draco::DataTypeLength(att.data_type()) * att.num_components();
	int64_t stride = att.byte_stride(), offset = att.byte_offset();
	if (!buffer || value_size <= 0 || stride < value_size || offset < 0) return false;
	uint64_t values = att.size();
	if (values == 0) return vertex_count == 0;
	uint64_t data_size = (uint64_t)buffer->data_size();
	// Offset and stride are small; the product is checked by division.
	if ((uint64_t)offset > data_size || values - 1 > (data_size - (uint64_t)offset) / (uint64_t)stride) return false;
	if ((uint64_t)offset + (values - 1) * (uint64_t)stride + (uint64_t)value_size > data_size) return false;
	return att.is_mapping_identity() ? vertex_count <= values : att.indices_map_size() >= vertex_count;
}

// Reads the decoded mesh out into temp memory: the indices, then each
// attribute's values, pushed on the load's temp list (`ctx->tmp`), which
// lives until the load ends. Returns false with the reason recorded.
bool copy_out(orvoi_context *ctx, const draco::Mesh &mesh, orvoi_draco_attribute *attributes, size_t attribute_count,
              orvoi_draco_mesh *out)
{
	uint64_t vertex_count = mesh.num_points();
	uint64_t index_count = (uint64_t)mesh.num_faces() * 3;

	uint32_t *indices = orvoi_push<uint32_t>(&ctx->tmp, (size_t)index_count);
	if (!indices) return orvoi_fail(ctx, nullptr);
	for (uint32_t f = 0; f < mesh.num_faces(); f++) {
		const draco::Mesh::Face &face = mesh.face(draco::FaceIndex(f));
		for (uint32_t c = 0; c < 3; c++) {
			uint32_t index = face[c].value();
			// Never produced by an intact stream; refused here so that no
			// reader of the copy can index past the attributes.
			if (index >= vertex_count) {
				orvoi_format_error_detail(&ctx->error, "%u (vertices %zu)", index, vertex_count);
				return orvoi_fail(ctx, "$KHR_draco_mesh_compression: corner index out of range");
			}
			indices[(size_t)f * 3 + c] = index;
		}
	}

	for (size_t i = 0; i < attribute_count; i++) {
		orvoi_draco_attribute *want = &attributes[i];
		const draco::PointAttribute *att = mesh.GetAttributeByUniqueId(want->unique_id);
		if (!att) {
			orvoi_format_error_detail(&ctx->error, "%u", want->unique_id);
			return orvoi_fail(ctx, "$KHR_draco_mesh_compression: attribute id not in the stream");
		}
		uint32_t components = att->num_components();
		if (components == 0 || components > max_components) {
			orvoi_format_error_detail(&ctx->error, "%u components", components);
			return orvoi_fail(ctx, "$KHR_draco_mesh_compression: unsupported attribute size");
		}
		if (!attribute_in_bounds(*att, vertex_count)) {
			orvoi_format_error_detail(&ctx->error, "attribute %u", want->unique_id);
			return orvoi_fail(ctx, "$KHR_draco_mesh_compression: attribute values out of bounds");
		}
		if (vertex_count > SIZE_MAX / components) return orvoi_fail(ctx, "$KHR_draco_mesh_compression: mesh too large");
		float *values = orvoi_push<float>(&ctx->tmp, (size_t)(vertex_count * components));
		if (!values) return orvoi_fail(ctx, nullptr);
		for (uint32_t v = 0; v < vertex_count; v++) {
			draco::AttributeValueIndex value_index = att->mapped_index(draco::PointIndex(v));
			// An unmapped vertex, or a stored type that does not convert.
			if (value_index.value() >= att->size() ||
			    !att->ConvertValue<float>(value_index, (int8_t)components, values + (size_t)v * components)) {
				orvoi_format_error_detail(&ctx->error, "attribute %u, vertex %u", want->unique_id, v);
				return orvoi_fail(ctx, "$KHR_draco_mesh_compression: attribute value unreadable");
			}
		}
		want->components = components;
		want->values = values;
	}

	out->indices = indices;
	out->index_count = index_count;
	out->vertex_count = vertex_count;
	return true;
}

// Decodes and copies out; may throw whatever Draco's containers throw.
bool decode_and_copy(orvoi_context *ctx, const void *src, uint64_t src_size, orvoi_draco_attribute *attributes,
                     size_t attribute_count, orvoi_draco_mesh *out)
{
	draco::DecoderBuffer buffer;
	buffer.Init((const char *)src, (size_t)src_size);

	draco::StatusOr<draco::EncodedGeometryType> type = draco::Decoder::GetEncodedGeometryType(&buffer);
	if (!type.ok()) {
		orvoi_set_error_detail(&ctx->error, type.status().error_msg(), SIZE_MAX);
		return orvoi_fail(ctx, "$KHR_draco_mesh_compression: damaged data");
	}
	if (type.value() != draco::TRIANGULAR_MESH) {
		return orvoi_fail(ctx, "$KHR_draco_mesh_compression: not a triangle mesh");
	}

	draco::Decoder decoder;
	draco::StatusOr<std::unique_ptr<draco::Mesh>> decoded = decoder.DecodeMeshFromBuffer(&buffer);
	if (!decoded.ok() || !decoded.value()) {
		if (!decoded.ok()) orvoi_set_error_detail(&ctx->error, decoded.status().error_msg(), SIZE_MAX);
		return orvoi_fail(ctx, "$KHR_draco_mesh_compression: damaged data");
	}
	return copy_out(ctx, *decoded.value(), attributes, attribute_count, out);
}

} // namespace

bool orvoi_draco_decode(orvoi_context *ctx, const void *src, uint64_t src_size, orvoi_draco_attribute *attributes,
                        size_t attribute_count, orvoi_draco_mesh *out)
{
	if (src_size > SIZE_MAX) return orvoi_fail(ctx, "$KHR_draco_mesh_compression: buffer view too large");
	try {
		return decode_and_copy(ctx, src, src_size, attributes, attribute_count, out);
	} catch (const std::bad_alloc &) {
		return orvoi_fail(ctx, "$KHR_draco_mesh_compression: out of memory in the decoder");
	} catch (...) {
		return orvoi_fail(ctx, "$KHR_draco_mesh_compression: damaged data");
	}
}

#else

bool orvoi_draco_decode(orvoi_context *ctx, const void *src, uint64_t src_size, orvoi_draco_attribute *attributes,
                        size_t attribute_count, orvoi_draco_mesh *out)
{
	(void)src, (void)src_size, (void)attributes, (void)attribute_count, (void)out;
	return orvoi_fail(ctx, "$KHR_draco_mesh_compression: not supported in this build");
}

#endif
