// The sizes of text handed to worker tasks (see text_pieces.h).

#include "orvo/core/text_pieces.h"

orvoi_text_task_sizes orvoi_text_task_tuning = {
    // Less text than this costs more to hand out than it saves.
    64 * 1024,
    // A piece a task reads in about a tenth of a millisecond: long enough
    // that handing it out costs little beside the work, short enough that
    // a round has a piece for every core of a large machine.
    128 * 1024,
    // Rounds of 4 MiB keep the barriers rare and the window small beside
    // the arrays it fills.
    4 * 1024 * 1024,
};
