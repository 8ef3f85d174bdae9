// Counted allocators: limits, caller callbacks, failure naming and the
// zero-size block.
#include <gtest/gtest.h>

#include "orvo/core/allocator.h"
#include "orvo/core/error.h"

#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// Gives an empty string when no failure has been recorded, so it can be called on a fresh error.
std::string message_of(const orvo_error &error)
{
	return error.message.data ? std::string(error.message.data, error.message.length) : std::string();
}

// Caller callbacks that track every block so a test can prove nothing is
// left outstanding and see exactly which callback ran.
struct CountingHeap {
	// Rises and falls by the sizes the allocator passes in, so it returns to zero only if every
	// block comes back with the size it was handed out with.
	size_t live_bytes = 0;
	size_t allocate_calls = 0;
	size_t reallocate_calls = 0;
	size_t release_calls = 0;
	size_t retire_calls = 0;
	// Fails one request and clears itself, so the calls after it work again.
	bool fail_next = false;

	static void *allocate(void *user, size_t size)
	{
		CountingHeap *h = (CountingHeap *)user;
		// Counted before the failure check, so refused calls show up too, while live_bytes moves
		// only for granted ones.
		h->allocate_calls++;
		if (h->fail_next) {
			h->fail_next = false;
			return nullptr;
		}
		h->live_bytes += size;
		return malloc(size);
	}
	static void *reallocate(void *user, void *old_block, size_t old_size, size_t new_size)
	{
		CountingHeap *h = (CountingHeap *)user;
		h->reallocate_calls++;
		// A new size of zero is a release. It is handled before fail_next, so giving a block back
		// cannot fail or use up the armed failure.
		if (new_size == 0) {
			h->live_bytes -= old_size;
			free(old_block);
			return nullptr;
		}
		if (h->fail_next) {
			h->fail_next = false;
			return nullptr;
		}
		// When a block shrinks, the unsigned difference wraps, but the sum is still right: going
		// from 64 to 16 lowers the total by 48.
		h->live_bytes += new_size - old_size;
		return realloc(old_block, new_size);
	}
	static void release(void *user, void *block, size_t size)
	{
		CountingHeap *h = (CountingHeap *)user;
		h->release_calls++;
		h->live_bytes -= size;
		free(block);
	}
	static void retire(void *user) { ((CountingHeap *)user)->retire_calls++; }
};

// GoogleTest builds a new fixture for every test, so counters and the first recorded error do not
// carry over.
struct AllocatorTest : ::testing::Test {
	orvo_error error = {};
	orvoi_allocator ator = {};
	CountingHeap heap;

	// The settings live only until this returns, so the allocator must not go on using their
	// address. The name "temp" is what a refusal puts in the error detail.
	void init(orvo_allocator_settings settings) { orvoi_init_allocator(&ator, &error, &settings, "temp"); }
	orvo_allocator_settings heap_settings()
	{
		orvo_allocator_settings s = {};
		s.allocate = CountingHeap::allocate;
		s.reallocate = CountingHeap::reallocate;
		s.release = CountingHeap::release;
		s.release_allocator = CountingHeap::retire;
		s.user = &heap;
		return s;
	}
};

TEST_F(AllocatorTest, ByteLimitRefusesRequestEqualToRemainingBudget)
{
	orvo_allocator_settings s = {};
	s.byte_limit = 1000;
	init(s);

	// A request is refused when it is equal to or above what is left: 1000 >= 1000 - 0. A limit of
	// 1000 therefore allows at most 999 live bytes.
	EXPECT_EQ(orvoi_alloc_size(&ator, 1, 1000), nullptr);
	EXPECT_EQ(message_of(error), "Memory limit exceeded");
	EXPECT_STREQ(error.detail, "temp");
	EXPECT_EQ(error.detail_length, 4u);
	// A refused request leaves the count untouched, which is why the 999 below still fits.
	EXPECT_EQ(ator.current_size, 0u);

	void *block = orvoi_alloc_size(&ator, 1, 999);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(ator.current_size, 999u);
	orvoi_free_size(&ator, 1, block, 999);
	orvoi_retire_allocator(&ator);
}

TEST_F(AllocatorTest, ByteLimitCountsLiveBytesOnly)
{
	orvo_allocator_settings s = {};
	s.byte_limit = 1000;
	init(s);
	void *a = orvoi_alloc_size(&ator, 100, 5);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(orvoi_alloc_size(&ator, 100, 5), nullptr); // 500 >= 1000 - 500
	// Returning the 500 bytes restores the whole budget, so the same request passes again: 500 <
	// 1000 - 0.
	orvoi_free_size(&ator, 100, a, 5);
	void *b = orvoi_alloc_size(&ator, 100, 5);
	ASSERT_NE(b, nullptr);
	orvoi_free_size(&ator, 100, b, 5);
	orvoi_retire_allocator(&ator);
}

TEST_F(AllocatorTest, CallLimitRefusesFourthCallEvenAfterReleases)
{
	orvo_allocator_settings s = {};
	// The call limit counts requests over the allocator's lifetime. Each block is freed at once in
	// the loop, yet the fourth call is refused with nothing live.
	s.call_limit = 3;
	orvoi_init_allocator(&ator, &error, &s, "result");
	for (int i = 0; i < 3; i++) {
		void *block = orvoi_alloc_size(&ator, 8, 4);
		ASSERT_NE(block, nullptr) << "call " << i;
		orvoi_free_size(&ator, 8, block, 4);
	}
	EXPECT_EQ(orvoi_alloc_size(&ator, 8, 4), nullptr);
	EXPECT_EQ(message_of(error), "Allocation limit exceeded");
	EXPECT_STREQ(error.detail, "result");
	orvoi_retire_allocator(&ator);
}

TEST_F(AllocatorTest, ReallocCountsAsCallAndChecksNewTotalWithOldStillCounted)
{
	orvo_allocator_settings s = {};
	s.byte_limit = 1000;
	init(s);
	char *block = (char *)orvoi_alloc_size(&ator, 1, 400);
	ASSERT_NE(block, nullptr);
	memset(block, 0x5A, 400);
	// 600 >= 1000 - 400: refused although the result would hold only 600.
	EXPECT_EQ(orvoi_realloc_size(&ator, 1, block, 400, 600), nullptr);
	EXPECT_EQ(message_of(error), "Memory limit exceeded");
	EXPECT_EQ(ator.current_size, 400u);
	EXPECT_EQ(block[399], 0x5A); // the old block is still valid

	// 500 < 1000 - 400, so this one passes. Old and new size together stay below the limit while
	// the block is moved.
	char *grown = (char *)orvoi_realloc_size(&ator, 1, block, 400, 500);
	ASSERT_NE(grown, nullptr);
	EXPECT_EQ(grown[0], 0x5A);
	EXPECT_EQ(grown[399], 0x5A);
	EXPECT_EQ(ator.current_size, 500u);
	// The first allocation and the granted reallocation; the refused one is not counted.
	EXPECT_EQ(ator.num_allocs, 2u);
	orvoi_free_size(&ator, 1, grown, 500);
	orvoi_retire_allocator(&ator);
}

TEST_F(AllocatorTest, ZeroItemRequestsReturnSharedBlockAndChangeNoCounter)
{
	init({});
	// An empty request gets a real address, so null is left to mean failure alone.
	EXPECT_EQ(orvoi_alloc_size(&ator, 16, 0), (void *)orvoi_zero_size_buffer);
	EXPECT_EQ(orvoi_realloc_size(&ator, 16, nullptr, 0, 0), (void *)orvoi_zero_size_buffer);
	// The shared block can be handed back like any other, with a count of zero, and must not reach
	// the heap's free.
	orvoi_free_size(&ator, 16, (void *)orvoi_zero_size_buffer, 0);
	EXPECT_EQ(ator.num_allocs, 0u);
	EXPECT_EQ(ator.current_size, 0u);
	EXPECT_EQ(error.message.data, nullptr);
	orvoi_retire_allocator(&ator);
}

TEST_F(AllocatorTest, OverflowingRequestIsOutOfMemoryAndSaysHowMuch)
{
	init({});
	// Three times SIZE_MAX / 2 does not fit in size_t; an unchecked product would wrap to a
	// smaller number and look affordable.
	EXPECT_EQ(orvoi_alloc_size(&ator, SIZE_MAX / 2, 3), nullptr);
	// With a 64-bit size_t this product does not overflow, but the size is still beyond what can
	// be granted.
	EXPECT_EQ(orvoi_alloc_size(&ator, 1, (size_t)1 << 63), nullptr);
	// The first request's reason stands.
	EXPECT_EQ(message_of(error), "Out of memory");
	// The detail names the allocator, then the item count and the item size of the first request;
	// the second leaves it alone.
	EXPECT_EQ(std::string(error.detail), std::string(ator.name) + ": 3 items of " + std::to_string(SIZE_MAX / 2) + " bytes");
	EXPECT_EQ(ator.num_allocs, 0u);
	orvoi_retire_allocator(&ator);
}

TEST_F(AllocatorTest, CallerCallbacksSeeEveryByteAndRetireOnce)
{
	init(heap_settings());
	void *a = orvoi_alloc_size(&ator, 4, 10);
	void *b = orvoi_alloc_size(&ator, 1, 33);
	ASSERT_TRUE(a && b);
	a = orvoi_realloc_size(&ator, 4, a, 10, 100);
	ASSERT_NE(a, nullptr);
	// 40 + 33 bytes at first; growing the first block from 40 to 400 makes 433.
	EXPECT_EQ(heap.live_bytes, 433u);
	EXPECT_EQ(heap.allocate_calls, 2u);
	EXPECT_EQ(heap.reallocate_calls, 1u);
	orvoi_free_size(&ator, 4, a, 100);
	orvoi_free_size(&ator, 1, b, 33);
	EXPECT_EQ(heap.release_calls, 2u);
	EXPECT_EQ(heap.live_bytes, 0u);
	// Giving back all blocks does not retire the heap; only orvoi_retire_allocator does, once.
	EXPECT_EQ(heap.retire_calls, 0u);
	orvoi_retire_allocator(&ator);
	EXPECT_EQ(heap.retire_calls, 1u);
}

TEST_F(AllocatorTest, CallbackFailureIsOutOfMemoryAndKeepsOldBlock)
{
	init(heap_settings());
	char *a = (char *)orvoi_alloc_size(&ator, 1, 64);
	ASSERT_NE(a, nullptr);
	a[63] = 7;
	heap.fail_next = true;
	// The limits would allow this request; it is the callback that returns null. The old block,
	// its contents and its 64 counted bytes have to survive, so that it can still be freed below.
	EXPECT_EQ(orvoi_realloc_size(&ator, 1, a, 64, 128), nullptr);
	EXPECT_EQ(message_of(error), "Out of memory");
	EXPECT_STREQ(error.detail, "temp");
	EXPECT_EQ(a[63], 7);
	EXPECT_EQ(ator.current_size, 64u);
	orvoi_free_size(&ator, 1, a, 64);
	EXPECT_EQ(heap.live_bytes, 0u);
	orvoi_retire_allocator(&ator);
}

TEST_F(AllocatorTest, FirstNamedFailureKeepsItsDetail)
{
	orvo_allocator_settings s = {};
	s.call_limit = 1;
	init(s);
	void *block = orvoi_alloc_size(&ator, 1, 8);
	ASSERT_NE(block, nullptr);
	// The leading $ does not become part of the message, as the check below shows.
	orvoi_fail_error(&error, "$File not found");
	// SIZE_MAX in place of a length means the text runs to its terminator.
	orvoi_set_error_detail(&error, "model.fbx", SIZE_MAX);
	// The call limit of 1 is used up, so this is refused, but the earlier file error must remain
	// the one reported.
	EXPECT_EQ(orvoi_alloc_size(&ator, 1, 8), nullptr);
	EXPECT_EQ(message_of(error), "File not found");
	EXPECT_STREQ(error.detail, "model.fbx");
	orvoi_free_size(&ator, 1, block, 8);
	orvoi_retire_allocator(&ator);
}

// The three ways a block comes back, by which callbacks exist.
struct ReleaseCase {
	const char *name;
	bool with_allocate, with_reallocate, with_release;
	// Calls expected from the single free, not from the whole test.
	size_t expect_release, expect_reallocate;
};

TEST(AllocatorRelease, UsesReleaseThenReallocateThenNothing)
{
	const ReleaseCase cases[] = {
	    {"release wins", true, true, true, 1, 0},
	    {"reallocate to zero", false, true, false, 0, 1},
	    {"allocate only: caller manages", true, false, false, 0, 0},
	};
	for (const ReleaseCase &c : cases) {
		CountingHeap heap;
		orvo_allocator_settings s = {};
		if (c.with_allocate) s.allocate = CountingHeap::allocate;
		if (c.with_reallocate) s.reallocate = CountingHeap::reallocate;
		if (c.with_release) s.release = CountingHeap::release;
		s.user = &heap;
		orvo_error error = {};
		orvoi_allocator ator;
		orvoi_init_allocator(&ator, &error, &s, "temp");
		void *block = orvoi_alloc_size(&ator, 8, 8);
		ASSERT_NE(block, nullptr) << c.name;
		// Without an allocate callback the block itself may come from reallocate, so only the
		// calls made after this point count as the release.
		size_t realloc_before = heap.reallocate_calls;
		orvoi_free_size(&ator, 8, block, 8);
		EXPECT_EQ(heap.release_calls, c.expect_release) << c.name;
		EXPECT_EQ(heap.reallocate_calls - realloc_before, c.expect_reallocate) << c.name;
		// With allocate as the only callback the allocator has no way to return the block and
		// leaves it to the caller, which here is the test.
		if (!c.with_release && !c.with_reallocate) free(block);
		orvoi_retire_allocator(&ator);
	}
}

TEST(AllocatorGrowArray, DoublesOrJumpsToNeeded)
{
	orvo_error error = {};
	orvoi_allocator ator;
	orvoi_init_allocator(&ator, &error, nullptr, "temp");
	int *array = nullptr;
	size_t capacity = 0;
	// Capacity becomes the larger of twice the old one and the need. From 0, doubling gives 0, so
	// the need of 3 decides.
	ASSERT_TRUE(orvoi_grow_array(&ator, &array, &capacity, 3));
	EXPECT_EQ(capacity, 3u);
	for (int i = 0; i < 3; i++) array[i] = i;
	ASSERT_TRUE(orvoi_grow_array(&ator, &array, &capacity, 4));
	// Twice 3 is 6, which covers the 4 asked for.
	EXPECT_EQ(capacity, 6u);
	EXPECT_EQ(array[2], 2);
	ASSERT_TRUE(orvoi_grow_array(&ator, &array, &capacity, 5)); // already enough
	EXPECT_EQ(capacity, 6u);
	ASSERT_TRUE(orvoi_grow_array(&ator, &array, &capacity, 100));
	// Twice 6 is only 12, so the array goes straight to 100.
	EXPECT_EQ(capacity, 100u);
	// The array is freed by its capacity, the count it was last allocated with, and not by the
	// number of items in use.
	orvoi_free(&ator, array, capacity);
	orvoi_retire_allocator(&ator);
}

TEST(AllocatorDefaults, ZeroSettingsMeanNoLimitsAndDefaultSizes)
{
	orvo_error error = {};
	orvoi_allocator ator;
	orvoi_init_allocator(&ator, &error, nullptr, "file");
	// Without settings both limits become SIZE_MAX, so no special case for "no limit" is needed
	// when they are compared.
	EXPECT_EQ(ator.max_size, SIZE_MAX);
	EXPECT_EQ(ator.max_allocs, SIZE_MAX);
	// The defaults are 1 MiB here and 16 MiB for the cap below.
	EXPECT_EQ(ator.big_block_threshold, 1048576u);
	EXPECT_EQ(ator.block_size_cap, 16777216u);
	EXPECT_STREQ(ator.name, "file");
}

} // namespace
