// Definitions of the fixed names and their interning at the start of a load.

#include "orvo/fbx/known_names.h"
#include "orvo/load/stages.h"

#define ORVOI_NAME(id, text) const char orvoi_##id[sizeof(text)] = text;
#include "orvo/fbx/known_names.inc"
#undef ORVOI_NAME

const orvoi_known_name orvoi_known_names[] = {
#define ORVOI_NAME(id, text) {orvoi_##id, sizeof(text) - 1},
#include "orvo/fbx/known_names.inc"
#undef ORVOI_NAME
};
const size_t orvoi_known_name_count = sizeof(orvoi_known_names) / sizeof(orvoi_known_names[0]);

bool orvoi_intern_known_names(orvoi_context *ctx)
{
	// Trusted and not copied: the constants outlive every scene, and they
	// are interned before any parsed text so that they win every lookup.
	for (size_t i = 0; i < orvoi_known_name_count; i++) {
		size_t length = orvoi_known_names[i].length;
		const char *interned =
		    orvoi_push_string(&ctx->string_pool, orvoi_known_names[i].data, &length, false, true);
		if (!interned) return false;
		// A duplicate text in the list would intern to the earlier constant
		// and break pointer comparison with this one.
		orvoi_assert(interned == orvoi_known_names[i].data);
	}
	return true;
}
