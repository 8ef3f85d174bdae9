// Encoding a big scene's records on several threads at once, written in the
// order of the walk, so that the file is the one a single thread writes.
//
// The walk is cut into chunks before encoding starts. Threads claim chunks
// by an atomic index; chunk `s` is encoded into slot `s % slots`, once the
// chunk that slot held before is written. Each slot has one state word
// (the chunk it holds and whether it is free, encoded, or waiting for its
// encoder to write it); only the thread whose chunk is next in a slot ever
// sleeps on that word. One thread at a time writes: whoever finds the next
// chunk encoded writes it and goes on to the one after, and when that one
// is not encoded yet it leaves the writing to that chunk's encoder. No lock
// is taken.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "app/stl_writer.h"

struct console_block;
struct orvo_scene;

enum class parallel_failure { none, out_of_memory, write_failed };

// Writes the records of every triangle of `scene` through `hook` to `out`,
// on `threads` threads in all: the calling one and tasks handed to
// `options.pool`. Fills `counts` as the writer on one thread does and
// prints the same progress lines.
parallel_failure encode_in_parallel(console_block *console, const orvo_scene *scene, const stl_write_hook *hook,
                                    FILE *out, const stl_write_options &options, unsigned threads, stl_counts *counts);
