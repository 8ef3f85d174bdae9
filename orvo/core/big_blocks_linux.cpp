// Big blocks on Linux: private anonymous mappings of their own, starting on
// a huge page boundary and marked for huge pages (which the system honours in
// its "madvise" mode too), grown and shrunk in place or moved by mremap
// without copying.

#if defined(__linux__)

#include "orvo/core/big_blocks.h"

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ORVOI_BIG_BLOCKS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVOI_BIG_BLOCKS_ASAN 1
#endif
#endif
#if ORVOI_BIG_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The huge page size of x86-64 and of most arm64 systems; elsewhere it is
// merely an alignment that costs nothing.
constexpr size_t huge_page = (size_t)2 << 20;

size_t page_size()
{
	static const size_t size = [] {
		long p = sysconf(_SC_PAGESIZE);
		return p > 0 ? (size_t)p : (size_t)4096;
	}();
	return size;
}

// Mappings end at the page after the block: the part past the last whole
// huge page gets small pages, so a block costs no more memory than its
// bytes do.
bool mapping_size(size_t size, size_t *out)
{
	size_t page = page_size();
	if (size > SIZE_MAX - huge_page) return false;
	*out = (size + page - 1) & ~(page - 1);
	return true;
}

// The address sanitizer knows nothing of these mappings: the bytes between
// the end of a block and the end of its last page are marked so that an
// overrun there is caught as on the heap, and everything is unmarked again
// before it is unmapped, since a later mapping may land on the same place.
void mark_tail(void *block, size_t size, size_t map_size)
{
#if ORVOI_BIG_BLOCKS_ASAN
	ASAN_UNPOISON_MEMORY_REGION(block, size);
	ASAN_POISON_MEMORY_REGION((char *)block + size, map_size - size);
#else
	(void)block;
	(void)size;
	(void)map_size;
#endif
}

void unmark(void *block, size_t map_size)
{
#if ORVOI_BIG_BLOCKS_ASAN
	ASAN_UNPOISON_MEMORY_REGION(block, map_size);
#else
	(void)block;
	(void)map_size;
#endif
}

void advise_huge(void *block, size_t size)
{
#if defined(MADV_HUGEPAGE)
	// Only advice: without huge pages the block still works.
	madvise(block, size, MADV_HUGEPAGE);
#else
	(void)block;
	(void)size;
#endif
}

// A fresh mapping of `map_size` bytes starting on a huge page boundary, or
// null: over-mapped by one huge page, with the ends cut off. Only aligned
// whole huge pages can be huge.
void *map_aligned(size_t map_size)
{
	size_t over_size = map_size + huge_page;
	void *raw = mmap(nullptr, over_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (raw == MAP_FAILED) return nullptr;
	uintptr_t start = (uintptr_t)raw;
	uintptr_t aligned = (start + huge_page - 1) & ~(uintptr_t)(huge_page - 1);
	size_t head = aligned - start;
	size_t tail = over_size - head - map_size;
	if (head) munmap(raw, head);
	if (tail) munmap((void *)(aligned + map_size), tail);
	return (void *)aligned;
}

} // namespace

void *orvoi_big_block_alloc(size_t size)
{
	size_t map_size;
	if (!mapping_size(size, &map_size)) return nullptr;
	void *aligned = map_aligned(map_size);
	if (!aligned) return nullptr;

	advise_huge((void *)aligned, map_size);
	mark_tail((void *)aligned, size, map_size);
	return (void *)aligned;
}

void *orvoi_big_block_realloc(void *block, size_t old_size, size_t new_size)
{
	size_t old_map, new_map;
	if (!mapping_size(old_size, &old_map) || !mapping_size(new_size, &new_map)) return nullptr;
	if (old_map == new_map) {
		mark_tail(block, new_size, new_map);
		return block;
	}

	// Unmarked first: the old place may be given up.
	unmark(block, old_map);
	void *moved = mremap(block, old_map, new_map, 0);
	if (moved == MAP_FAILED && new_map > old_map) {
		// No room to grow in place: move the pages (without copying) to a
		// place that starts on a huge page boundary, as a new block would.
		// Where the system picks the place, blocks that grow side by side
		// end up misaligned and every later page is a small one.
		void *target = map_aligned(new_map);
		if (target) {
			moved = mremap(block, old_map, new_map, MREMAP_MAYMOVE | MREMAP_FIXED, target);
			if (moved == MAP_FAILED) munmap(target, new_map);
		}
	}
	if (moved == MAP_FAILED) moved = mremap(block, old_map, new_map, MREMAP_MAYMOVE);
	if (moved == MAP_FAILED) {
		mark_tail(block, old_size, old_map);
		return nullptr;
	}
	// A moved or extended mapping may not carry the advice along.
	if (new_map > old_map) advise_huge(moved, new_map);
	mark_tail(moved, new_size, new_map);
	return moved;
}

void orvoi_big_block_free(void *block, size_t size)
{
	size_t map_size;
	if (!mapping_size(size, &map_size)) return;
	unmark(block, map_size);
	munmap(block, map_size);
}

#endif
