// Whether a file name that a model refers to stays inside the model's
// folder (see reference_path.h).

#include "orvo/core/reference_path.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

orvoi_reference_form orvoi_reference_form_of(const char *name, size_t length)
{
	if (memchr(name, 0, length) != nullptr) return ORVOI_REFERENCE_ZERO_BYTE;
	if (length > 0 && is_separator(name[0])) return ORVOI_REFERENCE_ABSOLUTE;
	// A drive letter with or without a separator after it: "C:x" is
	// relative to the drive's current folder, which is outside ours too.
	if (length >= 2 && is_letter(name[0]) && name[1] == ':') return ORVOI_REFERENCE_ABSOLUTE;

	// Walk the segments, counting how deep below the folder each one ends.
	size_t depth = 0;
	bool any = false;
	size_t i = 0;
	while (i < length) {
		size_t start = i;
		while (i < length && !is_separator(name[i])) i++;
		size_t segment = i - start;
		if (i < length) i++; // the separator
		if (segment == 0 || (segment == 1 && name[start] == '.')) continue;
		if (segment == 2 && name[start] == '.' && name[start + 1] == '.') {
			if (depth == 0) return ORVOI_REFERENCE_LEAVES;
			depth--;
			continue;
		}
		depth++;
		any = true;
	}
	return any && depth > 0 ? ORVOI_REFERENCE_INSIDE : ORVOI_REFERENCE_EMPTY;
}

const char *orvoi_reference_refusal(orvoi_reference_form form)
{
	switch (form) {
	case ORVOI_REFERENCE_INSIDE: return nullptr;
	case ORVOI_REFERENCE_EMPTY: return "names no file";
	case ORVOI_REFERENCE_ABSOLUTE: return "is an absolute path";
	case ORVOI_REFERENCE_LEAVES: return "leaves the model's folder";
	case ORVOI_REFERENCE_ZERO_BYTE: return "holds a zero byte";
	}
	return "is refused";
}

bool orvoi_reference_allowed(const orvoi_core_context *ctx, const char *name, size_t length)
{
	orvoi_reference_form form = orvoi_reference_form_of(name, length);
	if (form == ORVOI_REFERENCE_INSIDE) return true;
	// A caller who trusts the files lets them climb; the opener still keeps
	// them inside the root it was given.
	return form == ORVOI_REFERENCE_LEAVES && ctx->opts.external_files_root.data &&
	       ctx->opts.external_files_root.length > 0;
}

bool orvoi_check_reference(orvoi_core_context *ctx, const char *place, const char *name, size_t length)
{
	if (orvoi_reference_allowed(ctx, name, length)) return true;
	orvoi_reference_form form = orvoi_reference_form_of(name, length);
	// The name goes into the detail as its bytes; control characters are
	// escaped when the detail is stored.
	int shown = length > 160 ? 160 : (int)length;
	return orvoi_failf(ctx, "$External file refused", "%s %s: %.*s%s", place, orvoi_reference_refusal(form), shown,
	                   name, length > 160 ? "..." : "");
}
