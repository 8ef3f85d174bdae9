// Counted allocators: every byte a load uses passes through here, so that
// the caller's byte and call limits hold and a failure always names the
// allocator that ran out. This is the one place of the library that may
// touch the standard heap, and only when the caller supplied no callbacks.

#include "orvo/core/big_blocks.h"
#include "orvo/core/allocator.h"
#include "orvo/core/error.h"

#include <stdlib.h>

// Aligned generously so that a zero-item list of any element type can point
// here without breaking alignment rules.
alignas(64) const char orvoi_zero_size_buffer[64] = {0};

namespace {

constexpr size_t default_big_block_threshold = 1048576;
constexpr size_t default_block_size_cap = 16777216;
// Requests of 2^63 bytes or more are refused outright: no allocator can
// satisfy them and the arithmetic of the buffers stays overflow-free below.
constexpr size_t max_request = (size_t)1 << 63;

// size * count, or false when it does not fit in 64 bits.
bool checked_total(size_t size, size_t count, size_t *total)
{
	if (count != 0 && size > SIZE_MAX / count) return false;
	*total = size * count;
	return true;
}

// The alignment the heap owes a block of `total` bytes: the largest power of
// two dividing it, at most 8.
size_t required_alignment(size_t total)
{
	size_t align = total & (~total + 1);
	return align < 8 ? align : 8;
}

// A record holds a named reason once its message pointer is set.
bool has_message(const orvo_error *error) { return error->message.data != nullptr; }

// Names the allocator in the detail, but only when this failure becomes the
// reported one: an earlier named reason keeps its own detail.
void fail_named(orvoi_allocator *ator, const char *message)
{
	if (!ator->error) return;
	if (!has_message(ator->error)) orvoi_format_error_detail(ator->error, "%s", ator->name);
	orvoi_fail_error(ator->error, message);
}

// A request whose size cannot even be expressed (or that no allocator could
// satisfy) is out of memory before anything is asked for; the detail says
// how much was wanted, which points at the damaged count behind it.
void fail_oversized(orvoi_allocator *ator, size_t size, size_t count)
{
	if (!ator->error) return;
	orvoi_fail_error_detail(ator->error, "$Out of memory", "%s: %zu items of %zu bytes", ator->name, count, size);
}

// Counts one allocation call against the limits. `total` is the size of the
// block the caller will hold afterwards while `current_size` still counts
// any block it replaces.
bool admit(orvoi_allocator *ator, size_t total)
{
	if (total >= ator->max_size - ator->current_size) {
		fail_named(ator, "$Memory limit exceeded");
		return false;
	}
	if (ator->num_allocs >= ator->max_allocs) {
		fail_named(ator, "$Allocation limit exceeded");
		return false;
	}
	ator->num_allocs++;
	return true;
}

// The default backend, used when the caller gave no callbacks: the heap for
// ordinary blocks, big blocks of their own for large ones. A block's size
// alone says which kind it is, so a resize across the boundary moves it.
//
// Fresh memory costs a page fault and a cleared page for every page touched,
// which for big blocks is more than the work done in them. An allocator
// that keeps spares hands freed big blocks out again, resized to the new
// request (in place, or moved without copying), so that temporary arrays
// made anew for every mesh reuse the pages of the previous mesh's.
constexpr size_t max_spare_blocks = sizeof(orvoi_allocator::spare_blocks) / sizeof(void *);
constexpr size_t max_spare_bytes = (size_t)64 << 20;

void *reuse_spare(orvoi_allocator *ator, size_t total)
{
	if (ator->num_spare_blocks == 0) return nullptr;
	// The smallest spare that is large enough, or else the largest.
	size_t best = 0;
	for (size_t i = 1; i < ator->num_spare_blocks; i++) {
		size_t s = ator->spare_sizes[i], b = ator->spare_sizes[best];
		bool fits = s >= total, best_fits = b >= total;
		if ((fits && (!best_fits || s < b)) || (!fits && !best_fits && s > b)) best = i;
	}
	void *block = ator->spare_blocks[best];
	size_t size = ator->spare_sizes[best];
	ator->num_spare_blocks--;
	ator->spare_blocks[best] = ator->spare_blocks[ator->num_spare_blocks];
	ator->spare_sizes[best] = ator->spare_sizes[ator->num_spare_blocks];
	ator->spare_bytes -= size;

	void *resized = orvoi_big_block_realloc(block, size, total);
	if (!resized) orvoi_big_block_free(block, size);
	return resized;
}

bool keep_spare(orvoi_allocator *ator, void *block, size_t total)
{
	if (!ator->keep_spare_blocks || ator->num_spare_blocks >= max_spare_blocks) return false;
	if (total > max_spare_bytes - ator->spare_bytes) return false;
	ator->spare_blocks[ator->num_spare_blocks] = block;
	ator->spare_sizes[ator->num_spare_blocks] = total;
	ator->num_spare_blocks++;
	ator->spare_bytes += total;
	return true;
}

void *default_alloc(orvoi_allocator *ator, size_t total)
{
	if (total < orvoi_big_block_min_size) return malloc(total);
	void *block = reuse_spare(ator, total);
	return block ? block : orvoi_big_block_alloc(total);
}

void default_free(orvoi_allocator *ator, void *block, size_t total)
{
	if (total < orvoi_big_block_min_size) {
		free(block);
	} else if (!keep_spare(ator, block, total)) {
		orvoi_big_block_free(block, total);
	}
}

void *default_realloc(orvoi_allocator *ator, void *block, size_t old_total, size_t new_total)
{
	bool old_big = old_total >= orvoi_big_block_min_size;
	bool new_big = new_total >= orvoi_big_block_min_size;
	if (old_big && new_big) return orvoi_big_block_realloc(block, old_total, new_total);
	if (!old_big && !new_big) return realloc(block, new_total);
	// The old block goes only once the copy exists, so a failure leaves it
	// intact.
	void *moved = default_alloc(ator, new_total);
	if (!moved) return nullptr;
	memcpy(moved, block, old_total < new_total ? old_total : new_total);
	default_free(ator, block, old_total);
	return moved;
}

void check_alignment(const void *block, size_t total)
{
	// A misaligned block means the caller's allocate function is broken.
	orvoi_assert(((uintptr_t)block & (required_alignment(total) - 1)) == 0);
}

} // namespace

void orvoi_init_allocator(orvoi_allocator *ator, orvo_error *error, const orvo_allocator_settings *settings,
                          const char *name)
{
	memset(ator, 0, sizeof(orvoi_allocator));
	if (settings) ator->settings = *settings;
	ator->error = error;
	ator->name = name;
	ator->max_size = ator->settings.byte_limit ? ator->settings.byte_limit : SIZE_MAX;
	ator->max_allocs = ator->settings.call_limit ? ator->settings.call_limit : SIZE_MAX;
	ator->big_block_threshold =
	    ator->settings.big_block_threshold ? ator->settings.big_block_threshold : default_big_block_threshold;
	ator->block_size_cap = ator->settings.block_size_cap ? ator->settings.block_size_cap : default_block_size_cap;
}

void *orvoi_alloc_size(orvoi_allocator *ator, size_t size, size_t count)
{
	if (count == 0) return (void *)orvoi_zero_size_buffer;

	size_t total;
	if (!checked_total(size, count, &total) || total >= max_request) {
		fail_oversized(ator, size, count);
		return nullptr;
	}
	if (!admit(ator, total)) return nullptr;

	const orvo_allocator_settings &s = ator->settings;
	void *block;
	if (s.allocate) {
		block = s.allocate(s.user, total);
	} else if (s.reallocate) {
		block = s.reallocate(s.user, nullptr, 0, total);
	} else {
		block = default_alloc(ator, total);
	}
	if (!block) {
		fail_named(ator, "$Out of memory");
		return nullptr;
	}
	check_alignment(block, total);
	ator->current_size += total;
	return block;
}

void *orvoi_realloc_size(orvoi_allocator *ator, size_t size, void *old_block, size_t old_count, size_t new_count)
{
	if (old_count == 0) return orvoi_alloc_size(ator, size, new_count);
	if (new_count == 0) {
		orvoi_free_size(ator, size, old_block, old_count);
		return (void *)orvoi_zero_size_buffer;
	}

	size_t old_total = size * old_count;
	orvoi_assert(old_total <= ator->current_size);

	size_t new_total;
	if (!checked_total(size, new_count, &new_total) || new_total >= max_request) {
		fail_oversized(ator, size, new_count);
		return nullptr;
	}
	if (!admit(ator, new_total)) return nullptr;

	const orvo_allocator_settings &s = ator->settings;
	void *block;
	if (s.reallocate) {
		block = s.reallocate(s.user, old_block, old_total, new_total);
	} else if (s.allocate) {
		// Without a reallocate callback the move is done here; the old block
		// goes back only once the copy exists, so a failure leaves it intact.
		block = s.allocate(s.user, new_total);
		if (block) {
			memcpy(block, old_block, old_total < new_total ? old_total : new_total);
			if (s.release) s.release(s.user, old_block, old_total);
		}
	} else {
		block = default_realloc(ator, old_block, old_total, new_total);
	}
	if (!block) {
		fail_named(ator, "$Out of memory");
		return nullptr;
	}
	check_alignment(block, new_total);
	ator->current_size = ator->current_size - old_total + new_total;
	return block;
}

static bool orvoi_does_overflow(size_t total, size_t size, size_t count)
{
	return count != 0 && total / count != size;
}

void orvoi_free_size(orvoi_allocator *ator, size_t size, void *ptr, size_t n)
{
	if (n == 0) return;
	orvoi_assert(ptr);
	size_t total = size * n;
	orvoi_assert(!orvoi_does_overflow(total, size, n));
	orvoi_assert(total <= ator->current_size);
	ator->current_size -= total;

	const orvo_allocator_settings &s = ator->settings;
	if (s.release) {
		s.release(s.user, ptr, total);
	} else if (s.reallocate) {
		s.reallocate(s.user, ptr, total, 0);
	} else if (!s.allocate) {
		default_free(ator, ptr, total);
	}
	// With only `allocate` given the caller manages the memory itself (an
	// arena, say) and nothing is handed back.
}

void orvoi_retire_allocator(orvoi_allocator *ator)
{
	orvoi_assert(ator->current_size == 0);
	for (size_t i = 0; i < ator->num_spare_blocks; i++) {
		orvoi_big_block_free(ator->spare_blocks[i], ator->spare_sizes[i]);
	}
	ator->num_spare_blocks = 0;
	ator->spare_bytes = 0;
	if (ator->settings.release_allocator) ator->settings.release_allocator(ator->settings.user);
}

bool orvoi_grow_array_size(orvoi_allocator *ator, size_t size, void **array, size_t *capacity, size_t needed)
{
	if (*capacity >= needed) return true;
	size_t grown = *capacity <= SIZE_MAX / 2 ? *capacity * 2 : SIZE_MAX;
	size_t new_capacity = needed > grown ? needed : grown;
	void *block = orvoi_realloc_size(ator, size, *array, *capacity, new_capacity);
	if (!block) return false;
	*array = block;
	*capacity = new_capacity;
	return true;
}
