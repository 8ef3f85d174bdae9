/*
 * Pins the library's source version constant to 23000 through GoogleTest.
 */
#include <gtest/gtest.h>
#include "orvo/orvo.h"

TEST(Version, SourceVersionEncodesZeroTwentyThree) { EXPECT_EQ(orvo_source_version, 23000u); }
