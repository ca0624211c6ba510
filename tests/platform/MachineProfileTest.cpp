/*
 * Feeds profile text to the parser and checks the resulting values, the exact error messages and
 * the machine state that the rest of the program queries. The parsing tests work on local results
 * only. The tests that install a profile or set JT_MACHINE change state shared by the whole
 * process, so they finish by installing the default profile again for whatever runs next.
 */
#include "platform/MachineProfile.h"

#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <gtest/gtest.h>

using platform::MachineProfile;

TEST(MachineProfile, ParsesEverySectionWithDefaults) {
    std::string err;
    auto p = MachineProfile::Parse(R"(
[machine]
family  = nt          ; comment after a value
version = 4.0
admin   = no
restart = yes
windows = C:\WINNT
[disk0]
path = /tmp/a.img
[disk1]
path = /tmp/b;c.img
writable = no
heads = 16
sectors = 32
removable = yes
[floppy1]
path = /tmp/f.img
[Drive d]
folder = /mnt/d
type = cdrom
label = DISC
partition = 1 63
[test]
Clock = 1000
)",
                                   &err);
    ASSERT_TRUE(p) << err;
    EXPECT_EQ(p->family, platform::Family::NT);
    EXPECT_EQ(p->version, "4.0");
    EXPECT_EQ(p->admin, platform::Tristate::No);
    EXPECT_TRUE(p->restart);
    EXPECT_EQ(p->windows, "C:\\WINNT");
    ASSERT_EQ(p->disks.size(), 2u);
    // [disk0] gives only a path, so 255 heads and 63 sectors are the defaults; [disk1] below shows
    // both being replaced.
    EXPECT_EQ(p->disks[0].heads, 255u);
    EXPECT_EQ(p->disks[0].sectors, 63u);
    EXPECT_TRUE(p->disks[0].IsWritable()); // an image file
    // A semicolon inside a value belongs to it. The one after "nt" starts a comment because blanks
    // come before it.
    EXPECT_EQ(p->disks[1].path, "/tmp/b;c.img");
    EXPECT_FALSE(p->disks[1].IsWritable());
    EXPECT_EQ(p->disks[1].heads, 16u);
    EXPECT_TRUE(p->disks[1].removable);
    // Floppy slots are independent, so [floppy1] alone leaves slot 0 empty. Disks differ: a
    // [disk1] without [disk0] is an error.
    EXPECT_FALSE(p->floppies[0]);
    ASSERT_TRUE(p->floppies[1]);
    // The section is spelled [Drive d], so this also covers section names matching in any case.
    const auto* d = p->Drive('d');
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, platform::DriveKind::Cdrom);
    EXPECT_EQ(d->label, "DISC");
    ASSERT_TRUE(d->partition);
    // "1 63" is split into the disk index and the start sector on that disk.
    EXPECT_EQ(d->partition->disk, 1u);
    EXPECT_EQ(d->partition->startSector, 63u);
    // The key is written "Clock" and found as "clock". The value stays text, and value_or turns a
    // missing key into a plain mismatch.
    EXPECT_EQ(p->TestValue("clock").value_or(""), "1000");
}

TEST(MachineProfile, RejectsMalformedTextNamingTheLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[machine]\nfamily = os2\n", "line 2: [machine] family = os2 is not valid"},
        {"[machine\n", "line 1: unterminated section name"},
        {"key = value\n", "line 1: key outside a section"},
        {"[disk0]\nwritable = yes\n", "line 1: [disk0] needs a path"},
        {"; two disks\n[disk1]\npath = /x\n", "line 2: [disk0] is missing"},
        {"[disk0]\npath = /x\nheads = 256\n", "line 3: [disk0] heads = 256 is not valid"},
        {"[drive CC]\nfolder = /\n", "line 1: bad drive section [drive cc]"},
        {"[drive C]\n\ntype = tape\n", "line 3: [drive c] type = tape is not valid"},
        {"[drive C]\npartition = 1\n", "line 2: [drive c] partition = 1 is not valid"},
        {"[floppy2]\npath = /x\n", "line 1: unknown section [floppy2]"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_FALSE(MachineProfile::Parse(c.text, &err)) << c.text;
        // The whole message is compared, so a change of wording in the parser must be made here as
        // well.
        EXPECT_EQ(err, c.error) << c.text;
    }
}

// The three bytes are the UTF-8 byte order mark. If they were kept, the first line would not begin
// with a bracket and [machine] would not be seen as a section.
TEST(MachineProfile, AByteOrderMarkIsSkipped) {
    std::string err;
    auto p =
        MachineProfile::Parse("\xEF\xBB\xBF[machine]\nfamily = nt\n[disk0]\npath = /x\n", &err);
    ASSERT_TRUE(p) << err;
    EXPECT_EQ(p->family, platform::Family::NT);
    ASSERT_EQ(p->disks.size(), 1u);
}

TEST(MachineProfile, FoldersAreNamedAsSuch) {
    const std::string dir = jttest::MakeTempDir("profiles");
    setenv("JT_MACHINE", dir.c_str(), 1);
    // Changing the variable does not go through the test helper, so the profile has to be loaded
    // again explicitly.
    platform::ReloadMachine();
    EXPECT_EQ(platform::MachineProfileProblem(),
              "machine profile " + dir + " is a folder, not a profile file");
    // Now the profile itself is readable and only its disk path is a folder, which must give a
    // different message.
    jttest::UseMachineProfile("[disk0]\npath = " + dir + "\n");
    EXPECT_NE(platform::MachineProfileProblem().find("the path of [disk0], " + dir +
                                                     ", is a folder, not a disk image or device"),
              std::string::npos)
        << platform::MachineProfileProblem();
    jttest::UseMachineProfile(jttest::DefaultProfileText());
    EXPECT_TRUE(platform::MachineProfileProblem().empty());
}

TEST(MachineProfile, AutoFamilyFollowsTheProgram) {
    jttest::UseMachineProfile("[machine]\nfamily = auto\n");
    platform::SetBuildFamily(platform::Family::NT);
    EXPECT_EQ(platform::EffectiveFamily(), platform::Family::NT);
    EXPECT_EQ(platform::EffectiveVersion(), "5.1");
    platform::SetBuildFamily(platform::Family::Win9x);
    EXPECT_EQ(platform::EffectiveVersion(), "4.10");
    // The build family is still Win9x here, so getting NT proves that an explicit family wins over
    // the program's own.
    jttest::UseMachineProfile("[machine]\nfamily = nt\nversion = 4.0\n");
    EXPECT_EQ(platform::EffectiveFamily(), platform::Family::NT);
    EXPECT_EQ(platform::EffectiveVersion(), "4.0");
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

TEST(MachineProfile, UnreadableProfileIsReported) {
    setenv("JT_MACHINE", "/nonexistent/profile.ini", 1);
    platform::ReloadMachine();
    // A profile that cannot be read leaves a machine without disks, and the error names the path.
    EXPECT_TRUE(platform::Machine().disks.empty());
    EXPECT_NE(platform::MachineError().find("/nonexistent/profile.ini"), std::string::npos);
    jttest::UseMachineProfile(jttest::DefaultProfileText());
    EXPECT_TRUE(platform::MachineError().empty());
}

TEST(MachineProfile, HostDefaultHasCAndZ) {
    auto p = MachineProfile::HostDefault();
    ASSERT_NE(p.Drive('C'), nullptr);
    EXPECT_NE(p.Drive('C')->folder.find("/jt/drive_c"), std::string::npos);
    ASSERT_NE(p.Drive('Z'), nullptr);
    EXPECT_EQ(p.Drive('Z')->folder, "/");
    // The number of disks depends on the host, and none is acceptable, but each one listed must be
    // read-only.
    for (const auto& d : p.disks)
        EXPECT_FALSE(d.IsWritable()) << d.path;
}
