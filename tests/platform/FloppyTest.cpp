// INT 13h on the floppy units, over images made by mkfs.fat -C 1440.

#include "tests/platform/DiskTestSupport.h"

#include <cstring>

using namespace platform;

namespace {

// Runs BIOS disk calls through the vwin32 device of the emulation. Use must come before Int13,
// since it installs the disks that the call reaches.
class Floppy : public disktest::HostDisks {
protected:
    // The size counts blocks of 1024 bytes, so the image has 1,474,560 bytes, or 2880 sectors.
    std::string MakeFloppy(const std::string& name) {
        std::string image = dir_ + "/" + name;
        std::string log;
        EXPECT_EQ(jttest::RunCommand("mkfs.fat -C '" + image + "' 1440", &log), 0) << log;
        return image;
    }

    // INT 13h function ah on unit dl at cylinder 0, head 0, sector; returns carry and AH.
    std::pair<bool, std::uint8_t> Int13(std::uint8_t ah, std::uint8_t dl, std::uint8_t sector,
                                        void* buffer) {
        HANDLE h =
            disks().CreateFileA("\\\\.\\vwin32", 0, 0, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        DIOC_REGISTERS r;
        // AH holds the function and AL the count of one sector: a read gives 0x0201. In ECX and
        // EDX the cylinder and head bytes stay 0, leaving just the sector, which counts from 1,
        // and the unit.
        r.reg_EAX = std::uintptr_t{ah} << 8 | 1;
        r.reg_EBX = reinterpret_cast<std::uintptr_t>(buffer);
        r.reg_ECX = sector;
        r.reg_EDX = dl;
        // Carry goes in set, so a call that never touches the flags shows up as a failure.
        r.reg_Flags = CARRY_FLAG;
        // The same registers serve as input and output. The device call itself succeeds even when
        // the disk function fails; that failure is told by carry and AH alone.
        EXPECT_TRUE(
            disks().DeviceIoControl(h, VWIN32_DIOC_DOS_INT13, &r, sizeof r, &r, sizeof r, nullptr));
        disks().CloseHandle(h);
        return {(r.reg_Flags & CARRY_FLAG) != 0, static_cast<std::uint8_t>(r.reg_EAX >> 8)};
    }
};

TEST_F(Floppy, BootSectorWriteLandsAtOffsetZero) {
    std::string a = MakeFloppy("a.img"), b = MakeFloppy("b.img");
    Use("[machine]\nfamily = 9x\n[floppy0]\npath = " + a + "\n[floppy1]\npath = " + b + "\n");
    for (std::uint8_t unit : {0, 1}) {
        const std::string& image = unit == 0 ? a : b;
        // Read the boot sector, change its OEM name, write it back with function 03h.
        std::vector<std::uint8_t> sector(512);
        ASSERT_EQ(Int13(0x02, unit, 1, sector.data()), std::make_pair(false, std::uint8_t{0}));
        EXPECT_EQ(sector, disktest::DdRead(image, 0, 1));
        // The OEM name is the eight bytes from offset 3. It differs by unit, so a write that
        // reached the wrong image would fail the comparison.
        std::memcpy(sector.data() + 3, unit == 0 ? "UNIT0OEM" : "UNIT1OEM", 8);
        ASSERT_EQ(Int13(0x03, unit, 1, sector.data()), std::make_pair(false, std::uint8_t{0}));
        // The drive is still in use here, so the write must already have reached the image file.
        EXPECT_TRUE(disktest::CmpAt(image, 0, sector));
        std::string log;
        EXPECT_EQ(jttest::RunCommand("fsck.fat -n '" + image + "'", &log), 0) << log;
        EXPECT_EQ(std::filesystem::file_size(image), 1440u * 1024);
    }
    // Sector 18 is the last of the track, 19 does not exist.
    std::vector<std::uint8_t> sector(512);
    EXPECT_FALSE(Int13(0x02, 0, 18, sector.data()).first);
    EXPECT_EQ(Int13(0x02, 0, 19, sector.data()), std::make_pair(true, std::uint8_t{0x04}));
}

TEST_F(Floppy, UnwritableTargetsGiveTheBiosStatus) {
    std::string a = MakeFloppy("ro.img");
    auto before = disktest::ReadBytes(a);
    Use("[machine]\nfamily = 9x\n[floppy0]\npath = " + a +
        "\nwritable = no\n[floppy1]\npath = " + dir_ + "/no-disk.img\n");
    // The fill differs from a boot sector, so a write that slipped through would show in the final
    // comparison of the image.
    std::vector<std::uint8_t> sector(512, 0xF6);
    struct {
        std::uint8_t ah, unit, status;
    } cases[] = {
        {0x03, 0, BIOS_WRITE_PROTECTED},                             // write-protected disk
        {0x03, 1, BIOS_NO_MEDIA},                                    // no disk in the drive
        {0x02, 1, BIOS_NO_MEDIA},        {0x03, 0x80, BIOS_TIMEOUT}, // no such drive
        {0x07, 0, BIOS_BAD_COMMAND},
    };
    // The second floppy names a file that is never made, which stands for an empty drive. Unit
    // 0x80 is the first hard disk in BIOS numbering, and this profile has none.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.unit) + " function " + std::to_string(c.ah));
        EXPECT_EQ(Int13(c.ah, c.unit, 1, sector.data()), std::make_pair(true, c.status));
    }
    EXPECT_EQ(disktest::ReadBytes(a), before);
}

} // namespace
