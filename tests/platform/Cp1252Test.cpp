/*
 * Checks the conversions between Windows-1252 and UTF-8 in both directions, the flag that reports
 * lost characters, and the comparison that ignores case.
 */
#include "platform/Cp1252.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using platform::Cp1252ToUtf8;
using platform::Utf8ToCp1252;

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    // Starts as the opposite of the expected result, so the check below fails if the conversion
    // leaves the flag unset.
    bool lossy = true;
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all), &lossy), all);
    EXPECT_FALSE(lossy);
    EXPECT_EQ(Cp1252ToUtf8("\x80\x8a\xe9\xff"), "\xe2\x82\xac\xc5\xa0\xc3\xa9\xc3\xbf");
}

TEST(Cp1252, WhatItCannotHoldBecomesAQuestionMark) {
    // A valid character with no counterpart costs one question mark however long it is, while
    // malformed input costs one for each byte: the four-byte emoji gives one, the cut-short pair
    // two.
    struct Case {
        const char* utf8;
        const char* cp1252;
        bool lossy;
    } cases[] = {
        {"plain.txt", "plain.txt", false},
        {"\xe6\x97\xa5\xe6\x9c\xac", "??", true}, // two CJK characters
        {"a\xf0\x9f\x98\x80z", "a?z", true},      // outside the BMP
        {"\xff\xfe", "??", true},                 // not UTF-8 at all
        {"\xc0\xaf", "??", true},                 // overlong '/' must not become '/'
        {"\xe2\x82", "??", true},                 // cut short
        {"\xc5\x93uvre", "\x9cuvre", false},      // oe ligature
    };
    for (const auto& c : cases) {
        bool lossy = !c.lossy;
        EXPECT_EQ(Utf8ToCp1252(c.utf8, &lossy), c.cp1252) << c.utf8;
        EXPECT_EQ(lossy, c.lossy) << c.utf8;
    }
}

TEST(Cp1252, CaseBlindAsWindowsFoldsNames) {
    EXPECT_TRUE(platform::Cp1252EqualCaseBlind("Caf\xe9.TXT", "CAF\xc9.txt"));
    EXPECT_TRUE(platform::Cp1252EqualCaseBlind("\x9a\x9c\x9e\xff", "\x8a\x8c\x8e\x9f"));
    // These two differ by 0x20 just as accented letter pairs do, so folding by offset alone would
    // wrongly match them.
    EXPECT_FALSE(platform::Cp1252EqualCaseBlind("\xf7", "\xd7")) << "division and multiplication";
    EXPECT_FALSE(platform::Cp1252EqualCaseBlind("ab", "abc"));
}

} // namespace
