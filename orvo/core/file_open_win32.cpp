// The system calls that open files for reading on Windows (see
// file_open.h). Names arrive as UTF-8 and are converted to UTF-16 for the
// wide file functions.

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "orvo/core/file_open.h"
#include "orvo/core/stream.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <wchar.h>
#include <windows.h>

namespace {

// The C library's number for the last Windows error of a file function.
int errno_of_last_error()
{
	switch (GetLastError()) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_NAME:
	case ERROR_BAD_NETPATH: return ENOENT;
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION: return EACCES;
	case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
	case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
	default: return EIO;
	}
}

// The final path of an open handle ("\\?\C:\models\car.gltf"), every link
// and junction followed; null when the system cannot tell it.
wchar_t *final_path(orvoi_allocator *ator, HANDLE handle, DWORD *units)
{
	DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
	if (needed == 0) return nullptr;
	wchar_t *path = (wchar_t *)orvoi_alloc<uint16_t>(ator, needed);
	if (!path) return nullptr;
	DWORD got = GetFinalPathNameByHandleW(handle, path, needed, FILE_NAME_NORMALIZED);
	if (got == 0 || got >= needed) {
		orvoi_free(ator, (uint16_t *)path, needed);
		return nullptr;
	}
	*units = needed;
	return path;
}

// True when `file` lies inside `folder`, both final paths; Windows names
// compare without case.
bool is_inside(const wchar_t *folder, const wchar_t *file)
{
	size_t n = wcslen(folder);
	if (wcslen(file) <= n) return false;
	if (CompareStringOrdinal(folder, (int)n, file, (int)n, TRUE) != CSTR_EQUAL) return false;
	return folder[n - 1] == L'\\' || file[n] == L'\\';
}

// Opens a regular file inside `root`: the check is made on the handle that
// is then read, so nothing can be swapped in between.
FILE *open_inside(orvoi_allocator *ator, const wchar_t *path, const wchar_t *root, orvoi_open_failure *why)
{
	const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
	DWORD attributes = GetFileAttributesW(path);
	if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
		orvoi_set_refusal(why, "is a folder");
		return nullptr;
	}
	HANDLE folder = CreateFileW(root, FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
	                            nullptr);
	if (folder == INVALID_HANDLE_VALUE) {
		orvoi_set_system_reason(why, errno_of_last_error());
		return nullptr;
	}
	HANDLE handle = CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (handle == INVALID_HANDLE_VALUE) {
		orvoi_set_system_reason(why, errno_of_last_error());
		CloseHandle(folder);
		return nullptr;
	}
	bool inside = false;
	bool regular = GetFileType(handle) == FILE_TYPE_DISK;
	if (regular) {
		DWORD folder_units = 0, file_units = 0;
		wchar_t *folder_path = final_path(ator, folder, &folder_units);
		wchar_t *file_path = folder_path ? final_path(ator, handle, &file_units) : nullptr;
		inside = file_path && is_inside(folder_path, file_path);
		if (file_path) orvoi_free(ator, (uint16_t *)file_path, file_units);
		if (folder_path) orvoi_free(ator, (uint16_t *)folder_path, folder_units);
	}
	CloseHandle(folder);
	if (!regular || !inside) {
		orvoi_set_refusal(why, regular ? "leads outside the folder it may be read from" : "is not a regular file");
		CloseHandle(handle);
		return nullptr;
	}
	int fd = _open_osfhandle((intptr_t)handle, _O_RDONLY | _O_BINARY);
	if (fd < 0) {
		orvoi_set_system_reason(why, EMFILE);
		CloseHandle(handle);
		return nullptr;
	}
	FILE *file = _fdopen(fd, "rb");
	if (!file) {
		orvoi_set_system_reason(why, errno);
		_close(fd); // closes the handle too
	}
	return file;
}

} // namespace

// An invalid byte becomes two units.
size_t orvoi_system_name_size(size_t length) { return (length * 2 + 1) * sizeof(uint16_t); }

void orvoi_encode_system_name(void *out, const char *name, size_t length)
{
	uint16_t *text = (uint16_t *)out;
	text[orvoi_utf8_to_utf16(text, name, length)] = 0;
}

FILE *orvoi_system_open(const orvoi_system_name *path, orvoi_open_failure *why)
{
	// _wfopen takes the name as UTF-16 in a NUL-terminated wchar_t array.
	FILE *file = _wfopen((const wchar_t *)path->text, L"rb");
	if (!file) orvoi_set_system_reason(why, errno);
	return file;
}

FILE *orvoi_system_open_inside(orvoi_allocator *ator, const orvoi_system_name *path, const orvoi_system_name *root,
                               orvoi_open_failure *why)
{
	return open_inside(ator, (const wchar_t *)path->text, (const wchar_t *)root->text, why);
}

#endif
