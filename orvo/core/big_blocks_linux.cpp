// Big blocks on Linux: private anonymous mappings of their own, starting on
// a huge page boundary and marked for huge pages (which the system honours in
// its "madvise" mode too), grown and shrunk in place or moved by mremap
// without copying.

#if defined(__linux__)

#include "orvo/core/big_blocks.h"

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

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

} // namespace

void *orvoi_big_block_alloc(size_t size)
{
	size_t map_size;
	if (!mapping_size(size, &map_size)) return nullptr;

	// Over-map by one huge page and cut the ends so the block starts on a
	// huge page boundary; only aligned whole huge pages can be huge.
	size_t over_size = map_size + huge_page;
	void *raw = mmap(nullptr, over_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (raw == MAP_FAILED) return nullptr;
	uintptr_t start = (uintptr_t)raw;
	uintptr_t aligned = (start + huge_page - 1) & ~(uintptr_t)(huge_page - 1);
	size_t head = aligned - start;
	size_t tail = over_size - head - map_size;
	if (head) munmap(raw, head);
	if (tail) munmap((void *)(aligned + map_size), tail);

	advise_huge((void *)aligned, map_size);
	return (void *)aligned;
}

void *orvoi_big_block_realloc(void *block, size_t old_size, size_t new_size)
{
	size_t old_map, new_map;
	if (!mapping_size(old_size, &old_map) || !mapping_size(new_size, &new_map)) return nullptr;
	if (old_map == new_map) return block;

	void *moved = mremap(block, old_map, new_map, MREMAP_MAYMOVE);
	if (moved == MAP_FAILED) return nullptr;
	// A moved or extended mapping may not carry the advice along.
	if (new_map > old_map) advise_huge(moved, new_map);
	return moved;
}

void orvoi_big_block_free(void *block, size_t size)
{
	size_t map_size;
	if (!mapping_size(size, &map_size)) return;
	munmap(block, map_size);
}

#endif
