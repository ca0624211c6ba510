// The NT scan of physical drives over the disk double: gaps, CD-ROM drives, sector sizes and
// removable media, the platform check, the NT 4.0 scan without its registry and the drive-letter
// rule.

#include "engine/nt/NtDiskLibrary.h"

#include "engine/disk/DiskLibrary.h"
#include "platform/Registry.h"
#include "tests/engine/DbgCapture.h"
#include "tests/engine/nt/NtMbr.h"
#include "tests/engine/nt/NtTestEnv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using disktest::DiskAt;
using nttest::Mbr;
using nttest::NtDouble;

// Follows the next links from the list head and keeps their order, so a comparison with its result
// checks the order of the disks as well as which ones are listed. A null head gives an empty
// vector.
std::vector<unsigned> DiskNumbers() {
    std::vector<unsigned> numbers;
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        numbers.push_back(di->usDiskNumber);
    return numbers;
}

// The CD-ROM drive takes number 0 and is dropped, yet the disk keeps number 1. DiskAt(0) still
// finds it, because DiskAt counts places in the list and not drive numbers.
TEST(NtScan, ACdromDriveFirstLeavesAGapAndTheDiskBehindIsListed) {
    NtDouble nt;
    platform::DiskDouble::DiskOptions cd;
    cd.cdrom = true;
    nt.disks->AddDisk(1000, cd);
    nt.disks->AddDisk(204800);
    // Declared after nt, so it is destroyed first, while the disk double still exists. The other
    // tests keep the same order.
    disktest::EngineEnv env;
    ASSERT_EQ(jtLibOpen(), 0u);
    EXPECT_TRUE(jtLibIsOpen());
    EXPECT_EQ(DiskNumbers(), std::vector<unsigned>{1});
    DI* di = DiskAt(0);
    EXPECT_NE(di->hDrive, platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(di->usHeads, 255u);
    EXPECT_EQ(di->usSectorsPerTrack, 63u);
    EXPECT_EQ(di->ulBiosCylinders, di->ulCylinders);
    // The first disk is the lowest-numbered one on Windows 2000 and XP.
    EXPECT_TRUE(di->ulFlags & DI_FIRST_BIOS_DISK);
    EXPECT_EQ(jtLibClose(), 0u);
    EXPECT_FALSE(jtLibIsOpen());
    EXPECT_EQ(jtDiListHead(), nullptr);
}

// The first three drives each fail for a different reason and the scan has to go on after each of
// them. Only the fourth drive, number 3, remains.
TEST(NtScan, LargeSectorsAndRemovableMediaAreLeftOut) {
    NtDouble nt("5.0");
    platform::DiskDouble::DiskOptions big;
    big.sectorSize = 2048;
    nt.disks->AddDisk(4096, big);
    platform::DiskDouble::DiskOptions removable;
    removable.removable = true;
    nt.disks->AddDisk(20480, removable);
    platform::DiskDouble::DiskOptions empty;
    empty.removable = true;
    empty.notReady = true;
    nt.disks->AddDisk(20480, empty);
    nt.disks->AddDisk(204800);
    disktest::EngineEnv env;
    ASSERT_EQ(jtLibOpen(), 0u);
    EXPECT_EQ(DiskNumbers(), std::vector<unsigned>{3});
}

TEST(NtScan, NotTheNtPlatformGives23) {
    NtDouble nt;
    nt.disks->AddDisk(204800);
    // This replaces the NT profile after the double is set up and before the open, which is when
    // the platform is checked. A usable disk is present, so 23 cannot come from an empty machine.
    jttest::UseMachineProfile("[machine]\nfamily = 9x\nversion = 4.10\n");
    disktest::EngineEnv env;
    EXPECT_EQ(jtLibOpen(), 23u);
    EXPECT_FALSE(jtLibIsOpen());
}

TEST(NtScan, Nt4ScansFailWithoutTheSetupKey) {
    NtDouble nt("4.0");
    nt.disks->AddDisk(204800);
    disktest::EngineEnv env;
    // Error 2 (no such key) as an engine code.
    EXPECT_EQ(jtLibOpen(), 10002u);
    // With no registry data there is nothing to mark and this still returns 0, while the system
    // partition request reports the missing key as 10000 + 2.
    EXPECT_EQ(ntDiskInfoMarkFtSets(), 0u);
    EXPECT_EQ(ntSetSystemPartition(), 10002u);
}

// Drive letters from the system, with the partition-table reader running for real.
class Letters : public ::testing::Test {
protected:
    // Builds the machine in the order the scan needs: double, disks, drive map, engine, then the
    // open. A failed ASSERT leaves only this helper, and the calling test goes on.
    void Open(const std::string& version, const std::string& profileMore, std::uint32_t expected) {
        nt_ = std::make_unique<NtDouble>(version, profileMore);
        for (unsigned d = 0; d < 2; ++d) {
            // Both disks get the same table. A cylinder is 255 * 63 = 16065 sectors, so six are
            // 96390; the first partition starts at 63 and therefore has 96390 - 63 = 96327
            // sectors.
            nt_->disks->AddDisk(204800);
            // Two partitions of six cylinders each.
            nt_->disks->WriteSectors(d, 0, Mbr({{0x06, 63, 96327}, {0x0B, 96390, 96390}}).data(),
                                     1);
        }
        // Called from Open and not from a constructor, so a derived fixture's override takes
        // effect.
        AddDrives();
        env_ = std::make_unique<disktest::EngineEnv>();
        env_->UseRealReader();
        ASSERT_EQ(jtLibOpen(), expected);
    }
    virtual void AddDrives() {
        // The start sectors must equal those in the partition tables: C: is the first partition of
        // disk 0 and E: the second of disk 1. F: belongs to no partition and must not appear.
        nt_->disks->AddDrive('C', platform::DriveKind::Fixed, 0, 63);
        nt_->disks->AddDrive('E', platform::DriveKind::Fixed, 1, 96390);
        nt_->disks->AddDrive('F', platform::DriveKind::Cdrom);
    }
    void TearDown() override {
        // The engine goes before the disks it was opened on. Both resets do nothing if Open never
        // ran.
        env_.reset();
        nt_.reset();
    }
    // Collects letters disk by disk and partition by partition, so "CE" also fixes the order. Only
    // flagged partitions count; a letter that came from elsewhere is left out.
    std::string LettersOf() {
        std::string letters;
        for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
            for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next)
                if (pi->ulFlags & PI_LETTER_FROM_WINDOWS)
                    letters += pi->DriveLetter;
        return letters;
    }

    std::unique_ptr<NtDouble> nt_;
    std::unique_ptr<disktest::EngineEnv> env_;
};

TEST_F(Letters, BothLinkStylesGiveTheLettersOfTheDriveMap) {
    Open("5.1", "", 0);
    EXPECT_EQ(LettersOf(), "CE");
    EXPECT_TRUE(DiskAt(0)->pFirstPi->ulFlags & PI_WINDOWS);
    // NT 4.0's links name the partitions directly; the same letters come out.
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            // Letter and flag are both cleared, otherwise the second check could pass on what the
            // first scan left behind.
            pi->DriveLetter = kNoDriveLetter;
            pi->ulFlags &= ~PI_LETTER_FROM_WINDOWS;
        }
    jttest::UseMachineProfile(nttest::NtProfile("4.0"));
    // The disk list of the first scan stays; only the version changes, so DriveLetters runs the NT
    // 4.0 way over the same partitions.
    nt_->disks->SetFamily(platform::Family::NT, "4.0");
    EXPECT_EQ(DriveLetters(), 0u);
    EXPECT_EQ(LettersOf(), "CE");
}

class NoLetters : public Letters {
protected:
    void AddDrives() override {
        // Volumes that no partition link names get no letter.
        nt_->disks->AddDrive('C', platform::DriveKind::Fixed, 0, 64);
        // A network drive has no disk or start sector, so it cannot match a partition either.
        nt_->disks->AddDrive('N', platform::DriveKind::Network);
    }
};

TEST_F(NoLetters, WithoutLettersTheScanFailsWith117) {
    DbgCapture capture;
    Open("5.1", "", 117);
    EXPECT_EQ(LettersOf(), "");
    EXPECT_NE(
        DbgCapture::Text().find("\n\nThis is NOT WindowsPe (Windows Pre-install Environment).\n\n"),
        std::string::npos);
    // The 3 is logged for the fixed drive C:. The next test expects 4 for the network drive N:.
    EXPECT_NE(DbgCapture::Text().find("DriveIsLocal: C: 3\n"), std::string::npos);
}

// The drive map is the same as in the test before. Only the profile's windows folder differs, and
// it turns 117 into success although there are still no letters.
TEST_F(NoLetters, AWindowsFolderOnANetworkDriveLetsTheScanSucceed) {
    DbgCapture capture;
    Open("5.1", "windows = N:\\WINNT\n", 0);
    EXPECT_EQ(LettersOf(), "");
    EXPECT_NE(DbgCapture::Text().find("DriveIsLocal: N: 4\n"), std::string::npos);
}

// The key that marks Windows PE, for the life of a scope.
class MiniNtKey {
public:
    // Only the presence of the key matters, so no value is written and the handle is closed at
    // once.
    MiniNtKey() {
        platform::HKEY key = nullptr;
        EXPECT_EQ(platform::Registry().RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kPath,
                                                      platform::KEY_ALL_ACCESS, &key, nullptr),
                  0u);
        platform::Registry().RegCloseKey(key);
    }
    // Runs on every way out of the scope, so the key cannot turn later tests into Windows PE runs.
    ~MiniNtKey() { platform::Registry().RegDeleteKey(platform::HKEY_LOCAL_MACHINE, kPath); }
    // A copy would delete the key while the original still relied on it.
    MiniNtKey(const MiniNtKey&) = delete;
    MiniNtKey& operator=(const MiniNtKey&) = delete;

private:
    static constexpr const char* kPath = "SYSTEM\\CurrentControlSet\\Control\\MiniNT";
};

TEST_F(NoLetters, UnderWindowsPeTheScanSucceeds) {
    DbgCapture capture;
    jttest::UseMachineProfile(nttest::NtProfile("5.1", "admin = yes\n"));
    // The key must exist before Open, because the scan inside Open asks for it. It also has to
    // outlast the new double that Open makes.
    MiniNtKey pe;
    Open("5.1", "admin = yes\n", 0);
    EXPECT_EQ(LettersOf(), "");
    EXPECT_NE(
        DbgCapture::Text().find("\n\nThis is WindowsPe (Windows Pre-install Environment).\n\n"),
        std::string::npos);
}

TEST(NtSystemChecks, WindowsPeIsOnlyAskedOnNt5) {
    {
        NtDouble nt("4.0");
        DbgCapture capture;
        EXPECT_FALSE(ntIsWindowsPE());
        // False alone would not tell a skipped check from a negative one; the empty log does,
        // since the check on 5.0 logs its answer.
        EXPECT_EQ(DbgCapture::Text(), "");
    }
    NtDouble nt("5.0");
    DbgCapture capture;
    EXPECT_FALSE(ntIsWindowsPE());
    EXPECT_EQ(DbgCapture::Text(),
              "\n\nThis is NOT WindowsPe (Windows Pre-install Environment).\n\n");
}

TEST(NtSystemChecks, TheWindowsFolderIsRemoteUnlessOnAFixedOrRemovableDrive) {
    struct Case {
        platform::DriveKind kind;
        bool remote;
    };
    for (Case c :
         {Case{platform::DriveKind::Fixed, false}, Case{platform::DriveKind::Removable, false},
          Case{platform::DriveKind::Network, true}, Case{platform::DriveKind::Cdrom, true},
          Case{platform::DriveKind::Ramdisk, true}}) {
        // A new double for each case, so W: has exactly one drive kind at a time.
        NtDouble nt("5.1", "windows = W:\\WINDOWS\n");
        nt.disks->AddDrive('W', c.kind);
        EXPECT_EQ(ntIsWindowsDirRemote(), c.remote) << static_cast<int>(c.kind);
    }
}

} // namespace
