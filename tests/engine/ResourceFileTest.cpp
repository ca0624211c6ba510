/*
 * Tests how resource files are parsed and searched and how their messages are formatted. A small
 * valid file from Build is damaged in one place at a time, and ResParseHeader and RESOURCE_FILE
 * must agree on whether it is still acceptable; the engine's built-in file is checked for known
 * contents. The formatting tests compare both the returned text and the notes sent to DbgPrint.
 * The last test joins the halves through the shared object from TheResourceFile.
 */
#include "engine/support/ResourceFile.h"

#include "engine/support/EngineResource.h"
#include "engine/support/MessageTable.h"
#include "tests/engine/DbgCapture.h"
#include "tests/engine/ResBuilder.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using restest::Build;
using restest::Msg;
using restest::Sec;

// Offset of the first header number, the version. Total length follows at S + 4, message count at
// S + 8, text size at S + 12 and the first message entry at S + 16.
const std::uint32_t S = kResSignatureLength;

// The mutations below depend on this layout: four message entries, with the alias at index 2, 17
// bytes of text (4 + 4 + 9), then three sections. The alias section has no data, so the bytes 1,
// 2, 3 end the file.
std::vector<std::uint8_t> Sample() {
    Msg alias{3, "", -1, true}; // alias of entry 1 (id 2)
    return Build({{1, "uno", 0}, {2, "dos", 0}, alias, {7, "siete %1", 0}},
                 {{"MBR LANGSPECIFIC", std::vector<std::uint8_t>(512, 0xAB)},
                  {"OTHER ONE", {1, 2, 3}},
                  {"OTHER ALIAS", {}, true, 1}});
}

// Offset of the first section directory entry.
std::size_t DirOffset(const std::vector<std::uint8_t>& f) {
    // Reads only the low two bytes of the message count, enough for these small files.
    std::uint32_t n = f[S + 8] | f[S + 9] << 8;
    // Each entry takes 8 bytes and the section count 4, so four messages put the directory at S +
    // 52.
    return S + 16 + n * 8 + 4;
}

void SetU32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(ResourceFile, ByteMutations) {
    const auto good = Sample();
    struct Case {
        const char* what;
        // The second parameter is the length handed to the parser, separate from the total length
        // stored in the file, so a case can make the two disagree.
        std::function<void(std::vector<std::uint8_t>&, std::uint64_t&)> mutate;
        bool accepted;
    } cases[] = {
        {"unchanged", [](auto&, auto&) {}, true},
        {"signature in lower case",
         [](auto& f, auto&) {
             // The signature is compared without regard to case; its two end bytes are not letters
             // and stay as they are.
             for (std::uint32_t i = 0; i < S; ++i)
                 f[i] = static_cast<std::uint8_t>(std::tolower(f[i]));
         },
         true},
        {"signature in upper case",
         [](auto& f, auto&) {
             for (std::uint32_t i = 0; i < S; ++i)
                 f[i] = static_cast<std::uint8_t>(std::toupper(f[i]));
         },
         true},
        {"signature changed", [](auto& f, auto&) { f[0] = 'X'; }, false},
        {"signature end byte changed", [](auto& f, auto&) { f[S - 1] = '\r'; }, false},
        {"version 2", [](auto& f, auto&) { SetU32(f, S, 2); }, false},
        {"total length one more", [](auto& f, auto&) { SetU32(f, S + 4, f.size() + 1); }, false},
        {"total length one less", [](auto& f, auto&) { SetU32(f, S + 4, f.size() - 1); }, false},
        {"file one byte shorter",
         [](auto& f, auto& len) {
             f.pop_back();
             len = f.size();
         },
         false},
        {"file and length one byte shorter",
         [](auto& f, auto& len) {
             // Both lengths agree here, so the refusal has to come from the section sizes, which
             // need one byte more than is left.
             f.pop_back();
             len = f.size();
             SetU32(f, S + 4, f.size());
         },
         false},
        {"message count too large", [](auto& f, auto&) { SetU32(f, S + 8, 0x20000000); }, false},
        {"text bytes too large", [](auto& f, auto&) { SetU32(f, S + 12, 100000); }, false},
        {"text bytes one short", [](auto& f, auto&) { SetU32(f, S + 12, f[S + 12] - 1); }, false},
        {"message text longer than its zero", [](auto& f, auto&) { SetU32(f, S + 16 + 4, 4); },
         false},
        {"alias of entry 0", [](auto& f, auto&) { SetU32(f, S + 16 + 2 * 8 + 4, 0); }, true},
        {"alias past the table",
         [](auto& f, auto&) { SetU32(f, S + 16 + 2 * 8 + 4, static_cast<std::uint32_t>(-4)); },
         false},
        {"alias of itself",
         [](auto& f, auto&) { SetU32(f, S + 16 + 2 * 8 + 4, static_cast<std::uint32_t>(-2)); },
         false},
        {"section count too large", [](auto& f, auto&) { SetU32(f, DirOffset(f) - 4, 1000); },
         false},
        {"section size too large", [](auto& f, auto&) { SetU32(f, DirOffset(f) + 17, 100000); },
         false},
        {"section alias past the table",
         [](auto& f, auto&) {
             // Steps over "MBR LANGSPECIFIC" with its zero (17) and size (4), "OTHER ONE" (10) and
             // size (4), then the name "OTHER ALIAS" (12), to reach the alias number.
             std::size_t at = DirOffset(f) + 17 + 4 + 10 + 4 + 12;
             // Three sections have the indexes 0 to 2, so -3 points just past them.
             SetU32(f, at, static_cast<std::uint32_t>(-3));
         },
         false},
        {"truncated directory",
         [](auto& f, auto& len) {
             // Cuts inside the first section name, before its closing zero.
             std::size_t at = DirOffset(f) + 8;
             f.resize(at);
             len = f.size();
             SetU32(f, S + 4, f.size());
         },
         false},
        {"header only",
         [](auto& f, auto& len) {
             // Keeps the signature and version but drops the total length and all that follows.
             f.resize(S + 4);
             len = f.size();
         },
         false},
    };
    for (const auto& c : cases) {
        auto f = good;
        std::uint64_t len = f.size();
        c.mutate(f, len);
        RES_HEADER h;
        // A non-zero start, so the check after a refusal shows that the parser reset the header.
        h.messageCount = 99;
        std::vector<RES_SECTION_REF> secs;
        bool ok = ResParseHeader(f.data(), len, &h, &secs);
        EXPECT_EQ(ok, c.accepted) << c.what;
        RESOURCE_FILE rf;
        EXPECT_EQ(rf.LoadStrings(f.data(), len, false), c.accepted) << c.what;
        if (!ok) {
            EXPECT_EQ(h.messageCount, 0u) << c.what;
            EXPECT_TRUE(secs.empty()) << c.what;
        }
    }
    // A null buffer is refused whatever length comes with it.
    EXPECT_FALSE(ResParseHeader(nullptr, 100, nullptr));
}

TEST(ResourceFile, MessagesAliasesAndSections) {
    auto f = Sample();
    // Lookups must give the same answers whether the data is copied or used in place.
    for (bool copy : {false, true}) {
        RESOURCE_FILE rf;
        ASSERT_TRUE(rf.LoadStrings(f.data(), f.size(), copy));
        EXPECT_STREQ(rf.FindString(1), "uno");
        EXPECT_STREQ(rf.FindString(3), "dos");
        // The alias returns its target's own pointer, not an equal text.
        EXPECT_EQ(rf.FindString(3), rf.FindString(2));
        EXPECT_STREQ(rf.FindString(7), "siete %1");
        EXPECT_EQ(rf.FindString(4), nullptr);
        EXPECT_EQ(rf.FindString(0), nullptr);
        std::int32_t size = 0;
        // Section names are matched without regard to case.
        const std::uint8_t* mbr = rf.FindSection("mbr langspecific", &size);
        ASSERT_NE(mbr, nullptr);
        EXPECT_EQ(size, 512);
        EXPECT_EQ(mbr[511], 0xAB);
        const std::uint8_t* other = rf.FindSection("OTHER ALIAS", &size);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(size, 3);
        EXPECT_EQ(other[2], 3);
        // The alias leads to the last three bytes of the file. In place the pointer lies inside f;
        // after a copy it must not.
        EXPECT_EQ(other == f.data() + f.size() - 3, !copy);
        // After this, lookups find nothing, also when the tables pointed into the caller's buffer.
        rf.FreeTables();
        EXPECT_EQ(rf.FindString(1), nullptr);
    }
}

TEST(ResourceFile, EngineFile) {
    RES_HEADER h;
    std::vector<RES_SECTION_REF> secs;
    ASSERT_TRUE(ResParseHeader(EngineResourceData, EngineResourceSize, &h, &secs));
    ASSERT_EQ(secs.size(), 5u);
    EXPECT_STREQ(secs[0].name, "ALT_FORMS LATIN");
    EXPECT_STREQ(secs[1].name, "CODEPAGE_INFO CP_DOS");
    EXPECT_EQ(secs[1].size, 942);
    EXPECT_STREQ(secs[2].name, "CODEPAGE_INFO CP_UNIX");
    EXPECT_EQ(secs[2].size, 942);
    EXPECT_STREQ(secs[3].name, "CODEPAGE_INFO CP_WIN");
    // The parser hands out the raw directory number: -2 is an alias of section 2, CP_UNIX.
    // Following it is left to FindSection.
    EXPECT_EQ(secs[3].size, -2);
    EXPECT_STREQ(secs[4].name, "MBR LANGSPECIFIC");
    EXPECT_EQ(secs[4].size, 512);

    RESOURCE_FILE rf;
    ASSERT_TRUE(rf.LoadStrings(EngineResourceData, EngineResourceSize, true));
    EXPECT_STREQ(rf.FindString(595), "El programa");
    EXPECT_STREQ(rf.FindString(333), "Informaci\xF3n"); // code page 1252
    EXPECT_STREQ(rf.FindString(499 + 0), "Usar la compatibilidad con discos de 800 MB");
    EXPECT_EQ(rf.FindString(529), nullptr);
    // A copy keeps no code-page or alternate-form data.
    EXPECT_EQ(rf.SectionCount(), 1u);
    std::int32_t size = 0;
    const std::uint8_t* mbr = rf.FindSection("MBR LANGSPECIFIC", &size);
    ASSERT_NE(mbr, nullptr);
    // A master boot record ends with the signature bytes 55 AA.
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
}

class FormatStringTest : public ::testing::Test {
protected:
    DbgCapture capture_;
    std::string& g_notes = DbgCapture::Text();
    // A new table for each test, so the buffer rotation does not carry over from one to the next.
    MESSAGE_TABLE table_;
};

// "%%" yields one percent sign and is not counted as a marker. A marker without a string stays in
// the text, and a percent sign followed by anything else, or by the end, becomes "%?". A string
// without a marker draws only the mismatch note. Five markers are all replaced but noted as too
// many.
TEST_F(FormatStringTest, Substitution) {
    struct Case {
        const char* text;
        const char* a1;
        const char* a2;
        const char* want;
        const char* note;
    } cases[] = {
        {"%1 y %2", "a", "b", "a y b", ""},
        {"100%% seguro", nullptr, nullptr, "100% seguro", ""},
        {"%1 y %2", "a", nullptr, "a y %2",
         "FormatString: Substitution string %2 missing\n"
         "FormatString: Number of substitute markers do not match input strings\n"},
        {"50%d", nullptr, nullptr, "50%?",
         "FormatString: Substitution string %? missing\n"
         "FormatString: Number of substitute markers do not match input strings\n"},
        {"fin %", nullptr, nullptr, "fin %?",
         "FormatString: Substitution string %? missing\n"
         "FormatString: Number of substitute markers do not match input strings\n"},
        {"sin marcas", "a", nullptr, "sin marcas",
         "FormatString: Number of substitute markers do not match input strings\n"},
        {"%1%1%1%1%1", "x", nullptr, "xxxxx",
         "FormatString: Too many substitute markers in string\n"},
    };
    for (const auto& c : cases) {
        g_notes.clear();
        EXPECT_STREQ(table_.FormatString(c.text, c.a1, c.a2), c.want) << c.text;
        EXPECT_EQ(g_notes, c.note) << c.text;
    }
    // Null text gives null, even with a string to insert.
    EXPECT_EQ(table_.FormatString(nullptr, "a"), nullptr);
}

TEST_F(FormatStringTest, ThreeRotatingBuffers) {
    const char* r1 = table_.FormatString("uno");
    const char* r2 = table_.FormatString("dos");
    const char* r3 = table_.FormatString("tres");
    EXPECT_STREQ(r1, "uno");
    EXPECT_STREQ(r2, "dos");
    const char* r4 = table_.FormatString("cuatro");
    // The fourth call overwrites the first buffer, so a result lasts for two further calls and
    // must be copied to be kept longer.
    EXPECT_EQ(r4, r1);
    EXPECT_STREQ(r1, "cuatro");
    EXPECT_STREQ(r3, "tres");
}

TEST_F(FormatStringTest, LengthLimits) {
    // Exactly 4095 characters fit; one more is refused and the text comes back unchanged.
    std::string arg(4095 - 2, 'a');
    const char* r = table_.FormatString("%1xx", arg.c_str());
    EXPECT_EQ(std::strlen(r), 4095u);
    EXPECT_EQ(g_notes, "");
    std::string longer(4096 - 2, 'a');
    const char* text = "%1xx";
    // The very pointer passed in comes back, so the caller sees the marker unreplaced.
    EXPECT_EQ(table_.FormatString(text, longer.c_str()), text);
    EXPECT_EQ(g_notes, "FormatString: String too long\n");
    // A marker used twice passes the length check but is cut at the end of the buffer.
    g_notes.clear();
    // The length check counts the string once, so 3000 characters pass although two insertions
    // would need 6000; the result stops at 4095.
    std::string half(3000, 'b');
    r = table_.FormatString("%1%1", half.c_str());
    EXPECT_EQ(std::strlen(r), 4095u);
    EXPECT_EQ(r[4094], 'b');
}

TEST_F(FormatStringTest, MessagesByNumber) {
    RESOURCE_FILE& rf = TheResourceFile();
    auto f = Sample();
    // Copies the data, and table_ then finds its messages through this shared object.
    ASSERT_TRUE(rf.LoadStrings(f.data(), f.size(), true));
    EXPECT_STREQ(table_.GetString(1), "uno");
    // An unknown number gives a fixed text, where RESOURCE_FILE::FindString gives null.
    EXPECT_STREQ(table_.GetString(5), "String Not Found");
    EXPECT_STREQ(table_.GetFormattedString(7, "x"), "siete x");
    // Holds the 20 digits of the largest 64-bit number and the closing zero.
    char buf[21];
    EXPECT_STREQ(ULongToText(buf, 4294967295ul), "4294967295");
    EXPECT_STREQ(FormatString("%1 MB", ULongToText(buf, 64)), "64 MB");
    // Replaces the sample in the shared object with the engine's messages. No copy is needed,
    // because the built-in data outlives the test.
    ASSERT_TRUE(rf.LoadStrings(EngineResourceData, EngineResourceSize, false));
    EXPECT_STREQ(table_.GetFormattedString(12, "240", "63"), "(240h 63s)");
}

} // namespace
