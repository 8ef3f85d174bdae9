// The OFF reader as the table of formats sees it: its content test, its
// extensions, the load and its clean-up.
#pragma once

#include <stddef.h>

struct orvoi_context;

// True when the first word of the first `size` bytes (after blanks and
// comment lines) is an OFF keyword: "OFF" with the variant letters
// before it ("COFF", "NOFF", "STOFF", "4OFF", "nOFF", ...).
bool orvoi_is_off(const char *data, size_t size);
inline constexpr const char *orvoi_off_extensions[] = {"\\c\\.off"};

bool orvoi_load_off(orvoi_context *ctx);
void orvoi_release_off(orvoi_context *ctx);
