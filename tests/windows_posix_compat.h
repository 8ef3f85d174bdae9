// POSIX calls the tests use that the Windows C runtime lacks, given under
// their POSIX names so that the shared test helpers build unchanged for the
// Windows program. The Windows test build includes this header in front of
// every test source; on other systems it is not used.
#pragma once
#ifdef _WIN32

#include <direct.h>
#include <errno.h>
#include <locale.h>
#include <process.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Replaces the trailing "XXXXXX" of `name` and creates that folder, trying
// other names while one already exists. Returns `name`, or null with errno
// set. The letters only need to differ between tries and between processes
// that run at the same time, not to be unpredictable.
inline char *mkdtemp(char *name)
{
	size_t length = strlen(name);
	if (length < 6 || strcmp(name + length - 6, "XXXXXX") != 0) {
		errno = EINVAL;
		return nullptr;
	}
	static uint32_t counter = 0;
	static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
	for (int attempt = 0; attempt < 1000; attempt++) {
		uint64_t seed = ((uint64_t)_getpid() << 32) ^ (uint64_t)clock() ^ ((uint64_t)++counter * 0x9E3779B97F4A7C15ull);
		for (size_t i = length - 6; i < length; i++) {
			name[i] = letters[seed % 36];
			seed /= 36;
		}
		if (_mkdir(name) == 0) return name;
		if (errno != EEXIST) return nullptr;
	}
	errno = EEXIST;
	return nullptr;
}

// Locale objects, as far as the number tests use them: they ask for the
// "C" locale only, which a process starts in. The reference conversions are
// mingw's own (gdtoa, correctly rounded) rather than those of msvcrt.dll.
typedef _locale_t locale_t;
#ifndef LC_ALL_MASK
#define LC_ALL_MASK LC_ALL
#endif
inline locale_t newlocale(int, const char *name, locale_t) { return _create_locale(LC_ALL, name); }
inline double strtod_l(const char *text, char **end, locale_t) { return __mingw_strtod(text, end); }
inline float strtof_l(const char *text, char **end, locale_t) { return __mingw_strtof(text, end); }

#endif
