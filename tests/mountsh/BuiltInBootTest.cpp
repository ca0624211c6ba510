// The console's built-in boot sector booted on an emulated PC: floppies made by NewImage -s,
// hand-made IO.SYS and MSDOS.SYS stand-ins copied in by mcopy. IO.SYS reports through the
// debug-exit port whether it came whole, at 0070:0000, with the boot drive in DL; without the
// system files the sector must show its messages, wait for a key and boot again.

#include "mountsh/BootSector.h"
#include "tests/fixtures/PcEmulator.h"
#include "tests/mountsh/MountshTestSupport.h"
#include "tests/support/TestEnv.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using boottest::BootFrom;
using boottest::PcEmulator;

constexpr std::chrono::seconds kGuard{60}; // a hang guard: a boot takes a second or two
constexpr std::uint16_t kIoSegment = 0x0070;

TEST(BuiltInBoot, CommittedBytesMatchTheirSource) {
    std::string out = jttest::MakeTempDir("asm") + "/BuiltInBootBytes.cpp";
    std::string log;
    ASSERT_EQ(
        jttest::RunCommand(
            "bash '" JT_SOURCE_DIR "/mountsh/bootsector/make_bootsector.sh' '" + out + "'", &log),
        0)
        << log;
    EXPECT_EQ(jttest::RunCommand(
                  "cmp '" + out + "' '" JT_SOURCE_DIR "/mountsh/BuiltInBootBytes.cpp'", &log),
              0)
        << log;
}

TEST(BuiltInBoot, LoadsIoSysWhenBothSystemFilesAreThere) {
    struct Case {
        const char* name;
        const char* newImage; // NewImage switches
        std::size_t ioBytes;  // the part IO.SYS checks
        std::size_t beyond;   // more bytes than the loader has room for
        bool io, msdos;
        const char* message; // shown without the files
    } cases[] = {
        {"1.44M", "-s -4", 6000, 0, true, true, nullptr},
        {"1.2M", "-s -2", 20000, 0, true, true, nullptr},
        {"2.88M, IO.SYS past the room", "-s -8", 20000, 30000, true, true, nullptr},
        {"no system files", "-s -4", 6000, 0, false, false, "Invalid system disk"},
        {"IO.SYS alone", "-s -4", 6000, 0, true, false, "Invalid system disk"},
        {"MSDOS.SYS alone", "-s -4", 6000, 0, false, true, "Invalid system disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = mtest::UseDriveD();
        // NewImage takes its switches one by one.
        std::vector<std::string> args = {"NewImage"};
        for (std::string sw :
             {std::string(c.newImage).substr(0, 2), std::string(c.newImage).substr(3)})
            args.push_back(sw);
        args.push_back("boot.img");
        auto made = mtest::RunProgram(JT_MOUNTSHB, args, dir);
        ASSERT_EQ(made.status, 0) << made.output;
        std::string image = dir + "/boot.img";
        std::string out;
        ASSERT_EQ(mtest::Tool("fsck.fat -n " + image, &out), 0) << out;
        if (c.io) {
            mtest::WriteHostFile(dir + "/io.sys", [&] {
                std::string f =
                    boottest::StandInSystemFile(c.ioBytes, 0x00, kIoSegment, 7, c.beyond);
                return std::vector<std::uint8_t>(f.begin(), f.end());
            }());
            ASSERT_EQ(mtest::Tool("mcopy -i " + image + " " + dir + "/io.sys ::IO.SYS", &out), 0)
                << out;
        }
        if (c.msdos) {
            mtest::WriteHostFile(dir + "/msdos.sys", std::vector<std::uint8_t>(1024, ';'));
            ASSERT_EQ(mtest::Tool("mcopy -i " + image + " " + dir + "/msdos.sys ::MSDOS.SYS", &out),
                      0)
                << out;
        }
        PcEmulator pc(image, BootFrom::Floppy, dir);
        if (!c.message) {
            int report = pc.WaitForReport(kGuard, "Replace the disk", 0);
            EXPECT_EQ(report, boottest::kStandInPassed) << pc.Describe();
            continue;
        }
        ASSERT_TRUE(pc.WaitForText(c.message, 1, kGuard)) << pc.Describe();
        ASSERT_TRUE(pc.WaitForText("Replace the disk, and then press any key", 1, kGuard))
            << pc.Describe();
        pc.PressKey("spc");
        EXPECT_TRUE(pc.WaitForText(c.message, 2, kGuard)) << pc.Describe();
    }
}

} // namespace
