// Large blocks of the default allocation backend: contents survive growth,
// shrinking and moves across the size boundary, the limits and counters
// behave exactly as for small blocks, and failures leave the old block.
#include <gtest/gtest.h>

#include "orvo/core/big_blocks.h"
#include "orvo/core/buffer.h"
#include "orvo/core/error.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace {

constexpr size_t MiB = (size_t)1 << 20;

// A byte pattern that differs from page to page and from block to block, so
// that a lost, shifted or zeroed page shows.
unsigned char pattern_byte(size_t i, unsigned seed) { return (unsigned char)((i * 131 + (i >> 12) * 7 + seed) & 0xFF); }

void fill(void *block, size_t size, unsigned seed)
{
	unsigned char *p = (unsigned char *)block;
	for (size_t i = 0; i < size; i++) p[i] = pattern_byte(i, seed);
}

// Index of the first byte that breaks the pattern, or SIZE_MAX.
size_t first_mismatch(const void *block, size_t size, unsigned seed)
{
	const unsigned char *p = (const unsigned char *)block;
	for (size_t i = 0; i < size; i++) {
		if (p[i] != pattern_byte(i, seed)) return i;
	}
	return SIZE_MAX;
}

std::string message_of(const orvo_error &error)
{
	return error.message.data ? std::string(error.message.data, error.message.length) : std::string();
}

TEST(BigBlocks, ResizesKeepTheContentsUpToTheSmallerSize)
{
	// Sizes off any page boundary, across several huge pages, and shrinking
	// within one mapping as well as to fewer pages.
	struct step {
		size_t size;
	};
	const step steps[] = {{5 * MiB + 3}, {5 * MiB + 100}, {23 * MiB + 17}, {9 * MiB + 1}, {4 * MiB}, {64 * MiB}};

	size_t size = steps[0].size;
	void *block = orvoi_big_block_alloc(size);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ((uintptr_t)block % 16, 0u);
	fill(block, size, 1);
	for (size_t k = 1; k < sizeof(steps) / sizeof(steps[0]); k++) {
		size_t new_size = steps[k].size;
		void *moved = orvoi_big_block_realloc(block, size, new_size);
		ASSERT_NE(moved, nullptr) << "step " << k;
		size_t kept = size < new_size ? size : new_size;
		EXPECT_EQ(first_mismatch(moved, kept, 1), SIZE_MAX) << "step " << k;
		// The whole new size is writable and the pattern is restored.
		fill(moved, new_size, 1);
		block = moved;
		size = new_size;
	}
	orvoi_big_block_free(block, size);
}

TEST(BigBlocks, SeparateBlocksDoNotOverlap)
{
	size_t a_size = 6 * MiB + 5, b_size = 4 * MiB + 9;
	void *a = orvoi_big_block_alloc(a_size);
	void *b = orvoi_big_block_alloc(b_size);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	fill(a, a_size, 2);
	fill(b, b_size, 3);
	EXPECT_EQ(first_mismatch(a, a_size, 2), SIZE_MAX);
	EXPECT_EQ(first_mismatch(b, b_size, 3), SIZE_MAX);
	orvoi_big_block_free(a, a_size);
	EXPECT_EQ(first_mismatch(b, b_size, 3), SIZE_MAX);
	orvoi_big_block_free(b, b_size);
}

TEST(BigBlocks, ImpossibleRequestsFailAndKeepTheOldBlock)
{
	size_t huge = (size_t)1 << 62; // beyond any address space
	EXPECT_EQ(orvoi_big_block_alloc(huge), nullptr);
	EXPECT_EQ(orvoi_big_block_alloc(SIZE_MAX - 100), nullptr);

	size_t size = 4 * MiB + 1;
	void *block = orvoi_big_block_alloc(size);
	ASSERT_NE(block, nullptr);
	fill(block, size, 4);
	EXPECT_EQ(orvoi_big_block_realloc(block, size, huge), nullptr);
	EXPECT_EQ(orvoi_big_block_realloc(block, size, SIZE_MAX - 100), nullptr);
	EXPECT_EQ(first_mismatch(block, size, 4), SIZE_MAX);
	orvoi_big_block_free(block, size);
}

// The counted allocator without callbacks: every move between heap and big
// blocks keeps the contents and the byte count.
TEST(BigBlocksDefaultBackend, ReallocAcrossTheBoundaryKeepsContentsAndCounts)
{
	orvo_error error = {};
	orvoi_allocator ator;
	orvoi_init_allocator(&ator, &error, nullptr, "temp");

	const size_t min = orvoi_big_block_min_size;
	// heap -> heap -> big -> big (grow) -> big (shrink) -> heap -> big
	const size_t sizes[] = {1000, min - 1, min, 3 * min + 77, min + 5, 4096, 2 * min};
	size_t size = sizes[0];
	unsigned char *block = orvoi_alloc<unsigned char>(&ator, size);
	ASSERT_NE(block, nullptr);
	fill(block, size, 5);
	for (size_t k = 1; k < sizeof(sizes) / sizeof(sizes[0]); k++) {
		size_t new_size = sizes[k];
		unsigned char *moved = orvoi_realloc(&ator, block, size, new_size);
		ASSERT_NE(moved, nullptr) << "step " << k;
		EXPECT_EQ(ator.current_size, new_size) << "step " << k;
		size_t kept = size < new_size ? size : new_size;
		EXPECT_EQ(first_mismatch(moved, kept, 5), SIZE_MAX) << "step " << k;
		fill(moved, new_size, 5);
		block = moved;
		size = new_size;
	}
	EXPECT_EQ(ator.num_allocs, sizeof(sizes) / sizeof(sizes[0]));

	// A big block freed next to a small one: both counted out exactly.
	unsigned char *small = orvoi_alloc<unsigned char>(&ator, 64);
	ASSERT_NE(small, nullptr);
	EXPECT_EQ(ator.current_size, size + 64);
	orvoi_free(&ator, block, size);
	EXPECT_EQ(ator.current_size, 64u);
	orvoi_free(&ator, small, 64);
	EXPECT_EQ(ator.current_size, 0u);
	EXPECT_EQ(message_of(error), "");
	orvoi_retire_allocator(&ator);
}

TEST(BigBlocksDefaultBackend, LimitsApplyToBigBlocksAsToSmallOnes)
{
	const size_t min = orvoi_big_block_min_size;
	struct limit_case {
		const char *name;
		size_t byte_limit;
		size_t call_limit;
		const char *message;
	};
	const limit_case cases[] = {
	    {"bytes", 3 * min, 0, "Memory limit exceeded"},
	    {"calls", 0, 2, "Allocation limit exceeded"},
	};
	for (const limit_case &c : cases) {
		SCOPED_TRACE(c.name);
		orvo_error error = {};
		orvo_allocator_settings s = {};
		s.byte_limit = c.byte_limit;
		s.call_limit = c.call_limit;
		orvoi_allocator ator;
		orvoi_init_allocator(&ator, &error, &s, "result");

		size_t size = 2 * min;
		unsigned char *block = orvoi_alloc<unsigned char>(&ator, size);
		ASSERT_NE(block, nullptr);
		fill(block, size, 6);
		// The call case spends its second and last call on a growth that
		// passes; the byte case has room for the block but not for a larger
		// copy while the old one still counts.
		if (c.call_limit) {
			unsigned char *grown = orvoi_realloc(&ator, block, size, size + min / 2);
			ASSERT_NE(grown, nullptr);
			EXPECT_EQ(first_mismatch(grown, size, 6), SIZE_MAX);
			block = grown;
			size += min / 2;
			fill(block, size, 6);
		}
		EXPECT_EQ(orvoi_realloc(&ator, block, size, size + min), nullptr);
		EXPECT_EQ(message_of(error), c.message);
		EXPECT_STREQ(error.detail, "result");
		EXPECT_EQ(ator.current_size, size);
		EXPECT_EQ(first_mismatch(block, size, 6), SIZE_MAX);
		orvoi_free(&ator, block, size);
		EXPECT_EQ(ator.current_size, 0u);
		orvoi_retire_allocator(&ator);
	}
}

TEST(BigBlocksDefaultBackend, FailedMappingIsOutOfMemoryAndKeepsTheOldBlock)
{
	orvo_error error = {};
	orvoi_allocator ator;
	orvoi_init_allocator(&ator, &error, nullptr, "temp");

	size_t huge = (size_t)1 << 62;
	EXPECT_EQ(orvoi_alloc_size(&ator, 1, huge), nullptr);
	EXPECT_EQ(message_of(error), "Out of memory");
	EXPECT_STREQ(error.detail, "temp");
	EXPECT_EQ(ator.current_size, 0u);

	// Both from a big block and from a heap block.
	const size_t starts[] = {orvoi_big_block_min_size + 3, 100};
	for (size_t size : starts) {
		SCOPED_TRACE(size);
		unsigned char *block = orvoi_alloc<unsigned char>(&ator, size);
		ASSERT_NE(block, nullptr);
		fill(block, size, 7);
		EXPECT_EQ(orvoi_realloc(&ator, block, size, huge), nullptr);
		EXPECT_EQ(ator.current_size, size);
		EXPECT_EQ(first_mismatch(block, size, 7), SIZE_MAX);
		orvoi_free(&ator, block, size);
	}
	EXPECT_EQ(ator.current_size, 0u);
	orvoi_retire_allocator(&ator);
}

} // namespace

namespace {

// An allocator without callbacks that keeps freed big blocks for reuse.
struct SpareAllocator {
	orvo_error error = {};
	orvoi_allocator ator;
	explicit SpareAllocator(size_t byte_limit = 0)
	{
		orvo_allocator_settings s = {};
		s.byte_limit = byte_limit;
		orvoi_init_allocator(&ator, &error, &s, "temp");
		ator.keep_spare_blocks = true;
	}
	unsigned char *alloc(size_t size) { return orvoi_alloc<unsigned char>(&ator, size); }
	void release(unsigned char *block, size_t size) { orvoi_free(&ator, block, size); }
};

TEST(BigBlockSpares, FreedBigBlocksAreReusedBestFitFirstAndStayUncounted)
{
	SpareAllocator a;
	const size_t sizes[] = {5 * MiB, 9 * MiB + 7, 20 * MiB};
	unsigned char *blocks[3];
	for (int i = 0; i < 3; i++) {
		blocks[i] = a.alloc(sizes[i]);
		ASSERT_NE(blocks[i], nullptr);
		fill(blocks[i], sizes[i], 8);
	}
	// A small block is never kept.
	unsigned char *small = a.alloc(1000);
	ASSERT_NE(small, nullptr);
	a.release(small, 1000);
	for (int i = 0; i < 3; i++) a.release(blocks[i], sizes[i]);
	EXPECT_EQ(a.ator.current_size, 0u);
	EXPECT_EQ(a.ator.num_spare_blocks, 3u);
	EXPECT_EQ(a.ator.spare_bytes, sizes[0] + sizes[1] + sizes[2]);

	// 8 MiB fits the 9 MiB block best; 30 MiB fits none and takes the
	// largest, grown; 4 MiB takes the last one left.
	struct request {
		size_t size;
		int expected_block; // index into `blocks`, or -1 for any address
	};
	const request requests[] = {{8 * MiB, 1}, {30 * MiB, -1}, {4 * MiB, 0}};
	unsigned char *got[3];
	size_t held = 0;
	for (int k = 0; k < 3; k++) {
		SCOPED_TRACE(k);
		got[k] = a.alloc(requests[k].size);
		ASSERT_NE(got[k], nullptr);
		if (requests[k].expected_block >= 0) {
			EXPECT_EQ(got[k], blocks[requests[k].expected_block]);
		}
		// Every byte of the new size is usable.
		fill(got[k], requests[k].size, 9 + k);
		held += requests[k].size;
		EXPECT_EQ(a.ator.current_size, held);
	}
	EXPECT_EQ(a.ator.num_spare_blocks, 0u);
	EXPECT_EQ(a.ator.spare_bytes, 0u);
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(first_mismatch(got[k], requests[k].size, 9 + k), SIZE_MAX) << k;
		a.release(got[k], requests[k].size);
	}
	orvoi_retire_allocator(&a.ator);
	EXPECT_EQ(a.ator.num_spare_blocks, 0u);
}

TEST(BigBlockSpares, KeptBlocksAreLimitedInNumberAndBytes)
{
	struct limit_case {
		const char *name;
		size_t block_size;
		size_t blocks;
		size_t expected_kept;
	};
	const limit_case cases[] = {
	    {"slots", 4 * MiB, 20, 16},        // 16 slots of 4 MiB fill 64 MiB exactly
	    {"bytes", 30 * MiB, 3, 2},         // a third would pass 64 MiB
	    {"one too big", 65 * MiB, 1, 0},   // larger than all the room
	};
	for (const limit_case &c : cases) {
		SCOPED_TRACE(c.name);
		SpareAllocator a;
		std::vector<unsigned char *> blocks;
		for (size_t i = 0; i < c.blocks; i++) {
			blocks.push_back(a.alloc(c.block_size));
			ASSERT_NE(blocks.back(), nullptr);
		}
		for (unsigned char *b : blocks) a.release(b, c.block_size);
		EXPECT_EQ(a.ator.num_spare_blocks, c.expected_kept);
		EXPECT_EQ(a.ator.spare_bytes, c.expected_kept * c.block_size);
		EXPECT_EQ(a.ator.current_size, 0u);
		orvoi_retire_allocator(&a.ator);
		EXPECT_EQ(a.ator.num_spare_blocks, 0u);
		EXPECT_EQ(a.ator.spare_bytes, 0u);
	}
}

TEST(BigBlockSpares, SparesDoNotCountAgainstTheByteLimit)
{
	// 6 of 10 MiB held, freed, and taken again: the kept block is not live.
	SpareAllocator a(10 * MiB);
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		unsigned char *block = a.alloc(6 * MiB);
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(a.ator.current_size, 6 * MiB);
		// A second one would pass the limit whatever is kept.
		EXPECT_EQ(a.alloc(6 * MiB), nullptr);
		a.release(block, 6 * MiB);
		EXPECT_EQ(a.ator.current_size, 0u);
	}
	EXPECT_EQ(message_of(a.error), "Memory limit exceeded");
	orvoi_retire_allocator(&a.ator);
}

TEST(BigBlockSpares, AllocatorsWithoutTheFlagGiveBlocksBack)
{
	orvo_error error = {};
	orvoi_allocator ator;
	orvoi_init_allocator(&ator, &error, nullptr, "result");
	EXPECT_FALSE(ator.keep_spare_blocks);
	unsigned char *block = orvoi_alloc<unsigned char>(&ator, 5 * MiB);
	ASSERT_NE(block, nullptr);
	orvoi_free(&ator, block, 5 * MiB);
	EXPECT_EQ(ator.num_spare_blocks, 0u);
	orvoi_retire_allocator(&ator);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORVO_TEST_ASAN 1
#endif

namespace {

// Under the address sanitizer the bytes after a big block, up to the end of
// its page, are marked, and follow the block through every resize.
TEST(BigBlocks, BytesPastTheEndAreMarkedForTheAddressSanitizer)
{
#if ORVO_TEST_ASAN
	const size_t sizes[] = {5 * MiB + 3, 5 * MiB + 100, 9 * MiB + 1, 4 * MiB + 1};
	size_t size = sizes[0];
	unsigned char *block = (unsigned char *)orvoi_big_block_alloc(size);
	ASSERT_NE(block, nullptr);
	for (size_t k = 0;; k++) {
		SCOPED_TRACE(k);
		EXPECT_FALSE(__asan_address_is_poisoned(block));
		EXPECT_FALSE(__asan_address_is_poisoned(block + size - 1));
		EXPECT_TRUE(__asan_address_is_poisoned(block + size));
		if (k + 1 == sizeof(sizes) / sizeof(sizes[0])) break;
		unsigned char *moved = (unsigned char *)orvoi_big_block_realloc(block, size, sizes[k + 1]);
		ASSERT_NE(moved, nullptr);
		block = moved;
		size = sizes[k + 1];
	}
	orvoi_big_block_free(block, size);
	// A new block at the same place starts unmarked.
	unsigned char *again = (unsigned char *)orvoi_big_block_alloc(size);
	ASSERT_NE(again, nullptr);
	EXPECT_FALSE(__asan_address_is_poisoned(again + size - 1));
	orvoi_big_block_free(again, size);
#else
	GTEST_SKIP() << "only with the address sanitizer";
#endif
}

} // namespace
