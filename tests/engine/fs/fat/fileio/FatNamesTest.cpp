// Short-name validity, basis names with numeric tails and the double-byte helpers under the
// engine's code pages, and long names in directories that mtools wrote.

#include "engine/fs/fat/FatDirEntry.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatShortName.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/ResBuilder.h"
#include "tests/engine/fs/fat/fileio/FatFileIoFixture.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Checks how long names are turned into 8.3 names, which short names are accepted, and how
// double-byte characters survive cutting and searching. The conversions rest on code page tables
// loaded for the whole process, so the tests load tables before they convert anything. The plain
// tests use the engine's own pages, and the double-byte test swaps in a tiny page and puts the
// engine's back at its end. The volume test then compares the engine's answers with the raw root
// directory of images filled by mtools.
void LoadEngineTables() {
    ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
}

// A small double-byte code page: lead bytes 0x81 and 0x82, trail bytes from 0x40; 81 40, 81 41
// and 82 42 are U+4E00, U+4E01 and U+4E02.
void LoadDoubleByteTables() {
    using namespace restest;
    std::vector<std::pair<int, int>> pairs;
    for (int b = 32; b < 128; ++b) {
        pairs.push_back({b, b});
    }
    // One row of 192 entries (trail bytes 0x40 to 0xFF) per lead byte, in the order of the lead
    // bytes. A character sits at row * 192 + trail - 0x40, so 82 42 is entry 192 + 2. Entries left
    // at 0 have no character.
    std::vector<std::uint16_t> table(2 * (256 - 0x40), 0);
    table[0] = 0x4E00;
    table[1] = 0x4E01;
    table[(256 - 0x40) + 2] = 0x4E02;
    // Static, so the resource bytes outlive this call and stay there while the pages loaded from
    // them are in use.
    static const std::vector<std::uint8_t> file =
        Build({{1, "x", 0}},
              {{"CODEPAGE_INFO CP_WIN", CodePageData(932, pairs, {0x81, 0x82}, 0x40, 2, table)},
               {"CODEPAGE_INFO CP_BIOS", CodePageData(437, pairs)}});
    ASSERT_TRUE(ResLoadCodePages(file.data(), file.size(), CP_KIND_WIN));
    // The short-name code has to work in the double-byte page 932 here; with the single-byte page
    // 437 the double-byte checks would test nothing.
    ASSERT_EQ(cpGetKindCodePage(CP_KIND_DOS), 932u);
}

// Runs the basis-name generator on a buffer of 13 bytes: 8 + dot + 3 + terminator. The buffer is
// filled with 'Z' first, so a result that lacks its own terminator shows up as stray letters.
std::string Basis(const char16_t* name, bool* caseChanged = nullptr, bool* lossy = nullptr) {
    char out[13];
    std::memset(out, 'Z', sizeof out);
    fatGenerateBasisNameEx(name, out, caseChanged, lossy);
    return out;
}

TEST(FatNames, BasisNames) {
    LoadEngineTables();
    struct Case {
        const char16_t* name;
        const char* basis;
        bool caseChanged;
        bool lossy;
    };
    // Only a change of case needs no tail; a dropped, replaced or cut character sets lossy and
    // adds ~1. The last dot starts the extension and earlier ones vanish, so a.b.c gives AB~1.C.
    // The tail takes the place of the last two characters once the base has seven or more: ABCDEFG
    // keeps five letters, ABCDEFGHIJ is first cut to eight and keeps six.
    const Case cases[] = {
        {u"readme.txt", "README.TXT", true, false},
        {u"README.TXT", "README.TXT", false, false},
        {u"My Document.txt", "MYDOCU~1.TXT", true, true},
        {u"ab c.txt", "ABC~1.TXT", true, true},
        {u"ABCDEFG.HTML", "ABCDE~1.HTM", false, true},
        {u"a.b.c", "AB~1.C", true, true},
        {u".profile", "PROFI~1", true, true},
        {u"Test+File[1].txt", "TEST_F~1.TXT", true, true},
        {u"ABCDEFGHIJ", "ABCDEF~1", false, true},
        {u"caf\u00e9.txt", "CAF\x90.TXT", true, false}, // É of the DOS code page
        {u"\u4E00.txt", "_~1.TXT", true, true},         // no DOS form
    };
    for (const Case& c : cases) {
        // Both flags start as the opposite of what is expected, so a flag the generator leaves
        // unset fails the case.
        bool changed = !c.caseChanged;
        bool lossy = !c.lossy;
        EXPECT_EQ(Basis(c.name, &changed, &lossy), c.basis) << c.basis;
        EXPECT_EQ(changed, c.caseChanged) << c.basis;
        EXPECT_EQ(lossy, c.lossy) << c.basis;
    }
    char out[13];
    EXPECT_EQ(fatGenerateBasisName(u"x y", out), 0u);
    EXPECT_STREQ(out, "XY~1");
    EXPECT_EQ(fatGenerateBasisName(nullptr, out), 4u);
}

TEST(FatNames, ShortNameValidity) {
    LoadEngineTables();
    struct Check {
        const char16_t* name;
        bool label;
        std::uint32_t result;
    };
    // Result 0 is a valid name, 1 one that is wrong only in its lower case, 2 an invalid one. A
    // label may have 11 characters and blanks but no dot.
    const Check checks[] = {
        {u"ABCDEFGH.TXT", false, 0}, {u"ABCDEFGHI", false, 2}, {u"abc.txt", false, 1},
        {u"A+B", false, 2},          {u"MY DISK", true, 0},    {u"ABCDEFGHIJKL", true, 2},
        {u"A.B.C", false, 2},        {u"ABC.DEFG", false, 2},  {u"MY.DISK", true, 2},
        {u"$%'-_@~`", false, 0},     {u"A B", false, 2},       {u"", false, 2},
    };
    for (const Check& c : checks) {
        EXPECT_EQ(fatCheckShortName(c.name, c.label), c.result)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
    struct Valid {
        const char* name;
        bool allow11;
        bool valid;
    };
    // This check is looser than the one above: lower case and an inner blank pass. The allow11
    // flag admits 11 characters without a dot, and 12 still fail.
    const Valid valid[] = {
        {"ABCDEFGH.TXT", false, true}, {"ABCDEFGHI", false, false}, {"ABCDEFGHIJK", true, true},
        {"ABCDEFGHIJKL", true, false}, {"A.B.C", false, false},     {"A+B", false, false},
        {"A B.T", false, true},        {"abc.txt", false, true},    {".TXT", false, false},
        {"ABC.DEFG", false, false},    {"\x90.TXT", false, true},   {"", false, false},
    };
    for (const Valid& v : valid) {
        EXPECT_EQ(fatIsValidShortName(v.name, v.allow11), v.valid) << v.name;
    }
    EXPECT_TRUE(fatIsValidShortNameW(u"caf\u00e9.txt", false));
    EXPECT_FALSE(fatIsValidShortNameW(u"\u4E00.TXT", false)); // arrives as '?'
    EXPECT_FALSE(fatIsValidShortNameW(u"ABCDEFGHIJKLMNOPQ", true));
}

TEST(FatNames, DoubleByteCharactersStayWhole) {
    LoadDoubleByteTables();
    // 0x5C (backslash) and 0x7E (tilde) are also trail bytes.
    const char text[] = "\x81\x5C"
                        "A\\\x82\x7E";
    // Bytes by index: 0-1 a pair ending in 0x5C, 2 'A', 3 the real backslash, 4-5 a pair ending in
    // 0x7E, 6 the terminator. A plain byte search from the left would stop at 1 instead of 3.
    EXPECT_EQ(fatStrChr(text, '\\'), text + 3);
    EXPECT_EQ(fatStrRChr(text, '\\'), text + 3);
    EXPECT_EQ(fatStrChr(text, '~'), nullptr);
    EXPECT_FALSE(fatIsCharAt(text, 1, '\\'));
    EXPECT_TRUE(fatIsCharAt(text, 3, '\\'));
    EXPECT_EQ(fatPrevCharStart(text, text + 2), text);
    EXPECT_EQ(fatPrevCharStart(text, text + 6), text + 4);
    // The tail grows over a double-byte character, which gives way whole.
    char name[13] = "ABCD\x81\x40~9";
    // The name fills all 8 bytes. ~10 takes three, which leaves five for the base; byte five is
    // the lead byte 0x81, so the cut moves back to four.
    ASSERT_TRUE(fatIncrementNumericTail(name));
    EXPECT_STREQ(name, "ABCD~10");
    // A tilde that is a trail byte is not a tail.
    char trail[13] = "AB\x82\x7E";
    ASSERT_TRUE(fatIncrementNumericTail(trail));
    EXPECT_STREQ(trail, "AB\x82\x7E~1");
    // Cuts never split a character; a lossy base gives up its last double-byte character.
    bool lossy = false;
    EXPECT_EQ(Basis(u"\u4E00\u4E01\u4E02\u4E00\u4E01.txt", nullptr, &lossy),
              "\x81\x40\x81\x41\x82\x42~1.TXT");
    EXPECT_TRUE(lossy);
    // The base needs 1 + 4 * 2 = 9 bytes. The fourth pair would be split at byte 8, so 7 bytes
    // stay, and the last pair of those gives way to ~1.
    EXPECT_EQ(Basis(u"A\u4E00\u4E01\u4E02\u4E00.txt"), "A\x81\x40\x81\x41~1.TXT");
    EXPECT_EQ(fatCheckShortName(u"ABCDEF\u4E00", false), 0u);
    EXPECT_EQ(fatCheckShortName(u"ABCDEFG\u4E00", false), 2u); // no room for the trail byte
    // Name fields: a trail byte is neither a separator nor upper-cased; a character that does
    // not fit its part becomes '_'.
    struct Field {
        const char* name;
        const char* field;
    };
    const Field fields[] = {
        {"\x81\x5C"
         "ab.txt",
         "\x81\x5C"
         "AB    TXT"},
        {"\x81\x61", "\x81\x61         "},
        {"ABCDEFG\x81\x40.T", "ABCDEFG_T  "},
        {"A.BC\x81\x40", "A       BC_"},
    };
    for (const Field& f : fields) {
        std::uint8_t field[11];
        fatFormatNameField(f.name, field, 0);
        // The field is 11 bytes padded with blanks and has no terminator, so the length is given.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 11), f.field) << f.field;
    }
    EXPECT_TRUE(fatIsValidShortName("ABCDEF\x81\x40", false));
    EXPECT_FALSE(fatIsValidShortName("ABCDEFG\x81\x40", false));
    // Later tests in the same process would otherwise convert names through the small page.
    LoadEngineTables();
}

class FatLongNames : public fileiotest::FatOpenVolume {
protected:
    void SetUp() override {
        fileiotest::FatOpenVolume::SetUp();
        LoadEngineTables();
    }
};

TEST_F(FatLongNames, CountsAndBasesAgainstWhatMtoolsWrote) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        // One sector per cluster on FAT32 gives the root 16 entries per cluster, so a name that
        // crosses a sector also crosses a link of the chain.
        Make(bits, {}, bits == 32 ? 1 : 0);
        // Long names of one to four parts, so that some of them cross a sector boundary.
        jtfix::FileSet files = {{"My Document.txt", "1"}};
        // Lengths run from 25 characters (i = 0) to 59 (i = 11), which at 13 characters per long
        // entry makes two to five entries.
        for (int i = 0; i < 12; ++i) {
            files.push_back({"a long name number " + std::to_string(i) +
                                 std::string(static_cast<std::size_t>(i * 3), 'x') + ".text",
                             "x"});
        }
        jtfix::PutFatFiles(where_, files);
        Open();
        FAT_BPB_INFO* b = fat_->GetBpb();
        const bool fat32 = bits == 32;
        // The root's entries, as laid out on the image.
        const std::uint32_t sectors = fat32 ? 1 : b->GetRootDirSectors();
        std::vector<std::uint8_t> root;
        for (std::uint32_t s = 0; s < sectors; ++s) {
            auto sector = fattest::ReadSectors(where_, b->FirstRootSect() + s, 1);
            root.insert(root.end(), sector.begin(), sector.end());
        }
        if (fat32) {
            // The root is one cluster of one sector per cluster: follow its chain.
            for (std::uint32_t c = b->GetNextCluster(b->GetRootCluster()); c < fat::kEndOfChain;
                 c = b->GetNextCluster(c)) {
                auto sector = fattest::ReadSectors(where_, b->ClusterToSector(c), 1);
                root.insert(root.end(), sector.begin(), sector.end());
            }
        }
        int crossing = 0;
        std::uint32_t cluster = fat32 ? b->GetRootCluster() : 0;
        // A first byte of 0 marks the end of the directory.
        for (std::uint32_t i = 0; i * 32 < root.size() && root[i * 32] != 0; ++i) {
            const std::uint8_t* e = root.data() + i * 32;
            if (e[0] == 0xE5 || e[11] == FAT_ATTR_LONG_NAME || (e[11] & 0x08)) {
                continue;
            }
            std::uint32_t parts = 0;
            // The parts of a long name lie directly before its short entry, so they are counted
            // backwards; parts < i keeps the index from going below the first entry.
            while (parts < i && root[(i - parts - 1) * 32 + 11] == FAT_ATTR_LONG_NAME) {
                ++parts;
            }
            // i - parts is the first long entry. With i = 17 and three parts it is 14, in sector
            // 0, while the short entry is in sector 1.
            if (parts > 0 && (i - parts) / 16 != i / 16) {
                ++crossing;
            }
            std::uint32_t entryCluster = 0;
            if (fat32) {
                entryCluster = b->GetRootCluster();
                // Entry 35 lies two links down the chain, in slot 3. FAT16 has a fixed root
                // instead, addressed as cluster 0 with the sector counted from the root's start.
                for (std::uint32_t k = 0; k < i / 16; ++k) {
                    entryCluster = b->GetNextCluster(entryCluster);
                }
            }
            std::unique_ptr<FAT_OPEN_FILE> f;
            ASSERT_EQ(fat_->OpenEntry(0, entryCluster, fat32 ? 0 : i / 16, i % 16, &f), 0u);
            EXPECT_EQ(fat_->CountLfnEntries(f.get()), parts) << i;
        }
        (void)cluster;
        // Without such a name the counts above would not cover the step back into the previous
        // sector.
        EXPECT_GE(crossing, 1) << "no long name crosses a sector";
        // Basis names: a free one is taken as it is; a taken one gets the next tail.
        char name[13];
        bool changed = false;
        bool lossy = false;
        ASSERT_EQ(fat_->wGetBasisNameFromLFN(u"My Document.txt", name, 0, &changed, &lossy), 0u);
        // MYDOCU~1.TXT already belongs to the file mtools put in the root.
        EXPECT_STREQ(name, "MYDOCU~2.TXT");
        EXPECT_TRUE(lossy);
        ASSERT_EQ(fat_->wGetBasisNameFromLFN(u"readme.txt", name, 0, &changed, &lossy), 0u);
        EXPECT_STREQ(name, "README.TXT");
        EXPECT_TRUE(changed);
        // lossy is still true from the call before, so the call has to clear it.
        EXPECT_FALSE(lossy);
        ASSERT_EQ(fat_->wGetBasisNameFromLFN(u"brand new name.txt", name, 0, nullptr, nullptr), 0u);
        EXPECT_STREQ(name, "BRANDN~1.TXT");
    }
}

} // namespace
