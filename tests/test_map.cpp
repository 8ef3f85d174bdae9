// The Robin Hood map: growth points, dense insertion order, lookups through
// the overflow tree, comparisons and the hash functions.
#include <gtest/gtest.h>

#include "orvo/core/map.h"
#include "orvo/core/error.h"

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Entry {
	uint64_t key; // items start with their key
	uint64_t value;
};

struct MapTest : ::testing::Test {
	orvo_error error = {};
	orvoi_allocator ator = {};
	orvoi_map map = {};

	void SetUp() override
	{
		orvoi_init_allocator(&ator, &error, nullptr, "temp");
		orvoi_map_init(&map, &ator, orvoi_map_cmp_uint64, nullptr);
	}
	void TearDown() override
	{
		orvoi_map_free(&map);
		EXPECT_EQ(ator.current_size, 0u);
		orvoi_retire_allocator(&ator);
	}
	Entry *insert(uint64_t key, uint32_t hash, uint64_t value)
	{
		Entry *e = orvoi_map_insert<Entry>(&map, hash, &key);
		if (e) *e = Entry{key, value};
		return e;
	}
	Entry *find(uint64_t key, uint32_t hash) { return orvoi_map_find<Entry>(&map, hash, &key); }
	size_t slot_count() const { return map.slots ? (size_t)map.mask + 1 : 0; }
};

TEST_F(MapTest, EightyNineItemsFitInOneHundredTwentyEightSlots)
{
	for (uint64_t i = 0; i < 89; i++) {
		ASSERT_NE(insert(i, orvoi_hash_uint64(i), i * 3), nullptr);
		EXPECT_EQ(slot_count(), 128u) << "after item " << i + 1;
	}
	EXPECT_EQ(map.capacity, 89u);
	ASSERT_NE(insert(89, orvoi_hash_uint64(89), 267), nullptr);
	EXPECT_EQ(slot_count(), 256u);
	EXPECT_EQ(map.capacity, 179u);
	for (uint64_t i = 0; i < 90; i++) {
		Entry *e = find(i, orvoi_hash_uint64(i));
		ASSERT_NE(e, nullptr) << i;
		EXPECT_EQ(e->value, i * 3);
	}
}

TEST_F(MapTest, ItemsStayDenseInInsertionOrderAcrossGrowth)
{
	const uint64_t keys[] = {900, 5, 77, 1ull << 40, 3, 12345678901ull};
	for (int round = 0; round < 50; round++) {
		for (uint64_t k : keys) ASSERT_NE(insert(k + (uint64_t)round * 7919, orvoi_hash_uint64(k + round * 7919u), 0), nullptr);
	}
	ASSERT_EQ(map.size, 300u);
	const Entry *items = (const Entry *)map.items;
	for (int round = 0; round < 50; round++) {
		for (size_t j = 0; j < 6; j++) EXPECT_EQ(items[round * 6 + j].key, keys[j] + (uint64_t)round * 7919);
	}
}

TEST_F(MapTest, MissingKeysAreNotFound)
{
	EXPECT_EQ(find(1, orvoi_hash_uint64(1)), nullptr); // empty map
	for (uint64_t i = 0; i < 40; i += 2) insert(i, orvoi_hash_uint64(i), i);
	for (uint64_t i = 1; i < 40; i += 2) EXPECT_EQ(find(i, orvoi_hash_uint64(i)), nullptr) << i;
	// Right hash, wrong key.
	EXPECT_EQ(find(1000, orvoi_hash_uint64(2)), nullptr);
}

TEST_F(MapTest, KeysBeyondProbeDistanceThirtyTwoAreFoundThroughTree)
{
	// Every key gets the same hash: the first 32 fill the probe window and
	// the rest overflow into the tree.
	const uint32_t hash = 0x12345600;
	for (uint64_t i = 0; i < 80; i++) ASSERT_NE(insert(i * 11, hash, i), nullptr);
	EXPECT_NE(map.root, nullptr);
	for (uint64_t i = 0; i < 80; i++) {
		Entry *e = find(i * 11, hash);
		ASSERT_NE(e, nullptr) << i;
		EXPECT_EQ(e->value, i);
	}
	EXPECT_EQ(find(5, hash), nullptr);
	// Growing keeps the tree's items reachable.
	for (uint64_t i = 1000; i < 1300; i++) ASSERT_NE(insert(i, orvoi_hash_uint64(i), i), nullptr);
	EXPECT_GE(slot_count(), 512u);
	for (uint64_t i = 0; i < 80; i++) ASSERT_NE(find(i * 11, hash), nullptr) << i;
	for (uint64_t i = 1000; i < 1300; i++) ASSERT_NE(find(i, orvoi_hash_uint64(i)), nullptr) << i;
}

TEST_F(MapTest, DisplacedItemOverflowingIsComparedByItsOwnKey)
{
	// 32 items at home slot 1 occupy slots 1..32 at distances 1..32. Two
	// items with home slot 0: the second steals slot 1 and the displaced
	// chain pushes one home-1 item past distance 32 into the tree.
	for (uint64_t i = 0; i < 32; i++) ASSERT_NE(insert(100 + i, 1, i), nullptr);
	ASSERT_EQ(map.root, nullptr);
	ASSERT_NE(insert(7, 0, 70), nullptr);
	ASSERT_NE(insert(8, 0, 80), nullptr);
	EXPECT_NE(map.root, nullptr);
	for (uint64_t i = 0; i < 32; i++) {
		Entry *e = find(100 + i, 1);
		ASSERT_NE(e, nullptr) << i;
		EXPECT_EQ(e->value, i);
	}
	EXPECT_EQ(find(7, 0)->value, 70u);
	EXPECT_EQ(find(8, 0)->value, 80u);
}

TEST_F(MapTest, AgreesWithReferenceOnRandomKeys)
{
	std::mt19937_64 rng(1234);
	std::unordered_map<uint64_t, uint64_t> reference;
	for (int i = 0; i < 20000; i++) {
		// Small key range so that repeats and misses both occur.
		uint64_t key = rng() % 30000;
		uint32_t hash = orvoi_hash_uint64(key);
		Entry *found = find(key, hash);
		auto it = reference.find(key);
		ASSERT_EQ(found != nullptr, it != reference.end()) << key;
		if (found) {
			ASSERT_EQ(found->value, it->second);
		} else {
			ASSERT_NE(insert(key, hash, (uint64_t)i), nullptr);
			reference[key] = (uint64_t)i;
		}
	}
	EXPECT_EQ(map.size, reference.size());
}

TEST_F(MapTest, GrowReservesWithoutLosingItems)
{
	insert(1, orvoi_hash_uint64(1), 10);
	ASSERT_TRUE(orvoi_map_grow_size(&map, sizeof(Entry), 1024));
	EXPECT_EQ(slot_count(), 2048u);
	EXPECT_EQ(map.capacity, 1433u);
	EXPECT_EQ(find(1, orvoi_hash_uint64(1))->value, 10u);
	size_t allocs = ator.num_allocs;
	for (uint64_t i = 2; i < 1000; i++) insert(i, orvoi_hash_uint64(i), i);
	EXPECT_EQ(ator.num_allocs, allocs) << "no rehash below the reserved capacity";
}

TEST(MapFailure, GrowthBeyondByteLimitFailsTheInsert)
{
	orvo_error error = {};
	orvoi_allocator ator;
	orvo_allocator_settings s = {};
	s.byte_limit = 4096;
	orvoi_init_allocator(&ator, &error, &s, "temp");
	orvoi_map map;
	orvoi_map_init(&map, &ator, orvoi_map_cmp_uint64, nullptr);
	// 128 slots (1 KiB) and 89 items of 16 bytes fit; 256 slots do not.
	uint64_t key = 0;
	for (; key < 89; key++) ASSERT_NE(orvoi_map_insert<Entry>(&map, orvoi_hash_uint64(key), &key), nullptr);
	EXPECT_EQ(orvoi_map_insert<Entry>(&map, orvoi_hash_uint64(key), &key), nullptr);
	EXPECT_EQ(std::string(error.message.data), "Memory limit exceeded");
	EXPECT_EQ(map.size, 89u);
	orvoi_map_free(&map);
	EXPECT_EQ(ator.current_size, 0u);
}

TEST(MapCompare, StringsCompareBytewiseThenByLength)
{
	struct Case {
		const char *a;
		size_t a_len;
		const char *b;
		size_t b_len;
		int sign;
	};
	const Case cases[] = {
	    {"abc", 3, "abc", 3, 0}, {"ab", 2, "abc", 3, -1}, {"abd", 3, "abc", 3, 1},
	    {"", 0, "a", 1, -1},     {"b", 1, "abc", 3, 1},   {"a\0b", 3, "a\0c", 3, -1},
	    {"\xff", 1, "a", 1, 1},  // bytes compare unsigned
	};
	for (const Case &c : cases) {
		orvo_string a = {c.a, c.a_len}, b = {c.b, c.b_len};
		int cmp = orvoi_map_cmp_string(nullptr, &a, &b);
		EXPECT_EQ((cmp > 0) - (cmp < 0), c.sign) << c.a << " vs " << c.b;
	}
	uint64_t small = 3, big = 1ull << 63;
	EXPECT_LT(orvoi_map_cmp_uint64(nullptr, &small, &big), 0);
	EXPECT_GT(orvoi_map_cmp_uint64(nullptr, &big, &small), 0);
	const void *p1 = &small, *p2 = &big;
	EXPECT_EQ(orvoi_map_cmp_ptr(nullptr, &p1, &p1), 0);
	EXPECT_NE(orvoi_map_cmp_ptr(nullptr, &p1, &p2), 0);
	uintptr_t u1 = 5, u2 = 6;
	EXPECT_LT(orvoi_map_cmp_uintptr(nullptr, &u1, &u2), 0);
}

// The string hash written out directly from its definition, byte by byte,
// to check the word-at-a-time implementation.
uint32_t reference_string_hash(const std::string &s)
{
	auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
	auto le32 = [&](size_t at) {
		uint32_t v = 0;
		for (int i = 3; i >= 0; i--) v = v * 256 + (unsigned char)s[at + i];
		return v;
	};
	const uint32_t k = 0x9E3779B9u;
	uint32_t n = (uint32_t)s.size(), h;
	if (n < 4) {
		uint32_t c = 0;
		for (uint32_t i = n; i-- > 0;) c = c * 256 + (unsigned char)s[i];
		h = (c ^ rotl(n, 5)) * k;
	} else {
		h = n;
		for (size_t at = 0; at + 4 <= n; at += 4) h = (rotl(h, 5) ^ le32(at)) * k;
		h = (rotl(h, 5) ^ le32(n - 4)) * k;
	}
	h = (h ^ (h >> 16)) * 0x7FEB352Du;
	return h ^ (h >> 15);
}

TEST(MapHash, StringHashFollowsItsDefinitionForEveryLengthClass)
{
	const char *texts[] = {"", "A", "ab", "abc", "abcd", "Model", "Properties70", "Lcl Translation", "\xff\x80\x01"};
	for (const char *t : texts) EXPECT_EQ(orvoi_hash_string(t, strlen(t)), reference_string_hash(t)) << t;
	EXPECT_EQ(orvoi_hash_string("", 0), 0u); // zero input gives zero through every step
	// The final overlapping word makes the last bytes count for every length.
	EXPECT_NE(orvoi_hash_string("abcdefgX", 8), orvoi_hash_string("abcdefgY", 8));
	EXPECT_NE(orvoi_hash_string("abcdefX", 7), orvoi_hash_string("abcdefY", 7));
}

TEST(MapHash, IntegerHashMixesHighBitsIntoLowBits)
{
	// Keys that differ only above bit 32 must not collide in the slot mask.
	std::vector<uint32_t> homes;
	for (uint64_t i = 0; i < 64; i++) homes.push_back(orvoi_hash_uint64(i << 40) & 127);
	std::sort(homes.begin(), homes.end());
	size_t distinct = std::unique(homes.begin(), homes.end()) - homes.begin();
	EXPECT_GT(distinct, 30u);
	EXPECT_EQ(orvoi_hash_ptr((const void *)(uintptr_t)12345), orvoi_hash_uint64(12345));
}

} // namespace
