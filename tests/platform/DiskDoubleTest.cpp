// The scripted double: the faults later tests rely on, and the call log.

#include "platform/DiskDouble.h"

#include "tests/platform/DiskTestSupport.h"

#include <cstring>

using namespace platform;

namespace {

// Puts a DiskDouble in place of the disk API for the length of a test. Tests script faults and
// read the log through d_, and make their requests through api(), as production code would.
class Double : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<DiskDouble>();
        // The raw pointer has to be taken before the move empties owned. It stays valid as long as
        // scoped_ holds the double.
        d_ = owned.get();
        scoped_ = std::make_unique<ScopedDisks>(std::move(owned));
    }
    DiskApi& api() { return Disks(); }

    HANDLE Open(const char* name) {
        HANDLE h = api().CreateFileA(name, 0, 0, OPEN_EXISTING, 0);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
        return h;
    }

    // Sends one sector request to the driver and returns whether it succeeded. With a write code
    // the same request writes from buffer. Just the low half of the sector number is passed on,
    // which is enough for these small disks.
    bool Read(HANDLE h, std::uint32_t drive, std::uint64_t sector, std::uint32_t count,
              void* buffer, std::uint32_t code = JTVXD_CODE_READ) {
        JTVXD_IO io{};
        io.drive = drive;
        io.sectorLow = static_cast<std::uint32_t>(sector);
        io.count = count;
        io.buffer = buffer;
        return api().DeviceIoControl(h, code, &io, sizeof io, nullptr, 0, nullptr);
    }

    // Issues a one-sector BIOS call at cylinder 0, head 0, sector 1, which is linear sector 0.
    // Errors are left in the returned registers for the test to look at: carry in the flags, the
    // status in AH.
    DIOC_REGISTERS Int13(std::uint8_t ah, std::uint8_t unit, void* buffer) {
        HANDLE h = Open("\\\\.\\vwin32");
        DIOC_REGISTERS r;
        r.reg_EAX = std::uintptr_t{ah} << 8 | 1;
        r.reg_EBX = reinterpret_cast<std::uintptr_t>(buffer);
        r.reg_ECX = 1;
        r.reg_EDX = unit;
        // Set on entry, so that success has to clear it.
        r.reg_Flags = CARRY_FLAG;
        EXPECT_TRUE(
            api().DeviceIoControl(h, VWIN32_DIOC_DOS_INT13, &r, sizeof r, &r, sizeof r, nullptr));
        api().CloseHandle(h);
        return r;
    }

    DiskDouble* d_ = nullptr;
    std::unique_ptr<ScopedDisks> scoped_;
};

TEST_F(Double, BadSectorsAndFailingChunksWithTheCallLog) {
    unsigned disk = d_->AddDisk(100000);
    auto data = disktest::Pattern(512, 1);
    d_->WriteSectors(disk, 7, data.data(), 1);
    d_->SetBadSector(disk, 500);
    HANDLE h = Open("\\\\.\\JTVxD.vxd");
    std::vector<std::uint8_t> buf(10000 * 512);
    EXPECT_TRUE(Read(h, 0, 7, 1, buf.data()));
    EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), 512));
    // Sectors 450 to 549 include the bad one at 500, and one bad sector fails the whole request.
    EXPECT_FALSE(Read(h, 0, 450, 100, buf.data()));
    EXPECT_EQ(api().GetLastError(), ERROR_CRC);
    // The second chunk of a run fails, the others work.
    d_->ClearCalls();
    // The 2 counts from this point: the two reads made earlier do not use it up. The fault hits
    // once, so the third read works again.
    d_->FailCall(JTVXD_CODE_READ, 2, ERROR_GEN_FAILURE);
    EXPECT_TRUE(Read(h, 0, 1000, 10000, buf.data()));
    EXPECT_FALSE(Read(h, 0, 11000, 10000, buf.data()));
    EXPECT_EQ(api().GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_TRUE(Read(h, 0, 21000, 5000, buf.data()));
    // The failed read is logged too. An assertion rather than an expectation, because the log is
    // indexed below.
    ASSERT_EQ(d_->Calls().size(), 3u);
    // A new master boot record through the driver reaches the kernel; other sectors do not.
    EXPECT_TRUE(Read(h, 0, 0, 1, buf.data(), JTVXD_CODE_WRITE));
    EXPECT_TRUE(Read(h, 0, 5, 1, buf.data(), JTVXD_CODE_WRITE));
    // Two sectors were written, but just the write to sector 0 counts as a reread of the partition
    // table.
    EXPECT_EQ(d_->RereadCount(disk), 1u);
    EXPECT_EQ(d_->CountCalls(JTVXD_CODE_READ), 3u);
    EXPECT_EQ(d_->Calls()[1].sector, 11000u);
    EXPECT_EQ(d_->Calls()[2].count, 5000u);
    EXPECT_EQ(d_->Calls()[3].code, JTVXD_CODE_WRITE);
    api().CloseHandle(h);

    // The same bad sector fails the NT read.
    d_->SetFamily(Family::NT);
    HANDLE drive = Open("\\\\.\\PhysicalDrive0");
    std::uint32_t done = 0;
    // NT positions are in bytes while the log is in sectors. The read of eight sectors from 496
    // runs to 503 and so covers the bad one.
    api().SetFilePointerEx(drive, 496 * 512, nullptr, FILE_BEGIN);
    EXPECT_FALSE(api().ReadFile(drive, buf.data(), 8 * 512, &done));
    EXPECT_EQ(api().GetLastError(), ERROR_CRC);
    EXPECT_EQ(d_->Calls().back().code, DiskDouble::READ_FILE);
    EXPECT_EQ(d_->Calls().back().sector, 496u);
    api().CloseHandle(drive);
}

TEST_F(Double, AFailedWriteAndAPowerCut) {
    unsigned disk = d_->AddDisk(1000);
    HANDLE h = Open("\\\\.\\JTVxD.vxd");
    auto data = disktest::Pattern(512, 2);
    std::vector<std::uint8_t> back(512);
    auto write = [&](std::uint64_t sector) {
        return Read(h, 0, sector, 1, data.data(), JTVXD_CODE_WRITE);
    };
    // Fail: the second write is refused, the third goes through.
    d_->SetWriteFault(disk, 2, DiskDouble::WriteFault::Fail);
    EXPECT_TRUE(write(10));
    EXPECT_FALSE(write(11));
    EXPECT_TRUE(write(12));
    // The refused write is not counted, so three attempts give 2.
    EXPECT_EQ(d_->WriteCount(disk), 2u);
    d_->ReadSectors(disk, 11, back.data(), 1);
    EXPECT_EQ(back, std::vector<std::uint8_t>(512, 0));
    // Stop: from the second write on, everything is answered done and lost.
    d_->SetWriteFault(disk, 2, DiskDouble::WriteFault::Stop);
    EXPECT_TRUE(write(20));
    EXPECT_TRUE(write(21));
    EXPECT_TRUE(write(22));
    // The earlier 2 plus sector 20. The lost writes reported success but are not counted, so this
    // number tells what reached the disk.
    EXPECT_EQ(d_->WriteCount(disk), 3u);
    d_->ReadSectors(disk, 22, back.data(), 1);
    EXPECT_EQ(back, std::vector<std::uint8_t>(512, 0));
    d_->ReadSectors(disk, 20, back.data(), 1);
    // What was written before the cut is kept.
    EXPECT_EQ(back, data);
    api().CloseHandle(h);
}

TEST_F(Double, OldDriverCdromBeforeDiskAndDriverWord) {
    // The order of these calls fixes the drive numbers 0, 1 and 2 used below.
    d_->AddDisk(1000, {.cdrom = true});
    d_->AddDisk(50000000); // about 24 GB: more than 1024 cylinders
    d_->AddDisk(2880, {.removable = true, .writable = false});
    d_->SetDriverVersion(0x01FFFFFF);
    d_->SetDriverWord(1, 0x1234);
    HANDLE h = Open("\\\\.\\JTVxD.vxd");
    std::uint32_t version = 0;
    ASSERT_TRUE(api().DeviceIoControl(h, JTVXD_CODE_GET_VERSION, &version, 4, nullptr, 0, nullptr));
    EXPECT_EQ(version, 0x01FFFFFFu);

    std::uint32_t flags[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
        JTVXD_DRIVE_INFO info{};
        info.drive = i;
        ASSERT_TRUE(api().DeviceIoControl(h, JTVXD_CODE_DRIVE_FLAGS, &info, sizeof info, nullptr, 0,
                                          nullptr));
        flags[i] = info.value;
    }
    // Whole values are compared, so absent flags count as well: the CD-ROM is removable without
    // having been set up so, and neither it nor the read-only disk is writeable.
    EXPECT_EQ(flags[0], JTVXD_FLAG_CDROM | JTVXD_FLAG_REMOVABLE);
    EXPECT_EQ(flags[1], JTVXD_FLAG_WRITEABLE);
    EXPECT_EQ(flags[2], JTVXD_FLAG_REMOVABLE | JTVXD_FLAG_NOT_SCANNED);
    JTVXD_DRIVE_INFO word{};
    word.drive = 1;
    ASSERT_TRUE(
        api().DeviceIoControl(h, JTVXD_CODE_DRIVER_WORD, &word, sizeof word, nullptr, 0, nullptr));
    EXPECT_EQ(word.value, 0x1234u);

    JTVXD_DRIVE_PARAMS p{};
    p.drive = 1;
    ASSERT_TRUE(
        api().DeviceIoControl(h, JTVXD_CODE_DRIVE_PARAMS, &p, sizeof p, nullptr, 0, nullptr));
    EXPECT_EQ(p.actualSectorsLow, 50000000u);
    // 50000000 / 16065 is 3112 whole cylinders, whereas the apparent geometry stops at 1024.
    EXPECT_EQ(p.actualCylinders, 50000000u / (255 * 63));
    EXPECT_EQ(p.apparentCylinders, 1024u);
    EXPECT_EQ(p.apparentHeads, 255u);
    EXPECT_EQ(p.apparentSectorsPerTrack, 63u);
    p.drive = 3; // the end of the drives
    EXPECT_FALSE(
        api().DeviceIoControl(h, JTVXD_CODE_DRIVE_PARAMS, &p, sizeof p, nullptr, 0, nullptr));
    // The boot selector's request by BIOS drive number has the same answer.
    JTVXD_DRIVE_PARAMS b{};
    // BIOS numbers start at 0x80 and the CD-ROM takes one, so 0x81 is drive 1. The 1024 cylinders
    // below prove it, since the 2880-sector disk could not have them.
    b.drive = 0x81;
    ASSERT_TRUE(
        api().DeviceIoControl(h, JTVXD_CODE_BIOS_DRIVE_PARAMS, &b, sizeof b, nullptr, 0, nullptr));
    EXPECT_EQ(b.apparentCylinders, 1024u);
    api().CloseHandle(h);

    // On NT the CD-ROM is no physical drive: PhysicalDrive0 is missing, 1 is there.
    d_->SetFamily(Family::NT);
    EXPECT_EQ(api().CreateFileA("\\\\.\\PhysicalDrive0", 0, 3, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    api().CloseHandle(Open("\\\\.\\PhysicalDrive1"));
}

TEST_F(Double, NotReadyAndInvalidateAndVolumeInUse) {
    unsigned fixed = d_->AddDisk(100000);
    unsigned zip = d_->AddDisk(196608, {.removable = true, .notReady = true});
    d_->AddDrive('C', DriveKind::Fixed, fixed, 63);
    d_->SetFamily(Family::NT);
    // A drive that is not ready can still be opened; the error comes with the first geometry
    // request.
    HANDLE h = Open("\\\\.\\PhysicalDrive1");
    DISK_GEOMETRY g{};
    EXPECT_FALSE(
        api().DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, nullptr));
    EXPECT_EQ(api().GetLastError(), ERROR_NOT_READY);
    api().CloseHandle(h);
    d_->SetNotReady(zip, false);
    h = Open("\\\\.\\PhysicalDrive1");
    ASSERT_TRUE(
        api().DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, nullptr));
    EXPECT_EQ(g.MediaType, MEDIA_REMOVABLE);
    api().CloseHandle(h);

    h = Open("\\\\.\\PhysicalDrive0");
    // This call returns its status directly, so there is no last error to look up.
    EXPECT_EQ(api().ZwDeviceIoControlFile(h, IOCTL_DISK_INVALIDATE_PARTITION_TABLE, nullptr, 0,
                                          nullptr, 0, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(d_->RereadCount(fixed), 1u);
    api().CloseHandle(h);

    // The volume is named by its disk and start sector, which must match those given to AddDrive.
    // Opening it still works while it is in use, and the lock is what fails. Once released, the
    // same handle can take the lock.
    d_->SetVolumeInUse(fixed, 63, true);
    HANDLE v = Open("\\\\.\\C:");
    EXPECT_FALSE(api().DeviceIoControl(v, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(api().GetLastError(), ERROR_ACCESS_DENIED);
    d_->SetVolumeInUse(fixed, 63, false);
    EXPECT_TRUE(api().DeviceIoControl(v, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr));
    api().CloseHandle(v);
}

TEST_F(Double, WriteProtectedFloppyAndScriptedBiosStatus) {
    d_->SetFloppy(0, 2880, /*writeProtected=*/true);
    d_->SetFloppy(1);
    std::vector<std::uint8_t> sector(512, 0xAB);
    auto r = Int13(0x03, 0, sector.data());
    EXPECT_EQ(r.reg_Flags & CARRY_FLAG, CARRY_FLAG);
    // The BIOS status is in AH, bits 8 to 15 of EAX.
    EXPECT_EQ((r.reg_EAX >> 8) & 0xFF, BIOS_WRITE_PROTECTED);
    r = Int13(0x03, 1, sector.data());
    EXPECT_EQ(r.reg_Flags & CARRY_FLAG, 0u);
    std::vector<std::uint8_t> back(512);
    d_->ReadFloppy(1, 0, back.data(), 1);
    EXPECT_EQ(back, sector);
    // Overrides the result for a floppy that accepted the same write a moment ago.
    d_->SetInt13Status(BIOS_NOT_READY);
    r = Int13(0x03, 1, sector.data());
    EXPECT_EQ((r.reg_EAX >> 8) & 0xFF, BIOS_NOT_READY);
    // Refused calls are logged like the one that worked, so the count is 3.
    EXPECT_EQ(d_->CountCalls(VWIN32_DIOC_DOS_INT13), 3u);
    EXPECT_EQ(d_->Calls().back().function, 0x03u);
    EXPECT_EQ(d_->Calls().back().drive, 1u);
}

} // namespace
