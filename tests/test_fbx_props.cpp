// Property lists read from "Properties70" and "Properties60": types from
// type names, flags, values, sorting, duplicates and template fallback.

#include "fbx_content_fixtures.h"

using namespace fx;

namespace {

// A scene with one model "Cube" carrying `props`.
Bytes scene_with_model_props(std::vector<Node> props, std::vector<Node> definitions = {})
{
	// The model gets id 100 and is connected to id 0, the scene root. With the default empty
	// `definitions` no template is declared, so a lookup has nothing but the model's own list to
	// draw on.
	Scene7 s;
	s.objects = {model7(100, "Cube", "Null", std::move(props))};
	s.connections = {oo(100, 0)};
	s.definitions = std::move(definitions);
	return s.build();
}

// The returned pointer leads into the scene held by `load`, so it must not outlive that object. It
// is null when no node named "Cube" exists, which is why the callers assert on it before use. Call
// it after checking `load.scene`.
const orvo_props *cube_props(const Load &load)
{
	const orvo_element *cube = find_element(load.scene, "Cube", ORVO_ELEMENT_NODE);
	return cube ? &cube->props : nullptr;
}

} // namespace

// One row pairs the two type texts of an entry with the type the loader should settle on.
// `sub_type` matters where `type` is not a known spelling.
struct TypeNameCase {
	const char *type;
	const char *sub_type;
	orvo_prop_type expected;
};

// Every spelling of the type table, plus the sub-type fallback of
// "Properties70" entries.
static const TypeNameCase type_name_cases[] = {
	{"Boolean", "", ORVO_PROP_BOOLEAN},
	{"bool", "", ORVO_PROP_BOOLEAN},
	{"Bool", "", ORVO_PROP_BOOLEAN},
	{"Integer", "", ORVO_PROP_INTEGER},
	{"int", "", ORVO_PROP_INTEGER},
	{"enum", "", ORVO_PROP_INTEGER},
	{"Enum", "", ORVO_PROP_INTEGER},
	{"Visibility", "", ORVO_PROP_INTEGER},
	{"Visibility Inheritance", "", ORVO_PROP_INTEGER},
	{"KTime", "", ORVO_PROP_INTEGER},
	{"Number", "", ORVO_PROP_NUMBER},
	{"double", "", ORVO_PROP_NUMBER},
	{"Real", "", ORVO_PROP_NUMBER},
	{"Float", "", ORVO_PROP_NUMBER},
	{"Intensity", "", ORVO_PROP_NUMBER},
	{"Vector", "", ORVO_PROP_VECTOR},
	{"Vector3D", "", ORVO_PROP_VECTOR},
	{"Color", "", ORVO_PROP_COLOR},
	{"ColorRGB", "", ORVO_PROP_COLOR},
	{"ColorAndAlpha", "", ORVO_PROP_COLOR_WITH_ALPHA},
	{"String", "", ORVO_PROP_STRING},
	{"KString", "", ORVO_PROP_STRING},
	{"object", "", ORVO_PROP_STRING},
	{"DateTime", "", ORVO_PROP_DATE_TIME},
	{"Lcl Translation", "", ORVO_PROP_TRANSLATION},
	{"Lcl Rotation", "", ORVO_PROP_ROTATION},
	{"Lcl Scaling", "", ORVO_PROP_SCALING},
	{"Distance", "", ORVO_PROP_DISTANCE},
	{"Compound", "", ORVO_PROP_COMPOUND},
	{"Blob", "", ORVO_PROP_BLOB},
	{"Reference", "", ORVO_PROP_REFERENCE},
	{"BOOL", "", ORVO_PROP_UNKNOWN},           // names match case-sensitively
	{"MyOwnType", "Number", ORVO_PROP_NUMBER}, // unknown type: the sub-type decides
	{"MyOwnType", "Whatever", ORVO_PROP_UNKNOWN},
	{"Vector3D", "Number", ORVO_PROP_VECTOR}, // a known type wins over the sub-type
};

// All rows travel in a single scene, one property per row. Each carries the same integer 1, even
// under "String" or "Blob", so a differing result can come from the type texts alone and not from
// the value.
TEST(FbxProps, TypeNamesSelectTypesAndSubTypesStandIn)
{
	std::vector<Node> props;
	for (size_t i = 0; i < std::size(type_name_cases); i++) {
		// The row index makes each name unique, since entries sharing a name would collapse into
		// one. The list is sorted by name after loading ("p10" comes before "p2"), so the check
		// below looks entries up by name, not by position.
		props.push_back(p70("p" + std::to_string(i), type_name_cases[i].type, type_name_cases[i].sub_type, "",
		                    {fbxw::I(1)}));
	}
	Load load(scene_with_model_props(props));
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_props *list = cube_props(load);
	ASSERT_TRUE(list);
	for (size_t i = 0; i < std::size(type_name_cases); i++) {
		std::string name = "p" + std::to_string(i);
		const orvo_prop *prop = orvo_find_prop(list, name.c_str());
		ASSERT_TRUE(prop) << name;
		EXPECT_EQ(prop->type, type_name_cases[i].expected)
			<< type_name_cases[i].type << " / " << type_name_cases[i].sub_type;
	}
}

// The value fields are filled from what the entry holds, not from its declared type: a "Compound"
// can carry a number and a text, and "Vector2D", which is missing from the type table above, still
// yields two components.
TEST(FbxProps, ValuesFillTheMatchingFlags)
{
	Load load(scene_with_model_props({
		p70("Text", "KString", "", "", {fbxw::S("x")}),
		p70("Position", "Vector3D", "Vector", "A", {fbxw::D(1), fbxw::D(2), fbxw::D(3)}),
		p70("Weight", "double", "Number", "", {fbxw::D(-2.75)}),
		p70("Pair", "Vector2D", "", "", {fbxw::D(4), fbxw::D(5)}),
		p70("Quad", "ColorAndAlpha", "", "", {fbxw::D(0.25), fbxw::D(0.5), fbxw::D(0.75), fbxw::D(1), fbxw::D(9)}),
		p70("Count", "int", "Integer", "", {fbxw::I(-7)}),
		p70("NumberThenText", "Compound", "", "", {fbxw::I(3), fbxw::S("after")}),
		p70("Nothing", "Compound", "", ""),
	}));
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_props *list = cube_props(load);
	ASSERT_TRUE(list);

	const orvo_prop *text = orvo_find_prop(list, "Text");
	ASSERT_TRUE(text);
	EXPECT_EQ(text->type, ORVO_PROP_STRING);
	EXPECT_EQ(str(text->value_str), "x");
	// A text is also reachable as raw bytes through the blob field, yet the exact flag comparison
	// below shows that this does not raise the blob flag.
	ASSERT_EQ(text->value_blob.size, 1u);
	EXPECT_EQ(*(const char *)text->value_blob.data, 'x');
	EXPECT_EQ(text->flags, (uint32_t)ORVO_PROP_FLAG_VALUE_STR);
	EXPECT_EQ(text->value_int, 0);

	const orvo_prop *position = orvo_find_prop(list, "Position");
	ASSERT_TRUE(position);
	EXPECT_EQ(position->value_vec3.x, 1.0);
	EXPECT_EQ(position->value_vec3.y, 2.0);
	EXPECT_EQ(position->value_vec3.z, 3.0);
	// The first number is mirrored into the integer field whatever the component count, here 1.0
	// becoming 1.
	EXPECT_EQ(position->value_int, 1);
	// Compared as a whole, so an extra flag would fail too: three numbers give the vec3 flag
	// beside the integer flag, and the "A" text adds the animatable one.
	EXPECT_EQ(position->flags, (uint32_t)(ORVO_PROP_FLAG_ANIMATABLE | ORVO_PROP_FLAG_VALUE_INT | ORVO_PROP_FLAG_VALUE_VEC3));
	EXPECT_EQ(str(position->value_str), "");

	const orvo_prop *weight = orvo_find_prop(list, "Weight");
	ASSERT_TRUE(weight);
	EXPECT_EQ(weight->value_real, -2.75);
	EXPECT_EQ(weight->value_int, -2); // truncated toward zero
	EXPECT_EQ(weight->flags, (uint32_t)(ORVO_PROP_FLAG_VALUE_INT | ORVO_PROP_FLAG_VALUE_REAL));

	const orvo_prop *pair = orvo_find_prop(list, "Pair");
	ASSERT_TRUE(pair);
	// Masked because this check concerns the vec2 flag alone; other flags may be set beside it.
	EXPECT_EQ(pair->flags & ORVO_PROP_FLAG_VALUE_VEC2, (uint32_t)ORVO_PROP_FLAG_VALUE_VEC2);
	EXPECT_EQ(pair->value_vec2.y, 5.0);

	const orvo_prop *quad = orvo_find_prop(list, "Quad");
	ASSERT_TRUE(quad);
	EXPECT_EQ(quad->flags & ORVO_PROP_FLAG_VALUE_VEC4, (uint32_t)ORVO_PROP_FLAG_VALUE_VEC4);
	EXPECT_EQ(quad->value_vec4.w, 1.0); // the fifth number is not kept

	EXPECT_EQ(orvo_find_int(list, "Count", 0), -7);

	const orvo_prop *mixed = orvo_find_prop(list, "NumberThenText");
	ASSERT_TRUE(mixed);
	EXPECT_EQ(mixed->value_int, 3);
	EXPECT_EQ(str(mixed->value_str), "after");

	const orvo_prop *nothing = orvo_find_prop(list, "Nothing");
	ASSERT_TRUE(nothing);
	// An entry that ends after its flag text is still listed, with no flags and an empty string
	// rather than a null lookup result.
	EXPECT_EQ(nothing->flags, 0u);
	EXPECT_EQ(str(nothing->value_str), "");
}

struct FlagCase {
	const char *text;
	uint32_t expected;
};

// Letters add single flags, while a digit after L or M is shifted into its own mask: L7 gives 7 <<
// 4 = 0x70 and M3 gives 3 << 8 = 0x300. Characters without a meaning, such as the plus sign, are
// skipped.
static const FlagCase flag_cases[] = {
	{"", 0},
	{"A", ORVO_PROP_FLAG_ANIMATABLE},
	{"A+U", ORVO_PROP_FLAG_ANIMATABLE | ORVO_PROP_FLAG_USER_DEFINED},
	{"AUH", ORVO_PROP_FLAG_ANIMATABLE | ORVO_PROP_FLAG_USER_DEFINED | ORVO_PROP_FLAG_HIDDEN},
	{"L7", 0x70},
	{"M3", 0x300},
	{"AL1M2", ORVO_PROP_FLAG_ANIMATABLE | 0x10 | 0x200},
	{"L", 0}, // a trailing L carries no mask
	{"xyz", 0},
};

TEST(FbxProps, FlagTextSetsFlagsAndMasks)
{
	std::vector<Node> props;
	for (size_t i = 0; i < std::size(flag_cases); i++) {
		// The entries carry no values, so no value flag is mixed in and the flags can be compared
		// exactly with the table.
		props.push_back(p70("f" + std::to_string(i), "Compound", "", flag_cases[i].text));
	}
	Load load(scene_with_model_props(props));
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_props *list = cube_props(load);
	ASSERT_TRUE(list);
	for (size_t i = 0; i < std::size(flag_cases); i++) {
		const orvo_prop *prop = orvo_find_prop(list, ("f" + std::to_string(i)).c_str());
		ASSERT_TRUE(prop);
		EXPECT_EQ(prop->flags, flag_cases[i].expected) << "flag text '" << flag_cases[i].text << "'";
	}
}

// Seven entries go in out of order and six come out, because the two "Lcl Translation" entries
// merge. Uppercase L (0x4c) sorts before lowercase a (0x61), and the empty name comes first.
TEST(FbxProps, ListIsSortedByKeyThenBytesAndKeepsTheLastDuplicate)
{
	Load load(scene_with_model_props({
		p70("abd", "int", "", "", {fbxw::I(1)}),
		p70("Lcl Translation", "Lcl Translation", "", "A", {fbxw::D(1), fbxw::D(1), fbxw::D(1)}),
		p70("ab", "int", "", "", {fbxw::I(2)}),
		p70("", "int", "", "", {fbxw::I(3)}),
		p70("abc", "int", "", "", {fbxw::I(4)}),
		p70("aa", "int", "", "", {fbxw::I(5)}),
		p70("Lcl Translation", "Lcl Translation", "", "A", {fbxw::D(7), fbxw::D(8), fbxw::D(9)}),
	}));
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_props *list = cube_props(load);
	ASSERT_TRUE(list);
	std::vector<std::string> names;
	for (const orvo_prop &prop : list->props) names.push_back(str(prop.name));
	EXPECT_EQ(names, (std::vector<std::string>{"", "Lcl Translation", "aa", "ab", "abc", "abd"}));

	// The components come from the later entry (7, 8, 9), not from the earlier one (1, 1, 1).
	orvo_vec3 t = orvo_find_vec3(list, "Lcl Translation", orvo_vec3{0, 0, 0});
	EXPECT_EQ(t.x, 7.0);
	EXPECT_EQ(t.z, 9.0);
	// Equal neighbouring keys are allowed, since a key covers just the start of a name and longer
	// names can share it.
	for (size_t i = 1; i < list->props.count; i++) {
		EXPECT_LE(list->props[i - 1].internal_key, list->props[i].internal_key);
	}
	// The key packs the first four bytes of the name with the first byte highest, padded with
	// zeros: 'a' is 0x61 and 'b' is 0x62, giving 0x61620000. That makes "ab" sort before "abc",
	// whose key is 0x61626300.
	EXPECT_EQ(list->props[3].internal_key, 0x61620000u); // "ab"
}

TEST(FbxProps, MissingNamesFallBackToTheClassTemplate)
{
	Node definition = node("ObjectType", {fbxw::S("Model")},
	                       {node("Count", {fbxw::I(1)}),
	                        node("PropertyTemplate", {fbxw::S("FbxNode")},
	                             {props70({p70("TemplateOnly", "double", "Number", "", {fbxw::D(42)}),
	                                       p70("Shadowed", "double", "Number", "", {fbxw::D(1)})})})});
	Load load(scene_with_model_props({p70("Shadowed", "double", "Number", "", {fbxw::D(2)})}, {definition}));
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_props *list = cube_props(load);
	ASSERT_TRUE(list);
	ASSERT_TRUE(list->defaults);
	// Template entries stay in the separate `defaults` list and are not copied into the element's
	// own list, which holds "Shadowed" alone.
	EXPECT_EQ(list->props.count, 1u);
	// The three lookups walk the search order: the template answers for a name the model lacks,
	// the model's own 2 hides the template's 1, and the caller's default of -1 is returned when
	// neither list has the name.
	EXPECT_EQ(orvo_find_real(list, "TemplateOnly", 0), 42.0);
	EXPECT_EQ(orvo_find_real(list, "Shadowed", 0), 2.0);
	EXPECT_EQ(orvo_find_real(list, "Absent", -1), -1.0);
}

TEST(FbxProps, TemplateWithOtherSubTypeDoesNotApply)
{
	// Only the classes Model, Material, AnimationStack and AnimationLayer take
	// their template whatever the sub-type; others need the same sub-type.
	Node definition = node("ObjectType", {fbxw::S("NodeAttribute")},
	                       {node("PropertyTemplate", {fbxw::S("FbxCamera")},
	                             {props70({p70("FromTemplate", "double", "Number", "", {fbxw::D(1)})})})});
	// Built by hand because the helper above creates a model, and a model would take its template
	// whatever the sub-type.
	Scene7 s;
	s.definitions = {definition};
	s.objects = {
		node("NodeAttribute", {fbxw::L(10), fbxw::S(bin_name("Cam", "NodeAttribute")), fbxw::S("Camera")}),
		node("NodeAttribute", {fbxw::L(11), fbxw::S(bin_name("Lamp", "NodeAttribute")), fbxw::S("Light")}),
	};
	Load load(s.build());
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_element *cam = find_element(load.scene, "Cam", ORVO_ELEMENT_CAMERA);
	const orvo_element *lamp = find_element(load.scene, "Lamp", ORVO_ELEMENT_LIGHT);
	ASSERT_TRUE(cam && lamp);
	// The "FbxCamera" template pairs with the sub-type "Camera", so the camera sees 1. The light
	// has the same class but another sub-type, so its lookup ends at the default of 0.
	EXPECT_EQ(orvo_find_real(&cam->props, "FromTemplate", 0), 1.0);
	EXPECT_EQ(orvo_find_real(&lamp->props, "FromTemplate", 0), 0.0);
}

// The bytes of a blob sit in a child record of the entry, not among its values. The second entry
// has a child of another name, which must not be taken for the data.
TEST(FbxProps, BinaryDataChildBecomesTheBlob)
{
	Node blob = p70("Embedded", "Blob", "", "", {fbxw::I(3)});
	blob.children = {node("BinaryData", {fbxw::R({'a', 'b', 'c'})})};
	Node empty = p70("EmptyBlob", "Blob", "", "", {fbxw::I(0)});
	empty.children = {node("Other", {fbxw::I(0)})};
	Load load(scene_with_model_props({blob, empty}));
	ASSERT_TRUE(load.scene) << load.message();
	const orvo_props *list = cube_props(load);
	ASSERT_TRUE(list);
	const orvo_prop *prop = orvo_find_prop(list, "Embedded");
	ASSERT_TRUE(prop);
	EXPECT_TRUE(prop->flags & ORVO_PROP_FLAG_VALUE_BLOB);
	ASSERT_EQ(prop->value_blob.size, 3u);
	EXPECT_EQ(std::string((const char *)prop->value_blob.data, 3), "abc");

	const orvo_prop *none = orvo_find_prop(list, "EmptyBlob");
	ASSERT_TRUE(none);
	// The flag is set even though no bytes were found, so the flag alone does not promise data;
	// the size has to be checked as well.
	EXPECT_TRUE(none->flags & ORVO_PROP_FLAG_VALUE_BLOB);
	EXPECT_EQ(none->value_blob.size, 0u);
}

// A malformed entry rejects the whole file instead of being dropped from the list. The leading
// values are name, type, sub-type and flags, and the rows break the first three in turn.
TEST(FbxProps, EntryWithoutTextNameOrTypeFailsTheLoad)
{
	const std::vector<std::pair<Node, const char *>> bad_entries = {
		{node("P", {fbxw::I(1), fbxw::S("int"), fbxw::S(""), fbxw::S(""), fbxw::I(1)}), "\"P\" record without a name text"},
		{node("P", {fbxw::S("Name"), fbxw::D(2), fbxw::S(""), fbxw::S(""), fbxw::I(1)}),
		 "property \"Name\" without a type text"},
		// no sub-type in a 70 list
		{node("P", {fbxw::S("Name"), fbxw::S("int")}), "property \"Name\" without a sub-type text"},
	};
	for (const auto &entry : bad_entries) {
		// Each bad entry gets a scene of its own, so the reported detail can stem from that entry
		// alone. The message is the same for all rows; the detail tells them apart and quotes the
		// name once that could be read.
		Load load(scene_with_model_props({entry.first}));
		EXPECT_FALSE(load.scene);
		EXPECT_EQ(load.message(), "Bad property");
		EXPECT_EQ(load.detail(), entry.second);
	}
}
