// The compressed-geometry decoders that glTF files may require: the meshopt
// buffer-view encoding (EXT_meshopt_compression and its successor
// KHR_meshopt_compression) and Draco meshes (KHR_draco_mesh_compression).
// Both wrap third-party decoders; a build without one of them still links,
// and the entry point then fails with "... not supported in this build".
#pragma once

#include <stddef.h>
#include <stdint.h>

struct orvoi_context;

// How a meshopt-compressed buffer view was encoded (its "mode").
enum orvoi_meshopt_mode : uint32_t {
	ORVOI_MESHOPT_ATTRIBUTES = 0,
	ORVOI_MESHOPT_TRIANGLES = 1,
	ORVOI_MESHOPT_INDICES = 2,
};

// The filter applied after decoding (its "filter").
enum orvoi_meshopt_filter : uint32_t {
	ORVOI_MESHOPT_FILTER_NONE = 0,
	ORVOI_MESHOPT_FILTER_OCTAHEDRAL = 1,
	ORVOI_MESHOPT_FILTER_QUATERNION = 2,
	ORVOI_MESHOPT_FILTER_EXPONENTIAL = 3,
};

// Decodes one compressed buffer view: `count` elements of `stride` bytes
// into `dst`, which the caller owns and which holds count * stride bytes.
// `src` is the compressed range of the source buffer. Returns false with the
// reason in the load's error record (bad stride for the mode, damaged data).
bool orvoi_meshopt_decode(orvoi_context *ctx, void *dst, uint64_t count, uint64_t stride, const void *src,
                          uint64_t src_size, orvoi_meshopt_mode mode, orvoi_meshopt_filter filter);

// One attribute wanted from a Draco mesh, named by the unique id that the
// glTF extension object gives for it. `values` is filled by the decoder with
// vertex_count * `components` floats in the load's temp memory; `components`
// is set from the stored attribute.
struct orvoi_draco_attribute {
	uint32_t unique_id;
	uint32_t components;
	float *values;
};

// A decoded Draco mesh: triangle corner indices (three per triangle) and the
// number of vertices every attribute has, in the load's temp memory.
struct orvoi_draco_mesh {
	uint32_t *indices;
	uint64_t index_count;
	uint64_t vertex_count;
};

// Decodes a Draco-compressed mesh from `src` (the extension's buffer view)
// and fills each of `attributes`. Returns false with the reason in the load's
// error record: damaged data, not a triangle mesh, or an attribute id the
// stream does not hold.
bool orvoi_draco_decode(orvoi_context *ctx, const void *src, uint64_t src_size, orvoi_draco_attribute *attributes,
                        size_t attribute_count, orvoi_draco_mesh *out);
