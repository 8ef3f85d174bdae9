// UTF-8 validation and repair, and the string pool that interns every text
// of a scene. Interning makes equal texts share one pointer, so the loader
// compares names by address; the pool is seeded with the library's own names
// first so that parsed names equal to them come back as those very
// constants.

#include "orvo/core/string_pool.h"
#include "orvo/core/error.h"


const char orvoi_empty_char[1] = {'\0'};

namespace {

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0
// when the byte there cannot start one. Follows RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF. A zero byte is not valid
// either: texts are NUL-terminated, so an embedded zero would cut them.
size_t utf8_sequence_length(const unsigned char *p, size_t left)
{
	unsigned char c = p[0];
	if (c >= 0x01 && c <= 0x7F) return 1;

	size_t len;
	unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
	if (c >= 0xC2 && c <= 0xDF) {
		len = 2;
	} else if (c >= 0xE0 && c <= 0xEF) {
		len = 3;
		if (c == 0xE0) lo = 0xA0; // overlong below U+0800
		if (c == 0xED) hi = 0x9F; // surrogates U+D800..U+DFFF
	} else if (c >= 0xF0 && c <= 0xF4) {
		len = 4;
		if (c == 0xF0) lo = 0x90; // overlong below U+10000
		if (c == 0xF4) hi = 0x8F; // above U+10FFFF
	} else {
		return 0;
	}
	if (left < len) return 0;
	if (p[1] < lo || p[1] > hi) return 0;
	for (size_t i = 2; i < len; i++) {
		if (p[i] < 0x80 || p[i] > 0xBF) return 0;
	}
	return len;
}


// Hashes the text and, in the same pass, notes whether any byte might be
// invalid (non-ASCII or zero), so that pure ASCII never runs the validator.
uint32_t hash_and_scan(const char *data, size_t length, bool *suspicious)
{
	bool flag = false;
	size_t i = 0;
	for (; i + 4 <= length; i += 4) {
		uint32_t w;
		memcpy(&w, data + i, 4);
		if ((w & 0x80808080u) != 0 || ((w - 0x01010101u) & ~w & 0x80808080u) != 0) {
			flag = true;
			break;
		}
	}
	for (; !flag && i < length; i++) {
		unsigned char c = (unsigned char)data[i];
		if (c == 0 || c >= 0x80) flag = true;
	}
	*suspicious = flag;
	return orvoi_hash_string(data, length);
}

constexpr size_t value_text_limit = (size_t)1 << 32;

} // namespace

size_t orvoi_utf8_valid_length(const char *data, size_t length)
{
	const unsigned char *p = (const unsigned char *)data;
	size_t i = 0;
	while (i < length) {
		size_t len = utf8_sequence_length(p + i, length - i);
		if (len == 0) break;
		i += len;
	}
	return i;
}

void orvoi_utf8_repair_in_place(char *data, size_t length)
{
	unsigned char *p = (unsigned char *)data;
	size_t i = 0;
	while (i < length) {
		size_t len = utf8_sequence_length(p + i, length - i);
		if (len == 0) {
			p[i] = '?';
			len = 1;
		}
		i += len;
	}
}

bool orvoi_check_caller_text(orvo_error *error, orvo_string *str)
{
	if (!str->data) {
		str->data = orvoi_empty_char;
		str->length = 0;
		return true;
	}
	if (str->length == SIZE_MAX) str->length = strlen(str->data);
	if (str->length == 0) {
		str->data = orvoi_empty_char;
		return true;
	}
	if (orvoi_utf8_valid_length(str->data, str->length) != str->length) {
		return orvoi_fail_error(error, "$Invalid UTF-8");
	}
	return true;
}

void orvoi_init_string_pool(orvoi_string_pool *pool, orvo_error *error, orvoi_allocator *map_ator,
                            orvoi_allocator *result_ator, orvoi_warnings *warnings,
                            orvo_utf8_error_handling error_handling)
{
	memset(pool, 0, sizeof(orvoi_string_pool));
	pool->error = error;
	pool->buf.ator = result_ator;
	// Texts are never popped; big ones get chunks of their own.
	pool->buf.unordered = true;
	orvoi_map_init(&pool->map, map_ator, orvoi_map_cmp_string, nullptr);
	pool->initial_size = 1024;
	pool->error_handling = error_handling;
	pool->warnings = warnings;
}

void orvoi_free_string_pool(orvoi_string_pool *pool)
{
	orvoi_allocator *ator = pool->map.ator;
	orvoi_map_free(&pool->map);
	if (pool->temp_cap > 0) orvoi_free(ator, pool->temp_str, pool->temp_cap);
	pool->temp_str = nullptr;
	pool->temp_cap = 0;
}

static bool warn_bad_utf8(orvoi_string_pool *pool)
{
	// One warning per text however many bytes were bad; repeats about the
	// same element merge into one record.
	if (!pool->warnings) return true;
	return orvoi_warnf(pool->warnings, ORVO_WARN_UTF8_BAD, UINT32_MAX, "Bad UTF-8 string");
}

// Writes the repaired form of `data` into the pool's scratch array according
// to the pool's mode. Returns null on failure; `*out_length` gets the new
// length. The caller has already found the first invalid byte at `valid`.
static const char *repair_text(orvoi_string_pool *pool, const char *data, size_t length, size_t valid,
                               size_t *out_length)
{
	if (pool->error_handling == ORVO_UTF8_FAIL) {
		orvoi_fail_error(pool->error, "$Invalid UTF-8");
		return nullptr;
	}
	if (!warn_bad_utf8(pool)) return nullptr;

	orvoi_allocator *ator = pool->map.ator;
	size_t needed = length <= SIZE_MAX - 64 ? length + 64 : SIZE_MAX;
	if (!orvoi_grow_array(ator, &pool->temp_str, &pool->temp_cap, needed)) return nullptr;
	memcpy(pool->temp_str, data, valid);

	const unsigned char *p = (const unsigned char *)data;
	size_t dst = valid;
	size_t i = valid;
	while (i < length) {
		// Each step writes at most four bytes; keep a margin of 16.
		if (pool->temp_cap - dst < 16) {
			if (!orvoi_grow_array(ator, &pool->temp_str, &pool->temp_cap, dst + 16)) return nullptr;
		}
		size_t len = utf8_sequence_length(p + i, length - i);
		if (len > 0) {
			memcpy(pool->temp_str + dst, data + i, len);
			dst += len;
			i += len;
			continue;
		}
		switch (pool->error_handling) {
		case ORVO_UTF8_REPLACE_WITH_FFFD:
			memcpy(pool->temp_str + dst, "\xEF\xBF\xBD", 3);
			dst += 3;
			break;
		case ORVO_UTF8_REPLACE_WITH_UNDERSCORE: pool->temp_str[dst++] = '_'; break;
		case ORVO_UTF8_REPLACE_WITH_QUESTION: pool->temp_str[dst++] = '?'; break;
		case ORVO_UTF8_DROP: break;
		default: pool->temp_str[dst++] = data[i]; break; // keep: the caller accepted invalid texts
		}
		i++;
	}
	*out_length = dst;
	return pool->temp_str;
}

// Finds or inserts the exact bytes `data` (already valid or trusted).
// With `copy` clear the caller's pointer is stored as it is.
static const char *intern_exact(orvoi_string_pool *pool, const char *data, size_t length, uint32_t hash, bool copy)
{
	orvo_string key = {data, length};
	if (const orvo_string *found = orvoi_map_find<orvo_string>(&pool->map, hash, &key)) return found->data;

	const char *stored = data;
	if (copy) {
		char *dst = (char *)orvoi_push_size(&pool->buf, 1, length + 1);
		if (!dst) return nullptr;
		memcpy(dst, data, length);
		dst[length] = '\0';
		stored = dst;
	}
	orvo_string *entry = orvoi_map_insert<orvo_string>(&pool->map, hash, &key);
	if (!entry) return nullptr;
	entry->data = stored;
	entry->length = length;
	return stored;
}

static bool reserve_pool_map(orvoi_string_pool *pool)
{
	orvoi_map *map = &pool->map;
	if (map->size >= map->capacity || map->capacity < pool->initial_size) {
		return orvoi_map_grow_size(map, sizeof(orvo_string), pool->initial_size);
	}
	return true;
}

const char *orvoi_push_string(orvoi_string_pool *pool, const char *data, size_t *length, bool copy, bool trusted)
{
	if (*length == 0) return orvoi_empty_char;
	if (!reserve_pool_map(pool)) return nullptr;

	bool suspicious = false;
	uint32_t hash = hash_and_scan(data, *length, &suspicious);
	if (suspicious && !trusted) {
		size_t valid = orvoi_utf8_valid_length(data, *length);
		if (valid < *length && pool->error_handling == ORVO_UTF8_KEEP_UNSAFE) {
			// The caller accepted invalid texts: warn, but keep the bytes.
			if (!warn_bad_utf8(pool)) return nullptr;
		} else if (valid < *length) {
			size_t repaired_length = 0;
			const char *repaired = repair_text(pool, data, *length, valid, &repaired_length);
			if (!repaired) return nullptr;
			*length = repaired_length;
			if (repaired_length == 0) return orvoi_empty_char;
			// The repaired text lives in scratch memory: it must be copied.
			return intern_exact(pool, repaired, repaired_length, orvoi_hash_string(repaired, repaired_length), true);
		}
	}
	return intern_exact(pool, data, *length, hash, copy);
}

bool orvoi_push_string_place(orvoi_string_pool *pool, orvo_string *str, bool trusted)
{
	size_t length = str->length;
	const char *data = orvoi_push_string(pool, str->data, &length, true, trusted);
	if (!data) return false;
	str->data = data;
	str->length = length;
	return true;
}

bool orvoi_push_blob_place(orvoi_string_pool *pool, orvo_blob *blob)
{
	if (blob->size == 0) {
		blob->data = nullptr;
		return true;
	}
	size_t length = blob->size;
	const char *data = orvoi_push_string(pool, (const char *)blob->data, &length, true, true);
	if (!data) return false;
	blob->data = data;
	return true;
}

bool orvoi_push_value_text(orvoi_string_pool *pool, const char *bytes, size_t size, const uint32_t *hash, bool raw,
                           const char **out_data, uint32_t *out_length, uint32_t *out_text_length)
{
	if (size >= value_text_limit) return orvoi_fail_error_detail(pool->error, "$Text too long", "%zu bytes", size);
	if (size == 0) {
		*out_data = orvoi_empty_char;
		*out_length = 0;
		*out_text_length = 0;
		return true;
	}
	if (!reserve_pool_map(pool)) return false;

	bool suspicious = false;
	uint32_t h = hash ? *hash : 0;
	if (hash) {
		// The caller's hash saves the hashing but the scan is still needed.
		suspicious = !raw && orvoi_utf8_valid_length(bytes, size) < size;
	} else {
		h = hash_and_scan(bytes, size, &suspicious);
	}

	size_t valid = size;
	if (!raw && suspicious) {
		valid = orvoi_utf8_valid_length(bytes, size);
		if (valid < size && pool->error_handling == ORVO_UTF8_KEEP_UNSAFE) {
			if (!warn_bad_utf8(pool)) return false;
			valid = size; // kept as it is: the bytes are the text
		}
	}

	if (raw || valid == size) {
		const char *data = intern_exact(pool, bytes, size, h, true);
		if (!data) return false;
		*out_data = data;
		*out_length = (uint32_t)size;
		*out_text_length = raw ? UINT32_MAX : 0;
		return true;
	}

	size_t repaired_length = 0;
	const char *repaired = repair_text(pool, bytes, size, valid, &repaired_length);
	if (!repaired) return false;

	// The stored block keeps the original bytes for byte-exact readers and
	// appends the sanitized text after a NUL. Built in the result buffer
	// directly; if an equal block is already pooled the new copy is simply
	// not referenced.
	size_t block_length = size + 1 + repaired_length;
	if (block_length - size - 1 >= value_text_limit) {
		return orvoi_fail_error_detail(pool->error, "$Text too long", "%zu bytes once repaired", block_length - size - 1);
	}
	char *block = (char *)orvoi_push_size(&pool->buf, 1, block_length + 1);
	if (!block) return false;
	memcpy(block, bytes, size);
	block[size] = '\0';
	memcpy(block + size + 1, repaired, repaired_length);
	block[block_length] = '\0';

	const char *data = intern_exact(pool, block, block_length, orvoi_hash_string(block, block_length), false);
	if (!data) return false;
	*out_data = data;
	*out_length = (uint32_t)size;
	// A repair that drops every byte still has to differ from "the bytes are
	// the text" (0); such a value has no usable text, like a raw one.
	*out_text_length = repaired_length > 0 ? (uint32_t)repaired_length : UINT32_MAX;
	return true;
}
