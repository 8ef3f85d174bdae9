// Recognising glTF models from their first bytes or their names: the binary
// container by its header, the JSON form by an "asset" member of its
// top-level object.

#include "orvo/gltf/gltf_format.h"

#include "orvo/core/pattern_match.h"

#include <stdint.h>
#include <string.h>

namespace {

// A GLB file: "glTF" and the container version 2 in its 12-byte header.
bool is_glb(const char *data, size_t size)
{
	return size >= 12 && memcmp(data, "glTF", 4) == 0 && memcmp(data + 4, "\x02\x00\x00\x00", 4) == 0;
}

// glTF JSON: the text (after an optional byte-order mark and blanks) opens
// an object, and one of that object's own members, within the bytes seen,
// is named "asset". Strings are skipped whole so that a brace or a name
// inside one counts for nothing; nested values are passed over by depth.
bool is_gltf_json(const char *data, size_t size)
{
	size_t i = 0;
	if (size >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0) i = 3;
	while (i < size && orvoi_is_blank((unsigned char)data[i])) i++;
	if (i >= size || data[i] != '{') return false;
	i++;
	uint32_t depth = 1;
	bool expect_key = true; // at depth 1: the next string is a member name
	while (i < size) {
		char c = data[i];
		if (c == '"') {
			size_t start = ++i;
			while (i < size && data[i] != '"') i += data[i] == '\\' ? 2 : 1;
			if (i >= size) return false;
			size_t length = i - start;
			i++;
			if (depth == 1 && expect_key) {
				size_t j = i;
				while (j < size && orvoi_is_blank((unsigned char)data[j])) j++;
				if (length == 5 && memcmp(data + start, "asset", 5) == 0 && j < size && data[j] == ':') return true;
				expect_key = false;
			}
			continue;
		}
		if (c == '{' || c == '[') {
			depth++;
		} else if (c == '}' || c == ']') {
			if (--depth == 0) return false;
		} else if (c == ',' && depth == 1) {
			expect_key = true;
		}
		i++;
	}
	return false;
}

} // namespace

bool orvoi_is_gltf(const char *data, size_t size) { return is_glb(data, size) || is_gltf_json(data, size); }
