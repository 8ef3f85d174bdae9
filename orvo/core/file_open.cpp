// The words for the reasons a file does not open (see file_open.h). The
// texts are our own table rather than strerror's, which is not safe to call
// from several loads at once and words the same cause differently on each
// system.

#include "orvo/core/file_open.h"
#include "orvo/core/assert_format_panic.h"

#include <errno.h>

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

} // namespace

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
