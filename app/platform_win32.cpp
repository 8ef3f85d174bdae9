// Windows side of the platform layer. Windows keeps file names in UTF-16;
// the converter and the library speak UTF-8. The wide ("W") functions are
// used throughout so that names outside the ANSI code page survive the trip
// from the listing or the command line to the file system and back.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "app/platform.h"
#include "app/interrupt_cleanup.h"

#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#endif

// Malloc'd UTF-8 copy of a wide text, or null. Text that is not valid
// UTF-16 (unpaired surrogates) is refused rather than replaced, because a
// name with replacement characters would not open the same file again.
static char *utf8_from_wide(const wchar_t *wide)
{
	int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
	if (bytes <= 0) return nullptr;
	char *text = (char *)malloc((size_t)bytes);
	if (!text) return nullptr;
	if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, bytes, nullptr, nullptr) != bytes) {
		free(text);
		return nullptr;
	}
	return text;
}

// Malloc'd UTF-16 copy of a UTF-8 text, or null when it is not valid UTF-8.
static wchar_t *wide_from_utf8(const char *text)
{
	int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
	if (units <= 0) return nullptr;
	wchar_t *wide = (wchar_t *)malloc((size_t)units * sizeof(wchar_t));
	if (!wide) return nullptr;
	if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, units) != units) {
		free(wide);
		return nullptr;
	}
	return wide;
}

// The system error of this thread's latest file call that records its
// outcome (0 after a success), so that a reason printed is never an older
// one.
static thread_local DWORD t_failure = 0;

// Notes the system's error of a call that failed; a name that was no
// valid UTF-8 never reached the system.
static void note_failure(bool name_converted)
{
	DWORD code = name_converted ? GetLastError() : ERROR_NO_UNICODE_TRANSLATION;
	// The C runtime's functions keep errno where the system error is gone.
	if (code == 0) code = errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == EACCES ? ERROR_ACCESS_DENIED : 0;
	t_failure = code;
}

static platform_failure_cause cause_of(DWORD code)
{
	switch (code) {
	case 0: return PLATFORM_FAILURE_NONE;
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_DRIVE:
	case ERROR_BAD_NETPATH: return PLATFORM_FAILURE_MISSING;
	case ERROR_ACCESS_DENIED: return PLATFORM_FAILURE_DENIED;
	case ERROR_CANT_RESOLVE_FILENAME: return PLATFORM_FAILURE_LINK_LOOP;
	case ERROR_WRITE_PROTECT: return PLATFORM_FAILURE_READ_ONLY_FS;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL: return PLATFORM_FAILURE_NO_SPACE;
	case ERROR_FILENAME_EXCED_RANGE:
	case ERROR_BUFFER_OVERFLOW: return PLATFORM_FAILURE_NAME_TOO_LONG;
	case ERROR_DIRECTORY: return PLATFORM_FAILURE_NOT_A_FOLDER;
	case ERROR_SHARING_VIOLATION:
	case ERROR_LOCK_VIOLATION: return PLATFORM_FAILURE_IN_USE;
	default: return PLATFORM_FAILURE_OTHER;
	}
}

platform_failure platform_last_failure()
{
	platform_failure failure = {};
	failure.cause = cause_of(t_failure);
	if (failure.cause != PLATFORM_FAILURE_OTHER) {
		snprintf(failure.text, sizeof(failure.text), "%s", k_platform_failure_texts[failure.cause]);
		return failure;
	}
	// Another cause in the system's words, without the line end it adds.
	wchar_t wide[160];
	DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, t_failure, 0, wide,
	                             (DWORD)(sizeof(wide) / sizeof(wide[0])), nullptr);
	while (units > 0 && (wide[units - 1] == L'\n' || wide[units - 1] == L'\r' || wide[units - 1] == L'.')) units--;
	int bytes = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, (int)units, failure.text, (int)sizeof(failure.text) - 1,
	                                            nullptr, nullptr)
	                      : 0;
	if (bytes <= 0) {
		snprintf(failure.text, sizeof(failure.text), "system error %lu", (unsigned long)t_failure);
	} else {
		failure.text[bytes] = '\0';
	}
	return failure;
}

bool platform_is_read_only(const char *utf8_name)
{
	wchar_t *wide_name = wide_from_utf8(utf8_name);
	if (!wide_name) return false;
	DWORD attributes = GetFileAttributesW(wide_name);
	free(wide_name);
	return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
	       (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

static UINT g_previous_output_cp;

static void restore_console_cp() { SetConsoleOutputCP(g_previous_output_cp); }

void platform_startup(int *argc, char ***argv)
{
	// Names are printed as UTF-8; switch the console over for this run and
	// give the user's console its code page back when the program ends.
	g_previous_output_cp = GetConsoleOutputCP();
	if (g_previous_output_cp != 0 && g_previous_output_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
		atexit(restore_console_cp);
	}

	int count = 0;
	LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
	if (!wide) return;
	char **args = (char **)calloc((size_t)count + 1, sizeof(char *));
	if (!args) {
		LocalFree(wide);
		return;
	}
	for (int i = 0; i < count; i++) {
		args[i] = utf8_from_wide(wide[i]);
		if (!args[i]) {
			for (int j = 0; j < i; j++) free(args[j]);
			free(args);
			LocalFree(wide);
			return;
		}
	}
	LocalFree(wide);
	*argc = count;
	*argv = args;
}

struct platform_folder {
	HANDLE handle;
	WIN32_FIND_DATAW data;
	bool pending; // `data` holds an entry not yet handed out
	// cFileName holds at most MAX_PATH UTF-16 units including the
	// terminator; each unit becomes at most 3 UTF-8 bytes.
	char name[MAX_PATH * 3 + 1];
};

platform_folder *platform_open_folder()
{
	platform_folder *folder = (platform_folder *)malloc(sizeof(platform_folder));
	if (!folder) return nullptr;
	folder->handle = FindFirstFileW(L"*.*", &folder->data);
	if (folder->handle == INVALID_HANDLE_VALUE) {
		free(folder);
		return nullptr;
	}
	folder->pending = true;
	return folder;
}

bool platform_next_entry(platform_folder *folder, platform_entry *entry)
{
	for (;;) {
		if (!folder->pending && !FindNextFileW(folder->handle, &folder->data)) return false;
		folder->pending = false;
		int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, folder->data.cFileName, -1, folder->name,
		                                (int)sizeof(folder->name), nullptr, nullptr);
		// A name that cannot be written as UTF-8 could not be opened again
		// through the UTF-8 path either: leave it out of the listing.
		if (bytes <= 0) continue;
		entry->name = folder->name;
		entry->is_directory = (folder->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
		return true;
	}
}

void platform_close_folder(platform_folder *folder)
{
	if (!folder) return;
	FindClose(folder->handle);
	free(folder);
}

FILE *platform_open_file(const char *utf8_name, const char *mode)
{
	wchar_t wide_mode[8];
	size_t i = 0;
	for (; mode[i] && i + 1 < sizeof(wide_mode) / sizeof(wide_mode[0]); i++) wide_mode[i] = (wchar_t)(unsigned char)mode[i];
	wide_mode[i] = 0;

	wchar_t *wide_name = wide_from_utf8(utf8_name);
	if (!wide_name) {
		note_failure(false);
		return nullptr;
	}
	SetLastError(0);
	errno = 0;
	FILE *file = _wfopen(wide_name, wide_mode);
	if (file) t_failure = 0;
	else note_failure(true);
	free(wide_name);
	return file;
}

bool platform_file_size(FILE *file, uint64_t *size)
{
	if (_fseeki64(file, 0, SEEK_END) != 0) return false;
	__int64 end = _ftelli64(file);
	if (end < 0) return false;
	*size = (uint64_t)end;
	return true;
}

FILE *platform_create_new_file(const char *utf8_name, bool *exists)
{
	*exists = false;
	wchar_t *wide_name = wide_from_utf8(utf8_name);
	if (!wide_name) {
		note_failure(false);
		return nullptr;
	}
	// CREATE_NEW fails on any existing entry of that name, links included.
	HANDLE handle = CreateFileW(wide_name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
	                            nullptr);
	if (handle == INVALID_HANDLE_VALUE) {
		note_failure(true);
		*exists = t_failure == ERROR_FILE_EXISTS;
		free(wide_name);
		return nullptr;
	}
	t_failure = 0;
	FILE *file = nullptr;
	int fd = _open_osfhandle((intptr_t)handle, _O_WRONLY | _O_BINARY);
	if (fd < 0) {
		CloseHandle(handle);
	} else {
		file = _fdopen(fd, "wb");
		if (!file) _close(fd); // also closes the handle
	}
	if (!file) DeleteFileW(wide_name);
	free(wide_name);
	return file;
}

bool platform_replace_file(const char *from, const char *to)
{
	wchar_t *wide_from = wide_from_utf8(from);
	wchar_t *wide_to = wide_from_utf8(to);
	bool moved = wide_from && wide_to && MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING) != 0;
	if (moved) t_failure = 0;
	else note_failure(wide_from && wide_to);
	free(wide_from);
	free(wide_to);
	return moved;
}

bool platform_remove_file(const char *utf8_name)
{
	wchar_t *wide_name = wide_from_utf8(utf8_name);
	bool removed = wide_name && DeleteFileW(wide_name) != 0;
	if (removed) t_failure = 0;
	else note_failure(wide_name != nullptr);
	free(wide_name);
	return removed;
}

bool platform_is_folder(const char *utf8_name)
{
	wchar_t *wide_name = wide_from_utf8(utf8_name);
	if (!wide_name) return false;
	DWORD attributes = GetFileAttributesW(wide_name);
	free(wide_name);
	return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The volume and the file index of an existing file or folder; opened
// without any access right, so that a file open elsewhere can be asked too.
static bool file_identity(const char *utf8_name, BY_HANDLE_FILE_INFORMATION *info)
{
	wchar_t *wide_name = wide_from_utf8(utf8_name);
	if (!wide_name) return false;
	HANDLE handle = CreateFileW(wide_name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	free(wide_name);
	if (handle == INVALID_HANDLE_VALUE) return false;
	bool known = GetFileInformationByHandle(handle, info) != 0;
	CloseHandle(handle);
	return known;
}

bool platform_same_file(const char *utf8_a, const char *utf8_b)
{
	BY_HANDLE_FILE_INFORMATION a, b;
	if (!file_identity(utf8_a, &a) || !file_identity(utf8_b, &b)) return false;
	return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
	       a.nFileIndexLow == b.nFileIndexLow;
}

bool platform_modified_time(const char *utf8_name, int64_t *nanoseconds)
{
	// Asked through a handle, which follows links as the POSIX stat does.
	BY_HANDLE_FILE_INFORMATION info;
	if (!file_identity(utf8_name, &info)) return false;
	// 100-nanosecond ticks since 1601.
	uint64_t ticks = ((uint64_t)info.ftLastWriteTime.dwHighDateTime << 32) | info.ftLastWriteTime.dwLowDateTime;
	*nanoseconds = (int64_t)(ticks * 100);
	return true;
}

bool platform_is_terminal(FILE *file)
{
	// _isatty also says yes for the NUL device; only a console has a mode.
	HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
	DWORD mode = 0;
	return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool platform_pause_wanted()
{
	// A console window opened for a double-click or a drop belongs to this
	// program alone and closes with it: wait there. A console shared with
	// others (cmd, PowerShell, a script) stays open by itself, and waiting
	// would only hold up whoever started the program. No console at all
	// (0) has no window to keep.
	DWORD processes[2];
	return GetConsoleProcessList(processes, 2) == 1;
}

uint64_t platform_physical_memory()
{
	// A job's memory limit shows in the available figures, not the total;
	// the total is what the machine has.
	MEMORYSTATUSEX status;
	status.dwLength = sizeof(status);
	if (!GlobalMemoryStatusEx(&status)) return 0;
	return (uint64_t)status.ullTotalPhys;
}

void *platform_map_block(size_t size)
{
	// Committed pages are zeroed on first touch; large pages would need a
	// privilege that ordinary accounts lack.
	if (size == 0) return nullptr;
	return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void platform_unmap_block(void *block, size_t)
{
	if (block) VirtualFree(block, 0, MEM_RELEASE);
}

void platform_remove_file_at_interrupt(const char *utf8_name)
{
	// The console handler runs on a thread of its own: the stack is free.
	wchar_t wide[MAX_PATH * 2];
	if (MultiByteToWideChar(CP_UTF8, 0, utf8_name, -1, wide, (int)(sizeof(wide) / sizeof(wide[0]))) > 0) {
		DeleteFileW(wide);
	}
}

namespace {

BOOL WINAPI remove_temporaries(DWORD event)
{
	if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
	    event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
		interrupt_cleanup_run();
	}
	// Not handled: the default handler then ends the program as before.
	return FALSE;
}

} // namespace

void platform_install_interrupt_cleanup() { SetConsoleCtrlHandler(remove_temporaries, TRUE); }
