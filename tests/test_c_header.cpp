// The public header compiled as C: the records must have the layout the
// library (compiled as C++) writes, and a C program must load through it.
#include <gtest/gtest.h>

#include <stddef.h>

#include <string>

#include "orvo/orvo.h"

extern "C" {
extern const size_t orvo_test_layout_c[];
extern const size_t orvo_test_layout_c_count;
}

namespace {

#define ORVO_LAYOUT_SIZE(type) sizeof(type),
#define ORVO_LAYOUT_FIELD(type, field) offsetof(type, field),
const size_t layout_cxx[] = {
#include "consumer/layout_fields.h"
};
#undef ORVO_LAYOUT_SIZE
#undef ORVO_LAYOUT_FIELD

#define ORVO_LAYOUT_SIZE(type) "sizeof(" #type ")",
#define ORVO_LAYOUT_FIELD(type, field) "offsetof(" #type ", " #field ")",
const char *const layout_names[] = {
#include "consumer/layout_fields.h"
};
#undef ORVO_LAYOUT_SIZE
#undef ORVO_LAYOUT_FIELD

TEST(CHeader, RecordsHaveTheSameLayoutInCAndCxx)
{
	constexpr size_t count = sizeof(layout_cxx) / sizeof(layout_cxx[0]);
	ASSERT_EQ(orvo_test_layout_c_count, count);
	for (size_t i = 0; i < count; i++) {
		EXPECT_EQ(orvo_test_layout_c[i], layout_cxx[i]) << layout_names[i];
	}
}

} // namespace
