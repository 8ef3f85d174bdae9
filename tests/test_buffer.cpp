// Block buffers: stack discipline with padding, chunk growth, big items in
// unordered buffers, clearing and releasing; growable arrays handed to a
// buffer.
#include <gtest/gtest.h>

#include "orvo/core/big_blocks.h"
#include "orvo/core/buffer.h"
#include "orvo/core/error.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

size_t expected_alignment(size_t size)
{
	size_t a = size & (~size + 1);
	return a < 8 ? a : 8;
}

// Records the size of every block the buffer asks for.
struct SizeLog {
	std::vector<size_t> sizes;
	static void *allocate(void *user, size_t size)
	{
		((SizeLog *)user)->sizes.push_back(size);
		return malloc(size);
	}
	static void release(void *, void *block, size_t) { free(block); }
};

struct BufferTest : ::testing::Test {
	orvo_error error = {};
	orvoi_allocator ator = {};
	orvoi_buf buf = {};
	SizeLog log;

	void init(size_t big_threshold = 0, size_t cap = 0)
	{
		orvo_allocator_settings s = {};
		s.allocate = SizeLog::allocate;
		s.release = SizeLog::release;
		s.user = &log;
		s.big_block_threshold = big_threshold;
		s.block_size_cap = cap;
		orvoi_init_allocator(&ator, &error, &s, "temp");
		buf.ator = &ator;
	}
	void SetUp() override { init(); }
	void TearDown() override
	{
		orvoi_buf_free(&buf);
		EXPECT_EQ(ator.current_size, 0u);
		orvoi_retire_allocator(&ator);
	}
};

TEST_F(BufferTest, PopRestoresPositionAcrossAlignmentPadding)
{
	char *tag = orvoi_push<char>(&buf, 1);
	ASSERT_NE(tag, nullptr);
	*tag = 'x';
	size_t pos_before = buf.pos;
	ASSERT_EQ(pos_before, 1u);

	// 12-byte items align to 4, so the first one needs padding after the tag.
	struct Item {
		uint32_t a, b, c;
	};
	static_assert(sizeof(Item) == 12);
	Item *items[3];
	for (uint32_t i = 0; i < 3; i++) {
		items[i] = orvoi_push<Item>(&buf, 1);
		ASSERT_NE(items[i], nullptr);
		EXPECT_EQ((uintptr_t)items[i] % 4, 0u);
		*items[i] = Item{i, i * 10, i * 100};
	}
	EXPECT_EQ((char *)items[1], (char *)items[0] + 12);
	EXPECT_EQ(buf.num_items, 4u);

	Item out[3];
	orvoi_pop(&buf, 3, out);
	for (uint32_t i = 0; i < 3; i++) {
		EXPECT_EQ(out[i].a, i);
		EXPECT_EQ(out[i].b, i * 10);
		EXPECT_EQ(out[i].c, i * 100);
	}
	EXPECT_EQ(buf.pos, pos_before);
	EXPECT_EQ(buf.num_items, 1u);

	// The buffer continues exactly where it was.
	char *next = orvoi_push<char>(&buf, 1);
	EXPECT_EQ(next, tag + 1);
}

TEST_F(BufferTest, AlignedPushesNeedNoPadding)
{
	uint64_t *a = orvoi_push<uint64_t>(&buf, 1);
	uint64_t *b = orvoi_push<uint64_t>(&buf, 2);
	EXPECT_EQ(b, a + 1);
	EXPECT_EQ(buf.pos, 24u);
}

TEST_F(BufferTest, StackOfMixedItemsPopsBackInReverseAcrossChunks)
{
	// Item sizes chosen to hit every alignment class and to overflow several
	// chunks; each item is filled with a pattern derived from its index.
	const size_t sizes[] = {1, 3, 8, 12, 2, 40, 5, 16, 7, 1000, 4, 2500, 6, 24};
	struct Pushed {
		size_t size, count;
		size_t pos_before;
	};
	std::vector<Pushed> pushed;
	for (size_t round = 0; round < 40; round++) {
		for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
			size_t n = pushed.size();
			size_t count = 1 + n % 3;
			Pushed p = {sizes[i], count, buf.bytes_before + buf.pos};
			unsigned char *data = (unsigned char *)orvoi_push_size(&buf, sizes[i], count);
			ASSERT_NE(data, nullptr);
			EXPECT_EQ((uintptr_t)data % expected_alignment(sizes[i]), 0u);
			for (size_t k = 0; k < sizes[i] * count; k++) data[k] = (unsigned char)(n * 31 + k);
			pushed.push_back(p);
		}
	}
	ASSERT_GT(log.sizes.size(), 3u) << "the test should span several chunks";

	std::vector<unsigned char> out;
	while (!pushed.empty()) {
		Pushed p = pushed.back();
		size_t n = pushed.size() - 1;
		out.assign(p.size * p.count, 0);
		orvoi_pop_size(&buf, p.size, p.count, out.data(), false);
		for (size_t k = 0; k < out.size(); k++) {
			ASSERT_EQ(out[k], (unsigned char)(n * 31 + k)) << "item " << n << " byte " << k;
		}
		pushed.pop_back();
		// Bytes before the current chunk plus the position: where the item
		// was pushed, also when it had started a chunk of its own.
		EXPECT_EQ(buf.bytes_before + buf.pos, p.pos_before) << "item " << n;
	}
	EXPECT_EQ(buf.num_items, 0u);
}

TEST_F(BufferTest, OnePopCollectsItemsPushedOneByOneOverChunkBoundaries)
{
	const uint32_t count = 5000; // 20000 bytes: more than the first chunks
	for (uint32_t i = 0; i < count; i++) *orvoi_push<uint32_t>(&buf, 1) = i;
	std::vector<uint32_t> peeked(count), popped(count);
	orvoi_pop_size(&buf, 4, count, peeked.data(), true);
	EXPECT_EQ(buf.num_items, count); // peek leaves everything in place
	orvoi_pop(&buf, count, popped.data());
	for (uint32_t i = 0; i < count; i++) {
		ASSERT_EQ(peeked[i], i);
		ASSERT_EQ(popped[i], i);
	}
	EXPECT_EQ(buf.num_items, 0u);
	EXPECT_EQ(buf.pos, 0u);
}

TEST_F(BufferTest, PushPopMovesListIntoAnotherBuffer)
{
	orvoi_buf dst = {};
	dst.ator = &ator;
	uint16_t *keep = orvoi_push<uint16_t>(&buf, 1);
	*keep = 77;
	for (uint16_t i = 0; i < 10; i++) *orvoi_push<uint16_t>(&buf, 1) = i;
	uint16_t *moved = orvoi_push_pop<uint16_t>(&dst, &buf, 10);
	ASSERT_NE(moved, nullptr);
	for (uint16_t i = 0; i < 10; i++) EXPECT_EQ(moved[i], i);
	EXPECT_EQ(buf.num_items, 1u);
	uint16_t last;
	orvoi_pop(&buf, 1, &last);
	EXPECT_EQ(last, 77);

	uint16_t *peek_copy = (uint16_t *)orvoi_push_peek_size(&buf, &dst, 2, 10);
	ASSERT_NE(peek_copy, nullptr);
	EXPECT_EQ(peek_copy[9], 9);
	EXPECT_EQ(dst.num_items, 10u);
	orvoi_buf_free(&dst);
}

TEST_F(BufferTest, ChunksDoubleFromFourKilobytesUpToCap)
{
	orvoi_buf_free(&buf);
	orvoi_retire_allocator(&ator);
	log.sizes.clear();
	init(0, 32768);
	for (int i = 0; i < 40; i++) ASSERT_NE(orvoi_push_size(&buf, 1, 3000), nullptr);
	ASSERT_GE(log.sizes.size(), 5u);
	EXPECT_EQ(log.sizes[0], 4096u);
	EXPECT_EQ(log.sizes[1], 8192u);
	EXPECT_EQ(log.sizes[2], 16384u);
	EXPECT_EQ(log.sizes[3], 32768u);
	EXPECT_EQ(log.sizes[4], 32768u); // capped
}

TEST_F(BufferTest, ItemLargerThanChunkGetsRoomOfItsOwnSize)
{
	void *p = orvoi_push_size(&buf, 1, 100000);
	ASSERT_NE(p, nullptr);
	memset(p, 1, 100000);
	ASSERT_EQ(log.sizes.size(), 1u);
	EXPECT_EQ(log.sizes[0], 64u + 100000u); // 100000 is a multiple of 16
}

TEST_F(BufferTest, ZeroCountAndOverflowingRequests)
{
	EXPECT_EQ(orvoi_push_size(&buf, 4, 0), (void *)orvoi_zero_size_buffer);
	EXPECT_EQ(orvoi_push_size_copy(&buf, 4, 0, nullptr), (void *)orvoi_zero_size_buffer);
	EXPECT_EQ(orvoi_push_size(&buf, SIZE_MAX / 2, 4), nullptr);
	EXPECT_EQ(buf.num_items, 0u);
	EXPECT_TRUE(log.sizes.empty());
}

TEST_F(BufferTest, PushZeroAndCopyFillTheRoom)
{
	const int src[3] = {4, 5, 6};
	int *z = orvoi_push_zero<int>(&buf, 3);
	int *c = orvoi_push_copy<int>(&buf, 3, src);
	EXPECT_EQ(z[0] | z[1] | z[2], 0);
	EXPECT_EQ(c[0] + c[1] + c[2], 15);
}

TEST_F(BufferTest, UnorderedBigItemLeavesCurrentChunkForSmallItems)
{
	buf.unordered = true;
	uint64_t *small1 = orvoi_push<uint64_t>(&buf, 1);
	char *big = (char *)orvoi_push_size(&buf, 1, 2 * 1048576);
	uint64_t *small2 = orvoi_push<uint64_t>(&buf, 1);
	ASSERT_TRUE(small1 && big && small2);
	big[2 * 1048576 - 1] = 1;
	EXPECT_EQ(small2, small1 + 1);
	ASSERT_EQ(log.sizes.size(), 2u);
	EXPECT_EQ(log.sizes[1], 64u + 2 * 1048576u);
	EXPECT_EQ(buf.big_chunks != nullptr, true);
}

TEST_F(BufferTest, ClearableUnorderedBufferReusesBigChunks)
{
	buf.unordered = true;
	buf.clearable = true;
	void *first = orvoi_push_size(&buf, 1, 1048576 + 100);
	orvoi_push_size(&buf, 1, 10);
	size_t allocs = ator.num_allocs;
	orvoi_buf_clear(&buf);
	EXPECT_EQ(buf.num_items, 0u);
	void *again = orvoi_push_size(&buf, 1, 1048576);
	orvoi_push_size(&buf, 1, 10);
	EXPECT_EQ(again, first);
	EXPECT_EQ(ator.num_allocs, allocs);
}

TEST_F(BufferTest, ClearKeepsChunksForReuse)
{
	for (int i = 0; i < 10; i++) orvoi_push_size(&buf, 1, 3000);
	size_t allocs = ator.num_allocs;
	size_t bytes = ator.current_size;
	orvoi_buf_clear(&buf);
	EXPECT_EQ(ator.current_size, bytes);
	for (int i = 0; i < 10; i++) ASSERT_NE(orvoi_push_size(&buf, 1, 3000), nullptr);
	EXPECT_EQ(ator.num_allocs, allocs);
}

TEST_F(BufferTest, FreeUnusedReleasesChunksPastTheData)
{
	for (int i = 0; i < 10; i++) *orvoi_push<uint64_t>(&buf, 500) = (uint64_t)i;
	size_t full = ator.current_size;
	uint64_t tmp[500];
	for (int i = 0; i < 8; i++) orvoi_pop(&buf, 500, tmp);
	orvoi_buf_free_unused(&buf);
	EXPECT_LT(ator.current_size, full);
	orvoi_pop(&buf, 500, tmp);
	EXPECT_EQ(tmp[0], 1u);
	orvoi_pop(&buf, 500, tmp);
	EXPECT_EQ(tmp[0], 0u);
	orvoi_buf_free_unused(&buf);
	EXPECT_EQ(ator.current_size, 0u);
	EXPECT_EQ(buf.chunk, nullptr);
	// Usable again afterwards.
	EXPECT_NE(orvoi_push<uint64_t>(&buf, 1), nullptr);
}

TEST_F(BufferTest, DebugThresholdReleasesChunksOnPop)
{
	orvoi_buf_free(&buf);
	orvoi_retire_allocator(&ator);
	init(1);
	// Every item is "big" in this mode, so each 16-byte item fills a chunk
	// of exactly its size.
	for (uint32_t i = 0; i < 4; i++) {
		uint32_t *item = orvoi_push<uint32_t>(&buf, 4);
		ASSERT_NE(item, nullptr);
		item[0] = i;
	}
	EXPECT_EQ(ator.current_size, 4u * (64 + 16));
	uint32_t out[4];
	orvoi_pop(&buf, 4, out);
	EXPECT_EQ(out[0], 3u);
	EXPECT_EQ(ator.current_size, 3u * (64 + 16));
	for (int i = 0; i < 3; i++) orvoi_pop(&buf, 4, out);
	EXPECT_EQ(out[0], 0u);
	EXPECT_EQ(ator.current_size, 0u);
}

TEST_F(BufferTest, FailedChunkLeavesBufferUsable)
{
	orvoi_buf_free(&buf);
	orvoi_retire_allocator(&ator);
	orvo_allocator_settings s = {};
	s.byte_limit = 6000;
	orvoi_init_allocator(&ator, &error, &s, "temp");
	ASSERT_NE(orvoi_push_size(&buf, 1, 3000), nullptr);
	EXPECT_EQ(orvoi_push_size(&buf, 1, 3000), nullptr); // next chunk is 8 KiB
	EXPECT_EQ(std::string(error.message.data, error.message.length), "Memory limit exceeded");
	EXPECT_NE(orvoi_push_size(&buf, 1, 1000), nullptr);
}

// A growable array keeps its contents across every growth step, and once
// handed over it is a chunk of the buffer: items pushed before and after
// it stay intact, pops stop short of it, and freeing the buffer releases
// it. With the caller's callbacks every step is a new block; with the
// default backend a large array moves to a big block and is remapped.
TEST_F(BufferTest, GrowableArrayKeepsItsItemsAndJoinsTheBuffer)
{
	struct Case {
		size_t before; // uint32 items pushed to the buffer first
		size_t items;  // uint32 items appended to the array, in pushes of 3
	};
	const Case cases[] = {{0, 3}, {1, 3}, {5000, 999}, {3, 40000}, {0, 300000}, {7, 3000000}};
	for (bool default_backend : {false, true}) {
		if (default_backend) {
			orvoi_buf_free(&buf);
			orvoi_retire_allocator(&ator);
			orvoi_init_allocator(&ator, &error, nullptr, "result");
			buf.ator = &ator;
		}
		for (const Case &c : cases) {
			SCOPED_TRACE(std::to_string(c.before) + " before, " + std::to_string(c.items) + " items" +
			             (default_backend ? ", default backend" : ""));
			for (size_t i = 0; i < c.before; i++) *orvoi_push<uint32_t>(&buf, 1) = (uint32_t)i;
			size_t buffer_bytes = ator.current_size;
			orvoi_growable g = {&ator, nullptr, 0, 0};
			for (size_t i = 0; i < c.items; i += 3) {
				uint32_t *room = (uint32_t *)orvoi_growable_push(&g, 3 * sizeof(uint32_t));
				ASSERT_NE(room, nullptr);
				for (size_t k = 0; k < 3; k++) room[k] = (uint32_t)(i + k) * 7u;
			}
			size_t items = g.size / sizeof(uint32_t);
			uint32_t *array = (uint32_t *)orvoi_growable_give(&g, &buf);
			ASSERT_NE(array, nullptr);
			// Cut to the bytes used, in 16-byte steps, and a 64-byte chunk
			// header, whatever it had grown to; but an array the default
			// backend moved to a big block (past 64 KiB) is not cut below
			// the big-block size, which would mean a copy.
			size_t used = (items * sizeof(uint32_t) + 15) & ~(size_t)15;
			size_t block = 64 + used;
			if (default_backend && used > 65536 && block < orvoi_big_block_min_size) block = orvoi_big_block_min_size;
			EXPECT_EQ(ator.current_size, buffer_bytes + block);
			EXPECT_EQ(g.data, nullptr);
			EXPECT_EQ(g.size, 0u);
			for (size_t i = 0; i < items; i++) ASSERT_EQ(array[i], (uint32_t)i * 7u) << i;
			// The buffer goes on where it was; a pop takes only what came after.
			for (size_t i = 0; i < 2000; i++) *orvoi_push<uint32_t>(&buf, 1) = 0xABC00000u + (uint32_t)i;
			uint32_t popped[2000];
			orvoi_pop(&buf, 2000, popped);
			EXPECT_EQ(popped[0], 0xABC00000u);
			EXPECT_EQ(popped[1999], 0xABC00000u + 1999u);
			for (size_t i = 0; i < items; i++) ASSERT_EQ(array[i], (uint32_t)i * 7u) << i;
			if (c.before > 0) {
				uint32_t last = 0;
				orvoi_pop(&buf, 1, &last);
				EXPECT_EQ(last, (uint32_t)c.before - 1);
			}
			orvoi_buf_free(&buf);
			EXPECT_EQ(ator.current_size, 0u);
		}
	}
}

TEST_F(BufferTest, EmptyOrFreedGrowableArrayLeavesNothingBehind)
{
	orvoi_growable empty = {&ator, nullptr, 0, 0};
	EXPECT_EQ(orvoi_growable_give(&empty, &buf), (void *)orvoi_zero_size_buffer);
	EXPECT_EQ(ator.current_size, 0u);
	EXPECT_EQ(buf.chunk, nullptr);

	orvoi_growable dropped = {&ator, nullptr, 0, 0};
	ASSERT_NE(orvoi_growable_push(&dropped, 100000), nullptr);
	EXPECT_GT(ator.current_size, 100000u);
	orvoi_growable_free(&dropped);
	EXPECT_EQ(dropped.data, nullptr);
	EXPECT_EQ(ator.current_size, 0u);
}

TEST_F(BufferTest, FailedGrowthLeavesTheArrayIntact)
{
	orvoi_buf_free(&buf);
	orvoi_retire_allocator(&ator);
	orvo_allocator_settings s = {};
	s.byte_limit = 10000;
	orvoi_init_allocator(&ator, &error, &s, "result");
	buf.ator = &ator;
	orvoi_growable g = {&ator, nullptr, 0, 0};
	char *room = (char *)orvoi_growable_push(&g, 4000);
	ASSERT_NE(room, nullptr);
	memset(room, 'a', 4000);
	// The next step would double past the limit.
	EXPECT_EQ(orvoi_growable_push(&g, 4000), nullptr);
	EXPECT_EQ(std::string(error.message.data, error.message.length), "Memory limit exceeded");
	EXPECT_EQ(g.size, 4000u);
	const char *items = (const char *)orvoi_growable_give(&g, &buf);
	ASSERT_NE(items, nullptr);
	EXPECT_EQ(items[0], 'a');
	EXPECT_EQ(items[3999], 'a');
}

} // namespace
