// Every stored fuzz input that fails to load must say why: none may end
// with the bare fallback that names no cause. One row per fuzz target; a
// row names the directory under tests/fuzz/corpus, the options the target
// loads with and, where a target mixes formats, which of its inputs count.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvo/core/pattern_match.h"
#include "orvo/formats/format_detect.h"
#include "orvo/orvo.h"
#include "fuzz_corpus_files.h"

namespace {

std::string corpus_root() { return ORVO_TEST_FUZZ_CORPUS_DIR; }


// The options of the fuzz targets: the converter's, with memory limits.
orvo_load_options target_options(orvo_file_format hint, bool strict)
{
	orvo_load_options opts;
	memset(&opts, 0, sizeof(opts));
	opts.compute_missing_normals = true;
	opts.output_axes = orvo_axes_right_handed_z_up;
	opts.format_hint = hint;
	opts.strict_parsing = strict;
	opts.temp_memory.byte_limit = (size_t)512 << 20;
	opts.result_memory.byte_limit = (size_t)512 << 20;
	return opts;
}

// Reads through a stream that hands out a few bytes per call, so that the
// failures met while refilling a small read window are covered as well.
struct trickle {
	const unsigned char *data;
	size_t size, pos, calls;
	static size_t read(void *user, void *dst, size_t wanted)
	{
		trickle *t = (trickle *)user;
		size_t n = 1 + (t->calls++ * 7) % 13;
		n = std::min(n, std::min(wanted, t->size - t->pos));
		if (n) memcpy(dst, t->data + t->pos, n);
		t->pos += n;
		return n;
	}
	static bool skip(void *user, size_t bytes)
	{
		trickle *t = (trickle *)user;
		if (bytes > t->size - t->pos) return false;
		t->pos += bytes;
		return true;
	}
};

// The formatted error of a failed load, or "" when it loaded.
std::string load_error(const std::vector<unsigned char> &bytes, orvo_load_options opts, bool streamed)
{
	orvo_error error = {};
	orvo_scene *scene;
	if (streamed) {
		trickle state = {bytes.data(), bytes.size(), 0, 0};
		orvo_stream stream = {};
		stream.read = trickle::read;
		stream.skip = trickle::skip;
		stream.user = &state;
		opts.read_buffer_bytes = 32;
		scene = orvo_load_stream(&stream, &opts, &error);
	} else {
		scene = orvo_load_memory(bytes.data(), bytes.size(), &opts, &error);
	}
	if (scene) {
		orvo_free_scene(scene);
		return "";
	}
	char text[1024];
	orvo_format_error(text, sizeof(text), &error);
	return text;
}

bool any_input(const std::vector<unsigned char> &) { return true; }

// FBX inputs among the sniffed ones: those whose leading bytes pass the
// FBX content test and no other format's, so that the row holds the FBX
// readers' failures only.
bool sniffed_as_fbx(const std::vector<unsigned char> &bytes)
{
	const char *data = (const char *)bytes.data();
	size_t size = std::min<size_t>(bytes.size(), 16384);
	return orvoi_is_format(data, size, ORVO_FILE_FORMAT_FBX) && !orvoi_is_format(data, size, ORVO_FILE_FORMAT_OBJ) &&
	       !orvoi_is_format(data, size, ORVO_FILE_FORMAT_MTL);
}

struct CorpusRow {
	const char *target;
	orvo_file_format hint;
	bool also_strict; // the target loads a second time with strict parsing
	bool (*counts)(const std::vector<unsigned char> &);
};

// Adding a target's inputs is one line here.
const CorpusRow corpus_rows[] = {
    {"fuzz_fbx_binary", ORVO_FILE_FORMAT_FBX, false, any_input},
    {"fuzz_fbx_ascii", ORVO_FILE_FORMAT_FBX, true, any_input},
    {"fuzz_detect", ORVO_FILE_FORMAT_UNKNOWN, false, sniffed_as_fbx},
    {"fuzz_obj", ORVO_FILE_FORMAT_OBJ, false, any_input},
    {"fuzz_mtl", ORVO_FILE_FORMAT_MTL, false, any_input},
    {"fuzz_stl", ORVO_FILE_FORMAT_STL, false, any_input},
    {"fuzz_ply", ORVO_FILE_FORMAT_PLY, false, any_input},
    {"fuzz_off", ORVO_FILE_FORMAT_OFF, false, any_input},
    {"fuzz_3mf", ORVO_FILE_FORMAT_3MF, false, any_input},
};

const char bare_fallback[] = "orvo v0.23.0 error: Failed to load\n";

} // namespace

TEST(ErrorFuzzCorpus, NoFailedInputEndsWithTheBareFallback)
{
	for (const CorpusRow &row : corpus_rows) {
		SCOPED_TRACE(row.target);
		std::string dir = corpus_root() + "/" + row.target;
		std::vector<std::string> names = list_dir(dir);
		ASSERT_FALSE(names.empty()) << "no stored inputs in " << dir;

		size_t failed = 0, bare = 0;
		std::string examples;
		for (const std::string &name : names) {
			std::vector<unsigned char> bytes = read_file(dir + "/" + name);
			if (!row.counts(bytes)) continue;
			for (int pass = 0; pass < (row.also_strict ? 3 : 2); pass++) {
				orvo_load_options opts = target_options(row.hint, pass == 2);
				std::string error = load_error(bytes, opts, pass == 1);
				if (error.empty()) continue;
				failed++;
				if (error == bare_fallback) {
					bare++;
					if (bare <= 8) examples += "  " + name + " (pass " + std::to_string(pass) + ")\n";
				}
			}
		}
		EXPECT_EQ(bare, 0u) << bare << " of " << failed << " failed loads name no cause, e.g.\n" << examples;
		EXPECT_GT(failed, 0u) << "the corpus holds no failing input; the row checks nothing";
	}
}
