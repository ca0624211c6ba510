// The FAT in memory: reading and writing mkfs.fat volumes' FATs byte for byte, FAT32 updates of
// changed blocks only and never past the FAT copy, and the table's own rules against a plain
// array of entries.

#include "engine/fs/fat/FatBlocks.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

using FatTableOnDisk = fattest::FatVolumeOnDisk;

class FatTableTypes : public FatTableOnDisk, public testing::WithParamInterface<int> {};

TEST_P(FatTableTypes, ReadThenWriteGivesTheSameFatAndFsckAgrees) {
    Build(GetParam());
    FAT_BLOCKS* table = bpb_.GetFatTable();
    ASSERT_NE(table, nullptr);
    const std::uint32_t reserved = bpb_.GetReservedSectors();
    const std::uint32_t spf = bpb_.GetSectorsPerFat();
    ASSERT_EQ(table->ReadFat(handle_, reserved), 0u);
    // The second copy, rewritten from memory over a scrambled one, equals the first.
    fattest::WriteSectors(where_, reserved + spf, std::vector<std::uint8_t>(spf * 512, 0x5A));
    ASSERT_EQ(table->WriteFat(handle_, bpb_.GetFatType(), reserved + spf, spf), 0u);
    EXPECT_TRUE(fattest::ReadSectors(where_, reserved, spf) ==
                fattest::ReadSectors(where_, reserved + spf, spf));
    auto check = fattest::FsckVerbose(where_, dir_ + "/check.img");
    EXPECT_TRUE(check.result.Ok()) << check.result.Describe();
    EXPECT_EQ(bpb_.CountFreeClusters(), check.freeClusters);
    EXPECT_EQ(bpb_.CountBadClusters(), 0u);
    // Chains end where fsck.fat says the files end: every used cluster but the heads is linked.
    const std::uint32_t used = bpb_.CountUsedClusters();
    std::uint32_t heads = 0;
    for (std::uint32_t c = 2; c <= bpb_.GetLastCluster(); ++c) {
        std::uint32_t next = bpb_.GetNextCluster(c);
        if (next != 0 && bpb_.FindPreviousCluster(c) == 0) {
            ++heads;
        }
        if (fat::IsLink(next)) {
            EXPECT_EQ(bpb_.FindPreviousCluster(next), c);
        }
    }
    // The root (FAT32), folders A and D and the files in them.
    EXPECT_EQ(heads, 2u + 14u + (GetParam() == 32 ? 1u : 0u));
    EXPECT_GT(used, heads);
}

INSTANTIATE_TEST_SUITE_P(Types, FatTableTypes, testing::Values(12, 16, 32));

TEST_F(FatTableOnDisk, Fat32UpdateWritesOnlyChangedBlocksAndNeverPastTheCopy) {
    Build(32, "VOLLABEL", 1);
    FAT_BLOCKS* table = bpb_.GetFatTable();
    const std::uint32_t reserved = bpb_.GetReservedSectors();
    const std::uint32_t spf = bpb_.GetSectorsPerFat();
    const std::uint32_t n = bpb_.GetFatEntryCount();
    const std::uint32_t fatSectors = fat::FatSizeInSectors(fat::kFat32, n);
    ASSERT_GE(fatSectors, 256u);
    // The test needs a last block shorter than 8 sectors at the very end of the copy.
    ASSERT_EQ(fatSectors, spf);
    ASSERT_NE(fatSectors % 8, 0u);
    ASSERT_EQ(table->ReadFat(handle_, reserved), 0u);
    const std::vector<std::uint8_t> pattern(spf * 2 * 512, 0xAB);
    fattest::WriteSectors(where_, reserved, pattern);

    const std::uint32_t inBlock5 = 5 * 1024 + 17;
    bpb_.SetNextCluster(inBlock5, fat::kEndOfChain, true);
    bpb_.SetNextCluster(n - 1, fat::kEndOfChain, true);
    ASSERT_EQ(table->UpdateFat(handle_, reserved, false), 0u);
    auto fats = fattest::ReadSectors(where_, reserved, spf * 2);
    for (std::uint32_t s = 0; s < spf * 2; ++s) {
        const bool block5 = s >= 40 && s < 48;
        const bool lastBlock = s >= (n - 1) / 1024 * 8 && s < fatSectors;
        const bool written = !std::all_of(fats.begin() + s * 512, fats.begin() + (s + 1) * 512,
                                          [](std::uint8_t b) { return b == 0xAB; });
        ASSERT_EQ(written, block5 || lastBlock) << "sector " << s;
    }
    EXPECT_EQ(fat::Get32(&fats[inBlock5 * 4]), 0x0FFFFFFFu & fat::kEndOfChain);
    EXPECT_EQ(fat::Get32(&fats[std::size_t{n - 1} * 4]), 0x0FFFFFF8u);

    // With the changed marks cleared, a second update writes nothing.
    ASSERT_EQ(table->UpdateFat(handle_, reserved, true), 0u);
    fattest::WriteSectors(where_, reserved, pattern);
    ASSERT_EQ(table->UpdateFat(handle_, reserved, true), 0u);
    EXPECT_EQ(fattest::ReadSectors(where_, reserved, spf * 2), pattern);
}

// ---- The table alone.

TEST(FatTable, BlocksCoverTheEntries) {
    for (std::uint32_t k : {1u, 3u}) {
        FAT_BLOCKS t(fat::kFat32, 1024 * k);
        ASSERT_EQ(t.InitEmpty(false), 0u);
        EXPECT_EQ(t.BlockCount(), k);
    }
    FAT_BLOCKS one(fat::kFat16, 1);
    ASSERT_EQ(one.InitEmpty(false), 0u);
    EXPECT_EQ(one.BlockCount(), 1u);
    BLOCK_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(one.FindBlock(0, &d), 0u);
    EXPECT_EQ(d->usEntries, 1u);
    EXPECT_TRUE(d->usFlags & BLOCK_NO_DATA);
}

TEST(FatTable, SettingAndClearingEntriesKeepsFormsAndMaps) {
    FAT_BLOCKS t(fat::kFat32, 3000);
    ASSERT_EQ(t.InitEmpty(false), 0u);
    EXPECT_TRUE(t.UsesRunLists());
    // A chain 2048 -> 2049 -> ... -> 2100 in block 2.
    for (std::uint32_t c = 2048; c < 2100; ++c) {
        t.SetNextCluster(c, c + 1, false);
    }
    t.SetNextCluster(2100, fat::kEndOfChain, false);
    EXPECT_EQ(t.HighestDataBlock(), 2u);
    EXPECT_EQ(t.GetNextCluster(2050), 2051u);
    EXPECT_EQ(t.GetNextCluster(2100), 0xFFFFFFF8u);
    EXPECT_EQ(t.GetPrevCluster(2051), 2050u);
    EXPECT_EQ(t.GetPrevCluster(2048), 0u);
    EXPECT_TRUE(t.HeadMap().IsSet(2048));
    EXPECT_EQ(t.CountUsedClusters(2, 2999), 53u);
    BLOCK_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(t.FindBlock(2, &d), 0u);
    EXPECT_TRUE(d->usFlags & BLOCK_RUN_LIST);
    EXPECT_TRUE(d->usFlags & BLOCK_CHANGED);
    // The last entry of the last block, and one past it.
    t.SetNextCluster(2999, fat::kBad, false);
    EXPECT_EQ(t.GetNextCluster(2999), 0xFFFFFFF7u);
    EXPECT_EQ(t.FindNextBadCluster(2), 2999u);
    t.SetNextCluster(3000, 5, false);
    EXPECT_EQ(t.GetNextCluster(3000), 0u);
    // Emptying block 2 turns it into a block without data and lowers the highest data block
    // to the next one below with data.
    t.SetNextCluster(1500, fat::kEndOfChain, false);
    t.SetNextCluster(2999, 0, false);
    for (std::uint32_t c = 2048; c <= 2100; ++c) {
        t.SetNextCluster(c, 0, false);
    }
    ASSERT_EQ(t.FindBlock(2, &d), 0u);
    EXPECT_TRUE(d->usFlags & BLOCK_NO_DATA);
    EXPECT_EQ(t.HighestDataBlock(), 1u);
    EXPECT_EQ(t.CountUsedClusters(2, 2999), 1u);
}

TEST(FatTable, ScatteredValuesStayRawAndCountEveryEntryOnce) {
    const std::uint32_t n = 2048;
    FAT_BLOCKS t(fat::kFat32, n);
    t.InitEmpty(false);
    t.Clear();
    // Block 0 read from "disk": every other entry used, each pointing far away (512 runs).
    std::vector<std::uint32_t> v(1024, 0);
    for (std::uint32_t i = 2; i < 1024; i += 2) {
        v[i] = 1024 + i;
    }
    v[0] = 0x0FFFFFF8;
    v[1] = 0x0FFFFFFF;
    v[9] = 0x0FFFFFF7;
    bool copied = false;
    ASSERT_EQ(t.AddBlock(0, v.data(), fat::kFat32, 1024, ADD_BLOCK_CLEAN, &copied), 0u);
    BLOCK_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(t.FindBlock(0, &d), 0u);
    EXPECT_TRUE(d->usFlags & BLOCK_RAW);
    EXPECT_EQ(d->ulStat3, 1024u - 511u - 2u - 1u); // free
    EXPECT_EQ(d->ulStat5, 1u);                     // bad
    EXPECT_EQ(d->ulStat1, 1026u);
    EXPECT_EQ(d->ulStat2, 1024u + 1022u);
}

TEST(FatTable, PredecessorsOnAMoveMapAndPastEntriesZeroAndOne) {
    MOVE_MAP moves(5000);
    ASSERT_EQ(moves.Init(), 0u);
    moves.SetNextCluster(100, 4000, false);
    // The target is free in the used map, yet its predecessor is found.
    EXPECT_EQ(moves.GetPrevCluster(4000), 100u);
    EXPECT_TRUE(moves.HeadMap().IsSet(4001));

    FAT_BLOCKS t(fat::kFat32, 2000);
    ASSERT_EQ(t.InitEmpty(false), 0u);
    t.SetNextCluster(0, 0x0FFFFFF8, false);
    t.SetNextCluster(1, 6, false); // a partition type kept in entry 1
    t.SetNextCluster(6, fat::kEndOfChain, false);
    EXPECT_EQ(t.GetPrevCluster(6), 0u);
    EXPECT_TRUE(t.HeadMap().IsSet(6));
}

TEST(FatTable, ReservedClustersAreNeverHandedOut) {
    FAT_BLOCKS t(fat::kFat32, 100);
    ASSERT_EQ(t.InitEmpty(false), 0u);
    t.SetNextCluster(2, fat::kEndOfChain, true);
    t.ReserveClusters(3, 10);
    EXPECT_EQ(t.FindNextFreeCluster(2), 11u);
    EXPECT_EQ(t.CountReservedClusters(2, 99), 8u);
    EXPECT_EQ(t.CountFreeClusters(2, 99), 98u - 1u - 8u);
    t.FreeReservedClusters(3, 10);
    EXPECT_EQ(t.FindNextFreeCluster(2), 3u);
    t.ReserveClusters(3, 99);
    EXPECT_EQ(t.FindNextFreeCluster(2), FAT_BLOCKS::kNone);
    EXPECT_EQ(t.CountFreeClusters(5, 4), 0u);
    EXPECT_EQ(t.CountUsedClusters(0, 500), 3u); // entries 0 and 1 count when asked for
}

TEST(FatTable, GrowsByFreeEntries) {
    FAT_BLOCKS t(fat::kFat32, 1500);
    ASSERT_EQ(t.InitEmpty(false), 0u);
    t.SetNextCluster(1499, 1400, false);
    ASSERT_EQ(t.AddClusters(2000), 0u);
    EXPECT_EQ(t.GetEntryCount(), 3500u);
    EXPECT_EQ(t.BlockCount(), 4u);
    EXPECT_EQ(t.GetNextCluster(1499), 1400u);
    EXPECT_EQ(t.GetNextCluster(1500), 0u);
    t.SetNextCluster(3499, fat::kEndOfChain, false);
    EXPECT_EQ(t.GetNextCluster(3499), 0xFFFFFFF8u);
    EXPECT_EQ(t.CountFreeClusters(2, 3499), 3498u - 2u);
}

// Changes made in place to one block's run list: after every change the block reads as the
// plain array, its runs are sorted, cover it, stay maximal, and its counts are exact.
TEST(FatTable, RunListChangesInPlaceStayExactAndMaximal) {
    const std::uint32_t n = 2048;
    FAT_BLOCKS t(fat::kFat32, n);
    ASSERT_EQ(t.InitEmpty(false), 0u);
    ASSERT_TRUE(t.UsesRunLists());
    std::vector<std::uint32_t> model(n, 0);
    std::mt19937 rng(11);
    for (int step = 0; step < 20000; ++step) {
        // Mostly short chains in a window of block 1, so that runs join and split often.
        const std::uint32_t c = 1024 + rng() % 64;
        std::uint32_t v = 0;
        switch (rng() % 4) {
        case 0:
            break;
        case 1:
            v = c + 1;
            break;
        case 2:
            v = model[c - 1] ? model[c - 1] + 1 : fat::kEndOfChain;
            break;
        default:
            v = model[c + 1] > 2 ? model[c + 1] - 1 : fat::kBad;
            break;
        }
        t.SetNextCluster(c, v, false);
        model[c] = v > 0x0FFFFFF6u ? v & 0x0FFFFFFFu : v;
        BLOCK_DESCRIPTOR* d = nullptr;
        ASSERT_EQ(t.FindBlock(1, &d), 0u);
        std::uint32_t free = 0, bad = 0;
        for (std::uint32_t i = 0; i < 1024; ++i) {
            free += model[1024 + i] == 0;
            bad += model[1024 + i] == 0x0FFFFFF7u;
        }
        ASSERT_EQ(d->ulStat3, free) << step;
        ASSERT_EQ(d->ulStat5, bad) << step;
        if (d->usFlags & BLOCK_NO_DATA) {
            ASSERT_EQ(free, 1024u) << step;
            continue;
        }
        ASSERT_TRUE(d->usFlags & BLOCK_RUN_LIST) << step;
        const std::uint32_t runs = d->usLength / sizeof(FAT_RUN);
        ASSERT_EQ(d->ulStat4, runs) << step;
        std::uint32_t at = 0;
        FAT_RUN before{};
        for (std::uint32_t r = 0; r < runs; ++r) {
            FAT_RUN run;
            std::memcpy(&run, d->pData + r * sizeof run, sizeof run);
            ASSERT_EQ(run.start, at) << step;
            ASSERT_GT(run.length, 0u) << step;
            for (std::uint32_t k = 0; k < run.length; ++k)
                ASSERT_EQ(run.first ? run.first + k : 0, model[1024 + at + k]) << step;
            if (r > 0) {
                const bool continues =
                    before.first == 0 ? run.first == 0 : run.first == before.first + before.length;
                ASSERT_FALSE(continues) << "runs " << r - 1 << " and " << r << " at step " << step;
            }
            before = run;
            at += run.length;
        }
        ASSERT_EQ(at, 1024u) << step;
    }
    for (std::uint32_t c = 1024; c < 2048; ++c) {
        const std::uint32_t want = model[c] >= 0x0FFFFFF7u ? model[c] | 0xF0000000u : model[c];
        ASSERT_EQ(t.GetNextCluster(c), want) << c;
    }
}

// Random changes against a plain array: values, predecessors and counts agree throughout.
TEST(FatTable, AgreesWithAPlainArrayUnderRandomChanges) {
    const std::uint32_t n = 3000;
    FAT_BLOCKS t(fat::kFat32, n);
    ASSERT_EQ(t.InitEmpty(false), 0u);
    std::vector<std::uint32_t> model(n, 0);
    std::mt19937 rng(7);
    for (int step = 0; step < 6000; ++step) {
        const std::uint32_t c = 2 + rng() % (n - 2);
        std::uint32_t v;
        switch (rng() % 5) {
        case 0:
            v = 0;
            break;
        case 1:
            v = fat::kEndOfChain;
            break;
        case 2:
            v = c + 1 < n ? c + 1 : 0; // runs
            break;
        case 3:
            v = model[c - 1] ? model[c - 1] + 1 : 2 + rng() % (n - 2);
            break;
        default:
            v = 2 + rng() % (n - 2);
            break;
        }
        t.SetNextCluster(c, v, false);
        model[c] = v > 0x0FFFFFF6u ? v & 0x0FFFFFFFu : v;
    }
    std::uint32_t used = 0;
    for (std::uint32_t c = 2; c < n; ++c) {
        const std::uint32_t want = model[c] >= 0x0FFFFFF7u ? model[c] | 0xF0000000u : model[c];
        ASSERT_EQ(t.GetNextCluster(c), want) << c;
        used += model[c] != 0;
    }
    EXPECT_EQ(t.CountUsedClusters(2, n - 1), used);
    for (std::uint32_t c = 2; c < n; c += 37) {
        const std::uint32_t p = t.GetPrevCluster(c);
        if (p != 0) {
            EXPECT_EQ(model[p], c);
        }
    }
}

} // namespace
