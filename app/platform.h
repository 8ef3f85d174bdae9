// The converter's few operating-system dependent pieces: the command line as
// UTF-8, the listing of the current folder, files opened, created, replaced
// and removed by UTF-8 name with 64-bit sizes, what the console is, and big
// blocks of memory mapped on their own. Everything else in the converter uses the standard C
// library only.
//
// Names handed across this interface are UTF-8 on every system, so that the
// same text can be printed, passed to `orvo_load_file` and opened again.
#pragma once

#include <stddef.h>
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

// Creates a file that did not exist before and opens it for binary
// writing. An existing file of that name (also a link) is never opened,
// followed or truncated: the call fails instead and sets `*exists`. Null
// on every failure.
FILE *platform_create_new_file(const char *utf8_name, bool *exists);

// Moves the file `from` over `to` in one step, replacing a file of that
// name; both lie in the same folder. False when it cannot be done, and
// then `to` is as it was.
bool platform_replace_file(const char *from, const char *to);

// Removes a file. False when it cannot be removed.
bool platform_remove_file(const char *utf8_name);

// Why a file call of this interface failed. The common causes read alike
// on every system; any other is told in the system's own words.
enum platform_failure_cause : uint32_t {
	PLATFORM_FAILURE_NONE = 0,      // no failure was recorded
	PLATFORM_FAILURE_MISSING,       // the file, or a folder on its way, does not exist
	PLATFORM_FAILURE_DENIED,        // permission denied (also a read-only folder)
	PLATFORM_FAILURE_LINK_LOOP,     // symbolic links that lead round in a circle
	PLATFORM_FAILURE_READ_ONLY_FS,  // the file system is mounted read-only
	PLATFORM_FAILURE_NO_SPACE,      // the disk or the user's quota is full
	PLATFORM_FAILURE_NAME_TOO_LONG, // the name or one of its parts is too long
	PLATFORM_FAILURE_NOT_A_FOLDER,  // a part of the path is a file
	PLATFORM_FAILURE_IN_USE,        // another program holds the file
	PLATFORM_FAILURE_OTHER,         // see the text
};

// The texts of the common causes, as printed under "cannot open" and
// "cannot write".
constexpr const char *k_platform_failure_texts[] = {
	"",
	"no such file or folder",
	"permission denied",
	"too many levels of symbolic links",
	"read-only file system",
	"no space left on the disk",
	"name too long",
	"a part of the path is not a folder",
	"the file is in use by another program",
	"",
};

struct platform_failure {
	platform_failure_cause cause;
	char text[160]; // the reason as printed; empty for PLATFORM_FAILURE_NONE
};

// The reason of the latest failure of `platform_open_file`,
// `platform_create_new_file`, `platform_replace_file` or
// `platform_remove_file` on the calling thread (conversions run on several
// threads at once). Other calls leave it as it is.
platform_failure platform_last_failure();

// True when `utf8_name` is an existing file that is marked read-only (no
// write permission for anyone, or none for this user; the read-only
// attribute on Windows). A conversion refuses to replace such a file, as
// `cp` refuses to write into one, rather than moving its output over it.
bool platform_is_read_only(const char *utf8_name);

// True when `utf8_name` names a folder (following links).
bool platform_is_folder(const char *utf8_name);

// The machine's physical memory in bytes, lowered by a memory limit the
// process runs under (a Linux cgroup, a Windows job); 0 when unknown.
uint64_t platform_physical_memory();

// A block of at least `size` bytes mapped on its own, zeroed, and marked for
// huge pages where the system has them; null when it cannot be had. For
// big arrays written right after they are taken, whose page faults would
// cost more than the writing. Unmapped with the same size.
void *platform_map_block(size_t size);
void platform_unmap_block(void *block, size_t size);

// True when the two names lead to one and the same existing file (the same
// file spelled differently, through a link, or a second hard link). False
// when either does not exist or it cannot be told.
bool platform_same_file(const char *utf8_a, const char *utf8_b);

// The time the file (following links) was last written, in nanoseconds
// since some fixed point of the system's choosing: only comparisons between
// two such times mean anything. False when the file does not exist or
// cannot be asked.
bool platform_modified_time(const char *utf8_name, int64_t *nanoseconds);

// True when the stream writes to a console or terminal, false for a file,
// a pipe or a device.
bool platform_is_terminal(FILE *file);

// True when the program should wait for Enter before it ends, so that a
// console window the system opened for it stays readable.
bool platform_pause_wanted();

// How many threads the process can keep busy at once: the processors it
// may run on (its affinity mask on Linux; the active processors of its
// group on Windows), lowered by a CPU quota set on it where there is one
// (a cgroup's `cpu.max` or CFS quota; a job's hard CPU rate cap). At least
// 1. The program's thread counts start from this, not from the number of
// processors of the machine, which a pinned process or a container cannot
// all use.
unsigned platform_cpu_count(void);
