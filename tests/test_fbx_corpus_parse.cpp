// Every binary FBX file of the shared corpus loads through the whole
// pipeline: its node tree parses to the end of the top level. Files the
// manifest marks as corrupt must fail cleanly instead.

#include "corpus_manifest.h"
#include "orvo/orvo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct CorpusFile {
	std::string path;
	std::string version; // empty when the manifest is not sure
	bool corrupt;        // a damaged file kept as malformed input
};

// The rows of MANIFEST.tsv whose format column is "fbx-binary".
std::vector<CorpusFile> binary_fbx_files(const std::string &dir)
{
	std::vector<CorpusFile> files;
	for (const corpus::Row &row : corpus::read_table(dir + "/MANIFEST.tsv")) {
		if (corpus::column(row, "format") != "fbx-binary") continue;
		CorpusFile f;
		f.path = dir + "/" + corpus::column(row, "relative_path");
		f.version = corpus::column(row, "fbx_version");
		if (f.version.find_first_not_of("0123456789") != std::string::npos) f.version.clear();
		f.corrupt = corpus::column(row, "notes").rfind("CORRUPT", 0) == 0;
		files.push_back(f);
	}
	return files;
}

TEST(FbxCorpus, EveryBinaryFileParsesToTheEnd)
{
	ORVO_CORPUS_DIR_OR_SKIP(dir);
	std::vector<CorpusFile> files = binary_fbx_files(dir);
	ASSERT_FALSE(files.empty()) << "no fbx-binary rows in " << dir << "/MANIFEST.tsv";

	for (const CorpusFile &f : files) {
		orvo_error error = {};
		orvo_scene *scene = orvo_load_file(f.path.c_str(), nullptr, &error);
		if (f.corrupt) {
			// Damaged on purpose: it must fail with a reason, not crash.
			orvo_free_scene(scene);
			ASSERT_EQ(scene, nullptr) << f.path << " is marked corrupt but loaded";
			ASSERT_NE(error.code, ORVO_ERROR_NONE) << f.path;
			continue;
		}
		if (!scene) {
			char text[512];
			orvo_format_error(text, sizeof(text), &error);
			FAIL() << f.path << ": " << text;
		}
		std::string version = std::to_string(scene->metadata.version);
		bool ascii = scene->metadata.ascii;
		orvo_free_scene(scene);
		if (!f.version.empty()) {
			ASSERT_EQ(version, f.version) << f.path;
		}
		ASSERT_FALSE(ascii) << f.path;
	}
	printf("[ corpus   ] %zu binary FBX files parsed\n", files.size());
}

} // namespace
