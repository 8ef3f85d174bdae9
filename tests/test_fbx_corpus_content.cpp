// Every FBX file of version 6000 and later in the shared corpus: loaded
// scenes are compared with what the files say, read by an independent
// minimal reader of the binary encoding (object counts, global settings,
// node translations) and with the corpus's own triangle counts.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_manifest.h"
#include "orvo/orvo.h"

namespace {

const std::string corpus_dir = corpus::dir();

// Files the corpus marks as damaged: they must fail with an error record,
// not crash.
const char *const damaged_files[] = {"assimp/test/models/FBX/transparentTest.fbx"};

// Opens in binary mode so string indices equal the byte offsets stored in the file. `out` is
// written only after the file has opened.
bool read_file(const std::string &path, std::string *out)
{
	std::ifstream f(path, std::ios::binary);
	if (!f) return false;
	std::ostringstream ss;
	// For an empty file this insertion sets the failbit on `ss`, yet `ss.str()` still gives an
	// empty string, so the function returns true with no bytes.
	ss << f.rdbuf();
	*out = ss.str();
	return true;
}

// -- A minimal, independent reader of binary FBX ---------------------------------

struct RawValue {
	char code = 0;
	// Scalars of every width are widened to double, so an 'L' value beyond 2^53 is rounded. Array
	// values leave both `number` and `text` at their defaults.
	double number = 0;
	std::string text;
};

struct RawNode {
	std::string name;
	std::vector<RawValue> values;
	std::vector<RawNode> children;

	// Returns the first child of that name, or null. The pointer points into `children` and dies
	// with the node or when the vector changes.
	const RawNode *child(const std::string &n) const
	{
		for (const RawNode &c : children)
			if (c.name == n) return &c;
		return nullptr;
	}
};

// Keeps a reference to the bytes, so the string must outlive the reader. `ok` is sticky: once a
// read fails it is never set back to true, and `wide` selects 64-bit header fields instead of
// 32-bit ones.
struct RawReader {
	const std::string &data;
	bool wide;
	bool ok = true;

	// A read past the end yields zero and clears `ok`, so a caller may do several reads and test
	// `ok` once afterwards. The memcpy is needed because values sit at unaligned offsets.
	template <typename T> T get(size_t at)
	{
		T v{};
		if (at + sizeof(T) > data.size()) {
			ok = false;
			return v;
		}
		memcpy(&v, data.data() + at, sizeof(T));
		return v;
	}

	// Reads the node at `pos`; returns false at a null record.
	bool node(size_t &pos, RawNode *out, int depth)
	{
		// A node header is end offset, value count, byte length of the values, then one byte of
		// name length. The three numbers take 12 bytes, or 24 when wide; the third is not read
		// because the values are walked one at a time by their type codes.
		uint64_t end = wide ? get<uint64_t>(pos) : get<uint32_t>(pos);
		uint64_t count = wide ? get<uint64_t>(pos + 8) : get<uint32_t>(pos + 4);
		size_t header = wide ? 24 : 12;
		uint8_t name_len = get<uint8_t>(pos + header);
		// Checks the header reads before `end` is used, and caps nesting at 64 levels so that bad
		// data cannot exhaust the stack.
		if (!ok || depth > 64) return ok = false;
		// A null record closes a list. It returns false with `ok` still true, which is how callers
		// tell the end of a list from a failure; `pos` moves on by 13 bytes, or 25 when wide.
		if (end == 0) {
			pos += header + 1;
			return false;
		}
		out->name = data.substr(pos + header + 1, name_len);
		size_t p = pos + header + 1 + name_len;
		for (uint64_t i = 0; i < count && ok; i++) {
			RawValue v;
			v.code = get<char>(p++);
			switch (v.code) {
			case 'C': case 'B': v.number = get<uint8_t>(p); p += 1; break;
			case 'Y': v.number = get<int16_t>(p); p += 2; break;
			case 'I': v.number = get<int32_t>(p); p += 4; break;
			case 'F': v.number = get<float>(p); p += 4; break;
			case 'D': v.number = get<double>(p); p += 8; break;
			case 'L': v.number = (double)get<int64_t>(p); p += 8; break;
			case 'S': case 'R': {
				uint32_t len = get<uint32_t>(p);
				// Without this test substr would silently shorten a text whose length runs past
				// the end of the data.
				if (p + 4 + len > data.size()) return ok = false;
				v.text = data.substr(p + 4, len);
				p += 4 + len;
				break;
			}
			// Arrays start with three 4-byte fields, the last being the payload's byte length, and
			// are skipped undecoded. Four uncompressed doubles advance `p` by 12 + 32 = 44.
			case 'f': case 'd': case 'l': case 'i': case 'b': case 'c': p += 12 + get<uint32_t>(p + 8); break;
			default: return ok = false;
			}
			out->values.push_back(v);
		}
		// Bytes left before `end` are child nodes; a null record stops the loop early.
		while (ok && p < end) {
			RawNode child;
			if (!node(p, &child, depth + 1)) break;
			out->children.push_back(std::move(child));
		}
		// Continues at the stored end offset, not at `p`, so the next sibling is found whatever
		// was left unread here.
		pos = end;
		return ok;
	}
};

bool parse_binary(const std::string &data, std::vector<RawNode> *top, uint32_t *version)
{
	// The fixed header takes 27 bytes: the signature at the start, the version at offset 23, the
	// first node at 27.
	if (data.size() < 27 || data.compare(0, 20, "Kaydara FBX Binary  ") != 0) return false;
	memcpy(version, data.data() + 23, 4);
	// Version 7500 is where the format switches its node headers to 64-bit fields.
	RawReader reader{data, *version >= 7500};
	size_t pos = 27;
	// Ends at the top level's null record or at a failure. A file cut off before that record runs
	// out of bytes, clears `ok` and so returns false.
	for (;;) {
		RawNode n;
		if (!reader.node(pos, &n, 0)) break;
		top->push_back(std::move(n));
	}
	return reader.ok;
}

const RawNode *find_top(const std::vector<RawNode> &top, const std::string &name)
{
	for (const RawNode &n : top)
		if (n.name == name) return &n;
	return nullptr;
}

// The numbers of the "Properties70" entry `name`, or nothing.
std::vector<double> p70_numbers(const RawNode *owner, const std::string &name)
{
	std::vector<double> out;
	const RawNode *list = owner ? owner->child("Properties70") : nullptr;
	if (!list) return out;
	for (const RawNode &p : list->children) {
		if (p.values.empty() || p.values[0].text != name) continue;
		// The first four values are the name, two type texts and the flags, so numbers start at
		// index 4: "Lcl Translation" gives three. An entry without numbers looks the same as a
		// missing one.
		for (size_t i = 4; i < p.values.size(); i++) out.push_back(p.values[i].number);
		break;
	}
	return out;
}

std::string object_name(const RawValue &v)
{
	// The explicit length 2 matters: built from a plain C string, the separator would be empty
	// because its first byte is NUL, and find would match at 0 and cut every name to nothing.
	// "Cube\x00\x01Model" gives "Cube".
	size_t sep = v.text.find(std::string("\0\x01", 2));
	return sep == std::string::npos ? v.text : v.text.substr(0, sep);
}

size_t scene_triangles(const orvo_scene *scene)
{
	size_t total = 0;
	for (const orvo_node *node : scene->nodes) {
		// Counts per node rather than per mesh: a mesh of 12 triangles used by two nodes adds 24.
		if (node->mesh && !node->is_scene_root) total += node->mesh->num_triangles;
	}
	return total;
}

struct CorpusFile {
	std::string path;
	std::string format;
	uint32_t version;
};

std::vector<CorpusFile> corpus_fbx_files()
{
	std::vector<CorpusFile> files;
	for (const corpus::Row &row : corpus::read_table(corpus_dir + "/MANIFEST.tsv")) {
		std::string format = corpus::column(row, "format");
		if (format.rfind("fbx", 0) != 0) continue;
		// strtoul gives 0 for an empty or non-numeric column, so rows without a known version fall
		// below 6000 and are left out.
		uint32_t version = (uint32_t)strtoul(corpus::column(row, "fbx_version").c_str(), nullptr, 10);
		if (version < 6000) continue;
		files.push_back({corpus::column(row, "relative_path"), format, version});
	}
	return files;
}

bool is_damaged(const std::string &path)
{
	for (const char *d : damaged_files)
		if (path == d) return true;
	return false;
}

// Loads in the constructor and frees in the destructor, so an ASSERT that returns early from a
// test still releases the scene. Each object owns its scene; pass it by reference.
struct Scene {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	explicit Scene(const std::string &path) { scene = orvo_load_file(path.c_str(), nullptr, &error); }
	~Scene() { orvo_free_scene(scene); }
};

} // namespace

TEST(FbxCorpusContent, EveryFileLoadsWithTheExpectedTriangleCount)
{
	ORVO_SKIP_WITHOUT_CORPUS(corpus_dir);
	std::vector<CorpusFile> files = corpus_fbx_files();
	ASSERT_FALSE(files.empty()) << "no FBX rows in " << corpus_dir << "/MANIFEST.tsv";
	std::map<std::string, std::string> expected;
	for (const corpus::Row &row : corpus::read_table(corpus_dir + "/EXPECTED.tsv")) {
		expected[corpus::column(row, "relative_path")] = corpus::column(row, "expected_triangles");
	}
	size_t checked = 0;
	for (const CorpusFile &file : files) {
		checked++;
		Scene s(corpus_dir + "/" + file.path);
		if (is_damaged(file.path)) {
			EXPECT_FALSE(s.scene) << file.path;
			EXPECT_NE(s.error.code, ORVO_ERROR_NONE) << file.path;
			continue;
		}
		// `message.data` can be null, and streaming a null char pointer is undefined, hence the
		// fallback to an empty text.
		EXPECT_TRUE(s.scene) << file.path << ": " << (s.error.message.data ? s.error.message.data : "") << " ("
		                     << std::string(s.error.detail, s.error.detail_length) << ")";
		// EXPECT followed by continue, instead of ASSERT, lets one bad file be reported without
		// hiding the results of the rest.
		if (!s.scene) continue;
		EXPECT_EQ(s.scene->metadata.version, file.version) << file.path;
		auto it = expected.find(file.path);
		// Files without an expected count have still had their load and version checked above.
		if (it == expected.end() || it->second.empty()) continue;
		EXPECT_EQ(scene_triangles(s.scene), (size_t)strtoull(it->second.c_str(), nullptr, 10))
			<< file.path << " (version " << file.version << ")";
	}
	EXPECT_GT(checked, 0u);
}

// Object classes (and sub-types) that map one to one onto element kinds.
struct KindCount {
	const char *cls;
	const char *sub_type; // null = any
	orvo_element_type type;
};

const KindCount kind_counts[] = {
	{"NodeAttribute", "Light", ORVO_ELEMENT_LIGHT},
	{"NodeAttribute", "Camera", ORVO_ELEMENT_CAMERA},
	{"Material", nullptr, ORVO_ELEMENT_MATERIAL},
	{"Video", nullptr, ORVO_ELEMENT_VIDEO},
	{"Deformer", "Skin", ORVO_ELEMENT_SKIN_DEFORMER},
	{"Deformer", "Cluster", ORVO_ELEMENT_SKIN_CLUSTER},
	{"AnimationStack", nullptr, ORVO_ELEMENT_ANIM_STACK},
	{"AnimationCurve", nullptr, ORVO_ELEMENT_ANIM_CURVE},
	{"Pose", nullptr, ORVO_ELEMENT_POSE},
};

TEST(FbxCorpusContent, BinaryFilesMatchAnIndependentReading)
{
	ORVO_SKIP_WITHOUT_CORPUS(corpus_dir);
	std::vector<CorpusFile> files = corpus_fbx_files();
	ASSERT_FALSE(files.empty()) << "no FBX rows in " << corpus_dir << "/MANIFEST.tsv";
	size_t checked = 0;
	for (const CorpusFile &file : files) {
		// From version 7000 on an object node starts with id, name and sub-type, which is the
		// layout the indices `values[1]` and `values[2]` below rely on.
		if (file.format != "fbx-binary" || file.version < 7000 || is_damaged(file.path)) continue;
		std::string data;
		ASSERT_TRUE(read_file(corpus_dir + "/" + file.path, &data)) << file.path;
		std::vector<RawNode> top;
		uint32_t version = 0;
		ASSERT_TRUE(parse_binary(data, &top, &version)) << file.path;

		Scene s(corpus_dir + "/" + file.path);
		ASSERT_TRUE(s.scene) << file.path;
		checked++;

		size_t num_models = 0, num_meshes = 0;
		const RawNode *objects = find_top(top, "Objects");
		std::map<std::string, std::vector<double>> translations;
		std::map<std::string, int> name_uses;
		if (objects) {
			for (const RawNode &o : objects->children) {
				if (o.values.size() < 3) continue;
				if (o.name == "Model") {
					num_models++;
					// Names need not be unique and nodes are paired by name alone, so uses are
					// counted here and ambiguous names are skipped further down.
					name_uses[object_name(o.values[1])]++;
					std::vector<double> t = p70_numbers(&o, "Lcl Translation");
					if (t.size() == 3) translations[object_name(o.values[1])] = t;
				}
				if (o.name == "Geometry" && o.values[2].text == "Mesh") num_meshes++;
			}
		}
		EXPECT_EQ(s.scene->meshes.count, num_meshes) << file.path;
		for (const KindCount &kind : kind_counts) {
			size_t in_file = 0;
			// The conditional yields a temporary vector, a copy of the children or an empty one,
			// which the range-for keeps alive for the loop.
			for (const RawNode &o : objects ? objects->children : std::vector<RawNode>{}) {
				if (o.values.size() >= 3 && o.name == kind.cls && (!kind.sub_type || o.values[2].text == kind.sub_type))
					in_file++;
			}
			EXPECT_EQ(orvo_scene_elements_of_type(s.scene, kind.type).count, in_file)
				<< file.path << ": " << kind.cls << " " << (kind.sub_type ? kind.sub_type : "");
		}
		// One more than the file's models, for the scene root, which has no "Model" of its own.
		EXPECT_EQ(s.scene->nodes.count, num_models + 1) << file.path;

		// Each node's own "Lcl Translation" as the file wrote it.
		for (const orvo_node *node : s.scene->nodes) {
			if (node->is_scene_root) continue;
			std::string name(node->element.name.data, node->element.name.length);
			auto it = translations.find(name);
			if (it == translations.end() || name_uses[name] != 1) continue;
			const orvo_prop *prop = orvo_find_prop(&node->element.props, "Lcl Translation");
			ASSERT_TRUE(prop) << file.path << " node " << name;
			// Compared exactly: the property must hold the number from the file, with no unit or
			// axis conversion applied to it.
			EXPECT_EQ(prop->value_vec3.x, it->second[0]) << file.path << " node " << name;
			EXPECT_EQ(prop->value_vec3.y, it->second[1]) << file.path << " node " << name;
			EXPECT_EQ(prop->value_vec3.z, it->second[2]) << file.path << " node " << name;
		}

		const RawNode *settings = find_top(top, "GlobalSettings");
		std::vector<double> unit = p70_numbers(settings, "UnitScaleFactor");
		std::vector<double> up = p70_numbers(settings, "UpAxis");
		const orvo_props *props = &s.scene->file_settings.props;
		if (unit.size() == 1) {
			// The fallback -1 makes a property missing from the scene fail the comparison, unless
			// the file itself says -1.
			EXPECT_EQ(orvo_find_real(props, "UnitScaleFactor", -1), unit[0]) << file.path;
		}
		if (up.size() == 1) {
			EXPECT_EQ(orvo_find_int(props, "UpAxis", -1), (int64_t)up[0]) << file.path;
		}
	}
	EXPECT_GT(checked, 0u);
}

// ASCII files of version 7000 and later, read line by line: objects sit one
// tab deep in "Objects" ("Model: id, "Model::name", "sub" {"), settings
// entries are "P:" lines.
TEST(FbxCorpusContent, AsciiFilesMatchALineByLineReading)
{
	ORVO_SKIP_WITHOUT_CORPUS(corpus_dir);
	std::vector<CorpusFile> files = corpus_fbx_files();
	ASSERT_FALSE(files.empty()) << "no FBX rows in " << corpus_dir << "/MANIFEST.tsv";
	size_t checked = 0;
	for (const CorpusFile &file : files) {
		if (file.format != "fbx-ascii" || file.version < 7000 || is_damaged(file.path)) continue;
		std::string text;
		ASSERT_TRUE(read_file(corpus_dir + "/" + file.path, &text)) << file.path;
		std::istringstream lines(text);
		std::string line;
		bool in_objects = false, in_settings = false;
		size_t num_models = 0, num_meshes = 0;
		// -1 means no unit line was seen, and the check at the end is then skipped.
		double unit = -1;
		while (std::getline(lines, line)) {
			// The file was read in binary mode, so CRLF endings leave a '\r' that getline does not
			// remove.
			if (!line.empty() && line.back() == '\r') line.pop_back();
			if (line.rfind("Objects:", 0) == 0) in_objects = true;
			else if (line.rfind("GlobalSettings:", 0) == 0) in_settings = true;
			else if (!line.empty() && line[0] == '}') in_objects = in_settings = false; // wrapped arrays start anywhere
			// The single leading tab is part of the match, so a "Model: " line nested deeper is
			// not counted as an object.
			if (in_objects && line.rfind("\tModel: ", 0) == 0) num_models++;
			if (in_objects && line.rfind("\tGeometry: ", 0) == 0 && line.find("\"Mesh\"") != std::string::npos)
				num_meshes++;
			size_t at = line.find("P: \"UnitScaleFactor\"");
			// The value follows the last comma: a line ending in `"",2.54` gives 2.54.
			if (in_settings && at != std::string::npos) unit = strtod(line.substr(line.rfind(',') + 1).c_str(), nullptr);
		}

		Scene s(corpus_dir + "/" + file.path);
		ASSERT_TRUE(s.scene) << file.path;
		checked++;
		EXPECT_EQ(s.scene->meshes.count, num_meshes) << file.path;
		EXPECT_EQ(s.scene->nodes.count, num_models + 1) << file.path;
		if (unit >= 0) {
			EXPECT_EQ(orvo_find_real(&s.scene->file_settings.props, "UnitScaleFactor", -1), unit) << file.path;
		}
	}
	EXPECT_GT(checked, 0u);
}
