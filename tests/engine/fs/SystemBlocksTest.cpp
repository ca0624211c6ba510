// The numbered block store: its tables, chunks, presence map and renumbering.

#include "engine/fs/SystemBlocks.h"

#include "tests/engine/DbgCapture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Exercises the block store at two levels: a single BLOCK_TABLE, which keeps descriptors sorted by
// number, and SYSTEM_BLOCKS, which spreads blocks over several tables and holds their data. Desc
// makes the bare descriptors for the table tests, and Entries makes recognisable block contents
// for the store tests. Outcomes are compared as numbers: 0 for success, 4 for a null argument,
// 4000 for a number not found, 4001 for a full table and 4002 for a duplicate. Log texts are read
// through a DbgCapture that is set up before the failing call.
BLOCK_DESCRIPTOR Desc(std::uint32_t number) {
    BLOCK_DESCRIPTOR d;
    d.ulBlockNumber = number;
    return d;
}

TEST(BlockTable, FindsEveryPresentNumberInAFullTable) {
    for (std::uint32_t size : {1u, 2u, 3u, 7u, 999u, 1000u}) {
        BLOCK_TABLE table;
        // Added in a shuffled order so that inserts land in the middle too.
        std::vector<std::uint32_t> order(size);
        // Steps of 3 leave gaps, so n + 1 is never a stored number. Size 7 gives 10, 13 and so on
        // up to 28.
        for (std::uint32_t i = 0; i < size; ++i)
            order[i] = i * 3 + 10;
        // The seed is the size itself, so a failing order comes up again on the next run.
        std::shuffle(order.begin(), order.end(), std::mt19937(size));
        ASSERT_EQ(table.AddEntry(nullptr), 4u);
        for (std::uint32_t n : order) {
            BLOCK_DESCRIPTOR d = Desc(n);
            ASSERT_EQ(table.AddEntry(&d), 0u);
        }
        EXPECT_EQ(table.Used(), size);
        EXPECT_EQ(table.Lowest(), 10u);
        EXPECT_EQ(table.Highest(), (size - 1) * 3 + 10);
        for (std::uint32_t i = 0; i < size; ++i)
            ASSERT_TRUE(i == 0 || table.At(i - 1).ulBlockNumber < table.At(i).ulBlockNumber);
        // Forward, backward and scattered lookups, and the numbers in between.
        std::vector<std::uint32_t> probes(order);
        std::sort(probes.begin(), probes.end());
        // The set of numbers stays the same while their order changes, so a lookup whose answer
        // depended on the one before it would show up.
        for (int pass = 0; pass < 3; ++pass) {
            if (pass == 1)
                std::reverse(probes.begin(), probes.end());
            if (pass == 2)
                std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
            for (std::uint32_t n : probes) {
                BLOCK_DESCRIPTOR* found = nullptr;
                ASSERT_EQ(table.FindEntry(n, &found), 0u) << size << " " << n;
                ASSERT_EQ(found->ulBlockNumber, n);
                // found still points at the hit from the call above, so the null check that
                // follows proves that a miss clears the output.
                ASSERT_EQ(table.FindEntry(n + 1, &found), 4000u) << size << " " << n + 1;
                ASSERT_EQ(found, nullptr);
            }
        }
        // 9 lies just below the lowest entry. The table accepts a null output pointer here, while
        // the store's FindBlock answers 4 to one.
        EXPECT_EQ(table.FindEntry(9, nullptr), 4000u);
        BLOCK_DESCRIPTOR d = Desc(10);
        // Number 10 is present at every size, so this add is always a duplicate. A full table
        // reports 4001 all the same, which means that fullness is tested before duplication.
        if (size < BLOCK_TABLE::kCapacity) {
            DbgCapture log;
            EXPECT_EQ(table.AddEntry(&d), 4002u);
            EXPECT_NE(log.Text().find("AddEntry Error: block 10 already exists\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(table.AddEntry(&d), 4001u);
        }
    }
}

TEST(BlockTable, DeleteAndRenumberKeepOrder) {
    BLOCK_TABLE table;
    for (std::uint32_t n : {10u, 20u, 30u, 40u}) {
        BLOCK_DESCRIPTOR d = Desc(n);
        ASSERT_EQ(table.AddEntry(&d), 0u);
    }
    // The entry has to move, not just change its number: 10, 20, 30, 40 becomes 20, 30, 35, 40.
    ASSERT_EQ(table.ChangeBlockNumber(10, 35), 0u);
    EXPECT_EQ(table.At(0).ulBlockNumber, 20u);
    EXPECT_EQ(table.At(2).ulBlockNumber, 35u);
    EXPECT_EQ(table.Lowest(), 20u);
    // The opposite direction, from the last place to the first: the table is now 5, 20, 30, 35.
    ASSERT_EQ(table.ChangeBlockNumber(40, 5), 0u);
    EXPECT_EQ(table.At(0).ulBlockNumber, 5u);
    EXPECT_EQ(table.Highest(), 35u);
    ASSERT_EQ(table.DeleteEntry(35), 0u);
    EXPECT_EQ(table.Highest(), 30u);
    DbgCapture log;
    EXPECT_EQ(table.DeleteEntry(35), 4000u);
    EXPECT_EQ(table.ChangeBlockNumber(99, 1), 4000u);
    EXPECT_NE(log.Text().find("BLOCK_TABLE DeleteEntry: 35 entry not found.\n"), std::string::npos);
    EXPECT_NE(log.Text().find("BLOCK_TABLE ChangeBlockNumber: 99 entry not found.\n"),
              std::string::npos);
    for (std::uint32_t n : {5u, 20u, 30u})
        ASSERT_EQ(table.DeleteEntry(n), 0u);
    EXPECT_EQ(table.Used(), 0u);
    // An empty table reports the largest 32-bit value as its lowest number, so code that compares
    // against Lowest must expect it.
    EXPECT_EQ(table.Lowest(), 0xFFFFFFFFu);
    EXPECT_EQ(table.FindEntry(5, nullptr), 4000u);
}

// Seeds lie 7919 apart and a block has 1024 words, so blocks of different seeds share no word:
// seed 1 covers 7919 to 8942 and seed 2 starts at 15838. No block is all zero either, which
// matters because the store keeps no data for zero blocks.
std::array<std::uint32_t, 1024> Entries(std::uint32_t seed) {
    std::array<std::uint32_t, 1024> words{};
    for (std::uint32_t i = 0; i < words.size(); ++i)
        words[i] = seed * 7919 + i;
    return words;
}

TEST(SystemBlocks, ThousandAndFirstBlockOpensASecondTable) {
    // The store starts with a maximum of 100 while the numbers below run to 2000, so AddBlock has
    // to raise the limit on the way.
    SYSTEM_BLOCKS store(100);
    store.SetBlockSize(4096);
    for (std::uint32_t n = 0; n < 1001; ++n) {
        auto words = Entries(n + 1);
        bool copied = false;
        ASSERT_EQ(store.AddBlock(n * 2, words.data(), 16, 1024, 0, &copied), 0u) << n;
        ASSERT_TRUE(copied);
    }
    EXPECT_EQ(store.TableCount(), 2u);
    EXPECT_EQ(store.BlockCount(), 1001u);
    // The maximum followed the highest number.
    EXPECT_EQ(store.MaxBlocks(), 2001u);
    // 16 blocks of 4096 bytes fill a chunk.
    EXPECT_EQ(store.ChunkCount(), (1001u + 15) / 16);
    // The first block, one near the end of the first thousand, and the 1001st, which made the
    // second table necessary.
    for (std::uint32_t n : {0u, 998u, 1000u}) {
        BLOCK_DESCRIPTOR* desc = nullptr;
        ASSERT_EQ(store.FindBlock(n * 2, &desc), 0u);
        EXPECT_EQ(desc->usFlags, BLOCK_CHANGED);
        std::array<std::uint32_t, 1024> back{};
        ASSERT_EQ(store.GetBlockData(n * 2, back.data(), 4096), 0u);
        EXPECT_EQ(back, Entries(n + 1));
    }
    // The search excludes its argument, so starting at 0 gives 2. Passing 0xFFFFFFFF is how a
    // caller asks for the first block, number 0 included.
    EXPECT_EQ(store.GetNextBlockNumber(0xFFFFFFFFu), 0u);
    EXPECT_EQ(store.GetNextBlockNumber(0), 2u);
    EXPECT_EQ(store.GetNextBlockNumber(2000), kStateMapNone);
    BLOCK_DESCRIPTOR* desc = nullptr;
    EXPECT_EQ(store.FindBlock(1, &desc), 4000u);
    EXPECT_EQ(desc, nullptr);
    EXPECT_EQ(store.FindBlock(1, nullptr), 4u);
}

TEST(SystemBlocks, EmptyBlocksDuplicatesAndRenumbering) {
    SYSTEM_BLOCKS store(10);
    store.SetBlockSize(4096);
    std::array<std::uint32_t, 1024> zeros{};
    // The pointer is valid but the contents are all zero. The store notices this and keeps only a
    // descriptor, with no data pointer and no chunk.
    ASSERT_EQ(store.AddBlock(3, zeros.data(), 12, 1024, ADD_BLOCK_CLEAN, nullptr), 0u);
    BLOCK_DESCRIPTOR* desc = nullptr;
    ASSERT_EQ(store.FindBlock(3, &desc), 0u);
    EXPECT_EQ(desc->usFlags, BLOCK_NO_DATA);
    EXPECT_EQ(desc->pData, nullptr);
    EXPECT_EQ(store.ChunkCount(), 0u);
    std::array<std::uint32_t, 1024> back;
    // A non-zero fill shows that GetBlockData writes the zeros itself for a block without data.
    back.fill(0xAAAAAAAAu);
    ASSERT_EQ(store.GetBlockData(3, back.data(), 4096), 0u);
    EXPECT_EQ(back, zeros);
    EXPECT_EQ(store.GetBlockData(3, nullptr, 4096), 4u);

    auto words = Entries(5);
    {
        DbgCapture log;
        EXPECT_EQ(store.AddBlock(3, words.data(), 12, 1024, 0, nullptr), 4002u);
        EXPECT_NE(log.Text().find("AddBlock Error: block 3 already exists\n"), std::string::npos);
    }
    EXPECT_EQ(store.BlockCount(), 1u);
    // By reference: the caller's buffer is kept, nothing is copied.
    bool copied = true;
    // copied was set to true beforehand, so the false must come from the store. The block now
    // points into words, which has to stay alive as long as the store uses block 4.
    ASSERT_EQ(store.AddBlock(4, words.data(), 12, 1024, ADD_BLOCK_BY_REFERENCE, &copied), 0u);
    EXPECT_FALSE(copied);
    ASSERT_EQ(store.FindBlock(4, &desc), 0u);
    EXPECT_EQ(desc->pData, reinterpret_cast<std::uint8_t*>(words.data()));

    {
        DbgCapture log;
        // The maximum is a count, so with 10 the highest usable number is 9. Unlike AddBlock, this
        // call refuses the number and does not raise the maximum.
        EXPECT_EQ(store.ChangeBlockNumber(4, 10, false), SB_BEYOND_MAXIMUM);
        EXPECT_NE(log.Text().find(
                      "ChangeBlockNumber - Unable to change 4 to 10 (new number is beyond 10)\n"),
                  std::string::npos);
        EXPECT_EQ(store.ChangeBlockNumber(4, 3, false), 4002u);
        EXPECT_NE(log.Text().find("ChangeBlockNumber Error: Trying to change block 4 to 3 but it "
                                  "already exists\n"),
                  std::string::npos);
    }
    EXPECT_EQ(store.ChangeBlockNumber(5, 6, false), 4000u);
    ASSERT_EQ(store.ChangeBlockNumber(3, 9, false), 0u);
    ASSERT_EQ(store.FindBlock(9, &desc), 0u);
    // Block 3 was added clean; renumbering alone marks it as changed and keeps its no-data flag.
    EXPECT_EQ(desc->usFlags, BLOCK_NO_DATA | BLOCK_CHANGED);
    EXPECT_EQ(store.FindBlock(3, &desc), 4000u);
    EXPECT_EQ(store.GetNextBlockNumber(4), 9u);

    ASSERT_EQ(store.DeleteBlock(9), 0u);
    EXPECT_EQ(store.DeleteBlock(9), 4000u);
    EXPECT_EQ(store.BlockCount(), 1u);
    store.Clear();
    EXPECT_EQ(store.BlockCount(), 0u);
    EXPECT_EQ(store.FindBlock(4, &desc), 4000u);
    // Null data is a block without data.
    ASSERT_EQ(store.AddBlock(1, nullptr, 0, 0, 0, nullptr), 0u);
    ASSERT_EQ(store.FindBlock(1, &desc), 0u);
    EXPECT_EQ(desc->usFlags & BLOCK_NO_DATA, BLOCK_NO_DATA);
}

} // namespace
