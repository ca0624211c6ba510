// LSWAP_FILESYSTEM on mkswap areas in sfdisk disks, checked with blkid, swaplabel and mkswap's
// own bytes; version-0 headers against hand-computed pages.
#include "engine/fs/swap/LswapFileSystem.h"

#include "engine/disk/LittleEndian.h"
#include "engine/disk/SectorList.h"
#include "engine/partitions/FsMoreServices.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"
#include "tests/fixtures/Volume.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Must be the UUID that jtfix::MakeSwap writes: BuildSwap does not pass it, yet the tests look for
// it in blkid's output.
constexpr const char* kUuid = "4a540000-0000-4000-8000-000000000003";

// A sector list filled in the order given, which matters because bad pages are stored in that
// order. Failures use EXPECT, since ASSERT cannot return from a constructor.
struct ListOf : SECT_LIST {
    ListOf(std::initializer_list<std::uint32_t> sectors) {
        for (std::uint32_t s : sectors)
            EXPECT_EQ(Add(s), 0u);
    }
};

// Reads a little-endian number; the caller keeps at + 4 within the page.
std::uint32_t At32(const std::string& page, std::size_t at) {
    return LeGet32(reinterpret_cast<const std::uint8_t*>(page.data()) + at);
}

// Fixture for one swap area behind a small first partition. A test calls BuildSwap first, works
// through fs_, and reads the disk itself with Page or AreaFile, so the checks do not depend on
// what the engine reports.
class Swap : public fattest::FatVolumeOnDisk {
protected:
    // A disk whose second partition is a swap area of `cylinders`, by mkswap -L unless `raw`.
    void BuildSwap(std::uint64_t cylinders = 2, const std::string& label = "myswap",
                   bool raw = false) {
        const std::string path = dir_ + "/disk.img";
        disk_ =
            std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(path, cylinders + 2));
        auto parts = disk_->Partition({{0x06, 1}, {0x82, cylinders}});
        where_ = jtfix::ExtentOf(*disk_, parts[1]);
        // A raw area gets no header at all, for tests that let the engine create one.
        if (!raw)
            jtfix::MakeSwap(where_, label);
        Use(fattest::DiskProfile(path, dir_, parts[0].start));
        // The engine starts after partitioning and mkswap, so it sees the finished disk. A failed
        // assertion here leaves only this helper, with fs_ still null.
        pi_ = fattest::StartEngine(env_, where_.start, 0x82);
        ASSERT_NE(pi_, nullptr);
        fs_ = std::make_unique<LSWAP_FILESYSTEM>(pi_);
    }
    void TearDown() override {
        // The file system works on the partition record of the running engine, so it must go
        // before env_.
        fs_.reset();
        env_.reset();
        disktest::HostDisks::TearDown();
    }
    std::string Page() const { return disk_->Read(where_.Offset(), 4096); }
    void PutPage(const std::string& page) const { disk_->Write(where_.Offset(), page); }
    // The area copied into a file of its own, for the tools.
    std::string AreaFile() const {
        const std::string file = dir_ + "/area.img";
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before a tool opens it.
        std::ofstream(file, std::ios::binary) << disk_->Read(where_.Offset(), where_.Bytes());
        chmod(file.c_str(), 0600);
        return file;
    }
    std::string Blkid(const std::string& file) const {
        // With -p blkid probes the file itself and does not answer from its cache.
        return jtfix::RequireTool({"blkid", "-p", "-o", "export", file}).out;
    }

    std::unique_ptr<LSWAP_FILESYSTEM> fs_;
};

// Bytes 1024 to 1031 that mkswap writes on an area of `sectors` sectors.
std::string MkswapFields(const std::string& dir, std::uint64_t sectors) {
    const std::string file = dir + "/mkswap.img";
    // A file left by an earlier call could carry old bytes into the result; truncate then fills
    // the new one with zeros.
    unlink(file.c_str());
    std::ofstream(file, std::ios::binary).close();
    EXPECT_EQ(truncate(file.c_str(), static_cast<off_t>(sectors * 512)), 0);
    chmod(file.c_str(), 0600);
    jtfix::RequireTool({"mkswap", "-U", kUuid, file});
    std::ifstream in(file, std::ios::binary);
    std::string page(4096, '\0');
    in.read(page.data(), 4096);
    return page.substr(1024, 8);
}

// A page is 8 sectors and a rest is dropped: 261503 / 8 gives 32687, 7 gives 0. Version 0 stops at
// 32688, the 4086 * 8 bits in front of the signature, so 999999 sectors give no more. Version 1
// stops at 524286, so the 524287 pages of 4194296 sectors lose one.
TEST(SwapPageCount, LimitsOfBothVersions) {
    struct Case {
        std::uint32_t sectors, version, pages;
    };
    for (const Case& c : {Case{261504, 0, 32688}, Case{261503, 0, 32687}, Case{999999, 0, 32688},
                          Case{4194288, 1, 524286}, Case{4194296, 1, 524286}, Case{80000, 1, 10000},
                          Case{7, 1, 0}, Case{15, 0, 1}}) {
        SCOPED_TRACE(c.sectors);
        EXPECT_EQ(SwapPageCount(c.sectors, c.version), c.pages);
    }
}

TEST_F(Swap, InitReadsAnMkswapHeader) {
    BuildSwap();
    EXPECT_EQ(pi_->ucFsKind, FSK_LINUX_SWAP);
    // Cleared so that the text checked below can only come from Init.
    pi_->szLabel[0] = 0;
    ASSERT_EQ(fs_->Init(), 0u);
    EXPECT_STREQ(pi_->szLabel, "SWAPSPACE2");
    EXPECT_EQ(pi_->ulSectsPerBlock, 8u);
    const std::uint32_t pages = static_cast<std::uint32_t>(where_.sectors / 8);
    EXPECT_EQ(fs_->PageCount(), pages);
    EXPECT_EQ(At32(Page(), 1028), pages - 1); // mkswap's last page

    STATE_MAP* raw = nullptr;
    ASSERT_EQ(fs_->GenerateBitmap(&raw, 0), 0u);
    std::unique_ptr<STATE_MAP> map(raw);
    EXPECT_EQ(map->ValidBits(), pages);
    EXPECT_TRUE(map->IsSet(0));
    // Only the header page counts as used, so no bit follows bit 0; the swap contents need no
    // copying.
    EXPECT_EQ(map->GetNextSet(1), kStateMapNone);
    EXPECT_EQ(map->ulSectsPerBit, 8u);
    EXPECT_EQ(map->ulTotalUnits, pages);
    EXPECT_EQ(map->ulLastUsedUnit, 1u);
    EXPECT_EQ(map->ulEndOfSystemArea, 1u);
    STATE_MAP* second = nullptr;
    // Asking for file data separately needs a second map to put it in; without one the call gives
    // 6. With both maps the second comes back empty.
    EXPECT_EQ(fs_->GenerateBitmaps(&raw, nullptr, GB_FILE_DATA), 6u);
    ASSERT_EQ(fs_->GenerateBitmaps(&raw, &second, GB_STRUCTURES | GB_FILE_DATA), 0u);
    std::unique_ptr<STATE_MAP> a(raw), b(second);
    EXPECT_EQ(b->GetNextSet(0), kStateMapNone);
    // The pointer raw can be reused because each earlier map already has its owner.
    ASSERT_EQ(fs_->GenerateCopyBitmap(&raw, nullptr, nullptr), 0u);
    std::unique_ptr<STATE_MAP> c(raw);

    std::uint32_t freeSectors = 0;
    // A value other than zero shows that the estimate really writes the file count.
    pi_->ulFiles = 5;
    ASSERT_EQ(lswapEstimateFilesAndFreeSects(pi_, &freeSectors), 0u);
    // Everything but the 8 sectors of the header page is free.
    EXPECT_EQ(freeSectors, where_.sectors - 8);
    EXPECT_EQ(pi_->ulFiles, 0u);
    EXPECT_EQ(lswapEstimateFilesAndFreeSects(pi_, nullptr), 4u);
}

TEST_F(Swap, BadPagesKeepLabelAndUuid) {
    BuildSwap();
    const std::string before = Blkid(AreaFile());
    ASSERT_NE(before.find("LABEL=myswap"), std::string::npos) << before;
    ASSERT_NE(before.find(std::string("UUID=") + kUuid), std::string::npos) << before;

    ASSERT_EQ(fs_->Init(), 0u);
    // An empty list must pass through the whole open, change and close without touching what blkid
    // sees.
    ListOf empty({});
    ASSERT_EQ(fs_->SetBadSectors(&empty), 0u);
    ASSERT_EQ(fs_->UnInit(), 0u);
    EXPECT_EQ(Blkid(AreaFile()), before);

    ASSERT_EQ(fs_->Init(), 0u);
    // SetBadSectors takes disk sectors and subtracts the partition start; AddBadSectors, used in
    // other tests, takes relative ones.
    const std::uint32_t s = pi_->StartSect;
    // Five sectors give three pages: 80, 81 and 87 all lie in page 10, 160 is page 20 and 100 / 8
    // is page 12. The header keeps the count at 1032 and the pages from 1536, in order of arrival
    // and not sorted: 10, 20, 12.
    ListOf bad({s + 80, s + 81, s + 87, s + 160, s + 100});
    ASSERT_EQ(fs_->SetBadSectors(&bad), 0u);
    EXPECT_EQ(bad.GetAt(0), 80u); // made partition-relative in place
    ASSERT_EQ(fs_->UnInit(), 0u);
    const std::string page = Page();
    EXPECT_EQ(At32(page, 1032), 3u);
    EXPECT_EQ(At32(page, 1536), 10u);
    EXPECT_EQ(At32(page, 1540), 20u);
    EXPECT_EQ(At32(page, 1544), 12u);
    EXPECT_EQ(At32(page, 1548), 0u);
    const std::string file = AreaFile();
    EXPECT_EQ(Blkid(file), before);
    const std::string labels = jtfix::RequireTool({"swaplabel", file}).out;
    EXPECT_NE(labels.find("LABEL: myswap"), std::string::npos) << labels;
    EXPECT_NE(labels.find(std::string("UUID:  ") + kUuid), std::string::npos) << labels;

    // Clearing empties the count and list only.
    ASSERT_EQ(fs_->Init(), 0u);
    ASSERT_EQ(fs_->ClearBadSectors(), 0u);
    ListOf none({});
    // Clearing alone does not mark the header for writing, so an empty list is added before
    // UnInit.
    ASSERT_EQ(fs_->AddBadSectors(&none), 0u); // marks the header changed
    ASSERT_EQ(fs_->UnInit(), 0u);
    EXPECT_EQ(At32(Page(), 1032), 0u);
    EXPECT_EQ(At32(Page(), 1536), 0u);
    EXPECT_EQ(Blkid(AreaFile()), before);
}

TEST_F(Swap, BadSectorErrors) {
    BuildSwap();
    // AddBadSectors reads this as a relative sector: 63 lies in page 7 and is refused once the
    // area is open, while page 8, from sector 64, is accepted below. Before Init the closed state
    // is reported first.
    ListOf low({63});
    EXPECT_EQ(fs_->AddBadSectors(&low), LSWAP_NOT_OPEN);
    EXPECT_EQ(fs_->ClearBadSectors(), LSWAP_NOT_OPEN);
    EXPECT_EQ(fs_->SetBadSectors(&low), LSWAP_NOT_OPEN);
    STATE_MAP* map = nullptr;
    EXPECT_EQ(fs_->GenerateBitmap(&map, 0), LSWAP_NOT_OPEN);
    ASSERT_EQ(fs_->Init(), 0u);
    EXPECT_EQ(fs_->AddBadSectors(&low), FS_COPY_HAS_BAD_SECTORS);
    EXPECT_EQ(fs_->SetBadSectors(nullptr), 6u);
    // 637 pages fill the list; one more is refused.
    SECT_LIST many;
    // The list runs from 1536 to the signature at 4086: 2550 bytes hold 637 numbers of 4 bytes.
    // The last begins at 1536 + 636 * 4 = 4080 and ends at 4084, so the signature must survive a
    // full list.
    for (std::uint32_t p = 8; p < 8 + 637; ++p)
        ASSERT_EQ(many.Add(p * 8), 0u);
    ASSERT_EQ(fs_->AddBadSectors(&many), 0u);
    ListOf more({(8 + 637) * 8});
    EXPECT_EQ(fs_->AddBadSectors(&more), FS_BAD_SECTORS_LISTED);
    ASSERT_EQ(fs_->UnInit(), 0u);
    const std::string page = Page();
    EXPECT_EQ(At32(page, 1032), 637u);
    EXPECT_EQ(At32(page, 1536 + 636 * 4), 8u + 636);
    EXPECT_EQ(page.substr(4086), "SWAPSPACE2");
    EXPECT_NE(Blkid(AreaFile()).find("TYPE=swap"), std::string::npos);
}

// A header whose last page equals the page count is one too high but accepted. Ten more give an
// error code, yet the object is still open and has to be closed. The count is held to the
// partition in both cases.
TEST_F(Swap, LastPageDecidesWhetherTheHeaderFits) {
    BuildSwap();
    const std::uint32_t pages = static_cast<std::uint32_t>(where_.sectors / 8);
    std::string page = Page();
    struct Case {
        std::uint32_t last, result, count;
    };
    for (const Case& c : {Case{pages - 1, 0, pages}, Case{pages, 0, pages},
                          Case{pages + 10, LSWAP_BEYOND_PARTITION, pages}}) {
        SCOPED_TRACE(c.last);
        LePut32(reinterpret_cast<std::uint8_t*>(page.data()) + 1028, c.last);
        PutPage(page);
        EXPECT_EQ(fs_->Init(), c.result);
        EXPECT_TRUE(fs_->IsOpen());
        EXPECT_EQ(fs_->PageCount(), c.count);
        EXPECT_EQ(fs_->UnInit(), 0u);
    }
}

// Two shrinks and a growth back to the full area, each compared with mkswap on a file of that
// size: 80000 sectors are 10000 pages, so the last page is 9999. Resize works here on an object
// that is not open and has written the header when it returns.
TEST_F(Swap, ResizeAndCreationWriteWhatMkswapWrites) {
    BuildSwap(6);
    for (std::uint32_t size : {80000u, 50000u, static_cast<std::uint32_t>(where_.sectors)}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(fs_->Resize(0, size, nullptr, nullptr), 0u);
        EXPECT_EQ(Page().substr(1024, 8), MkswapFields(dir_, size));
    }
    EXPECT_EQ(At32(Page(), 1028), where_.sectors / 8 - 1);

    // A new version-1 header over the whole area.
    std::string page = Page();
    // The old header is wiped, so each byte found later was written by InitEx and UnInit.
    std::fill(page.begin(), page.end(), '\0');
    PutPage(page);
    ASSERT_EQ(fs_->InitEx(true, 1), 0u);
    EXPECT_EQ(Page(), page); // nothing written before UnInit
    EXPECT_STREQ(pi_->szLabel, "SWAPSPACE2");
    ASSERT_EQ(fs_->UnInit(), 0u);
    page = Page();
    EXPECT_EQ(page.substr(1024, 8), MkswapFields(dir_, where_.sectors));
    EXPECT_EQ(page.substr(4086), "SWAPSPACE2");
    const std::string file = AreaFile();
    EXPECT_NE(Blkid(file).find("TYPE=swap"), std::string::npos);
    // swaplabel accepts only a header it recognizes, and the label and UUID it writes must then be
    // seen by blkid.
    jtfix::RequireTool({"swaplabel", "-L", "fresh", "-U", kUuid, file});
    const std::string tags = Blkid(file);
    EXPECT_NE(tags.find("LABEL=fresh"), std::string::npos) << tags;
    EXPECT_NE(tags.find(std::string("UUID=") + kUuid), std::string::npos) << tags;
}

// Version 0: the bitmap of usable pages.
TEST_F(Swap, VersionZeroHeaders) {
    BuildSwap(2, "", true);
    const std::uint32_t pages = SwapPageCount(pi_->ulFsSects, 0);
    std::string want(4096, '\0');
    // A set bit marks a usable page. Page 0 is the header and stays clear, so the first byte
    // becomes 0xFE.
    for (std::uint32_t n = 1; n < pages; ++n)
        want[n / 8] = static_cast<char>(want[n / 8] | (1 << (n % 8)));
    want.replace(4086, 10, "SWAP-SPACE");
    ASSERT_EQ(fs_->InitEx(true, 0), 0u);
    EXPECT_STREQ(pi_->szLabel, "SWAP-SPACE");
    ASSERT_EQ(fs_->UnInit(), 0u);
    ASSERT_EQ(Page(), want);

    ASSERT_EQ(fs_->Init(), 0u);
    EXPECT_EQ(fs_->PageCount(), pages);
    // All three sectors are in page 10, so a single bit changes: byte 1, bit 2. In version 0 a bad
    // page is a cleared usable bit, not a list entry.
    ListOf bad({80, 81, 87});
    ASSERT_EQ(fs_->AddBadSectors(&bad), 0u);
    ASSERT_EQ(fs_->UnInit(), 0u);
    std::string marked = want;
    marked[1] = static_cast<char>(marked[1] & ~(1 << 2)); // page 10
    EXPECT_EQ(Page(), marked);
    ASSERT_EQ(fs_->Init(), 0u);
    ASSERT_EQ(fs_->SetBadSectors(&bad), 0u); // relative again: pages beyond the map
    ListOf none({});
    ASSERT_EQ(fs_->ClearBadSectors(), 0u);
    ASSERT_EQ(fs_->AddBadSectors(&none), 0u);
    ASSERT_EQ(fs_->UnInit(), 0u);
    EXPECT_EQ(Page(), want);

    // A shrink clears the usable bits past the new end and keeps the signature.
    ASSERT_EQ(fs_->Resize(0, 800, nullptr, nullptr), 0u);
    std::string shrunk(4096, '\0');
    for (std::uint32_t n = 1; n < 100; ++n)
        shrunk[n / 8] = static_cast<char>(shrunk[n / 8] | (1 << (n % 8)));
    shrunk.replace(4086, 10, "SWAP-SPACE");
    EXPECT_EQ(Page(), shrunk);

    // Byte 4090 alone decides the version.
    std::string other = shrunk;
    // Offset 4090 is the fifth signature character, a dash in SWAP-SPACE. Any other value there is
    // read as version 1, whose last page at 1028 falls on bitmap bytes the shrink has cleared.
    other[4090] = 'X';
    PutPage(other);
    ASSERT_EQ(fs_->Init(), 0u);
    EXPECT_EQ(fs_->PageCount(), 1u); // read as version 1: last page 0
    EXPECT_EQ(fs_->UnInit(), 0u);
}

TEST_F(Swap, TinyAreasAndTheLabelRequest) {
    BuildSwap(2, "", true);
    // 12 / 8 leaves one page, the header itself. Version 0 then has no usable bit to set, and
    // version 1 gets last page 0.
    pi_->ulFsSects = 12; // one page
    ASSERT_EQ(fs_->InitEx(true, 0), 0u);
    ASSERT_EQ(fs_->UnInit(), 0u);
    EXPECT_EQ(Page().substr(0, 4086), std::string(4086, '\0'));
    ASSERT_EQ(fs_->InitEx(true, 1), 0u);
    ASSERT_EQ(fs_->UnInit(), 0u);
    EXPECT_EQ(At32(Page(), 1028), 0u);
    EXPECT_EQ(At32(Page(), 1024), 1u);
    // Released first, so that the check of pFileSystem below speaks only of what the label request
    // opened and closed.
    fs_.reset();

    // The label request opens the file system only while the record holds no signature.
    char text[300];
    std::memset(text, 'Z', sizeof text);
    pi_->szLabel[0] = 0;
    ASSERT_EQ(lswapGetPartitionLabel(pi_, text, sizeof text), 0u);
    EXPECT_STREQ(text, "SWAPSPACE2");
    EXPECT_EQ(pi_->pFileSystem, nullptr);
    // The record now differs from the SWAPSPACE2 on disk, so the answer shows which one was used.
    // A size of 5 leaves four letters and the terminator.
    std::memcpy(pi_->szLabel, "SOMETHING", 10);
    ASSERT_EQ(lswapGetPartitionLabel(pi_, text, 5), 0u);
    EXPECT_STREQ(text, "SOME");
    // Source and target are the same buffer here, and the text must come through whole.
    ASSERT_EQ(lswapGetPartitionLabel(pi_, pi_->szLabel, sizeof pi_->szLabel), 0u);
    EXPECT_STREQ(pi_->szLabel, "SOMETHING");
    EXPECT_EQ(lswapGetPartitionLabel(nullptr, text, 5), 4u);
    // This object is never opened; GetLabel answers from the partition record.
    LSWAP_FILESYSTEM fs(pi_);
    std::memset(text, 'Z', sizeof text);
    ASSERT_EQ(fs.GetLabel(text, 4), 0u);
    EXPECT_STREQ(text, "SOM");
    EXPECT_EQ(fs.GetLabel(nullptr, 4), 4u);
}

// A header page that cannot be read leaves the object closed: nothing made up is written.
TEST(SwapDouble, UnreadHeaderIsNotOpened) {
    disktest::Double d;
    d.disks->AddDisk(4 * 16065);
    d.disks->AddDrive('C', platform::DriveKind::Fixed, 0, 63);
    std::uint8_t mbr[512] = {};
    // The first partition entry starts at 446: type at +4, first sector at +8, length at +12. 63 +
    // 16002 is 16065, the end of the first cylinder.
    mbr[446 + 4] = 0x82;
    LePut32(&mbr[446 + 8], 63);
    LePut32(&mbr[446 + 12], 16002);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    d.disks->WriteSectors(0, 0, mbr, 1);
    std::uint8_t page[4096] = {};
    // The header is valid in itself, so only the unreadable sector can make Init fail.
    std::memcpy(page + 4086, "SWAPSPACE2", 10);
    LePut32(page + 1024, 1);
    LePut32(page + 1028, 1000);
    d.disks->WriteSectors(0, 63, page, 8);
    // Sector 66 is the fourth of the header's eight; the page is written before the sector turns
    // bad.
    d.disks->SetBadSector(0, 63 + 3);
    disktest::EngineEnv env;
    env.UseRealReader();
    ASSERT_EQ(jtLibOpen(), 0u);
    PARTITION_INFO* pi = disktest::DiskAt(0)->pFirstPi;
    while (pi != nullptr && pi->StartSect != 63)
        pi = pi->next;
    ASSERT_NE(pi, nullptr);
    LSWAP_FILESYSTEM fs(pi);
    EXPECT_NE(fs.Init(), 0u);
    EXPECT_FALSE(fs.IsOpen());
    ListOf bad({200});
    EXPECT_EQ(fs.AddBadSectors(&bad), LSWAP_NOT_OPEN);
    // Cleared here so that the count covers UnInit alone: closing after a failed Init must not
    // write a header.
    d.disks->ClearCalls();
    EXPECT_EQ(fs.UnInit(), 0u);
    EXPECT_EQ(d.disks->CountCalls(platform::JTVXD_CODE_WRITE), 0u);
}

} // namespace
