/*
 * Runs the FAT code over blank, damaged and fragmented images and lets fsck.fat and mtools judge
 * the bytes it leaves. A file system test puts a MemoryVolume, or a FileVolume for an image on
 * drive D:, under a FatFileSystem, calls Mount, and then works through FatFile objects. Each layer
 * is given a pointer to the one below, so the volume is declared first and destroyed last. Before
 * a tool looks at an image, the file system has left its scope or been flushed, since FAT changes
 * may still be in memory. The read-cache tests change or inspect the host file behind an open
 * volume.
 */
#include "mountsh/FatFileSystem.h"

#include "mountsh/BootSector.h"
#include "mountsh/MemoryVolume.h"
#include "tests/mountsh/MountshTestSupport.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>

namespace {

using mountsh::FatFile;
using mountsh::FatFileSystem;
using mountsh::Get16;
using mountsh::MemoryVolume;

// Returns the bytes of a freshly formatted volume. Mount returns 0 even on all-zero sectors, so
// its result does not tell whether there is a file system; IsMounted does, and Format turns it
// true without a second Mount. The image is taken after the inner block, when the file system
// object is gone.
std::vector<std::uint8_t> FormatBlank(std::uint32_t sectors, int typeCode = 160) {
    // The cast widens the product before it is formed: in 32 bits, 8388608 sectors times 512 would
    // wrap to 0.
    MemoryVolume volume(std::vector<std::uint8_t>(std::size_t{sectors} * 512, 0));
    {
        FatFileSystem fs(&volume);
        EXPECT_EQ(fs.Mount(), 0);
        EXPECT_FALSE(fs.IsMounted());
        EXPECT_EQ(fs.Format(typeCode, nullptr), 0) << sectors;
        EXPECT_TRUE(fs.IsMounted());
    }
    return volume.Bytes();
}

// Formats blank images of many sizes: the layout the rules give, and a volume that an
// independent checker accepts (every data cluster has its FAT entry).
TEST(ConsoleFat, GenericAndFloppyFormatsPassTheChecker) {
    // A 0 in perCluster or perFat means that the value is not compared. The last two rows are
    // neighbours on both sides of a change: 32679 sectors give FAT12 with 8 sectors per cluster,
    // 32680 give FAT16 with 1. There 127 FAT sectors hold 127 * 256 = 32512 two-byte entries,
    // enough for the clusters left beside the FATs and the root.
    struct Case {
        std::uint32_t sectors;
        int fatType; // 12 or 16
        unsigned perCluster, perFat, rootEntries;
    } cases[] = {
        {2000, 12, 1, 6, 512},  {20000, 12, 8, 8, 512},  {100000, 16, 2, 195, 512},
        {375, 12, 1, 2, 512},   {718, 12, 1, 0, 512},    {2092, 12, 1, 0, 512},
        {64790, 16, 0, 0, 512}, {65822, 16, 0, 0, 512},  {720, 12, 2, 2, 112},
        {1440, 12, 2, 3, 112},  {2400, 12, 1, 7, 224},   {2880, 12, 1, 9, 224},
        {5760, 12, 2, 9, 240},  {32679, 12, 8, 12, 512}, {32680, 16, 1, 127, 512},
    };
    std::string dir = jttest::MakeTempDir("fmt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        std::vector<std::uint8_t> image = FormatBlank(c.sectors);
        const std::uint8_t* b = image.data();
        // Unsigned zero is the table's mark for "not compared", so these two checks are skipped
        // rather than expecting a zero field.
        if (c.perCluster) {
            EXPECT_EQ(b[0x0D], c.perCluster);
        }
        if (c.perFat) {
            EXPECT_EQ(Get16(b + 0x16), c.perFat);
        }
        EXPECT_EQ(Get16(b + 0x11), c.rootEntries);
        EXPECT_EQ(b[0x10], 2);
        // The type text at 0x36 is padded with spaces to 8 bytes, so just the first five are
        // compared.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 0x36), 5),
                  c.fatType == 12 ? "FAT12" : "FAT16");
        // The sector count is in the name, so each case leaves its own image for a look after a
        // failure.
        std::string path = dir + "/v" + std::to_string(c.sectors) + ".img";
        mtest::WriteHostFile(path, image);
        std::string out;
        EXPECT_EQ(mtest::FsckFat(path, &out), 0) << out;
    }
}

// Looks at fields that the size table above leaves out: first the raw bytes of a 2880-sector
// floppy formatted with type code 0, then a larger volume as minfo reports it.
TEST(ConsoleFat, FloppyRowAndMinfoFields) {
    std::vector<std::uint8_t> image = FormatBlank(2880, 0);
    EXPECT_EQ(std::memcmp(image.data() + 3, "DoRidudu", 8), 0);
    // The media byte stands in the boot sector at 0x15 and again as the first byte of the FAT,
    // which starts in sector 1, at byte 512. The two must agree.
    EXPECT_EQ(image[0x15], 0xF0);
    EXPECT_EQ(image[512], 0xF0);
    EXPECT_EQ(image[513], 0xFF);
    std::string path = jttest::MakeTempDir("minfo") + "/f.img";
    // 100000 sectors do not fit the 16-bit total at 0x13, whose limit is 65535, so the count has
    // to be in the 32-bit field that minfo calls the big size.
    mtest::WriteHostFile(path, FormatBlank(100000));
    std::string out;
    ASSERT_EQ(mtest::Tool("minfo -i " + path + " ::", &out), 0) << out;
    EXPECT_NE(out.find("cluster size: 2 sectors"), std::string::npos) << out;
    EXPECT_NE(out.find("sectors per fat: 195"), std::string::npos) << out;
    EXPECT_NE(out.find("big size: 100000 sectors"), std::string::npos) << out;
}

// The limit comes from the cluster count: 65525 clusters, the first count that means FAT32, times
// 64 sectors is 4193600. That size is refused and one sector less is still laid out.
TEST(ConsoleFat, Fat32SizeClassIsRefused) {
    // The generic layout has no FAT32 form: such a volume could not be mounted again.
    std::string dir = mtest::UseDriveD();
    // The image is 2147123200 bytes long, so it is made sparse to take next to no disk space.
    mtest::MakeSparseFile(dir + "/big.img", 4193600ULL * 512);
    mountsh::FileVolume volume;
    ASSERT_TRUE(volume.Open("D:\\big.img"));
    FatFileSystem fs(&volume);
    ASSERT_EQ(fs.Mount(), 0);
    EXPECT_EQ(fs.Format(160, nullptr), -1);
    std::uint8_t sector[512];
    ASSERT_EQ(volume.ReadSectors(0, 1, sector), 0);
    // A formatted boot sector has 0x55 at byte 510. The zero shows that Format gave up before it
    // wrote sector 0.
    EXPECT_EQ(sector[510], 0) << "nothing may be written";
    mountsh::FatLayout layout;
    EXPECT_FALSE(mountsh::ComputeGenericLayout(4193600, 1, 512, 2, &layout));
    // One sector below the limit the layout still works, with the 64 sectors per cluster from
    // which the limit follows.
    ASSERT_TRUE(mountsh::ComputeGenericLayout(4193599, 1, 512, 2, &layout));
    EXPECT_EQ(layout.fatType, 1);
    EXPECT_EQ(layout.sectorsPerCluster, 64u);
}

// A blank volume is a valid state, not an error: Mount succeeds, IsMounted stays false, and
// lookups, new folders and new files return -1 until Format has run.
TEST(ConsoleFat, BlankImageMountsUnformattedAndFailsFileOperations) {
    MemoryVolume volume(std::vector<std::uint8_t>(2880 * 512, 0));
    FatFileSystem fs(&volume);
    ASSERT_EQ(fs.Mount(), 0);
    EXPECT_FALSE(fs.IsMounted());
    mountsh::DirRecord record;
    EXPECT_EQ(fs.FindDirEntry("A.TXT", &record), -1);
    EXPECT_EQ(fs.MakeDirectory("DIR"), -1);
    FatFile file(&fs);
    EXPECT_EQ(file.Open("A.TXT", mountsh::kOpenCreate | mountsh::kOpenReadWrite), -1);
    // Format works on the same object with no new Mount, and the FatFile whose Open failed before
    // can be opened after it.
    EXPECT_EQ(fs.Format(0, nullptr), 0);
    EXPECT_EQ(file.Open("A.TXT", mountsh::kOpenCreate | mountsh::kOpenReadWrite), 0);
}

// The second write starts exactly where the chain ends. With 1440 sectors a cluster is 2 * 512 =
// 1024 bytes, so the data is 1034 bytes: one full cluster, then 10 bytes that need a new one.
TEST(ConsoleFat, WriteAtClusterEndExtendsTheChain) {
    MemoryVolume volume(FormatBlank(1440));
    FatFileSystem fs(&volume);
    ASSERT_EQ(fs.Mount(), 0);
    std::uint32_t bpc = fs.BytesPerCluster();
    std::vector<std::uint8_t> data(bpc + 10);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    FatFile file(&fs);
    ASSERT_EQ(file.Open("A.BIN", mountsh::kOpenCreate | mountsh::kOpenReadWrite), 0);
    ASSERT_EQ(file.Write(data.data(), bpc), static_cast<std::int32_t>(bpc));
    // Offset 1024 is the end of the file and would lie in a second cluster that the first write
    // did not need. The seek must still succeed, and the write after it must link that cluster.
    ASSERT_EQ(file.Seek(static_cast<std::int32_t>(bpc), 0), static_cast<std::int32_t>(bpc));
    ASSERT_EQ(file.Write(data.data() + bpc, 10), 10);
    EXPECT_EQ(file.GetSize(), bpc + 10);
    std::vector<std::uint8_t> back(data.size());
    // Reading across the boundary in one call shows that the new cluster was linked to the first
    // and not just filled.
    ASSERT_EQ(file.Seek(0, 0), 0);
    ASSERT_EQ(file.Read(back.data(), static_cast<std::uint32_t>(back.size())),
              static_cast<std::int32_t>(back.size()));
    EXPECT_EQ(back, data);
    // A smaller size keeps the clusters.
    ASSERT_EQ(file.SetSize(5), 0);
    EXPECT_EQ(file.GetSize(), 5u);
}

// The link after the first cluster is damaged in two ways: freed, and set to the reserved
// value 1. The checker must see the damage too; the read must fail, never return stale data.
TEST(ConsoleFat, DamagedChainFailsTheRead) {
    std::string dir = jttest::MakeTempDir("chain");
    // Each damage gets a new volume, so the second round does not start from the first one's
    // broken FAT.
    for (std::uint32_t bad : {0u, 1u}) {
        SCOPED_TRACE(bad);
        MemoryVolume volume(FormatBlank(1440));
        std::vector<std::uint8_t> data;
        std::uint32_t first = 0;
        {
            // The damage is done in a block of its own, so that this file system and its file are
            // gone before the volume's bytes are copied out and mounted again.
            FatFileSystem fs(&volume);
            ASSERT_EQ(fs.Mount(), 0);
            // Three clusters, 3072 bytes here, make the first FAT entry a link to a next cluster
            // and not an end mark, so changing it cuts the chain.
            data.assign(fs.BytesPerCluster() * 3, 0x5A);
            FatFile file(&fs);
            ASSERT_EQ(file.Open("A.BIN", mountsh::kOpenCreate | mountsh::kOpenReadWrite), 0);
            ASSERT_EQ(file.Write(data.data(), static_cast<std::uint32_t>(data.size())),
                      static_cast<std::int32_t>(data.size()));
            mountsh::DirRecord record;
            ASSERT_EQ(fs.FindDirEntry("A.BIN", &record), 0);
            // The low 16 bits of a file's first cluster are at 0x1A of its directory entry; FAT12
            // and FAT16 need no more.
            first = Get16(record.entry + 0x1A);
            ASSERT_NE(fs.GetFatEntry(first), bad) << "the link must really change";
            ASSERT_EQ(fs.SetFatEntry(first, bad), 0);
            ASSERT_EQ(fs.GetFatEntry(first), bad);
        }
        std::string path = dir + "/d" + std::to_string(bad) + ".img";
        mtest::WriteHostFile(path, volume.Bytes());
        std::string out;
        // The raw status is wanted here, so this calls Tool and not FsckFat, which turns some
        // results of 1 into 0.
        EXPECT_NE(mtest::Tool("fsck.fat -n " + path, &out), 0) << "the fixture is damaged";
        // A new object must read the damaged FAT from the volume; nothing the first one held can
        // help it.
        FatFileSystem fs(&volume);
        ASSERT_EQ(fs.Mount(), 0);
        FatFile file(&fs);
        // Open still succeeds because the directory entry is intact. The damage shows when Read
        // follows the chain.
        ASSERT_EQ(file.Open("A.BIN", mountsh::kOpenRead), 0);
        std::vector<std::uint8_t> back(data.size());
        // The whole read returns -1, not the 1024 bytes that the undamaged first cluster could
        // give.
        EXPECT_EQ(file.Read(back.data(), static_cast<std::uint32_t>(back.size())), -1);
    }
}

TEST(ConsoleFat, FixedRootRefusesEntryWhenFull) {
    MemoryVolume volume(FormatBlank(720)); // 112 root entries
    FatFileSystem fs(&volume);
    ASSERT_EQ(fs.Mount(), 0);
    int created = 0;
    // 120 names are tried against 112 slots, so F0 to F111 are created and the last eight must
    // fail. Each FatFile ends with its round, so no more than one is open at a time.
    for (int i = 0; i < 120; ++i) {
        FatFile file(&fs);
        std::string name = "F" + std::to_string(i) + ".TXT";
        if (file.Open(name.c_str(), mountsh::kOpenCreate | mountsh::kOpenReadWrite) == 0)
            ++created;
    }
    // Format leaves every root slot free.
    EXPECT_EQ(created, 112);
}

// Open with create and MakeDirectory must refuse the same names: wildcards, spaces, a leading dot,
// other characters that a short name cannot hold, and device names in upper or lower case, with or
// without an extension.
TEST(ConsoleFat, NamesAnEntryCannotHoldAreRefused) {
    MemoryVolume volume(FormatBlank(1440));
    {
        FatFileSystem fs(&volume);
        ASSERT_EQ(fs.Mount(), 0);
        // The search starts at 2, the first data cluster. A folder needs a cluster, so a refusal
        // that came after the allocation and did not undo it would move this answer on.
        std::uint32_t freeBefore = fs.FindFreeCluster(2);
        for (const char* name :
             {"A*B.TXT", "A?", "A B", ".HIDDEN", "A+B", "X|Y", "NUL", "con.txt", "Lpt3.X"}) {
            FatFile file(&fs);
            EXPECT_EQ(file.Open(name, mountsh::kOpenCreate | mountsh::kOpenReadWrite), -1) << name;
            EXPECT_EQ(fs.MakeDirectory(name), -1) << name;
        }
        EXPECT_EQ(fs.FindFreeCluster(2), freeBefore) << "no cluster may stay allocated";
        FatFile file(&fs);
        EXPECT_EQ(file.Open("ok_name.txt", mountsh::kOpenCreate | mountsh::kOpenReadWrite), 0);
        // An ANSI 0xE5 is a letter, stored in its OEM form, never as a deleted slot.
        FatFile other(&fs);
        EXPECT_EQ(other.Open("\xe5X", mountsh::kOpenCreate | mountsh::kOpenReadWrite), 0);
    }
    std::string path = jttest::MakeTempDir("names") + "/n.img";
    mtest::WriteHostFile(path, volume.Bytes());
    std::string out;
    EXPECT_EQ(mtest::FsckFat(path, &out), 0) << out;
    EXPECT_EQ(mtest::Tool("mdir -b -i " + path + " ::", &out), 0) << out;
    EXPECT_NE(out.find("OK_NAME.TXT"), std::string::npos) << out;
    // C3 85 is UTF-8 for the capital of the letter that 0xE5 is in Windows-1252, so the name was
    // made upper case like ok_name.txt. In both strings the hex escape ends at X, which is no hex
    // digit.
    EXPECT_NE(out.find("::/\xC3\x85X"), std::string::npos) << out;
}

// Boot sectors whose fields put the FAT, the root or the data area outside the image, read
// from a real image file: nothing may mount, and the file never changes or grows (cmp).
TEST(ConsoleFat, CraftedBootSectorsNeverMountBeyondTheImage) {
    std::vector<std::uint8_t> base = FormatBlank(720);
    // One change to a good boot sector: value goes in at offset, low byte first, as two bytes if
    // wide is set and otherwise as one. mounts tells whether the result is still a usable volume.
    struct Patch {
        int offset;
        std::uint16_t value;
        bool wide;
        bool mounts;
    } patches[] = {{0x16, 0xFFFF, true, false}, {0x11, 0xFFF0, true, false},
                   {0x0E, 0, true, false},      {0x0D, 0x80, false, true},
                   {0x13, 0xFFFF, true, false}, {0x0B, 0x0400, true, false},
                   {0x0D, 3, false, false},     {0x1FE, 0, true, false}};
    // FileVolume opens a path on an emulated drive, so the image must be in the folder behind D:.
    std::string dir = mtest::UseDriveD();
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.offset);
        std::vector<std::uint8_t> image = base;
        image[static_cast<std::size_t>(p.offset)] = static_cast<std::uint8_t>(p.value);
        if (p.wide)
            image[static_cast<std::size_t>(p.offset) + 1] = static_cast<std::uint8_t>(p.value >> 8);
        std::string path = dir + "/c.img", copy = dir + "/c.orig";
        mtest::WriteHostFile(path, image);
        mtest::WriteHostFile(copy, image);
        {
            mountsh::FileVolume volume;
            ASSERT_TRUE(volume.Open("D:\\c.img"));
            FatFileSystem fs(&volume);
            // The results of Mount, Open and Write are left alone on purpose. What counts is
            // IsMounted and the state of the file after every kind of access was tried.
            fs.Mount();
            // MountProblem may be null, and a null char pointer must not be streamed.
            EXPECT_EQ(fs.IsMounted(), p.mounts) << (fs.MountProblem() ? fs.MountProblem() : "");
            mountsh::FindRecord record;
            // Walks the root to its end, so that a bad layout would also be used for reading.
            if (fs.FindFirst("*.*", &record, 0) == 0)
                while (fs.FindNext(&record) == 0) {
                }
            FatFile file(&fs);
            file.Open("X.BIN", mountsh::kOpenCreate | mountsh::kOpenReadWrite);
            std::vector<std::uint8_t> buffer(200000, 0x77);
            file.Write(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        }
        EXPECT_EQ(mtest::ReadHostFile(path).size(), image.size()) << "the image grew";
        std::string out;
        // A volume that mounts may take the new file, so its bytes can differ from the copy. Its
        // size is checked above like that of the others.
        if (!p.mounts) {
            EXPECT_EQ(mtest::Tool("cmp " + path + " " + copy, &out), 0) << out;
        }
    }
}

} // namespace

namespace {

// Reads take adjacent clusters in one piece (with the start of the next one when a read ends
// there): a file whose chain is broken up by another one reads back whole, from the start and
// from inside a cluster, in pieces that end inside clusters, and as mtools reads it.
TEST(ConsoleFat, FragmentedChainsReadWhole) {
    // 2880 sectors give clusters of one sector, 512 bytes, so small writes already make long
    // chains.
    MemoryVolume volume(FormatBlank(2880));
    std::vector<std::uint8_t> a, b;
    {
        FatFileSystem fs(&volume);
        ASSERT_EQ(fs.Mount(), 0);
        const std::uint32_t bpc = fs.BytesPerCluster();
        FatFile fa(&fs), fb(&fs);
        ASSERT_EQ(fa.Open("A.BIN", mountsh::kOpenCreate | mountsh::kOpenReadWrite), 0);
        ASSERT_EQ(fb.Open("B.BIN", mountsh::kOpenCreate | mountsh::kOpenReadWrite), 0);
        // A fixed seed makes the run lengths, and with them the layout on the volume, the same on
        // each run.
        std::mt19937 rng(3);
        // Runs of 1 to 5 clusters, the two files taking turns.
        for (int turn = 0; turn < 12; ++turn) {
            // Even turns write to A and odd ones to B while both are open, so each new run of one
            // file starts behind the other's. Turn 10 is A's last and adds 77 bytes, which makes A
            // end inside a cluster; the earlier pieces are whole clusters.
            FatFile& f = turn % 2 ? fb : fa;
            std::vector<std::uint8_t>& d = turn % 2 ? b : a;
            std::vector<std::uint8_t> piece(bpc * (1 + rng() % 5) + (turn == 10 ? 77 : 0));
            for (auto& x : piece)
                x = static_cast<std::uint8_t>(rng());
            ASSERT_EQ(f.Write(piece.data(), static_cast<std::uint32_t>(piece.size())),
                      static_cast<std::int32_t>(piece.size()));
            d.insert(d.end(), piece.begin(), piece.end());
        }
        // Reads the rest of A in one call from the start, from inside the first cluster and from
        // the second cluster's first byte.
        for (std::uint32_t start : {0u, 5u, bpc}) {
            SCOPED_TRACE(start);
            std::vector<std::uint8_t> back(a.size() - start);
            ASSERT_EQ(fa.Seek(static_cast<std::int32_t>(start), 0),
                      static_cast<std::int32_t>(start));
            ASSERT_EQ(fa.Read(back.data(), static_cast<std::uint32_t>(back.size())),
                      static_cast<std::int32_t>(back.size()));
            EXPECT_TRUE(std::equal(back.begin(), back.end(), a.begin() + start));
        }
        // With 512-byte clusters the steps are 513, 1636 and 1023. At 513 the first read takes one
        // cluster and a byte of the next, and the second has to go on from byte 1 of that cluster.
        for (std::uint32_t step : {bpc + 1, 3 * bpc + 100, 2 * bpc - 1}) {
            SCOPED_TRACE(step);
            std::vector<std::uint8_t> back(a.size());
            ASSERT_EQ(fa.Seek(0, 0), 0);
            for (std::uint32_t at = 0; at < back.size(); at += step) {
                // The last piece is cut to what is left, so a full count is expected from each
                // read.
                auto n = static_cast<std::uint32_t>(std::min<std::size_t>(step, back.size() - at));
                ASSERT_EQ(fa.Read(back.data() + at, n), static_cast<std::int32_t>(n)) << at;
            }
            EXPECT_TRUE(back == a);
        }
    }
    std::string path = jttest::MakeTempDir("frag") + "/f.img";
    mtest::WriteHostFile(path, volume.Bytes());
    std::string out;
    // A was read back through FatFile; B is read by mtools, which knows nothing of the order of
    // the writes.
    ASSERT_EQ(mtest::Tool("mtype -i " + path + " ::B.BIN", &out), 0);
    EXPECT_EQ(out, std::string(b.begin(), b.end()));
}

} // namespace

namespace {

// Under a read-cache scope an image file serves repeated reads from memory; its own writes drop
// what was kept, outside the scope every read goes to the file, and reads of file contents are
// never kept.
TEST(ConsoleFat, ReadCacheScopeKeepsReadsUntilAWrite) {
    std::string dir = mtest::UseDriveD();
    mtest::WriteHostFile(dir + "/c.img", std::vector<std::uint8_t>(64 * 512, 0x11));
    mountsh::FileVolume volume;
    ASSERT_TRUE(volume.Open("D:\\c.img"));
    // Reads sectors 4 and 5 and returns byte 600, which is byte 88 of sector 5, so the second
    // sector of the request counts too. EXPECT is used because ASSERT cannot return from a lambda
    // that yields a value.
    auto first = [&] {
        std::uint8_t s[1024] = {};
        EXPECT_EQ(volume.ReadSectors(4, 2, s), 0);
        return s[600];
    };
    // Rewrites the host file without the volume's knowledge, so an old value from first() can only
    // come from memory.
    auto changeBehind = [&](std::uint8_t v) {
        mtest::WriteHostFile(dir + "/c.img", std::vector<std::uint8_t>(64 * 512, v));
    };
    {
        mountsh::VolumeReadCacheScope scope;
        EXPECT_EQ(first(), 0x11);
        changeBehind(0x22);
        EXPECT_EQ(first(), 0x11); // kept
        std::uint8_t data[1024] = {};
        EXPECT_EQ(volume.ReadDataSectors(4, 2, data), 0);
        EXPECT_EQ(data[600], 0x22); // contents are read from the file
        std::uint8_t w[512] = {};
        // Sector 40 is far from sectors 4 and 5: a write drops all kept reads, not just those it
        // overlaps.
        ASSERT_EQ(volume.WriteSectors(40, 1, w), 0);
        EXPECT_EQ(first(), 0x22); // a write drops what was kept
        {
            mountsh::VolumeReadCacheScope inner;
            changeBehind(0x33);
            EXPECT_EQ(first(), 0x22); // an inner scope keeps the outer one's reads
        }
    }
    // Both scopes have ended, so the 0x33 written inside the inner one is seen at last.
    EXPECT_EQ(first(), 0x33);
    {
        mountsh::VolumeReadCacheScope again;
        // The earlier scope last held 0x22 for these sectors, so 0x33 shows that the new one
        // started empty.
        EXPECT_EQ(first(), 0x33); // nothing of an earlier scope is used
    }
}

} // namespace

namespace {

// Under a read-cache scope the folder of the last lookup stands for its path only until a
// write: a folder made anew in other clusters is found, and its own files with it. Contents
// read from an image file come whole, also when only the start of a cluster is wanted.
TEST(ConsoleFat, KeptFolderLookupsFollowWrites) {
    std::string dir = mtest::UseDriveD();
    mtest::WriteHostFile(dir + "/k.img", FormatBlank(2880));
    mountsh::FileVolume volume;
    ASSERT_TRUE(volume.Open("D:\\k.img"));
    // Zero stands for no scope: nothing is being kept.
    EXPECT_EQ(volume.KeptReadsEpoch(), 0u);
    FatFileSystem fs(&volume);
    ASSERT_EQ(fs.Mount(), 0);
    const std::uint32_t bpc = fs.BytesPerCluster();
    // Creates a file whose byte i is seed + i * 13, cut to 8 bits. An ASSERT here leaves the
    // lambda, not the test.
    auto put = [&](const char* path, std::size_t size, std::uint8_t seed) {
        FatFile f(&fs);
        ASSERT_EQ(f.Open(path, mountsh::kOpenCreate | mountsh::kOpenReadWrite), 0) << path;
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(seed + i * 13);
        ASSERT_EQ(f.Write(data.data(), static_cast<std::uint32_t>(size)),
                  static_cast<std::int32_t>(size));
    };
    // Reads a file back against the pattern of put. The buffer has one byte more than is asked
    // for, and 0xEE there must survive a read that ends inside a cluster.
    auto check = [&](const char* path, std::size_t size, std::uint8_t seed) {
        FatFile f(&fs);
        ASSERT_EQ(f.Open(path, mountsh::kOpenRead), 0) << path;
        EXPECT_EQ(f.GetSize(), size) << path;
        std::vector<std::uint8_t> back(size + 1, 0xEE);
        ASSERT_EQ(f.Read(back.data(), static_cast<std::uint32_t>(size)),
                  static_cast<std::int32_t>(size));
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(back[i], static_cast<std::uint8_t>(seed + i * 13)) << path << " " << i;
        EXPECT_EQ(back[size], 0xEE) << "nothing past what was asked";
    };
    ASSERT_EQ(fs.MakeDirectory("A"), 0);
    // Clusters are 512 bytes here, so this is 1636 bytes in four clusters, the last one partly
    // used.
    put("A\\X.BIN", 3 * bpc + 100, 1);
    put("A\\SMALL.BIN", 100, 2);
    {
        mountsh::VolumeReadCacheScope scope;
        const std::uint64_t epoch = volume.KeptReadsEpoch();
        EXPECT_NE(epoch, 0u);
        check("A\\X.BIN", 3 * bpc + 100, 1);
        check("A\\SMALL.BIN", 100, 2);
        EXPECT_EQ(volume.KeptReadsEpoch(), epoch) << "reads keep it";
        {
            // The folder must be empty before RemoveDirectory. Both files are opened for writing,
            // since Delete works on an open FatFile.
            FatFile f(&fs);
            ASSERT_EQ(f.Open("A\\X.BIN", mountsh::kOpenReadWrite), 0);
            ASSERT_EQ(f.Delete(), 0);
            FatFile g(&fs);
            ASSERT_EQ(g.Open("A\\SMALL.BIN", mountsh::kOpenReadWrite), 0);
            ASSERT_EQ(g.Delete(), 0);
        }
        EXPECT_NE(volume.KeptReadsEpoch(), epoch) << "a write moves it on";
        ASSERT_EQ(fs.RemoveDirectory("A"), 0);
        put("Z.BIN", 2 * bpc, 3); // takes the old folder's cluster
        // The new A cannot have its old cluster, which Z.BIN holds now. A lookup that still used
        // the kept place would read Z.BIN's contents as directory entries.
        ASSERT_EQ(fs.MakeDirectory("A"), 0);
        put("A\\X.BIN", bpc - 1, 4);
        check("A\\X.BIN", bpc - 1, 4);
        check("Z.BIN", 2 * bpc, 3);
        mountsh::FindRecord record;
        ASSERT_EQ(fs.FindFirst("A\\X.BIN", &record, 0), 0);
        fs.FindClose(&record);
    }
    // Read again without the scope, and checked from outside: the new entries are where the
    // folder is.
    check("A\\X.BIN", bpc - 1, 4);
    // The file system is still alive here, so its FAT has to be written out before the tools read
    // the image.
    ASSERT_EQ(fs.FlushFat(), 0);
    std::string out;
    EXPECT_EQ(mtest::FsckFat(dir + "/k.img", &out), 0) << out;
    EXPECT_EQ(mtest::Tool("mdir -b -i " + dir + "/k.img ::/A", &out), 0) << out;
    // The exact text also shows that SMALL.BIN did not come back with the new folder.
    EXPECT_EQ(out, "::/A/X.BIN\n");
    std::uint8_t bytes[700];
    // The byte count must be at least 1 and fit the sectors named: 513 is over 1 * 512, while 700
    // fits 2 * 512. The buffer has 700 bytes, so a read that stored both sectors whole would
    // overrun it.
    EXPECT_EQ(volume.ReadDataBytes(0, 1, 513, bytes), -1);
    EXPECT_EQ(volume.ReadDataBytes(0, 1, 0, bytes), -1);
    EXPECT_EQ(volume.ReadDataBytes(0, 2, 700, bytes), 0);
}

} // namespace
