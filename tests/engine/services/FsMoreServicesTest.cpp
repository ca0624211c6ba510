/*
 * Checks two NTFS service calls: asking for a partition label without a buffer, and turning file
 * attribute bits into the engine's layout and back.
 */
#include "engine/partitions/FsMoreServices.h"

#include <gtest/gtest.h>

namespace {

PARTITION_INFO* SomePartition() {
    static char record[1];
    return reinterpret_cast<PARTITION_INFO*>(record);
}

TEST(FsMoreServices, ALabelNeedsABuffer) {
    PARTITION_INFO* pi = SomePartition();
    EXPECT_EQ(ntfsGetPartitionLabel(pi, nullptr, 0), 4u);
}

TEST(FsMoreServices, AttributeConversions) {
    struct Case {
        std::uint32_t ntfs;
        std::uint32_t jt;
    };
    // 0x200 is present in each engine value here: 0x10000821 gives 0x10 + 0x40 + 0x21 + 0x200 =
    // 0x271, and the way back drops 0x200.
    for (const Case& c : {Case{0x0, 0x200}, Case{0x27, 0x227}, Case{0x10000000, 0x210},
                          Case{0x800, 0x240}, Case{0x10000821, 0x271}}) {
        SCOPED_TRACE(c.ntfs);
        EXPECT_EQ(NtfsAttrToJtAttr(c.ntfs), c.jt);
        EXPECT_EQ(JtAttrToNtfsAttr(c.jt), c.ntfs);
    }
    // Bits neither side keeps are dropped.
    EXPECT_EQ(NtfsAttrToJtAttr(0x18), 0x200u);
    EXPECT_EQ(JtAttrToNtfsAttr(0x88), 0u);
}

} // namespace
