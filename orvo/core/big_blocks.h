#pragma once
// Large blocks of the default allocation backend (used when the caller gives
// no allocation callbacks). Big arrays are written once from start to end
// right after they are allocated, so on fresh memory the page faults cost
// more than the writing itself; where the system can, these blocks are
// mapped on their own and asked to use huge pages, which cuts the faults by
// a factor of several hundred. Everywhere else they are plain heap blocks.

#include <stddef.h>

// Blocks of at least this many bytes go through the functions below.
constexpr size_t orvoi_big_block_min_size = (size_t)4 << 20;

// Each returns nullptr on failure. `size`, `old_size` and `new_size` are the
// exact byte counts the caller holds; `orvoi_big_block_realloc` keeps the
// old block intact when it fails.
void *orvoi_big_block_alloc(size_t size);
void *orvoi_big_block_realloc(void *block, size_t old_size, size_t new_size);
void orvoi_big_block_free(void *block, size_t size);
