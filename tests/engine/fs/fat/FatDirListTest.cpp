// The directory-entry list that the FAT lister fills, and the wildcard matcher.

#include "engine/fs/DirList.h"

#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks the directory list, the wildcard matcher and the sort comparisons. Entries go into the
// list with or without a long name and are read back by index; values derived from the index
// expose a record lost or shifted when the storage grows. The matcher is held to exact result
// codes first and then compared with fnmatch over generated patterns. The comparisons run through
// qsort, so they receive pointers to the elements.
TEST(DirList, KeepsEveryEntryAcrossGrowth) {
    DIRLIST list;
    EXPECT_FALSE(list.IsDetailed());
    // Two full growth steps and five more entries need a third step, hence the capacity of three
    // steps checked below.
    const std::uint32_t total = 2 * DIRLIST_GROWTH + 5;
    for (std::uint32_t i = 0; i < total; ++i) {
        std::string name = "F" + std::to_string(i);
        // Odd entries get a short name only and even ones get both, so the two kinds lie mixed in
        // the same storage.
        std::uint32_t r = (i % 2) ? list.Add(name.c_str(), i, i * 3, 1, nullptr, nullptr, i)
                                  : list.AddWithLongName(name.c_str(), ("long " + name).c_str(), i,
                                                         i * 3, 1, nullptr, nullptr, i);
        ASSERT_EQ(r, 0u);
    }
    EXPECT_EQ(list.GetCount(), total);
    EXPECT_EQ(list.GetCapacity(), 3 * DIRLIST_GROWTH);
    for (std::uint32_t i = 0; i < total; ++i) {
        char name[32];
        // The size is a pair of 32-bit words, low word first; the high word was stored as 1.
        std::uint32_t attributes = 0, size[2] = {}, cluster = 0;
        ASSERT_EQ(
            list.GetEntry(i, name, sizeof name, &attributes, size, nullptr, nullptr, &cluster), 0u);
        EXPECT_EQ(std::string(name), "F" + std::to_string(i));
        EXPECT_EQ(attributes, i);
        EXPECT_EQ(size[0], i * 3);
        EXPECT_EQ(size[1], 1u);
        EXPECT_EQ(cluster, i);
        char shortName[32], longName[32];
        std::uint32_t r = list.GetEntryWithLongName(i, shortName, sizeof shortName, longName,
                                                    sizeof longName, &attributes);
        if (i % 2) {
            // The index is valid here, so DIRLIST_NO_ENTRY from this call can also mean that the
            // entry has no long name. It cannot serve as an end-of-list test.
            EXPECT_EQ(r, DIRLIST_NO_ENTRY);
        } else {
            ASSERT_EQ(r, 0u);
            EXPECT_EQ(std::string(longName), "long F" + std::to_string(i));
            EXPECT_EQ(std::string(shortName), "F" + std::to_string(i));
        }
    }
}

TEST(DirList, IndexNamesAndStamps) {
    DIRLIST list;
    char name[8] = "x";
    std::uint32_t attributes = 7;
    EXPECT_EQ(list.GetEntry(0, name, sizeof name, &attributes), DIRLIST_NO_ENTRY);

    // The year counts from 1980, so 46 is 2026, and day-of-week 4 is Thursday.
    const DIR_DATE write{17, 12, 46, 4};
    const DIR_TIME time{13, 45, 30, 50};
    // No stamps or cluster are passed, which makes the reads below show the defaults.
    ASSERT_EQ(list.Add("LONGFILENAME.TXT", 0x20, 10, 0), 0u);
    ASSERT_EQ(list.AddWithLongName(nullptr, nullptr, 0x10, 0, 0, &write, &time, 5, &write, &time,
                                   &write, &time),
              0u);
    EXPECT_EQ(list.GetEntry(2, name, sizeof name, &attributes), DIRLIST_NO_ENTRY);

    // Names are cut to the buffer and terminated; a missing write date reads 1 January 1980.
    DIR_DATE d{9, 9, 9, 9}, cd{9, 9, 9, 9};
    // The 9s prove that the outputs are overwritten even when the entry has no stamps.
    DIR_TIME t{9, 9, 9, 9};
    std::uint32_t cluster = 0;
    ASSERT_EQ(list.GetEntry(0, name, sizeof name, &attributes, nullptr, &d, &t, &cluster, &cd), 0u);
    EXPECT_STREQ(name, "LONGFIL");
    EXPECT_EQ(attributes, 0x20u);
    // An entry added without a cluster reports all ones, which differs from a stored cluster 0.
    EXPECT_EQ(cluster, 0xFFFFFFFFu);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.year, 0);
    EXPECT_EQ(d.dayOfWeek, 0);
    EXPECT_EQ(t.hour + t.minute + t.second + t.hundredths, 0);
    // A missing creation date reads as all zeros, unlike a missing write date, which gets a valid
    // day and month.
    EXPECT_EQ(cd.day + cd.month + cd.year + cd.dayOfWeek, 0);

    // Null names become empty texts; every stamp comes back.
    char shortName[4] = "x", longName[4] = "x";
    DIR_DATE ad{};
    DIR_TIME at{};
    // Outputs that are not wanted, here the size and the creation time, may be null. The two name
    // buffers may not, as the last checks show.
    ASSERT_EQ(list.GetEntryWithLongName(1, shortName, sizeof shortName, longName, sizeof longName,
                                        &attributes, nullptr, &d, &t, &cluster, &cd, nullptr, &ad,
                                        &at),
              0u);
    EXPECT_STREQ(shortName, "");
    EXPECT_STREQ(longName, "");
    EXPECT_EQ(cluster, 5u);
    EXPECT_EQ(std::memcmp(&ad, &write, sizeof ad), 0);
    EXPECT_EQ(at.minute, 45);
    EXPECT_EQ(d.year, 46);
    EXPECT_EQ(list.GetEntryWithLongName(1, nullptr, 0, longName, sizeof longName, &attributes),
              DIRLIST_BAD_ARGUMENT);
    EXPECT_EQ(list.GetEntryWithLongName(1, shortName, 4, nullptr, 0, &attributes),
              DIRLIST_BAD_ARGUMENT);
}

TEST(WildcardMatch, Results) {
    struct Case {
        const char* pattern;
        const char* name;
        std::uint32_t mode;
        std::uint32_t result;
    };
    // Result 1 is a match, 2 means the name ran out before the pattern, 3 a pattern ending in a
    // lone backslash, 4 name characters left over, and 5 a differing character. Mode 0 ignores
    // case for ASCII letters only, so \xE9 and \xC9 differ. "*.*" needs a real dot, and a
    // backslash makes the next character literal.
    const Case cases[] = {
        {"*.TXT", "README.TXT", 1, 1},
        {"*.TXT", "readme.txt", 1, 2},
        {"*.TXT", "readme.txt", 0, 1},
        {"A?C", "AB", 1, 2},
        {"AB", "ABC", 1, 4},
        {"AB*", "AB", 1, 1},
        {"ABC", "ABD", 1, 5},
        {"*", "", 1, 1},
        {"*\\", "ABC", 1, 3},
        {"*\\*", "A*", 1, 1},
        {"*?", "", 1, 2},
        {"A*?*C", "ABC", 1, 1},
        {"*.*", "NOEXT", 1, 2},
        {"?", "\xE9", 0, 1},
        {"\xE9", "\xC9", 0, 5},
        {"", "", 1, 1},
        {"", "A", 1, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name, c.mode), c.result)
            << c.pattern << " / " << c.name << " mode " << c.mode;
    // Many stars against a long name that never matches still end quickly.
    std::string many(200, 'A');
    // Trying every placement of eight As among 200 would take over 10^13 attempts, so the matcher
    // must not backtrack through all the stars.
    EXPECT_EQ(WildcardMatch("*A*A*A*A*A*A*A*A*B", many.c_str(), 1), 2u);
}

// Plain patterns (no runs of stars, no escapes) agree with the C library's matcher.
TEST(WildcardMatch, AgreesWithFnmatchOnPlainPatterns) {
    const char alphabet[] = {'a', 'B', '.', '*', '?'};
    std::vector<std::string> patterns{""};
    for (int length = 1; length <= 4; ++length) {
        // New patterns are gathered apart, because growing the vector while looping over it would
        // invalidate the iterators.
        std::vector<std::string> next;
        for (const std::string& p : patterns)
            if (static_cast<int>(p.size()) == length - 1)
                for (char c : alphabet) {
                    if (c == '*' && !p.empty() && p.back() == '*')
                        continue;
                    next.push_back(p + c);
                }
        patterns.insert(patterns.end(), next.begin(), next.end());
    }
    const char* names[] = {"", "A", "b", "ab", "AB.b", "a.", ".B", "aab", "B.A.", "abab", "BBBB.A"};
    std::size_t compared = 0;
    for (const std::string& p : patterns) {
        for (const char* n : names) {
            // Results 2 to 5 all count as no match here, since fnmatch only tells a match from a
            // failure.
            bool ours = WildcardMatch(p.c_str(), n, 0) == 1;
            // Case folding corresponds to mode 0. Without FNM_PERIOD a star also matches a leading
            // dot, as in ".B".
            bool theirs = fnmatch(p.c_str(), n, FNM_CASEFOLD) == 0;
            EXPECT_EQ(ours, theirs) << "pattern '" << p << "' name '" << n << "'";
            ++compared;
        }
    }
    // This catches loops that compare nothing; 706 patterns against 11 names make 7,766
    // comparisons.
    EXPECT_GT(compared, 1000u);
}

TEST(DirListSort, ComparisonsByWordAndByName) {
    // The first words would sort into a different order than the second, so a comparison on the
    // wrong word fails.
    std::uint32_t records[3][2] = {{9, 30}, {8, 10}, {7, 20}};
    std::qsort(records, 3, sizeof records[0], CompareSecondWordAscending);
    EXPECT_EQ(records[0][1], 10u);
    EXPECT_EQ(records[2][1], 30u);
    std::qsort(records, 3, sizeof records[0], CompareSecondWordDescending);
    EXPECT_EQ(records[0][1], 30u);

    // Only the part after the last backslash counts: by full path, \M\c.txt would come first
    // instead of \a.txt.
    const char* paths[] = {"\\Z\\b.txt", "\\a.txt", "\\M\\c.txt"};
    std::qsort(paths, 3, sizeof paths[0], CompareFileNameAscending);
    EXPECT_STREQ(paths[0], "\\a.txt");
    EXPECT_STREQ(paths[2], "\\M\\c.txt");
    std::qsort(paths, 3, sizeof paths[0], CompareFileNameDescending);
    EXPECT_STREQ(paths[0], "\\M\\c.txt");
    const char* plain = "noslash";
    // A name without a backslash compares as equal to a path, so the order is meaningful only
    // among names that have one.
    EXPECT_EQ(CompareFileNameAscending(&plain, &paths[0]), 0);
}

} // namespace
