// The start-cluster index: its order for equal clusters, its searches and iterations, and its
// skip index kept right through many inserts, removals and re-keyings (checked against a plain
// model), with the node limit.

#include "engine/fs/fat/StartClustList.h"

#include "tests/engine/DbgCapture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::uint32_t> Clusters(const START_CLUST_LIST& list) {
    std::vector<std::uint32_t> out;
    for (auto* n = list.First(); n != nullptr; n = n->next)
        out.push_back(n->ulCluster);
    return out;
}

// Every node of a cluster found by FindFirst/FindNext, as block numbers.
std::vector<std::uint32_t> BlocksOf(START_CLUST_LIST& list, std::uint32_t cluster) {
    std::vector<std::uint32_t> out;
    std::uint32_t block = 0, entry = 0;
    for (std::uint32_t r = list.FindFirst(cluster, &block, &entry); r == 0;
         r = list.FindNext(cluster, &block, &entry))
        out.push_back(block);
    return out;
}

TEST(StartClustList, EqualClustersSearchesAndIterations) {
    START_CLUST_LIST list;
    std::uint32_t block = 0, entry = 0;
    EXPECT_EQ(list.FindFirst(3, &block, &entry), SCL_NOT_FOUND);
    EXPECT_EQ(list.FirstFile(&block, &entry), SCL_END);
    // Blocks 1..4 tell the nodes apart.
    ASSERT_EQ(list.AddToList(5, 1, 0, false, true), 0u);
    ASSERT_EQ(list.AddToList(3, 2, 0, false, true), 0u);
    ASSERT_EQ(list.AddToList(9, 3, 0, false, true), 0u);
    ASSERT_EQ(list.AddToList(3, 4, 7, false, true), 0u);
    EXPECT_EQ(Clusters(list), (std::vector<std::uint32_t>{3, 3, 5, 9}));
    // An equal cluster at the front goes before the first node: the 3 added last comes first.
    ASSERT_EQ(list.FindFirst(3, &block, &entry), 0u);
    EXPECT_EQ(block, 4u);
    EXPECT_EQ(entry, 7u);
    ASSERT_EQ(list.FindNext(3, &block, &entry), 0u);
    EXPECT_EQ(block, 2u);
    EXPECT_EQ(list.FindNext(3, &block, &entry), SCL_NOT_FOUND);
    EXPECT_EQ(list.FindFirst(4, &block, &entry), SCL_NOT_FOUND);
    EXPECT_EQ(list.FindFirst(10, &block, &entry), SCL_NOT_FOUND);
    EXPECT_EQ(list.FindFirst(3, nullptr, &entry), SCL_BAD_ARGUMENT);
    // Directories only: no files.
    EXPECT_EQ(list.FirstFile(&block, &entry), SCL_END);
    ASSERT_EQ(list.FirstDir(&block, &entry), 0u);
    EXPECT_EQ(block, 4u);
    EXPECT_EQ(list.GetMaxMultiplicity(), 2u);

    ASSERT_EQ(list.AddToList(7, 5, 1, true, false), 0u);
    ASSERT_EQ(list.AddToList(8, 6, 2, true, false), 0u);
    std::vector<std::uint32_t> files;
    for (std::uint32_t r = list.FirstFile(&block, &entry); r == 0;
         r = list.NextFile(&block, &entry))
        files.push_back(block);
    EXPECT_EQ(files, (std::vector<std::uint32_t>{5, 6}));
    EXPECT_EQ(list.NextFile(&block, &entry), SCL_END);

    ASSERT_EQ(list.ChangeCluster(3, 8), 0u);
    EXPECT_EQ(Clusters(list), (std::vector<std::uint32_t>{5, 7, 8, 8, 8, 9}));
    EXPECT_EQ(list.GetMaxMultiplicity(), 3u);
    ASSERT_EQ(list.RenumberBlock(4, 40), 0u);
    EXPECT_EQ(BlocksOf(list, 8).size(), 3u);
    EXPECT_NE(std::find(BlocksOf(list, 8).begin(), BlocksOf(list, 8).end(), 40u),
              BlocksOf(list, 8).end());
    ASSERT_EQ(list.RemoveBlock(40), 0u);
    ASSERT_EQ(list.RemoveCluster(9), 0u);
    EXPECT_EQ(Clusters(list), (std::vector<std::uint32_t>{5, 7, 8, 8}));
    EXPECT_EQ(list.Count(), 4u);
}

// The list against a sorted model through thousands of changes, so that the skip index of
// every 1000th node is exercised on inserts at the front, in the middle and at the end, on
// removals and on re-keying a cluster shared by more nodes than one gathering would hold.
TEST(StartClustList, StaysSortedAndSearchableThroughManyChanges) {
    START_CLUST_LIST list;
    std::multimap<std::uint32_t, std::uint32_t> model; // cluster -> block
    std::mt19937 rng(7);
    std::uint32_t nextBlock = 1;
    auto add = [&](std::uint32_t cluster) {
        ASSERT_EQ(list.AddToList(cluster, nextBlock, 0, true, false), 0u);
        model.emplace(cluster, nextBlock++);
    };
    for (int i = 0; i < 6000; ++i)
        add(rng() % 4000 + 2);
    for (int i = 0; i < 2500; ++i)
        add(1234); // more nodes on one cluster than one gathering of 1000
    for (int i = 0; i < 500; ++i)
        add(1); // in front of everything
    for (int round = 0; round < 40; ++round) {
        const std::uint32_t c = rng() % 4000 + 2;
        ASSERT_EQ(list.RemoveCluster(c), 0u);
        model.erase(c);
        const std::uint32_t from = rng() % 4000 + 2, to = rng() % 5000 + 2;
        ASSERT_EQ(list.ChangeCluster(from, to), 0u);
        auto range = model.equal_range(from);
        std::vector<std::uint32_t> blocks;
        for (auto it = range.first; it != range.second; ++it)
            blocks.push_back(it->second);
        model.erase(from);
        for (std::uint32_t b : blocks)
            model.emplace(to, b);
        add(rng() % 6000 + 2);
    }
    ASSERT_EQ(list.ChangeCluster(1234, 2), 0u);
    {
        auto range = model.equal_range(1234);
        std::vector<std::uint32_t> blocks;
        for (auto it = range.first; it != range.second; ++it)
            blocks.push_back(it->second);
        model.erase(1234);
        for (std::uint32_t b : blocks)
            model.emplace(2, b);
    }
    ASSERT_EQ(list.Count(), model.size());
    std::vector<std::uint32_t> expected;
    for (auto& [c, b] : model)
        expected.push_back(c);
    EXPECT_EQ(Clusters(list), expected);
    // Every cluster is found with all its nodes, through the skip index.
    for (std::uint32_t c = 0; c < 6100; c += 7) {
        auto range = model.equal_range(c);
        std::vector<std::uint32_t> want;
        for (auto it = range.first; it != range.second; ++it)
            want.push_back(it->second);
        auto got = BlocksOf(list, c);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want) << "cluster " << c;
    }
    EXPECT_GE(list.GetMaxMultiplicity(), 2500u);
    // Removed nodes are used again: the allocation does not grow with the churn.
    EXPECT_LE(list.Allocated(), 9100u);
}

TEST(StartClustList, NodeLimitGivesOutOfMemoryWithItsLogLine) {
    START_CLUST_LIST list;
    for (std::uint32_t i = 0; i < START_CLUST_LIST::kMaxNodes; ++i)
        ASSERT_EQ(list.AddToList(i + 2, i, 0, true, false), 0u);
    {
        DbgCapture log;
        EXPECT_EQ(list.AddToList(5, 1, 1, true, false), SCL_NO_MEMORY);
        EXPECT_NE(log.Text().find("AddToList - 1 million node limit exceeded\n"),
                  std::string::npos);
    }
    EXPECT_EQ(list.Count(), START_CLUST_LIST::kMaxNodes);
    // A removed node makes room again.
    ASSERT_EQ(list.RemoveCluster(2), 0u);
    EXPECT_EQ(list.AddToList(5, 1, 1, true, false), 0u);
}

} // namespace
