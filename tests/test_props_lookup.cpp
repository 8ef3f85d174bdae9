// Property lists: keys, sort order, deduplication and lookups, on lists
// built by hand and ordered by an independent comparison of name bytes.
#include <gtest/gtest.h>

#include "orvo/scene/props.h"
#include "orvo/orvo.h"

#include <algorithm>
#include <deque>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Owns the name texts so that equal names share one pointer, as interned
// names of a load do.
struct NamePool {
	std::deque<std::string> names;
	const char *intern(const std::string &name)
	{
		for (const std::string &n : names)
			if (n == name) return n.c_str();
		names.push_back(name);
		return names.back().c_str();
	}
};

uint32_t expected_key(const std::string &name)
{
	uint32_t key = 0;
	for (size_t i = 0; i < 4; i++) key = (key << 8) | (i < name.size() ? (uint8_t)name[i] : 0u);
	return key;
}

orvo_prop make_prop(NamePool &pool, const std::string &name, int64_t tag = 0)
{
	orvo_prop p = {};
	p.name = {pool.intern(name), name.size()};
	p.internal_key = expected_key(name);
	p.value_str = {"", 0};
	p.value_int = tag;
	return p;
}

// Plain byte order of the names (std::string compares bytes as unsigned),
// which for names without zero bytes is the order of key, then bytes.
bool name_order(const orvo_prop &a, const orvo_prop &b)
{
	return std::string(a.name.data, a.name.length) < std::string(b.name.data, b.name.length);
}

struct PropList {
	std::vector<orvo_prop> items;
	orvo_props props = {};

	void finish(const orvo_props *defaults = nullptr)
	{
		std::stable_sort(items.begin(), items.end(), name_order);
		props.props = {items.data(), items.size()};
		props.defaults = defaults;
	}
};

std::vector<std::string> names_of(const orvo_prop *props, size_t count)
{
	std::vector<std::string> out;
	for (size_t i = 0; i < count; i++) out.emplace_back(props[i].name.data, props[i].name.length);
	return out;
}

} // namespace

TEST(PropsLookup, KeyPacksTheFirstFourBytesBigEndian)
{
	EXPECT_EQ(orvoi_prop_key("", 0), 0u);
	EXPECT_EQ(orvoi_prop_key("a", 1), 0x61000000u);
	EXPECT_EQ(orvoi_prop_key("ab", 2), 0x61620000u);
	EXPECT_EQ(orvoi_prop_key("abcd", 4), 0x61626364u);
	EXPECT_EQ(orvoi_prop_key("Lcl Translation", 15), 0x4C636C20u);
	EXPECT_EQ(orvoi_prop_key("\xC3\xA9t\xE9", 4), 0xC3A974E9u);
	// Only `length` bytes count, even when more follow.
	EXPECT_EQ(orvoi_prop_key("abcd", 3), 0x61626300u);
}

TEST(PropsLookup, SortOrdersByKeyThenBytesAndIsStable)
{
	NamePool pool;
	{
		std::vector<orvo_prop> props;
		for (const char *name : {"abd", "ab", "", "abc", "aa", "b", "\xC3\xA9", "Z"}) props.push_back(make_prop(pool, name));
		orvoi_sort_properties(props.data(), props.size(), nullptr);
		EXPECT_EQ(names_of(props.data(), props.size()),
		          (std::vector<std::string>{"", "Z", "aa", "ab", "abc", "abd", "b", "\xC3\xA9"}));
	}

	// Sizes around the run length and the merge passes, with many equal
	// names tagged by their input position to check stability.
	uint64_t state = 12345;
	auto next = [&]() {
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return (uint32_t)(state >> 33);
	};
	const char *alphabet[] = {"a", "b", "Lcl", "Lcl ", "\xC3\xA9", "x", "Lc"};
	for (size_t count : {0, 1, 2, 31, 32, 33, 63, 64, 65, 96, 127, 128, 129, 1000}) {
		SCOPED_TRACE(testing::Message() << "count " << count);
		std::vector<orvo_prop> props;
		for (size_t i = 0; i < count; i++) {
			std::string name;
			size_t parts = next() % 3;
			for (size_t k = 0; k <= parts; k++) name += alphabet[next() % 7];
			props.push_back(make_prop(pool, name, (int64_t)i));
		}
		std::vector<orvo_prop> expected = props;
		std::stable_sort(expected.begin(), expected.end(), name_order);
		// The scratch holds exactly `count` entries so that the sanitizer
		// sees any use beyond it.
		std::vector<orvo_prop> scratch(count);
		orvoi_sort_properties(props.data(), count, scratch.data());
		ASSERT_EQ(names_of(props.data(), count), names_of(expected.data(), count));
		for (size_t i = 0; i < count; i++) EXPECT_EQ(props[i].value_int, expected[i].value_int) << "position " << i;
	}
}

TEST(PropsLookup, DeduplicateKeepsTheLastOfEachName)
{
	NamePool pool;
	PropList list;
	const char *names[] = {"Lcl Translation", "Visibility", "Lcl Translation", "a", "Visibility", "Visibility", "b"};
	for (size_t i = 0; i < 7; i++) list.items.push_back(make_prop(pool, names[i], (int64_t)i));
	orvoi_sort_properties(list.items.data(), list.items.size(), nullptr);
	list.props.props = {list.items.data(), list.items.size()};
	orvoi_deduplicate_properties(&list.props);
	ASSERT_EQ(list.props.props.count, 4u);
	EXPECT_EQ(names_of(list.props.props.data, 4),
	          (std::vector<std::string>{"Lcl Translation", "Visibility", "a", "b"}));
	EXPECT_EQ(list.props.props[0].value_int, 2);
	EXPECT_EQ(list.props.props[1].value_int, 5);
	EXPECT_EQ(list.props.props[2].value_int, 3);
	EXPECT_EQ(list.props.props[3].value_int, 6);

	orvo_props empty = {};
	orvoi_deduplicate_properties(&empty);
	EXPECT_EQ(empty.props.count, 0u);
}

TEST(PropsLookup, ByBytesFindsEveryNameAndNothingElse)
{
	// Names chosen so that many share their key and differ only later.
	NamePool pool;
	for (size_t count : {1, 2, 4, 5, 9, 16, 17, 100}) {
		SCOPED_TRACE(testing::Message() << "count " << count);
		PropList list;
		for (size_t i = 0; i < count; i++) {
			std::string name = "Prop" + std::to_string(i * 7 % 1000);
			if (i % 3 == 0) name = "P" + std::to_string(i);
			list.items.push_back(make_prop(pool, name, (int64_t)i + 1));
		}
		list.finish();
		for (const orvo_prop &p : list.items) {
			std::string name(p.name.data, p.name.length);
			const orvo_prop *found = orvo_find_prop(&list.props, name.c_str());
			ASSERT_NE(found, nullptr) << name;
			EXPECT_EQ(found->value_int, p.value_int);
			// A copy of the bytes finds it too: the lookup does not rely on
			// interned pointers.
			std::string copy = name + "tail";
			EXPECT_EQ(orvo_find_prop_len(&list.props, copy.data(), name.size()), found);
		}
		for (const char *absent : {"", "A", "P", "Pro", "Prop", "Prop1000", "Zzz", "P9x", "Prop7 "}) {
			bool present = std::any_of(list.items.begin(), list.items.end(), [&](const orvo_prop &p) {
				return std::string(p.name.data, p.name.length) == absent;
			});
			if (!present) {
				EXPECT_EQ(orvo_find_prop(&list.props, absent), nullptr) << absent;
			}
		}
	}
}

TEST(PropsLookup, LookupsFallBackToTheTemplate)
{
	NamePool pool;
	PropList tmpl;
	tmpl.items.push_back(make_prop(pool, "Lcl Scaling", 10));
	tmpl.items.push_back(make_prop(pool, "Visibility", 11));
	tmpl.items.push_back(make_prop(pool, "RotationOrder", 12));
	tmpl.finish();

	PropList object;
	object.items.push_back(make_prop(pool, "Visibility", 20));
	orvo_prop placeholder = make_prop(pool, "RotationOrder", 21);
	placeholder.flags = ORVO_PROP_FLAG_NO_VALUE;
	object.items.push_back(placeholder);
	object.finish(&tmpl.props);

	struct Case {
		const char *name;
		int64_t by_bytes;   // public lookup: placeholders count
		int64_t skipping;   // internal lookups: placeholders do not
	};
	const Case cases[] = {
		{"Visibility", 20, 20},
		{"Lcl Scaling", 10, 10},
		{"RotationOrder", 21, 12},
		{"Missing", -1, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		auto tag = [](const orvo_prop *p) { return p ? p->value_int : -1; };
		EXPECT_EQ(tag(orvo_find_prop(&object.props, c.name)), c.by_bytes);
		EXPECT_EQ(tag(orvoi_find_value_prop_len(&object.props, c.name, strlen(c.name))), c.skipping);
		const char *interned = pool.intern(c.name);
		EXPECT_EQ(tag(orvoi_find_prop_with_key(&object.props, interned, orvoi_prop_key(c.name, strlen(c.name)))),
		          c.skipping);
	}

	EXPECT_EQ(orvo_find_prop(nullptr, "Visibility"), nullptr);
}

TEST(PropsLookup, ByInternedPointerUsesIdentityAndKey)
{
	NamePool pool;
	for (size_t count : {3, 15, 16, 40, 300}) {
		SCOPED_TRACE(testing::Message() << "count " << count);
		PropList list;
		for (size_t i = 0; i < count; i++) {
			// Groups of names share a key so that the scan past the binary
			// search has to walk several entries.
			std::string name = std::string(1, (char)('A' + i % 20)) + "key" + std::to_string(i);
			list.items.push_back(make_prop(pool, name, (int64_t)i));
		}
		list.finish();
		for (const orvo_prop &p : list.items) {
			const orvo_prop *found = orvoi_find_prop_with_key(&list.props, p.name.data, p.internal_key);
			ASSERT_NE(found, nullptr) << p.name.data;
			EXPECT_EQ(found->value_int, p.value_int);
			// Equal bytes at another address are a different name here.
			std::string copy(p.name.data, p.name.length);
			EXPECT_EQ(orvoi_find_prop_with_key(&list.props, copy.c_str(), p.internal_key), nullptr);
		}
		const char *absent = pool.intern("Mkey-absent");
		EXPECT_EQ(orvoi_find_prop_with_key(&list.props, absent, orvoi_prop_key("Mkey", 4)), nullptr);
	}
}

TEST(PropsLookup, TypedGettersReadTheirFieldOrReturnTheDefault)
{
	NamePool pool;
	PropList list;
	orvo_prop number = make_prop(pool, "Intensity");
	number.value_vec4 = {2.5, -1.0, 4.0, 8.0};
	number.value_int = 2;
	orvo_prop flag_off = make_prop(pool, "Flag");
	flag_off.value_int = 0;
	flag_off.value_real = 1.0; // the bool reading uses the integer
	orvo_prop text = make_prop(pool, "Text");
	static const unsigned char bytes[] = {1, 2, 3};
	text.value_str = {"hello", 5};
	text.value_blob = {bytes, 3};
	orvo_prop empty_name = make_prop(pool, "");
	empty_name.value_int = 77;
	list.items = {number, flag_off, text, empty_name};
	list.finish();
	const orvo_props *p = &list.props;

	EXPECT_EQ(orvo_find_real(p, "Intensity", 9.0), 2.5);
	EXPECT_EQ(orvo_find_real(p, "Nope", 9.0), 9.0);
	orvo_vec3 v = orvo_find_vec3(p, "Intensity", {0, 0, 0});
	EXPECT_EQ(v.x, 2.5);
	EXPECT_EQ(v.y, -1.0);
	EXPECT_EQ(v.z, 4.0);
	EXPECT_EQ(orvo_find_vec3(p, "Nope", {7, 8, 9}).z, 9.0);
	EXPECT_EQ(orvo_find_int(p, "Intensity", -5), 2);
	EXPECT_EQ(orvo_find_int(p, "Nope", -5), -5);
	EXPECT_TRUE(orvo_find_bool(p, "Intensity", false));
	EXPECT_FALSE(orvo_find_bool(p, "Flag", true));
	EXPECT_TRUE(orvo_find_bool(p, "Nope", true));
	EXPECT_EQ(std::string(orvo_find_string(p, "Text", {"d", 1}).data), "hello");
	EXPECT_EQ(std::string(orvo_find_string(p, "Nope", {"d", 1}).data), "d");
	EXPECT_EQ(orvo_find_blob(p, "Text", {nullptr, 0}).size, 3u);
	EXPECT_EQ(orvo_find_blob(p, "Text", {nullptr, 0}).data, (const void *)bytes);
	EXPECT_EQ(orvo_find_blob(p, "Nope", {bytes, 1}).size, 1u);

	// The _len forms read exactly the given bytes of a longer buffer.
	const char *buffer = "IntensityFlagText";
	EXPECT_EQ(orvo_find_real_len(p, buffer, 9, 0.0), 2.5);
	EXPECT_EQ(orvo_find_vec3_len(p, buffer, 9, {0, 0, 0}).y, -1.0);
	EXPECT_EQ(orvo_find_int_len(p, buffer, 9, 0), 2);
	EXPECT_FALSE(orvo_find_bool_len(p, buffer + 9, 4, true));
	EXPECT_EQ(orvo_find_string_len(p, buffer + 13, 4, {"", 0}).length, 5u);
	EXPECT_EQ(orvo_find_blob_len(p, buffer + 13, 4, {nullptr, 0}).size, 3u);
	EXPECT_EQ(orvo_find_int_len(p, buffer, 8, -1), -1);

	// The empty name is an ordinary name; a null name is looked up as it.
	EXPECT_EQ(orvo_find_int(p, "", 0), 77);
	EXPECT_EQ(orvo_find_int_len(p, nullptr, 0, 0), 77);
	EXPECT_EQ(orvo_find_int(p, nullptr, 0), 77);
}
