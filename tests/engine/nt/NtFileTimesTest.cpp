// Folder times on the NT build: the host layer opens a folder with backup semantics, and the
// engine's host files ask for it when the disk layer says so.

#include "engine/disk/DiskVariant.h"
#include "engine/files/win32/Win32File.h"
#include "platform/HostFs.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(NtFileTimes, AFolderOpensWithBackupSemantics) {
    std::string dir = jttest::MakeTempDir("times");
    jttest::UseMachineProfile("[drive C]\nfolder = " + dir + "\ntype = fixed\n");
    ASSERT_TRUE(platform::Host().CreateDirectory("C:\\SUB"));
    platform::HANDLE plain = platform::Host().CreateFileFlags(
        "C:\\SUB", platform::GENERIC_READ | platform::GENERIC_WRITE, platform::FILE_SHARE_READ,
        platform::OPEN_EXISTING, 0);
    EXPECT_EQ(plain, nullptr);
    platform::HANDLE h = platform::Host().CreateFileFlags(
        "C:\\SUB", platform::GENERIC_READ | platform::GENERIC_WRITE, platform::FILE_SHARE_READ,
        platform::OPEN_EXISTING, platform::FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(h, nullptr);
    // 2001-01-01 00:00:00 UTC as a FILETIME.
    const std::uint64_t t = 126227808000000000ull;
    ASSERT_TRUE(platform::Host().SetFileTime(
        h, FILETIME{static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)}));
    FILETIME back{};
    ASSERT_TRUE(platform::Host().GetFileTime(h, &back));
    EXPECT_EQ((std::uint64_t{back.dwHighDateTime} << 32) | back.dwLowDateTime, t);
    EXPECT_TRUE(platform::Host().CloseHandle(h));
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

TEST(NtFileTimes, EngineStartHandsTheLayersAnswerToTheHostFiles) {
    EXPECT_TRUE(dlFileTimesWithBackupSemantics());
    const bool old = Win32FileUseBackupSemantics(true);
    EXPECT_TRUE(Win32FileUseBackupSemantics(old));
}

} // namespace
