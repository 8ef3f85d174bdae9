// The 3MF package: a ZIP archive whose relationships part `_rels/.rels`
// names the root model part (the one StartPart relationship of the 3D
// model type), and the part names that model parts use for each other.
// Every name is resolved inside the package: a name whose ".." segments
// would climb above the package root, or that is a URI of its own (a
// scheme, a host), is refused; the names open ZIP entries, never files.

#include "orvo/threemf/threemf_internal.h"

#include <stdarg.h>

#include "orvo/core/stream.h"
#include "orvo/threemf/xml_reader.h"

namespace {

constexpr const char *RELS_PART = "_rels/.rels";
constexpr const char *MODEL_RELATIONSHIP = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
constexpr const char *RELATIONSHIPS_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
// Part names are short; a longer one is no part of this package.
constexpr size_t MAX_PART_NAME = 1024;

bool equals(const char *a, size_t a_length, const char *b)
{
	size_t b_length = strlen(b);
	return a_length == b_length && memcmp(a, b, a_length) == 0;
}

int32_t shown(size_t length) { return length > 120 ? 120 : (int32_t)length; }

// The whole input in memory: a memory load is used in place, a stream is
// read to its end (the directory of a ZIP archive is at its end).
bool read_whole_input(orvoi_context *ctx)
{
	orvoi_3mf_state *s = &ctx->threemf;
	orvoi_read_state *r = &ctx->read;
	if (!r->read_fn) {
		s->file = r->data;
		s->file_size = r->yield_size + r->data_size;
		return true;
	}
	for (;;) {
		size_t held = r->yield_size + r->data_size;
		if (held > 0) {
			if (s->file_size > SIZE_MAX - held) return orvoi_fail(ctx, nullptr);
			if (!orvoi_grow_array(&ctx->ator_tmp, &s->file_copy, &s->file_copy_capacity, s->file_size + held)) {
				return orvoi_fail(ctx, nullptr);
			}
			if (!orvoi_read_to(ctx, s->file_copy + s->file_size, held)) return false;
			s->file_size += held;
		}
		if (r->eof) break;
		if (!orvoi_refill(ctx, ctx->opts.read_buffer_bytes, false)) return false;
		if (r->yield_size + r->data_size == 0 && r->eof) break;
	}
	if (!orvoi_resume_progress(ctx)) return false;
	s->file = s->file_copy ? s->file_copy : "";
	return true;
}

bool fail_package(orvoi_context *ctx, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	orvoi_vfail_error_detail(&ctx->error, "$Invalid 3MF package", fmt, args);
	va_end(args);
	return false;
}

// Resolves `name` against the folder of part `base` (absolute names start
// at the package root) into `out`, without a leading "/". Empty and "."
// segments go; ".." takes the previous segment and may not climb above
// the root.
bool normalize(const char *base, size_t base_length, const char *name, size_t length, char *out, size_t *out_length)
{
	char joined[2 * MAX_PART_NAME + 2];
	size_t n = 0;
	if (length == 0 || length > MAX_PART_NAME) return false;
	if (name[0] != '/') {
		// The folder of the referring part: up to its last "/".
		size_t folder = base_length;
		while (folder > 0 && base[folder - 1] != '/') folder--;
		memcpy(joined, base, folder);
		n = folder;
	}
	memcpy(joined + n, name, length);
	n += length;
	for (size_t i = 0; i < n; i++) {
		char c = joined[i];
		// No scheme, query, fragment or Windows separator: a part name is
		// a plain path inside the package.
		if (c == ':' || c == '\\' || c == '?' || c == '#' || c == '\0') return false;
	}
	size_t o = 0, i = 0;
	while (i < n) {
		while (i < n && joined[i] == '/') i++;
		size_t start = i;
		while (i < n && joined[i] != '/') i++;
		size_t seg = i - start;
		if (seg == 0 || (seg == 1 && joined[start] == '.')) continue;
		if (seg == 2 && joined[start] == '.' && joined[start + 1] == '.') {
			if (o == 0) return false;
			while (o > 0 && out[o - 1] != '/') o--;
			if (o > 0) o--;
			continue;
		}
		if (o > 0) out[o++] = '/';
		memcpy(out + o, joined + start, seg);
		o += seg;
	}
	if (o == 0) return false;
	out[o] = '\0';
	*out_length = o;
	return true;
}

struct rels_reader {
	orvoi_zip_reader zip;
	orvoi_xml_reader xml;
};

bool read_entry(void *user, char *dst, size_t capacity, size_t *got)
{
	return orvoi_zip_read((orvoi_zip_reader *)user, dst, capacity, got);
}

const orvoi_xml_attribute *find_attribute(const orvoi_xml_reader *x, const char *key)
{
	for (size_t i = 0; i < x->num_attributes; i++) {
		if (equals(x->attributes[i].name, x->attributes[i].name_length, key)) return &x->attributes[i];
	}
	return nullptr;
}

// Reads `_rels/.rels` and keeps the target of its one 3D model
// relationship in `target`.
bool read_relationships(orvoi_context *ctx, rels_reader *rr, char *target, size_t *target_length)
{
	orvoi_xml_reader *x = &rr->xml;
	orvoi_xml_event event;
	if (!orvoi_xml_next(x, &event)) return false;
	const char *uri = nullptr;
	size_t uri_length = 0;
	if (event != ORVOI_XML_START || !equals(x->name, x->name_length, "Relationships") ||
	    !orvoi_xml_namespace(x, "", 0, &uri, &uri_length) || !equals(uri, uri_length, RELATIONSHIPS_NS)) {
		return fail_package(ctx, "%s: the root element is not <Relationships> of the package namespace", RELS_PART);
	}
	size_t found = 0, index = 0;
	for (;;) {
		if (!orvoi_xml_next(x, &event)) return false;
		if (event == ORVOI_XML_END) break;
		index++;
		const orvoi_xml_attribute *type = find_attribute(x, "Type");
		bool is_model = equals(x->name, x->name_length, "Relationship") && type &&
		                equals(type->value, type->value_length, MODEL_RELATIONSHIP);
		if (is_model) {
			if (++found > 1) {
				return fail_package(ctx, "%s: two StartPart relationships to 3D model parts (Relationship[%zu])",
				                    RELS_PART, (uint64_t)index);
			}
			const orvoi_xml_attribute *mode = find_attribute(x, "TargetMode");
			if (mode && equals(mode->value, mode->value_length, "External")) {
				return fail_package(ctx, "%s: Relationship[%zu]: the 3D model part is outside the package", RELS_PART,
				                    (uint64_t)index);
			}
			const orvoi_xml_attribute *t = find_attribute(x, "Target");
			if (!t || !normalize("", 0, t->value, t->value_length, target, target_length)) {
				return fail_package(ctx, "%s: Relationship[%zu]: target '%.*s' is no part name inside the package",
				                    RELS_PART, (uint64_t)index, t ? shown(t->value_length) : 0, t ? t->value : "");
			}
		}
		if (!orvoi_xml_skip_element(x)) return false;
	}
	if (!orvoi_xml_next(x, &event)) return false;
	if (found == 0) return fail_package(ctx, "%s has no relationship to a 3D model part", RELS_PART);
	return true;
}

bool add_part(orvoi_context *ctx, const orvoi_zip_entry *entry, uint32_t *index)
{
	orvoi_3mf_state *s = &ctx->threemf;
	for (size_t i = 0; i < s->num_parts; i++) {
		if (s->parts[i].entry == entry) {
			*index = (uint32_t)i;
			return true;
		}
	}
	if (s->num_parts >= UINT32_MAX) return orvoi_fail(ctx, nullptr);
	if (!orvoi_grow_array(&ctx->ator_tmp, &s->parts, &s->parts_capacity, s->num_parts + 1)) return orvoi_fail(ctx, nullptr);
	// The name NUL-terminated, for failure details and warnings.
	char *name = orvoi_push<char>(&s->scratch, entry->name_length + 1);
	if (!name) return orvoi_fail(ctx, nullptr);
	memcpy(name, entry->name, entry->name_length);
	name[entry->name_length] = '\0';
	s->parts[s->num_parts] = orvoi_3mf_part{entry, name, false};
	*index = (uint32_t)s->num_parts++;
	return true;
}

} // namespace

bool orvoi_3mf_open_package(orvoi_context *ctx)
{
	orvoi_3mf_state *s = &ctx->threemf;
	if (!read_whole_input(ctx)) return false;
	if (!orvoi_zip_open(&s->zip, &ctx->ator_tmp, &ctx->error, s->file, s->file_size)) return false;

	const orvoi_zip_entry *rels = orvoi_zip_find(&s->zip, RELS_PART, strlen(RELS_PART));
	if (!rels) return fail_package(ctx, "the package has no %s", RELS_PART);
	rels_reader *rr = orvoi_push_zero<rels_reader>(&s->scratch, 1);
	if (!rr) return orvoi_fail(ctx, nullptr);
	char target[MAX_PART_NAME + 1];
	size_t target_length = 0;
	bool ok = orvoi_zip_reader_open(&rr->zip, &s->zip, rels);
	orvoi_xml_init(&rr->xml, &ctx->ator_tmp, &ctx->error, &read_entry, &rr->zip, RELS_PART);
	if (ok) ok = read_relationships(ctx, rr, target, &target_length);
	orvoi_xml_free(&rr->xml);
	orvoi_zip_reader_close(&rr->zip);
	if (!ok) return false;

	const orvoi_zip_entry *model = orvoi_zip_find(&s->zip, target, target_length);
	if (!model) return fail_package(ctx, "%s names the 3D model part /%s, which the package does not hold", RELS_PART, target);
	uint32_t index = 0;
	return add_part(ctx, model, &index);
}

bool orvoi_3mf_part_index(orvoi_context *ctx, uint32_t from, const char *name, size_t length, const char *where,
                          uint32_t *index)
{
	orvoi_3mf_state *s = &ctx->threemf;
	const orvoi_zip_entry *base = s->parts[from].entry;
	char normalized[MAX_PART_NAME + 1];
	size_t normalized_length = 0;
	if (!normalize(base->name, base->name_length, name, length, normalized, &normalized_length)) {
		return orvoi_3mf_fail(ctx, "$Invalid 3MF model", from, "%s: path '%.*s' is no part name inside the package",
		                      where, shown(length), name);
	}
	const orvoi_zip_entry *entry = orvoi_zip_find(&s->zip, normalized, normalized_length);
	if (!entry) {
		return orvoi_3mf_fail(ctx, "$Invalid 3MF model", from, "%s: path '%.*s' names no part of the package", where,
		                      shown(length), name);
	}
	return add_part(ctx, entry, index);
}

const char *orvoi_3mf_part_name(orvoi_context *ctx, uint32_t part)
{
	orvoi_3mf_state *s = &ctx->threemf;
	return part < s->num_parts ? s->parts[part].name : "3D model part";
}
