#include <gtest/gtest.h>
#include "orvo/orvo.h"

// The library linked is the one the header describes, whatever the release.
TEST(Version, SourceVersionIsTheHeaderVersion) { EXPECT_EQ(orvo_source_version, (uint32_t)ORVO_VERSION); }
