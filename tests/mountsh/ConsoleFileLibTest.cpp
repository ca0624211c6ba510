/*
 * Checks plain helper calls that need no drive, image or child process: wildcard matching of file
 * names, and the splitting of a FILETIME into calendar fields. The match cases run from a table in
 * both argument orders, and the time cases go out through the platform conversion and back through
 * the splitter.
 */
#include "engine/support/ConsoleFileLib.h"

#include "platform/HostFs.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(ConsoleFileLib, MatchFileName) {
    struct Case {
        const char* name;
        const char* pattern;
        int match;
    } cases[] = {
        {"README", "*.*", 1},
        {"README.TXT", "*.*", 1},
        {"a.b", "*", 1},
        {"abc", "a?", 0},
        {"ABC", "a*c", 1},
        {"a", "a?", 0},
        {"readme.txt", "*.TXT", 1},
        {"NOTES.DOC", "*.TXT", 0},
        {"A.B.C", "*.C", 1},
        {"ABC", "ABC.", 1},
        {"", "*", 1},
        {"x", "", 0},
        {"AB", "A*B*", 1},
        {"ab", "*b", 1},
        {"\xe9t\xe9", "\xc9T\xc9", 1},
    };
    for (const Case& c : cases) {
        // The result is compared as a number, so a match must be exactly 1. Swapping the arguments
        // must change nothing, which means that wildcards count on either side.
        EXPECT_EQ(osMatchFileName(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;
        EXPECT_EQ(osMatchFileName(c.pattern, c.name), c.match) << "symmetric " << c.name;
    }
}

TEST(ConsoleFileLib, ManyStarsStillMatchWithoutRetries) {
    std::string stars(60, '*');
    // Here the stars can shrink to nothing, so one X is enough.
    EXPECT_EQ(osMatchWildcards((stars + "X").c_str(), "X"), 1);
    EXPECT_EQ(osMatchWildcards(stars.c_str(), "ANYTHING"), 1);
    // A text that needs endless retries ends without a match instead of hanging.
    EXPECT_EQ(osMatchWildcards((stars + "Q").c_str(), "ANYTHING"), 0);
}

TEST(ConsoleFileLib, SplitFileTime) {
    FILETIME t{};
    ASSERT_TRUE(platform::SystemTimeToFileTime(2000, 1, 5, 13, 45, 7, 250, &t));
    std::int32_t y, mo, d, h, mi, s, ms;
    osSplitFileTime(t, &y, &mo, &d, &h, &mi, &s, &ms);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(mo, 1);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(mi, 45);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(ms, 250);
    // Leap days and the century rules.
    for (auto [year, month, day] :
         {std::tuple{2000, 2, 29}, std::tuple{1904, 2, 29}, std::tuple{2100, 3, 1},
          std::tuple{1601, 1, 1}, std::tuple{2024, 12, 31}}) {
        ASSERT_TRUE(platform::SystemTimeToFileTime(year, month, day, 0, 0, 0, 0, &t));
        // Null outputs are allowed and skipped, so a caller can ask for the date alone.
        osSplitFileTime(t, &y, &mo, &d, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(y, year);
        EXPECT_EQ(mo, month);
        EXPECT_EQ(d, day);
    }
    // A value the system cannot convert gives zeros.
    y = mo = d = 99;
    // The 99s set before the call prove that the zeros are written.
    osSplitFileTime(FILETIME{0xFFFFFFFF, 0xFFFFFFFF}, &y, &mo, &d, nullptr, nullptr, nullptr,
                    nullptr);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(mo, 0);
    EXPECT_EQ(d, 0);
}

} // namespace
