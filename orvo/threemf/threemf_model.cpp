// The model parts of a 3MF package (3MF core 1.x and its 0.93 draft, with
// what the material, production, slice and beam-lattice extensions add):
// `<model>` with its unit and required extensions, `<resources>` with
// objects (meshes or components), base materials and colour groups, and
// `<build>` with its items. The part is read as it inflates; mesh vertices
// and triangles go straight into the scene's memory.
//
// Elements of namespaces this reader does not know are skipped whole, as
// the markup-compatibility rules let a consumer do; so are textures,
// slices and beam lattices, with a warning, since only meshes are
// converted. Failures name the part and the place as an XML path such as
// "model/resources/object[id=3]/mesh/triangles/triangle[17]".

#include "orvo/threemf/threemf_internal.h"

#include <math.h>
#include <stdarg.h>

#include "orvo/core/parse_number.h"
#include "orvo/threemf/mesh_runs.h"
#include "orvo/threemf/threemf_numbers.h"
#include "orvo/threemf/xml_reader.h"

namespace {

enum namespace_id : uint32_t {
	NS_UNKNOWN = 0,
	NS_CORE,
	NS_MATERIAL,
	NS_PRODUCTION,
	NS_SLICE,
	NS_BEAM_LATTICE,
	NS_BEAM_BALLS,
	NS_TRIANGLE_SETS,
};

struct known_namespace {
	const char *uri;
	namespace_id id;
	// May be required: the reader either reads it or loses nothing a mesh
	// needs by skipping it (only meshes are converted).
	bool may_require;
};

// The 0.93 draft namespace is read as the core one.
constexpr known_namespace known_namespaces[] = {
    {"http://schemas.microsoft.com/3dmanufacturing/core/2015/02", NS_CORE, true},
    {"http://schemas.microsoft.com/3dmanufacturing/2013/01", NS_CORE, true},
    {"http://schemas.microsoft.com/3dmanufacturing/material/2015/02", NS_MATERIAL, true},
    {"http://schemas.microsoft.com/3dmanufacturing/production/2015/06", NS_PRODUCTION, true},
    {"http://schemas.microsoft.com/3dmanufacturing/slice/2015/07", NS_SLICE, true},
    {"http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02", NS_BEAM_LATTICE, true},
    {"http://schemas.microsoft.com/3dmanufacturing/beamlattice/balls/2020/07", NS_BEAM_BALLS, true},
    {"http://schemas.microsoft.com/3dmanufacturing/trianglesets/2021/07", NS_TRIANGLE_SETS, true},
};

struct unit_name {
	const char *name;
	double meters;
};
constexpr unit_name units[] = {
    {"micron", 1e-6}, {"millimeter", 1e-3}, {"centimeter", 1e-2},
    {"inch", 0.0254}, {"foot", 0.3048},     {"meter", 1.0},
};

struct type_name {
	const char *name;
	orvoi_3mf_object_type type;
};
constexpr type_name object_types[] = {
    {"model", ORVOI_3MF_MODEL},       {"support", ORVOI_3MF_SUPPORT}, {"solidsupport", ORVOI_3MF_SOLIDSUPPORT},
    {"surface", ORVOI_3MF_SURFACE},   {"other", ORVOI_3MF_OTHER},
};

constexpr size_t PATH_DEPTH = 8;
constexpr size_t SEGMENT_SIZE = 40;

// Where the reader is, as XML path segments of the elements it entered.
struct place {
	char segments[PATH_DEPTH][SEGMENT_SIZE];
	size_t depth;
};

struct part_reader {
	orvoi_context *ctx;
	uint32_t part;
	orvoi_xml_reader xml;
	orvoi_zip_reader zip;
	place where;
	uint64_t default_ns_generation;
	namespace_id default_ns;
	bool saw_beams, saw_slices, saw_textures;
	uint32_t double_flags;
};

bool equals(const char *a, size_t a_length, const char *b)
{
	size_t b_length = strlen(b);
	return a_length == b_length && memcmp(a, b, a_length) == 0;
}

// The same for a literal, whose length is known where it is compared.
template <size_t N> bool is_name(const char *a, size_t a_length, const char (&b)[N])
{
	return a_length == N - 1 && memcmp(a, b, N - 1) == 0;
}

void enter(part_reader *r, const char *fmt, ...)
{
	if (r->where.depth < PATH_DEPTH) {
		va_list args;
		va_start(args, fmt);
		orvoi_vformat(r->where.segments[r->where.depth], SEGMENT_SIZE, fmt, args);
		va_end(args);
	}
	r->where.depth++;
}

void leave(part_reader *r) { r->where.depth--; }

// The path of the current place, with `last` (may be empty) appended.
void path_of(const part_reader *r, const char *last, char *out, size_t size)
{
	size_t n = 0;
	out[0] = '\0';
	size_t depth = r->where.depth < PATH_DEPTH ? r->where.depth : PATH_DEPTH;
	for (size_t i = 0; i < depth; i++) {
		n += orvoi_format(out + n, size - n, "%s%s", i ? "/" : "", r->where.segments[i]);
	}
	if (last[0]) orvoi_format(out + n, size - n, "%s%s", depth ? "/" : "", last);
}

// Fails naming the place: the current path and `last`, then the cause.
bool fail_at(part_reader *r, const char *message, const char *last, const char *fmt, ...)
{
	if (r->ctx->error.message.data) return false;
	char path[200], what[160];
	path_of(r, last, path, sizeof(path));
	va_list args;
	va_start(args, fmt);
	orvoi_vformat(what, sizeof(what), fmt, args);
	va_end(args);
	return orvoi_3mf_fail(r->ctx, message, r->part, "%s: %s", path, what);
}

namespace_id namespace_of_uri(const char *uri, size_t length)
{
	for (const known_namespace &k : known_namespaces) {
		if (equals(uri, length, k.uri)) return k.id;
	}
	return NS_UNKNOWN;
}

// The namespace of an element or prefixed attribute name, and its local
// part. The default namespace is looked up again only after a declaration
// came into or went out of scope.
namespace_id resolve(part_reader *r, const char *name, size_t length, bool is_attribute, const char **local,
                     size_t *local_length)
{
	const char *colon = nullptr;
	for (size_t i = 0; i < length && !colon; i++) {
		if (name[i] == ':') colon = name + i;
	}
	if (!colon) {
		*local = name;
		*local_length = length;
		if (is_attribute) return NS_UNKNOWN;
		if (r->default_ns_generation != r->xml.ns_generation) {
			const char *uri = nullptr;
			size_t uri_length = 0;
			r->default_ns = orvoi_xml_namespace(&r->xml, "", 0, &uri, &uri_length) ? namespace_of_uri(uri, uri_length)
			                                                                        : NS_UNKNOWN;
			r->default_ns_generation = r->xml.ns_generation;
		}
		return r->default_ns;
	}
	*local = colon + 1;
	*local_length = length - (size_t)(colon - name) - 1;
	const char *uri = nullptr;
	size_t uri_length = 0;
	// An undeclared prefix names no namespace this reader knows: the
	// element is skipped like any other unknown one.
	if (!orvoi_xml_namespace(&r->xml, name, (size_t)(colon - name), &uri, &uri_length)) return NS_UNKNOWN;
	return namespace_of_uri(uri, uri_length);
}

template <size_t N> bool is_element(part_reader *r, namespace_id ns, const char (&local_name)[N])
{
	// The usual case first: an unprefixed name of the right length.
	if (r->xml.name_length < N - 1) return false;
	const char *local = nullptr;
	size_t local_length = 0;
	return resolve(r, r->xml.name, r->xml.name_length, false, &local, &local_length) == ns &&
	       is_name(local, local_length, local_name);
}

// The unprefixed attribute `key` of the current element, or null.
const orvoi_xml_attribute *find_attribute(part_reader *r, const char *key)
{
	for (size_t i = 0; i < r->xml.num_attributes; i++) {
		const orvoi_xml_attribute &a = r->xml.attributes[i];
		if (equals(a.name, a.name_length, key)) return &a;
	}
	return nullptr;
}

// The attribute `key` of namespace `ns` (prefixed), or null.
const orvoi_xml_attribute *find_ns_attribute(part_reader *r, namespace_id ns, const char *key)
{
	for (size_t i = 0; i < r->xml.num_attributes; i++) {
		const orvoi_xml_attribute &a = r->xml.attributes[i];
		if (!memchr(a.name, ':', a.name_length)) continue;
		const char *local = nullptr;
		size_t local_length = 0;
		if (resolve(r, a.name, a.name_length, true, &local, &local_length) == ns && equals(local, local_length, key)) {
			return &a;
		}
	}
	return nullptr;
}

bool uint_attribute(part_reader *r, const char *key, const char *last, bool *found, uint32_t *out)
{
	const orvoi_xml_attribute *a = find_attribute(r, key);
	if (found) *found = a != nullptr;
	if (!a) {
		if (found) return true;
		return fail_at(r, "$Invalid 3MF model", last, "no attribute '%s'", key);
	}
	if (!orvoi_3mf_parse_uint(a->value, a->value_length, out)) {
		return fail_at(r, "$Invalid 3MF model", last, "%s '%.*s' is not a non-negative integer", key,
		               (int32_t)(a->value_length > 40 ? 40 : a->value_length), a->value);
	}
	return true;
}

// A resource id: a positive integer, unique among the part's resources.
// The map entry says where the resource is kept.
bool resource_id(part_reader *r, const char *last, uint32_t *id, orvoi_3mf_resource_kind kind, size_t index)
{
	if (!uint_attribute(r, "id", last, nullptr, id)) return false;
	if (*id == 0) return fail_at(r, "$Invalid 3MF model", last, "resource id 0 (ids start at 1)");
	orvoi_3mf_state *s = &r->ctx->threemf;
	uint64_t key = (uint64_t)r->part << 32 | *id;
	uint32_t hash = orvoi_hash_uint64(key);
	if (orvoi_map_find<orvoi_3mf_resource>(&s->resource_map, hash, &key)) {
		return fail_at(r, "$Invalid 3MF model", last, "two resources share id %u (resource ids must be unique)", *id);
	}
	orvoi_3mf_resource *item = orvoi_map_insert<orvoi_3mf_resource>(&s->resource_map, hash, &key);
	if (!item) return orvoi_fail(r->ctx, nullptr);
	*item = orvoi_3mf_resource{key, kind, index};
	return true;
}

// An optional property index; material data never fails a file, so one
// that cannot be read is no property.
uint32_t property_attribute(part_reader *r, const char *key)
{
	const orvoi_xml_attribute *a = find_attribute(r, key);
	uint32_t value = 0;
	if (!a || !orvoi_3mf_parse_uint(a->value, a->value_length, &value)) return 0;
	return value;
}

bool intern(orvoi_context *ctx, const char *text, size_t length, orvo_string *out)
{
	const char *pooled = orvoi_push_string(&ctx->string_pool, text, &length, true, false);
	if (!pooled) return orvoi_fail(ctx, nullptr);
	*out = orvo_string{pooled, length};
	return true;
}

// "#RRGGBB" or "#RRGGBBAA"; false for anything else.
bool parse_color(const char *text, size_t length, orvo_vec4 *out)
{
	orvoi_3mf_trim(&text, &length);
	if ((length != 7 && length != 9) || text[0] != '#') return false;
	double c[4] = {1, 1, 1, 1};
	for (size_t i = 0; i < (length - 1) / 2; i++) {
		int v = 0;
		for (int k = 0; k < 2; k++) {
			char d = text[1 + 2 * i + (size_t)k];
			int h = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
			if (h < 0) return false;
			v = v * 16 + h;
		}
		c[i] = v / 255.0;
	}
	*out = orvo_vec4{c[0], c[1], c[2], c[3]};
	return true;
}

template <typename T> T *grow_one(orvoi_context *ctx, T **array, size_t *count, size_t *capacity)
{
	if (!orvoi_grow_array(&ctx->ator_tmp, array, capacity, *count + 1)) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	T *item = &(*array)[(*count)++];
	memset(item, 0, sizeof(T));
	return item;
}

bool next(part_reader *r, orvoi_xml_event *event) { return orvoi_xml_next(&r->xml, event); }

// Skips an element the reader does not read, children and all.
bool skip(part_reader *r) { return orvoi_xml_skip_element(&r->xml); }

// Notes what the part holds that is no mesh; one warning a part says all.
bool note_skipped(bool *seen)
{
	*seen = true;
	return true;
}

bool warn_skipped(part_reader *r)
{
	const char *what[3] = {};
	size_t n = 0;
	if (r->saw_beams) what[n++] = "beam lattices";
	if (r->saw_slices) what[n++] = "slices";
	if (r->saw_textures) what[n++] = "textures";
	if (n == 0) return true;
	return orvoi_warnf(&r->ctx->warnings, ORVO_WARN_CONTENT_SKIPPED, UINT32_MAX, "%s: %s%s%s%s%s skipped (only meshes are read)",
	                   orvoi_3mf_part_name(r->ctx, r->part), what[0], n > 1 ? ", " : "", n > 1 ? what[1] : "",
	                   n > 2 ? ", " : "", n > 2 ? what[2] : "");
}

// -- Meshes ---------------------------------------------------------------------

// True when an unprefixed element name here is one of the core namespace,
// as the runs of plain elements assume.
bool default_is_core(part_reader *r)
{
	const char *local = nullptr;
	size_t length = 0;
	return resolve(r, "vertex", 6, false, &local, &length) == NS_CORE;
}

bool read_vertices(part_reader *r, orvoi_growable *vertices, size_t *count)
{
	orvoi_xml_event event;
	orvoi_3mf_runs runs = {};
	bool use_runs = default_is_core(r);
	for (;;) {
		// The plain vertices in tasks; this loop reads any other element,
		// and each failure.
		if (use_runs &&
		    !orvoi_3mf_read_vertex_runs(r->ctx, &r->xml, &runs, r->double_flags, vertices, count, UINT32_MAX - 1)) {
			return false;
		}
		if (!next(r, &event)) return false;
		if (event == ORVOI_XML_END) return true;
		if (!is_element(r, NS_CORE, "vertex")) {
			if (!skip(r)) return false;
			continue;
		}
		double x = 0, y = 0, z = 0;
		bool has[3] = {};
		for (size_t i = 0; i < r->xml.num_attributes; i++) {
			const orvoi_xml_attribute &a = r->xml.attributes[i];
			if (a.name_length != 1) continue;
			int axis = a.name[0] - 'x';
			if (axis < 0 || axis > 2) continue;
			double *dst = axis == 0 ? &x : axis == 1 ? &y : &z;
			if (!orvoi_3mf_parse_number(r->double_flags, a.value, a.value_length, dst)) {
				char last[40];
				orvoi_format(last, sizeof(last), "vertex[%zu]", (uint64_t)*count + 1);
				return fail_at(r, "$Invalid 3MF model", last, "%.*s '%.*s' is not a number", 1, a.name,
				               (int32_t)(a.value_length > 40 ? 40 : a.value_length), a.value);
			}
			has[axis] = true;
		}
		if (!has[0] || !has[1] || !has[2]) {
			char last[40];
			orvoi_format(last, sizeof(last), "vertex[%zu]", (uint64_t)*count + 1);
			return fail_at(r, "$Invalid 3MF model", last, "a vertex needs x, y and z");
		}
		if (*count >= UINT32_MAX - 1) return fail_at(r, "$Invalid 3MF model", "", "more than 4294967294 vertices");
		orvo_vec3 *v = (orvo_vec3 *)orvoi_growable_push(vertices, sizeof(orvo_vec3));
		if (!v) return orvoi_fail(r->ctx, nullptr);
		*v = orvo_vec3{x, y, z};
		(*count)++;
		if (!skip(r)) return false;
	}
}

bool push_props(orvoi_context *ctx, orvoi_3mf_object *object, size_t *capacity, size_t triangle,
                const orvoi_3mf_triangle_props &props)
{
	if (!object->props) {
		// The first triangle with properties: those before it have none.
		if (!orvoi_grow_array(&ctx->ator_tmp, &object->props, capacity, triangle + 1)) return orvoi_fail(ctx, nullptr);
		memset(object->props, 0, triangle * sizeof(orvoi_3mf_triangle_props));
	} else if (!orvoi_grow_array(&ctx->ator_tmp, &object->props, capacity, triangle + 1)) {
		return orvoi_fail(ctx, nullptr);
	}
	object->props[triangle] = props;
	return true;
}

bool read_triangles(part_reader *r, orvoi_3mf_object *object, orvoi_growable *indices, size_t *props_capacity)
{
	orvoi_context *ctx = r->ctx;
	orvoi_xml_event event;
	size_t count = 0;
	const uint64_t num_vertices = object->num_vertices;
	orvoi_3mf_runs runs = {};
	bool use_runs = default_is_core(r);
	for (;;) {
		// Triangles with properties are read here, as are all after them.
		if (use_runs && !object->props &&
		    !orvoi_3mf_read_triangle_runs(ctx, &r->xml, &runs, num_vertices, indices, &count, UINT32_MAX / 3 - 2)) {
			return false;
		}
		if (!next(r, &event)) return false;
		if (event == ORVOI_XML_END) break;
		if (!is_element(r, NS_CORE, "triangle")) {
			if (!skip(r)) return false;
			continue;
		}
		uint32_t v[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
		orvoi_3mf_triangle_props props = {0, {UINT32_MAX, UINT32_MAX, UINT32_MAX}};
		bool has_props = false;
		for (size_t i = 0; i < r->xml.num_attributes; i++) {
			const orvoi_xml_attribute &a = r->xml.attributes[i];
			uint32_t *dst = nullptr;
			bool is_property = false;
			if (a.name_length == 2 && (a.name[0] == 'v' || a.name[0] == 'p') && a.name[1] >= '1' && a.name[1] <= '3') {
				is_property = a.name[0] == 'p';
				dst = is_property ? &props.p[a.name[1] - '1'] : &v[a.name[1] - '1'];
			} else if (equals(a.name, a.name_length, "pid")) {
				dst = &props.pid;
				is_property = true;
			} else {
				continue;
			}
			uint32_t value = 0;
			if (!orvoi_3mf_parse_uint(a.value, a.value_length, &value)) {
				// Property data never fails a file: a bad index is no property.
				if (is_property) continue;
				char last[40];
				orvoi_format(last, sizeof(last), "triangle[%zu]", (uint64_t)count + 1);
				return fail_at(r, "$Invalid 3MF model", last, "%.*s '%.*s' is not a vertex index",
				               (int32_t)a.name_length, a.name, (int32_t)(a.value_length > 40 ? 40 : a.value_length),
				               a.value);
			}
			*dst = value;
			has_props |= is_property;
		}
		for (int k = 0; k < 3; k++) {
			if (v[k] == UINT32_MAX) {
				char last[40];
				orvoi_format(last, sizeof(last), "triangle[%zu]", (uint64_t)count + 1);
				return fail_at(r, "$Invalid 3MF model", last, "a triangle needs v1, v2 and v3");
			}
			if (v[k] >= num_vertices) {
				char last[40];
				orvoi_format(last, sizeof(last), "triangle[%zu]", (uint64_t)count + 1);
				return fail_at(r, "$Invalid 3MF model", last, "v%u is %u, but the mesh has %zu vertices", (uint32_t)k + 1,
				               v[k], num_vertices);
			}
		}
		uint32_t *dst = (uint32_t *)orvoi_growable_push(indices, 3 * sizeof(uint32_t));
		if (!dst) return orvoi_fail(ctx, nullptr);
		dst[0] = v[0], dst[1] = v[1], dst[2] = v[2];
		if ((has_props || object->props) && !push_props(ctx, object, props_capacity, count, props)) return false;
		if (count >= UINT32_MAX / 3 - 1) return fail_at(r, "$Invalid 3MF model", "", "more than %u triangles", UINT32_MAX / 3 - 1);
		count++;
		if (!skip(r)) return false;
	}
	object->num_triangles = count;
	return true;
}

bool read_mesh(part_reader *r, orvoi_3mf_object *object)
{
	orvoi_context *ctx = r->ctx;
	if (object->has_mesh || object->num_components > 0) {
		return fail_at(r, "$Invalid 3MF model", "mesh", "an object holds one mesh or one set of components");
	}
	object->has_mesh = true;
	enter(r, "mesh");
	orvoi_growable vertices = {&ctx->ator_result, nullptr, 0, 0};
	orvoi_growable indices = {&ctx->ator_result, nullptr, 0, 0};
	size_t props_capacity = 0;
	bool ok = true, seen_vertices = false, seen_triangles = false;
	// The scene model keeps a zero value in front of every value list.
	orvo_vec3 *zero = (orvo_vec3 *)orvoi_growable_push(&vertices, sizeof(orvo_vec3));
	if (!zero) ok = orvoi_fail(ctx, nullptr);
	else *zero = orvo_vec3{0, 0, 0};
	orvoi_xml_event event;
	while (ok) {
		if (!(ok = next(r, &event))) break;
		if (event == ORVOI_XML_END) break;
		if (is_element(r, NS_CORE, "vertices") && !seen_vertices) {
			seen_vertices = true;
			enter(r, "vertices");
			ok = read_vertices(r, &vertices, &object->num_vertices);
			leave(r);
		} else if (is_element(r, NS_CORE, "triangles") && !seen_triangles) {
			seen_triangles = true;
			enter(r, "triangles");
			ok = read_triangles(r, object, &indices, &props_capacity);
			leave(r);
		} else if (is_element(r, NS_BEAM_LATTICE, "beamlattice")) {
			ok = note_skipped(&r->saw_beams) && skip(r);
		} else {
			ok = skip(r);
		}
	}
	if (ok) {
		orvo_vec3 *values = (orvo_vec3 *)orvoi_growable_give(&vertices, &ctx->result);
		uint32_t *triangles = (uint32_t *)orvoi_growable_give(&indices, &ctx->result);
		if (!values || !triangles) ok = orvoi_fail(ctx, nullptr);
		object->vertices = values ? values + 1 : nullptr;
		object->indices = triangles;
	}
	orvoi_growable_free(&vertices);
	orvoi_growable_free(&indices);
	// The property list is kept with its capacity: it is given back when
	// the load ends.
	if (object->props) {
		orvoi_3mf_triangle_props *kept = orvoi_push<orvoi_3mf_triangle_props>(&ctx->threemf.scratch, object->num_triangles);
		if (!kept) ok = orvoi_fail(ctx, nullptr);
		else memcpy(kept, object->props, object->num_triangles * sizeof(*kept));
		orvoi_free(&ctx->ator_tmp, object->props, props_capacity);
		object->props = kept;
	}
	leave(r);
	return ok;
}

// A transform attribute: twelve numbers; the identity when absent.
bool read_transform(part_reader *r, const char *last, double m[12])
{
	static const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
	memcpy(m, identity, sizeof(identity));
	const orvoi_xml_attribute *a = find_attribute(r, "transform");
	if (!a) return true;
	const char *p = a->value, *e = a->value + a->value_length;
	for (int i = 0; i < 12; i++) {
		while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
		const char *start = p;
		while (p < e && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
		if (start == p) return fail_at(r, "$Invalid 3MF model", last, "a transform of %u numbers (12 needed)", (uint32_t)i);
		if (!orvoi_3mf_parse_number(r->double_flags, start, (size_t)(p - start), &m[i])) {
			return fail_at(r, "$Invalid 3MF model", last, "transform number %u '%.*s' is not a number", (uint32_t)i + 1,
			               (int32_t)(p - start > 40 ? 40 : p - start), start);
		}
	}
	while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
	if (p != e) return fail_at(r, "$Invalid 3MF model", last, "a transform of more than 12 numbers");
	return true;
}

// The part a production path names, or the reading part itself.
bool referenced_part(part_reader *r, const char *last, uint32_t *part)
{
	*part = r->part;
	const orvoi_xml_attribute *path = find_ns_attribute(r, NS_PRODUCTION, "path");
	if (!path) return true;
	char where[200];
	path_of(r, last, where, sizeof(where));
	return orvoi_3mf_part_index(r->ctx, r->part, path->value, path->value_length, where, part);
}

bool read_ref(part_reader *r, const char *last, orvoi_3mf_ref *ref, uint32_t index)
{
	ref->index = index;
	ref->line = (uint32_t)orvoi_xml_line(&r->xml);
	if (!uint_attribute(r, "objectid", last, nullptr, &ref->object_id)) return false;
	if (!read_transform(r, last, ref->m)) return false;
	return referenced_part(r, last, &ref->part);
}

// The references of a `<components>` or `<build>` element: each `child`
// element (`component`, `item`) appended to the list, numbered among its
// siblings for failure places.
template <size_t N>
bool read_refs(part_reader *r, const char *segment, const char (&child)[N], orvoi_3mf_ref **refs, size_t *num_refs,
               size_t *capacity)
{
	enter(r, "%s", segment);
	orvoi_xml_event event;
	bool ok = true;
	uint32_t index = 0;
	while (ok) {
		if (!(ok = next(r, &event))) break;
		if (event == ORVOI_XML_END) break;
		if (!is_element(r, NS_CORE, child)) {
			ok = skip(r);
			continue;
		}
		char last[40];
		orvoi_format(last, sizeof(last), "%s[%u]", child, ++index);
		orvoi_3mf_ref *ref = grow_one(r->ctx, refs, num_refs, capacity);
		ok = ref && read_ref(r, last, ref, index) && skip(r);
	}
	leave(r);
	return ok;
}

bool read_components(part_reader *r, orvoi_3mf_object *object)
{
	orvoi_3mf_state *s = &r->ctx->threemf;
	if (object->has_mesh || object->num_components > 0) {
		return fail_at(r, "$Invalid 3MF model", "components", "an object holds one mesh or one set of components");
	}
	object->first_component = s->num_components;
	bool ok = read_refs(r, "components", "component", &s->components, &s->num_components, &s->components_capacity);
	// The object pointer stays valid: objects are not added while its
	// components are read.
	object->num_components = s->num_components - object->first_component;
	return ok;
}

bool read_object(part_reader *r)
{
	orvoi_context *ctx = r->ctx;
	orvoi_3mf_state *s = &ctx->threemf;
	uint32_t id = 0;
	if (!resource_id(r, "object", &id, ORVOI_3MF_RESOURCE_OBJECT, s->num_objects)) return false;
	char segment[40];
	orvoi_format(segment, sizeof(segment), "object[id=%u]", id);
	orvoi_3mf_object *object = grow_one(ctx, &s->objects, &s->num_objects, &s->objects_capacity);
	if (!object) return false;
	object->part = r->part;
	object->id = id;
	object->type = ORVOI_3MF_MODEL;
	object->name = orvoi_empty_string;
	const orvoi_xml_attribute *type = find_attribute(r, "type");
	if (type) {
		bool known = false;
		for (const type_name &t : object_types) {
			if (equals(type->value, type->value_length, t.name)) object->type = t.type, known = true;
		}
		if (!known) {
			return fail_at(r, "$Invalid 3MF model", segment, "object type '%.*s' is not a 3MF object type",
			               (int32_t)(type->value_length > 40 ? 40 : type->value_length), type->value);
		}
	}
	const orvoi_xml_attribute *name = find_attribute(r, "name");
	if (name && !intern(ctx, name->value, name->value_length, &object->name)) return false;
	object->pid = property_attribute(r, "pid");
	object->pindex = property_attribute(r, "pindex");

	enter(r, "%s", segment);
	size_t index = s->num_objects - 1;
	orvoi_xml_event event;
	bool ok = true;
	while (ok) {
		if (!(ok = next(r, &event))) break;
		if (event == ORVOI_XML_END) break;
		// Objects are only added between objects, so the index stays.
		object = &s->objects[index];
		if (is_element(r, NS_CORE, "mesh")) ok = read_mesh(r, object);
		else if (is_element(r, NS_CORE, "components")) ok = read_components(r, object);
		else ok = skip(r);
	}
	leave(r);
	return ok;
}

// -- Materials -------------------------------------------------------------------

orvoi_3mf_group *add_group(part_reader *r, const char *segment, orvoi_3mf_group_kind kind)
{
	orvoi_3mf_state *s = &r->ctx->threemf;
	uint32_t id = 0;
	if (!resource_id(r, segment, &id, ORVOI_3MF_RESOURCE_GROUP, s->num_groups)) return nullptr;
	orvoi_3mf_group *group = grow_one(r->ctx, &s->groups, &s->num_groups, &s->groups_capacity);
	if (!group) return nullptr;
	group->part = r->part;
	group->id = id;
	group->kind = kind;
	group->first = s->num_properties;
	return group;
}

// Base materials and colour groups: one property an entry. A colour that
// cannot be read leaves its entry without colour; material data never
// fails a file.
bool read_group(part_reader *r, orvoi_3mf_group_kind kind)
{
	orvoi_3mf_state *s = &r->ctx->threemf;
	const char *segment = kind == ORVOI_3MF_GROUP_BASE ? "basematerials" : "colorgroup";
	orvoi_3mf_group *group = add_group(r, segment, kind);
	if (!group) return false;
	size_t group_index = (size_t)(group - s->groups);
	const char *color_key = kind == ORVOI_3MF_GROUP_BASE ? "displaycolor" : "color";
	orvoi_xml_event event;
	for (;;) {
		if (!next(r, &event)) return false;
		if (event == ORVOI_XML_END) break;
		bool is_entry = kind == ORVOI_3MF_GROUP_BASE ? is_element(r, NS_CORE, "base") : is_element(r, NS_MATERIAL, "color");
		if (!is_entry) {
			if (!skip(r)) return false;
			continue;
		}
		orvoi_3mf_property *prop = grow_one(r->ctx, &s->properties, &s->num_properties, &s->properties_capacity);
		if (!prop) return false;
		prop->name = orvoi_empty_string;
		const orvoi_xml_attribute *color = find_attribute(r, color_key);
		if (color) prop->has_color = parse_color(color->value, color->value_length, &prop->color);
		const orvoi_xml_attribute *name = find_attribute(r, "name");
		if (name && !intern(r->ctx, name->value, name->value_length, &prop->name)) return false;
		if (!skip(r)) return false;
	}
	group = &s->groups[group_index];
	group->count = s->num_properties - group->first;
	return true;
}

// A property resource whose entries give no colour here: only its id is
// kept, so that ids stay unique and triangles naming it get no property.
bool read_other_group(part_reader *r, const char *segment)
{
	return add_group(r, segment, ORVOI_3MF_GROUP_OTHER) && skip(r);
}

bool read_resources(part_reader *r)
{
	enter(r, "resources");
	orvoi_xml_event event;
	bool ok = true;
	while (ok) {
		if (!(ok = next(r, &event))) break;
		if (event == ORVOI_XML_END) break;
		const char *local = nullptr;
		size_t length = 0;
		namespace_id ns = resolve(r, r->xml.name, r->xml.name_length, false, &local, &length);
		if (ns == NS_CORE && equals(local, length, "object")) {
			ok = read_object(r);
		} else if (ns == NS_CORE && equals(local, length, "basematerials")) {
			ok = read_group(r, ORVOI_3MF_GROUP_BASE);
		} else if (ns == NS_MATERIAL && equals(local, length, "colorgroup")) {
			ok = read_group(r, ORVOI_3MF_GROUP_COLOR);
		} else if (ns == NS_MATERIAL && (equals(local, length, "texture2d") || equals(local, length, "texture2dgroup"))) {
			ok = note_skipped(&r->saw_textures) && read_other_group(r, "texture2dgroup");
		} else if (ns == NS_MATERIAL && find_attribute(r, "id")) {
			ok = read_other_group(r, "material resource");
		} else if (ns == NS_SLICE && equals(local, length, "slicestack")) {
			ok = note_skipped(&r->saw_slices) && read_other_group(r, "slicestack");
		} else {
			ok = skip(r);
		}
	}
	leave(r);
	return ok;
}

bool read_build(part_reader *r)
{
	orvoi_3mf_state *s = &r->ctx->threemf;
	return read_refs(r, "build", "item", &s->items, &s->num_items, &s->items_capacity);
}

// Every prefix that `requiredextensions` lists must name a namespace this
// reader may be asked for.
bool check_required(part_reader *r, const orvoi_xml_attribute *required)
{
	const char *p = required->value, *e = p + required->value_length;
	while (p < e) {
		while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
		const char *start = p;
		while (p < e && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
		if (start == p) break;
		const char *uri = nullptr;
		size_t uri_length = 0;
		int32_t shown = (int32_t)(p - start > 40 ? 40 : p - start);
		if (!orvoi_xml_namespace(&r->xml, start, (size_t)(p - start), &uri, &uri_length)) {
			return fail_at(r, "$Unsupported 3MF extension", "", "requires the extension of prefix '%.*s', which names "
			               "no namespace", shown, start);
		}
		bool known = false;
		for (const known_namespace &k : known_namespaces) known |= k.may_require && equals(uri, uri_length, k.uri);
		if (!known) {
			return fail_at(r, "$Unsupported 3MF extension", "", "requires an unknown extension (%.*s)",
			               (int32_t)(uri_length > 120 ? 120 : uri_length), uri);
		}
	}
	return true;
}

bool read_model(part_reader *r)
{
	orvoi_3mf_state *s = &r->ctx->threemf;
	orvoi_xml_event event;
	if (!next(r, &event)) return false;
	if (event != ORVOI_XML_START || !is_element(r, NS_CORE, "model")) {
		return fail_at(r, "$Invalid 3MF model", "", "the root element is <%.*s>, not a 3MF <model>",
		               (int32_t)(r->xml.name_length > 40 ? 40 : r->xml.name_length), r->xml.name);
	}
	enter(r, "model");
	const orvoi_xml_attribute *unit = find_attribute(r, "unit");
	double meters = 1e-3;
	if (unit) {
		bool known = false;
		for (const unit_name &u : units) {
			if (equals(unit->value, unit->value_length, u.name)) meters = u.meters, known = true;
		}
		if (!known) {
			return fail_at(r, "$Invalid 3MF model", "", "unit '%.*s' is not a 3MF unit",
			               (int32_t)(unit->value_length > 40 ? 40 : unit->value_length), unit->value);
		}
	}
	// Parts that a path names are in the root part's unit.
	if (r->part == 0) s->meters_per_unit = meters;
	const orvoi_xml_attribute *required = find_attribute(r, "requiredextensions");
	if (required && !check_required(r, required)) return false;

	size_t num_resources = 0, num_builds = 0;
	bool ok = true;
	while (ok) {
		if (!(ok = next(r, &event))) break;
		if (event == ORVOI_XML_END) break;
		if (is_element(r, NS_CORE, "resources")) {
			if (++num_resources > 1) return fail_at(r, "$Invalid 3MF model", "", "the model has two <resources> elements");
			ok = read_resources(r);
		} else if (is_element(r, NS_CORE, "build")) {
			if (++num_builds > 1) return fail_at(r, "$Invalid 3MF model", "", "the model has two <build> elements");
			// The build of a part that a path names places nothing.
			ok = r->part == 0 ? read_build(r) : skip(r);
		} else {
			ok = skip(r);
		}
	}
	if (!ok) return false;
	if (num_resources == 0) return fail_at(r, "$Invalid 3MF model", "", "the model has no <resources> element");
	if (num_builds == 0 && r->part == 0) return fail_at(r, "$Invalid 3MF model", "", "the model has no <build> element");
	leave(r);
	if (!next(r, &event)) return false;
	return true;
}

bool read_entry(void *user, char *dst, size_t capacity, size_t *got)
{
	return orvoi_zip_read((orvoi_zip_reader *)user, dst, capacity, got);
}

} // namespace

bool orvoi_3mf_fail(orvoi_context *ctx, const char *message, uint32_t part, const char *fmt, ...)
{
	if (ctx->error.message.data) return false;
	char what[240];
	va_list args;
	va_start(args, fmt);
	orvoi_vformat(what, sizeof(what), fmt, args);
	va_end(args);
	return orvoi_fail_error_detail(&ctx->error, message, "%s: %s", orvoi_3mf_part_name(ctx, part), what);
}

bool orvoi_3mf_read_part(orvoi_context *ctx, uint32_t part)
{
	orvoi_3mf_state *s = &ctx->threemf;
	part_reader *r = orvoi_push_zero<part_reader>(&s->scratch, 1);
	if (!r) return orvoi_fail(ctx, nullptr);
	r->ctx = ctx;
	r->part = part;
	r->default_ns_generation = UINT64_MAX;
	r->double_flags = orvoi_parse_double_init_flags();
	s->parts[part].read = true;
	const orvoi_zip_entry *entry = s->parts[part].entry;
	bool ok = orvoi_zip_reader_open(&r->zip, &s->zip, entry);
	orvoi_xml_init(&r->xml, &ctx->ator_tmp, &ctx->error, &read_entry, &r->zip, orvoi_3mf_part_name(ctx, part));
	if (ok) ok = read_model(r) && warn_skipped(r);
	orvoi_xml_free(&r->xml);
	orvoi_zip_reader_close(&r->zip);
	return ok;
}

namespace {

const orvoi_3mf_resource *find_resource(orvoi_context *ctx, uint32_t part, uint32_t id, orvoi_3mf_resource_kind kind)
{
	uint64_t key = (uint64_t)part << 32 | id;
	const orvoi_3mf_resource *item =
	    orvoi_map_find<orvoi_3mf_resource>(&ctx->threemf.resource_map, orvoi_hash_uint64(key), &key);
	return item && item->kind == kind ? item : nullptr;
}

} // namespace

orvoi_3mf_object *orvoi_3mf_find_object(orvoi_context *ctx, uint32_t part, uint32_t id)
{
	const orvoi_3mf_resource *item = find_resource(ctx, part, id, ORVOI_3MF_RESOURCE_OBJECT);
	return item ? &ctx->threemf.objects[item->index] : nullptr;
}

orvoi_3mf_group *orvoi_3mf_find_group(orvoi_context *ctx, uint32_t part, uint32_t id)
{
	const orvoi_3mf_resource *item = find_resource(ctx, part, id, ORVOI_3MF_RESOURCE_GROUP);
	return item ? &ctx->threemf.groups[item->index] : nullptr;
}
