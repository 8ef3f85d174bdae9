// glTF meshes into scene meshes. One glTF mesh becomes one scene mesh: the
// vertices of its primitives one after another, every primitive's faces
// indexing its own vertices, and every distinct material of the primitives
// a material slot (so each primitive's faces form a material part).
// Triangles, strips and fans become triangle faces; points and lines
// become point and line faces, which carry no area.

#include "orvo/gltf/gltf_internal.h"

#include <math.h>

#include <atomic>

#include "orvo/core/range_tasks.h"

#include "orvo/scene/elements.h"
#include "orvo/gltf/gltf_decoders.h"
#include "orvo/gltf/draco_header.h"
#include "orvo/scene/deform.h"
#include "orvo/scene/finalize.h"
#include "orvo/scene/props.h"
#include "orvo/scene/scene_state.h"

namespace {

// Sets past TEXCOORD_7 are not looked up. The limit also sizes the arrays of names and targets in
// decode_draco, so those grow with it.
constexpr uint32_t MAX_UV_SETS = 8;
// Stands for "no `material` property". It cannot clash with a real index, because
// resolve_primitive lets a material index through only when it lies below the length of the
// document's `materials` array.
constexpr uint64_t NO_MATERIAL = UINT64_MAX;

// The values are those of glTF's `mode` property. A number from the document is stored as it is
// and also indexes mode_face_size, so the order of both must stay the same.
enum primitive_mode : uint32_t {
	MODE_POINTS = 0,
	MODE_LINES = 1,
	MODE_LINE_LOOP = 2,
	MODE_LINE_STRIP = 3,
	MODE_TRIANGLES = 4,
	MODE_TRIANGLE_STRIP = 5,
	MODE_TRIANGLE_FAN = 6,
};

// Corners per face of each mode.
constexpr uint32_t mode_face_size[] = {1, 2, 2, 2, 3, 3, 3};

// Where the values of one vertex attribute of a primitive come from: an
// accessor, or an array a Draco decoder filled.
struct attribute_source {
	// False means the primitive lacks the attribute. One primitive without it is enough for
	// build_mesh to drop normals or colours from the whole mesh.
	bool present;
	orvoi_gltf_accessor accessor;
	// Null when the values come from `accessor`; copy_values chooses its source by this pointer
	// alone.
	const float *draco_values;
	// Reals per vertex in `draco_values`, which is also the stride between two vertices there. It
	// may differ from the number of components the mesh stores.
	uint32_t draco_components;
};

struct primitive {
	uint32_t mode;
	uint64_t material;
	uint64_t num_vertices;
	uint64_t num_elements; // indices, or vertices when not indexed
	bool indexed;
	orvoi_gltf_accessor indices;
	const uint32_t *draco_indices;
	attribute_source position, normal, color;
	attribute_source uv[MAX_UV_SETS];
	// Joint and weight sets of a Draco-compressed primitive, decoded when
	// deformer data is read.
	attribute_source draco_joints[8], draco_weights[8];
	uint64_t num_faces;
	uint64_t num_corners;
	// Position of the material in the mesh's slot list, not the glTF material index; material_slot
	// assigns it.
	uint32_t slot;
};

// Faces of `n` elements in each mode.
uint64_t face_count(uint32_t mode, uint64_t n)
{
	// Left-over elements make no face. Five elements give 5 points, 2 separate lines, 5 lines in a
	// loop, 4 in a line strip, 1 separate triangle, or 3 triangles in a strip or fan. The tests on
	// strips, fans and loops also keep n - 1 and n - 2 from wrapping around when n is small.
	switch (mode) {
	case MODE_POINTS: return n;
	case MODE_LINES: return n / 2;
	case MODE_LINE_LOOP: return n >= 2 ? n : 0;
	case MODE_LINE_STRIP: return n >= 2 ? n - 1 : 0;
	case MODE_TRIANGLES: return n / 3;
	default: return n >= 3 ? n - 2 : 0;
	}
}

// The elements (positions in the index list) of face `f`. Strips swap the
// first two corners of every other triangle so that all keep one winding.
void face_elements(uint32_t mode, uint64_t f, uint64_t n, uint64_t *e)
{
	// Writes as many entries of `e` as mode_face_size gives for the mode and leaves the rest
	// unset. With `f` below face_count(mode, n), each entry written is below `n`, so callers can
	// use it to read the index list without another test.
	switch (mode) {
	case MODE_POINTS: e[0] = f; break;
	case MODE_LINES: e[0] = 2 * f, e[1] = 2 * f + 1; break;
	// The last line closes the loop by going back to element 0: with n = 4, face 3 is (3, 0).
	case MODE_LINE_LOOP: e[0] = f, e[1] = f + 1 == n ? 0 : f + 1; break;
	case MODE_LINE_STRIP: e[0] = f, e[1] = f + 1; break;
	case MODE_TRIANGLES: e[0] = 3 * f, e[1] = 3 * f + 1, e[2] = 3 * f + 2; break;
	case MODE_TRIANGLE_STRIP:
		// A strip of five elements gives (0, 1, 2), (2, 1, 3) and (2, 3, 4). Without the swap the
		// middle one would be (1, 2, 3) and face the other way.
		if (f % 2 == 0) {
			e[0] = f, e[1] = f + 1, e[2] = f + 2;
		} else {
			e[0] = f + 1, e[1] = f, e[2] = f + 2;
		}
		break;
	// A fan shares element 0 between its triangles: five elements give (0, 1, 2), (0, 2, 3) and
	// (0, 3, 4).
	default: e[0] = 0, e[1] = f + 1, e[2] = f + 2; break;
	}
}

// Repairs a vertex index past the primitive's vertices by the load option
// `index_error_handling`.
bool fix_index(orvoi_context *ctx, uint32_t *index, uint64_t bad, uint64_t base, uint64_t num_vertices,
               uint32_t element_id, const char *primitive_path)
{
	switch (ctx->opts.index_error_handling) {
	case ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST:
		// No last vertex to clamp to: the indices point at nothing at all.
		if (num_vertices == 0) {
			return orvoi_gltf_fail(ctx, "$Bad index", "%s.indices: index %zu, but the POSITION accessor has no vertices",
			                       primitive_path, bad);
		}
		*index = (uint32_t)(base + num_vertices - 1);
		return orvoi_warnf(&ctx->warnings, ORVO_WARN_INDEX_CLAMPED, element_id, "Clamped index");
	case ORVO_INDEX_ERROR_HANDLING_MARK_INVALID: *index = UINT32_MAX; return true;
	case ORVO_INDEX_ERROR_HANDLING_KEEP_UNCHECKED: *index = (uint32_t)(base + bad); return true;
	default:
		if (!ctx->error.message.data) {
			orvoi_format_error_detail(&ctx->error, "%u (max %u)", (uint32_t)bad,
			                          (uint32_t)(num_vertices > 0 ? num_vertices - 1 : 0));
		}
		return orvoi_fail(ctx, "$Bad index");
	}
}

// The faces of an indexed triangle list and their corners offset to the
// primitive's first vertex, for a range of its faces: what one range task
// does. A piece stops its corners at an index past the vertices and notes
// the lowest such corner; the loading thread repairs from there on.
struct triangle_corner_job {
	const orvoi_gltf_accessor *acc; // the indices
	uint64_t vertex_base;
	uint64_t num_vertices;
	uint32_t *corners;      // the primitive's first corner
	orvo_face *faces;       // the primitive's first face
	uint64_t corner_base;   // the number of the primitive's first corner in the mesh
	uint32_t *face_material; // null with one material slot
	uint32_t slot;
	mutable std::atomic<uint64_t> first_bad; // the lowest corner whose index is past the vertices
};

void offset_corners_range(const void *job_ptr, size_t begin, size_t end)
{
	const triangle_corner_job *job = (const triangle_corner_job *)job_ptr;
	for (size_t f = begin; f < end; f++) job->faces[f] = orvo_face{(uint32_t)(job->corner_base + 3 * f), 3};
	if (job->face_material) {
		for (size_t f = begin; f < end; f++) job->face_material[f] = job->slot;
	}
	uint64_t last = 3 * (uint64_t)end < job->acc->count ? 3 * (uint64_t)end : job->acc->count;
	orvoi_gltf_accessor piece = *job->acc;
	piece.count = last;
	uint64_t bad = orvoi_gltf_offset_indices_below(&piece, 3 * (uint64_t)begin, job->vertex_base, job->num_vertices,
	                                               job->corners);
	if (bad == last) return;
	uint64_t seen = job->first_bad.load(std::memory_order_relaxed);
	while (bad < seen && !job->first_bad.compare_exchange_weak(seen, bad, std::memory_order_relaxed)) {
	}
}

// Elements of one range task: triangles enough for a few hundred
// kilobytes of corners and faces.
constexpr size_t triangle_piece = 1u << 14;

// Fills the faces of an indexed triangle list of `num_faces` faces and
// offsets its corners up to the first index past the vertices, in range
// tasks when the load has a pool; `*first_bad` is that corner, or the
// number of corners when there is none.
bool offset_triangle_corners(orvoi_context *ctx, uint64_t num_faces, triangle_corner_job *job, uint64_t *first_bad)
{
	job->first_bad.store(job->acc->count, std::memory_order_relaxed);
	if (!orvoi_run_in_ranges(ctx, (size_t)num_faces, triangle_piece, &offset_corners_range, job)) return false;
	*first_bad = job->first_bad.load(std::memory_order_relaxed);
	return true;
}

bool resolve_attribute(orvoi_context *ctx, const orvoi_json_value *attributes, const char *name, const char *path,
                       uint32_t min_components, uint32_t max_components, attribute_source *out)
{
	out->present = false;
	const orvoi_json_value *value = orvoi_json_find(attributes, name);
	if (!value) return true;
	char attr_path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(attr_path, sizeof(attr_path), "%s.attributes.%s", path, name);
	uint64_t index = 0;
	// The range first: a number such as 1e400 (infinity) has no integer to
	// compare with.
	if (value->type != ORVOI_JSON_NUMBER || !(value->number >= 0 && value->number <= 9007199254740992.0) ||
	    value->number != floor(value->number)) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", attr_path);
	}
	index = (uint64_t)value->number;
	if (!orvoi_gltf_get_accessor(ctx, index, attr_path, min_components, max_components, &out->accessor)) return false;
	out->present = true;
	return true;
}

// The count of the accessor that `key` of `object` names; false (and no
// count) when there is none or it has no valid count, which the accessor's
// own reading reports later.
bool accessor_count_of(orvoi_context *ctx, const orvoi_json_value *object, const char *key, uint64_t *count)
{
	const orvoi_json_value *ref = orvoi_json_find(object, key);
	if (!ref || ref->type != ORVOI_JSON_NUMBER || !(ref->number >= 0) || !(ref->number < 9007199254740992.0)) {
		return false;
	}
	const orvoi_json_value *accessor = orvoi_gltf_item(ctx, "accessors", (uint64_t)ref->number);
	const orvoi_json_value *value = accessor ? orvoi_json_find(accessor, "count") : nullptr;
	if (!value || value->type != ORVOI_JSON_NUMBER || !(value->number >= 0) || !(value->number < 9007199254740992.0)) {
		return false;
	}
	*count = (uint64_t)value->number;
	return true;
}

// glTF requires the accessors of a compressed primitive to state the counts
// that the stream decodes to. The stream's header states them too, and the
// decoder reserves memory by the header: a damaged 14 KB stream claiming
// millions of points would cost seconds and hundreds of megabytes before
// failing. So the header is checked against the accessors first.
bool check_draco_counts(orvoi_context *ctx, const orvoi_json_value *primitive_json,
                        const orvoi_json_value *attributes, const orvoi_gltf_view *view, const char *ext_path,
                        uint64_t view_index)
{
	orvoi_draco_header header;
	if (!orvoi_read_draco_header((const uint8_t *)view->data, view->size, &header)) {
		if (header.cut_at > 0 || view->size == 0) {
			return orvoi_failf(ctx, "$Truncated file", "%s (bufferViews[%zu]): the Draco header ends at byte %zu",
			                   ext_path, view_index, (uint64_t)view->size);
		}
		return orvoi_failf(ctx, "$KHR_draco_mesh_compression: damaged data",
		                   "%s (bufferViews[%zu]): no Draco stream", ext_path, view_index);
	}
	uint64_t points = 0, corners = 0;
	if (header.has_points && accessor_count_of(ctx, attributes, "POSITION", &points) && points != header.points) {
		return orvoi_failf(ctx, "$KHR_draco_mesh_compression: damaged data",
		                   "%s (bufferViews[%zu]): the stream claims %zu points, the POSITION accessor %zu", ext_path,
		                   view_index, header.points, points);
	}
	if (header.has_faces && accessor_count_of(ctx, primitive_json, "indices", &corners) &&
	    (header.faces > UINT64_MAX / 3 || header.faces * 3 != corners)) {
		return orvoi_failf(ctx, "$KHR_draco_mesh_compression: damaged data",
		                   "%s (bufferViews[%zu]): the stream claims %zu triangles, the indices accessor %zu corners",
		                   ext_path, view_index, header.faces, corners);
	}
	return true;
}

// A Draco-compressed primitive: the extension's view decodes to the
// indices and the attributes the extension maps to stream ids.
bool decode_draco(orvoi_context *ctx, const orvoi_json_value *json, const orvoi_json_value *ext, const char *path,
                  primitive *p)
{
	char ext_path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(ext_path, sizeof(ext_path), "%s.extensions.KHR_draco_mesh_compression", path);
	uint64_t view_index = 0, stride = 0;
	if (!orvoi_gltf_get_ref(ctx, ext, "bufferView", ext_path, "bufferViews", &view_index, nullptr)) return false;
	const orvoi_gltf_view *view = nullptr;
	if (!orvoi_gltf_get_view(ctx, view_index, ext_path, &view, &stride)) return false;
	bool ok = true;
	const orvoi_json_value *attributes = orvoi_gltf_get_object(ctx, ext, "attributes", ext_path, &ok);
	if (!ok) return false;
	if (!attributes) return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.attributes", ext_path);

	// The attributes the mesh uses, in the order of the table below; only
	// the first (the positions) when vertex attributes are skipped, so the
	// decoder hands out no other stream.
	// Joints and weights when deformer data is read, skipped attributes or
	// not: they pose the positions.
	constexpr size_t max_names = 3 + MAX_UV_SETS + 16;
	size_t num_names = ctx->opts.skip_vertex_attributes ? 1 : 3 + MAX_UV_SETS;
	const char *names[max_names] = {"POSITION", "NORMAL", "COLOR_0"};
	attribute_source *targets[max_names] = {&p->position, &p->normal, &p->color};
	char uv_names[MAX_UV_SETS][16];
	for (uint32_t i = 0; i < MAX_UV_SETS; i++) {
		orvoi_format(uv_names[i], sizeof(uv_names[i]), "TEXCOORD_%u", i);
		names[3 + i] = uv_names[i];
		targets[3 + i] = &p->uv[i];
	}
	char influence_names[16][16];
	if (orvoi_reads_deformer_data(ctx)) {
		for (uint32_t set = 0; set < 8; set++) {
			orvoi_format(influence_names[set * 2], sizeof(influence_names[0]), "JOINTS_%u", set);
			orvoi_format(influence_names[set * 2 + 1], sizeof(influence_names[0]), "WEIGHTS_%u", set);
			names[num_names] = influence_names[set * 2];
			targets[num_names++] = &p->draco_joints[set];
			names[num_names] = influence_names[set * 2 + 1];
			targets[num_names++] = &p->draco_weights[set];
		}
	}
	orvoi_draco_attribute wanted[max_names];
	attribute_source *wanted_targets[max_names];
	size_t num_wanted = 0;
	for (size_t i = 0; i < num_names; i++) {
		uint64_t id = 0;
		bool found = false;
		if (!orvoi_gltf_get_uint(ctx, attributes, names[i], ext_path, &id, &found)) return false;
		if (!found) continue;
		if (id > UINT32_MAX) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.attributes.%s", ext_path, names[i]);
		wanted[num_wanted] = orvoi_draco_attribute{(uint32_t)id, 0, nullptr};
		wanted_targets[num_wanted++] = targets[i];
	}
	if (!p->position.present && !orvoi_json_find(attributes, "POSITION")) {
		return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.attributes.POSITION", ext_path);
	}
	if (!check_draco_counts(ctx, json, orvoi_json_find(json, "attributes"), view, ext_path, view_index)) return false;
	orvoi_draco_mesh mesh = {};
	if (!orvoi_draco_decode(ctx, view->data, view->size, wanted, num_wanted, &mesh)) {
		// The decoder names what is wrong; the detail gets the place.
		char detail[sizeof(ctx->error.detail)];
		memcpy(detail, ctx->error.detail, ctx->error.detail_length + 1);
		size_t length = ctx->error.detail_length;
		orvoi_format_error_detail(&ctx->error, "%s (bufferViews[%zu])%s%s", ext_path, view_index,
		                          length > 0 ? ": " : "", detail);
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", ext_path);
	}
	for (size_t i = 0; i < num_wanted; i++) {
		attribute_source *t = wanted_targets[i];
		memset(t, 0, sizeof(*t));
		t->present = true;
		t->draco_values = wanted[i].values;
		t->draco_components = wanted[i].components;
		t->accessor.count = mesh.vertex_count;
	}
	p->num_vertices = mesh.vertex_count;
	p->draco_indices = mesh.indices;
	p->indexed = true;
	p->num_elements = mesh.index_count;
	p->mode = MODE_TRIANGLES;
	return true;
}

// The primitive's index accessor, if it has one, and its element count.
bool resolve_indices(orvoi_context *ctx, const orvoi_json_value *json, const char *path, primitive *p)
{
	// Needs `num_vertices` to be set already: without indices the vertices themselves are the
	// elements, taken in order.
	uint64_t index_accessor = 0;
	if (!orvoi_gltf_get_uint(ctx, json, "indices", path, &index_accessor, &p->indexed)) return false;
	if (p->indexed) {
		char index_path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(index_path, sizeof(index_path), "%s.indices", path);
		if (!orvoi_gltf_get_accessor(ctx, index_accessor, index_path, 1, 1, &p->indices)) return false;
		p->num_elements = p->indices.count;
	} else {
		p->num_elements = p->num_vertices;
	}
	return true;
}

bool resolve_primitive(orvoi_context *ctx, const orvoi_json_value *json, const char *path, primitive *p)
{
	memset(p, 0, sizeof(*p));
	if (!json || json->type != ORVOI_JSON_OBJECT) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", path);
	uint64_t mode = MODE_TRIANGLES;
	bool found = false;
	if (!orvoi_gltf_get_uint(ctx, json, "mode", path, &mode, &found)) return false;
	if (mode > MODE_TRIANGLE_FAN) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.mode: %zu", path, mode);
	p->mode = (uint32_t)mode;
	p->material = NO_MATERIAL;
	bool has_material = false;
	uint64_t material = 0;
	if (!orvoi_gltf_get_ref(ctx, json, "material", path, "materials", &material, &has_material)) return false;
	if (has_material) p->material = material;

	bool ok = true;
	const orvoi_json_value *attributes = orvoi_gltf_get_object(ctx, json, "attributes", path, &ok);
	if (!ok) return false;
	if (!attributes) return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.attributes", path);

	const orvoi_json_value *extensions = orvoi_gltf_get_object(ctx, json, "extensions", path, &ok);
	if (!ok) return false;
	const orvoi_json_value *draco = orvoi_json_find(extensions, "KHR_draco_mesh_compression");
	if (draco) {
		if (draco->type != ORVOI_JSON_OBJECT) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.extensions.KHR_draco_mesh_compression", path);
		}
		return decode_draco(ctx, json, draco, path, p);
	}

	if (!resolve_attribute(ctx, attributes, "POSITION", path, 3, 3, &p->position)) return false;
	if (!p->position.present) return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.attributes.POSITION", path);
	// Normals, colours and texture coordinates that are not kept are not
	// looked up: their accessors are neither checked nor decoded.
	if (ctx->opts.skip_vertex_attributes) {
		p->num_vertices = p->position.accessor.count;
		return resolve_indices(ctx, json, path, p);
	}
	if (!resolve_attribute(ctx, attributes, "NORMAL", path, 3, 3, &p->normal)) return false;
	if (!resolve_attribute(ctx, attributes, "COLOR_0", path, 3, 4, &p->color)) return false;
	for (uint32_t i = 0; i < MAX_UV_SETS; i++) {
		char name[16];
		orvoi_format(name, sizeof(name), "TEXCOORD_%u", i);
		if (!resolve_attribute(ctx, attributes, name, path, 2, 2, &p->uv[i])) return false;
	}
	p->num_vertices = p->position.accessor.count;
	const attribute_source *checked[] = {&p->normal, &p->color};
	for (const attribute_source *a : checked) {
		if (a->present && a->accessor.count != p->num_vertices) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.attributes: %zu values for %zu vertices", path,
			                       a->accessor.count, p->num_vertices);
		}
	}
	for (const attribute_source &a : p->uv) {
		if (a.present && a.accessor.count != p->num_vertices) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.attributes: %zu texture coordinates for %zu "
			                       "vertices", path, a.accessor.count, p->num_vertices);
		}
	}

	return resolve_indices(ctx, json, path, p);
}

// Copies one attribute of a primitive into the mesh's value list at
// vertex `base`, `components` reals per value.
bool copy_values(orvoi_context *ctx, const attribute_source *a, const char *path, double *dst, uint64_t num_vertices,
                 uint32_t components, double fill_last)
{
	// `dst` is written as a plain run of doubles, `components` to a vertex. Components the source
	// lacks become 0, except the last, which takes `fill_last`: a colour of three components
	// copied into four with fill_last 1.0 becomes (r, g, b, 1). Surplus source components are
	// skipped by the stride.
	if (a->draco_values) {
		uint32_t n = a->draco_components < components ? a->draco_components : components;
		for (uint64_t v = 0; v < num_vertices; v++) {
			double *d = dst + v * components;
			for (uint32_t c = 0; c < components; c++) d[c] = c + 1 == components ? fill_last : 0.0;
			for (uint32_t c = 0; c < n; c++) d[c] = (double)a->draco_values[v * a->draco_components + c];
		}
		return true;
	}
	// orvoi_gltf_read_reals isn't told the vertex count and goes by the accessor, so the two must
	// agree before it writes into this primitive's share of the list.
	if (a->accessor.count != num_vertices) return orvoi_fail(ctx, nullptr);
	return orvoi_gltf_read_reals(ctx, &a->accessor, path, dst, components, 0.0, fill_last);
}

// A value list of `count` values with the zero value in front that the
// scene model keeps before every list.
template <typename T> T *push_values(orvoi_context *ctx, uint64_t count)
{
	// Keeps (count + 1) * sizeof(T) within size_t, counting the extra value in front.
	if (count >= SIZE_MAX / sizeof(T) - 1) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	T *values = orvoi_push<T>(&ctx->result, (size_t)count + 1);
	if (!values) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	// Only the value in front is cleared. The caller must fill the `count` values behind it;
	// build_mesh does so primitive by primitive. The returned pointer is already past the zero
	// value, so index 0 is the first real vertex.
	memset(values, 0, sizeof(T));
	return values + 1;
}

bool material_slot(orvoi_context *ctx, orvoi_gltf_mesh *rec, uint64_t material, uint32_t *slot);

// Keeps the joint and weight sets a Draco decoder gave primitive `i` for
// the skin, which is made once every node is placed.
bool note_draco_influences(orvoi_context *ctx, orvoi_gltf_mesh *rec, size_t i, size_t num_prims, const primitive *p)
{
	bool any = false;
	for (uint32_t set = 0; set < 8; set++) any |= p->draco_joints[set].present && p->draco_weights[set].present;
	if (!any) return true;
	if (!rec->draco_influences) {
		rec->draco_influences = orvoi_push_zero<orvoi_gltf_draco_influences>(&ctx->gltf.scratch, num_prims);
		if (!rec->draco_influences) return orvoi_fail(ctx, nullptr);
	}
	orvoi_gltf_draco_influences &d = rec->draco_influences[i];
	for (uint32_t set = 0; set < 8; set++) {
		if (!p->draco_joints[set].present || !p->draco_weights[set].present) continue;
		d.joints[set] = p->draco_joints[set].draco_values;
		d.weights[set] = p->draco_weights[set].draco_values;
		d.joint_components[set] = p->draco_joints[set].draco_components;
		d.weight_components[set] = p->draco_weights[set].draco_components;
	}
	return true;
}

bool build_mesh(orvoi_context *ctx, uint64_t index, orvoi_gltf_mesh *rec)
{
	char path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(path, sizeof(path), "meshes[%zu]", index);
	const orvoi_json_value *json = orvoi_gltf_item(ctx, "meshes", index);
	if (!json || json->type != ORVOI_JSON_OBJECT) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", path);

	rec->mesh = orvoi_push_synthetic_element<orvo_mesh>(ctx, &rec->mesh_fbx_id, nullptr, nullptr, ORVO_ELEMENT_MESH);
	if (!rec->mesh) return false;
	orvo_mesh *mesh = rec->mesh;
	const orvoi_json_value *name = orvoi_json_find(json, "name");
	if (name && name->type == ORVOI_JSON_STRING) {
		size_t length = name->length;
		const char *pooled = orvoi_push_string(&ctx->string_pool, name->string, &length, true, false);
		if (!pooled) return orvoi_fail(ctx, nullptr);
		mesh->element.name = orvo_string{pooled, length};
	}
	mesh->vertex_position.one_per_vertex = true;

	const orvoi_json_value *primitives = orvoi_json_find(json, "primitives");
	if (!primitives || primitives->type != ORVOI_JSON_ARRAY) {
		return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.primitives", path);
	}
	if (ctx->opts.skip_geometry || primitives->length == 0) return true;

	size_t num_prims = primitives->length;
	primitive *prims = orvoi_alloc<primitive>(&ctx->ator_tmp, num_prims);
	if (!prims) return orvoi_fail(ctx, nullptr);
	bool ok = true;

	uint64_t num_vertices = 0, num_faces = 0, num_corners = 0;
	bool has_normal = true, has_color = true;
	uint32_t num_uv = MAX_UV_SETS;
	for (size_t i = 0; i < num_prims && ok; i++) {
		char prim_path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(prim_path, sizeof(prim_path), "%s.primitives[%zu]", path, (uint64_t)i);
		primitive *p = &prims[i];
		ok = resolve_primitive(ctx, &primitives->items[i], prim_path, p);
		if (!ok) break;
		if (!note_draco_influences(ctx, rec, i, num_prims, p)) return false;
		p->num_faces = face_count(p->mode, p->num_elements);
		p->num_corners = p->num_faces * mode_face_size[p->mode];
		num_vertices += p->num_vertices;
		num_faces += p->num_faces;
		num_corners += p->num_corners;
		if (num_vertices >= UINT32_MAX || num_corners >= UINT32_MAX) {
			ok = orvoi_gltf_fail(ctx, "$glTF data out of bounds", "%s: more than 4294967294 vertices or corners",
			                     path);
			break;
		}
		has_normal &= p->normal.present;
		has_color &= p->color.present;
		uint32_t uv = 0;
		while (uv < MAX_UV_SETS && p->uv[uv].present) uv++;
		if (uv < num_uv) num_uv = uv;
		ok = material_slot(ctx, rec, p->material, &p->slot);
	}

	orvo_vec3 *positions = nullptr, *normals = nullptr;
	orvo_vec4 *colors = nullptr;
	orvo_vec2 *uvs[MAX_UV_SETS] = {};
	uint32_t *indices = nullptr, *face_material = nullptr;
	orvo_face *faces = nullptr;
	if (ok) {
		positions = push_values<orvo_vec3>(ctx, num_vertices);
		if (!positions) ok = false;
		if (ok && has_normal && !(normals = push_values<orvo_vec3>(ctx, num_vertices))) ok = false;
		if (ok && has_color && !(colors = push_values<orvo_vec4>(ctx, num_vertices))) ok = false;
		for (uint32_t u = 0; u < num_uv && ok; u++) {
			if (!(uvs[u] = push_values<orvo_vec2>(ctx, num_vertices))) ok = false;
		}
		if (ok) {
			indices = orvoi_push<uint32_t>(&ctx->result, (size_t)num_corners);
			faces = orvoi_push<orvo_face>(&ctx->result, (size_t)num_faces);
			// With one material every face has slot 0: the scene's shared
			// list of zeros serves, instead of a list of the mesh's own.
			if (rec->num_slots > 1) face_material = orvoi_push<uint32_t>(&ctx->result, (size_t)num_faces);
			if (!indices || !faces || (rec->num_slots > 1 && !face_material)) ok = orvoi_fail(ctx, nullptr);
		}
	}

	uint64_t vertex_base = 0, face_base = 0, corner_base = 0;
	for (size_t i = 0; i < num_prims && ok; i++) {
		primitive *p = &prims[i];
		char prim_path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(prim_path, sizeof(prim_path), "%s.primitives[%zu]", path, (uint64_t)i);
		uint64_t nv = p->num_vertices;
		ok = copy_values(ctx, &p->position, prim_path, &positions[vertex_base].x, nv, 3, 0.0);
		if (ok && normals) ok = copy_values(ctx, &p->normal, prim_path, &normals[vertex_base].x, nv, 3, 0.0);
		if (ok && colors) ok = copy_values(ctx, &p->color, prim_path, &colors[vertex_base].x, nv, 4, 1.0);
		for (uint32_t u = 0; u < num_uv && ok; u++) {
			ok = copy_values(ctx, &p->uv[u], prim_path, &uvs[u][vertex_base].x, nv, 2, 0.0);
		}
		if (!ok) break;

		uint32_t face_size = mode_face_size[p->mode];
		// Indexed triangles, the common case, read their indices straight
		// into the corner list, offset to the primitive's first vertex in
		// the same pass; only an index past the vertices stops it for the
		// fix-up.
		if (p->indexed && !p->draco_indices && p->mode == MODE_TRIANGLES && p->indices.sparse_count == 0 &&
		    p->indices.data) {
			orvoi_gltf_accessor acc = p->indices;
			acc.count = p->num_corners;
			char index_path[ORVOI_GLTF_PATH_SIZE];
			orvoi_format(index_path, sizeof(index_path), "%s.indices", prim_path);
			uint32_t *corners = indices + corner_base;
			ok = orvoi_gltf_check_index_type(ctx, &acc, index_path);
			uint64_t c = 0;
			if (ok) {
				triangle_corner_job job;
				job.acc = &acc;
				job.vertex_base = vertex_base;
				job.num_vertices = nv;
				job.corners = corners;
				job.faces = faces + face_base;
				job.corner_base = corner_base;
				job.face_material = face_material ? face_material + face_base : nullptr;
				job.slot = p->slot;
				ok = offset_triangle_corners(ctx, p->num_faces, &job, &c);
			}
			while (ok && c < acc.count) {
				c = orvoi_gltf_offset_indices_below(&acc, c, vertex_base, nv, corners);
				if (c == acc.count) break;
				ok = fix_index(ctx, &corners[c], orvoi_gltf_index_at(&acc, c), vertex_base, nv,
				               mesh->element.element_id, prim_path);
				c++;
			}
			vertex_base += nv;
			face_base += p->num_faces;
			corner_base += p->num_corners;
			continue;
		}

		// The primitive's element list: its indices, or 0, 1, 2, ...
		const uint32_t *elements = p->draco_indices;
		uint32_t *read_indices = nullptr;
		if (p->indexed && !elements) {
			read_indices = orvoi_alloc<uint32_t>(&ctx->ator_tmp, (size_t)p->num_elements);
			if (!read_indices) {
				ok = orvoi_fail(ctx, nullptr);
				break;
			}
			char index_path[ORVOI_GLTF_PATH_SIZE];
			orvoi_format(index_path, sizeof(index_path), "%s.indices", prim_path);
			ok = orvoi_gltf_read_indices(ctx, &p->indices, index_path, read_indices);
			elements = read_indices;
		}
		uint64_t corner = corner_base;
		for (uint64_t f = 0; f < p->num_faces && ok; f++) {
			uint64_t e[3];
			face_elements(p->mode, f, p->num_elements, e);
			faces[face_base + f] = orvo_face{(uint32_t)corner, face_size};
			if (face_material) face_material[face_base + f] = p->slot;
			for (uint32_t c = 0; c < face_size; c++) {
				uint64_t v = elements ? elements[e[c]] : e[c];
				if (v >= nv) {
					ok = fix_index(ctx, &indices[corner], v, vertex_base, nv, mesh->element.element_id, prim_path);
					if (!ok) break;
				} else {
					indices[corner] = (uint32_t)(vertex_base + v);
				}
				corner++;
			}
		}
		if (read_indices) orvoi_free(&ctx->ator_tmp, read_indices, (size_t)p->num_elements);
		vertex_base += nv;
		face_base += p->num_faces;
		corner_base += p->num_corners;
	}
	orvoi_free(&ctx->ator_tmp, prims, num_prims);
	if (!ok) return false;

	orvo_list<uint32_t> index_list = {indices, (size_t)num_corners};
	mesh->vertex_position.present = true;
	mesh->vertex_position.values = orvo_list<orvo_vec3>{positions, (size_t)num_vertices};
	mesh->vertex_position.indices = index_list;
	mesh->vertex_position.value_reals = 3;
	mesh->faces = orvo_list<orvo_face>{faces, (size_t)num_faces};
	if (!face_material && ctx->build.max_zero_indices < num_faces) ctx->build.max_zero_indices = (size_t)num_faces;
	mesh->face_material = orvo_list<uint32_t>{face_material ? face_material : orvoi_sentinel_index_zero, (size_t)num_faces};
	if (normals) {
		mesh->vertex_normal = orvo_vertex_vec3{true, {normals, (size_t)num_vertices}, index_list, 3, true, {}};
	}
	if (colors) {
		mesh->vertex_color = orvo_vertex_vec4{true, {colors, (size_t)num_vertices}, index_list, 4, true, {}};
	}
	if (num_uv > 0) {
		orvo_uv_set *sets = orvoi_push_zero<orvo_uv_set>(&ctx->result, num_uv);
		if (!sets) return orvoi_fail(ctx, nullptr);
		for (uint32_t u = 0; u < num_uv; u++) {
			char set_name[16];
			size_t length = orvoi_format(set_name, sizeof(set_name), "TEXCOORD_%u", u);
			const char *pooled = orvoi_push_string(&ctx->string_pool, set_name, &length, true, false);
			if (!pooled) return orvoi_fail(ctx, nullptr);
			sets[u].name = orvo_string{pooled, length};
			sets[u].index = u;
			sets[u].vertex_uv = orvo_vertex_vec2{true, {uvs[u], (size_t)num_vertices}, index_list, 2, true, {}};
		}
		mesh->uv_sets = orvo_list<orvo_uv_set>{sets, num_uv};
		mesh->vertex_uv = sets[0].vertex_uv;
	}
	return orvoi_finalize_mesh(&ctx->result, &ctx->error, mesh);
}

// The base colour a material states (its "pbrMetallicRoughness"
// "baseColorFactor", red, green, blue and alpha) as the material's
// "baseColorFactor" property, where FBX and MTL materials keep their
// diffuse colour too. A material that states none gets no property: glTF's
// default white would only say that the colour is the texture's.
bool read_base_color(orvoi_context *ctx, const orvoi_json_value *json, uint64_t material, orvo_material *element)
{
	char path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(path, sizeof(path), "materials[%zu]", material);
	bool ok = true;
	const orvoi_json_value *pbr = orvoi_gltf_get_object(ctx, json, "pbrMetallicRoughness", path, &ok);
	if (!ok) return false;
	if (!pbr) return true;
	char pbr_path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(pbr_path, sizeof(pbr_path), "%s.pbrMetallicRoughness", path);
	double rgba[4];
	bool found = false;
	if (!orvoi_gltf_get_numbers(ctx, pbr, "baseColorFactor", pbr_path, 4, rgba, &found)) return false;
	if (!found) return true;
	orvo_prop *prop = orvoi_push_zero<orvo_prop>(&ctx->result, 1);
	if (!prop) return orvoi_fail(ctx, nullptr);
	size_t length = strlen("baseColorFactor");
	const char *name = orvoi_push_string(&ctx->string_pool, "baseColorFactor", &length, true, false);
	if (!name) return orvoi_fail(ctx, nullptr);
	prop->name = orvo_string{name, length};
	prop->internal_key = orvoi_prop_key(name, length);
	prop->type = ORVO_PROP_COLOR_WITH_ALPHA;
	prop->flags = ORVO_PROP_FLAG_VALUE_REAL | ORVO_PROP_FLAG_VALUE_VEC2 | ORVO_PROP_FLAG_VALUE_VEC3 | ORVO_PROP_FLAG_VALUE_VEC4;
	prop->value_str = orvo_string{orvoi_empty_char, 0};
	prop->value_blob = orvo_blob{orvoi_empty_char, 0};
	prop->value_vec4 = orvo_vec4{rgba[0], rgba[1], rgba[2], rgba[3]};
	// The integer view saturates: a file's number may lie beyond any
	// integer.
	double r = rgba[0];
	prop->value_int = r >= -9.2e18 && r <= 9.2e18 ? (int64_t)r : r > 0 ? INT64_MAX : r < 0 ? INT64_MIN : 0;
	element->element.props.props = orvo_list<orvo_prop>{prop, 1};
	return true;
}

// The material element of glTF material `material` (or of the default
// material for NO_MATERIAL), made on first use.
bool material_fbx_id(orvoi_context *ctx, uint64_t material, uint64_t *out)
{
	orvoi_gltf_state *g = &ctx->gltf;
	uint64_t *slot = material == NO_MATERIAL ? &g->default_material_fbx_id : &g->material_fbx_ids[material];
	if (*slot == 0) {
		orvo_material *element =
		    orvoi_push_synthetic_element<orvo_material>(ctx, slot, nullptr, nullptr, ORVO_ELEMENT_MATERIAL);
		if (!element) return false;
		const orvoi_json_value *json = material == NO_MATERIAL ? nullptr : orvoi_gltf_item(ctx, "materials", material);
		const orvoi_json_value *name = orvoi_json_find(json, "name");
		if (name && name->type == ORVOI_JSON_STRING) {
			size_t length = name->length;
			const char *pooled = orvoi_push_string(&ctx->string_pool, name->string, &length, true, false);
			if (!pooled) return orvoi_fail(ctx, nullptr);
			element->element.name = orvo_string{pooled, length};
		}
		if (json && !read_base_color(ctx, json, material, element)) return false;
	}
	*out = *slot;
	return true;
}

// Finds the slot of a material in this mesh or adds one at the end. Primitives with the materials
// 4, none, 4 get the slots 0, 1, 0. Element ids are compared, so primitives without a material
// share one slot as well.
bool material_slot(orvoi_context *ctx, orvoi_gltf_mesh *rec, uint64_t material, uint32_t *slot)
{
	uint64_t fbx_id = 0;
	if (!material_fbx_id(ctx, material, &fbx_id)) return false;
	for (size_t i = 0; i < rec->num_slots; i++) {
		if (rec->slot_fbx_ids[i] == fbx_id) {
			*slot = (uint32_t)i;
			return true;
		}
	}
	// The list grows by one through a full copy in the scratch buffer. The record is switched to
	// the new list only after it has been filled, and the count is raised last.
	uint64_t *ids = orvoi_push<uint64_t>(&ctx->gltf.scratch, rec->num_slots + 1);
	if (!ids) return orvoi_fail(ctx, nullptr);
	if (rec->num_slots > 0) memcpy(ids, rec->slot_fbx_ids, rec->num_slots * sizeof(uint64_t));
	ids[rec->num_slots] = fbx_id;
	rec->slot_fbx_ids = ids;
	*slot = (uint32_t)rec->num_slots++;
	return true;
}

} // namespace

bool orvoi_gltf_use_mesh(orvoi_context *ctx, uint64_t index, const char *path, orvoi_gltf_mesh **out)
{
	orvoi_gltf_state *g = &ctx->gltf;
	if (index >= g->num_meshes) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.mesh: %zu", path, index);
	orvoi_gltf_mesh *rec = &g->meshes[index];
	*out = rec;
	if (rec->built) return true;
	rec->built = true;
	return build_mesh(ctx, index, rec) && orvoi_gltf_read_deform_data(ctx, index, rec);
}
