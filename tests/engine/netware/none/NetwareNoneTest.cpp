// Without NetWare every NetWare request answers "not available" and fills zeros.
#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/netware/NetwareServices.h"

#include <array>
#include <gtest/gtest.h>

namespace {

// Each output gets a nonzero or non-null value before its call, so a passing check proves that the
// call itself wrote the zero, null or false and did not merely return the code.
TEST(NetwareNone, EveryRequestIsNotAvailable) {
    PARTITION_INFO pi{};
    pi.NumSects = 1000;
    std::array<std::uint8_t, 128> record;
    record.fill(0xAA);
    EXPECT_EQ(nwGetHotfixHeader(&pi, record.data(), 0), kJtNotAvailable);
    EXPECT_EQ(record[0], 0u);
    record.fill(0xAA);
    EXPECT_EQ(nwGetPartitionDefinition(&pi, record.data()), kJtNotAvailable);
    EXPECT_EQ(record[127], 0u);
    record.fill(0xAA);
    EXPECT_EQ(nwGetMirrorHeader(&pi, record.data()), kJtNotAvailable);
    EXPECT_EQ(record[95], 0u);
    // The address of pi only serves as a non-null start value and is not read through this type.
    NetW_Segment* list = reinterpret_cast<NetW_Segment*>(&pi);
    EXPECT_EQ(nwBuildSegmentList(&pi, &list), kJtNotAvailable);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(nwEstimateUsage(&pi), kJtNotAvailable);
    bool area = true, fix = true;
    EXPECT_EQ(nwCapabilityFacts(&pi, &area, &fix), kJtNotAvailable);
    EXPECT_FALSE(area);
    EXPECT_FALSE(fix);
    std::uint32_t a = 1, b = 1, c = 1, d = 1;
    EXPECT_EQ(nwGetResizeLimits(&pi, &a, &b, &c, &d), kJtNotAvailable);
    // Starting from 1 each, the sum would be 4 if the call left the limits alone.
    EXPECT_EQ(a + b + c + d, 0u);
    // Same device as for the segment list: a failed creation must clear the caller's pointer.
    FILESYSTEM* fs = reinterpret_cast<FILESYSTEM*>(&pi);
    EXPECT_EQ(NewNetwareVolume(&pi, &fs), kJtNotAvailable);
    EXPECT_EQ(fs, nullptr);
    EXPECT_EQ(nwRegisterVolumes(), 0u);
}

} // namespace
