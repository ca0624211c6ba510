// Handing a changed FAT volume to the running system through the emulated DOS device-parameter
// calls and the driver's volume records, and the restart journal that partition events leave.

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

using disktest::DiskAt;

namespace {

// Reads byte by byte, low byte first, so odd offsets such as 27 and 65 work whatever the host's
// alignment rules and byte order.
std::uint32_t Get16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}
std::uint32_t Get32(const std::uint8_t* p) {
    return Get16(p) | Get16(p + 2) << 16;
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The boot sector mkfs.fat writes for a volume of that many sectors at sector 63.
std::vector<std::uint8_t> MkfsBootSector(std::uint32_t sectors, bool fat32) {
    std::string dir = jttest::MakeTempDir("mkfs");
    std::string path = dir + "/vol.img";
    std::string log;
    // The -h option records 63 as the volume's start sector. With -C the size is in KiB, hence
    // half the sector count: 70000 sectors are 35000 KiB.
    int rc = jttest::RunCommand(std::string("mkfs.fat ") + (fat32 ? "-F 32 " : "-F 16 ") +
                                    "-h 63 -C '" + path + "' " + std::to_string(sectors / 2),
                                &log);
    EXPECT_EQ(rc, 0) << log;
    std::vector<std::uint8_t> bytes(512);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), 512);
    return bytes;
}

class Notify : public ::testing::Test {
protected:
    void Build(std::uint8_t type, bool fat32, const char* version) {
        jttest::UseMachineProfile(jttest::DefaultProfileText() +
                                  "[machine]\nfamily = 9x\nversion = " + version + "\n");
        disk_ = d_.disks->AddDisk(80000);
        boot_ = MkfsBootSector(kSectors, fat32);
        d_.disks->WriteSectors(disk_, 63, boot_.data(), 1);
        d_.disks->AddDrive('D', platform::DriveKind::Fixed, disk_, 63);
        env_ = std::make_unique<disktest::EngineEnv>();
        ASSERT_EQ(jtLibOpen(), 0u);
        ASSERT_EQ(NewPi(DiskAt(0), 0, nullptr, false, 63, kSectors, type, 0, 0, 1, &pi_), 0u);
        pi_->DriveLetter = 'D';
        pi_->ulFlags |= PI_LETTER_FROM_WINDOWS;
    }
    void TearDown() override {
        // Closes the library while the test's profile is still in force.
        env_.reset();
        jttest::UseMachineProfile(jttest::DefaultProfileText());
    }
    // The DOS device-parameter calls made, as their CX.
    std::vector<std::uint32_t> DosCalls() {
        // The low byte of each value is the call, 60h to get parameters and 40h to set them; the
        // high byte is the device category.
        std::vector<std::uint32_t> cx;
        for (const auto& c : d_.disks->Calls())
            if (c.code == platform::VWIN32_DIOC_DOS_IOCTL)
                cx.push_back(c.function);
        return cx;
    }
    // The boot sector after a resize to n sectors.
    std::vector<std::uint8_t> Resized(std::uint32_t n) {
        auto b = boot_;
        // A FAT boot sector keeps its sector count in 16 bits at offset 19 or, with zero there, in
        // 32 bits at offset 32. The 70000-sector original needs the long field, so a resize to
        // 60000 stays in that field although the number would fit in 16 bits.
        if (Get16(b.data() + 19) != 0 && n < 65536) {
            b[19] = static_cast<std::uint8_t>(n);
            b[20] = static_cast<std::uint8_t>(n >> 8);
        } else {
            b[19] = b[20] = 0;
            Put32(b.data() + 32, n);
        }
        return b;
    }

    static constexpr std::uint32_t kSectors = 70000;
    disktest::Double d_;
    unsigned disk_ = 0;
    std::vector<std::uint8_t> boot_;
    std::unique_ptr<disktest::EngineEnv> env_;
    PARTITION_INFO* pi_ = nullptr;
};

TEST_F(Notify, PatchedVolumeRecordIsTakenWithoutARestart) {
    Build(0x06, false, "4.10");
    auto boot = Resized(60000);
    pi_->NumSects = 60000;
    // 77 is no answer the call gives, so it tells a written 0 or 1 from a value left alone.
    std::uint32_t reboot = 77;
    // Drops the calls made while opening the library, so that DosCalls shows those of the
    // notification alone.
    d_.disks->ClearCalls();
    ASSERT_EQ(NotifyPartitionSize(pi_, boot.data(), &reboot, false), 0u);
    EXPECT_EQ(reboot, 0u);
    EXPECT_FALSE(env_->reboot.IsRebootNeeded());
    // One get before and one after, with no set between them: patching the volume record through
    // the driver was enough.
    EXPECT_EQ(DosCalls(), (std::vector<std::uint32_t>{0x0860, 0x0860}));
    // The system's records now hold the new size and the partition's start.
    platform::JTVXD_SYSTEM_RECORDS_IO io{};
    // Drives count from zero for A:, so D: is 3.
    io.driveNumber = 3;
    ASSERT_TRUE(platform::Disks().DeviceIoControl(
        platform::Disks().CreateFileA("\\\\.\\JTVxD.vxd", 0, 0, platform::OPEN_EXISTING, 0),
        platform::JTVXD_CODE_SYSTEM_RECORDS, &io, sizeof io, nullptr, 0, nullptr));
    EXPECT_EQ(Get32(io.volumeRecord + 88), 60000u);
    EXPECT_EQ(Get32(io.volumeRecord + 27), 60000u);
    // The cylinder count is rounded up: 60000 sectors fill 3 cylinders and part of a fourth, which
    // gives 4.
    EXPECT_EQ(Get16(io.volumeRecord + 65), (60000u + 16064u) / 16065u);
    EXPECT_EQ(Get16(io.volumeRecord + 63) & 0x01C9u, 0x01C9u);
    EXPECT_EQ(Get32(io.secondRecord + 40), 63u);
}

TEST_F(Notify, WithoutALetterNothingIsAsked) {
    Build(0x06, false, "4.10");
    pi_->DriveLetter = '*';
    std::uint32_t reboot = 77;
    d_.disks->ClearCalls();
    EXPECT_EQ(NotifyPartitionSize(pi_, boot_.data(), &reboot, false), 0u);
    // Without a letter the flag is not written at all, so a caller has to set it beforehand.
    EXPECT_EQ(reboot, 77u);
    EXPECT_TRUE(DosCalls().empty());
    EXPECT_EQ(NotifyPartitionSize(nullptr, boot_.data(), &reboot, false), 4u);
    // A letter Windows did not confirm: a restart, nothing asked.
    pi_->DriveLetter = 'D';
    pi_->ulFlags &= ~PI_LETTER_FROM_WINDOWS;
    EXPECT_EQ(NotifyPartitionSize(pi_, boot_.data(), &reboot, false), 0u);
    EXPECT_EQ(reboot, 1u);
    EXPECT_TRUE(DosCalls().empty());
}

TEST_F(Notify, Fat32CategoryOnWindows98) {
    Build(0x0C, true, "4.10");
    std::uint32_t reboot = 77;
    d_.disks->ClearCalls();
    ASSERT_EQ(NotifyPartitionSize(pi_, boot_.data(), &reboot, false), 0u);
    ASSERT_FALSE(DosCalls().empty());
    // Category 48h is the FAT32 form of the call; the next test has the same volume on version
    // 4.00 and expects 08h.
    EXPECT_EQ(DosCalls()[0], 0x4860u);
    EXPECT_EQ(reboot, 0u);
}

TEST_F(Notify, NoFat32CategoryOnWindows95) {
    Build(0x0C, true, "4.00");
    std::uint32_t reboot = 77;
    d_.disks->ClearCalls();
    ASSERT_EQ(NotifyPartitionSize(pi_, boot_.data(), &reboot, false), 0u);
    ASSERT_FALSE(DosCalls().empty());
    EXPECT_EQ(DosCalls()[0], 0x0860u);
}

TEST_F(Notify, MovedPartitionStillNeedsARestart) {
    Build(0x06, false, "4.10");
    // With the driver's volume records refused, the notification has to fall back on setting the
    // DOS device parameters.
    d_.disks->FailCall(platform::JTVXD_CODE_SYSTEM_RECORDS, 0, platform::ERROR_INVALID_FUNCTION);
    auto boot = Resized(60000);
    std::uint32_t reboot = 77;
    d_.disks->ClearCalls();
    ASSERT_EQ(NotifyPartitionSize(pi_, boot.data(), &reboot, true), 0u);
    // Get, two sets, verify: the verify agrees, but the move is not proved to be known.
    EXPECT_EQ(DosCalls(), (std::vector<std::uint32_t>{0x0860, 0x0840, 0x0840, 0x0860}));
    EXPECT_EQ(reboot, 1u);
    EXPECT_TRUE(env_->reboot.IsRebootNeeded());
}

TEST_F(Notify, RefusedParametersJournalARestart) {
    Build(0x06, false, "4.10");
    d_.disks->FailCall(platform::JTVXD_CODE_SYSTEM_RECORDS, 0, platform::ERROR_INVALID_FUNCTION);
    // The double also drops the parameter sets, so the verifying get still shows the old size and
    // only a restart can bring in the new one.
    d_.disks->IgnoreDeviceParameterSets(true);
    auto boot = Resized(60000);
    std::uint32_t reboot = 77;
    ASSERT_EQ(NotifyPartitionSize(pi_, boot.data(), &reboot, false), 0u);
    EXPECT_EQ(reboot, 1u);
    EXPECT_TRUE(env_->reboot.IsRebootNeeded());
}

TEST_F(Notify, PartitionChangedReadsTheBootSectorThroughAHandle) {
    Build(0x06, false, "4.10");
    std::uint32_t reboot = 77;
    // No boot sector is passed in, so the call has to read it from the volume. The equal start
    // sectors mean that nothing moved, and the unchanged volume needs no restart.
    EXPECT_EQ(NotifyPartitionChanged(9, pi_, &reboot, 63, 63), 0u);
    EXPECT_EQ(reboot, 0u);
    // A move runs the LILO fix-up, which finds no LILO boot sector here.
    EXPECT_EQ(NotifyPartitionChanged(10, pi_, &reboot, 16065, 63), 0u);
    EXPECT_EQ(NotifyPartitionChanged(9, nullptr, &reboot, 63, 63), 4u);
}

TEST(PartitionEvents, JournalEntriesFollowTheTypeTheSystemSees) {
    disktest::Double d;
    d.disks->AddDisk(100000);
    jttest::UseMachineProfile(jttest::DefaultProfileText() + "[machine]\nfamily = 9x\n");
    disktest::EngineEnv env;
    ASSERT_EQ(jtLibOpen(), 0u);
    PARTITION_INFO* pi = nullptr;
    // Type 0x16 is hidden from the system, so the first event leaves no journal entry. Once the
    // type is 0x06 the same event is recorded.
    ASSERT_EQ(NewPi(DiskAt(0), 0, nullptr, false, 63, 16002, 0x16, 0, 0, 1, &pi), 0u);
    jtRecordPartitionEvent(9, pi, 0);
    EXPECT_FALSE(env.reboot.IsRebootNeeded());
    pi->ucType = 0x06;
    jtRecordPartitionEvent(9, pi, 0);
    EXPECT_TRUE(env.reboot.IsRebootNeeded());
    ASSERT_NE(env.reboot.First(), nullptr);
    EXPECT_EQ(env.reboot.First()->kinds, static_cast<std::uint32_t>(REBOOT_UNSAFE));

    // An empty manager, so that what is found below can only come from the creation event.
    REBOOT_MANAGER fresh;
    RebootMgr = &fresh;
    // Created without a letter and visible: created, then unhidden.
    jtRecordPartitionEvent(3, pi, 0);
    ASSERT_NE(fresh.First(), nullptr);
    // The entry is looked up by disk number 0 and start sector 63.
    EXPECT_TRUE(fresh.IsCreatedOrUnhidden(0, 63));
    RebootMgr = &env.reboot;

    jttest::UseMachineProfile(jttest::DefaultProfileText() + "[machine]\nfamily = nt\n");
    REBOOT_MANAGER nt;
    RebootMgr = &nt;
    jtRecordPartitionEvent(9, pi, 0);
    // On the NT family neither the partition event nor a false request marks a restart; an
    // explicit true still does.
    jtSetRebootNeeded(false);
    EXPECT_FALSE(nt.IsRebootNeeded());
    jtSetRebootNeeded(true);
    EXPECT_TRUE(nt.IsRebootNeeded());
    // The local managers are destroyed before the environment, whose destructor closes the
    // library, so the global pointer must lead back to a manager that is still alive.
    RebootMgr = &env.reboot;
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
