// Opening files for reading on the host system. file_open.cpp holds the
// flow every system shares (the checks of the name, the choice between a
// plain open and one confined to a folder) and the system's reasons for a
// failure in words; file_open_posix.cpp and file_open_win32.cpp hold the
// only calls of the system's file functions.
#pragma once

#include "orvo/core/allocator.h"

#include <stdio.h>

// Why a file did not open.
struct orvoi_open_failure {
	// The file is there but may not be read: it lies outside the allowed
	// folder, or it is a folder, a FIFO or a device. Otherwise it could
	// not be opened at all.
	bool refused;
	// The system's "No such file or directory" (`missing` set with it) or
	// our own words ("is a folder"); empty when nothing was recorded.
	bool missing;
	char reason[96];
};

// Opens the UTF-8 file `path` (`length` bytes, not necessarily terminated)
// for reading; null on failure, with `why` filled. Without `root` (null) it
// opens what the name names, as fopen does. With `root` (`root_length`
// bytes, 0 = the working folder) the file must be a regular one whose real
// location, every symbolic link followed, lies inside the real location of
// `root`; it is opened without waiting, so a FIFO never blocks the load.
// `ator` holds long names while they are converted.
FILE *orvoi_open_read_file(orvoi_allocator *ator, const char *path, size_t length, const char *root,
                           size_t root_length, orvoi_open_failure *why);

// Fills `why` with the words for the C library's error number `number`.
void orvoi_set_system_reason(orvoi_open_failure *why, int number);
// Fills `why` with a refusal in our own words.
void orvoi_set_refusal(orvoi_open_failure *why, const char *reason);

// ---- What each system's file provides -----------------------------------

// Names of up to this many UTF-8 bytes are converted on the stack.
constexpr size_t orvoi_short_name = 254;

// A file name in the form the system's file functions take, terminated:
// UTF-8 bytes on POSIX, UTF-16 units on Windows. A short name stays in
// `local` (room for its longest form, two units a byte on Windows); a
// longer one takes `allocated` bytes from `ator`.
struct orvoi_system_name {
	alignas(8) unsigned char local[(orvoi_short_name * 2 + 1) * 2];
	void *text;
	size_t allocated;
	orvoi_allocator *ator;
};

// The bytes the system form of a UTF-8 name of `length` bytes may take,
// the terminator included.
size_t orvoi_system_name_size(size_t length);
// Writes the system form of the UTF-8 name, terminated, into `out`, which
// has room for orvoi_system_name_size(length) bytes.
void orvoi_encode_system_name(void *out, const char *name, size_t length);

// Opens the named file for reading as fopen does, whatever it is.
FILE *orvoi_system_open(const orvoi_system_name *path, orvoi_open_failure *why);
// Opens the named file for reading only when it is a regular file whose
// real place lies inside the real place of the folder `root`.
FILE *orvoi_system_open_inside(orvoi_allocator *ator, const orvoi_system_name *path, const orvoi_system_name *root,
                               orvoi_open_failure *why);
