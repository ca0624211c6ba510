// Older-format images written by legacy_image.py with the used blocks of the FAT partitions of
// the shared disk: listings and files against mdir and mtype, sector runs over chunk ends,
// index-building progress, and the index file.

#include "explorer/imageaccess/ChunkPool.h"
#include "explorer/imageaccess/IndexFileStream.h"
#include "explorer/imageaccess/OldJtiAccess.h"
#include "explorer/imageaccess/SectorRedirect.h"
#include "imagestore/ImageStoreExports.h"
#include "tests/explorer/imageaccess/ImageWalk.h"
#include "tests/explorer/imageaccess/OlderImages.h"
#include "tests/explorer/imageaccess/TestUi.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

using namespace iatest;

namespace {

// Set-up comes from ImageAccessTest. Some tests go by path through the image; others call
// SelectPartition and then ReadCurrentPartitionSectors, which takes no partition argument and so
// reads whichever was selected last.
class OlderFormat : public ImageAccessTest {};

// One variant of the older image: the file name, the method number given to both partitions, and
// additions to their JSON.
struct OldMode {
    const char* name;
    int method;
    // Pasted as it stands before the closing brace of the partition's object, so it is either
    // empty or starts with a comma.
    const char* extra;
};

// The order matters: the sector-run test picks entries 1, 2, 3 and 5 by position, the ones with a
// method other than 0, because it requires compressed partitions. The password of the last entry
// has to match the one the tests put in TestUi.
const OldMode kModes[] = {
    {"old_stored.jti", 0, ""},
    {"old_lzs.jti", 101, ""},
    {"old_coder.jti", 200, ""},
    {"old_lzsblocks.jti", 300, ""},
    {"old_spanned.jti", 0, ", \"split\": [400000, 500000, 1]"},
    {"old_secret.jti", 101, ", \"password\": \"Clave9\""},
};

// The cast is unchecked, so this is for images made by OlderImage only. Slot 0 is the FAT16
// partition and slot 1 the FAT32 one.
PARTITION_ACCESS* Older(IMAGE_ACCESS* image, int slot) {
    return static_cast<OLDJTI_ACCESS*>(image->Slot(static_cast<std::uint32_t>(slot)))->Access();
}

// The sector counts from the start of the partition. For a partition starting at sector 63, sector
// 9 with a count of 2 reads 1024 bytes from byte (63 + 9) * 512 = 36864 of the disk file.
std::string DiskBytes(const jtfix::Extent& where, std::uint64_t sector, std::uint32_t count) {
    return jtfix::ReadAt(where.image, (where.start + sector) * 512, std::size_t{count} * 512);
}

} // namespace

TEST_F(OlderFormat, EveryMethodListsAndReadsAsTheToolsDo) {
    const TestDisk& disk = SharedDisk();
    for (const OldMode& m : kModes) {
        SCOPED_TRACE(m.name);
        std::string path = OlderImage(m.name, m.method, m.extra, m.extra);
        TestUi ui;
        // Set for all modes, though only old_secret.jti is written with a password.
        ui.password = u"Clave9";
        ImageRef image = OpenImage(path, &ui);
        ASSERT_NE(image.p, nullptr);
        auto root = ListImageFolder(image.p, "\\");
        ASSERT_EQ(root.size(), 2u);
        EXPECT_EQ(root[1].name, "Partition1");
        EXPECT_EQ(root[1].attributes, 21u);
        int files = 0;
        // Both calls add to the same counter, so the total of 18 stands for nine files in each
        // partition. It guards against a comparison that passes because it found nothing to
        // compare.
        CompareTree(image.p, 0, disk.fat16, "", &files);
        CompareTree(image.p, 1, disk.fat32, "", &files);
        EXPECT_EQ(files, 2 * 9);
        char text[64];
        EXPECT_TRUE(image.p->GetPartitionDescription("\\Partition0", text, sizeof text));
        // Letter and label come from the values PartitionJson wrote. The FAT32 partition has an
        // empty name there, which is shown as "No name".
        EXPECT_STREQ(text, "D: (SISTEMA)");
        EXPECT_TRUE(image.p->GetPartitionDescription("\\Partition1", text, sizeof text));
        EXPECT_STREQ(text, "E: (No name)");
    }
}

TEST_F(OlderFormat, RunsOverChunkEndsEqualTheDiskAndSectorBySectorReads) {
    const TestDisk& disk = SharedDisk();
    for (const OldMode& m : {kModes[1], kModes[2], kModes[3], kModes[5]}) {
        SCOPED_TRACE(m.name);
        TestUi ui;
        ui.password = u"Clave9";
        ImageRef image = OpenImage(OlderImage(m.name, m.method, m.extra, m.extra), &ui);
        ASSERT_NE(image.p, nullptr);
        JTIPART_ACCESS* access = nullptr;
        std::string rest;
        // Makes the FAT32 partition current; the sector reads below depend on it.
        ASSERT_EQ(image.Image()->SelectPartition("\\Partition1", &access, &rest), 0u);
        PARTITION_ACCESS* pa = Older(image.Image(), 1);
        ASSERT_TRUE(pa->Compressed());
        STATE_MAP* used = pa->UsedBitmap();
        // Runs of 200 sectors across chunk ends, from the end backwards and then forwards.
        std::vector<std::uint32_t> starts;
        // Block * 4 + 1 is the second sector of a block, so runs begin inside a block. If the last
        // used block were 1000, the first starts would be 4001 and 3853. The limit b > 50 also
        // keeps the unsigned subtraction of 37 from wrapping.
        for (std::uint32_t b = pa->LastUsedBlock(); b > 50 && starts.size() < 6; b -= 37)
            starts.push_back(b * 4 + 1);
        starts.push_back(8);
        // Sector 1203 is the last of block 300, so a run from here crosses into block 301 after
        // one sector.
        starts.push_back(300 * 4 + 3);
        for (std::uint32_t s : starts) {
            std::uint32_t n = 0;
            // The run grows until 200 sectors, the last used block or the first unused block,
            // whichever comes first. Unused blocks have to stay out because the image was written
            // from the used ones alone.
            while (n < 200 && (s + n) / 4 <= pa->LastUsedBlock() && used->IsSet((s + n) / 4))
                ++n;
            if (n == 0)
                continue;
            std::string whole(std::size_t{n} * 512, '\0');
            ASSERT_EQ(ReadCurrentPartitionSectors(s, whole.data(), n), 0u) << s << "+" << n;
            EXPECT_TRUE(whole == DiskBytes(disk.fat32, s, n)) << s << "+" << n;
            std::string one(std::size_t{n} * 512, '\0');
            // The same sectors are read one at a time and must match the long read, so the result
            // cannot depend on how a request is divided.
            for (std::uint32_t k = 0; k < n; ++k)
                ASSERT_EQ(ReadCurrentPartitionSectors(s + k, one.data() + 512ull * k, 1), 0u);
            EXPECT_TRUE(one == whole) << s << "+" << n;
        }
        std::string sector(512, '\0');
        // The first sector of the block after the last used one is refused with code 56.
        EXPECT_EQ(ReadCurrentPartitionSectors((pa->LastUsedBlock() + 1) * 4, sector.data(), 1),
                  56u);
    }
}

// Each pass opens the image afresh without an index file, so the read has to build the index in
// memory and call IndexProgress on the way.
TEST_F(OlderFormat, AFarReadShowsIndexProgressAndCanBeCancelled) {
    std::string path = OlderImage("old_lzs.jti", 101);
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel);
        TestUi ui;
        ui.cancelProgress = cancel;
        ImageRef image = OpenImage(path, &ui);
        ASSERT_NE(image.p, nullptr);
        JTIPART_ACCESS* access = nullptr;
        std::string rest;
        ASSERT_EQ(image.Image()->SelectPartition("\\Partition1", &access, &rest), 0u);
        PARTITION_ACCESS* pa = Older(image.Image(), 1);
        std::string sector(512, '\0');
        // The first sector of the last used block is the farthest read, so the index must be built
        // up to that block.
        std::uint32_t last = pa->LastUsedBlock() * 4;
        // Code 7 is what the caller gets when IndexProgress returns false.
        EXPECT_EQ(ReadCurrentPartitionSectors(last, sector.data(), 1), cancel ? 7u : 0u);
        ASSERT_FALSE(ui.reports.empty());
        EXPECT_EQ(ui.reports.front().first, 0u);
        EXPECT_EQ(ui.reports.front().target, pa->LastUsedBlock());
        // IndexDone arrives exactly once, after a cancelled build as well as a finished one.
        EXPECT_EQ(ui.done, 1);
        if (cancel)
            continue;
        // The number of reports has a ceiling, so progress is not reported for every block of a
        // large partition.
        EXPECT_LE(ui.reports.size(), 101u);
        EXPECT_TRUE(sector == DiskBytes(SharedDisk().fat32, last, 1));
        // Read again while its chunk is cached: nothing is decoded, nothing reported.
        ui.reports.clear();
        ASSERT_EQ(ReadCurrentPartitionSectors(last, sector.data(), 1), 0u);
        EXPECT_TRUE(ui.reports.empty());
    }
}

TEST_F(OlderFormat, ZlibPartitionsAreRefused) {
    std::uint32_t code = 0;
    ImageRef image = OpenImage(OlderImage("old_zlib.jti", 6), nullptr, "", &code);
    EXPECT_EQ(image.p, nullptr);
    EXPECT_EQ(code, 1807u);
    // A refused open must leave no chunk memory behind. The check holds only while no other image
    // with compressed partitions is open.
    EXPECT_EQ(ChunkPoolSize(), 0u);
}

TEST_F(OlderFormat, TheIndexFileIsWrittenOnceAndReadBack) {
    std::string path = OlderImage("old_lzs.jti", 101);
    // The same file under two names: the host path for looking at its bytes, and the Windows path
    // that is passed to the code under test.
    std::string host = SharedDisk().folder + "/old_lzs.jtx";
    std::string index = "C:\\x2\\old_lzs.jtx";
    // The file has to be absent at the start, because the checks below expect the first write to
    // create it.
    std::filesystem::remove(host);
    std::uint32_t stateSize = 0;
    std::uint32_t filled[2] = {};
    {
        ImageRef image = OpenImage(path, nullptr, index);
        ASSERT_NE(image.p, nullptr);
        // The first partition alone: header, table and one section.
        EXPECT_EQ(image.p->WriteIndexFile("\\Partition0"), 0u);
        std::string bytes = jtfix::ReadAt(host, 0, std::filesystem::file_size(host));
        // Copies four bytes out instead of casting the pointer, so the offset need not be aligned.
        auto u32 = [&bytes](std::size_t at) {
            std::uint32_t v;
            std::memcpy(&v, bytes.data() + at, 4);
            return v;
        };
        // The header is 24 bytes: magic, version, identity and partition count, then one section
        // offset for each of the two partitions.
        EXPECT_EQ(u32(0), 0x12263355u);
        EXPECT_EQ(u32(4), 2u);
        EXPECT_EQ(u32(8), kIdentity);
        EXPECT_EQ(u32(12), 2u);
        EXPECT_EQ(u32(16), 24u);
        // Partition 1 has no section yet, and its offset says so with all bits set.
        EXPECT_EQ(u32(20), 0xFFFFFFFFu);
        // The section of partition 0 follows the header directly, at byte 24. Its own header takes
        // 20 bytes, up to byte 44.
        EXPECT_EQ(u32(24), 0x14378310u);
        PARTITION_ACCESS* pa = Older(image.Image(), 0);
        stateSize = u32(28);
        EXPECT_GT(stateSize, 0u);
        EXPECT_EQ(u32(32), pa->Shift());
        std::uint32_t count = u32(36);
        // The section stores one entry more than FilledEntries reports.
        EXPECT_EQ(count, pa->FilledEntries() + 1);
        EXPECT_EQ(u32(40), 0u);
        // Each entry takes 16 bytes plus one decoder state. With 3 entries and a state of 20
        // bytes, the file would be 44 + 3 * 36 = 152 bytes long.
        EXPECT_EQ(bytes.size(), 44u + count * (16u + stateSize));
        filled[0] = pa->FilledEntries();
        // Written once only; the rest is appended behind, the first entry unchanged.
        EXPECT_EQ(image.p->WriteIndexFile("\\Partition0\\"), 1893u);
        // The refusal must also leave partition 1 unwritten, or the single write that follows
        // could not succeed.
        EXPECT_EQ(image.p->WriteAllIndexFiles(), 1893u);
        EXPECT_EQ(image.p->WriteIndexFile("\\Partition1"), 0u);
        // Taken after the write, so that it can be compared with what the next open reads back.
        filled[1] = Older(image.Image(), 1)->FilledEntries();
        std::string after = jtfix::ReadAt(host, 0, 24);
        EXPECT_EQ(after.substr(0, 20), bytes.substr(0, 20));
        // Partition 1's offset must equal the old file size, since its section is appended. Only
        // the low 16 bits are compared: a size of 0x12345 would be checked as 0x2345.
        EXPECT_EQ(std::uint32_t(std::uint8_t(after[20]) | std::uint8_t(after[21]) << 8),
                  bytes.size() & 0xFFFF);
    }
    // Read back at open: the index is there before any read.
    {
        TestUi ui;
        ImageRef image = OpenImage(path, &ui, index);
        ASSERT_NE(image.p, nullptr);
        EXPECT_EQ(ui.asked, 0);
        // Checked before any file or sector is read, so the entries can only have come from the
        // index file.
        EXPECT_EQ(Older(image.Image(), 0)->FilledEntries(), filled[0]);
        EXPECT_EQ(Older(image.Image(), 1)->FilledEntries(), filled[1]);
        EXPECT_TRUE(image.Image()->Slot(1)->HasIndexFile(index.c_str()));
        int files = 0;
        CompareTree(image.p, 1, SharedDisk().fat32, "/Datos", &files);
        EXPECT_EQ(files, 2);
        // A read far away reports no index building.
        JTIPART_ACCESS* access = nullptr;
        std::string rest;
        ASSERT_EQ(image.Image()->SelectPartition("\\Partition1", &access, &rest), 0u);
        std::string sector(512, '\0');
        // Drops whatever the folder comparison may have reported, so that the check below covers
        // the far read alone.
        ui.reports.clear();
        ASSERT_EQ(ReadCurrentPartitionSectors(Older(image.Image(), 1)->LastUsedBlock() * 4,
                                              sector.data(), 1),
                  0u);
        EXPECT_TRUE(ui.reports.empty());
    }
}

// Each case changes one thing in a good index file. ReadIndexFile must then return the code for
// that damage, while the image still opens and its files still match.
TEST_F(OlderFormat, DamagedIndexFilesArePassedOver) {
    std::string path = OlderImage("old_lzs.jti", 101);
    std::string good = SharedDisk().folder + "/good.jtx";
    std::filesystem::remove(good);
    {
        ImageRef image = OpenImage(path, nullptr, "C:\\x2\\good.jtx");
        ASSERT_NE(image.p, nullptr);
        // Only partition 1 is written. The "no section" case relies on this: it uses the good
        // bytes unchanged and asks for partition 0.
        ASSERT_EQ(image.p->WriteIndexFile("\\Partition1"), 0u);
    }
    std::string bytes = jtfix::ReadAt(good, 0, std::filesystem::file_size(good));
    // Returns a changed copy and leaves the good bytes alone, so cases do not build on each other.
    // The four bytes at the given offset must lie inside the file.
    auto with = [&bytes](std::size_t at, std::uint32_t v) {
        std::string b = bytes;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    std::uint32_t section = 0;
    // Byte 20 holds the second section offset, the one for partition 1. The cases reach the fields
    // of that section relative to it: state size at 4, shift at 8 and entry count at 12.
    std::memcpy(&section, bytes.data() + 20, 4);
    struct Case {
        const char* what;
        std::string content;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"magic", with(0, 0x12345678), 1890},
        {"version 3", with(4, 3), 1818},
        {"identity", with(8, kIdentity + 1), 1891},
        {"partition count", with(12, 3), 1891},
        {"no section", bytes, 1892}, // for partition 0
        {"section magic", with(section, 1), 1890},
        {"state size", with(section + 4, 12), 1890},
        {"shift of 32", with(section + 8, 32), 1890},
        {"count beyond the file", with(section + 12, 0x10000000), 1890},
        {"too few entries", with(section + 12, 1), 1890},
        {"short", bytes.substr(0, section + 10), 1811},
        {"empty", "", 1811},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string host = SharedDisk().folder + "/bad.jtx";
        WriteHostFile(host, c.content);
        // No callback is given here, and the open goes ahead in spite of the damaged file.
        ImageRef image = OpenImage(path, nullptr, "C:\\x2\\bad.jtx");
        ASSERT_NE(image.p, nullptr);
        const char* partition =
            std::string(c.what) == "no section" ? "\\Partition0" : "\\Partition1";
        JTIPART_ACCESS* slot = nullptr;
        std::string rest;
        ASSERT_EQ(image.Image()->SelectPartition(partition, &slot, &rest), 0u);
        // The successful open hides the reason for passing over the file, so the file is read
        // again directly to get the code.
        EXPECT_EQ(slot->ReadIndexFile("C:\\x2\\bad.jtx"), c.code);
        // Opened anyway, with the index built in memory.
        int files = 0;
        CompareTree(image.p, 1, SharedDisk().fat32, "/Datos", &files);
    }
    // First blocks that go backwards.
    {
        std::uint32_t count = 0;
        std::memcpy(&count, bytes.data() + section + 12, 4);
        // Ensures that the value changed below still lies within the table of first blocks.
        ASSERT_GT(count, 2u);
        // The section header takes 20 bytes and a table of 8 bytes per entry comes next. With 5
        // entries, the first blocks would start 60 bytes into the section.
        std::size_t firstBlocks = section + 20 + 8ull * count;
        WriteHostFile(SharedDisk().folder + "/bad.jtx", with(firstBlocks + 8, 0x7FFFFFFF));
        ImageRef image = OpenImage(path, nullptr, "C:\\x2\\bad.jtx");
        ASSERT_NE(image.p, nullptr);
        EXPECT_EQ(image.Image()->Slot(1)->ReadIndexFile("C:\\x2\\bad.jtx"), 1890u);
    }
    // The user may stop the open at the question.
    {
        TestUi ui;
        // Uses bad.jtx as the block above left it, so the question is asked, and the answer makes
        // the open fail with code 1894.
        ui.indexAnswer = kIndexAbort;
        std::uint32_t code = 0;
        ImageRef image = OpenImage(path, &ui, "C:\\x2\\bad.jtx", &code);
        EXPECT_EQ(image.p, nullptr);
        EXPECT_EQ(code, 1894u);
    }
    // A read-only file can be read but not written.
    {
        ::chmod(good.c_str(), 0444);
        ImageRef image = OpenImage(path, nullptr, "C:\\x2\\good.jtx");
        ASSERT_NE(image.p, nullptr);
        EXPECT_EQ(image.Image()->Slot(1)->ReadIndexFile("C:\\x2\\good.jtx"), 0u);
        // Partition 0 has no section in this file, so the refusal comes from the file being
        // read-only and not from an earlier write.
        EXPECT_EQ(image.p->WriteIndexFile("\\Partition0"), 1810u);
        ::chmod(good.c_str(), 0644);
    }
}

// The chunk cache lives while any compressed partition does: closing one image leaves the
// other's reads working, and a new image never finds the chunks of a closed one.
TEST_F(OlderFormat, TheChunkCacheOutlivesAClosedImage) {
    const TestDisk& disk = SharedDisk();
    std::string path = OlderImage("old_coder.jti", 200);
    // Opened before the other image and kept until the end, so the cache has a user throughout the
    // test.
    ImageRef second = OpenImage(path);
    ASSERT_NE(second.p, nullptr);
    {
        ImageRef first = OpenImage(path);
        ASSERT_NE(first.p, nullptr);
        std::string a, b;
        // The two images read different partitions, so both have chunks in the cache when the
        // first one closes.
        EXPECT_TRUE(ReadWhole(first.p, "\\Partition0\\Datos\\GRANDE.BIN", &a));
        EXPECT_TRUE(ReadWhole(second.p, "\\Partition1\\Datos\\GRANDE.BIN", &b));
        EXPECT_GT(ChunkPoolSize(), 0u);
    }
    // The pool keeps its full size after the first image is gone, because the second still needs
    // it.
    EXPECT_EQ(ChunkPoolSize(), kChunkBlocks);
    for (int round = 0; round < 2; ++round) {
        std::string bytes;
        EXPECT_TRUE(ReadWhole(second.p, "\\Partition0\\Datos\\GRANDE.BIN", &bytes));
        EXPECT_TRUE(bytes == Mtype(disk.fat16, "/Datos/GRANDE.BIN"));
        // Closed again at the end of the round, so the second round reads from the older image
        // just after another one went away.
        ImageRef third = OpenImage(path);
        ASSERT_NE(third.p, nullptr);
        EXPECT_TRUE(ReadWhole(third.p, "\\Partition1\\FRAG.BIN", &bytes));
        EXPECT_TRUE(bytes == Mtype(disk.fat32, "/FRAG.BIN"));
    }
}

// The whole partition in order, in runs of up to 600 sectors, then single sectors at random,
// each restarting from an index entry with its decoder state.
TEST_F(OlderFormat, LzsReadsInOrderThenAtRandomEqualTheDisk) {
    // Called only to make sure the file exists; the open below spells out the same path.
    OlderImage("old_lzs.jti", 101);
    std::uint32_t result = 0;
    // Opened without the ImageRef helper, so the test has to release the image itself at the end.
    IMGACCESS* image = OpenImageAccess("C:\\x2\\old_lzs.jti", "", nullptr, &result);
    ASSERT_NE(image, nullptr);
    auto* ia = static_cast<IMAGE_ACCESS*>(image);
    JTIPART_ACCESS* access = nullptr;
    std::string rest;
    ASSERT_EQ(ia->SelectPartition("\\Partition0", &access, &rest), 0u);
    PARTITION_ACCESS* pa = static_cast<OLDJTI_ACCESS*>(ia->Slot(0))->Access();
    const TestDisk& d = SharedDisk();
    // A multiple of the 4 sectors in a block. With that, a full run ends on a block boundary, as
    // does a run stopped by an unused block.
    const std::uint32_t run = 600;
    std::uint32_t s = 0, last = pa->LastUsedBlock();
    while (s / 4 <= last) {
        std::uint32_t n = 0;
        while (n < run && (s + n) / 4 <= last && pa->UsedBitmap()->IsSet((s + n) / 4))
            ++n;
        // The block at s is unused. Since s is on a block boundary, adding 4 lands on the next
        // block: with blocks 0 to 2 used and 3 unused, the run covers sectors 0 to 11 and s then
        // moves from 12 to 16.
        if (n == 0) {
            s += 4;
            continue;
        }
        std::string buf(n * 512ull, 0);
        std::uint32_t r = ReadCurrentPartitionSectors(s, buf.data(), n);
        std::string want = jtfix::ReadAt(d.fat16.image, (d.fat16.start + s) * 512, n * 512ull);
        if (r != 0 || buf != want) {
            // Finds the first differing byte to name its sector: a difference at byte 1030 of the
            // run is reported as sector s + 2.
            std::size_t k = 0;
            while (k < buf.size() && buf[k] == want[k])
                ++k;
            ADD_FAILURE() << "run " << s << "+" << n << ": " << r << ", sector " << s + k / 512;
            // Leaving the loop, unlike a fatal assertion, still lets the test reach the Release at
            // its end.
            break;
        }
        s += n;
    }
    // Backwards now, restarting from entries.
    std::mt19937 rng(3);
    for (int k = 0; k < 300; ++k) {
        // Gives a block from 0 to last inclusive. Draws that hit an unused block are skipped, so
        // fewer than 300 reads may take place.
        std::uint32_t b = rng() % (last + 1);
        if (!pa->UsedBitmap()->IsSet(b))
            continue;
        std::uint32_t s2 = b * 4;
        std::string buf(512, 0);
        std::uint32_t r = ReadCurrentPartitionSectors(s2, buf.data(), 1);
        std::string want = jtfix::ReadAt(d.fat16.image, (d.fat16.start + s2) * 512, 512);
        if (r != 0 || buf != want) {
            ADD_FAILURE() << "sector " << s2 << ": " << r;
            break;
        }
    }
    image->Release();
}
