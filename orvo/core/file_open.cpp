// Opening a file for reading, the part every system shares, and the words
// for the reasons a file does not open (see file_open.h). The texts are our
// own table rather than strerror's, which is not safe to call from several
// loads at once and words the same cause differently on each system.

#include "orvo/core/file_open.h"
#include "orvo/core/assert_format_panic.h"

#include <errno.h>
#include <string.h>

namespace {

struct system_reason {
	int number;
	const char *text;
};

// The causes a user can act on; anything else is given by its number.
constexpr system_reason system_reasons[] = {
	{ENOENT, "No such file or directory"},
	{EACCES, "Permission denied"},
	{EPERM, "Operation not permitted"},
#ifdef ELOOP
	{ELOOP, "Too many levels of symbolic links"},
#endif
	{ENOTDIR, "Not a directory"},
	{EISDIR, "Is a directory"},
	{ENAMETOOLONG, "File name too long"},
	{EMFILE, "Too many open files"},
	{ENFILE, "Too many open files in system"},
	{EROFS, "Read-only file system"},
	{ENOSPC, "No space left on device"},
	{EIO, "Input/output error"},
	{EINVAL, "Invalid argument"},
	{EBUSY, "Device or resource busy"},
	{ENXIO, "No such device or address"},
	{ENODEV, "No such device"},
};

void copy_reason(orvoi_open_failure *why, const char *text)
{
	size_t length = strlen(text);
	if (length >= sizeof(why->reason)) length = sizeof(why->reason) - 1;
	memcpy(why->reason, text, length);
	why->reason[length] = '\0';
}

// The system form of a UTF-8 name, on the stack when it is short.
bool make_system_name(orvoi_system_name *out, orvoi_allocator *ator, const char *name, size_t length)
{
	size_t size = orvoi_system_name_size(length);
	out->ator = ator;
	out->allocated = length <= orvoi_short_name ? 0 : size;
	out->text = out->allocated ? orvoi_alloc<unsigned char>(ator, size) : out->local;
	if (!out->text) return false;
	orvoi_encode_system_name(out->text, name, length);
	return true;
}

void release_system_name(orvoi_system_name *name)
{
	if (name->text && name->allocated) orvoi_free(name->ator, (unsigned char *)name->text, name->allocated);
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
	orvoi_system_name name;
	if (!make_system_name(&name, ator, path, length)) return nullptr;
	FILE *file = nullptr;
	if (!root) {
		file = orvoi_system_open(&name, why);
	} else {
		orvoi_system_name folder;
		if (root_length == 0) root = ".", root_length = 1;
		if (make_system_name(&folder, ator, root, root_length)) {
			file = orvoi_system_open_inside(ator, &name, &folder, why);
			release_system_name(&folder);
		}
	}
	release_system_name(&name);
	return file;
}

void orvoi_set_system_reason(orvoi_open_failure *why, int number)
{
	if (!why) return;
	why->refused = false;
	why->missing = number == ENOENT;
	for (const system_reason &r : system_reasons) {
		if (r.number == number) return copy_reason(why, r.text);
	}
	orvoi_format(why->reason, sizeof(why->reason), "system error %u", (uint32_t)number);
}

void orvoi_set_refusal(orvoi_open_failure *why, const char *reason)
{
	if (!why) return;
	why->refused = true;
	why->missing = false;
	copy_reason(why, reason);
}
