// Reading "Properties70" and "Properties60" lists into sorted,
// de-duplicated property lists.

#include "orvo/fbx/content_reader.h"
#include "orvo/scene/props.h"

namespace {

// Turns the children of a property list node into an array of orvo_prop in result memory, then
// sorts and de-duplicates it. orvoi_read_properties picks the list and its layout and hands each
// child to orvoi_read_property, which splits the values into integer, real, string and blob forms
// and sets a flag for each form found. Type names are matched by address, not by text, so they
// have to pass through the context's string pool first. orvoi_init_prop_types has to fill the type
// map before a list is read; with an empty map each type reads as unknown.
struct prop_type_name {
	const char *name;
	orvo_prop_type type;
};

// Every type name a property entry may carry, and the type it selects.
// Names match exactly, case included; the same type often has several
// spellings because each exporter generation wrote its own.
constexpr prop_type_name prop_type_names[] = {
	{"Boolean", ORVO_PROP_BOOLEAN},
	{"bool", ORVO_PROP_BOOLEAN},
	{"Bool", ORVO_PROP_BOOLEAN},
	{"Integer", ORVO_PROP_INTEGER},
	{"int", ORVO_PROP_INTEGER},
	{"enum", ORVO_PROP_INTEGER},
	{"Enum", ORVO_PROP_INTEGER},
	{"Visibility", ORVO_PROP_INTEGER},
	{"Visibility Inheritance", ORVO_PROP_INTEGER},
	{"KTime", ORVO_PROP_INTEGER},
	{"Number", ORVO_PROP_NUMBER},
	{"double", ORVO_PROP_NUMBER},
	{"Real", ORVO_PROP_NUMBER},
	{"Float", ORVO_PROP_NUMBER},
	{"Intensity", ORVO_PROP_NUMBER},
	{"Vector", ORVO_PROP_VECTOR},
	{"Vector3D", ORVO_PROP_VECTOR},
	{"Color", ORVO_PROP_COLOR},
	{"ColorRGB", ORVO_PROP_COLOR},
	{"ColorAndAlpha", ORVO_PROP_COLOR_WITH_ALPHA},
	{"String", ORVO_PROP_STRING},
	{"KString", ORVO_PROP_STRING},
	{"object", ORVO_PROP_STRING},
	{"DateTime", ORVO_PROP_DATE_TIME},
	{"Lcl Translation", ORVO_PROP_TRANSLATION},
	{"Lcl Rotation", ORVO_PROP_ROTATION},
	{"Lcl Scaling", ORVO_PROP_SCALING},
	{"Distance", ORVO_PROP_DISTANCE},
	{"Compound", ORVO_PROP_COMPOUND},
	{"Blob", ORVO_PROP_BLOB},
	{"Reference", ORVO_PROP_REFERENCE},
};
// The same 31 is the size orvoi_init_prop_types reserves in the map, so a new row has to change
// both.
static_assert(sizeof(prop_type_names) / sizeof(prop_type_names[0]) == 31);

// Map item: the interned type name's address and its type.
struct prop_type_entry {
	// Holds an address, so a lookup matches only a pointer that came from the same string pool.
	uintptr_t name;
	orvo_prop_type type;
};

// Flag bits of the flag text: "A", "U" and "H" stand alone, "L" and "M"
// carry a lock or mute mask in the low four bits of the next character.
uint32_t parse_prop_flags(orvo_string text)
{
	// For example "AL3" gives the animatable flag plus 0x30: '3' is 0x33, its low four bits are 3,
	// and the lock mask starts at bit 4. "M3" would give 0x300. An 'L' or 'M' at the end of the
	// text has no mask and sets nothing.
	uint32_t flags = 0;
	for (size_t i = 0; i < text.length; i++) {
		char c = text.data[i];
		if (c == 'A') flags |= ORVO_PROP_FLAG_ANIMATABLE;
		else if (c == 'U') flags |= ORVO_PROP_FLAG_USER_DEFINED;
		else if (c == 'H') flags |= ORVO_PROP_FLAG_HIDDEN;
		else if ((c == 'L' || c == 'M') && i + 1 < text.length) {
			uint32_t mask = (uint32_t)(text.data[i + 1] & 0xF);
			flags |= c == 'L' ? mask << 4 : mask << 8;
			// Steps over the mask character, which would otherwise be read as a flag itself if it
			// were 'A', 'U' or 'H'.
			i++;
		}
	}
	return flags;
}

// The text of value `index` as an interned text: repaired texts live
// behind the original bytes and are interned on their own so that names
// still compare by pointer.
bool interned_value_text(orvoi_context *ctx, const orvoi_node *node, size_t index, orvo_string *out, bool *ok)
{
	// Two outcomes are kept apart: a false return means interning failed and the error is
	// recorded, while a missing text returns true with `ok` false, so that the caller can word its
	// own error.
	const orvoi_value *value = orvoi_value_string(node, index);
	*ok = value && orvoi_string_text(value, out);
	if (!*ok || value->text_length == 0) return true;
	return orvoi_intern_text(ctx, out, out->data, out->length);
}

} // namespace

// `out` is written only on success, and `data` and `length` are passed by value, so a caller may
// pass the fields of `out` itself, as interned_value_text does. The pool gets the length by
// address, and the value it leaves there is the one stored.
bool orvoi_intern_text(orvoi_context *ctx, orvo_string *out, const char *data, size_t length)
{
	const char *interned = orvoi_push_string(&ctx->string_pool, data, &length, true, true);
	if (!interned) return orvoi_fail(ctx, nullptr);
	out->data = interned;
	out->length = length;
	return true;
}

bool orvoi_init_prop_types(orvoi_context *ctx)
{
	orvoi_map *map = &ctx->fbx.content.prop_type_map;
	// A filled map is kept, so repeated calls cost nothing.
	if (map->size > 0) return true;
	orvoi_map_init(map, &ctx->ator_tmp, &orvoi_map_cmp_uintptr, nullptr);
	if (!orvoi_map_grow_size(map, sizeof(prop_type_entry), 31)) return orvoi_fail(ctx, nullptr);
	for (const prop_type_name &entry : prop_type_names) {
		size_t length = strlen(entry.name);
		// The names are library constants: the pool keeps the pointer.
		const char *name = orvoi_push_string(&ctx->string_pool, entry.name, &length, false, true);
		if (!name) return orvoi_fail(ctx, nullptr);
		uintptr_t key = (uintptr_t)name;
		if (orvoi_map_find<prop_type_entry>(map, orvoi_hash_ptr(name), &key)) continue;
		prop_type_entry *item = orvoi_map_insert<prop_type_entry>(map, orvoi_hash_ptr(name), &key);
		if (!item) return orvoi_fail(ctx, nullptr);
		item->name = key;
		item->type = entry.type;
	}
	return true;
}

// `name` must be an interned pointer: equal text at another address is not found and gives
// ORVO_PROP_UNKNOWN.
orvo_prop_type orvoi_find_prop_type(orvoi_context *ctx, const char *name)
{
	orvoi_map *map = &ctx->fbx.content.prop_type_map;
	if (map->size == 0) return ORVO_PROP_UNKNOWN;
	uintptr_t key = (uintptr_t)name;
	prop_type_entry *item = orvoi_map_find<prop_type_entry>(map, orvoi_hash_ptr(name), &key);
	return item ? item->type : ORVO_PROP_UNKNOWN;
}

// When there is no content, `blob` keeps what it held before and the call still succeeds.
bool orvoi_read_embedded_blob(orvoi_context *ctx, orvo_blob *blob, const orvoi_node *node)
{
	orvoi_value_array *array = orvoi_find_array(node->num_children, node->children, orvoi_BinaryData, 'C');
	if (!array || array->count == 0) return true;
	const orvo_blob *pieces = (const orvo_blob *)array->data;
	// A binary file stores the content as one piece: use it in place.
	if (array->count == 1 && !ctx->fbx.from_ascii) {
		*blob = pieces[0];
		return true;
	}
	size_t total = 0;
	for (size_t i = 0; i < array->count; i++) {
		// Compares against the room left, because adding first could wrap around and pass the
		// check.
		if (pieces[i].size > SIZE_MAX - total) return orvoi_fail(ctx, nullptr);
		total += pieces[i].size;
	}
	if (total == 0) return true;
	char *data = orvoi_push<char>(&ctx->result, total);
	if (!data) return orvoi_fail(ctx, nullptr);
	// Pieces of 3, 0 and 5 bytes land at offsets 0, 3 and 3 of an 8 byte block.
	size_t offset = 0;
	for (size_t i = 0; i < array->count; i++) {
		if (pieces[i].size > 0) memcpy(data + offset, pieces[i].data, pieces[i].size);
		offset += pieces[i].size;
	}
	blob->data = data;
	blob->size = total;
	return true;
}

bool orvoi_read_property(orvoi_context *ctx, const orvoi_node *node, orvo_prop *prop, int layout)
{
	// Layout 70 stores name, type, sub-type, flags, then values; layout 60 has no sub-type, so
	// flags and values sit one place earlier.
	const size_t flag_index = layout == 70 ? 3 : 2;
	const size_t data_index = layout == 70 ? 4 : 3;

	bool ok = false;
	orvo_string name, type_name, sub_type = {orvoi_empty_char, 0};
	if (!interned_value_text(ctx, node, 0, &name, &ok)) return false;
	if (!ok) return orvoi_failf(ctx, "$Bad property", "\"%s\" record without a name text", node->name);
	if (!interned_value_text(ctx, node, 1, &type_name, &ok)) return false;
	if (!ok) return orvoi_failf(ctx, "$Bad property", "property \"%s\" without a type text", name.data);
	if (layout == 70) {
		if (!interned_value_text(ctx, node, 2, &sub_type, &ok)) return false;
		if (!ok) return orvoi_failf(ctx, "$Bad property", "property \"%s\" without a sub-type text", name.data);
	}

	prop->name = name;
	prop->internal_key = orvoi_prop_key(name.data, name.length);
	prop->value_str.data = orvoi_empty_char;
	prop->value_str.length = 0;

	uint32_t flags = 0;
	orvo_string flag_text;
	if (orvoi_value_text(node, flag_index, &flag_text)) flags |= parse_prop_flags(flag_text);

	orvo_prop_type type = orvoi_find_prop_type(ctx, type_name.data);
	// The sub-type decides only when the type text is not in the table.
	if (type == ORVO_PROP_UNKNOWN && layout == 70) type = orvoi_find_prop_type(ctx, sub_type.data);
	prop->type = type;

	if (const orvoi_value *first = orvoi_value_number(node, data_index)) {
		prop->value_int = first->integer;
		flags |= ORVO_PROP_FLAG_VALUE_INT;
	}

	double reals[4] = {0.0, 0.0, 0.0, 0.0};
	size_t num_reals = 0;
	// Stops at the first value that is not a number. Three numbers leave reals[3] at 0 and select
	// real_flags[3], the VEC3 flag; a fifth number is ignored.
	while (num_reals < 4) {
		const orvoi_value *value = orvoi_value_number(node, data_index + num_reals);
		if (!value) break;
		reals[num_reals++] = value->real;
	}
	prop->value_vec4 = orvo_vec4{reals[0], reals[1], reals[2], reals[3]};
	static constexpr uint32_t real_flags[5] = {0, ORVO_PROP_FLAG_VALUE_REAL, ORVO_PROP_FLAG_VALUE_VEC2,
	                                           ORVO_PROP_FLAG_VALUE_VEC3, ORVO_PROP_FLAG_VALUE_VEC4};
	flags |= real_flags[num_reals];

	// Strings sit first or second: some entries put a number before them.
	const orvoi_value *str = orvoi_value_string(node, data_index);
	if (!str) str = orvoi_value_string(node, data_index + 1);
	orvo_string text;
	if (str && orvoi_string_text(str, &text)) {
		prop->value_str = text;
		// The blob takes the value's own bytes, while value_str takes the text orvoi_string_text
		// returned.
		if (str->length > 0) {
			prop->value_blob.data = str->data;
			prop->value_blob.size = str->length;
		}
		flags |= ORVO_PROP_FLAG_VALUE_STR;
	}

	if (node->num_children > 0) {
		// Runs after the string step, so embedded content replaces the string's bytes in
		// value_blob.
		if (!orvoi_read_embedded_blob(ctx, &prop->value_blob, node)) return false;
		flags |= ORVO_PROP_FLAG_VALUE_BLOB;
	}

	prop->flags = flags;
	return true;
}

bool orvoi_read_properties(orvoi_context *ctx, const orvoi_node *node, orvo_props *props)
{
	// Set up first so that the early return leaves a valid empty list with a non-null pointer.
	props->props.data = (orvo_prop *)orvoi_zero_size_buffer;
	props->props.count = 0;
	props->num_animated = 0;
	props->defaults = nullptr;

	int layout = 70;
	const orvoi_node *list = orvoi_find_child(node->num_children, node->children, orvoi_Properties70);
	// Only a missing Properties70 leads to Properties60; one that is present but empty ends the
	// read with no properties.
	if (!list) {
		list = orvoi_find_child(node->num_children, node->children, orvoi_Properties60);
		layout = 60;
	}
	if (!list || list->num_children == 0) return true;

	size_t count = list->num_children;
	// Zeroed memory matters: orvoi_read_property leaves value_int and value_blob unwritten when an
	// entry has no such value.
	orvo_prop *array = orvoi_push_zero<orvo_prop>(&ctx->result, count);
	if (!array) return orvoi_fail(ctx, nullptr);
	for (size_t i = 0; i < count; i++) {
		if (!orvoi_read_property(ctx, &list->children[i], &array[i], layout)) return false;
	}
	orvoi_fbx_content_state *content = &ctx->fbx.content;
	// Up to 32 entries are sorted without scratch memory. The buffer stays in the content state,
	// so later lists reuse it.
	if (count > 32 && !orvoi_grow_array(&ctx->ator_tmp, &content->sort_scratch, &content->sort_scratch_cap, count))
		return orvoi_fail(ctx, nullptr);
	orvoi_sort_properties(array, count, count > 32 ? content->sort_scratch : nullptr);
	props->props.data = array;
	props->props.count = count;
	// Works through `props`, so data and count have to be set before it.
	orvoi_deduplicate_properties(props);
	return true;
}
