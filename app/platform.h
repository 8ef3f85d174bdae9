// The converter's few operating-system dependent pieces: the command line as
// UTF-8, the listing of the current folder, and files opened by UTF-8 name
// with 64-bit sizes. Everything else in the converter uses the standard C
// library only.
//
// Names handed across this interface are UTF-8 on every system, so that the
// same text can be printed, passed to `orvo_load_file` and opened again.
#pragma once

#include <stdint.h>
#include <stdio.h>

// Prepares the console and replaces `*argv` by the arguments as UTF-8 when
// the system delivers them in another encoding (Windows passes the ANSI
// code page to `main`). On failure the original arguments stay in place.
// The replacement lives until the process ends.
void platform_startup(int *argc, char ***argv);

// One entry of a folder listing. `name` stays valid until the next call to
// `platform_next_entry` or `platform_close_folder` on the same listing.
struct platform_entry {
	const char *name;
	bool is_directory;
};

struct platform_folder;

// Starts listing every entry of the current folder, in the order the system
// returns them. Returns null when the folder cannot be listed.
platform_folder *platform_open_folder();

// Fetches the next entry; false when there are no more.
bool platform_next_entry(platform_folder *folder, platform_entry *entry);

// Ends the listing. Null is ignored.
void platform_close_folder(platform_folder *folder);

// `fopen` for a UTF-8 name.
FILE *platform_open_file(const char *utf8_name, const char *mode);

// The size of an open file in bytes, measured by seeking to its end (the
// position is left there). False when it cannot be measured.
bool platform_file_size(FILE *file, uint64_t *size);
