// The NT disk requests over image files: drive layout against sfdisk --json, geometry,
// partition information, volume handles, device names and drive types.

#include "platform/DriveLayout.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstring>
#include <sstream>

using namespace platform;
using disktest::MakeImage;

namespace {

// Two primaries, an extended partition with three logicals, cylinder-aligned (255 x 63).
const char* kTable = "label: dos\nunit: sectors\n\n"
                     "start=63, size=16002, type=6, bootable\n"
                     "start=16065, size=32130, type=83\n"
                     "start=48195, size=80325, type=5\n"
                     "start=48258, size=16002, type=b\n"
                     "start=64323, size=16002, type=7\n"
                     "start=80388, size=48132, type=c\n";

// Start and size count 512-byte sectors. Both the sfdisk listing and the driver's answer are
// brought to this form so that they can be compared directly.
struct Part {
    std::uint64_t start, size;
    unsigned type;
    bool operator==(const Part&) const = default;
};

// GoogleTest prints mismatches through this operator. std::hex stays set on a stream, so std::dec
// puts it back before the next number is printed.
std::ostream& operator<<(std::ostream& os, const Part& p) {
    return os << "{" << p.start << "," << p.size << "," << std::hex << p.type << std::dec << "}";
}

// The partitions as sfdisk --json lists them (primaries, extended, logicals in chain order).
std::vector<Part> SfdiskParts(const std::string& image) {
    std::string out;
    // The script prints three decimal numbers per partition. sfdisk gives the type as hexadecimal
    // text, which the stream extraction below would misread, so Python converts it first. The
    // script sits in single quotes for the shell and therefore uses only double quotes itself.
    int rc = jttest::RunCommand(
        "sfdisk --json '" + image +
            "' | python3 -c 'import json,sys\n"
            "for p in json.load(sys.stdin)[\"partitiontable\"][\"partitions\"]:\n"
            "    print(p[\"start\"], p[\"size\"], int(p[\"type\"], 16))'",
        &out);
    EXPECT_EQ(rc, 0) << out;
    std::vector<Part> parts;
    std::istringstream in(out);
    Part p{};
    while (in >> p.start >> p.size >> p.type)
        parts.push_back(p);
    return parts;
}

std::string MakePartitionedImage(const std::string& dir, const std::string& table) {
    // 100 MiB is 204800 sectors; the last partition of kTable ends at 80388 + 48132 = 128520, so
    // the table fits.
    std::string image = MakeImage(dir, "parts.img", 100 * 1024 * 1024);
    std::string log;
    // The table becomes printf's format string inside single quotes, so it must not contain a
    // percent sign or a single quote. The two --no options keep sfdisk from dealing with the
    // kernel, which has no part in a plain image file.
    EXPECT_EQ(jttest::RunCommand("printf '" + table +
                                     "' | sfdisk -q --no-reread --no-tell-kernel '" + image + "'",
                                 &log),
              0)
        << log;
    return image;
}

// image_ is empty until a test builds its disk, so each test does that before it opens a handle.
class NtDisk : public disktest::HostDisks {
protected:
    std::string image_;

    // The drives text is appended after the [disk0] keys, so it must begin with a section header
    // of its own; otherwise its keys would land in [disk0].
    void SetUpDisk(const std::string& drives = "", const std::string& version = "5.1") {
        image_ = MakePartitionedImage(dir_, kTable);
        Use("[machine]\nfamily = nt\nversion = " + version + "\n[disk0]\npath = " + image_ + "\n" +
            drives);
    }

    // For requests that are expected to succeed. The result is cut to the byte count the request
    // reported, so callers can check the returned length through size().
    std::vector<std::uint8_t> Request(HANDLE h, std::uint32_t code, std::size_t size,
                                      std::uint32_t* got = nullptr) {
        std::vector<std::uint8_t> out(size);
        std::uint64_t info = 0;
        NTSTATUS s = disks().ZwDeviceIoControlFile(h, code, nullptr, 0, out.data(),
                                                   static_cast<std::uint32_t>(size), &info);
        EXPECT_EQ(s, STATUS_SUCCESS) << std::hex << s;
        out.resize(info);
        if (got)
            *got = static_cast<std::uint32_t>(info);
        return out;
    }
};

TEST_F(NtDisk, DriveLayoutEqualsSfdisk) {
    SetUpDisk();
    HANDLE h = disks().CreateFileA("\\\\.\\PhysicalDrive0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto bytes = Request(h, IOCTL_DISK_GET_DRIVE_LAYOUT, 20000);
    ASSERT_GE(bytes.size(), DRIVE_LAYOUT_HEADER);
    std::uint32_t count = 0, signature = 0;
    std::memcpy(&count, bytes.data(), 4);
    std::memcpy(&signature, bytes.data() + 4, 4);
    // The answer must end right after the last entry, however large the buffer was.
    ASSERT_EQ(bytes.size(), DRIVE_LAYOUT_HEADER + count * sizeof(PARTITION_INFORMATION));
    EXPECT_EQ(count, 4u * 4); // the master boot record and three extended boot records

    auto sector0 = disktest::DdRead(image_, 0, 1);
    std::uint32_t diskSig = 0;
    // A master boot record keeps the disk signature at byte 440.
    std::memcpy(&diskSig, sector0.data() + 440, 4);
    EXPECT_EQ(signature, diskSig);

    std::vector<Part> ours;
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t i = 0; i < count; ++i) {
        PARTITION_INFORMATION p;
        std::memcpy(&p, bytes.data() + DRIVE_LAYOUT_HEADER + i * sizeof p, sizeof p);
        // The first four entries come from the master boot record, where the extended partition is
        // one that sfdisk lists too. From index 4 on, a container type is only the link to the
        // next extended boot record, which sfdisk leaves out. Unused slots have type 0.
        bool link = i >= 4 && IsContainerPartitionType(p.PartitionType);
        if (p.PartitionType == 0 || link)
            continue;
        ours.push_back({static_cast<std::uint64_t>(p.StartingOffset) / 512,
                        static_cast<std::uint64_t>(p.PartitionLength) / 512, p.PartitionType});
        numbers.push_back(p.PartitionNumber);
        // Only the first partition is marked bootable in kTable. The field holds 1, not the 0x80
        // stored in the boot record.
        if (ours.size() == 1) {
            EXPECT_EQ(p.BootIndicator, 1);
        }
    }
    EXPECT_EQ(ours, SfdiskParts(image_));
    // The extended partition gets number 0 and uses none up, so the logicals continue after the
    // primaries with 3, 4 and 5.
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 0, 3, 4, 5}));

    // Too small a buffer is refused and says so.
    std::vector<std::uint8_t> small(100);
    std::uint64_t info = 1;
    EXPECT_EQ(disks().ZwDeviceIoControlFile(h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0,
                                            small.data(), 100, &info),
              STATUS_BUFFER_TOO_SMALL);
    disks().CloseHandle(h);
}

TEST_F(NtDisk, GeometryAndPartitionInformation) {
    // E: is tied to a partition by disk index and start sector; 48258 is where the first logical
    // begins in kTable.
    SetUpDisk("[drive E]\nfolder = /nonexistent\npartition = 0 48258\n");
    HANDLE h = disks().CreateFileA("\\\\.\\PhysicalDrive0", 0, 3, OPEN_EXISTING, 0);
    DISK_GEOMETRY g{};
    std::uint32_t returned = 0;
    ASSERT_TRUE(disks().DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g,
                                        &returned));
    // Eight bytes of cylinders and four 32-bit fields.
    EXPECT_EQ(returned, 24u);
    // The division drops the partial cylinder at the end: 204800 / 16065 gives 12.
    EXPECT_EQ(g.Cylinders, 204800 / (255 * 63));
    EXPECT_EQ(g.TracksPerCylinder, 255u);
    EXPECT_EQ(g.SectorsPerTrack, 63u);
    EXPECT_EQ(g.BytesPerSector, 512u);
    EXPECT_EQ(g.MediaType, MEDIA_FIXED);
    // 23 bytes is too small.
    EXPECT_FALSE(
        disks().DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, 23, &returned));
    EXPECT_EQ(disks().GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    disks().CloseHandle(h);

    // The volume of E: is the first logical partition: information and partition-relative reads.
    HANDLE v = disks().CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, 3, OPEN_EXISTING, 0);
    ASSERT_NE(v, INVALID_HANDLE_VALUE);
    auto bytes = Request(v, IOCTL_DISK_GET_PARTITION_INFO, sizeof(PARTITION_INFORMATION));
    PARTITION_INFORMATION p;
    ASSERT_EQ(bytes.size(), sizeof p);
    std::memcpy(&p, bytes.data(), sizeof p);
    EXPECT_EQ(p.StartingOffset, 48258 * 512);
    EXPECT_EQ(p.PartitionLength, 16002 * 512);
    // Hidden sectors count from the partition's own boot record, not from the start of the disk:
    // 48258 - 48195 = 63.
    EXPECT_EQ(p.HiddenSectors, 63u);
    EXPECT_EQ(p.PartitionType, 0x0B);
    EXPECT_EQ(p.PartitionNumber, 3u);
    // The pattern is written straight into the image while the volume is open, so the read below
    // must find it both at the right place and up to date.
    disktest::WriteAt(image_, (48258 + 10) * 512, disktest::Pattern(4096, 2));
    std::vector<std::uint8_t> got(8 * 512);
    std::uint32_t done = 0;
    // Positions on a volume handle count from the partition start, so sector 10 here is sector
    // 48268 of the disk.
    ASSERT_TRUE(disks().SetFilePointerEx(v, 10 * 512, nullptr, FILE_BEGIN));
    ASSERT_TRUE(disks().ReadFile(v, got.data(), 8 * 512, &done));
    EXPECT_EQ(got, disktest::DdRead(image_, 48258 + 10, 8));
    // The volume ends where the partition ends.
    ASSERT_TRUE(disks().SetFilePointerEx(v, 16001 * 512, nullptr, FILE_BEGIN));
    // The partition has 16002 sectors, so 16001 is its last. A read of eight sectors from there
    // succeeds but is cut to one, instead of running on into the next partition.
    ASSERT_TRUE(disks().ReadFile(v, got.data(), 8 * 512, &done));
    EXPECT_EQ(done, 512u);
    disks().CloseHandle(v);
}

TEST_F(NtDisk, DeviceNamesFollowTheVersion) {
    std::string drives = "[drive C]\nfolder = /c\npartition = 0 63\n"
                         "[drive D]\nfolder = /d\npartition = 0 64323\n"
                         "[drive F]\nfolder = /f\ntype = cdrom\n"
                         "[drive N]\nfolder = /n\ntype = network\nnetwork = \\\\srv\\share\n"
                         "[drive Z]\nfolder = /\n"
                         "[floppy0]\npath = /nonexistent.img\n";
    SetUpDisk(drives, "5.1");
    // Opens a link, reads its target and closes it. A failed open returns its status and leaves
    // the target untouched, which the not-found checks rely on. The length comes back in bytes, so
    // it is halved to count UTF-16 units.
    auto resolve = [&](const std::u16string& name, std::u16string* target) {
        HANDLE link = nullptr;
        NTSTATUS s = disks().ZwOpenSymbolicLinkObject(&link, 0xF0001, name);
        if (s != STATUS_SUCCESS)
            return s;
        char16_t buf[512];
        std::uint32_t len = 0;
        s = disks().ZwQuerySymbolicLinkObject(link, buf, sizeof buf, &len);
        *target = std::u16string(buf, len / 2);
        disks().ZwClose(link);
        return s;
    };
    std::u16string t, t2;
    // NT 5: letters and partition links name volume devices; the search finds the partition.
    ASSERT_EQ(resolve(u"\\??\\c:", &t), STATUS_SUCCESS);
    EXPECT_EQ(t, u"\\Device\\HarddiskVolume1");
    // The letter and the partition link lead to the same volume device. Comparing targets in this
    // way is how a program can find the partition behind a letter.
    ASSERT_EQ(resolve(u"\\Device\\Harddisk0\\Partition1", &t2), STATUS_SUCCESS);
    EXPECT_EQ(t, t2);
    ASSERT_EQ(resolve(u"\\??\\D:", &t), STATUS_SUCCESS);
    // D: starts at sector 64323, the second logical, which has number 4 because the extended
    // partition is not counted.
    ASSERT_EQ(resolve(u"\\Device\\Harddisk0\\Partition4", &t2), STATUS_SUCCESS);
    EXPECT_EQ(t, t2);
    // The numbers end at 5, the profile has no second disk, and Q: has no section.
    EXPECT_EQ(resolve(u"\\Device\\Harddisk0\\Partition6", &t), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(resolve(u"\\Device\\Harddisk1\\Partition1", &t), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(resolve(u"\\??\\Q:", &t), STATUS_OBJECT_NAME_NOT_FOUND);
    // Letters without a partition name no disk.
    ASSERT_EQ(resolve(u"\\??\\Z:", &t), STATUS_SUCCESS);
    // rfind with position 0 tests only the beginning of the string. The prefix covers both the
    // HarddiskVolume and the Harddisk0 forms.
    EXPECT_EQ(t.rfind(u"\\Device\\Harddisk", 0), std::u16string::npos);

    // Too small a target buffer.
    HANDLE link = nullptr;
    ASSERT_EQ(disks().ZwOpenSymbolicLinkObject(&link, 0, u"\\??\\C:"), STATUS_SUCCESS);
    char16_t tiny[4];
    std::uint32_t len = 0;
    EXPECT_EQ(disks().ZwQuerySymbolicLinkObject(link, tiny, sizeof tiny, &len),
              STATUS_BUFFER_TOO_SMALL);
    // The failed call still reports the size needed: 23 characters, 46 bytes, with no terminator
    // counted.
    EXPECT_EQ(len, std::u16string(u"\\Device\\HarddiskVolume1").size() * 2);
    disks().ZwClose(link);

    char dos[100];
    // The 23 characters of the name plus two terminators, since the result is a list of strings
    // that ends with an empty one.
    EXPECT_EQ(disks().QueryDosDeviceA("C:", dos, sizeof dos), 25u);
    EXPECT_STREQ(dos, "\\Device\\HarddiskVolume1");
    EXPECT_EQ(disks().QueryDosDeviceA("Q:", dos, sizeof dos), 0u);
    EXPECT_EQ(disks().GetLastError(), ERROR_FILE_NOT_FOUND);

    // The roots vary in letter case, and "Z:" lacks the backslash; neither may matter. A: exists
    // through [floppy0] although its image is missing, and Z: is fixed because its section gives
    // no type.
    struct {
        const char* root;
        std::uint32_t type;
    } types[] = {{"C:\\", DRIVE_FIXED},     {"f:\\", DRIVE_CDROM},       {"N:\\", DRIVE_REMOTE},
                 {"A:\\", DRIVE_REMOVABLE}, {"Q:\\", DRIVE_NO_ROOT_DIR}, {"Z:", DRIVE_FIXED}};
    for (const auto& c : types)
        EXPECT_EQ(disks().GetDriveTypeA(c.root), c.type) << c.root;

    // NT 4.0: a letter names its partition directly.
    SetUpDisk(drives, "4.0");
    ASSERT_EQ(resolve(u"\\??\\D:", &t), STATUS_SUCCESS);
    EXPECT_EQ(t, u"\\Device\\Harddisk0\\Partition4");
}

TEST_F(NtDisk, InvalidateIsHarmlessOnImagesAndRemovableWithoutMediaIsNotReady) {
    image_ = MakePartitionedImage(dir_, kTable);
    // Disks 1 and 2 both lack their image and differ only in the removable key, which decides
    // between a drive without media and no drive.
    Use("[machine]\nfamily = nt\n[disk0]\npath = " + image_ + "\n[disk1]\npath = " + dir_ +
        "/missing.img\nremovable = yes\n[disk2]\npath = " + dir_ + "/gone.img\n");
    HANDLE h = disks().CreateFileA("\\\\.\\PhysicalDrive0", 0, 3, OPEN_EXISTING, 0);
    // This request returns no data, so it must also accept a null pointer for the byte count.
    EXPECT_EQ(disks().ZwDeviceIoControlFile(h, IOCTL_DISK_INVALIDATE_PARTITION_TABLE, nullptr, 0,
                                            nullptr, 0, nullptr),
              STATUS_SUCCESS);
    disks().CloseHandle(h);
    h = disks().CreateFileA("\\\\.\\PhysicalDrive1", 0, 3, OPEN_EXISTING, 0);
    // Opening succeeds without media; the missing image shows only when a request needs the disk,
    // as ERROR_NOT_READY.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY g{};
    EXPECT_FALSE(disks().DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g,
                                         nullptr));
    EXPECT_EQ(disks().GetLastError(), ERROR_NOT_READY);
    disks().CloseHandle(h);
    // A fixed disk whose image is missing is no drive at all.
    EXPECT_EQ(disks().CreateFileA("\\\\.\\PhysicalDrive2", 0, 3, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
}

} // namespace
