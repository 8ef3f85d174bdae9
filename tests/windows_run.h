// Helpers for the tests of the Windows program: UTF-8/UTF-16 conversion,
// files under wide names, and starting tessaro.exe as Explorer or a console
// does (CreateProcessW, a working folder, redirected standard handles).
#pragma once
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaro_test {

// Strict conversions: a test that feeds broken text by accident should
// notice, so both fail loudly instead of substituting characters.
inline std::wstring wide(const std::string &utf8)
{
	if (utf8.empty()) return std::wstring();
	int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), nullptr, 0);
	if (units <= 0) {
		ADD_FAILURE() << "not UTF-8: " << utf8;
		return std::wstring();
	}
	std::wstring text((size_t)units, L'\0');
	MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), text.data(), units);
	return text;
}

inline std::string utf8(const std::wstring &text)
{
	if (text.empty()) return std::string();
	int bytes =
		WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
	if (bytes <= 0) {
		ADD_FAILURE() << "not UTF-16";
		return std::string();
	}
	std::string result((size_t)bytes, '\0');
	WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), (int)text.size(), result.data(), bytes, nullptr,
	                    nullptr);
	return result;
}

inline std::wstring join(const std::wstring &folder, const std::wstring &name) { return folder + L"\\" + name; }

inline void write_wide_file(const std::wstring &path, const std::string &bytes)
{
	FILE *f = _wfopen(path.c_str(), L"wb");
	if (!f) {
		ADD_FAILURE() << "cannot create " << utf8(path);
		return;
	}
	if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) ADD_FAILURE() << "short write";
	fclose(f);
}

// The whole file, or nothing when it does not exist.
inline bool read_wide_file(const std::wstring &path, std::string *bytes)
{
	FILE *f = _wfopen(path.c_str(), L"rb");
	if (!f) return false;
	bytes->clear();
	char block[4096];
	size_t n;
	while ((n = fread(block, 1, sizeof(block), f)) > 0) bytes->append(block, n);
	fclose(f);
	return true;
}

inline bool wide_file_exists(const std::wstring &path)
{
	DWORD attributes = GetFileAttributesW(path.c_str());
	return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A fresh folder under the temporary folder, named `prefix` plus a number,
// removed with its contents at scope end. Tests give it a non-ASCII prefix
// so that full paths are tested as well as bare names.
struct wide_folder {
	std::wstring path;

	explicit wide_folder(const std::string &prefix)
	{
		wchar_t temp[MAX_PATH + 1];
		DWORD n = GetTempPathW(MAX_PATH + 1, temp);
		static unsigned counter = 0;
		for (unsigned attempt = 0; attempt < 1000 && path.empty(); attempt++) {
			std::wstring candidate = std::wstring(temp, n) + wide(prefix) + std::to_wstring(GetCurrentProcessId()) +
			                         L"-" + std::to_wstring(++counter);
			if (CreateDirectoryW(candidate.c_str(), nullptr)) path = candidate;
		}
		if (path.empty()) ADD_FAILURE() << "cannot make a scratch folder";
	}
	~wide_folder()
	{
		std::error_code ignored;
		if (!path.empty()) std::filesystem::remove_all(std::filesystem::path(path), ignored);
	}
	wide_folder(const wide_folder &) = delete;
	wide_folder &operator=(const wide_folder &) = delete;

	std::wstring file(const std::string &name) const { return join(path, wide(name)); }
	std::string file_utf8(const std::string &name) const { return utf8(path) + "\\" + name; }
};

// Makes a file of `size` bytes without writing them: marked sparse where the
// file system supports it (on others the end of file is simply moved).
inline bool make_large_file(const std::wstring &path, uint64_t size)
{
	HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
	                          FILE_ATTRIBUTE_NORMAL, nullptr);
	if (file == INVALID_HANDLE_VALUE) return false;
	DWORD returned = 0;
	DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
	LARGE_INTEGER end;
	end.QuadPart = (LONGLONG)size;
	bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
	CloseHandle(file);
	return ok;
}

// Appends one argument to a command line so that CommandLineToArgvW and
// the C runtime both give it back unchanged: quoted when it holds blanks or
// quotes, with backslashes doubled only where they precede a quote.
inline void append_argument(std::wstring *line, const std::wstring &arg)
{
	if (!line->empty()) line->push_back(L' ');
	if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
		line->append(arg);
		return;
	}
	line->push_back(L'"');
	size_t backslashes = 0;
	for (wchar_t c : arg) {
		if (c == L'\\') {
			backslashes++;
			continue;
		}
		line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
		backslashes = 0;
		line->push_back(c);
	}
	line->append(2 * backslashes, L'\\');
	line->push_back(L'"');
}

// The program under test as an absolute Windows path, taken once at start-up
// while the working folder is still the one CTest gave (a path such as
// /work/build/tessaro.exe names a file on the drive of that folder).
inline const std::wstring &tessaro_exe_path()
{
	static const std::wstring path = [] {
		std::wstring given = wide(TESSARO_EXE);
		wchar_t full[4096];
		DWORD n = GetFullPathNameW(given.c_str(), 4096, full, nullptr);
		return n > 0 && n < 4096 ? std::wstring(full, n) : given;
	}();
	return path;
}

struct program_result {
	bool finished = false; // ended by itself within the time limit
	DWORD exit_code = 0;
	std::string out;
	std::string err;
};

// A started program whose standard output and error go to files and whose
// standard input is a pipe the test writes to (or the NUL device). By
// default it gets a console of its own, as when it is double-clicked; with
// `shared_console` it shares the test's console (or, like the test, has
// none), as when it is started from cmd or a script.
class running_program {
public:
	running_program(const std::wstring &folder, const std::vector<std::string> &args, bool keep_input_open,
	                bool shared_console = false)
	{
		capture_ = make_capture_folder();
		SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
		HANDLE in = INVALID_HANDLE_VALUE;
		if (keep_input_open) {
			if (!CreatePipe(&in, &input_, &inherit, 0)) return;
			SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
		} else {
			in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
			                 nullptr);
		}
		HANDLE out = CreateFileW(join(capture_, L"stdout.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
		                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
		HANDLE err = CreateFileW(join(capture_, L"stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
		                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

		std::wstring line;
		append_argument(&line, tessaro_exe_path());
		for (const std::string &a : args) append_argument(&line, wide(a));
		STARTUPINFOW startup = {};
		startup.cb = sizeof(startup);
		startup.dwFlags = STARTF_USESTDHANDLES;
		startup.hStdInput = in;
		startup.hStdOutput = out;
		startup.hStdError = err;
		bool handles = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE;
		// Under wine, with many test programs starting processes at once,
		// a start now and then fails with ERROR_INTERNAL_ERROR and works
		// when tried again; any other failure, or one that stays, fails the
		// test.
		for (int attempt = 0; handles && !started_ && attempt < 5; attempt++) {
			if (attempt > 0) Sleep(200);
			started_ = CreateProcessW(tessaro_exe_path().c_str(), line.data(), nullptr, nullptr, TRUE,
			                          shared_console ? 0 : CREATE_NEW_CONSOLE, nullptr, folder.c_str(), &startup,
			                          &process_);
			if (!started_ && GetLastError() != ERROR_INTERNAL_ERROR) break;
		}
		if (!started_) ADD_FAILURE() << "cannot start " << utf8(tessaro_exe_path()) << " (error " << GetLastError() << ")";
		// The child holds its own copies now.
		if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
		if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
		if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
		if (started_) CloseHandle(process_.hThread);
	}

	~running_program()
	{
		if (started_) {
			if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 255);
			WaitForSingleObject(process_.hProcess, INFINITE);
			CloseHandle(process_.hProcess);
		}
		close_input();
		DeleteFileW(join(capture_, L"stdout.txt").c_str());
		DeleteFileW(join(capture_, L"stderr.txt").c_str());
		RemoveDirectoryW(capture_.c_str());
	}

	running_program(const running_program &) = delete;
	running_program &operator=(const running_program &) = delete;

	bool started() const { return started_; }

	// True while the program has not ended after waiting `ms` milliseconds.
	bool still_running_after(DWORD ms) const
	{
		return started_ && WaitForSingleObject(process_.hProcess, ms) == WAIT_TIMEOUT;
	}

	void type(const std::string &text)
	{
		DWORD written = 0;
		if (input_ == nullptr || !WriteFile(input_, text.data(), (DWORD)text.size(), &written, nullptr) ||
		    written != text.size()) {
			ADD_FAILURE() << "cannot write to the program's input";
		}
	}

	void close_input()
	{
		if (input_ != nullptr) CloseHandle(input_);
		input_ = nullptr;
	}

	std::string output_so_far() const
	{
		std::string text;
		read_wide_file(join(capture_, L"stdout.txt"), &text);
		return text;
	}

	// Waits for the end (killing the program after `ms`) and collects what it
	// printed.
	program_result finish(DWORD ms = 120000)
	{
		program_result result;
		if (!started_) return result;
		close_input();
		result.finished = WaitForSingleObject(process_.hProcess, ms) == WAIT_OBJECT_0;
		if (!result.finished) {
			TerminateProcess(process_.hProcess, 255);
			WaitForSingleObject(process_.hProcess, INFINITE);
		}
		GetExitCodeProcess(process_.hProcess, &result.exit_code);
		read_wide_file(join(capture_, L"stdout.txt"), &result.out);
		read_wide_file(join(capture_, L"stderr.txt"), &result.err);
		return result;
	}

private:
	static std::wstring make_capture_folder()
	{
		wchar_t temp[MAX_PATH + 1];
		DWORD n = GetTempPathW(MAX_PATH + 1, temp);
		static unsigned counter = 0;
		for (unsigned attempt = 0; attempt < 1000; attempt++) {
			std::wstring path = std::wstring(temp, n) + L"tessaro-capture-" + std::to_wstring(GetCurrentProcessId()) +
			                    L"-" + std::to_wstring(++counter);
			if (CreateDirectoryW(path.c_str(), nullptr)) return path;
		}
		ADD_FAILURE() << "cannot make a capture folder";
		return std::wstring(temp, n);
	}

	std::wstring capture_;
	HANDLE input_ = nullptr;
	PROCESS_INFORMATION process_ = {};
	bool started_ = false;
};

// Runs the program in `folder` with nothing to read on standard input, so
// the closing pause returns at once.
inline program_result run_program(const std::wstring &folder, const std::vector<std::string> &args)
{
	running_program program(folder, args, false);
	return program.finish();
}

// The console output with each "\r\n" line end written as "\n".
inline std::string without_carriage_returns(const std::string &text)
{
	std::string result;
	result.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
		result.push_back(text[i]);
	}
	return result;
}

// The console output split into lines. The C runtime writes "\r\n" for
// every line end in text mode; the carriage return is part of the line end,
// not of the text. A last line without its end is marked.
inline std::vector<std::string> console_lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos) {
			lines.push_back(text.substr(start) + "<no line end>");
			break;
		}
		size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
		lines.push_back(text.substr(start, stop - start));
		start = end + 1;
	}
	return lines;
}

} // namespace tessaro_test

#endif
