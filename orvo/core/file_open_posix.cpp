// Opening files for reading on POSIX systems (see file_open.h).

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

// Names up to this many bytes are terminated on the stack.
constexpr size_t short_name = 254;

// A NUL-terminated copy of a name, on the stack when it is short.
struct terminated_name {
	char local[short_name + 1];
	char *text;
	size_t capacity;
	orvoi_allocator *ator;
};

bool terminate_name(terminated_name *out, orvoi_allocator *ator, const char *name, size_t length)
{
	out->ator = ator;
	out->capacity = length + 1;
	out->text = length <= short_name ? out->local : orvoi_alloc<char>(ator, out->capacity);
	if (!out->text) return false;
	memcpy(out->text, name, length);
	out->text[length] = '\0';
	return true;
}

void release_name(terminated_name *name)
{
	if (name->text && name->text != name->local) orvoi_free(name->ator, name->text, name->capacity);
}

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

FILE *orvoi_open_read_file(orvoi_allocator *ator, const char *path, size_t length, const char *root,
                           size_t root_length, orvoi_open_failure *why)
{
	if (why) memset(why, 0, sizeof(*why));
	// A zero byte would silently cut the name and open a different file.
	if (memchr(path, 0, length) != nullptr) {
		orvoi_set_system_reason(why, ENOENT);
		return nullptr;
	}
	terminated_name name = {};
	if (!terminate_name(&name, ator, path, length)) return nullptr;
	FILE *file = nullptr;
	if (!root) {
		file = fopen(name.text, "rb");
		if (!file) orvoi_set_system_reason(why, errno);
	} else {
		terminated_name folder = {};
		if (root_length == 0) root = ".", root_length = 1;
		if (terminate_name(&folder, ator, root, root_length)) file = open_inside(name.text, folder.text, why);
		release_name(&folder);
	}
	release_name(&name);
	return file;
}

#endif
