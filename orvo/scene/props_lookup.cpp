// Property lists: sort order, deduplication and lookups by name.
//
// A list is sorted by (`internal_key`, name bytes). The key packs the first
// four name bytes so that a binary search mostly compares integers, and
// names that share their first four bytes are told apart by their bytes.
// Lookups that miss in a list continue in its `defaults` (the template of
// the object's class).

#include "orvo/scene/props.h"

#include <string.h>

namespace {

// Below this many entries a sorted run is cheaper to finish by insertion.
constexpr size_t ORVOI_SORT_RUN = 32;

// The by-key lookup scans linearly once at most this many candidates are
// left; the by-bytes lookup, whose comparisons cost more, narrows further.
constexpr size_t ORVOI_KEY_SCAN_LIMIT = 15;
constexpr size_t ORVOI_BYTES_SCAN_LIMIT = 4;

// Orders a name given as bytes against a stored property. Names hold no
// zero bytes, so comparing over the shorter length and then by length is
// the order of comparing up to the terminator.
int compare_name(uint32_t key, const char *name, size_t length, const orvo_prop &prop)
{
	if (key != prop.internal_key) return key < prop.internal_key ? -1 : 1;
	size_t common = length < prop.name.length ? length : prop.name.length;
	int cmp = common > 0 ? memcmp(name, prop.name.data, common) : 0;
	if (cmp != 0) return cmp;
	if (length != prop.name.length) return length < prop.name.length ? -1 : 1;
	return 0;
}

bool prop_less(const orvo_prop &a, const orvo_prop &b)
{
	return compare_name(a.internal_key, a.name.data, a.name.length, b) < 0;
}

// Binary search by bytes in one list, then a short scan.
const orvo_prop *find_bytes_in_list(const orvo_props *props, uint32_t key, const char *name, size_t length)
{
	const orvo_prop *data = props->props.data;
	size_t begin = 0, end = props->props.count;
	while (end - begin > ORVOI_BYTES_SCAN_LIMIT) {
		size_t mid = begin + (end - begin) / 2;
		int cmp = compare_name(key, name, length, data[mid]);
		if (cmp == 0) return &data[mid];
		if (cmp < 0) {
			end = mid;
		} else {
			begin = mid + 1;
		}
	}
	for (size_t i = begin; i < end; i++) {
		if (compare_name(key, name, length, data[i]) == 0) return &data[i];
	}
	return nullptr;
}

const orvo_prop *find_bytes(const orvo_props *props, const char *name, size_t length, bool skip_no_value)
{
	if (!name) {
		name = "";
		length = 0;
	}
	uint32_t key = orvoi_prop_key(name, length);
	for (const orvo_props *list = props; list; list = list->defaults) {
		const orvo_prop *prop = find_bytes_in_list(list, key, name, length);
		// Names are unique within a list, so a placeholder here means the
		// value lives in the template.
		if (prop && !(skip_no_value && (prop->flags & ORVO_PROP_FLAG_NO_VALUE))) return prop;
	}
	return nullptr;
}

} // namespace

uint32_t orvoi_prop_key(const char *name, size_t length)
{
	uint32_t key = 0;
	for (size_t i = 0; i < 4; i++) {
		key <<= 8;
		if (i < length) key |= (uint8_t)name[i];
	}
	return key;
}

const orvo_prop *orvoi_find_prop_with_key(const orvo_props *props, const char *name, uint32_t key)
{
	for (const orvo_props *list = props; list; list = list->defaults) {
		const orvo_prop *data = list->props.data;
		size_t count = list->props.count;
		// Narrow to a range that starts at or before the first entry with
		// this key; entries past the range end are reached by the scan.
		size_t begin = 0, end = count;
		while (end - begin > ORVOI_KEY_SCAN_LIMIT) {
			size_t mid = begin + (end - begin) / 2;
			if (data[mid].internal_key < key) {
				begin = mid + 1;
			} else {
				end = mid;
			}
		}
		for (size_t i = begin; i < count && data[i].internal_key <= key; i++) {
			if (data[i].name.data == name && !(data[i].flags & ORVO_PROP_FLAG_NO_VALUE)) return &data[i];
		}
	}
	return nullptr;
}

const orvo_prop *orvoi_find_value_prop_len(const orvo_props *props, const char *name, size_t name_len)
{
	return find_bytes(props, name, name_len, true);
}

void orvoi_sort_properties(orvo_prop *props, size_t count, orvo_prop *scratch)
{
	// Insertion sort of each run: stable, since an entry only moves past
	// strictly greater ones.
	for (size_t run = 0; run < count; run += ORVOI_SORT_RUN) {
		size_t run_end = run + ORVOI_SORT_RUN < count ? run + ORVOI_SORT_RUN : count;
		for (size_t i = run + 1; i < run_end; i++) {
			orvo_prop item = props[i];
			size_t j = i;
			while (j > run && prop_less(item, props[j - 1])) {
				props[j] = props[j - 1];
				j--;
			}
			props[j] = item;
		}
	}

	// Merge runs pairwise, doubling the run length, between the array and
	// the scratch. On equal entries the left run goes first, which keeps the
	// sort stable.
	orvo_prop *src = props, *dst = scratch;
	for (size_t width = ORVOI_SORT_RUN; width < count; width *= 2) {
		for (size_t lo = 0; lo < count; lo += width * 2) {
			size_t mid = lo + width < count ? lo + width : count;
			size_t hi = mid + width < count ? mid + width : count;
			size_t a = lo, b = mid, out = lo;
			while (a < mid && b < hi) dst[out++] = prop_less(src[b], src[a]) ? src[b++] : src[a++];
			while (a < mid) dst[out++] = src[a++];
			while (b < hi) dst[out++] = src[b++];
		}
		orvo_prop *swap = src;
		src = dst;
		dst = swap;
	}
	if (src != props) memcpy(props, src, count * sizeof(orvo_prop));
}

void orvoi_deduplicate_properties(orvo_props *props)
{
	orvo_prop *data = props->props.data;
	size_t count = props->props.count;
	size_t kept = 0;
	for (size_t i = 0; i < count; i++) {
		// Equal names are adjacent after sorting; the later entry of a run
		// overrides the earlier ones.
		if (i + 1 < count && data[i + 1].name.data == data[i].name.data) continue;
		if (kept != i) data[kept] = data[i];
		kept++;
	}
	props->props.count = kept;
}

// ---------------------------------------------------------------------------
// Public lookups
// ---------------------------------------------------------------------------

const orvo_prop *orvo_find_prop_len(const orvo_props *props, const char *name, size_t name_len)
{
	return find_bytes(props, name, name_len, false);
}

const orvo_prop *orvo_find_prop(const orvo_props *props, const char *name)
{
	return find_bytes(props, name, name ? strlen(name) : 0, false);
}

double orvo_find_real_len(const orvo_props *props, const char *name, size_t name_len, double def)
{
	const orvo_prop *prop = orvo_find_prop_len(props, name, name_len);
	return prop ? prop->value_real : def;
}

double orvo_find_real(const orvo_props *props, const char *name, double def)
{
	return orvo_find_real_len(props, name, name ? strlen(name) : 0, def);
}

orvo_vec3 orvo_find_vec3_len(const orvo_props *props, const char *name, size_t name_len, orvo_vec3 def)
{
	const orvo_prop *prop = orvo_find_prop_len(props, name, name_len);
	return prop ? prop->value_vec3 : def;
}

orvo_vec3 orvo_find_vec3(const orvo_props *props, const char *name, orvo_vec3 def)
{
	return orvo_find_vec3_len(props, name, name ? strlen(name) : 0, def);
}

int64_t orvo_find_int_len(const orvo_props *props, const char *name, size_t name_len, int64_t def)
{
	const orvo_prop *prop = orvo_find_prop_len(props, name, name_len);
	return prop ? prop->value_int : def;
}

int64_t orvo_find_int(const orvo_props *props, const char *name, int64_t def)
{
	return orvo_find_int_len(props, name, name ? strlen(name) : 0, def);
}

bool orvo_find_bool_len(const orvo_props *props, const char *name, size_t name_len, bool def)
{
	const orvo_prop *prop = orvo_find_prop_len(props, name, name_len);
	return prop ? prop->value_int != 0 : def;
}

bool orvo_find_bool(const orvo_props *props, const char *name, bool def)
{
	return orvo_find_bool_len(props, name, name ? strlen(name) : 0, def);
}

orvo_string orvo_find_string_len(const orvo_props *props, const char *name, size_t name_len, orvo_string def)
{
	const orvo_prop *prop = orvo_find_prop_len(props, name, name_len);
	return prop ? prop->value_str : def;
}

orvo_string orvo_find_string(const orvo_props *props, const char *name, orvo_string def)
{
	return orvo_find_string_len(props, name, name ? strlen(name) : 0, def);
}

orvo_blob orvo_find_blob_len(const orvo_props *props, const char *name, size_t name_len, orvo_blob def)
{
	const orvo_prop *prop = orvo_find_prop_len(props, name, name_len);
	return prop ? prop->value_blob : def;
}

orvo_blob orvo_find_blob(const orvo_props *props, const char *name, orvo_blob def)
{
	return orvo_find_blob_len(props, name, name ? strlen(name) : 0, def);
}
