// Opening files for reading on Windows (see file_open.h). Names arrive as
// UTF-8 and are converted to UTF-16 for the wide file functions.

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

// Names up to this many bytes are converted on the stack.
constexpr size_t short_name = 254;

// A NUL-terminated UTF-16 copy of a UTF-8 name.
struct wide_name {
	uint16_t local[short_name * 2 + 1];
	uint16_t *text;
	size_t capacity;
	orvoi_allocator *ator;
};

bool widen_name(wide_name *out, orvoi_allocator *ator, const char *name, size_t length)
{
	out->ator = ator;
	out->capacity = length * 2 + 1; // an invalid byte becomes two units
	out->text = length <= short_name ? out->local : orvoi_alloc<uint16_t>(ator, out->capacity);
	if (!out->text) return false;
	size_t units = orvoi_utf8_to_utf16(out->text, name, length);
	out->text[units] = 0;
	return true;
}

void release_name(wide_name *name)
{
	if (name->text && name->text != name->local) orvoi_free(name->ator, name->text, name->capacity);
}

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

FILE *orvoi_open_read_file(orvoi_allocator *ator, const char *path, size_t length, const char *root,
                           size_t root_length, orvoi_open_failure *why)
{
	if (why) memset(why, 0, sizeof(*why));
	// A zero byte would silently cut the name and open a different file.
	if (memchr(path, 0, length) != nullptr) {
		orvoi_set_system_reason(why, ENOENT);
		return nullptr;
	}
	wide_name name = {};
	if (!widen_name(&name, ator, path, length)) return nullptr;
	FILE *file = nullptr;
	if (!root) {
		// _wfopen takes the name as UTF-16 in a NUL-terminated wchar_t array.
		file = _wfopen((const wchar_t *)name.text, L"rb");
		if (!file) orvoi_set_system_reason(why, errno);
	} else {
		wide_name folder = {};
		if (root_length == 0) root = ".", root_length = 1;
		if (widen_name(&folder, ator, root, root_length)) {
			file = open_inside(ator, (const wchar_t *)name.text, (const wchar_t *)folder.text, why);
		}
		release_name(&folder);
	}
	release_name(&name);
	return file;
}

#endif
