// Big blocks on systems without a mapping backend: the standard heap.

#if !defined(__linux__)

#include "orvo/core/big_blocks.h"

#include <stdlib.h>

void *orvoi_big_block_alloc(size_t size) { return malloc(size); }

void *orvoi_big_block_realloc(void *block, size_t, size_t new_size) { return realloc(block, new_size); }

void orvoi_big_block_free(void *block, size_t) { free(block); }

#endif
