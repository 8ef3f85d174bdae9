// Property lists: the sort key of a name, sorting and deduplication of a
// freshly read list, and the internal lookups. Reading lists from the node
// tree builds on these.
#pragma once

#include "orvo/orvo.h"

// The first four bytes of a name read as a big-endian number, zero-filled
// for shorter names: "ab" gives 0x61620000, the empty name 0. Lists sort by
// it first so that most comparisons are one integer compare.
uint32_t orvoi_prop_key(const char *name, size_t length);

// Finds the property whose name is the interned pointer `name` (with `key`
// its `orvoi_prop_key`), skipping placeholders flagged
// ORVO_PROP_FLAG_NO_VALUE; continues in `defaults` when the name is missing.
// Null when no list has it.
const orvo_prop *orvoi_find_prop_with_key(const orvo_props *props, const char *name, uint32_t key);

// Like `orvo_find_prop_len` (by name bytes), but skipping placeholders
// flagged ORVO_PROP_FLAG_NO_VALUE as the internal lookup does. For callers
// that hold a name as bytes rather than as an interned pointer.
const orvo_prop *orvoi_find_value_prop_len(const orvo_props *props, const char *name, size_t name_len);

// Sorts `count` properties stably by (`internal_key`, name bytes). `scratch`
// must hold `count` entries; it may be null when `count` is at most 32. The
// result ends in `props`.
void orvoi_sort_properties(orvo_prop *props, size_t count, orvo_prop *scratch);

// In a sorted list, keeps only the last entry of every run that shares one
// interned name pointer (the one that came last in the file) and compacts
// the list in place, updating `props->props.count`.
void orvoi_deduplicate_properties(orvo_props *props);
