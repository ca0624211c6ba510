// Sector reads of current-format partitions against the disk image's bytes, the redirection's
// edges, path resolution, and many partitions and images at once.

#include "engine/disk/DiskRecords.h"
#include "explorer/imageaccess/JtiAccess.h"
#include "explorer/imageaccess/JtiSectorCache.h"
#include "explorer/imageaccess/SectorRedirect.h"
#include "tests/explorer/imageaccess/ImageWalk.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <list>

using namespace iatest;

namespace {

// Checks sector reads below the file level, and the paths and names that lead to them.
// SelectPartition resolves a path and makes that partition's access current;
// ReadCurrentPartitionSectors and phyRead on ImageDisk() then read from whichever access is
// current, so selection has to come before reading. Opening an image already leaves an access
// current and the redirection on, and releasing it takes the access away. The sector cache is
// tested separately, without an image, against a list kept in order of use.
class ImageReads : public ImageAccessTest {};

// The sector counts from the start of the partition, so sector 8 with count 2 gives the 1024 bytes
// at (start + 8) * 512 of the disk image.
std::string DiskBytes(const jtfix::Extent& where, std::uint64_t sector, std::uint32_t count) {
    return jtfix::ReadAt(where.image, (where.start + sector) * 512, std::size_t{count} * 512);
}

// Reads from the partition selected last. The buffer comes back even when the read fails, so look
// at the code before the bytes.
std::string ReadImage(std::uint32_t sector, std::uint32_t count, std::uint32_t* code) {
    std::string out(std::size_t{count} * 512, '\0');
    *code = ReadCurrentPartitionSectors(sector, out.data(), count);
    return out;
}

} // namespace

TEST_F(ImageReads, RandomRunsInUsedBlocksEqualTheDiskAndOthersAreRefused) {
    const TestDisk& disk = SharedDisk();
    for (const char* name : {"stored.jti", "high.jti"}) {
        SCOPED_TRACE(name);
        // These arguments must match those in CurrentFormatTest.cpp for the same names, as the
        // first caller's image is reused for the whole program.
        std::string path = SharedImage(name, std::string(name) == "high.jti"
                                                 ? std::vector<std::string>{"--flags", "4"}
                                                 : std::vector<std::string>{});
        ImageRef image = OpenImage(path);
        ASSERT_NE(image.p, nullptr);
        for (int part : {0, 3}) {
            JTIPART_ACCESS* access = nullptr;
            std::string rest;
            ASSERT_EQ(image.Image()->SelectPartition(("\\Partition" + std::to_string(part)).c_str(),
                                                     &access, &rest),
                      0u);
            // The reads below name no partition, so they depend on this one being current.
            ASSERT_EQ(CurrentPartitionAccess(), access);
            STATE_MAP* used = access->UsedBitmap();
            // The bitmap counts blocks of four sectors: block b covers sectors 4b to 4b + 3.
            const std::uint32_t spb = 4, last = access->LastUsedBlock();
            const jtfix::Extent& where = disk.ImagePartition(part);
            // A fixed seed per partition repeats the same runs each time, so a failure can be
            // reproduced.
            std::mt19937 rng(part + 7);
            for (int k = 0; k < 60; ++k) {
                std::uint32_t b = rng() % (last + 1);
                if (!used->IsSet(b))
                    continue;
                std::uint32_t s = b * spb + rng() % spb;
                std::uint32_t n = 1;
                // Lengthens the run while the next sector is still in a used block, up to 64
                // sectors, with one chance in eight of stopping at each step. From sector 22, n =
                // 2 asks about sector 24, which is in block 6.
                while (n < 64 && used->IsSet((s + n) / spb) && (s + n) / spb <= last &&
                       rng() % 8 != 0)
                    ++n;
                std::uint32_t code = 1;
                std::string got = ReadImage(s, n, &code);
                ASSERT_EQ(code, 0u) << s << "+" << n;
                // Comparing inside ASSERT_TRUE keeps raw sector bytes out of the failure message.
                ASSERT_TRUE(got == DiskBytes(where, s, n)) << s << "+" << n;
            }
            // Past the last used block, inside the partition.
            std::uint32_t code = 0;
            ReadImage((last + 1) * spb, 1, &code);
            EXPECT_EQ(code, 56u);
            // An unused block below it, and a run that starts in a used block and runs into it.
            std::uint32_t unused = 0;
            // Finds the lowest clear bit. The scan stops at the last used block, so ending there
            // means there is no gap; deleting HUECO.BIN in FillFat is meant to leave one.
            while (unused < last && used->IsSet(unused))
                ++unused;
            ASSERT_LT(unused, last) << "no unused block below the last used one";
            ReadImage(unused * spb, 1, &code);
            EXPECT_EQ(code, 305u);
            ASSERT_TRUE(used->IsSet(unused - 1));
            // With unused = 10 this reads sectors 39 and 40, the end of used block 9 and the start
            // of block 10. One sector in an unused block is enough to refuse the run.
            ReadImage(unused * spb - 1, 2, &code);
            EXPECT_EQ(code, 305u);
        }
    }
}

TEST_F(ImageReads, PathsNamesAndDescriptions) {
    ImageRef image = OpenImage(SharedImage("stored.jti", {}));
    ASSERT_NE(image.p, nullptr);
    // A failed parse must still set the number to 0; the rest is compared on success alone.
    struct PathCase {
        const char* path;
        std::uint32_t code;
        std::uint32_t number;
        const char* rest;
    };
    // Case and the kind of slash do not matter, a missing number means 0 and a missing rest
    // becomes a backslash. Trailing letters, a missing leading slash and a number too large for 32
    // bits give 505.
    const PathCase paths[] = {
        {"\\Partition", 0, 0, "\\"},    {"/partition3", 0, 3, "\\"},
        {"\\PARTITION2\\", 0, 2, "\\"}, {"\\Partition1/DIR\\F", 0, 1, "/DIR\\F"},
        {"\\Partition2x", 505, 0, ""},  {"\\Partitio", 505, 0, ""},
        {"Partition0", 505, 0, ""},     {"\\Partition99999999999", 505, 0, ""},
    };
    for (const PathCase& c : paths) {
        // 77 is no expected value, so a parse that leaves the number untouched is caught.
        std::uint32_t n = 77;
        std::string rest;
        EXPECT_EQ(ParsePartitionPath(c.path, &n, &rest), c.code) << c.path;
        EXPECT_EQ(n, c.number) << c.path;
        if (c.code == 0) {
            EXPECT_EQ(rest, c.rest) << c.path;
        }
        EXPECT_EQ(image.p->ParsePartitionNumber(c.path, &n), c.code) << c.path;
    }
    // Partitions that the image does not hold, or that are beyond the twelve served.
    JTIPART_ACCESS* access = nullptr;
    // These names parse well but select nothing, hence 504 and not the 505 of a malformed path.
    std::string rest;
    EXPECT_EQ(image.Image()->SelectPartition("\\Partition4", &access, &rest), 504u);
    EXPECT_EQ(image.Image()->SelectPartition("\\Partition12", &access, &rest), 504u);
    EXPECT_EQ(image.p->FindFirst("\\Partition4\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              nullptr);

    // The name expected is the stored spelling, not the one typed in the path.
    struct NameCase {
        const char* path;
        bool found;
        const char* name;
    };
    const NameCase names[] = {
        {"\\Partition0\\readme.txt", true, "README.TXT"},
        {"\\Partition0\\CARPETA UNO", true, "Carpeta uno"},
        {"/Partition3\\Carpeta uno\\sub carpeta\\un nombre largo de archivo.TXT", true,
         "Un nombre largo de archivo.txt"},
        {"\\partition3", true, "Partition3"},
        {"\\Partition0\\NADA.TXT", false, ""},
        {"README.TXT", false, ""},
    };
    for (const NameCase& c : names) {
        // Starts non-empty to show that a failed search clears the buffer.
        char name[64] = "x";
        std::uint32_t attributes = 0;
        EXPECT_EQ(image.p->FindName(c.path, name, sizeof name, &attributes, nullptr, nullptr,
                                    nullptr, nullptr),
                  c.found)
            << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
    }
    char text[64];
    EXPECT_TRUE(image.p->GetPartitionDescription("\\Partition3\\Datos", text, sizeof text));
    // The description counts from one, so Partition3 reads as 4, and the folder after it is
    // ignored.
    EXPECT_STREQ(text, "*: (Partition 4)");
    // Eight bytes hold seven characters and the terminator; a cut text still counts as success.
    EXPECT_TRUE(image.p->GetPartitionDescription("\\Partition0", text, 8));
    EXPECT_STREQ(text, "*: (Par");
    EXPECT_FALSE(image.p->GetPartitionDescription("\\Partition9", text, sizeof text));
    EXPECT_STREQ(text, "");
    // Folders only.
    char name[64];
    std::uint32_t attributes = 0;
    IMGACCESS_ITERATOR* it = image.p->FindFirstFolder("\\Partition0\\", name, sizeof name,
                                                      &attributes, nullptr, nullptr, nullptr);
    ASSERT_NE(it, nullptr);
    int folders = 0;
    // FindFirstFolder has already filled in the first folder, so the body runs before Next.
    do {
        EXPECT_TRUE(attributes & 0x10) << name;
        ++folders;
    } while (it->Next(name, sizeof name, &attributes, nullptr, nullptr, nullptr, nullptr));
    it->Release();
    EXPECT_EQ(folders, 3); // Carpeta uno, Datos, Vacia
}

TEST_F(ImageReads, WithoutACurrentAccessImageReadsFail) {
    {
        ImageRef image = OpenImage(SharedImage("stored.jti", {}));
        ASSERT_NE(image.p, nullptr);
        // No partition was selected here: opening the image alone made one current.
        ASSERT_NE(CurrentPartitionAccess(), nullptr);
    }
    // The image is gone with its accesses: nothing is current, and reads of its pseudo disk fail.
    EXPECT_EQ(CurrentPartitionAccess(), nullptr);
    std::string buffer(512, 'x');
    EXPECT_EQ(ReadCurrentPartitionSectors(0, buffer.data(), 1), 50u);
    EXPECT_EQ(phyRead(ImageDisk(), 0, buffer.data(), 1), 50u);
    EXPECT_EQ(JTI_ACCESS::LiveCount(), 0u);
}

// The sector cache against a plain model: a list from least to most recently used.
TEST(JtiSectorCacheModel, MatchesAnLruListWithASortedIndex) {
    JtiSectorCache* cache = JtiSectorCache::Get();
    ASSERT_NE(cache, nullptr);
    // A change of owner empties the cache. Two different owners in a row guarantee a change, even
    // if 1001 was already set.
    cache->SetOwner(1001);
    cache->SetOwner(1002);
    ASSERT_EQ(cache->Count(), 0u);
    std::list<std::uint32_t> model;
    std::mt19937 rng(5);
    std::uint8_t sector[512], out[512];
    for (int step = 0; step < 20000; ++step) {
        std::uint32_t s = rng() % 1500;
        if (rng() % 3 == 0) {
            bool inModel = std::find(model.begin(), model.end(), s) != model.end();
            ASSERT_EQ(cache->Lookup(s, out), inModel) << step;
            if (inModel) {
                // Sectors are filled with the low byte of their number, so sector 300 holds 44.
                ASSERT_EQ(out[0], static_cast<std::uint8_t>(s)) << step;
                // A hit makes the sector the most recently used; a miss leaves the order alone.
                model.remove(s);
                model.push_back(s);
            }
        } else {
            std::memset(sector, static_cast<int>(s & 0xFF), sizeof sector);
            cache->Fill(s, sector);
            // Filling a sector already held just moves it to the recent end. A new one pushes out
            // the least recently used once all slots are taken.
            auto at = std::find(model.begin(), model.end(), s);
            if (at != model.end())
                model.erase(at);
            else if (model.size() == JtiSectorCache::kSlots)
                model.pop_front();
            model.push_back(s);
        }
        if (step % 97 == 0) {
            ASSERT_TRUE(cache->Consistent()) << step;
            ASSERT_EQ(cache->Count(), model.size());
            std::vector<std::uint32_t> order(cache->Count());
            cache->Order(order.data());
            ASSERT_TRUE(std::equal(order.begin(), order.end(), model.begin())) << step;
        }
    }
    // Another owner finds the cache empty.
    cache->SetOwner(1003);
    EXPECT_EQ(cache->Count(), 0u);
    // The most recently used sector was certainly held before the owner changed.
    EXPECT_FALSE(cache->Lookup(model.back(), out));
    JtiSectorCache::Free();
}

// The redirection switched on without a callback fails image reads, and the switch IRE turns
// the failure into zeroed sectors.
TEST_F(ImageReads, NoCallbackFailsAndIreGivesZeros) {
    ImageRef image = OpenImage(SharedImage("stored.jti", {}));
    ASSERT_NE(image.p, nullptr);
    ASSERT_TRUE(phyImageReadOn());
    // Kept to be put back below. The checks in between are EXPECTs, which do not leave the test,
    // so the restore is reached even if one fails.
    PhyImageReadCallback installed = phyImageReadCallback();
    phySetImageReadCallback(nullptr);
    std::string sector(512, 'x');
    EXPECT_EQ(phyRead(ImageDisk(), 0, sector.data(), 1), 50u);
    globals_->switches.SetArguments({"Z:\\PROGRAMS\\JTKOVA32.EXE", "/IRE"});
    EXPECT_EQ(phyRead(ImageDisk(), 0, sector.data(), 1), 0u);
    EXPECT_EQ(sector, std::string(512, '\0'));
    // Both go back before the last read: it needs the real callback, and without /IRE a failure
    // cannot pass as a zeroed sector.
    phySetImageReadCallback(installed);
    globals_->switches.SetArguments({"Z:\\PROGRAMS\\JTKOVA32.EXE"});
    // Through the callback again: the first sector of the partition resolved last.
    JTIPART_ACCESS* access = nullptr;
    std::string rest;
    ASSERT_EQ(image.Image()->SelectPartition("\\Partition3", &access, &rest), 0u);
    ASSERT_EQ(phyRead(ImageDisk(), 0, sector.data(), 1), 0u);
    // Partition3 of the image is the logical FAT32 volume, so sector 0 of the pseudo disk is that
    // volume's first sector, not the disk's.
    EXPECT_TRUE(sector ==
                jtfix::ReadAt(SharedDisk().disk->Path(), SharedDisk().fat32.Offset(), 512));
}
