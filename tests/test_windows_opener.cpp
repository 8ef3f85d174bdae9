// The library's built-in file opener on Windows: UTF-8 paths reach _wfopen
// as UTF-16, whatever script the names are in and however long the path,
// and its streams measure and skip with 64-bit offsets.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "orvo/orvo.h"
#include "windows_run.h"

using namespace tessaro_test;

namespace {

const char *const k_folder_prefix = "файлы ";

std::string message_of(const orvo_error &error)
{
	return error.message.data ? std::string(error.message.data, error.message.length) : std::string();
}

// Reads the whole stream through its read function.
std::string read_all(orvo_stream *s)
{
	std::string bytes;
	char block[64];
	for (;;) {
		size_t n = s->read(s->user, block, sizeof(block));
		if (n == 0 || n == SIZE_MAX) break;
		bytes.append(block, n);
	}
	return bytes;
}

} // namespace

TEST(WindowsOpener, OpensUtf8PathsInEveryScript)
{
	struct name_case {
		const char *what;
		std::string name;
	};
	const name_case cases[] = {
		{"ASCII", "plain.fbx"},
		{"Cyrillic", "модель.obj"},
		{"CJK", "模型.fbx"},
		{"Greek", "Μοντέλο.FBX"},
		{"outside the 16-bit range", "\xF0\x9F\x9A\x80 \xF0\x9D\x95\x8F.obj"},
	};
	wide_folder dir(k_folder_prefix);
	for (const name_case &tc : cases) {
		SCOPED_TRACE(tc.what);
		const std::string content = "bytes of " + tc.name;
		write_wide_file(dir.file(tc.name), content);
		const std::string path = dir.file_utf8(tc.name);

		orvo_error error = {};
		orvo_stream s = {};
		ASSERT_TRUE(orvo_open_file(&s, path.data(), path.size(), &error)) << message_of(error) << " " << path;
		EXPECT_EQ(s.size(s.user), content.size());
		EXPECT_EQ(read_all(&s), content);
		s.close(s.user);
	}
}

TEST(WindowsOpener, LongPathsAreConvertedInAllocatedMemory)
{
	// Nested folders bring the path past the bytes converted without
	// allocating, while it stays within MAX_PATH UTF-16 units: each
	// Cyrillic letter is two bytes but one unit.
	wide_folder dir(k_folder_prefix);
	std::wstring folder = dir.path;
	std::string folder_utf8 = utf8(dir.path);
	const std::string segment = "длинное имя папки"; // 17 units, 31 bytes
	while (folder_utf8.size() < 300) {
		folder = join(folder, wide(segment));
		folder_utf8 += "\\" + segment;
		ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
	}
	ASSERT_LT(folder.size() + 16, (size_t)MAX_PATH);
	write_wide_file(join(folder, wide("модель.obj")), "v 0 0 0\n");
	const std::string path = folder_utf8 + "\\модель.obj";

	orvo_error error = {};
	orvo_stream s = {};
	ASSERT_TRUE(orvo_open_file(&s, path.c_str(), SIZE_MAX, &error)) << message_of(error);
	EXPECT_EQ(read_all(&s), "v 0 0 0\n");
	s.close(s.user);
}

TEST(WindowsOpener, NamesThatAreNotThereFailWithTheirPath)
{
	wide_folder dir(k_folder_prefix);
	// A file named with the replacement character: a converter that
	// replaced the bad byte would open it.
	write_wide_file(dir.file("\xEF\xBF\xBD.obj"), "decoy");
	struct missing_case {
		const char *what;
		std::string path;
		bool valid_utf8; // the detail is then the path byte for byte
	};
	const missing_case cases[] = {
		{"absent", dir.file_utf8("нет такого.obj"), true},
		{"byte that starts no sequence", dir.file_utf8("\xFF.obj"), false},
		{"sequence cut off by the name's end", dir.file_utf8("\xE6\xA8"), false},
	};
	for (const missing_case &tc : cases) {
		SCOPED_TRACE(tc.what);
		orvo_error error = {};
		orvo_stream s = {};
		EXPECT_FALSE(orvo_open_file(&s, tc.path.data(), tc.path.size(), &error));
		EXPECT_EQ(error.code, ORVO_ERROR_FILE_NOT_FOUND);
		EXPECT_EQ(message_of(error), "File not found");
		if (tc.valid_utf8) {
			EXPECT_EQ(std::string(error.detail, error.detail_length), tc.path);
		}
	}
}

TEST(WindowsOpener, MeasuresAndSkipsBeyondFourGigabytes)
{
	wide_folder dir(k_folder_prefix);
	const uint64_t size = (uint64_t)5 << 30;
	const std::wstring file = dir.file("большой.fbx");
	ASSERT_TRUE(make_large_file(file, size));
	// A marker in the last byte, found only by seeking with 64-bit offsets.
	{
		HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		LARGE_INTEGER at;
		at.QuadPart = (LONGLONG)(size - 1);
		DWORD written = 0;
		EXPECT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && WriteFile(h, "Z", 1, &written, nullptr));
		CloseHandle(h);
	}
	const std::string path = dir.file_utf8("большой.fbx");
	orvo_error error = {};
	orvo_stream s = {};
	ASSERT_TRUE(orvo_open_file(&s, path.c_str(), SIZE_MAX, &error)) << message_of(error);
	EXPECT_EQ(s.size(s.user), size);

	// Skips come in the largest steps a loader asks for.
	const uint64_t step = 1073741823;
	uint64_t position = 0;
	while (size - 1 - position > step) {
		ASSERT_TRUE(s.skip(s.user, step));
		position += step;
	}
	EXPECT_EQ(s.size(s.user), size - position);
	ASSERT_TRUE(s.skip(s.user, size - 1 - position));
	EXPECT_EQ(s.size(s.user), 1u);
	char last = 0;
	EXPECT_EQ(s.read(s.user, &last, 1), 1u);
	EXPECT_EQ(last, 'Z');
	EXPECT_EQ(s.read(s.user, &last, 1), 0u);
	s.close(s.user);
}

TEST(WindowsOpener, LoadsOpenNonAsciiPaths)
{
	// Whatever the loaders make of the bytes, the file itself must open.
	wide_folder dir(k_folder_prefix);
	write_wide_file(dir.file("модель.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
	const std::string path = dir.file_utf8("модель.obj");
	orvo_load_options options = {};
	orvo_error error = {};
	orvo_scene *scene = orvo_load_file(path.c_str(), &options, &error);
	if (scene) {
		EXPECT_EQ(std::string(scene->metadata.source_file.data, scene->metadata.source_file.length), path);
		orvo_free_scene(scene);
	} else {
		EXPECT_NE(error.code, ORVO_ERROR_FILE_NOT_FOUND) << message_of(error);
	}
}

#endif
