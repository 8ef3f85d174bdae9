// Block buffers: arenas of chunks that hand out aligned room for items.
//
// Ordered buffers are stacks: a list is collected item by item and popped
// (usually straight into the scene's arena) once complete. Because a pop must
// restore the exact position, alignment padding in an ordered buffer is
// recorded in a small record in front of the item. Unordered buffers never
// pop; there big items get chunks of their own so that one large array does
// not force every later small item into a huge chunk.
//
// Chunks are never reallocated, so pushing never moves earlier items.

#include "orvo/core/big_blocks.h"
#include "orvo/core/buffer.h"
#include "orvo/core/error.h"


struct orvoi_chunk {
	orvoi_chunk *root; // first chunk of the list this chunk belongs to
	orvoi_chunk *prev;
	orvoi_chunk *next;
	uint32_t magic;
	uint32_t reserved;
	size_t size;        // capacity of the data area, a multiple of 16
	size_t pushed_pos;  // ordered: bytes used when the buffer moved on; big chunks: bytes used
	size_t next_size;   // total size to ask for when a chunk must follow this one
	size_t padding_pos; // one past the start of the last padded item, 0 = none
};
static_assert(sizeof(orvoi_chunk) == 64, "chunk header must keep the data 16-byte aligned");

namespace {

constexpr uint32_t chunk_magic = 0x4655424F;
constexpr size_t first_chunk_size = 4096;
// Clearable unordered buffers keep this many big chunks for reuse.
constexpr size_t kept_big_chunks = 16;

char *chunk_data(orvoi_chunk *chunk) { return (char *)(chunk + 1); }

size_t align_up(size_t pos, size_t align) { return (pos + align - 1) & ~(align - 1); }

// Items are aligned to the largest power of two dividing their size, at most
// 8: enough for every scalar type and free for byte strings.
size_t item_alignment(size_t size)
{
	size_t align = size & (~size + 1);
	return align < 8 ? align : 8;
}

// The record an ordered buffer writes before a padded item so that a pop can
// return to the unpadded position.
struct padding_record {
	size_t old_pos;
	size_t prev_padding_pos;
};
static_assert(sizeof(padding_record) == 16, "padding records fill one 16-byte step");

orvoi_chunk *alloc_chunk(orvoi_buf *b, size_t capacity, size_t next_size)
{
	orvoi_chunk *chunk = (orvoi_chunk *)orvoi_alloc_size(b->ator, 1, sizeof(orvoi_chunk) + capacity);
	if (!chunk) return nullptr;
	memset(chunk, 0, sizeof(orvoi_chunk));
	chunk->magic = chunk_magic;
	chunk->size = capacity;
	chunk->next_size = next_size;
	return chunk;
}

void release_chunk(orvoi_buf *b, orvoi_chunk *chunk)
{
	orvoi_assert(chunk->magic == 0x4655424F);
	chunk->magic = 0;
	orvoi_free_size(b->ator, 1, chunk, sizeof(orvoi_chunk) + chunk->size);
}

orvoi_chunk *first_chunk(orvoi_chunk *chunk)
{
	if (!chunk) return nullptr;
	while (chunk->prev) chunk = chunk->prev;
	return chunk;
}

orvoi_chunk *last_chunk(orvoi_chunk *chunk)
{
	if (!chunk) return nullptr;
	while (chunk->next) chunk = chunk->next;
	return chunk;
}

// Data capacity for a chunk that must hold `total` bytes, or false when the
// sizes would overflow.
bool chunk_capacity(size_t wanted, size_t total, size_t *capacity)
{
	size_t cap = wanted > total ? wanted : total;
	if (cap > SIZE_MAX - 64 - 15) return false;
	*capacity = align_up(cap, 16);
	return true;
}

// Unordered buffers: places a big item in a reused big chunk or in a new
// chunk of its own, leaving the current chunk free for small items.
void *push_big(orvoi_buf *b, size_t total, size_t align)
{
	if (b->clearable) {
		orvoi_chunk *best = nullptr;
		size_t best_free = SIZE_MAX;
		size_t index = 0;
		for (orvoi_chunk *c = b->big_chunks; c && index < kept_big_chunks; c = c->next, index++) {
			if (c->size < total) break;
			size_t pos = align_up(c->pushed_pos, align);
			if (pos > c->size || c->size - pos < total) continue;
			size_t free_bytes = c->size - pos;
			if (free_bytes < best_free) {
				best = c;
				best_free = free_bytes;
			}
		}
		if (best) {
			size_t pos = align_up(best->pushed_pos, align);
			best->pushed_pos = pos + total;
			return chunk_data(best) + pos;
		}
	}

	size_t capacity;
	if (!chunk_capacity(0, total, &capacity)) return nullptr;
	orvoi_chunk *chunk = alloc_chunk(b, capacity, capacity + sizeof(orvoi_chunk));
	if (!chunk) return nullptr;
	chunk->pushed_pos = total;

	orvoi_chunk *head = b->big_chunks;
	if (!head || head->size < capacity) {
		// Larger chunks go first so that the reuse search above can stop at
		// the first chunk too small for an item.
		chunk->next = head;
		if (head) head->prev = chunk;
		b->big_chunks = chunk;
		for (orvoi_chunk *c = chunk; c; c = c->next) c->root = chunk;
	} else {
		chunk->root = head;
		chunk->prev = head;
		chunk->next = head->next;
		if (head->next) head->next->prev = chunk;
		head->next = chunk;
	}
	return chunk_data(chunk);
}

// Moves the buffer to a chunk that can hold `total` bytes at its start.
void *push_new_chunk(orvoi_buf *b, size_t total, size_t align)
{
	orvoi_allocator *ator = b->ator;
	bool big = total >= ator->big_block_threshold;
	if (b->unordered && big) return push_big(b, total, align);

	if (b->chunk) {
		b->chunk->pushed_pos = b->pos;
		b->bytes_before += b->pos;
		// Chunks kept by a clear are reused before new ones are made.
		for (orvoi_chunk *c = b->chunk->next; c; c = c->next) {
			if (c->size >= total) {
				orvoi_chunk *chunk = c;
				orvoi_assert(b->unordered || chunk->pushed_pos == 0);
				b->chunk = chunk;
				b->pos = total;
				b->size = chunk->size;
				return chunk_data(chunk);
			}
		}
	}

	orvoi_chunk *last = last_chunk(b->chunk);
	size_t cap = ator->block_size_cap;
	size_t next_size;
	if (!last) {
		next_size = first_chunk_size < cap ? first_chunk_size : cap;
	} else if (big) {
		next_size = last->next_size < cap ? last->next_size : cap;
	} else {
		size_t doubled = last->next_size <= SIZE_MAX / 2 ? last->next_size * 2 : SIZE_MAX;
		next_size = doubled < cap ? doubled : cap;
	}
	size_t wanted = big ? 0 : (next_size > sizeof(orvoi_chunk) ? next_size - sizeof(orvoi_chunk) : 0);
	size_t capacity;
	if (!chunk_capacity(wanted, total, &capacity)) return nullptr;

	orvoi_chunk *chunk = alloc_chunk(b, capacity, next_size);
	if (!chunk) return nullptr;
	chunk->root = last ? last->root : chunk;
	chunk->prev = last;
	if (last) last->next = chunk;

	if (b->chunk && b->chunk != last) {
		// Kept chunks between the current one and the new one were all too
		// small; they stay in the list, unused.
		for (orvoi_chunk *c = b->chunk->next; c != chunk; c = c->next) c->pushed_pos = 0;
	}
	b->chunk = chunk;
	b->pos = total;
	b->size = capacity;
	return chunk_data(chunk);
}

} // namespace

void *orvoi_push_size(orvoi_buf *b, size_t size, size_t count)
{
	orvoi_assert(size > 0);
	if (count == 0) return (void *)orvoi_zero_size_buffer;
	if (count > SIZE_MAX / size) return nullptr;
	size_t total = size * count;

	b->num_items += count;

	size_t align = item_alignment(size);
	size_t pos = b->pos;
	size_t aligned = align_up(pos, align);
	if ((b->unordered || aligned == pos) && aligned <= b->size && total <= b->size - aligned) {
		b->pos = aligned + total;
		return chunk_data(b->chunk) + aligned;
	}

	if (!b->unordered && aligned != pos && b->chunk) {
		size_t padded = align_up(pos, 16);
		if (padded <= b->size && b->size - padded >= 16 && total <= b->size - padded - 16) {
			orvoi_chunk *chunk = b->chunk;
			padding_record record = {pos, chunk->padding_pos};
			memcpy(chunk_data(chunk) + padded, &record, sizeof(record));
			// Pointing one past the item start keeps 0 free to mean "none".
			chunk->padding_pos = padded + 17;
			b->pos = padded + 16 + total;
			return chunk_data(chunk) + padded + 16;
		}
	}

	return push_new_chunk(b, total, align);
}

void *orvoi_push_size_zero(orvoi_buf *b, size_t size, size_t count)
{
	void *ptr = orvoi_push_size(b, size, count);
	if (ptr && count > 0) memset(ptr, 0, size * count);
	return ptr;
}

void *orvoi_push_size_copy(orvoi_buf *b, size_t size, size_t count, const void *data)
{
	if (count == 0) return (void *)orvoi_zero_size_buffer;
	void *ptr = orvoi_push_size(b, size, count);
	if (ptr) memcpy(ptr, data, size * count);
	return ptr;
}

void orvoi_pop_size(orvoi_buf *b, size_t size, size_t n, void *dst, bool peek)
{
	orvoi_assert(!b->unordered);
	orvoi_assert(b->num_items >= n);
	if (n == 0) return;
	if (!peek) b->num_items -= n;

	// Walk backwards from the end, chunk by chunk, copying the tail of each.
	size_t remaining = size * n;
	orvoi_chunk *chunk = b->chunk;
	size_t pos = b->pos;
	size_t bytes_before = b->bytes_before;
	while (remaining > pos) {
		if (dst) memcpy((char *)dst + remaining - pos, chunk_data(chunk), pos);
		remaining -= pos;
		if (!peek) chunk->pushed_pos = 0;
		chunk = chunk->prev;
		orvoi_assert(chunk);
		pos = chunk->pushed_pos;
		bytes_before -= pos;
	}
	pos -= remaining;
	if (dst) memcpy(dst, chunk_data(chunk) + pos, remaining);
	if (peek) return;

	if (chunk->padding_pos != 0 && pos + 1 == chunk->padding_pos) {
		padding_record record;
		memcpy(&record, chunk_data(chunk) + pos - 16, sizeof(record));
		pos = record.old_pos;
		chunk->padding_pos = record.prev_padding_pos;
	}

	b->chunk = chunk;
	b->pos = pos;
	b->size = chunk->size;
	b->bytes_before = bytes_before;

	// A threshold below 2 is the memory-debugging mode: give every byte back
	// as soon as possible so that stale pointers are caught.
	if (b->ator->big_block_threshold < 2) orvoi_buf_free_unused(b);
}

void *orvoi_push_pop_size(orvoi_buf *dst, orvoi_buf *src, size_t size, size_t count)
{
	void *ptr = orvoi_push_size(dst, size, count);
	if (!ptr) return nullptr;
	orvoi_pop_size(src, size, count, ptr, false);
	return ptr;
}

void *orvoi_push_peek_size(orvoi_buf *dst, orvoi_buf *src, size_t size, size_t count)
{
	void *ptr = orvoi_push_size(dst, size, count);
	if (!ptr) return nullptr;
	orvoi_pop_size(src, size, count, ptr, true);
	return ptr;
}

void orvoi_buf_clear(orvoi_buf *buf)
{
	orvoi_assert(!buf->unordered || buf->clearable);
	orvoi_buf *b = buf;
	if (b->ator && b->ator->big_block_threshold < 2) {
		orvoi_buf_free(b);
		return;
	}

	orvoi_chunk *first = first_chunk(b->chunk);
	for (orvoi_chunk *c = first; c; c = c->next) {
		c->pushed_pos = 0;
		c->padding_pos = 0;
	}
	b->chunk = first;
	b->pos = 0;
	b->size = first ? first->size : 0;
	b->num_items = 0;
	b->bytes_before = 0;

	size_t index = 0;
	orvoi_chunk *c = b->big_chunks;
	orvoi_chunk *last_kept = nullptr;
	while (c) {
		orvoi_chunk *next = c->next;
		if (index < kept_big_chunks) {
			c->pushed_pos = 0;
			last_kept = c;
		} else {
			release_chunk(b, c);
		}
		c = next;
		index++;
	}
	if (last_kept) last_kept->next = nullptr;
}

void orvoi_buf_free_unused(orvoi_buf *b)
{
	orvoi_assert(!b->unordered);
	orvoi_chunk *chunk = b->chunk;
	if (!chunk) return;

	orvoi_chunk *next = chunk->next;
	while (next) {
		orvoi_chunk *after = next->next;
		release_chunk(b, next);
		next = after;
	}
	chunk->next = nullptr;

	// An empty current chunk goes too, and so does every empty chunk before
	// it, until one holds data.
	while (chunk && b->pos == 0) {
		orvoi_chunk *prev = chunk->prev;
		release_chunk(b, chunk);
		chunk = prev;
		if (chunk) {
			chunk->next = nullptr;
			b->pos = chunk->pushed_pos;
			b->bytes_before -= chunk->pushed_pos;
			b->size = chunk->size;
		}
	}
	b->chunk = chunk;
	if (!chunk) {
		b->pos = 0;
		b->size = 0;
		b->bytes_before = 0;
	}
}

void orvoi_buf_free(orvoi_buf *b)
{
	orvoi_chunk *lists[2] = {first_chunk(b->chunk), b->big_chunks};
	for (orvoi_chunk *c : lists) {
		while (c) {
			orvoi_chunk *next = c->next;
			release_chunk(b, c);
			c = next;
		}
	}
	b->chunk = nullptr;
	b->big_chunks = nullptr;
	b->pos = 0;
	b->size = 0;
	b->num_items = 0;
	b->bytes_before = 0;
}

// -- Growable arrays -------------------------------------------------------------

// Growable arrays use big blocks early only with the default backend, and
// not under a byte limit, where the room would count against the caller's
// budget.
static bool prefers_big_blocks(const orvoi_allocator *ator)
{
	const orvo_allocator_settings &s = ator->settings;
	return !s.allocate && !s.reallocate && ator->max_size == SIZE_MAX;
}

bool orvoi_growable_grow(orvoi_growable *g, size_t bytes)
{
	size_t header = sizeof(orvoi_chunk);
	if (bytes > SIZE_MAX / 4 - g->size) {
		orvoi_fail_error(g->ator->error, "$Out of memory");
		return false;
	}
	size_t needed = g->size + bytes;
	size_t capacity = g->capacity > 0 ? g->capacity : first_chunk_size - header;
	while (capacity < needed) capacity *= 2;
	// An array past 64 KiB is likely to become a large one: it moves to a
	// big block at once, so that its pages are huge ones from the start and
	// its later growth remaps rather than copies.
	if (prefers_big_blocks(g->ator) && capacity > ((size_t)64 << 10) && header + capacity < orvoi_big_block_min_size) {
		capacity = orvoi_big_block_min_size - header;
	}
	capacity = align_up(capacity, 16);

	orvoi_chunk *old_chunk = g->data ? (orvoi_chunk *)(void *)g->data - 1 : nullptr;
	size_t old_total = old_chunk ? header + g->capacity : 0;
	// Doubling keeps the number of moves logarithmic; big blocks are
	// remapped rather than copied when they move.
	void *block = orvoi_realloc_size(g->ator, 1, old_chunk, old_total, header + capacity);
	if (!block) return false;
	g->data = chunk_data((orvoi_chunk *)block);
	g->capacity = capacity;
	return true;
}

void *orvoi_growable_give(orvoi_growable *g, orvoi_buf *b)
{
	orvoi_assert(!b->unordered && b->ator == g->ator);
	if (g->size == 0) {
		orvoi_growable_free(g);
		return (void *)orvoi_zero_size_buffer;
	}
	size_t header = sizeof(orvoi_chunk);
	size_t used = align_up(g->size, 16);
	// A big block cut below the big-block size would be copied to the heap:
	// it keeps that size instead.
	if (prefers_big_blocks(g->ator) && header + g->capacity >= orvoi_big_block_min_size &&
	    header + used < orvoi_big_block_min_size) {
		used = orvoi_big_block_min_size - header;
	}
	orvoi_chunk *chunk = (orvoi_chunk *)(void *)g->data - 1;
	if (used < g->capacity) {
		// Cutting a big block unmaps its unused tail; it does not move.
		chunk = (orvoi_chunk *)orvoi_realloc_size(g->ator, 1, chunk, header + g->capacity, header + used);
		if (!chunk) {
			orvoi_growable_free(g);
			return nullptr;
		}
		g->capacity = used;
	}

	// A full chunk just before the current one: pushes go on in the
	// current chunk, and the buffer frees it with the rest.
	memset(chunk, 0, header);
	chunk->magic = chunk_magic;
	chunk->size = g->capacity;
	chunk->pushed_pos = g->size;
	chunk->next_size = header + g->capacity;
	orvoi_chunk *current = b->chunk;
	if (!current) {
		chunk->root = chunk;
		b->chunk = chunk;
		b->pos = g->size;
		b->size = g->capacity;
	} else {
		chunk->next = current;
		chunk->prev = current->prev;
		if (current->prev) {
			current->prev->next = chunk;
			chunk->root = current->root;
		} else {
			for (orvoi_chunk *c = chunk; c; c = c->next) c->root = chunk;
		}
		current->prev = chunk;
		b->bytes_before += g->size;
	}
	void *items = chunk_data(chunk);
	g->data = nullptr;
	g->size = 0;
	g->capacity = 0;
	return items;
}

void orvoi_growable_free(orvoi_growable *g)
{
	if (g->data) {
		orvoi_chunk *chunk = (orvoi_chunk *)(void *)g->data - 1;
		orvoi_free_size(g->ator, 1, chunk, sizeof(orvoi_chunk) + g->capacity);
	}
	g->data = nullptr;
	g->size = 0;
	g->capacity = 0;
}
