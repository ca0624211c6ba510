// The NT disk requests and device names over the disk double and the emulated ntdll: the
// run-time loaders and their failures, geometry, layout, partition information, the symbolic
// links of both styles and the small drive-letter tests.

#include "engine/nt/NtDiskRequests.h"

#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "tests/engine/DbgCapture.h"
#include "tests/engine/nt/NtMbr.h"
#include "tests/engine/nt/NtTestEnv.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

using nttest::Entry;
using nttest::Mbr;
using nttest::NtDouble;

// Runs the ntdll-backed disk requests against emulated disks and an emulated ntdll, checking
// return codes, filled buffers and the exact debug text. An NtDouble holds both emulations, so a
// test builds it before adding disks or calling the engine, and injects failures through it. The
// Requests fixture adds one two-partition disk and an open drive handle, while LinkStyles repeats
// its letter lookups under several NT versions. Debug text is read through DbgCapture, which has
// to be alive before the call whose output is checked.
TEST(NtLoaders, FindTheirRoutinesOnceAndReleaseTheLibrary) {
    NtDouble nt;
    EXPECT_EQ(ntImportDeviceControl(), 0u);
    EXPECT_EQ(ntImportDeviceControl(), 0u);
    EXPECT_EQ(ntImportNameRoutines(), 0u);
    EXPECT_EQ(ntImportNameRoutines(), 0u);
    // One load per loader, each reference given back.
    EXPECT_EQ(nt.ntdll->Loads(), 2);
    EXPECT_EQ(nt.ntdll->Frees(), 2);
    EXPECT_EQ(nt.ntdll->References(), 0);
}

TEST(NtLoaders, EachFailingStepGivesItsLineAndFour) {
    // One row is one failing step: what to break, which loader to run and the exact line it must
    // write. Both loaders return 4 whatever the step, so only the line tells the failures apart.
    struct Case {
        const char* proc; // null: a step before the lookups
        // Tells the two rows with a null proc apart: true breaks GetSystemDirectory, false breaks
        // LoadLibrary.
        bool systemDirectory;
        std::uint32_t error;
        // Picks the loader: true runs ntImportNameRoutines, false runs ntImportDeviceControl.
        bool names;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, true, 8, false, "\nImportRoutinesFromNtdll: GetSystemDirectory error 8"},
        {nullptr, false, 126, true, "\nImportRoutinesFromNtdll: LoadLibrary error 126"},
        {"ZwDeviceIoControlFile", false, 127, false,
         "\nImportRoutinesFromNtdll: GetProcAddress(ZwDeviceIoControlFile) error 127"},
        {"RtlInitAnsiString", false, 127, true,
         "\nImportRoutinesFromNtdll: GetProcAddress(RtlInitAnsiString) error 127"},
        {"RtlAnsiStringToUnicodeString", false, 127, true,
         "\nImportRoutinesFromNtdll: GetProcAddress(RtlAnsiStringToUnicodeString) error 127"},
        {"RtlUnicodeStringToAnsiString", false, 127, true,
         "\nImportRoutinesFromNtdll: GetProcAddress(RtlUnicodeStringToAnsiString) error 127"},
        {"RtlFreeUnicodeString", false, 127, true,
         "\nImportRoutinesFromNtdll: GetProcAddress(RtlFreeUnicodeString) error 127"},
        {"ZwOpenSymbolicLinkObject", false, 127, true,
         "\nImportRoutinesFromNtdll: GetProcAddress(ZwOpenSymbolicLinkObject) error 127"},
        {"ZwQuerySymbolicLinkObject", false, 127, true,
         "\nImportRoutinesFromNtdll: GetProcAddress(ZwQuerySymbolicLinkObject) error 127"},
        {"ZwClose", false, 127, true,
         "\nImportRoutinesFromNtdll: GetProcAddress(ZwClose) error 127"},
    };
    for (const Case& c : cases) {
        // A new double for each row keeps one row's injected failure and reference count out of
        // the next.
        NtDouble nt;
        if (c.systemDirectory)
            nt.ntdll->FailSystemDirectory(c.error);
        else if (c.proc == nullptr)
            nt.ntdll->FailLoadLibrary(c.error);
        else
            nt.ntdll->FailProc(c.proc, c.error);
        DbgCapture capture;
        EXPECT_EQ(c.names ? ntImportNameRoutines() : ntImportDeviceControl(), 4u) << c.line;
        EXPECT_EQ(DbgCapture::Text(), c.line);
        // A lookup can fail after the library is already loaded, so the failure path has to give
        // that reference back as well.
        EXPECT_EQ(nt.ntdll->References(), 0) << c.line;
        // The requests that need the routines fail the same way, and the loader tries again.
        std::uint8_t info[32];
        // Only the device control rows apply here, because the partition request depends on that
        // loader. The buffer holds a full 32-byte record, and the null handle plays no part since
        // the routine is never found.
        if (!c.names) {
            EXPECT_EQ(ntGetPartitionInfo(nullptr, info, sizeof info), 4u);
        }
    }
}

TEST(NtLoaders, NtdllIsNotThereOnWindows9x) {
    NtDouble nt;
    // The profile is switched after the double is built, so the 9x family is what the loader sees.
    // The result is the same 4 and error 126 as a failed LoadLibrary on NT.
    jttest::UseMachineProfile("[machine]\nfamily = 9x\n");
    DbgCapture capture;
    EXPECT_EQ(ntImportDeviceControl(), 4u);
    EXPECT_EQ(DbgCapture::Text(), "\nImportRoutinesFromNtdll: LoadLibrary error 126");
}

// One disk of 204800 sectors with two partitions that fill it: the first covers 63 to 102462, the
// second starts at 102463 and ends at the disk's end (102463 + 102337 = 204800). C: and D: start
// on exactly those sectors, so a letter can be matched to its partition by start sector.
class Requests : public ::testing::Test {
protected:
    void SetUp() override {
        disk_ = nt_.disks->AddDisk(204800);
        nt_.disks->WriteSectors(disk_, 0, Mbr({{0x06, 63, 102400}, {0x07, 102463, 102337}}).data(),
                                1);
        nt_.disks->AddDrive('C', platform::DriveKind::Fixed, disk_, 63);
        nt_.disks->AddDrive('D', platform::DriveKind::Fixed, disk_, 102463);
        drive_ = platform::Disks().CreateFileA(
            "\\\\.\\PhysicalDrive0", platform::GENERIC_READ | platform::GENERIC_WRITE,
            platform::FILE_SHARE_WRITE, platform::OPEN_EXISTING, 0);
        // A fatal failure here skips the test body, so no request runs on an invalid handle.
        ASSERT_NE(drive_, platform::INVALID_HANDLE_VALUE);
    }
    // Runs before the members are destroyed, so the handle is closed while the emulated disks
    // still exist.
    void TearDown() override { platform::Disks().CloseHandle(drive_); }

    NtDouble nt_;
    unsigned disk_ = 0;
    platform::HANDLE drive_ = platform::INVALID_HANDLE_VALUE;
};

// DISK_GEOMETRY takes 24 bytes: an 8-byte cylinder count and four 4-byte fields. A buffer of 23 is
// refused with 4 before any request reaches the disk, which the zero call count proves.
TEST_F(Requests, GeometryNeedsTwentyFourBytes) {
    std::uint8_t buffer[24] = {};
    nt_.disks->ClearCalls();
    EXPECT_EQ(ntGetDriveGeometry(drive_, buffer, 23), 4u);
    EXPECT_EQ(nt_.disks->CountCalls(platform::IOCTL_DISK_GET_DRIVE_GEOMETRY), 0u);
    ASSERT_EQ(ntGetDriveGeometry(drive_, buffer, 24), 0u);
    platform::DISK_GEOMETRY g{};
    std::memcpy(&g, buffer, sizeof g);
    EXPECT_EQ(g.MediaType, platform::MEDIA_FIXED);
    EXPECT_EQ(g.BytesPerSector, 512u);
    EXPECT_EQ(g.TracksPerCylinder, 255u);
    // A failed request answers the Win32 error itself.
    nt_.disks->FailCall(platform::IOCTL_DISK_GET_DRIVE_GEOMETRY, 1, platform::ERROR_NOT_READY);
    // ERROR_NOT_READY is 21, passed on unchanged, so a caller can tell it from the 4 given for a
    // short buffer.
    EXPECT_EQ(ntGetDriveGeometry(drive_, buffer, 24), 21u);
}

// The request allocates the layout and the caller frees it with delete[]. Its length is an 8-byte
// header plus 32 bytes for each record.
TEST_F(Requests, LayoutIsCopiedAtItsLengthAndRefreshedFirstOnNt5) {
    std::uint8_t* layout = nullptr;
    std::uint32_t length = 0;
    nt_.disks->ClearCalls();
    ASSERT_EQ(ntGetDriveLayout(drive_, &layout, &length), 0u);
    ASSERT_NE(layout, nullptr);
    // The table has four slots and all are returned, though just two are in use: 8 + 4 * 32 = 136
    // bytes.
    EXPECT_EQ(length, 8u + 4 * 32);
    std::uint32_t count = 0;
    std::memcpy(&count, layout, 4);
    EXPECT_EQ(count, 4u);
    platform::PARTITION_INFORMATION second{};
    // Record 1 begins after the header and record 0, at byte 40. It is copied out because the
    // layout is a plain byte array.
    std::memcpy(&second, layout + 8 + 32, sizeof second);
    EXPECT_EQ(second.StartingOffset, 102463ll * 512);
    EXPECT_EQ(second.PartitionType, 0x07);
    delete[] layout;
    // One refresh per layout request, and the disk really reread its table once because of it.
    EXPECT_EQ(nt_.disks->CountCalls(platform::IOCTL_DISK_INVALIDATE_PARTITION_TABLE), 1u);
    EXPECT_EQ(nt_.disks->RereadCount(disk_), 1u);
}

// The counterpart of the NT 5 test: the layout still arrives, but no invalidate request is sent.
// The handle is opened with no access rights, which is enough for this query.
TEST(NtRequests, LayoutOnNt4SendsNoRefresh) {
    NtDouble nt("4.0");
    unsigned d = nt.disks->AddDisk(204800);
    nt.disks->WriteSectors(d, 0, Mbr({{0x06, 63, 102400}}).data(), 1);
    platform::HANDLE h =
        platform::Disks().CreateFileA("\\\\.\\PhysicalDrive0", 0, 3, platform::OPEN_EXISTING, 0);
    std::uint8_t* layout = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(ntGetDriveLayout(h, &layout, &length), 0u);
    delete[] layout;
    EXPECT_EQ(nt.disks->CountCalls(platform::IOCTL_DISK_INVALIDATE_PARTITION_TABLE), 0u);
    platform::Disks().CloseHandle(h);
}

// Three calls write into one capture, and the joined text is compared with the stored file byte
// for byte.
TEST(NtRequests, ShowDriveLayoutWritesTheGoldenText) {
    std::vector<std::uint8_t> layout(8 + 3 * 32, 0);
    const std::uint32_t header[2] = {3, 0x1234ABCD};
    std::memcpy(layout.data(), header, 8);
    platform::PARTITION_INFORMATION e[3] = {};
    e[0] = {63ll * 512, 102400ll * 512, 63, 1, 0x06, 0x80, 1, 0};
    e[1] = {102463ll * 512, 102337ll * 512, 102463, 2, 0x07, 0, 1, 0};
    e[2] = {0, 0, 0, 3, 0x00, 0, 0, 0}; // not recognized: its number shows as 0
    std::memcpy(layout.data() + 8, e, sizeof e);
    DbgCapture capture;
    ntShowDriveLayout(layout.data(), static_cast<std::uint32_t>(layout.size()));
    // A count beyond the returned length shows only the records that are there.
    layout[0] = 200;
    // Only the lowest byte of the little-endian count was changed, so it now claims 200 records
    // while the 104 bytes hold (104 - 8) / 32 = 3.
    ntShowDriveLayout(layout.data(), static_cast<std::uint32_t>(layout.size()));
    ntShowDriveLayout(nullptr, 0);
    const std::string golden = std::string(JT_NT_GOLDEN) + "/drive_layout.txt";
    // With this variable set the file is rewritten before it is read back, so such a run compares
    // the text with itself. Check the changed file by eye before keeping it.
    if (std::getenv("JT_UPDATE_GOLDEN"))
        std::ofstream(golden, std::ios::binary) << DbgCapture::Text();
    // Binary mode on both sides prevents newline translation, which would break the exact
    // comparison.
    std::ifstream in(golden, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(DbgCapture::Text(), want.str());
}

// A fixed drive gives its partition record. Any other drive type is turned away with 986 and two
// debug lines: the type found, then the reason.
TEST_F(Requests, PartitionInformationFromALetter) {
    platform::PARTITION_INFORMATION info{};
    ASSERT_EQ(ntGetPartitionInfoFromDL('D', &info, sizeof info), 0u);
    EXPECT_EQ(info.StartingOffset, 102463ll * 512);
    nt_.disks->AddDrive('R', platform::DriveKind::Removable);
    nt_.disks->AddDrive('N', platform::DriveKind::Network);
    nt_.disks->AddDrive('E', platform::DriveKind::Cdrom);
    struct Case {
        char letter;
        const char* line;
    };
    // Q: is never added, so it stands for a letter with no drive behind it.
    for (Case c : {Case{'R', "\nGetDriveType(R:\\) == DRIVE_REMOVABLE   "},
                   Case{'N', "\nGetDriveType(N:\\) == DRIVE_REMOTE      "},
                   Case{'E', "\nGetDriveType(E:\\) == DRIVE_CDROM       "},
                   Case{'Q', "\nGetDriveType(Q:\\) == DRIVE_NO_ROOT_DIR "}}) {
        DbgCapture capture;
        EXPECT_EQ(ntGetPartitionInfoFromDL(c.letter, &info, sizeof info), 986u) << c.letter;
        EXPECT_NE(DbgCapture::Text().find(c.line), std::string::npos) << DbgCapture::Text();
        EXPECT_NE(DbgCapture::Text().find("\n Can't get partition info unless the drive is fixed."),
                  std::string::npos);
        std::uint8_t disk = 0;
        std::uint32_t start = 0;
        // This call takes the letter as a number counted from A = 1, so 'E' (69) becomes 5. It
        // reports these same drives with 117, not 986.
        EXPECT_EQ(ntDriveLetterToDisk(static_cast<std::uint32_t>(c.letter - 64), &disk, &start),
                  117u);
    }
}

// C: exists in the fixture, so each refusal comes from the target string alone: 510 bytes of room,
// a null pointer, or a string that already has a length.
TEST_F(Requests, ATargetOfFiveHundredTenBytesIsRefused) {
    char16_t buffer[255] = {};
    platform::UNICODE_STRING target{0, 510, buffer};
    DbgCapture capture;
    EXPECT_EQ(ntResolveSymbolicLink("\\??\\C:", &target), 1u);
    EXPECT_EQ(DbgCapture::Text(), "\n Invalid unicode string.");
    EXPECT_EQ(ntResolveSymbolicLink("\\??\\C:", nullptr), 1u);
    char16_t room[256] = {};
    platform::UNICODE_STRING used{2, 512, room};
    EXPECT_EQ(ntResolveSymbolicLink("\\??\\C:", &used), 1u);
}

// Both link styles give the partition link, and from it the disk and start sector.
class LinkStyles : public ::testing::TestWithParam<const char*> {};

// Thirteen disks give a two-digit disk number, so G: on disk 12 shows that the whole number is
// read from the name and not just its first digit.
TEST_P(LinkStyles, LettersResolveToTheirPartitionLink) {
    NtDouble nt(GetParam());
    for (unsigned d = 0; d < 13; ++d) {
        nt.disks->AddDisk(20480);
        nt.disks->WriteSectors(d, 0, Mbr({{0x06, 63, 10000}, {0x06, 10063, 10000}}).data(), 1);
    }
    nt.disks->AddDrive('C', platform::DriveKind::Fixed, 0, 63);
    nt.disks->AddDrive('G', platform::DriveKind::Fixed, 12, 10063);
    // A letter whose volume no partition link names (a dynamic volume).
    nt.disks->AddDrive('V', platform::DriveKind::Fixed, 5, 777);
    char name[1024] = {};
    ASSERT_EQ(ntGetPhysicalDeviceName('C', name), 0u);
    EXPECT_STREQ(name, "\\Device\\Harddisk0\\Partition1");
    ASSERT_EQ(ntGetPhysicalDeviceName('G', name), 0u);
    EXPECT_STREQ(name, "\\Device\\Harddisk12\\Partition2");
    std::uint8_t disk = 0;
    std::uint32_t start = 0;
    // Letter number 7 is G, 3 is C and 22 is V, counting from A = 1.
    ASSERT_EQ(ntDriveLetterToDisk(7, &disk, &start), 0u);
    EXPECT_EQ(disk, 12u);
    EXPECT_EQ(start, 10063u);
    std::uint32_t disk32 = 0;
    ASSERT_EQ(GetDriveAndSector(3, &disk32, &start), 0u);
    EXPECT_EQ(disk32, 0u);
    EXPECT_EQ(start, 63u);
    ASSERT_EQ(ntGetPhysicalDeviceName('V', name), 0u);
    // Finding the text at position 0 is a prefix test; the volume's number is left open.
    EXPECT_EQ(std::string(name).rfind("\\Device\\HostVolume", 0), 0u) << name;
    // The call succeeds although no disk was found, so callers must check for 0xFF as well as the
    // return value.
    ASSERT_EQ(ntDriveLetterToDisk(22, &disk, &start), 0u);
    EXPECT_EQ(disk, 0xFFu);
}

INSTANTIATE_TEST_SUITE_P(NtVersions, LinkStyles, ::testing::Values("4.0", "5.0", "5.1"));

// Disks 0 to 32 exist and K: (letter number 11) lies on the last one. The start sector 63 is still
// filled in when the disk number comes back as 0xFF.
TEST(NtDeviceNames, DiskNumbersOutsideTheScanMatchNoDisk) {
    // The disk number is read from the device name; a name without one, or one the scan never
    // reaches, gives 0xFF.
    NtDouble nt;
    for (unsigned d = 0; d < 33; ++d)
        nt.disks->AddDisk(2048);
    nt.disks->WriteSectors(32, 0, Mbr({{0x06, 63, 1000}}).data(), 1);
    nt.disks->AddDrive('K', platform::DriveKind::Fixed, 32, 63);
    std::uint8_t disk = 0;
    std::uint32_t start = 0;
    ASSERT_EQ(ntDriveLetterToDisk(11, &disk, &start), 0u);
    EXPECT_EQ(disk, 0xFFu);
    EXPECT_EQ(start, 63u);
}

// No letter and a null record both count as not mounted, without an error. Local means fixed or
// removable here; network, CD-ROM and absent drives are not.
TEST_F(Requests, MountedLettersAndLocalDrives) {
    PARTITION_INFO pi{};
    pi.DriveLetter = kNoDriveLetter;
    EXPECT_EQ(ntQueryIsMounted(&pi), 0u);
    EXPECT_EQ(ntQueryIsMounted(nullptr), 0u);
    pi.DriveLetter = 'C';
    EXPECT_EQ(ntQueryIsMounted(&pi), 1u);
    pi.DriveLetter = 'T';
    DbgCapture capture;
    EXPECT_EQ(ntQueryIsMounted(&pi), 0u);
    EXPECT_EQ(DbgCapture::Text(),
              "\nntQueryIsMounted: QueryDosDevice failed. Drive T: is not mounted");
    nt_.disks->AddDrive('R', platform::DriveKind::Removable);
    nt_.disks->AddDrive('N', platform::DriveKind::Network);
    nt_.disks->AddDrive('E', platform::DriveKind::Cdrom);
    EXPECT_TRUE(DriveIsLocal('C'));
    EXPECT_TRUE(DriveIsLocal('R'));
    EXPECT_FALSE(DriveIsLocal('N'));
    EXPECT_FALSE(DriveIsLocal('E'));
    EXPECT_FALSE(DriveIsLocal('Q'));
}

TEST(NtDeviceNames, MountStateAfterAResize) {
    PARTITION_INFO pi{};
    std::uint8_t boot[512] = {};
    // Seven is a value neither outcome writes, so finding it later shows that the flag was left
    // untouched.
    std::uint32_t flag = 7;
    EXPECT_EQ(ntGetMountState(nullptr, boot, &flag, false), 4u);
    EXPECT_EQ(ntGetMountState(&pi, nullptr, &flag, false), 4u);
    EXPECT_EQ(ntGetMountState(&pi, boot, nullptr, false), 4u);
    pi.DriveLetter = kNoDriveLetter;
    EXPECT_EQ(ntGetMountState(&pi, boot, &flag, false), 0u);
    EXPECT_EQ(flag, 7u);
    pi.DriveLetter = 'D';
    // With a letter set, the resize notice raises the flag to 1. Once PI_LETTER_FROM_WINDOWS is
    // added, ntGetMountState clears it to 0 for the same record.
    EXPECT_EQ(NotifyPartitionSize(&pi, boot, &flag, true), 0u);
    EXPECT_EQ(flag, 1u);
    pi.ulFlags |= PI_LETTER_FROM_WINDOWS;
    EXPECT_EQ(ntGetMountState(&pi, boot, &flag, true), 0u);
    EXPECT_EQ(flag, 0u);
}

} // namespace
