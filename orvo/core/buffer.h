// Block buffers and growable arrays on a counted allocator: the temporary
// lists of a load and the scene's arena.
#pragma once

#include "orvo/core/allocator.h"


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
