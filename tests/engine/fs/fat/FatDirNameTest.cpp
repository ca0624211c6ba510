// 8.3 name fields, numeric tails and DOS stamps of FAT directory entries.

#include "engine/fs/fat/FatShortName.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Checks the helpers that make 11-byte name fields, advance numeric tails, vet long names and pack
// DOS stamps. Most checks are tables of input and expected output, and the helpers work on buffers
// that the caller owns.
TEST(FatShortName, NameFields) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        const char* field;
    };
    // Of a path, only the first component after the drive and root is used. Without a dot, a long
    // name runs on into the extension bytes, while an extension after a dot is cut to three.
    const Case cases[] = {
        {"readme.txt", 0, "README  TXT"},     {"C:\\DIR\\FILE", 0, "DIR        "},
        {"\\autoexec.bat", 0, "AUTOEXECBAT"}, {"MY DISK", FAT_NAME_RAW, "MY DISK    "},
        {"ABCDEFGHIJKLMN", 0, "ABCDEFGHIJK"}, {"A.B", 0, "A       B  "},
        {"a.bcdef", 0, "A       BCD"},        {"", 0, "           "},
    };
    for (const Case& c : cases) {
        std::uint8_t field[11];
        fatFormatNameField(c.name, field, c.flags);
        // The field has no terminator, so its length is given explicitly.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 11), c.field) << c.name;
    }
}

TEST(FatShortName, NumericTails) {
    struct Case {
        const char* before;
        const char* after; // nullptr: no tail left
    };
    // When the number gains a digit, the base gives up a character: ABCDEF~9 becomes ABCDE~10 and
    // stays at eight. "~9" has no base character to give up.
    const Case cases[] = {
        {"MYDOCU~1.TXT", "MYDOCU~2.TXT"},
        {"ABC~1.TXT", "ABC~2.TXT"},
        {"ABCDEF~9", "ABCDE~10"},
        {"ABCDE~19.HTM", "ABCDE~20.HTM"},
        {"ABCDE~99.HTM", "ABCD~100.HTM"},
        {"PROFILE", "PROFILE~1"},
        {"A~999999", nullptr},
        {"AB~", nullptr},
        {"AB~1X", nullptr},
        {"~9", nullptr},
    };
    for (const Case& c : cases) {
        char name[13];
        std::strcpy(name, c.before);
        EXPECT_EQ(fatIncrementNumericTail(name), c.after != nullptr) << c.before;
        // A refused name must stay exactly as it was.
        if (c.after != nullptr)
            EXPECT_STREQ(name, c.after);
        else
            EXPECT_STREQ(name, c.before);
    }
}

TEST(FatShortName, LongNameCharacters) {
    EXPECT_TRUE(fatIsValidLongName(u"My Document [1]+a;b=c,d.txt"));
    EXPECT_TRUE(fatIsValidLongName(u"\u00e9t\u00e9 \u65e5\u672c"));
    // The limit is 255 UTF-16 units without the terminator.
    EXPECT_TRUE(fatIsValidLongName(std::u16string(255, u'a').c_str()));
    EXPECT_FALSE(fatIsValidLongName(std::u16string(256, u'a').c_str()));
    for (const char16_t* bad :
         {u"a*b", u"a?b", u"a/b", u"a\\b", u"a:b", u"a\"b", u"a<b", u"a|b", u"a\tb"})
        EXPECT_FALSE(fatIsValidLongName(bad));
    EXPECT_FALSE(fatIsValidLongName(nullptr));
}

TEST(FatShortName, DosStamps) {
    // Year 0, month 1 and day 1 pack to 1 << 5 | 1 = 0x21.
    EXPECT_EQ(fatDosDate(1980, 1, 1), 0x0021);
    EXPECT_EQ(fatDosDate(2026, 12, 17), ((2026 - 1980) << 9) | (12 << 5) | 17);
    EXPECT_EQ(fatDosTime(23, 59, 59), (23 << 11) | (59 << 5) | 29);
}

} // namespace
