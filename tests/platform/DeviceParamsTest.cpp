// INT 21h 440Dh device parameters and drive map, and the driver's volume records, over a
// FAT16 volume made by mkfs.fat inside a partition made by sfdisk.

#include "tests/platform/DiskTestSupport.h"

#include <cstring>

using namespace platform;

namespace {

// Reads n bytes, at most four, as a little-endian number, starting from the last and most
// significant one: 3F 00 gives 63.
std::uint32_t Le(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Gives each test a fresh hard disk image with one FAT16 partition, mapped as C:, and a floppy
// image as A:. Z: and N: have folders but no disk behind them, which makes them the cases for
// refusals.
class DeviceParams : public disktest::HostDisks {
protected:
    std::string image_, floppy_;

    void SetUp() override {
        image_ = disktest::MakeImage(dir_, "disk.img", 64 * 1024 * 1024);
        std::string log;
        ASSERT_EQ(jttest::RunCommand("printf 'start=63, size=64197, type=6\\n' | sfdisk -q "
                                     "--no-reread --no-tell-kernel '" +
                                         image_ + "'",
                                     &log),
                  0)
            << log;
        // mkfs.fat counts in blocks of 1 KiB, so 32098 blocks are 64196 sectors, the most that fit
        // in the partition of 64197. The -h value must equal the partition start, because the
        // tests expect 63 as the hidden sector count.
        ASSERT_EQ(
            jttest::RunCommand("mkfs.fat -F 16 -h 63 --offset 63 '" + image_ + "' 32098", &log), 0)
            << log;
        floppy_ = dir_ + "/a.img";
        ASSERT_EQ(jttest::RunCommand("mkfs.fat -C '" + floppy_ + "' 1440", &log), 0) << log;
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + image_ +
            "\n[drive C]\nfolder = /c\npartition = 0 63\n[drive Z]\nfolder = /\n"
            "[drive N]\nfolder = /n\ntype = network\n[floppy0]\npath = " +
            floppy_ + "\n");
    }

    // Sends one DOS IOCTL through vwin32 and returns the carry flag and EAX. The outcome of the
    // DOS call is in the carry flag; DeviceIoControl itself must succeed even when DOS refuses.
    // Drives count from 1 here, so 1 is A: and 3 is C:.
    std::pair<bool, std::uint32_t> Ioctl(unsigned drive, std::uint32_t cx, void* block) {
        HANDLE h = disks().CreateFileA("\\\\.\\vwin32", 0, 0, OPEN_EXISTING, 0);
        DIOC_REGISTERS r;
        r.reg_EAX = 0x440D;
        r.reg_EBX = drive;
        r.reg_ECX = cx;
        r.reg_EDX = reinterpret_cast<std::uintptr_t>(block);
        // Carry is set beforehand, so a call that never touches the flags counts as a failure.
        r.reg_Flags = 1;
        EXPECT_TRUE(
            disks().DeviceIoControl(h, VWIN32_DIOC_DOS_IOCTL, &r, sizeof r, &r, sizeof r, nullptr));
        disks().CloseHandle(h);
        return {(r.reg_Flags & CARRY_FLAG) != 0, static_cast<std::uint32_t>(r.reg_EAX)};
    }

    std::array<std::uint8_t, 64> Get(unsigned drive = 3) {
        std::array<std::uint8_t, 64> block{};
        block[0] = 5;
        EXPECT_FALSE(Ioctl(drive, 0x0860, block.data()).first);
        return block;
    }
};

TEST_F(DeviceParams, GetShowsTheVolumesBootSector) {
    auto boot = disktest::DdRead(image_, 63, 1);
    auto block = Get();
    EXPECT_EQ(block[1], 5); // fixed disk
    EXPECT_EQ(0, std::memcmp(block.data() + DEVICEPARAMS_BPB, boot.data() + 11, 25));
    // A FAT boot sector keeps a small total in the 16-bit field at 19; zero there means the count
    // is in the 32-bit field at 32.
    std::uint32_t total =
        Le(boot.data() + 19, 2) ? Le(boot.data() + 19, 2) : Le(boot.data() + 32, 4);
    // Cylinders are rounded up: 64196 sectors over 16065 per cylinder give 4, not 3.
    EXPECT_EQ(Le(block.data() + 4, 2), (total + 255 * 63 - 1) / (255 * 63));
    EXPECT_EQ(Le(block.data() + DEVICEPARAMS_BPB + 17, 4), 63u); // hidden sectors

    auto fboot = disktest::DdRead(floppy_, 0, 1);
    auto fblock = Get(1);
    EXPECT_EQ(fblock[1], 7);
    EXPECT_EQ(0, std::memcmp(fblock.data() + DEVICEPARAMS_BPB, fboot.data() + 11, 25));
    // Drives without a device to ask.
    std::array<std::uint8_t, 64> b{};
    EXPECT_TRUE(Ioctl(26, 0x0860, b.data()).first);
    // Drive 17 has no section in the profile, and its error code is checked too, unlike that of
    // the folder drive Z:.
    EXPECT_EQ(Ioctl(17, 0x0860, b.data()), std::make_pair(true, std::uint32_t{15}));
}

TEST_F(DeviceParams, SetAndRecordPatchReachTheVerify) {
    auto& emulation = dynamic_cast<EmulatedDisks&>(disks());
    // A set that the system ignores leaves the verify failing.
    auto block = Get();
    // The set sends back the whole block as read, with one byte changed, so the other values stay
    // valid.
    auto changed = block;
    changed[DEVICEPARAMS_BPB + 2] = 8; // sectors per cluster
    emulation.options().ignoreDeviceParameterSets = true;
    EXPECT_FALSE(Ioctl(3, 0x0840, changed.data()).first);
    // The ignored set still reported success, so only a fresh get can show that nothing changed.
    EXPECT_EQ(Get()[DEVICEPARAMS_BPB + 2], block[DEVICEPARAMS_BPB + 2]);
    // One that it takes shows in the verify.
    emulation.options().ignoreDeviceParameterSets = false;
    EXPECT_FALSE(Ioctl(3, 0x0840, changed.data()).first);
    EXPECT_EQ(Get()[DEVICEPARAMS_BPB + 2], 8);

    // The driver's records: record B holds the start, a patch of record A shows in the verify.
    HANDLE h = disks().CreateFileA("\\\\.\\JTVxD.vxd", 0, 0, OPEN_EXISTING, 0);
    JTVXD_SYSTEM_RECORDS_IO rec{};
    // The driver counts drives from 0, while the DOS calls in Ioctl count from 1.
    rec.driveNumber = 2; // C:
    ASSERT_TRUE(disks().DeviceIoControl(h, JTVXD_CODE_SYSTEM_RECORDS, &rec, sizeof rec, nullptr, 0,
                                        nullptr));
    ASSERT_NE(rec.volumeRecord, nullptr);
    EXPECT_EQ(Le(rec.secondRecord + 40, 4), 63u);
    EXPECT_EQ(Le(rec.volumeRecord + 65, 2), Le(block.data() + 4, 2));
    // The pointer leads into the driver's own record, not a copy, so these writes need no further
    // call to show up in the next get.
    rec.volumeRecord[65] = 99;   // cylinders
    rec.volumeRecord[88] = 0x34; // total sectors (32-bit), low byte
    auto after = Get();
    EXPECT_EQ(after[4], 99);
    EXPECT_EQ(after[DEVICEPARAMS_BPB + 21], 0x34);
    rec.driveNumber = 25; // Z: has no volume records
    EXPECT_FALSE(disks().DeviceIoControl(h, JTVXD_CODE_SYSTEM_RECORDS, &rec, sizeof rec, nullptr, 0,
                                         nullptr));
    disks().CloseHandle(h);
}

TEST_F(DeviceParams, DriveMapFromTheProfile) {
    // Where carry is true the last three columns are not compared.
    struct {
        unsigned drive;
        bool carry;
        std::uint8_t unit, flags;
        std::uint64_t start;
    } cases[] = {
        {3, false, 0x80, 0x03, 63}, {1, false, 0x00, 0x02, 0}, {26, false, 0xFF, 0x01, 0},
        {14, true, 0, 0, 0},        {17, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive);
        DRIVE_MAP_INFO info{};
        // The caller states the room it has before the call, and infoLength comes back with the
        // size filled in. A length of 8, tried at the end, is refused.
        info.allocationLength = sizeof info;
        auto [carry, eax] = Ioctl(c.drive, 0x086F, &info);
        EXPECT_EQ(carry, c.carry) << eax;
        if (carry)
            continue;
        EXPECT_EQ(info.infoLength, sizeof info);
        EXPECT_EQ(info.int13Unit, c.unit);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.partitionStartRBA, c.start);
    }
    DRIVE_MAP_INFO shortInfo{};
    shortInfo.allocationLength = 8;
    EXPECT_TRUE(Ioctl(3, 0x086F, &shortInfo).first);
}

} // namespace
