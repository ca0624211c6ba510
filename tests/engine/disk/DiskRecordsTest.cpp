/*
 * Checks a single case: partition type 0x16 counts as hidden.
 */
#include "engine/DiskRecords.h"

#include <gtest/gtest.h>
TEST(DiskRecords, Placeholder) {
    EXPECT_TRUE(IsHiddenType(0x16));
}
