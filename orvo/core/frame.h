// The loading frame's building blocks: counted allocators, block buffers,
// the hash map, the string pool, error and warning recording, and the read
// window over the input stream. Every loader routine builds on these; none
// calls the standard heap directly.
#pragma once

#include "orvo/core/list_types.h"

#include <stdarg.h>
#include <string.h>

struct orvoi_context;

// Broken invariants stop the program, in every build type: the loader must
// never run on with corrupted state. The expression text is the message.
[[noreturn]] void orvoi_assert_fail(const char *expression, const char *file, int line);
#define orvoi_assert(cond) ((cond) ? (void)0 : orvoi_assert_fail(#cond, __FILE__, __LINE__))

// ---------------------------------------------------------------------------
// Errors (error.cpp)
// ---------------------------------------------------------------------------

// Records a failure. A message is a text starting with "$" (the "$" is not
// part of it); the first named reason of a load wins and later messages are
// ignored. Passing null records nothing but still marks the failure path.
// Always returns false so that callers can write `return orvoi_fail(...)`.
bool orvoi_fail_error(orvo_error *error, const char *message);
// Records a failure whose message is followed by a formatted detail saying
// what exactly is wrong and where. Like `orvoi_fail_error`, it changes
// nothing once the load has a reason, so the detail always belongs to the
// message it is shown with.
bool orvoi_fail_error_detail(orvo_error *error, const char *message, const char *fmt, ...);
bool orvoi_vfail_error_detail(orvo_error *error, const char *message, const char *fmt, va_list args);
// Detail text: cut to 255 bytes, NUL-terminated, invalid UTF-8 repaired.
void orvoi_set_error_detail(orvo_error *error, const char *data, size_t length);
void orvoi_format_error_detail(orvo_error *error, const char *fmt, ...);
void orvoi_clear_error(orvo_error *error);
// Rewrites control characters (C0, DEL and UTF-8's C1) of `length` bytes
// at `text` as "\x1b" and so on, in place within `capacity` bytes (at most
// 256 are read), cutting what does not fit; terminates and returns the new
// length. Every detail and warning goes through it, so a text from a file
// cannot clear, move or retitle the terminal that prints a message.
size_t orvoi_escape_controls(char *text, size_t length, size_t capacity);
// Turns a working record into the caller's: message or fallback, code from
// the message text.
void orvoi_finish_error(orvo_error *error, const char *fallback, orvo_error *caller);

// The small formatter used for details, warnings and panics: %s, %u (u32),
// %zu (u64), with optional "*" width and ".*" precision. Returns the
// characters kept (at most size - 1).
size_t orvoi_vformat(char *buffer, size_t size, const char *fmt, va_list args);
size_t orvoi_format(char *buffer, size_t size, const char *fmt, ...);

// Reports a misuse of a query function: into `panic` when given, else to
// stderr followed by an assertion failure.
void orvoi_panicf(orvo_panic_record *panic, const char *fmt, ...);

// ---------------------------------------------------------------------------
// Counted allocators (allocator.cpp)
// ---------------------------------------------------------------------------

struct orvoi_allocator {
	orvo_error *error; // receives failures
	size_t current_size;
	size_t max_size;
	size_t num_allocs;
	size_t max_allocs;
	size_t big_block_threshold;
	size_t block_size_cap;
	orvo_allocator_settings settings;
	const char *name; // "temp", "result" or "file"
	// Big blocks freed while `keep_spare_blocks` is set are kept (outside
	// the counts) for later requests, up to the limits in allocator.cpp,
	// and given back by `orvoi_retire_allocator`. Only without callbacks.
	bool keep_spare_blocks;
	size_t num_spare_blocks;
	size_t spare_bytes;
	void *spare_blocks[16];
	size_t spare_sizes[16];
};

void orvoi_init_allocator(orvoi_allocator *ator, orvo_error *error, const orvo_allocator_settings *settings,
                          const char *name);
void *orvoi_alloc_size(orvoi_allocator *ator, size_t size, size_t count);
void *orvoi_realloc_size(orvoi_allocator *ator, size_t size, void *old_block, size_t old_count, size_t new_count);
void orvoi_free_size(orvoi_allocator *ator, size_t size, void *block, size_t count);
void orvoi_retire_allocator(orvoi_allocator *ator);
bool orvoi_grow_array_size(orvoi_allocator *ator, size_t size, void **array, size_t *capacity, size_t needed);

template <typename T> T *orvoi_alloc(orvoi_allocator *ator, size_t count)
{
	return (T *)orvoi_alloc_size(ator, sizeof(T), count);
}
template <typename T> T *orvoi_realloc(orvoi_allocator *ator, T *old_block, size_t old_count, size_t new_count)
{
	return (T *)orvoi_realloc_size(ator, sizeof(T), old_block, old_count, new_count);
}
template <typename T> void orvoi_free(orvoi_allocator *ator, T *block, size_t count)
{
	orvoi_free_size(ator, sizeof(T), (void *)block, count);
}
template <typename T> bool orvoi_grow_array(orvoi_allocator *ator, T **array, size_t *capacity, size_t needed)
{
	return orvoi_grow_array_size(ator, sizeof(T), (void **)array, capacity, needed);
}

// The block returned for every request of zero items; never written or
// released.
extern const char orvoi_zero_size_buffer[64];

// ---------------------------------------------------------------------------
// Block buffers (buffer.cpp)
// ---------------------------------------------------------------------------

struct orvoi_chunk;

struct orvoi_buf {
	orvoi_allocator *ator;
	orvoi_chunk *chunk;      // current chunk
	orvoi_chunk *big_chunks; // unordered buffers: first chunk of the big list
	size_t pos;              // position in the current chunk
	size_t size;             // capacity of the current chunk
	size_t num_items;        // items pushed minus items popped
	size_t bytes_before;     // bytes in earlier chunks
	bool unordered;          // no pop; big items get chunks of their own
	bool clearable;          // unordered buffers that may be cleared
};

void *orvoi_push_size(orvoi_buf *b, size_t size, size_t count);
void *orvoi_push_size_zero(orvoi_buf *b, size_t size, size_t count);
void *orvoi_push_size_copy(orvoi_buf *b, size_t size, size_t count, const void *data);
// Ordered buffers only: removes (or with `peek` only reads) the last
// `count` items, copying them to `dst` when given.
void orvoi_pop_size(orvoi_buf *b, size_t size, size_t count, void *dst, bool peek);
// Pushes room in `dst` and pops the last `count` items of `src` into it.
void *orvoi_push_pop_size(orvoi_buf *dst, orvoi_buf *src, size_t size, size_t count);
void *orvoi_push_peek_size(orvoi_buf *dst, orvoi_buf *src, size_t size, size_t count);
void orvoi_buf_clear(orvoi_buf *b);
void orvoi_buf_free_unused(orvoi_buf *b);
void orvoi_buf_free(orvoi_buf *b);

template <typename T> T *orvoi_push(orvoi_buf *b, size_t count) { return (T *)orvoi_push_size(b, sizeof(T), count); }
template <typename T> T *orvoi_push_zero(orvoi_buf *b, size_t count)
{
	return (T *)orvoi_push_size_zero(b, sizeof(T), count);
}
template <typename T> T *orvoi_push_copy(orvoi_buf *b, size_t count, const T *data)
{
	return (T *)orvoi_push_size_copy(b, sizeof(T), count, data);
}
template <typename T> void orvoi_pop(orvoi_buf *b, size_t count, T *dst) { orvoi_pop_size(b, sizeof(T), count, dst, false); }
template <typename T> T *orvoi_push_pop(orvoi_buf *dst, orvoi_buf *src, size_t count)
{
	return (T *)orvoi_push_pop_size(dst, src, sizeof(T), count);
}

// Growable arrays that end up in a buffer: a large list whose length is
// not known beforehand is appended to a block of its own, grown in place
// where the allocator can (a big block is remapped, not copied), and handed
// to an ordered buffer once complete. It is written once, straight into its
// final place, instead of being collected and then copied.
struct orvoi_growable {
	orvoi_allocator *ator;
	char *data;      // room for items; a chunk header precedes it; null when none
	size_t size;     // bytes used
	size_t capacity; // bytes of room
};

// Makes room for at least `bytes` more bytes; false on failure (the
// allocator has recorded why).
bool orvoi_growable_grow(orvoi_growable *g, size_t bytes);
// Appends `bytes` bytes of room; null on failure.
inline void *orvoi_growable_push(orvoi_growable *g, size_t bytes)
{
	if (g->capacity - g->size < bytes && !orvoi_growable_grow(g, bytes)) return nullptr;
	void *ptr = g->data + g->size;
	g->size += bytes;
	return ptr;
}
// Hands the block to the ordered buffer `b` (on the same allocator), cut to
// the bytes used; from then on it is freed with the buffer and never moves.
// Returns the items (a shared empty block when there are none) or null on
// failure; either way `g` is left empty.
void *orvoi_growable_give(orvoi_growable *g, orvoi_buf *b);
void orvoi_growable_free(orvoi_growable *g);

// ---------------------------------------------------------------------------
// Hash map (map.cpp)
// ---------------------------------------------------------------------------

// Compares a key with a stored item: negative, zero or positive.
typedef int orvoi_map_cmp_fn(void *user, const void *key, const void *item);

struct orvoi_aa_node;

// Robin Hood open addressing over a dense item array kept in insertion
// order; keys whose probe distance would pass 32 go to an AA tree. Items
// must begin with their key in the form the comparison takes: an item
// displaced into the tree is compared as its own key.
struct orvoi_map {
	orvoi_allocator *ator;
	orvoi_buf tree_buf;
	void *items;
	uint64_t *slots;
	uint32_t mask;
	uint32_t capacity;
	uint32_t size;
	size_t alloc_size;
	orvoi_map_cmp_fn *cmp_fn;
	void *cmp_user;
	orvoi_aa_node *root;
};

void orvoi_map_init(orvoi_map *map, orvoi_allocator *ator, orvoi_map_cmp_fn *cmp_fn, void *cmp_user);
void *orvoi_map_find_size(orvoi_map *map, size_t size, uint32_t hash, const void *key);
// Room for a new item (the caller fills it); null on failure. Pointers to
// items are valid only until the next insert.
void *orvoi_map_insert_size(orvoi_map *map, size_t size, uint32_t hash, const void *key);
bool orvoi_map_grow_size(orvoi_map *map, size_t size, size_t min_capacity);
void orvoi_map_free(orvoi_map *map);

template <typename T> T *orvoi_map_find(orvoi_map *map, uint32_t hash, const void *key)
{
	return (T *)orvoi_map_find_size(map, sizeof(T), hash, key);
}
template <typename T> T *orvoi_map_insert(orvoi_map *map, uint32_t hash, const void *key)
{
	return (T *)orvoi_map_insert_size(map, sizeof(T), hash, key);
}

uint32_t orvoi_hash_string(const char *data, size_t length);
uint32_t orvoi_hash_uint64(uint64_t value);
inline uint32_t orvoi_hash_ptr(const void *ptr) { return orvoi_hash_uint64((uint64_t)(uintptr_t)ptr); }

// Ready comparison functions.
int orvoi_map_cmp_string(void *user, const void *key, const void *item);   // key, item: orvo_string
int orvoi_map_cmp_ptr(void *user, const void *key, const void *item);      // key, item: const void *
int orvoi_map_cmp_uint64(void *user, const void *key, const void *item);   // key, item: uint64_t
int orvoi_map_cmp_uintptr(void *user, const void *key, const void *item);  // key, item: uintptr_t

// ---------------------------------------------------------------------------
// UTF-8 and the string pool (string_pool.cpp)
// ---------------------------------------------------------------------------

// Leading bytes of valid UTF-8 (no overlongs, surrogates or values above
// U+10FFFF; a zero byte ends the valid part).
size_t orvoi_utf8_valid_length(const char *data, size_t length);
// Replaces each invalid byte with "?".
void orvoi_utf8_repair_in_place(char *data, size_t length);

extern const char orvoi_empty_char[1];
// The empty text: every name or text a load leaves unset points here.
inline constexpr orvo_string orvoi_empty_string = {orvoi_empty_char, 0};

struct orvoi_warnings;

struct orvoi_string_pool {
	orvo_error *error;
	orvoi_buf buf; // result memory: the copied texts
	orvoi_map map; // entries are orvo_string
	size_t initial_size;
	orvo_utf8_error_handling error_handling;
	char *temp_str;
	size_t temp_cap;
	orvoi_warnings *warnings;
};

void orvoi_init_string_pool(orvoi_string_pool *pool, orvo_error *error, orvoi_allocator *map_ator,
                            orvoi_allocator *result_ator, orvoi_warnings *warnings,
                            orvo_utf8_error_handling error_handling);
void orvoi_free_string_pool(orvoi_string_pool *pool);
// Interns `length` bytes; returns the pooled pointer (the shared empty
// string for length 0) and updates `*length` when repair changed it. Null
// on failure. `copy` false stores the caller's pointer (it must outlive the
// scene); `trusted` skips UTF-8 validation.
const char *orvoi_push_string(orvoi_string_pool *pool, const char *data, size_t *length, bool copy, bool trusted);
bool orvoi_push_string_place(orvoi_string_pool *pool, orvo_string *str, bool trusted);
bool orvoi_push_blob_place(orvoi_string_pool *pool, orvo_blob *blob);
// Checks a caller-supplied text: valid UTF-8 or "Invalid UTF-8".
bool orvoi_check_caller_text(orvo_error *error, orvo_string *str);
// Interns the bytes of a string value read from a file, which may be raw
// data rather than text, and fills the value's fields:
// `*data` (NUL-terminated), `*length` (bytes stored) and `*text_length`:
// 0 when the bytes are the text; 0xFFFFFFFF for `raw` values (kept
// unchecked, no text form); otherwise the bytes were not valid UTF-8 and the
// repaired text of `*text_length` bytes follows them and a NUL, at
// `*data + *length + 1`. `hash` is the caller's orvoi_hash_string of the
// bytes, or null. Texts of 2^32 bytes or more fail.
bool orvoi_push_value_text(orvoi_string_pool *pool, const char *bytes, size_t size, const uint32_t *hash, bool raw,
                           const char **data, uint32_t *length, uint32_t *text_length);

// ---------------------------------------------------------------------------
// Warnings (error.cpp)
// ---------------------------------------------------------------------------

struct orvoi_warnings {
	orvo_error *error;
	orvoi_buf *result; // texts live here
	orvoi_buf tmp_list; // orvo_warning records in the order raised
	uint32_t object_number; // 1-based number of the object being read, 0 = none
	orvoi_buf object_slots; // uint32_t element id per announced object (temp)
	uint32_t *current_slot;
	size_t num_object_slots;
	// The kind's latest warning: [0] without an element, [1] with one.
	orvo_warning *prev[ORVO_WARN_KIND_COUNT][2];
};

void orvoi_init_warnings(orvoi_warnings *ws, orvo_error *error, orvoi_allocator *tmp_ator, orvoi_buf *result);
void orvoi_free_warnings(orvoi_warnings *ws);

bool orvoi_warnf(orvoi_warnings *ws, orvo_warning_kind kind, uint32_t element_id, const char *fmt, ...);
bool orvoi_announce_object(orvoi_warnings *ws);
void orvoi_object_made_element(orvoi_warnings *ws, uint32_t element_id);
void orvoi_end_object(orvoi_warnings *ws);
// Moves the warnings into the scene's metadata and resolves provisional
// element ids.
bool orvoi_collect_warnings(orvoi_warnings *ws, orvo_metadata *metadata);

// ---------------------------------------------------------------------------
// Read window (stream.cpp)
// ---------------------------------------------------------------------------

// The input state of a load: the stream, the read buffer and the window
// that parsers read directly.
struct orvoi_read_state {
	orvo_read_fn *read_fn;
	orvo_skip_fn *skip_fn;
	orvo_size_fn *size_fn;
	orvo_close_fn *close_fn;
	void *read_user;

	char *read_buffer;
	size_t read_buffer_size;
	const char *data_begin;
	const char *data;  // current read position
	size_t yield_size; // bytes readable at `data` without asking
	size_t data_size;  // bytes held after the window
	uint64_t data_offset; // input bytes before `data_begin`
	bool eof;
	// Text formats count the line feeds of the bytes the window drops, so
	// that a failure can name its line without the parsers counting lines.
	bool count_lines;
	uint64_t lines_before; // line feeds before `data_begin`

	uint64_t progress_bytes_total;
	size_t progress_interval;
	uint64_t latest_progress_bytes;
	orvo_progress_cb progress_cb;
};
