// Opening files for reading on the host system: the one place where the
// library calls the system's file functions (file_open_posix.cpp,
// file_open_win32.cpp), and the system's reasons for a failure in words
// (file_open.cpp).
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
