/*
 * Keeps the value ORVO_VERSION had at compile time in a constant.
 */
#include "orvo/orvo.h"

const uint32_t orvo_source_version = ORVO_VERSION;
