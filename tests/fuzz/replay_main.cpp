// Runs a fuzz target over stored inputs without libFuzzer: every file of
// the folders (and every file) named on the command line is passed to
// LLVMFuzzerTestOneInput once. A crash, a sanitizer report or the scene
// walk's abort fails the run; the test suite uses it to replay the stored
// corpora, crash inputs included.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool replay_file(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		fprintf(stderr, "cannot read %s\n", path.string().c_str());
		return false;
	}
	std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// A copy of exactly the file's size, so that reading past the end is
	// caught by the sanitizer as it is under libFuzzer.
	std::vector<uint8_t> exact(bytes);
	exact.shrink_to_fit();
	static const uint8_t k_empty[1] = {0};
	LLVMFuzzerTestOneInput(exact.empty() ? k_empty : exact.data(), exact.size());
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	size_t replayed = 0;
	for (int a = 1; a < argc; a++) {
		std::filesystem::path arg = argv[a];
		std::vector<std::filesystem::path> files;
		if (std::filesystem::is_directory(arg)) {
			for (const auto &entry : std::filesystem::directory_iterator(arg)) {
				if (entry.is_regular_file()) files.push_back(entry.path());
			}
			// A fixed order, so that a failing run can be repeated.
			std::sort(files.begin(), files.end());
		} else {
			files.push_back(arg);
		}
		for (const auto &file : files) {
			if (!replay_file(file)) return 1;
			replayed++;
		}
	}
	if (replayed == 0) {
		fprintf(stderr, "no inputs found\n");
		return 1;
	}
	printf("replayed %zu inputs\n", replayed);
	return 0;
}
