// The hash map behind every lookup table of a load: Robin Hood open
// addressing over 64-bit slots, with the items themselves kept densely in
// insertion order. A slot holds the item's index in its high half and, in
// its low half, the hash bits above the slot mask plus the probe distance,
// so most mismatches are rejected without touching the item. A key whose
// probe distance would pass 32 (a flood of equal or colliding hashes) moves
// to an AA tree ordered by the map's comparison, which keeps the worst case
// logarithmic instead of linear.

#include "orvo/core/map.h"
#include "orvo/core/error.h"


struct orvoi_aa_node {
	orvoi_aa_node *left;
	orvoi_aa_node *right;
	uint32_t level;
	uint32_t index;
};
static_assert(sizeof(orvoi_aa_node) == 24, "tree nodes are three words");

namespace {

constexpr uint32_t max_probe_distance = 32;
constexpr size_t min_slot_count = 64;

char *item_at(orvoi_map *map, size_t size, uint32_t index) { return (char *)map->items + (size_t)index * size; }

// ---- Overflow tree -------------------------------------------------------

orvoi_aa_node *aa_skew(orvoi_aa_node *node)
{
	if (node->left && node->left->level == node->level) {
		orvoi_aa_node *left = node->left;
		node->left = left->right;
		left->right = node;
		return left;
	}
	return node;
}

orvoi_aa_node *aa_split(orvoi_aa_node *node)
{
	if (node->right && node->right->right && node->right->right->level == node->level) {
		orvoi_aa_node *right = node->right;
		node->right = right->left;
		right->left = node;
		right->level++;
		return right;
	}
	return node;
}

orvoi_aa_node *aa_insert(orvoi_map *map, size_t size, orvoi_aa_node *root, orvoi_aa_node *node, const void *key)
{
	if (!root) return node;
	int cmp = map->cmp_fn(map->cmp_user, key, item_at(map, size, root->index));
	if (cmp < 0) {
		root->left = aa_insert(map, size, root->left, node, key);
	} else {
		root->right = aa_insert(map, size, root->right, node, key);
	}
	return aa_split(aa_skew(root));
}

bool tree_insert(orvoi_map *map, size_t size, uint32_t index, const void *key)
{
	orvoi_aa_node *node = orvoi_push_zero<orvoi_aa_node>(&map->tree_buf, 1);
	if (!node) return false;
	node->level = 1;
	node->index = index;
	map->root = aa_insert(map, size, map->root, node, key);
	return true;
}

void *tree_find(orvoi_map *map, size_t size, const void *key)
{
	orvoi_aa_node *node = map->root;
	while (node) {
		void *item = item_at(map, size, node->index);
		int cmp = map->cmp_fn(map->cmp_user, key, item);
		if (cmp == 0) return item;
		node = cmp < 0 ? node->left : node->right;
	}
	return nullptr;
}

// ---- Slots ---------------------------------------------------------------

// Places `value` (index and high hash bits, no distance) starting from its
// home slot. The value still carried when the distance would pass the limit
// goes to the tree: that is the new item itself (compared by `new_key`) or a
// displaced one, which is compared by its own item, since items start with
// their key.
bool insert_slot(orvoi_map *map, size_t size, uint64_t value, uint32_t home, uint32_t new_index,
                 const void *new_key)
{
	uint32_t mask = map->mask;
	uint32_t pos = home & mask;
	uint32_t dist = 1;
	for (;;) {
		if (dist > max_probe_distance) {
			uint32_t index = (uint32_t)(value >> 32);
			const void *key = index == new_index && new_key ? new_key : item_at(map, size, index);
			return tree_insert(map, size, index, key);
		}
		uint64_t slot = map->slots[pos];
		if (slot == 0) {
			map->slots[pos] = value + dist;
			return true;
		}
		uint32_t slot_dist = (uint32_t)slot & mask;
		if (slot_dist < dist) {
			map->slots[pos] = value + dist;
			value = slot - slot_dist;
			dist = slot_dist;
		}
		pos = (pos + 1) & mask;
		dist++;
	}
}

size_t capacity_for_slots(size_t slots) { return slots * 7 / 10; }

} // namespace

void orvoi_map_init(orvoi_map *map, orvoi_allocator *ator, orvoi_map_cmp_fn *cmp_fn, void *cmp_user)
{
	memset(map, 0, sizeof(orvoi_map));
	map->ator = ator;
	map->tree_buf.ator = ator;
	map->tree_buf.unordered = true;
	map->cmp_fn = cmp_fn;
	map->cmp_user = cmp_user;
}

void orvoi_map_free(orvoi_map *map)
{
	if (map->alloc_size > 0) orvoi_free_size(map->ator, 1, map->slots, map->alloc_size);
	orvoi_buf_free(&map->tree_buf);
	map->items = nullptr;
	map->slots = nullptr;
	map->mask = 0;
	map->capacity = 0;
	map->size = 0;
	map->alloc_size = 0;
	map->root = nullptr;
}

bool orvoi_map_grow_size(orvoi_map *map, size_t size, size_t min_capacity)
{
	size_t old_slots = map->slots ? (size_t)map->mask + 1 : 0;
	size_t needed = (size_t)map->capacity + 1;
	if (min_capacity > needed) needed = min_capacity;
	if (old_slots > 0 && capacity_for_slots(old_slots) >= needed) return true;
	if (map->capacity >= min_capacity && map->size < map->capacity) return true;

	size_t slots = old_slots > min_slot_count ? old_slots : min_slot_count;
	while (capacity_for_slots(slots) < needed) {
		// Item indices and the slot mask are 32-bit.
		if (slots >= ((size_t)1 << 32)) return orvoi_fail_error(map->ator->error, "$Too many map entries");
		slots *= 2;
	}
	size_t capacity = capacity_for_slots(slots);
	if (slots > ((size_t)1 << 32) || capacity > UINT32_MAX) return orvoi_fail_error(map->ator->error, "$Too many map entries");

	// Slots first, then the items, in one block. The item area is padded to
	// a multiple of 8 so that the block size asks the allocator for 8-byte
	// alignment, which the slots need.
	if (size != 0 && capacity > (SIZE_MAX - slots * 8 - 7) / size) return orvoi_fail_error(map->ator->error, "$Too many map entries");
	size_t alloc_size = (slots * 8 + capacity * size + 7) & ~(size_t)7;
	char *block = (char *)orvoi_alloc_size(map->ator, 1, alloc_size);
	if (!block) return false;

	uint64_t *new_slots = (uint64_t *)block;
	void *new_items = block + slots * 8;
	memset(new_slots, 0, slots * 8);
	if (map->size > 0) memcpy(new_items, map->items, (size_t)map->size * size);

	uint64_t *old_slot_array = map->slots;
	uint32_t old_mask = map->mask;
	size_t old_alloc_size = map->alloc_size;

	map->slots = new_slots;
	map->items = new_items;
	map->mask = (uint32_t)(slots - 1);
	map->capacity = (uint32_t)capacity;
	map->alloc_size = alloc_size;

	// The old slot's position gives back the low hash bits that the stored
	// value leaves out: home = position - (distance - 1).
	for (size_t i = 0; i < old_slots; i++) {
		uint64_t slot = old_slot_array[i];
		if (slot == 0) continue;
		uint32_t dist = (uint32_t)slot & old_mask;
		uint32_t home = (uint32_t)(i - (dist - 1)) & old_mask;
		uint32_t hash = ((uint32_t)slot & ~old_mask) | home;
		uint64_t value = (slot & ~(uint64_t)UINT32_MAX) | (hash & ~map->mask);
		if (!insert_slot(map, size, value, hash, UINT32_MAX, nullptr)) {
			// Only the tree can fail here; the old block is still released
			// below so that nothing leaks, and the load fails.
			if (old_alloc_size > 0) orvoi_free_size(map->ator, 1, old_slot_array, old_alloc_size);
			return false;
		}
	}

	if (old_alloc_size > 0) orvoi_free_size(map->ator, 1, old_slot_array, old_alloc_size);
	return true;
}

void *orvoi_map_find_size(orvoi_map *map, size_t size, uint32_t hash, const void *key)
{
	if (map->size == 0) return nullptr;
	uint32_t mask = map->mask;
	uint32_t scan = hash & ~mask;
	uint32_t pos = hash & mask;
	for (uint32_t n = 0;; n++) {
		uint64_t slot = map->slots[pos];
		if (slot == 0) break;
		if ((uint32_t)slot == scan + n + 1) {
			void *item = item_at(map, size, (uint32_t)(slot >> 32));
			if (map->cmp_fn(map->cmp_user, key, item) == 0) return item;
		}
		if (((uint32_t)slot & mask) < n + 1) break;
		pos = (pos + 1) & mask;
	}
	return map->root ? tree_find(map, size, key) : nullptr;
}

void *orvoi_map_insert_size(orvoi_map *map, size_t size, uint32_t hash, const void *key)
{
	if (map->size >= map->capacity) {
		if (!orvoi_map_grow_size(map, size, 64)) return nullptr;
	}
	uint32_t index = map->size;
	uint64_t value = ((uint64_t)index << 32) | (hash & ~map->mask);
	if (!insert_slot(map, size, value, hash, index, key)) return nullptr;
	map->size++;
	return item_at(map, size, index);
}

// ---- Hashes --------------------------------------------------------------

static uint32_t rotl32(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

static uint32_t read_u32_le(const char *p)
{
	const unsigned char *b = (const unsigned char *)p;
	return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

uint32_t orvoi_hash_string(const char *data, size_t length)
{
	constexpr uint32_t k = 0x9E3779B9u;
	uint32_t h;
	if (length < 4) {
		uint32_t c = 0;
		for (size_t i = 0; i < length; i++) c |= (uint32_t)(unsigned char)data[i] << (i * 8);
		h = (c ^ rotl32((uint32_t)length, 5)) * k;
	} else {
		h = (uint32_t)length;
		size_t end = length & ~(size_t)3;
		for (size_t i = 0; i < end; i += 4) h = (rotl32(h, 5) ^ read_u32_le(data + i)) * k;
		h = (rotl32(h, 5) ^ read_u32_le(data + length - 4)) * k;
	}
	h = (h ^ (h >> 16)) * 0x7FEB352Du;
	h = h ^ (h >> 15);
	return h;
}

uint32_t orvoi_hash_uint64(uint64_t x)
{
	x ^= x >> 32;
	x *= 0xD6E8FEB86659FD93ull;
	x ^= x >> 32;
	x *= 0xD6E8FEB86659FD93ull;
	x ^= x >> 32;
	return (uint32_t)x;
}

// ---- Comparisons ---------------------------------------------------------

int orvoi_map_cmp_string(void *, const void *key, const void *item)
{
	const orvo_string *a = (const orvo_string *)key;
	const orvo_string *b = (const orvo_string *)item;
	size_t len = a->length < b->length ? a->length : b->length;
	int cmp = len > 0 ? memcmp(a->data, b->data, len) : 0;
	if (cmp != 0) return cmp;
	if (a->length != b->length) return a->length < b->length ? -1 : 1;
	return 0;
}

template <typename T> static int cmp_value(const void *key, const void *item)
{
	T a, b;
	memcpy(&a, key, sizeof(T));
	memcpy(&b, item, sizeof(T));
	if (a != b) return a < b ? -1 : 1;
	return 0;
}

int orvoi_map_cmp_ptr(void *, const void *key, const void *item) { return cmp_value<uintptr_t>(key, item); }
int orvoi_map_cmp_uint64(void *, const void *key, const void *item) { return cmp_value<uint64_t>(key, item); }
int orvoi_map_cmp_uintptr(void *, const void *key, const void *item) { return cmp_value<uintptr_t>(key, item); }
