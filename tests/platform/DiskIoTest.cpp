// Sector reads and writes through the driver, INT 13h and the NT drive handles, checked with
// dd and cmp on image files.

#include "tests/platform/DiskTestSupport.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace platform;
using disktest::CmpAt;
using disktest::DdRead;
using disktest::MakeImage;
using disktest::Pattern;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Builds a patterned image and a profile around it for either Windows family, so results can be
// compared with the file itself. A second setup in the same test replaces the first.
class DiskIo : public disktest::HostDisks {
protected:
    std::string image_;

    // The extra text follows the path directly, so its keys belong to the [disk0] section.
    void Setup9x(std::uint64_t bytes, const std::string& extra = "") {
        image_ = MakeImage(dir_, "disk.img", bytes);
        // The pattern covers at most the first 4 MiB, or 8192 sectors, and is cut to the size of
        // smaller images. Tests that compare reads should stay inside it, since the rest holds
        // zeros and would not reveal a read from the wrong place.
        disktest::WriteAt(image_, 0, Pattern(bytes > 4 * kMiB ? 4 * kMiB : bytes, 7));
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + image_ + "\n" + extra);
    }
    void SetupNt(std::uint64_t bytes, const std::string& extra = "") {
        image_ = MakeImage(dir_, "disk.img", bytes);
        disktest::WriteAt(image_, 0, Pattern(4 * kMiB, 9));
        Use("[machine]\nfamily = nt\n[disk0]\npath = " + image_ + "\n" + extra);
    }

    // Sends one request on a handle of its own, with the sector number split into two 32-bit
    // halves. Callers read GetLastError after this returns, so closing the handle must leave the
    // error of the request in place.
    bool Driver(std::uint32_t code, std::uint32_t drive, std::uint64_t sector, std::uint32_t count,
                void* buffer) {
        HANDLE h =
            disks().CreateFileA("\\\\.\\JTVxD.vxd", 0, 0, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        JTVXD_IO io{};
        io.drive = drive;
        io.sectorLow = static_cast<std::uint32_t>(sector);
        io.sectorHigh = static_cast<std::uint32_t>(sector >> 32);
        io.count = count;
        io.buffer = buffer;
        bool ok = disks().DeviceIoControl(h, code, &io, sizeof io, nullptr, 0, nullptr);
        disks().CloseHandle(h);
        return ok;
    }
};

TEST_F(DiskIo, DriverReadsAndWritesAgreeWithDd) {
    Setup9x(8 * kMiB);
    // By drive index (engine) and by BIOS drive number (boot selector).
    for (auto [code, drive] : {std::pair{JTVXD_CODE_READ, 0u}, {JTVXD_CODE_BIOS_READ, 0x80u}}) {
        std::vector<std::uint8_t> got(300 * 512);
        ASSERT_TRUE(Driver(code, drive, 1000, 300, got.data()));
        EXPECT_EQ(got, DdRead(image_, 1000, 300));
    }
    auto data = Pattern(20 * 512, 3);
    // Written through the driver but checked in the image file, so a mistake shared by the
    // driver's reads and writes cannot hide.
    ASSERT_TRUE(Driver(JTVXD_CODE_WRITE, 0, 5000, 20, data.data()));
    EXPECT_TRUE(CmpAt(image_, 5000, data));
    auto data2 = Pattern(512, 4);
    ASSERT_TRUE(Driver(JTVXD_CODE_BIOS_WRITE, 0x80, 0, 1, data2.data()));
    EXPECT_TRUE(CmpAt(image_, 0, data2));
    EXPECT_EQ(std::filesystem::file_size(image_), 8 * kMiB);
}

TEST_F(DiskIo, DriverRefusesBadRequests) {
    Setup9x(kMiB);
    // Large enough for the oversized request in the table, so that it would not overrun the buffer
    // if it were let through.
    std::vector<std::uint8_t> buf(10001 * 512);
    // The image has 2048 sectors, 0 to 2047. Two sectors from 2047 end one past it. Sector 1 << 32
    // has a low half of zero, so a driver that ignored the high half would read sector 0 and
    // succeed.
    struct Case {
        std::uint32_t code, drive;
        std::uint64_t sector;
        std::uint32_t count;
        std::uint32_t error;
    } cases[] = {
        {JTVXD_CODE_READ, 0, 0, 10001, ERROR_INVALID_PARAMETER}, // above one chunk
        {JTVXD_CODE_READ, 0, 0, 0, ERROR_INVALID_PARAMETER},
        {JTVXD_CODE_READ, 0, 2047, 2, ERROR_SECTOR_NOT_FOUND},  // crosses the end
        {JTVXD_CODE_WRITE, 0, 2048, 1, ERROR_SECTOR_NOT_FOUND}, // never grows the image
        {JTVXD_CODE_READ, 0, 1ull << 32, 1, ERROR_SECTOR_NOT_FOUND},
        {JTVXD_CODE_READ, 1, 0, 1, ERROR_INVALID_PARAMETER}, // no such drive
        {JTVXD_CODE_BIOS_READ, 0x00, 0, 1, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " sector " + std::to_string(c.sector));
        EXPECT_FALSE(Driver(c.code, c.drive, c.sector, c.count, buf.data()));
        EXPECT_EQ(disks().GetLastError(), c.error);
    }
    // 2038 + 10 is exactly 2048, which shows that the limit itself is allowed.
    ASSERT_TRUE(Driver(JTVXD_CODE_READ, 0, 2038, 10, buf.data())); // up to the last sector
    EXPECT_EQ(std::filesystem::file_size(image_), kMiB);
}

TEST_F(DiskIo, ReadOnlyDiskRefusesWritesAndStaysUnchanged) {
    Setup9x(kMiB, "writable = no\n");
    // The whole image is kept for comparison, so a stray write to some other sector would show as
    // well.
    auto before = disktest::ReadBytes(image_);
    auto data = Pattern(512, 5);
    EXPECT_FALSE(Driver(JTVXD_CODE_WRITE, 0, 10, 1, data.data()));
    EXPECT_EQ(disks().GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_EQ(disktest::ReadBytes(image_), before);

    HANDLE h = disks().CreateFileA("\\\\.\\JTVxD.vxd", 0, 0, OPEN_EXISTING, 0);
    JTVXD_DRIVE_INFO info{};
    ASSERT_TRUE(disks().DeviceIoControl(h, JTVXD_CODE_DRIVE_FLAGS, &info, sizeof info, nullptr, 0,
                                        nullptr));
    // The driver also has to announce the restriction, so that a caller can know of it before
    // trying to write.
    EXPECT_EQ(info.value & JTVXD_FLAG_WRITEABLE, 0u);
    disks().CloseHandle(h);
}

TEST_F(DiskIo, Int13ReadsAndWritesHardDiskByChs) {
    // The geometry is fixed by the profile because the sector number worked out below depends on
    // it.
    Setup9x(8 * kMiB, "heads = 16\nsectors = 32\n");
    HANDLE h = disks().CreateFileA("\\\\.\\vwin32", 0, 0, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Cylinder 2, head 3, sector 5 = (2 * 16 + 3) * 32 + 4.
    std::uint64_t lba = (2 * 16 + 3) * 32 + 4;
    std::vector<std::uint8_t> got(3 * 512);
    DIOC_REGISTERS r;
    // AH is 2 for read and AL is 3 sectors. Next, CH holds the cylinder and CL the sector, then DH
    // the head and DL the unit, 0x80 being the first hard disk.
    r.reg_EAX = 0x0203;
    r.reg_ECX = 2 << 8 | 5;
    r.reg_EDX = 3 << 8 | 0x80;
    r.reg_EBX = reinterpret_cast<std::uintptr_t>(got.data());
    r.reg_Flags = CARRY_FLAG;
    ASSERT_TRUE(
        disks().DeviceIoControl(h, VWIN32_DIOC_DOS_INT13, &r, sizeof r, &r, sizeof r, nullptr));
    EXPECT_EQ(r.reg_Flags & CARRY_FLAG, 0u);
    EXPECT_EQ(got, DdRead(image_, lba, 3));
    disks().CloseHandle(h);
}

TEST_F(DiskIo, NtReadsAndWritesAtOffsetsBeyond4GiB) {
    SetupNt(6 * 1024 * kMiB); // sparse
    HANDLE h = disks().CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // This is sector 8400953. Its byte offset needs more than 32 bits, so a position cut to 32
    // bits would land at sector 12345 and the comparison would fail.
    std::uint64_t sector = (4ull * 1024 * kMiB + 12345 * 512) / 512;
    auto data = Pattern(64 * 512, 11);
    std::int64_t pos = 0;
    ASSERT_TRUE(
        disks().SetFilePointerEx(h, static_cast<std::int64_t>(sector * 512), &pos, FILE_BEGIN));
    // The new position must come back in full, not just its low half.
    EXPECT_EQ(pos, static_cast<std::int64_t>(sector * 512));
    std::uint32_t done = 0;
    ASSERT_TRUE(disks().WriteFile(h, data.data(), static_cast<std::uint32_t>(data.size()), &done));
    EXPECT_EQ(done, data.size());
    EXPECT_TRUE(CmpAt(image_, sector, data));

    std::vector<std::uint8_t> got(100 * 512);
    ASSERT_TRUE(disks().SetFilePointerEx(h, 2000 * 512, nullptr, FILE_BEGIN));
    ASSERT_TRUE(disks().ReadFile(h, got.data(), static_cast<std::uint32_t>(got.size()), &done));
    EXPECT_EQ(done, got.size());
    EXPECT_EQ(got, DdRead(image_, 2000, 100));

    // Partial sectors are refused; at the end a read moves nothing; a read across it stops there.
    EXPECT_FALSE(disks().ReadFile(h, got.data(), 100, &done));
    EXPECT_EQ(disks().GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(disks().SetFilePointerEx(h, 0, nullptr, FILE_END));
    ASSERT_TRUE(disks().ReadFile(h, got.data(), 512, &done));
    // Reading at the end succeeds with a count of zero, so callers have to check the count and not
    // just the result.
    EXPECT_EQ(done, 0u);
    // Moves to the last sector. The write of two sectors that follows succeeds but stores one, and
    // the image must not grow.
    ASSERT_TRUE(disks().SetFilePointerEx(h, -512, nullptr, FILE_END));
    ASSERT_TRUE(disks().WriteFile(h, data.data(), 2 * 512, &done));
    EXPECT_EQ(done, 512u);
    EXPECT_EQ(std::filesystem::file_size(image_), 6 * 1024 * kMiB);
    disks().CloseHandle(h);
}

TEST_F(DiskIo, FamilyDecidesWhichDevicesExist) {
    Setup9x(kMiB);
    EXPECT_EQ(disks().CreateFileA("\\\\.\\PhysicalDrive0", 0, 0, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    SetupNt(kMiB);
    EXPECT_EQ(disks().CreateFileA("\\\\.\\vwin32", 0, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(disks().CreateFileA("\\\\.\\JTVxD.vxd", 0, 0, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(disks().CreateFileA("\\\\.\\PhysicalDrive1", 0, 0, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    // Belongs to the open just above: a missing drive gives file not found.
    EXPECT_EQ(disks().GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DiskIo, BlockDeviceIsNeverOpenedUnderTest) {
    // A device node of our own (loop device numbers); opening it would reach a real device.
    std::string node = dir_ + "/blk";
    // Creating a device node needs privileges, and without them the test fails here.
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    for (const char* family : {"9x", "nt"}) {
        Use(std::string("[machine]\nfamily = ") + family + "\n[disk0]\npath = " + node +
            "\nwritable = yes\n[floppy0]\npath = " + node + "\n");
        // The two families refuse at different points. On 9x the driver opens and the request for
        // the drive is denied; on NT the open of the drive itself is denied.
        if (family[0] == '9') {
            HANDLE h = disks().CreateFileA("\\\\.\\JTVxD.vxd", 0, 0, OPEN_EXISTING, 0);
            JTVXD_DRIVE_PARAMS p{};
            EXPECT_FALSE(disks().DeviceIoControl(h, JTVXD_CODE_DRIVE_PARAMS, &p, sizeof p, nullptr,
                                                 0, nullptr));
            EXPECT_EQ(disks().GetLastError(), ERROR_ACCESS_DENIED);
            disks().CloseHandle(h);
        } else {
            EXPECT_EQ(disks().CreateFileA("\\\\.\\PhysicalDrive0", 0, 0, OPEN_EXISTING, 0),
                      INVALID_HANDLE_VALUE);
            EXPECT_EQ(disks().GetLastError(), ERROR_ACCESS_DENIED);
        }
    }
    int err = 0;
    // Asks the opening function directly as well, without a profile or a device handle in between,
    // and expects the refusal as an errno value.
    EXPECT_EQ(OpenHostMedia(node, false, &err), nullptr);
    EXPECT_EQ(err, EACCES);
}

} // namespace
