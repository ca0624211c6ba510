// Where the shared engine code answers differently in the NT build: memory budget, operation
// flag masks, the recovery message, volume-set labels, lengths and usage, NetWare and folder
// times.

#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/services/EngineMemory.h"
#include "platform/MemoryStatus.h"
#include "tests/engine/nt/NtTestEnv.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Calls the NT variant hooks with hand-built records and compares the answers with fixed numbers.
// The mask test needs an emulated NT machine of a given version, and the allocator test goes
// through the machine profile and a process-wide budget rule. The others work on local DI and
// PARTITION_INFO records, linked by hand where a volume set is needed.
constexpr std::uint64_t kMiB = 0x100000;

TEST(NtVariant, MemoryBudget) {
    struct Case {
        std::uint64_t avail, total, pageFile;
        bool uvm;
        std::uint64_t budget;
    };
    // Without UVM the results fit the available memory less 6 MiB, with a floor of 2 MiB: 9 gives
    // 3 and 100 gives 94, while 5, 6 and 8 all give 2. The 100 MiB row lies above totalPhys and is
    // still not capped by it.
    const Case cases[] = {
        {5 * kMiB, 64 * kMiB, 10 * kMiB, false, 2 * kMiB},
        {6 * kMiB, 64 * kMiB, 10 * kMiB, false, 2 * kMiB},
        {8 * kMiB, 64 * kMiB, 10 * kMiB, false, 2 * kMiB},
        {9 * kMiB, 64 * kMiB, 10 * kMiB, false, 3 * kMiB},
        {100 * kMiB, 64 * kMiB, 10 * kMiB, false, 94 * kMiB},
        // UVM: the larger of physical memory and the paging file's room.
        {5 * kMiB, 64 * kMiB, 10 * kMiB, true, 64 * kMiB},
        {5 * kMiB, 64 * kMiB, 900 * kMiB, true, 900 * kMiB},
    };
    for (const Case& c : cases) {
        platform::MemoryStatus s;
        s.availPhys = c.avail;
        s.totalPhys = c.total;
        s.availPageFile = c.pageFile;
        s.memoryLoad = 90; // no part on NT
        EXPECT_EQ(dlMemoryBudget(s, c.uvm), c.budget) << c.avail / kMiB << " " << c.uvm;
    }
}

TEST(NtVariant, TheBudgetRuleReachesTheAllocatorFromEngineStart) {
    // The profile repeats the 9 MiB row above: 9, 64 and 10 MiB. A result of 3 MiB therefore also
    // shows that UVM is off here, as it would have given 64 MiB.
    jttest::UseMachineProfile("[test]\nmem_avail_phys = 9437184\nmem_total_phys = 67108864\n"
                              "mem_load = 50\nmem_avail_pagefile = 10485760\n");
    MemoryBudgetRule old = jtSetMemoryBudgetRule(&dlMemoryBudget);
    std::uint64_t budget = 0;
    ASSERT_EQ(jtGetMemoryBudget(&budget), 0u);
    EXPECT_EQ(budget, 3 * kMiB);
    // The rule outlives the test, so the previous one goes back for the tests that follow in this
    // process.
    jtSetMemoryBudgetRule(old);
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

TEST(NtVariant, OperationFlagMasksOfFaultTolerantTypes) {
    struct Case {
        const char* version;
        bool remote;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {"4.0", false, 0xEF5FFFFFu}, {"5.0", false, 0x845EFFFFu}, {"5.1", false, 0x845EFFFFu},
        {"4.0", true, 0xBCDFFFFFu},  {"5.1", true, 0xBCDFFFFFu},
    };
    for (const Case& c : cases) {
        nttest::NtDouble nt(c.version);
        EXPECT_EQ(dlSetTypeFlagMask(c.remote), c.mask) << c.version << " " << c.remote;
        // Bit 21 is clear in all three masks: the digit that holds it is 5 (0101) in two of them
        // and D (1101) in the third.
        EXPECT_EQ(dlSetTypeFlagMask(c.remote) & 0x00200000u, 0u);
    }
}

TEST(NtVariant, SmallAnswers) {
    EXPECT_EQ(dlRecoveredMessage(), 488u);
    EXPECT_FALSE(dlHasNetware());
    EXPECT_TRUE(dlFileTimesWithBackupSemantics());
    DI local, remote, extended;
    remote.ulFlags = DI_REMOTE;
    extended.ulFlags = DI_REMOTE | DI_EXTENDED_BIOS;
    EXPECT_FALSE(dlLimitsUsableToChs(&local));
    EXPECT_TRUE(dlLimitsUsableToChs(&remote));
    EXPECT_FALSE(dlLimitsUsableToChs(&extended));
}

TEST(NtVariant, SetPiecesKeepTheSetsLengthAndLabel) {
    PARTITION_INFO plain{}, head{}, piece{};
    head.ulFlags2 = piece.ulFlags2 = PI2_FT_MEMBER;
    piece.ucFtMember = 1;
    head.ulSpanSects = piece.ulSpanSects = 4000;
    dlNoteNewLength(&plain, 1234);
    // The span covers the whole set, so a new length for one member leaves it at 4000, where a
    // plain partition takes the 1234.
    dlNoteNewLength(&head, 1000);
    EXPECT_EQ(plain.ulSpanSects, 1234u);
    EXPECT_EQ(head.ulSpanSects, 4000u);
    EXPECT_TRUE(dlReadsNtfsLabel(&plain));
    EXPECT_FALSE(dlReadsNtfsLabel(&head));
    EXPECT_TRUE(dlReadsLabel(&plain, true));
    EXPECT_FALSE(dlReadsLabel(&plain, false));
    EXPECT_TRUE(dlReadsLabel(&head, false));
    EXPECT_FALSE(dlReadsLabel(&piece, true));
}

TEST(NtVariant, UsageOfASetIsSpreadOverItsPieces) {
    PARTITION_INFO plain{};
    plain.ulSpanSects = 1000;
    dlSettleUsage(&plain, 300);
    EXPECT_EQ(plain.ulFreeSects, 300u);
    EXPECT_EQ(plain.ulUsedSects, 700u);
    // More free sectors than the partition has must not wrap the unsigned subtraction, so the used
    // count stops at 0.
    dlSettleUsage(&plain, 5000);
    EXPECT_EQ(plain.ulUsedSects, 0u);

    PARTITION_INFO head{}, piece{};
    for (PARTITION_INFO* p : {&head, &piece}) {
        p->ulFlags2 = PI2_FT_MEMBER;
        p->ulSpanSects = 4000;
        p->pFtHead = &head;
    }
    head.NumSects = 1000;
    piece.NumSects = 3000;
    piece.ucFtMember = 1;
    head.pFtNext = &piece;
    // The set has 4000 sectors, so 2500 free means 1500 used. The head's 1000 sectors fill first
    // and the other 500 land in the piece, which keeps 3000 - 500 = 2500 free.
    dlSettleUsage(&head, 2500); // 1500 used
    EXPECT_EQ(head.ulUsedSects, 1000u);
    EXPECT_EQ(head.ulFreeSects, 0u);
    EXPECT_EQ(piece.ulUsedSects, 500u);
    EXPECT_EQ(piece.ulFreeSects, 2500u);
    // An unformatted head overrides the free count passed in: 0 free would otherwise mean a full
    // set, yet both pieces end up wholly free.
    head.ucFsKind = FSK_UNFORMATTED;
    dlSettleUsage(&head, 0);
    EXPECT_EQ(head.ulUsedSects, 0u);
    EXPECT_EQ(piece.ulFreeSects, 3000u);
}

} // namespace
