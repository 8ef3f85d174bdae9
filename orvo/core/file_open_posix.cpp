// The system calls that open files for reading on POSIX systems (see
// file_open.h).

#if !defined(_WIN32)

// 64-bit file offsets, as for every stream of the library.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "orvo/core/file_open.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when the real path `file` lies inside the real folder `folder`.
bool is_inside(const char *folder, const char *file)
{
	size_t n = strlen(folder);
	if (strncmp(folder, file, n) != 0) return false;
	return (n > 0 && folder[n - 1] == '/') || file[n] == '/';
}

// Opens a regular file inside `root`. The real path is opened, so the file
// read is the one whose place was checked, and without waiting, so that a
// FIFO gives itself away in fstat instead of blocking in open.
FILE *open_inside(const char *path, const char *root, orvoi_open_failure *why)
{
	// realpath with a caller's buffer allocates nothing; PATH_MAX is the
	// most it writes.
	char real_root[PATH_MAX];
	char real_file[PATH_MAX];
	if (!realpath(root, real_root)) {
		orvoi_set_system_reason(why, errno);
		return nullptr;
	}
	if (!realpath(path, real_file)) {
		orvoi_set_system_reason(why, errno);
		return nullptr;
	}
	if (!is_inside(real_root, real_file)) {
		orvoi_set_refusal(why, "leads outside the folder it may be read from");
		return nullptr;
	}
	int fd = open(real_file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		orvoi_set_system_reason(why, errno);
		return nullptr;
	}
	struct stat info;
	if (fstat(fd, &info) != 0) {
		orvoi_set_system_reason(why, errno);
		close(fd);
		return nullptr;
	}
	if (!S_ISREG(info.st_mode)) {
		orvoi_set_refusal(why, S_ISDIR(info.st_mode) ? "is a folder" : "is not a regular file");
		close(fd);
		return nullptr;
	}
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
		orvoi_set_system_reason(why, errno);
		close(fd);
		return nullptr;
	}
	FILE *file = fdopen(fd, "rb");
	if (!file) {
		orvoi_set_system_reason(why, errno);
		close(fd);
	}
	return file;
}

} // namespace

size_t orvoi_system_name_size(size_t length) { return length + 1; }

void orvoi_encode_system_name(void *out, const char *name, size_t length)
{
	memcpy(out, name, length);
	((char *)out)[length] = '\0';
}

FILE *orvoi_system_open(const orvoi_system_name *path, orvoi_open_failure *why)
{
	FILE *file = fopen((const char *)path->text, "rb");
	if (!file) orvoi_set_system_reason(why, errno);
	return file;
}

FILE *orvoi_system_open_inside(orvoi_allocator *, const orvoi_system_name *path, const orvoi_system_name *root,
                               orvoi_open_failure *why)
{
	return open_inside((const char *)path->text, (const char *)root->text, why);
}

#endif
