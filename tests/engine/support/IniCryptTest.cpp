/*
 * Exercises the typed INI wrapper end to end: values are set through one object, the bytes left on
 * the test drive are inspected from the host side, and a second object reads them back. Closing,
 * or destroying the object, is what puts the edits on disk, so each disk check comes after one of
 * the two. A failed read leaves the caller's variable alone, which the tests show by giving the
 * variables marker values first.
 */
#include "engine/support/IniCrypt.h"

#include "tests/engine/support/CodePageTables.h"
#include "tests/engine/support/IniTestFiles.h"

#include <gtest/gtest.h>
#include <string>

using namespace initest;

namespace {

class IniCryptTest : public WithCodePages {
protected:
    void SetUp() override {
        // googletest calls just the most derived SetUp, so without this call the base fixture's
        // preparation would be skipped.
        WithCodePages::SetUp();
        UseFreshDriveC();
    }
};

JTString J(const char16_t* s) {
    return JTString(s);
}

TEST_F(IniCryptTest, TypedValuesRoundTripThroughAScrambledFile) {
    // Existing contents show that opening with the create flag discards the old file instead of
    // failing or merging.
    WriteHost("def.trd", "left over");
    {
        IniCrypt ini;
        ASSERT_TRUE(ini.Open(JTString(WinPath("def.trd").c_str()), true, true));
        EXPECT_TRUE(ini.IsScrambled());
        EXPECT_TRUE(ini.SetString(J(u"FileInfo"), J(u"Name"), J(u"Copia semanal")));
        EXPECT_TRUE(ini.SetInt(J(u"FileInfo"), J(u"Count"), -5));
        EXPECT_TRUE(ini.SetULong(J(u"FileInfo"), J(u"Size"), 4294967295UL));
        EXPECT_TRUE(ini.SetBool(J(u"FileInfo"), J(u"Verify"), true));
        // 0.1 has no exact binary form, so the exact comparison after reading holds only if enough
        // digits are stored.
        EXPECT_TRUE(ini.SetDouble(J(u"FileInfo"), J(u"Ratio"), 0.1));
        EXPECT_TRUE(ini.Close());
        EXPECT_FALSE(ini.IsOpen());
    }
    const std::string disk = ReadHost("def.trd");
    EXPECT_EQ(disk.find("Copia"), std::string::npos);
    EXPECT_EQ(disk.find("FileInfo"), std::string::npos);
    EXPECT_EQ(disk.find("left over"), std::string::npos);

    IniCrypt ini;
    // Both flags are false here, so the scrambled state has to be recognised from the file itself.
    ASSERT_TRUE(ini.Open(JTString(WinPath("def.trd").c_str()), false, false));
    EXPECT_TRUE(ini.IsScrambled());
    JTString name(u"unchanged");
    EXPECT_TRUE(ini.GetString(J(u"fileinfo"), J(u"name"), name));
    EXPECT_TRUE(name == u"Copia semanal");
    int count = 0;
    EXPECT_TRUE(ini.GetInt(J(u"FileInfo"), J(u"Count"), count));
    EXPECT_EQ(count, -5);
    unsigned long size = 0;
    EXPECT_TRUE(ini.GetULong(J(u"FileInfo"), J(u"Size"), size));
    EXPECT_EQ(size, 4294967295UL);
    bool verify = false;
    EXPECT_TRUE(ini.GetBool(J(u"FileInfo"), J(u"Verify"), verify));
    EXPECT_TRUE(verify);
    double ratio = 0;
    EXPECT_TRUE(ini.GetDouble(J(u"FileInfo"), J(u"Ratio"), ratio));
    EXPECT_EQ(ratio, 0.1);

    JTString missing(u"kept");
    EXPECT_FALSE(ini.GetString(J(u"FileInfo"), J(u"Nothing"), missing));
    EXPECT_TRUE(missing == u"kept");
}

TEST_F(IniCryptTest, NumbersAndFlagsFollowTheirExactTexts) {
    WriteHost("typed.ini", "[S]\r\nzero=0\r\nzeros=00\r\nword=abc\r\nlower=true\r\nup=TRUE\r\n");
    IniCrypt ini;
    ASSERT_TRUE(ini.Open(JTString(WinPath("typed.ini").c_str()), false, false));
    EXPECT_FALSE(ini.IsScrambled());
    unsigned long n = 9;
    EXPECT_TRUE(ini.GetULong(J(u"S"), J(u"zero"), n));
    EXPECT_EQ(n, 0UL);
    // One marker serves the next three failing reads: n is still 9 only if none of them stored a
    // converted zero.
    n = 9;
    EXPECT_FALSE(ini.GetULong(J(u"S"), J(u"zeros"), n));
    EXPECT_FALSE(ini.GetULong(J(u"S"), J(u"word"), n));
    EXPECT_FALSE(ini.GetULong(J(u"S"), J(u"missing"), n));
    EXPECT_EQ(n, 9UL);
    // Starts as true so that the lower-case "true" must actively store false; the key is found,
    // but only the text TRUE counts as set here.
    bool flag = true;
    EXPECT_TRUE(ini.GetBool(J(u"S"), J(u"lower"), flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(ini.GetBool(J(u"S"), J(u"up"), flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(ini.Close());
    // Nothing was set: the file is not rewritten.
    EXPECT_EQ(ReadHost("typed.ini"),
              "[S]\r\nzero=0\r\nzeros=00\r\nword=abc\r\nlower=true\r\nup=TRUE\r\n");
}

TEST_F(IniCryptTest, PlainCreateAndMissingFiles) {
    IniCrypt ini;
    EXPECT_FALSE(ini.Open(JTString(WinPath("absent.ini").c_str()), false, false));
    EXPECT_FALSE(ini.IsOpen());
    // Closing an object that never opened succeeds, while setting a value on it is refused.
    EXPECT_TRUE(ini.Close());
    EXPECT_FALSE(ini.SetString(J(u"S"), J(u"k"), J(u"v")));
    {
        IniCrypt plain;
        ASSERT_TRUE(plain.Open(JTString(WinPath("plain.ini").c_str()), true, false));
        EXPECT_FALSE(plain.IsScrambled());
        EXPECT_TRUE(plain.SetString(J(u"S"), J(u"k"), J(u"v")));
    } // closed and written by the destructor
    // The leading line break comes from adding a section to an empty text.
    EXPECT_EQ(ReadHost("plain.ini"), "\r\n[S]\r\nk=v\r\n");
}

} // namespace
