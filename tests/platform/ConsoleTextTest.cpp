#include "platform/ConsoleText.h"

#include "platform/Cp1252.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Every byte of code page 850 becomes what iconv makes of it.
TEST(ConsoleText, Cp850MatchesIconv) {
    std::string bytes;
    for (int b = 0x20; b < 0x100; ++b)
        if (b != 0x7F)
            bytes += static_cast<char>(b);
    std::string dir = jttest::MakeTempDir("cp850");
    std::ofstream(dir + "/in", std::ios::binary) << bytes;
    ASSERT_EQ(jttest::RunCommand("iconv -f CP850 -t UTF-8 " + dir + "/in > " + dir + "/out"), 0);
    std::ifstream in(dir + "/out", std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(platform::Cp850ToUtf8(bytes), expected.str());
    bool lossy = true;
    EXPECT_EQ(platform::Utf8ToCp850(expected.str(), &lossy), bytes);
    EXPECT_FALSE(lossy);
}

TEST(ConsoleText, BetweenAnsiOemAndTypedText) {
    struct Case {
        std::string typed, ansi, oem;
    } cases[] = {
        {"r\xC3\xA9sum\xC3\xA9", "r\xE9sum\xE9", "r\x82sum\x82"},
        {"\xC3\x85", "\xC5", "\x8F"},
        {"\xE2\x82\xAC", "\x80", "_"},          // the euro sign has no OEM form
        {"\xE6\x97\xA5.txt", "_.txt", "_.txt"}, // nor ANSI: never a wildcard '?'
        {"plain", "plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(platform::ConsoleInputToAnsi(c.typed), c.ansi);
        EXPECT_EQ(platform::AnsiToOem(c.ansi), c.oem);
    }
    // Bytes that are not UTF-8 are taken as ANSI already.
    EXPECT_EQ(platform::ConsoleInputToAnsi("\xE9t\xE9"), "\xE9t\xE9");
    EXPECT_EQ(platform::OemToAnsi("\x90\xB3"), "\xC9?");
}

} // namespace

namespace {

// Every byte converts between ANSI and OEM as one character at a time by way of UTF-8, the
// missing mark given or not, and a whole text as its bytes one by one.
TEST(ConsoleText, AnsiAndOemConvertEachByteAsByWayOfUtf8) {
    auto reference = [](char c, bool toOem, char missing) {
        bool lossy = false;
        std::string one =
            toOem ? platform::Utf8ToCp850(platform::Cp1252ToUtf8(std::string_view(&c, 1)), &lossy)
                  : platform::Utf8ToCp1252(platform::Cp850ToUtf8(std::string_view(&c, 1)), &lossy);
        return lossy ? missing : one[0];
    };
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    for (char missing : {'?', '_'}) {
        std::string oem = platform::AnsiToOem(all, missing);
        std::string ansi = platform::OemToAnsi(all, missing);
        ASSERT_EQ(oem.size(), 256u);
        ASSERT_EQ(ansi.size(), 256u);
        for (int b = 0; b < 256; ++b) {
            EXPECT_EQ(oem[b], reference(static_cast<char>(b), true, missing)) << b;
            EXPECT_EQ(ansi[b], reference(static_cast<char>(b), false, missing)) << b;
        }
    }
    EXPECT_EQ(platform::AnsiToOem(""), "");
}

} // namespace

TEST(ConsoleText, ATerminalGetsOneLineEndAndTheConsolesGlyphs) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"lone\rcr\n", "lone\rcr\n"},
        {"\x10 1  BOOTA", "\xE2\x96\xBA 1  BOOTA"},
        {"tab\tbell\a", "tab\tbell\a"},
        {"esc\x1B[2J", "esc\xE2\x86\x90[2J"},
        {"\x01\x1F", "\xE2\x98\xBA\xE2\x96\xBC"},
        {"\xC3\xB1", "\xC3\xB1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ForTerminal(c.in), c.out) << c.in;
}
