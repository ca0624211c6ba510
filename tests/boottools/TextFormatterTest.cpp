/*
 * Checks how the boot tools build their texts: a printf-like formatter whose placeholders name
 * their argument by position, and the numbered message and error tables that feed it. ShowError
 * joins both parts on a scripted console, so its tests compare the complete screen output and the
 * keys used up. The remaining cases cover the conversion of disk labels and the reading of decimal
 * numbers.
 */
#include "boottools/TextFormatter.h"

#include "boottools/BootMessages.h"
#include "boottools/EZDisk.h"
#include "tests/boottools/BootFixtures.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace boottools;

namespace {

struct Case {
    const char* format;
    std::vector<FmtArg> args;
    const char* expected;
};

// The position follows the conversion letter, as a digit or in parentheses: in %02X1, 02 is the
// width, X the conversion and 1 the position, so 7 gives 07. Positions count only as far as they
// are named without a gap, so %d3 stays as written when nothing names 2. Placeholders that can't
// be used are copied unchanged.
TEST(TextFormatter, PlaceholdersTakeTheirArgumentByPosition) {
    const std::vector<Case> cases = {
        {"Type %02X1", {7}, "Type 07"},
        {"Type %02X1", {0xAB}, "Type AB"},
        {"%d2 before %d1", {1, 2}, "2 before 1"},
        {"%d1 and %d3", {1, 2, 3}, "1 and %d3"}, // position 2 is named by nothing
        {"100%% sure", {}, "100% sure"},
        {"%-11s(3)|", {"a", "b", "DATA"}, "%-11s(3)|"}, // positions 1 and 2 unnamed
        {"%s1|%-11s(2)|", {"x", "DATA"}, "x|DATA       |"},
        {"%7lu(1).%1d(2)", {1024u, 0}, "   1024.0"},
        {"%+d1 %+u2 %d3", {5, 6u, -7}, "+5 +6 -7"},
        {"%#x1 %#X2 %#06x3", {255, 255, 255}, "0xff 0XFF 0x00ff"},
        {"%o1", {8}, "10"},
        {"%c1%c2", {'A', static_cast<char>(0x10)}, "A\x10"},
        {"%-5d1|", {42}, "42   |"},
        {"%05d1", {-42}, "-0042"},
        {"%5", {1}, "%5"},
        {"%q1", {1}, "%q1"},
        {"%d(21)", {1}, "%d(21)"},
        {"%d(0)", {1}, "%d(0)"},
        {"%d(12", {1}, "%d(12"},
        {"%s1", {static_cast<const char*>(nullptr)}, ""},
        {"end %", {}, "end %"},
        {"%d1", {}, "%d1"}, // named but no argument given
        {"%u1", {-1}, "4294967295"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatString(c.format, c.args), c.expected) << c.format;
}

TEST(TextFormatter, ListingLineOfAnActivePartition) {
    // The parenthesised form carries the two-digit position 10. %7lu right-aligns the 7 in seven
    // columns, and the tenth follows the point.
    std::string line = FormatString(
        "%c(1)%d(2)  %-11s(3)  %-17s(4)  %s(5)%s(6)  %-4s(7)  %-7s(8)  %7lu(9).%1d(10)",
        {static_cast<char>(0x10), 3, "DATA", "FAT16", "Primary", ",Bootable", "No ", "Yes", 7u, 8});
    EXPECT_EQ(line, std::string("\x10") + "3  DATA         FAT16              Primary,Bootable  "
                                          "No    Yes            7.8");
}

TEST(TextFormatter, EveryResultStaysInsideTheBuffer) {
    // A long text from outside (a /V label) and a huge width must not pass the buffer's end.
    std::string huge(10000, 'L');
    // The buffer is twice the size passed on, so the # signs behind byte 15 reveal a write past
    // the limit.
    char buf[32];
    std::fill(std::begin(buf), std::end(buf), '#');
    FormatText(buf, 16, "Label %s1 end", {huge});
    // Six characters of "Label " and nine L make 15, and the terminator is the 16th byte.
    EXPECT_EQ(std::string(buf), "Label LLLLLLLLL");
    EXPECT_EQ(buf[16], '#');
    FormatText(buf, 16, "%999999999d1", {5});
    EXPECT_EQ(std::string(buf).size(), 15u);
    // The limit of FormatString counts characters without a terminator, so exactly 100 remain.
    EXPECT_EQ(FormatString("%s1", {huge}, 100).size(), 100u);
    // A size of 1 leaves room for the terminator only.
    FormatText(buf, 1, "abc", {});
    EXPECT_EQ(buf[0], '\0');
}

// Numbers outside the tables and gaps inside them give an empty text, so callers need no check of
// their own.
TEST(BootMessages, TablesAndTheirBounds) {
    EXPECT_EQ(GetMessage(350), "Type %02X1");
    EXPECT_EQ(GetMessage(373), "VO Roru -- Version 2.0");
    EXPECT_EQ(GetMessage(557), "");
    EXPECT_EQ(GetMessage(-1), "");
    EXPECT_EQ(GetMessage(1), "");
    EXPECT_EQ(GetErrorText(255), "Error writing master boot record");
    EXPECT_EQ(GetErrorText(2100), "");
    EXPECT_EQ(GetErrorText(101), "");
}

TEST(BootMessages, ShowErrorWritesTheNumberTheTextAndWaits) {
    boottest::ScriptConsole con("xy");
    // The number shown is the code plus 8000, so 251 appears as 8251.
    ShowError(con, 251, false);
    EXPECT_EQ(con.output,
              "\r\n\nError #8251 \r\n\r\nError reading partition table\r\n\r\nPress any key...");
    // Only one of the two waiting keys is used up.
    EXPECT_EQ(con.pos, 1u);

    con.output.clear();
    try {
        // The first detail fills the drive number in the text. The second brings its own line end,
        // which adds one more blank line before the prompt.
        ShowError(con, 155, true, {1, "Access is denied.\r\n"});
        FAIL() << "a fatal error ends the program";
    } catch (const BootExit& e) {
        // The exit code is the plain code, without the 8000.
        EXPECT_EQ(e.code, 155);
    }
    EXPECT_EQ(con.output,
              "\r\n\nError #8155 \r\n\r\nError opening drive 1\r\nWindows error message: "
              "Access is denied.\r\n\r\n\r\nPress any key...");

    con.output.clear();
    // A code without a text still shows its number, 2500 + 8000, and waits.
    ShowError(con, 2500, false);
    EXPECT_EQ(con.output, "\r\n\nError #10500 \r\n\r\n\r\n\r\nPress any key...");
}

TEST(BootMessages, LabelsFromDiskShowInIso8859) {
    // Byte 0x81 is ü in code page 437 and 0xFC in ISO 8859-1. Characters that ISO 8859-1 lacks,
    // such as the block graphics, become question marks.
    EXPECT_EQ(Cp437ToLatin1("DATA \x81\x8E\xE1\xF9\xFF"), "DATA \xFC\xC4\xDF\xB7\xA0");
    EXPECT_EQ(Cp437ToLatin1("\xB0\xDB\xE0\x9F"), "????");
}

// Leading blanks are skipped and reading stops at the first character that is no digit. No digits
// give 0, and a value too large is held at 0x7FFFFFFF.
TEST(BootMessages, DecimalValueReadsLikeTheCLibrary) {
    EXPECT_EQ(DecimalValue("2"), 2);
    EXPECT_EQ(DecimalValue("  12abc"), 12);
    EXPECT_EQ(DecimalValue("x"), 0);
    EXPECT_EQ(DecimalValue(""), 0);
    EXPECT_EQ(DecimalValue("-3"), -3);
    EXPECT_EQ(DecimalValue("99999999999999999999"), 0x7FFFFFFF);
}

} // namespace
