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
    EXPECT_EQ(p->disks[0].heads, 255u);
    EXPECT_EQ(p->disks[0].sectors, 63u);
    EXPECT_TRUE(p->disks[0].IsWritable()); // an image file
    EXPECT_EQ(p->disks[1].path, "/tmp/b;c.img");
    EXPECT_FALSE(p->disks[1].IsWritable());
    EXPECT_EQ(p->disks[1].heads, 16u);
    EXPECT_TRUE(p->disks[1].removable);
    EXPECT_FALSE(p->floppies[0]);
    ASSERT_TRUE(p->floppies[1]);
    const auto* d = p->Drive('d');
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, platform::DriveKind::Cdrom);
    EXPECT_EQ(d->label, "DISC");
    ASSERT_TRUE(d->partition);
    EXPECT_EQ(d->partition->disk, 1u);
    EXPECT_EQ(d->partition->startSector, 63u);
    EXPECT_EQ(p->TestValue("clock").value_or(""), "1000");
}

TEST(MachineProfile, RejectsMalformedText) {
    for (const char* text : {
             "[machine]\nfamily = os2\n",
             "[machine\n",
             "key = value\n",
             "[disk0]\nwritable = yes\n",
             "[disk1]\npath = /x\n",
             "[disk0]\npath = /x\nheads = 256\n",
             "[drive CC]\nfolder = /\n",
             "[drive C]\ntype = tape\n",
             "[drive C]\npartition = 1\n",
             "[floppy2]\npath = /x\n",
         }) {
        std::string err;
        EXPECT_FALSE(MachineProfile::Parse(text, &err)) << text;
        EXPECT_FALSE(err.empty()) << text;
    }
}

TEST(MachineProfile, AutoFamilyFollowsTheProgram) {
    jttest::UseMachineProfile("[machine]\nfamily = auto\n");
    platform::SetBuildFamily(platform::Family::NT);
    EXPECT_EQ(platform::EffectiveFamily(), platform::Family::NT);
    EXPECT_EQ(platform::EffectiveVersion(), "5.1");
    platform::SetBuildFamily(platform::Family::Win9x);
    EXPECT_EQ(platform::EffectiveVersion(), "4.10");
    jttest::UseMachineProfile("[machine]\nfamily = nt\nversion = 4.0\n");
    EXPECT_EQ(platform::EffectiveFamily(), platform::Family::NT);
    EXPECT_EQ(platform::EffectiveVersion(), "4.0");
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

TEST(MachineProfile, UnreadableProfileIsReported) {
    setenv("JT_MACHINE", "/nonexistent/profile.ini", 1);
    platform::ReloadMachine();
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
    for (const auto& d : p.disks)
        EXPECT_FALSE(d.IsWritable()) << d.path;
}
