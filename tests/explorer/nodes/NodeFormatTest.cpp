// The texts and names the explorer's nodes share.

#include "explorer/nodes/NodeFormat.h"

#include "platform/Registry.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// FILETIME counts 100-nanosecond ticks from 1601, so the seconds are scaled by ten million and the
// distance from 1601 to 1970 is added. A time before 1970 works too: the unsigned product wraps
// and the addition wraps it back.
FILETIME FromUnix(std::int64_t seconds) {
    const std::uint64_t v =
        static_cast<std::uint64_t>(seconds) * 10000000ull + 116444736000000000ull;
    return FILETIME{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
}

class NodeFormatTest : public ::testing::Test {
protected:
    void Locale(const char* name) {
        jttest::UseMachineProfile("[machine]\nfamily = 9x\nlocale = " + std::string(name) + "\n");
    }
};

TEST_F(NodeFormatTest, Sizes) {
    Locale("en_US");
    struct Row {
        std::int64_t bytes;
        const char* text;
    };
    // 1024 is still told in bytes, while MB starts at exactly 1048576. KB are cut, not rounded:
    // 1048575 / 1024 is 1023.99 and gives 1023.
    for (const Row& r : {Row{0, "0 bytes"}, Row{1024, "1024 bytes"}, Row{1025, "1 KB"},
                         Row{1048575, "1023 KB"}, Row{1048576, "1 MB"}, Row{1073741824, "1.00 GB"},
                         Row{1610612736, "1.50 GB"}, Row{-5, "-5 bytes"}}) {
        EXPECT_EQ(FormatSize(r.bytes).toStdString(), r.text) << r.bytes;
    }
    Locale("es_ES");
    EXPECT_EQ(FormatSize(1610612736).toStdString(), "1,50 GB");
    EXPECT_EQ(FormatCount(1234567).toStdString(), "1.234.567");
    EXPECT_EQ(FormatCount(999).toStdString(), "999");
}

TEST_F(NodeFormatTest, DatesAndAttributes) {
    Locale("es_ES");
    // POSIX zones count westwards, so CET-1 is one hour ahead of UTC and CEST adds another in May.
    // The C library takes up the changed variable at tzset.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // 2003-05-17 14:30:00 as a local-time value, and as UTC (16:30 in Madrid in summer).
    EXPECT_EQ(FormatFileTime(FromUnix(1053181800)).toStdString(), "17/5/03 14:30");
    EXPECT_EQ(FormatUtcFileTime(FromUnix(1053181800)).toStdString(), "17/5/03 16:30");
    // Locales whose short time shows seconds still give hours and minutes.
    for (const char* name : {"C", "en_US", "de_DE", "fi_FI"}) {
        Locale(name);
        const std::string text = FormatFileTime(FromUnix(1053181800)).toStdString();
        // The sample time has zero seconds, so a text ending in 00 would have printed them.
        EXPECT_EQ(text.find("00", text.size() - 2), std::string::npos) << name << ": " << text;
        EXPECT_NE(text.find("30"), std::string::npos) << name << ": " << text;
    }
    unsetenv("TZ");
    tzset();
    // 0x27 is 0x01 + 0x02 + 0x04 + 0x20: read-only, hidden, system and archive. The directory bit
    // 0x10 has no letter.
    EXPECT_EQ(AttributeLetters(0x27).toStdString(), "RHSA");
    EXPECT_EQ(AttributeLetters(0x21).toStdString(), "RA");
    EXPECT_EQ(AttributeLetters(0x10).toStdString(), "");
    EXPECT_EQ(DigitsOnly("1.234 MB"), "1234");
    EXPECT_EQ(DigitsOnly("ninguno"), "");
}

TEST_F(NodeFormatTest, ImageFilesAndIndexPaths) {
    jttest::UseMachineProfile(jttest::DefaultProfileText());
    // These three checks must run before the key below is created: they show the answer with no
    // extensions registered.
    EXPECT_TRUE(IsImageFile("C:\\IMG\\COPIA.JTI", "Software\\Prueba"));
    EXPECT_FALSE(IsImageFile("C:\\IMG\\COPIA.img", "Software\\Prueba"));
    EXPECT_FALSE(IsImageFile("C:\\a.b\\file", "Software\\Prueba"));
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::Registry().RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE,
                                                  "Software\\Prueba\\KOVA\\Image Ext",
                                                  platform::KEY_ALL_ACCESS, &key, nullptr),
              0u);
    // The value's name skips the dot and its data keeps it; the length counts the terminating
    // zero.
    for (const char* e : {".jti", ".img"})
        platform::Registry().RegSetValueEx(key, e + 1, platform::REG_SZ,
                                           reinterpret_cast<const std::uint8_t*>(e),
                                           static_cast<std::uint32_t>(std::strlen(e) + 1));
    platform::Registry().RegCloseKey(key);
    EXPECT_TRUE(IsImageFile("C:\\IMG\\COPIA.IMG", "Software\\Prueba"));
    EXPECT_TRUE(IsImageFile("C:\\IMG\\COPIA.jti", "Software\\Prueba"));
    EXPECT_FALSE(IsImageFile("C:\\IMG\\COPIA", "Software\\Prueba"));

    struct Row {
        const char* image;
        const char* index;
    };
    // The file name is cut at its first dot, not its last, so a.b.jti and a.jti share the index
    // a.jtx. An empty path stays empty instead of becoming a bare extension.
    for (const Row& r :
         {Row{"C:\\IMG\\COPIA.JTI", "C:\\IMG\\COPIA.jtx"},
          Row{"C:\\IMG\\a.b.jti", "C:\\IMG\\a.jtx"}, Row{"D:\\x", "D:\\x.jtx"}, Row{"", ""}}) {
        EXPECT_EQ(IndexPathFor(r.image), r.index) << r.image;
    }
}

} // namespace
