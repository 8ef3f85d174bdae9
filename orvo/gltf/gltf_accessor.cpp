// Accessors: typed views of buffer data. Every range an accessor reads
// (its elements in its view, its sparse indices and values in theirs) is
// checked with overflow-safe arithmetic when the accessor is resolved, so
// the readers below index without further checks.

#include "orvo/gltf/gltf_internal.h"
#include "orvo/core/range_tasks.h"

namespace {

// Pairs the name an accessor's "type" may carry with the number of components in one element.
struct type_name {
	const char *text;
	uint32_t components;
};
// Matrices count every entry, so MAT3 is 3 * 3 = 9. MAT2 and VEC4 both give 4: a caller of
// orvoi_gltf_get_accessor that asks for four components accepts either, because only the count is
// compared.
constexpr type_name accessor_types[] = {
    {"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT2", 4}, {"MAT3", 9}, {"MAT4", 16},
};

// Bytes per component, or 0 for a type that is not known. orvoi_gltf_get_accessor uses that 0 to
// reject a bad componentType, so a new type needs a case here as well as in reader_of and
// read_elements.
uint32_t component_size(uint32_t type)
{
	switch (type) {
	case ORVOI_GLTF_BYTE:
	case ORVOI_GLTF_UNSIGNED_BYTE: return 1;
	case ORVOI_GLTF_SHORT:
	case ORVOI_GLTF_UNSIGNED_SHORT: return 2;
	case ORVOI_GLTF_UNSIGNED_INT:
	case ORVOI_GLTF_FLOAT: return 4;
	default: return 0;
	}
}

// True when `count` elements of `element_size` bytes, `stride` apart,
// starting at `offset` fit in `size` bytes.
bool range_fits(uint64_t offset, uint64_t count, uint64_t stride, uint64_t element_size, uint64_t size)
{
	// Has to come first: with offset <= size, the subtraction below cannot wrap around.
	if (offset > size) return false;
	// An empty range needs only its offset to lie within the data. Returning here also keeps count
	// - 1 from wrapping to the largest 64-bit value.
	if (count == 0) return true;
	uint64_t room = size - offset;
	// Makes room - element_size below non-negative. The division then replaces a product that
	// could overflow. For offset 8, count 3, stride 16, element_size 12 and size 52, room is 44
	// and (44 - 12) / 16 = 2 = count - 1, so it fits exactly: the last element ends at 8 + 32 + 12
	// = 52.
	if (element_size > room) return false;
	// (count - 1) * stride + element_size <= room
	return stride == 0 || (count - 1) <= (room - element_size) / stride;
}

// Copies the bytes instead of casting the pointer, since byte offsets and strides from the file
// need not be aligned for T.
template <typename T> T load(const char *p)
{
	T value;
	memcpy(&value, p, sizeof(T));
	return value;
}

// One component as a double, scaled to [-1, 1] or [0, 1] when normalized.
template <uint32_t Type> double component(const char *p, bool normalized)
{
	// The type is a template argument, so this chain is settled at compile time and the loop in
	// read_elements does not branch on the type for each component.
	if constexpr (Type == ORVOI_GLTF_FLOAT) {
		(void)normalized;
		return (double)load<float>(p);
	} else if constexpr (Type == ORVOI_GLTF_BYTE) {
		double v = (double)load<int8_t>(p);
		// Signed types have one more negative value than positive ones: -128 / 127 is about
		// -1.008, which is clamped to -1, the same result as -127 gives.
		return normalized ? (v / 127.0 < -1.0 ? -1.0 : v / 127.0) : v;
	} else if constexpr (Type == ORVOI_GLTF_UNSIGNED_BYTE) {
		double v = (double)load<uint8_t>(p);
		return normalized ? v / 255.0 : v;
	} else if constexpr (Type == ORVOI_GLTF_SHORT) {
		double v = (double)load<int16_t>(p);
		// Clamped as for bytes: -32768 / 32767 falls just below -1.
		return normalized ? (v / 32767.0 < -1.0 ? -1.0 : v / 32767.0) : v;
	} else if constexpr (Type == ORVOI_GLTF_UNSIGNED_SHORT) {
		double v = (double)load<uint16_t>(p);
		return normalized ? v / 65535.0 : v;
	} else {
		double v = (double)load<uint32_t>(p);
		return normalized ? v / 4294967295.0 : v;
	}
}

// Converts `count` elements that lie `stride` bytes apart into rows of dst_components doubles. It
// checks no range, so the source must have passed range_fits.
template <uint32_t Type>
void read_elements(const char *src, uint64_t stride, uint64_t count, uint32_t components, bool normalized,
                   double *dst, uint32_t dst_components)
{
	constexpr uint32_t size = Type == ORVOI_GLTF_FLOAT || Type == ORVOI_GLTF_UNSIGNED_INT ? 4
	                          : Type == ORVOI_GLTF_SHORT || Type == ORVOI_GLTF_UNSIGNED_SHORT ? 2
	                                                                                         : 1;
	// Surplus source components are dropped, and destination components beyond the source's are
	// left as they were. Callers rely on the latter: they write the filler themselves, and it
	// survives this call.
	uint32_t n = components < dst_components ? components : dst_components;
	for (uint64_t i = 0; i < count; i++) {
		const char *p = src + i * stride;
		double *d = dst + i * dst_components;
		for (uint32_t c = 0; c < n; c++) d[c] = component<Type>(p + c * size, normalized);
	}
}

// The reader of elements whose components are of `type` (a float for any
// type the accessor checks did not let through).
using element_reader = void (*)(const char *src, uint64_t stride, uint64_t count, uint32_t components,
                                bool normalized, double *dst, uint32_t dst_components);
// Picks the instantiation once per call, which keeps the switch out of the element loop.
element_reader reader_of(uint32_t type)
{
	switch (type) {
	case ORVOI_GLTF_BYTE: return &read_elements<ORVOI_GLTF_BYTE>;
	case ORVOI_GLTF_UNSIGNED_BYTE: return &read_elements<ORVOI_GLTF_UNSIGNED_BYTE>;
	case ORVOI_GLTF_SHORT: return &read_elements<ORVOI_GLTF_SHORT>;
	case ORVOI_GLTF_UNSIGNED_SHORT: return &read_elements<ORVOI_GLTF_UNSIGNED_SHORT>;
	case ORVOI_GLTF_UNSIGNED_INT: return &read_elements<ORVOI_GLTF_UNSIGNED_INT>;
	default: return &read_elements<ORVOI_GLTF_FLOAT>;
	}
}

void read_all(uint32_t type, const char *src, uint64_t stride, uint64_t count, uint32_t components, bool normalized,
              double *dst, uint32_t dst_components)
{
	reader_of(type)(src, stride, count, components, normalized, dst, dst_components);
}

// Reads one unsigned index or index value. Any type other than the two narrow ones is read as four
// bytes, so the caller must have checked the type first.
uint64_t read_index(uint32_t type, const char *p)
{
	switch (type) {
	case ORVOI_GLTF_UNSIGNED_BYTE: return load<uint8_t>(p);
	case ORVOI_GLTF_UNSIGNED_SHORT: return load<uint16_t>(p);
	default: return load<uint32_t>(p);
	}
}

// The view of a sparse part (indices or values), with the range of
// `count` packed elements checked.
bool sparse_part(orvoi_context *ctx, const orvoi_json_value *part, const char *path, uint64_t count,
                 uint64_t element_size, const char **out)
{
	uint64_t view_index = 0, offset = 0, stride = 0;
	bool found = false;
	if (!part || part->type != ORVOI_JSON_OBJECT) return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s", path);
	if (!orvoi_gltf_get_ref(ctx, part, "bufferView", path, "bufferViews", &view_index, nullptr)) return false;
	if (!orvoi_gltf_get_uint(ctx, part, "byteOffset", path, &offset, &found)) return false;
	// The view's own stride is received but not applied: sparse indices and values are taken as
	// packed, so element_size serves as the stride in the check here and as the step in the
	// readers.
	const orvoi_gltf_view *view = nullptr;
	if (!orvoi_gltf_get_view(ctx, view_index, path, &view, &stride)) return false;
	if (!range_fits(offset, count, element_size, element_size, view->size)) {
		return orvoi_gltf_fail(ctx, "$glTF data out of bounds", "%s: %zu elements of %zu bytes from byte %zu of "
		                       "bufferViews[%zu], which has %zu", path, count, element_size, offset, view_index,
		                       (uint64_t)view->size);
	}
	*out = view->data + offset;
	return true;
}

} // namespace

// Resolves accessor `index` into `out`: the component type and shape first, then the dense view,
// then the sparse part. The readers below trust the result without checking again, so `out` must
// not be used when this returns false, as it may be partly filled by then.
bool orvoi_gltf_get_accessor(orvoi_context *ctx, uint64_t index, const char *path, uint32_t min_components,
                             uint32_t max_components, orvoi_gltf_accessor *out)
{
	// The zeros carry meaning for the readers: null data stands for an accessor without a view,
	// whose elements read as 0, and a sparse_count of 0 means there is nothing to replace.
	memset(out, 0, sizeof(*out));
	char acc_path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(acc_path, sizeof(acc_path), "%s: accessors[%zu]", path, index);
	const orvoi_json_value *json = orvoi_gltf_item(ctx, "accessors", index);
	if (!json || json->type != ORVOI_JSON_OBJECT) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s: no accessor %zu", path, index);
	}

	uint64_t component_type = 0, count = 0;
	if (!orvoi_gltf_get_uint(ctx, json, "componentType", acc_path, &component_type, nullptr)) return false;
	if (!orvoi_gltf_get_uint(ctx, json, "count", acc_path, &count, nullptr)) return false;
	// Values above 32 bits become 0 before the cast. Otherwise 2^32 + ORVOI_GLTF_FLOAT would be
	// cut down to ORVOI_GLTF_FLOAT and accepted.
	uint32_t size = component_size(component_type > UINT32_MAX ? 0 : (uint32_t)component_type);
	if (size == 0) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.componentType: %zu", acc_path, component_type);
	}
	const orvoi_json_value *type = orvoi_json_find(json, "type");
	// Stays 0 when "type" is absent, is not a string or names no known shape; one test after the
	// loop catches all three. Past that test `type` is known to be a string, so the next message
	// can print it.
	uint32_t components = 0;
	for (const type_name &t : accessor_types) {
		if (type && type->type == ORVOI_JSON_STRING && strcmp(type->string, t.text) == 0) components = t.components;
	}
	if (components == 0) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.type", acc_path);
	if (components < min_components || components > max_components) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.type: %s where %u to %u components are needed",
		                       acc_path, type->string, min_components, max_components);
	}
	const orvoi_json_value *normalized = orvoi_json_find(json, "normalized");
	out->normalized = normalized && normalized->type == ORVOI_JSON_TRUE;
	out->count = count;
	out->component_type = (uint32_t)component_type;
	out->components = components;
	uint64_t element_size = (uint64_t)size * components;

	bool has_view = false;
	uint64_t view_index = 0, offset = 0;
	bool found = false;
	if (!orvoi_gltf_get_ref(ctx, json, "bufferView", acc_path, "bufferViews", &view_index, &has_view)) return false;
	if (!orvoi_gltf_get_uint(ctx, json, "byteOffset", acc_path, &offset, &found)) return false;
	if (has_view) {
		const orvoi_gltf_view *view = nullptr;
		uint64_t stride = 0;
		if (!orvoi_gltf_get_view(ctx, view_index, acc_path, &view, &stride)) return false;
		// A stride of 0 means that the elements are packed. VEC3 floats then step by 3 * 4 = 12
		// bytes.
		if (stride == 0) stride = element_size;
		// A smaller stride would make neighbouring elements overlap.
		if (stride < element_size) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s: byteStride %zu of bufferViews[%zu] is below the "
			                       "element size %zu", acc_path, stride, view_index, element_size);
		}
		if (!range_fits(offset, count, stride, element_size, view->size)) {
			return orvoi_gltf_fail(ctx, "$glTF data out of bounds", "%s: %zu elements from byte %zu read past the "
			                       "end of bufferViews[%zu] (%zu bytes)", acc_path, count, offset, view_index,
			                       (uint64_t)view->size);
		}
		// Points into the view's memory without copying, so the accessor is usable only as long as
		// that memory is.
		out->data = view->data + offset;
		out->stride = stride;
	}

	bool ok = true;
	const orvoi_json_value *sparse = orvoi_gltf_get_object(ctx, json, "sparse", acc_path, &ok);
	if (!ok) return false;
	if (sparse) {
		char sparse_path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(sparse_path, sizeof(sparse_path), "%s.sparse", acc_path);
		uint64_t sparse_count = 0, index_type = 0;
		if (!orvoi_gltf_get_uint(ctx, sparse, "count", sparse_path, &sparse_count, nullptr)) return false;
		if (sparse_count > count) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.count: %zu of %zu elements", sparse_path,
			                       sparse_count, count);
		}
		const orvoi_json_value *indices = orvoi_json_find(sparse, "indices");
		orvoi_format(sparse_path, sizeof(sparse_path), "%s.sparse.indices", acc_path);
		if (!orvoi_gltf_get_uint(ctx, indices, "componentType", sparse_path, &index_type, nullptr)) return false;
		// Signed and float types are refused here, before the cast to 32 bits and before
		// read_index, whose default case would read them as 32-bit integers.
		if (index_type != ORVOI_GLTF_UNSIGNED_BYTE && index_type != ORVOI_GLTF_UNSIGNED_SHORT &&
		    index_type != ORVOI_GLTF_UNSIGNED_INT) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.componentType: %zu", sparse_path, index_type);
		}
		if (!sparse_part(ctx, indices, sparse_path, sparse_count, component_size((uint32_t)index_type),
		                 &out->sparse_indices)) {
			return false;
		}
		orvoi_format(sparse_path, sizeof(sparse_path), "%s.sparse.values", acc_path);
		// The values have the accessor's own component type and shape, hence the same element_size
		// as the dense elements.
		if (!sparse_part(ctx, orvoi_json_find(sparse, "values"), sparse_path, sparse_count, element_size,
		                 &out->sparse_values)) {
			return false;
		}
		out->sparse_count = sparse_count;
		out->sparse_index_type = (uint32_t)index_type;
		// Each index is checked once here because orvoi_gltf_read_reals and
		// orvoi_gltf_read_indices write to dst at these positions without a test. The loop has to
		// follow sparse_part, which proves that the indices themselves can be read.
		for (uint64_t i = 0; i < sparse_count; i++) {
			uint64_t target = read_index(out->sparse_index_type, out->sparse_indices + i * component_size(out->sparse_index_type));
			if (target >= count) {
				return orvoi_gltf_fail(ctx, "$glTF data out of bounds", "%s.sparse.indices: index %zu of %zu elements",
				                       acc_path, target, count);
			}
		}
	}
	return true;
}

namespace {

// The dense part of reading an accessor as doubles, for elements [begin,
// end): what a range task does.
struct read_reals_job {
	// Borrowed, like dst; both must outlive the tasks.
	const orvoi_gltf_accessor *acc;
	// Start of the whole destination, not of one task's piece.
	double *dst;
	uint32_t dst_components;
	// For destination components that the accessor lacks, except the last one.
	double fill;
	// For the last destination component, when the accessor lacks it. With fill 0 and fill_last 1,
	// a VEC3 read into four components becomes (x, y, z, 1).
	double fill_last;
};

// Writes only the rows from begin to end, so tasks with separate ranges share no output. With
// three destination components, a piece that begins at element 32768 starts at dst + 98304.
void read_reals_range(const void *job_ptr, size_t begin, size_t end)
{
	const read_reals_job *job = (const read_reals_job *)job_ptr;
	const orvoi_gltf_accessor *acc = job->acc;
	uint32_t dst_components = job->dst_components;
	double *dst = job->dst + begin * dst_components;
	size_t count = end - begin;
	// Covers just the components that the reading step below leaves alone, so neither step
	// overwrites the other.
	if (acc->components < dst_components) {
		for (size_t i = 0; i < count; i++) {
			double *d = dst + i * dst_components;
			for (uint32_t c = acc->components; c < dst_components; c++) {
				d[c] = c + 1 == dst_components ? job->fill_last : job->fill;
			}
		}
	}
	if (acc->data) {
		read_all(acc->component_type, acc->data + begin * acc->stride, acc->stride, count, acc->components,
		         acc->normalized, dst, dst_components);
	} else {
		// Without a view the base values are zeros; sparse values may replace them afterwards.
		uint32_t n = acc->components < dst_components ? acc->components : dst_components;
		for (size_t i = 0; i < count; i++) {
			for (uint32_t c = 0; c < n; c++) dst[i * dst_components + c] = 0.0;
		}
	}
}

// Elements of one range task: about a megabyte of doubles written, so that
// handing a piece out costs little next to converting it.
constexpr size_t read_reals_piece = 1u << 15;

} // namespace

// Reads the whole accessor into dst, which must hold acc->count * dst_components doubles. The
// dense part is split into range tasks, and the sparse values are then written over it by the
// calling thread.
bool orvoi_gltf_read_reals(orvoi_context *ctx, const orvoi_gltf_accessor *acc, const char *path, double *dst,
                           uint32_t dst_components, double fill, double fill_last)
{
	(void)path;
	read_reals_job job = {acc, dst, dst_components, fill, fill_last};
	// The accessor's count was checked against its view, so it fits memory.
	if (!orvoi_run_in_ranges(ctx, (size_t)acc->count, read_reals_piece, &read_reals_range, &job)) return false;
	// Must come after the dense pass, which would otherwise overwrite the replacements. If an
	// index is listed twice, the later value wins.
	if (acc->sparse_count > 0) {
		uint32_t index_size = component_size(acc->sparse_index_type);
		uint64_t element_size = (uint64_t)component_size(acc->component_type) * acc->components;
		for (uint64_t i = 0; i < acc->sparse_count; i++) {
			uint64_t target = read_index(acc->sparse_index_type, acc->sparse_indices + i * index_size);
			// Reads a single element into the target's row. Filler written by the dense pass
			// stays, since only the components that the accessor has are touched.
			read_all(acc->component_type, acc->sparse_values + i * element_size, element_size, 1, acc->components,
			         acc->normalized, dst + target * dst_components, dst_components);
		}
	}
	return true;
}

// Reads `count` elements from `first` on into the start of dst, on the calling thread. Components
// that the accessor lacks become 0. The caller must keep first + count within acc->count, and
// sparse replacements are not applied here.
void orvoi_gltf_read_reals_at(const orvoi_gltf_accessor *acc, uint64_t first, uint64_t count, double *dst,
                              uint32_t dst_components)
{
	uint32_t n = acc->components < dst_components ? acc->components : dst_components;
	for (uint64_t i = 0; i < count; i++) {
		for (uint32_t c = n; c < dst_components; c++) dst[i * dst_components + c] = 0.0;
	}
	if (acc->data) {
		read_all(acc->component_type, acc->data + first * acc->stride, acc->stride, count, acc->components,
		         acc->normalized, dst, dst_components);
	} else {
		for (uint64_t i = 0; i < count; i++) {
			for (uint32_t c = 0; c < n; c++) dst[i * dst_components + c] = 0.0;
		}
	}
}

// Shared gate for index accessors. The index readers treat any type but the two narrow ones as
// 32-bit unsigned, so floats or signed values must be stopped here.
bool orvoi_gltf_check_index_type(orvoi_context *ctx, const orvoi_gltf_accessor *acc, const char *path)
{
	uint32_t type = acc->component_type;
	if (acc->components != 1 ||
	    (type != ORVOI_GLTF_UNSIGNED_BYTE && type != ORVOI_GLTF_UNSIGNED_SHORT && type != ORVOI_GLTF_UNSIGNED_INT)) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s: indices must be unsigned integer scalars", path);
	}
	return true;
}

namespace {

// Stops at the first value not below `limit` and returns its position, or returns `count` if all
// pass. With base 10, limit 4 and values 0, 2, 7 it writes 10 and 12 and returns 2. Positions in
// dst match those in the source, so a caller can resume from a later `first`.
template <typename T>
uint64_t offset_indices_below(const char *src, uint64_t stride, uint64_t first, uint64_t count, uint64_t base,
                              uint64_t limit, uint32_t *dst)
{
	for (uint64_t i = first; i < count; i++) {
		uint64_t v = load<T>(src + i * stride);
		if (v >= limit) return i;
		// The sum is cut to 32 bits, so base + limit must not exceed 2^32.
		dst[i] = (uint32_t)(base + v);
	}
	return count;
}

} // namespace

// Needs an accessor that has a view and has passed orvoi_gltf_check_index_type: acc->data is read
// directly, and sparse replacements are not looked at.
uint64_t orvoi_gltf_offset_indices_below(const orvoi_gltf_accessor *acc, uint64_t first, uint64_t base, uint64_t limit,
                                         uint32_t *dst)
{
	switch (acc->component_type) {
	case ORVOI_GLTF_UNSIGNED_BYTE:
		return offset_indices_below<uint8_t>(acc->data, acc->stride, first, acc->count, base, limit, dst);
	case ORVOI_GLTF_UNSIGNED_SHORT:
		return offset_indices_below<uint16_t>(acc->data, acc->stride, first, acc->count, base, limit, dst);
	default: return offset_indices_below<uint32_t>(acc->data, acc->stride, first, acc->count, base, limit, dst);
	}
}

// Reads one dense index, with the same needs as orvoi_gltf_offset_indices_below; `i` must be below
// acc->count.
uint64_t orvoi_gltf_index_at(const orvoi_gltf_accessor *acc, uint64_t i)
{
	return read_index(acc->component_type, acc->data + i * acc->stride);
}

// Reads all indices into dst, which must hold acc->count entries: dense values or zeros first,
// then the sparse replacements. Values are not compared with any vertex count here.
bool orvoi_gltf_read_indices(orvoi_context *ctx, const orvoi_gltf_accessor *acc, const char *path, uint32_t *dst)
{
	if (!orvoi_gltf_check_index_type(ctx, acc, path)) return false;
	uint32_t type = acc->component_type;
	uint64_t count = acc->count;
	if (acc->data) {
		const char *src = acc->data;
		uint64_t stride = acc->stride;
		// Switching outside the loops gives each index width a tight loop of its own.
		switch (type) {
		case ORVOI_GLTF_UNSIGNED_BYTE:
			for (uint64_t i = 0; i < count; i++) dst[i] = load<uint8_t>(src + i * stride);
			break;
		case ORVOI_GLTF_UNSIGNED_SHORT:
			for (uint64_t i = 0; i < count; i++) dst[i] = load<uint16_t>(src + i * stride);
			break;
		default:
			for (uint64_t i = 0; i < count; i++) dst[i] = load<uint32_t>(src + i * stride);
			break;
		}
	} else {
		memset(dst, 0, count * sizeof(uint32_t));
	}
	// Without a sparse part the index type is still 0, but the size is then unused because the
	// loop runs zero times.
	uint32_t index_size = component_size(acc->sparse_index_type);
	uint32_t value_size = component_size(type);
	for (uint64_t i = 0; i < acc->sparse_count; i++) {
		uint64_t target = read_index(acc->sparse_index_type, acc->sparse_indices + i * index_size);
		dst[target] = (uint32_t)read_index(type, acc->sparse_values + i * value_size);
	}
	return true;
}
