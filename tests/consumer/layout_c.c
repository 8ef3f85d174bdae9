/* The sizes and field offsets of the public records as a C compiler lays
 * them out; test_c_header.cpp compares them with the C++ layout. */
#include <orvo/orvo.h>

#define ORVO_LAYOUT_SIZE(type) sizeof(type),
#define ORVO_LAYOUT_FIELD(type, field) offsetof(type, field),
const size_t orvo_test_layout_c[] = {
#include "layout_fields.h"
};
const size_t orvo_test_layout_c_count = sizeof(orvo_test_layout_c) / sizeof(orvo_test_layout_c[0]);
