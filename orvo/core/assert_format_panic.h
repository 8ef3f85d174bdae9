// Assertions, the small message formatter and panics: what error reporting
// needs without memory or a load context, so that pure query functions
// (triangulation, math) can use it on their own.
#pragma once

#include "orvo/core/list_types.h"

#include <stdarg.h>
#include <string.h>

// Broken invariants stop the program, in every build type: the loader must
// never run on with corrupted state. The expression text is the message.
[[noreturn]] void orvoi_assert_fail(const char *expression, const char *file, int line);
#define orvoi_assert(cond) ((cond) ? (void)0 : orvoi_assert_fail(#cond, __FILE__, __LINE__))


// The small formatter used for details, warnings and panics: %s, %u (u32),
// %zu (u64), with optional "*" width and ".*" precision. Returns the
// characters kept (at most size - 1).
size_t orvoi_vformat(char *buffer, size_t size, const char *fmt, va_list args);
size_t orvoi_format(char *buffer, size_t size, const char *fmt, ...);

// Reports a misuse of a query function: into `panic` when given, else to
// stderr followed by an assertion failure.
void orvoi_panicf(orvo_panic_record *panic, const char *fmt, ...);
