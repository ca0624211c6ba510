// Run-time libraries: the system folder of each family, ntdll found only there, its routines
// by exact name, and the counted-string routines over code page 1252.

#include "platform/SystemLibraries.h"

#include "platform/NtRoutines.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace platform;

// Each test gets its own EmulatedLibraries and so its own reference count. The machine profile is
// shared, so TearDown restores the default, which also happens when an ASSERT ends a test early.
class Libraries : public ::testing::Test {
protected:
    void TearDown() override { jttest::UseMachineProfile(jttest::DefaultProfileText()); }
    EmulatedLibraries libraries;
};

TEST_F(Libraries, SystemFolderOfEachFamily) {
    char folder[64] = {};
    jttest::UseMachineProfile("[machine]\nfamily = nt\nwindows = D:\\WINNT\n");
    // On success the result leaves out the ending null: D:\WINNT\SYSTEM32 has 17 characters. When
    // the buffer is too small the null is included, hence 18 below.
    EXPECT_EQ(libraries.GetSystemDirectoryA(folder, sizeof folder), 17u);
    EXPECT_STREQ(folder, "D:\\WINNT\\SYSTEM32");
    EXPECT_EQ(libraries.GetSystemDirectoryA(folder, 10), 18u); // too small: the size needed
    // With no windows key the folder is C:\WINDOWS, and this family adds SYSTEM, which also comes
    // to 17 characters.
    jttest::UseMachineProfile("[machine]\nfamily = 9x\n");
    EXPECT_EQ(libraries.GetSystemDirectoryA(folder, sizeof folder), 17u);
    EXPECT_STREQ(folder, "C:\\WINDOWS\\SYSTEM");
}

TEST_F(Libraries, NtdllAndItsRoutines) {
    jttest::UseMachineProfile("[machine]\nfamily = nt\n");
    EXPECT_EQ(libraries.LoadLibraryA("C:\\WINDOWS\\ntdll.dll"), nullptr);
    EXPECT_EQ(libraries.GetLastError(), ERROR_MOD_NOT_FOUND);
    HMODULE ntdll = libraries.LoadLibraryA("c:\\windows\\system32\\NTDLL.DLL");
    ASSERT_NE(ntdll, nullptr);
    EXPECT_NE(libraries.GetProcAddress(ntdll, "ZwClose"), nullptr);
    EXPECT_EQ(libraries.GetProcAddress(ntdll, "zwclose"), nullptr);
    EXPECT_EQ(libraries.GetLastError(), 127u);
    EXPECT_EQ(libraries.GetProcAddress(nullptr, "ZwClose"), nullptr);
    EXPECT_TRUE(libraries.FreeLibrary(ntdll));
    // The first call released the only reference, so this one fails and the count stays at 0
    // instead of going negative.
    EXPECT_FALSE(libraries.FreeLibrary(ntdll));
    EXPECT_EQ(libraries.References(), 0);
}

TEST_F(Libraries, CountedStringsOverCodePage1252) {
    jttest::UseMachineProfile("[machine]\nfamily = nt\n");
    HMODULE ntdll = libraries.LoadLibraryA("C:\\WINDOWS\\SYSTEM32\\ntdll.dll");
    auto init = reinterpret_cast<PFN_RtlInitAnsiString>(
        libraries.GetProcAddress(ntdll, "RtlInitAnsiString"));
    auto toWide = reinterpret_cast<PFN_RtlAnsiStringToUnicodeString>(
        libraries.GetProcAddress(ntdll, "RtlAnsiStringToUnicodeString"));
    auto toAnsi = reinterpret_cast<PFN_RtlUnicodeStringToAnsiString>(
        libraries.GetProcAddress(ntdll, "RtlUnicodeStringToAnsiString"));
    auto freeWide = reinterpret_cast<PFN_RtlFreeUnicodeString>(
        libraries.GetProcAddress(ntdll, "RtlFreeUnicodeString"));
    ASSERT_TRUE(init && toWide && toAnsi && freeWide);
    const char text[] = "\\??\\C:\xE9\x80"; // e acute and the euro sign
    ANSI_STRING ansi{};
    init(&ansi, text);
    EXPECT_EQ(ansi.Length, 8u);
    UNICODE_STRING wide{};
    // Passing true makes the routine allocate wide.Buffer, which freeWide releases at the end. The
    // later calls pass false and write into the caller's array.
    ASSERT_EQ(toWide(&wide, &ansi, true), STATUS_SUCCESS);
    // Length counts bytes without the ending null: 8 characters take 8 bytes in the code page and
    // 16 here.
    EXPECT_EQ(wide.Length, 16u);
    EXPECT_EQ(wide.Buffer[6], u'\u00E9');
    EXPECT_EQ(wide.Buffer[7], u'\u20AC');
    char back[16] = {};
    ANSI_STRING out{0, sizeof back, back};
    ASSERT_EQ(toAnsi(&out, &wide, false), STATUS_SUCCESS);
    EXPECT_STREQ(back, text);
    // Eight bytes would hold the characters but not the ending null, so the conversion is refused.
    char small[8] = {};
    ANSI_STRING tight{0, sizeof small, small};
    EXPECT_EQ(toAnsi(&tight, &wide, false), STATUS_BUFFER_OVERFLOW);
    char16_t unmappable[] = u"\u4E2D";
    UNICODE_STRING cjk{2, 4, unmappable};
    ASSERT_EQ(toAnsi(&out, &cjk, false), STATUS_SUCCESS);
    // U+4E2D has no place in code page 1252, so it becomes "?" and the call still succeeds. The
    // ending null must be written too, or the earlier text in the array would follow.
    EXPECT_STREQ(back, "?");
    freeWide(&wide);
    EXPECT_EQ(wide.Buffer, nullptr);
    libraries.FreeLibrary(ntdll);
}

} // namespace
