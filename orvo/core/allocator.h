// Counted allocators: every byte the library takes goes through one, so
// that a load's memory is limited, counted and can be made to fail on
// purpose.
#pragma once

#include "orvo/core/assert_format_panic.h"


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
