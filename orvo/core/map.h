// The hash map of the library, on a counted allocator.
#pragma once

#include "orvo/core/buffer.h"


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
