// Fourteen partitions in one image (twelve served), two images read in turn, and real disks
// read while images are open.

#include "engine/disk/DiskRecords.h"
#include "explorer/imageaccess/SectorRedirect.h"
#include "tests/explorer/imageaccess/ImageWalk.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstdlib>

using namespace iatest;

namespace {

// One disk and its image, built once by Many() and shared by the ManyPartitions tests. The tests
// read partitions through the image and compare them with the same volumes listed straight from
// the disk.
struct ManyDisk {
    std::unique_ptr<jtfix::DiskImage> disk;
    // Extended containers are left out, so index i here is the partition the image serves as
    // \Partition i, for i below 12.
    std::vector<jtfix::Extent> volumes; // in table order
    std::string image;
};

const ManyDisk& Many() {
    // Built on the first call and never deleted, so the returned reference and the extents stay
    // valid until the process ends. Tests must not change it, since later ones read the same
    // object.
    static ManyDisk* m = [] {
        auto* d = new ManyDisk;
        std::string folder = DriveC() + "/many";
        std::filesystem::create_directories(folder);
        d->disk = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(folder + "/disk.img", 17));
        // Three primaries and an extended container come first, then eleven logical partitions.
        // Without the container that makes 3 + 11 = 14 volumes.
        std::vector<jtfix::PartitionSpec> specs{{0x06, 1}, {0x06, 1}, {0x06, 1}, {0x05, 0}};
        for (int i = 0; i < 11; ++i)
            specs.push_back({0x06, 1, false, true});
        auto parts = d->disk->Partition(specs);
        for (const auto& p : parts)
            if (!jtfix::IsExtendedType(p.type))
                d->volumes.push_back(jtfix::ExtentOf(*d->disk, p));
        // Each volume gets a file whose name and text carry its own number, such as P3.TXT with
        // "particion 3". A read that lands in the wrong partition therefore shows up as a missing
        // file or as wrong text.
        for (std::size_t i = 0; i < d->volumes.size(); ++i) {
            jtfix::FatOptions o;
            o.fatBits = 16;
            o.sectorsPerCluster = 1;
            jtfix::MakeFat(d->volumes[i], o,
                           {{"P" + std::to_string(i) + ".TXT", "particion " + std::to_string(i)}});
        }
        // The image is taken last because it has to hold the file systems and files made above.
        PartImage({"write", d->disk->Path(), folder + "/many.jti", "--all", "--flags", "2"});
        d->image = "C:\\many\\many.jti";
        return d;
    }();
    return *m;
}

class ManyPartitions : public ImageAccessTest {};

} // namespace

// The store counts all 14 partitions, while the root lists 12 and anything past \Partition11
// behaves as if absent.
TEST_F(ManyPartitions, TwelveOfFourteenAreServedAndEachListsItsRoot) {
    const ManyDisk& m = Many();
    ASSERT_EQ(m.volumes.size(), 14u);
    ImageRef image = OpenImage(m.image);
    ASSERT_NE(image.p, nullptr);
    EXPECT_EQ(image.p->GetStore()->GetPartitionCount(), 14u);
    auto root = ListImageFolder(image.p, "\\");
    ASSERT_EQ(root.size(), 12u);
    // More file systems than the engine's eight partition handles are browsed in turn.
    for (int i = 0; i < 12; ++i) {
        std::string folder = "\\Partition" + std::to_string(i) + "\\";
        auto ours = ListImageFolder(image.p, folder);
        EXPECT_EQ(ours, ListMdir(m.volumes[i], "/")) << folder;
        std::string bytes;
        EXPECT_TRUE(ReadWhole(image.p, folder + "P" + std::to_string(i) + ".TXT", &bytes));
        EXPECT_EQ(bytes, "particion " + std::to_string(i));
    }
    // Both spellings, with and without the final backslash, must give an empty listing.
    for (const char* beyond : {"\\Partition12\\", "\\Partition13"})
        EXPECT_TRUE(ListImageFolder(image.p, beyond).empty()) << beyond;
    EXPECT_EQ(image.p->OpenFile("\\Partition13\\P13.TXT"), nullptr);
}

TEST_F(ManyPartitions, OpenFilesKeepTheirFileSystemsWhileOthersAreBrowsed) {
    const ManyDisk& m = Many();
    ImageRef image = OpenImage(m.image);
    ASSERT_NE(image.p, nullptr);
    // Eight open files hold the eight partition handles; a ninth file system cannot open.
    std::vector<IMGACCESS_FILEHANDLE*> open;
    // The handles are collected and kept open, because a file that is still open is what ties up
    // its partition handle.
    for (int i = 0; i < 8; ++i) {
        std::string path = "\\Partition" + std::to_string(i) + "\\P" + std::to_string(i) + ".TXT";
        open.push_back(image.p->OpenFile(path.c_str()));
        ASSERT_NE(open.back(), nullptr) << path;
    }
    EXPECT_EQ(image.p->OpenFile("\\Partition8\\P8.TXT"), nullptr);
    // Running out of handles shows up in a listing as an empty result, the same as for a folder
    // that does not exist.
    EXPECT_TRUE(ListImageFolder(image.p, "\\Partition9\\").empty());
    // Each open file still reads its own partition, in any order.
    for (int i = 7; i >= 0; --i) {
        char text[32] = {};
        std::uint32_t got = 0;
        // The length 11 fits "particion " plus one digit, which holds because i stays between 0
        // and 7.
        ASSERT_TRUE(open[i]->Read(text, 11, &got));
        EXPECT_EQ(std::string(text, 11), "particion " + std::to_string(i));
    }
    for (auto* h : open)
        h->Release();
    // The listing that came back empty above now succeeds, which shows that releasing the files
    // gave their handles back.
    EXPECT_EQ(ListImageFolder(image.p, "\\Partition9\\"), ListMdir(m.volumes[9], "/"));
}

TEST_F(ManyPartitions, TwoImagesReadTheirOwnDataInTurn) {
    const ManyDisk& m = Many();
    const TestDisk& d = SharedDisk();
    ImageRef first = OpenImage(SharedImage("low.jti", {"--flags", "2"}));
    ImageRef second = OpenImage(m.image);
    ASSERT_NE(first.p, nullptr);
    ASSERT_NE(second.p, nullptr);
    // The second round returns to the first image after the second was the last one read, so a
    // current partition left over from the other image would be noticed.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ListImageFolder(first.p, "\\Partition0\\Datos"), ListMdir(d.fat16, "/Datos"));
        EXPECT_EQ(ListImageFolder(second.p, "\\Partition0\\"), ListMdir(m.volumes[0], "/"));
        std::string a, b;
        // Both reads use partition number 3 on purpose: the number alone cannot tell the images
        // apart, only the text can.
        EXPECT_TRUE(ReadWhole(first.p, "\\Partition3\\README.TXT", &a));
        EXPECT_TRUE(ReadWhole(second.p, "\\Partition3\\P3.TXT", &b));
        EXPECT_EQ(a, "leame\n");
        EXPECT_EQ(b, "particion 3");
    }
}

// With images open, the engine's reads of real disks still reach the disks.
class RealDisksBesideImages : public disktest::HostDisks {
protected:
    // Undoes the set-up in reverse: the test makes the globals and then opens the library, so the
    // library closes while the globals still exist. Locals of the test body, such as the opened
    // image, are already gone by then.
    void TearDown() override {
        jtLibClose();
        globals_.reset();
        disktest::HostDisks::TearDown();
    }
    std::unique_ptr<EngineGlobals> globals_;
};

TEST_F(RealDisksBesideImages, HiddenPartitionsReadTheDisk) {
    const TestDisk& d = SharedDisk();
    std::string image = SharedImage("stored.jti", {});
    // The disk file becomes disk 0, and drive C is tied to the FAT16 partition by its start
    // sector.
    Use("[machine]\nfamily = 9x\n[disk0]\npath = " + d.disk->Path() + "\n[drive C]\nfolder = " +
        DriveC() + "\npartition = 0 " + std::to_string(d.fat16.start) + "\n");
    globals_ = std::make_unique<EngineGlobals>();
    ASSERT_EQ(jtLibOpen(), 0u);
    DI* real = jtDiListHead();
    ASSERT_NE(real, nullptr);
    ImageRef opened = OpenImage(image);
    ASSERT_NE(opened.p, nullptr);
    // This listing also makes the FAT32 partition the current one, which the last read of the test
    // depends on.
    ASSERT_FALSE(ListImageFolder(opened.p, "\\Partition3\\").empty());
    ASSERT_NE(CurrentPartitionAccess(), nullptr);
    for (const jtfix::Extent* where : {&d.fat16, &d.fat32}) {
        std::string buffer(8 * 512, '\0');
        // Sector numbers here count from the start of the disk. Eight sectors of 512 bytes are
        // compared with the 4096 bytes at the partition's offset in the disk file.
        ASSERT_EQ(phyRead(real, static_cast<std::uint32_t>(where->start), buffer.data(), 8), 0u);
        EXPECT_TRUE(buffer == jtfix::ReadAt(d.disk->Path(), where->Offset(), buffer.size()));
    }
    // The pseudo disk of image partitions still reads the current partition: FAT32's sector 0.
    std::string boot(512, '\0');
    ASSERT_EQ(phyRead(ImageDisk(), 0, boot.data(), 1), 0u);
    EXPECT_TRUE(boot == jtfix::ReadAt(d.disk->Path(), d.fat32.Offset(), 512));
}
