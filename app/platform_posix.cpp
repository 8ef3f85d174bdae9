// POSIX side of the platform layer: names are already UTF-8 (or at least
// bytes the system takes back unchanged), so they pass through as they are.
#include "app/platform.h"
#include "app/interrupt_cleanup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <initializer_list>

void platform_startup(int *, char ***) {}

namespace {

// The errno of this thread's latest file call that records its outcome
// (0 after a success), so that a reason printed is never an older one.
thread_local int t_failure = 0;

// Returns `result` after noting errno, or that the call succeeded.
template <typename T> T noted(T result, bool failed)
{
	t_failure = failed ? errno : 0;
	return result;
}

platform_failure_cause cause_of(int code)
{
	switch (code) {
	case 0: return PLATFORM_FAILURE_NONE;
	case ENOENT: return PLATFORM_FAILURE_MISSING;
	case EACCES:
	case EPERM: return PLATFORM_FAILURE_DENIED;
	case ELOOP: return PLATFORM_FAILURE_LINK_LOOP;
	case EROFS: return PLATFORM_FAILURE_READ_ONLY_FS;
	case ENOSPC:
#ifdef EDQUOT
	case EDQUOT:
#endif
		return PLATFORM_FAILURE_NO_SPACE;
	case ENAMETOOLONG: return PLATFORM_FAILURE_NAME_TOO_LONG;
	case ENOTDIR: return PLATFORM_FAILURE_NOT_A_FOLDER;
	case EBUSY:
	case ETXTBSY: return PLATFORM_FAILURE_IN_USE;
	default: return PLATFORM_FAILURE_OTHER;
	}
}

} // namespace

platform_failure platform_last_failure()
{
	platform_failure failure = {};
	failure.cause = cause_of(t_failure);
	const char *text = k_platform_failure_texts[failure.cause];
	// Another cause in the system's words; strerror's table is fixed text.
	if (failure.cause == PLATFORM_FAILURE_OTHER) text = strerror(t_failure);
	snprintf(failure.text, sizeof(failure.text), "%s", text ? text : "");
	return failure;
}

bool platform_is_read_only(const char *utf8_name)
{
	struct stat st;
	if (stat(utf8_name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
	// No write bit at all is the owner's mark, which holds for root too;
	// otherwise the system decides for this user.
	if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
	return access(utf8_name, W_OK) != 0 && errno == EACCES;
}

struct platform_folder {
	DIR *dir;
};

platform_folder *platform_open_folder()
{
	platform_folder *folder = (platform_folder *)malloc(sizeof(platform_folder));
	if (!folder) return nullptr;
	folder->dir = opendir(".");
	if (!folder->dir) {
		free(folder);
		return nullptr;
	}
	return folder;
}

bool platform_next_entry(platform_folder *folder, platform_entry *entry)
{
	for (;;) {
		const dirent *d = readdir(folder->dir);
		if (!d) return false;
		entry->name = d->d_name;
		// stat follows symbolic links, so a link to a folder counts as a
		// folder and a link to a model counts as a model, as a user would
		// expect. When stat fails (a dangling link) the listing's own type
		// is the best guess.
		struct stat st;
		if (stat(d->d_name, &st) == 0) {
			// FIFOs, sockets and devices are left out: opening a FIFO waits
			// for a writer forever, and none of them holds a model.
			if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
			entry->is_directory = S_ISDIR(st.st_mode);
		} else {
#ifdef DT_DIR
			entry->is_directory = d->d_type == DT_DIR;
#else
			entry->is_directory = false;
#endif
		}
		return true;
	}
}

void platform_close_folder(platform_folder *folder)
{
	if (!folder) return;
	closedir(folder->dir);
	free(folder);
}

FILE *platform_open_file(const char *utf8_name, const char *mode)
{
	FILE *file = fopen(utf8_name, mode);
	return noted(file, !file);
}

bool platform_file_size(FILE *file, uint64_t *size)
{
	static_assert(sizeof(off_t) >= 8, "64-bit file offsets are needed to measure large models");
	if (fseeko(file, 0, SEEK_END) != 0) return false;
	off_t end = ftello(file);
	if (end < 0) return false;
	*size = (uint64_t)end;
	return true;
}

FILE *platform_create_new_file(const char *utf8_name, bool *exists)
{
	*exists = false;
	// O_EXCL also refuses a dangling link, so a link planted under the name
	// cannot redirect the writing elsewhere.
	int fd = open(utf8_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if (fd < 0) {
		*exists = errno == EEXIST;
		return noted<FILE *>(nullptr, true);
	}
	FILE *file = fdopen(fd, "wb");
	t_failure = file ? 0 : errno;
	if (!file) {
		close(fd);
		unlink(utf8_name);
	}
	return file;
}

bool platform_replace_file(const char *from, const char *to)
{
	bool moved = rename(from, to) == 0;
	return noted(moved, !moved);
}

bool platform_remove_file(const char *utf8_name)
{
	bool removed = unlink(utf8_name) == 0;
	return noted(removed, !removed);
}

bool platform_is_folder(const char *utf8_name)
{
	struct stat st;
	return stat(utf8_name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_same_file(const char *utf8_a, const char *utf8_b)
{
	struct stat a, b;
	if (stat(utf8_a, &a) != 0 || stat(utf8_b, &b) != 0) return false;
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool platform_modified_time(const char *utf8_name, int64_t *nanoseconds)
{
	struct stat st;
	if (stat(utf8_name, &st) != 0) return false;
	*nanoseconds = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
	return true;
}

bool platform_is_terminal(FILE *file) { return isatty(fileno(file)) != 0; }

// A terminal outlives the program here: whoever started it decides when the
// window closes. The pause stays as it always was, for the file managers
// that open a terminal for the program and close it with the program.
bool platform_pause_wanted() { return true; }

uint64_t platform_physical_memory()
{
	long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
	uint64_t memory = pages > 0 && page_size > 0 ? (uint64_t)pages * (uint64_t)page_size : 0;
#if defined(__linux__)
	// A container's memory cap is set in its cgroup: "max" means none.
	if (FILE *file = fopen("/sys/fs/cgroup/memory.max", "r")) {
		unsigned long long cap = 0;
		if (fscanf(file, "%llu", &cap) == 1 && cap > 0 && (memory == 0 || cap < memory)) memory = cap;
		fclose(file);
	}
#endif
	return memory;
}

namespace {

// The huge page size of x86-64 and most arm64 systems: a block starts on
// such a boundary so that all of it can have huge pages.
constexpr size_t k_huge_page = (size_t)2 << 20;

} // namespace

void *platform_map_block(size_t size)
{
	if (size == 0 || size > SIZE_MAX - 2 * k_huge_page) return nullptr;
	size_t page = (size_t)sysconf(_SC_PAGESIZE);
	size_t length = (size + page - 1) / page * page;
	// Mapped a huge page longer, and cut back to a block that starts on
	// a huge page boundary.
	size_t mapped = length + k_huge_page;
	void *at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (at == MAP_FAILED) return nullptr;
	uintptr_t start = ((uintptr_t)at + k_huge_page - 1) & ~(uintptr_t)(k_huge_page - 1);
	size_t head = start - (uintptr_t)at;
	if (head > 0) munmap(at, head);
	if (mapped - head > length) munmap((char *)start + length, mapped - head - length);
#if defined(MADV_HUGEPAGE)
	madvise((void *)start, length, MADV_HUGEPAGE); // a hint: without it the block has small pages
#endif
	return (void *)start;
}

void platform_unmap_block(void *block, size_t size)
{
	if (!block) return;
	size_t page = (size_t)sysconf(_SC_PAGESIZE);
	munmap(block, (size + page - 1) / page * page);
}

void platform_remove_file_at_interrupt(const char *utf8_name) { unlink(utf8_name); }

namespace {

void remove_temporaries_and_stop(int signal_number)
{
	interrupt_cleanup_run();
	// Ended by the signal, as without the handler: the caller's shell and
	// exit status see the same.
	signal(signal_number, SIG_DFL);
	raise(signal_number);
}

} // namespace

void platform_install_interrupt_cleanup()
{
	for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
		struct sigaction action = {};
		action.sa_handler = remove_temporaries_and_stop;
		sigemptyset(&action.sa_mask);
		sigaction(signal_number, &action, nullptr);
	}
}
