// The Windows side of the converter's platform layer, called directly: the
// folder listing, opening by UTF-8 name and 64-bit file sizes, on names
// that the ANSI code page cannot hold.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <direct.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/platform.h"
#include "windows_run.h"

using namespace tessaro_test;

namespace {

// Model names in scripts outside any one ANSI code page, in precomposed and
// decomposed form, and one beyond the 16-bit range (a surrogate pair in
// UTF-16, four bytes in UTF-8).
const std::vector<std::string> k_names = {
	"plain.obj",
	"модель.obj",           // Cyrillic
	"模型.fbx",             // CJK
	"Μοντέλο.FBX",          // Greek
	"café.obj",             // é precomposed
	"cafe\xCC\x81.obj",     // e + combining acute: another file
	"\xF0\x9F\x9A\x80.fbx", // U+1F680
	"mixed Ж 字 Ω.obj",
};

// Scratch folders are named in Cyrillic so that full paths are not ASCII
// either.
const char *const k_folder_prefix = "папка-";

// Makes `folder` the current folder for one scope, as a double-click does.
struct current_folder {
	std::wstring saved;
	explicit current_folder(const std::wstring &folder)
	{
		wchar_t buffer[4096];
		DWORD n = GetCurrentDirectoryW(4096, buffer);
		saved.assign(buffer, n);
		if (!SetCurrentDirectoryW(folder.c_str())) ADD_FAILURE() << "cannot enter " << utf8(folder);
	}
	~current_folder() { SetCurrentDirectoryW(saved.c_str()); }
};

std::vector<std::pair<std::string, bool>> list_current_folder()
{
	std::vector<std::pair<std::string, bool>> entries;
	platform_folder *folder = platform_open_folder();
	if (!folder) {
		ADD_FAILURE() << "the folder cannot be listed";
		return entries;
	}
	platform_entry entry;
	while (platform_next_entry(folder, &entry)) entries.push_back({entry.name, entry.is_directory});
	platform_close_folder(folder);
	std::sort(entries.begin(), entries.end());
	return entries;
}

} // namespace

TEST(WindowsPlatform, FolderListingGivesEveryNameAsUtf8WithItsDirectoryBit)
{
	wide_folder dir(k_folder_prefix);
	std::vector<std::pair<std::string, bool>> expected = {{".", true}, {"..", true}};
	for (const std::string &name : k_names) {
		write_wide_file(dir.file(name), "x");
		expected.push_back({name, false});
	}
	// A folder named like a model must come back flagged as a folder.
	ASSERT_TRUE(CreateDirectoryW(dir.file("папка.fbx").c_str(), nullptr));
	expected.push_back({"папка.fbx", true});
	std::sort(expected.begin(), expected.end());

	current_folder here(dir.path);
	EXPECT_EQ(list_current_folder(), expected);
}

TEST(WindowsPlatform, OpensFilesByUtf8Name)
{
	wide_folder dir(k_folder_prefix);
	for (const std::string &name : k_names) {
		SCOPED_TRACE(name);
		const std::string content = "content of " + name;
		write_wide_file(dir.file(name), content);

		// By full path, as a dropped file arrives.
		FILE *f = platform_open_file(dir.file_utf8(name).c_str(), "rb");
		ASSERT_NE(f, nullptr);
		std::string read(content.size() + 8, '\0');
		read.resize(fread(read.data(), 1, read.size(), f));
		fclose(f);
		EXPECT_EQ(read, content);

		// By bare name in the current folder, as the folder scan finds it.
		current_folder here(dir.path);
		f = platform_open_file(name.c_str(), "rb");
		EXPECT_NE(f, nullptr);
		if (f) fclose(f);
	}
}

TEST(WindowsPlatform, WritesFilesUnderTheirUtf8Name)
{
	wide_folder dir(k_folder_prefix);
	for (const std::string &name : k_names) {
		SCOPED_TRACE(name);
		const std::string stl_name = name.substr(0, name.rfind('.')) + ".stl";
		FILE *f = platform_open_file(dir.file_utf8(stl_name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fputs("solid", f);
		fclose(f);
		std::string read;
		ASSERT_TRUE(read_wide_file(dir.file(stl_name), &read));
		EXPECT_EQ(read, "solid");
	}
}

TEST(WindowsPlatform, BrokenUtf8NamesOpenNothing)
{
	// A lossy conversion would turn each of these into a name with a
	// replacement character; such a file exists here and must not be
	// opened in their place.
	wide_folder dir(k_folder_prefix);
	write_wide_file(dir.file("\xEF\xBF\xBD.obj"), "decoy");
	current_folder here(dir.path);
	for (const char *name : {"\xFF.obj", "\xD0.obj", "\xC0\xAF.obj", "\xED\xA0\x80.obj"}) {
		SCOPED_TRACE(name);
		FILE *f = platform_open_file(name, "rb");
		EXPECT_EQ(f, nullptr);
		if (f) fclose(f);
	}
}

TEST(WindowsPlatform, FileSizesAreSixtyFourBit)
{
	struct size_case {
		const char *name;
		uint64_t size;
	};
	const size_case cases[] = {
		{"empty.obj", 0},
		{"small.obj", 3},
		{"just over 4 GiB.fbx", ((uint64_t)4 << 30) + 1},
		{"5 GiB модель.fbx", (uint64_t)5 << 30},
	};
	wide_folder dir(k_folder_prefix);
	for (const size_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		ASSERT_TRUE(make_large_file(dir.file(tc.name), tc.size));
		FILE *f = platform_open_file(dir.file_utf8(tc.name).c_str(), "rb");
		ASSERT_NE(f, nullptr);
		uint64_t size = 12345;
		EXPECT_TRUE(platform_file_size(f, &size));
		EXPECT_EQ(size, tc.size);
		fclose(f);
		DeleteFileW(dir.file(tc.name).c_str());
	}
}

// Keeps the emulator honest: this test is run on its own, with GoogleTest's
// exception catching off, by an entry that expects the run to fail. Should a
// crash ever end with exit code 0 under the emulator, that entry fails.
TEST(WindowsHarness, DISABLED_CrashesOnPurpose)
{
	RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

#endif
