// The NTFS volume over mkntfs volumes of every cluster size: what it reads (sizes, $MFT place,
// label, serial, used-sector maps, the shrink minimum, usage estimates) as ntfsinfo, blkid,
// ntfscat and ntfscluster see it, without changing a byte; damaged boot sectors and records;
// boot-field changes as blkid and ntfsfix see them; the open-record table.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/partitions/FsMoreServices.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using ntfstest::Field;

using ntfstest::ParseRuns;
using ntfstest::ToolRun;

// Bits run from the lowest of each byte: bit 10 is mask 4 of byte 1. A bit past the end of the
// string reads as clear, so a short bitmap counts as free there.
bool BitOf(const std::string& bytes, std::uint32_t bit) {
    return bit / 8 < bytes.size() && (static_cast<std::uint8_t>(bytes[bit / 8]) >> (bit % 8)) & 1;
}

class NtfsVolume : public ntfstest::NtfsVolumeOnDisk {
protected:
    // The shrink minimum recomputed from the tools' runs of $LogFile, $Bitmap and $MFT.
    std::uint32_t ExpectedMinimum(const std::string& bitmap, std::uint32_t clusters) {
        std::int64_t highest = -1;
        std::uint64_t bitmapClusters = 0, mftFirst = 0;
        for (const char* file : {"$LogFile", "$Bitmap", "$MFT"}) {
            bool first = true;
            for (const ToolRun& run : ParseRuns(Tool({"ntfscluster", "-F", file, "{}"}))) {
                // Only runs of the data attribute (0x80) count, and a negative lcn names no
                // cluster that could limit the shrink.
                if (run.type != 0x80 || run.lcn < 0)
                    continue;
                // A run's last cluster is inclusive: 4 clusters from 100 end at 103.
                highest = std::max<std::int64_t>(
                    highest, run.lcn + static_cast<std::int64_t>(run.length) - 1);
                if (std::string(file) == "$Bitmap")
                    bitmapClusters += run.length;
                // Later runs of $MFT raise the highest cluster but add nothing to the reserve.
                if (std::string(file) == "$MFT" && first)
                    mftFirst = run.length;
                first = false;
            }
        }
        // With no run found highest stays -1 and the search starts at cluster 0.
        std::uint64_t i = static_cast<std::uint64_t>(highest + 1);
        if (i >= clusters)
            return clusters;
        const std::uint64_t extra = bitmapClusters + mftFirst;
        std::uint64_t free = 0, beyond = 0;
        for (std::uint32_t c = 0; c < clusters; ++c) {
            if (c <= i && !BitOf(bitmap, c))
                ++free;
            if (c > i && BitOf(bitmap, c))
                ++beyond;
        }
        // Each step takes one more cluster inside. A used one no longer has to move, a free one
        // adds room. With free 3, beyond 4 and extra 2, a used cluster gives 3 against 5, and two
        // free ones then give 5 against 5, which ends the loop. The used bits above i were counted
        // over this same bitmap, so beyond cannot fall below zero.
        while (free < beyond + extra) {
            if (++i >= clusters)
                return clusters;
            BitOf(bitmap, static_cast<std::uint32_t>(i)) ? --beyond : ++free;
        }
        return static_cast<std::uint32_t>(i + 1);
    }
};

TEST_F(NtfsVolume, ReadsEveryClusterSizeAsTheToolsSeeItAndChangesNothing) {
    for (std::uint32_t cluster : {512u, 1024u, 2048u, 4096u, 8192u, 16384u, 32768u, 65536u}) {
        SCOPED_TRACE(cluster);
        jtfix::NtfsOptions options;
        options.label = "DATA";
        options.clusterSize = cluster;
        // 70000 bytes are more than the largest cluster of 65536, so ONE.BIN spans several
        // clusters at every size, while the four bytes of SMALL.TXT can stay inside its file
        // record.
        Build(options, {{"SMALL.TXT", "tiny"}, {"ONE.BIN", std::string(70000, 'o')}},
              cluster >= 32768 ? 6 : 3);
        // Taken before the first Init, so the comparison at the end of the pass covers each open,
        // bitmap and label request in between.
        const std::string before = Image();
        const std::string info = Tool({"ntfsinfo", "-m", "{}"});
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        EXPECT_EQ(fs.GetClusterSize(), cluster);
        EXPECT_EQ(std::to_string(fs.GetClusterCount()), Field(info, "Volume Size in Clusters"));
        EXPECT_EQ(std::to_string(fs.GetBytesPerFrs()), Field(info, "MFT Record Size"));
        EXPECT_EQ(std::to_string(ntfsGet64(fs.GetBootSector() + kNtfsBootMftLcn)),
                  Field(info, "LCN of Data Attribute for FILE_MFT"));
        EXPECT_EQ(pi_->ulSectsPerBlock, cluster / 512);
        char16_t label[16];
        ASSERT_EQ(fs.GetLabel(label, sizeof label), 0u);
        EXPECT_EQ(std::u16string(label), u"DATA");
        // The size is in bytes: 6 bytes are three characters, two letters and the terminator. The
        // x fill shows that the terminator is really written.
        char16_t shortLabel[3] = {u'x', u'x', u'x'};
        ASSERT_EQ(fs.GetLabel(shortLabel, 6), 0u);
        EXPECT_EQ(std::u16string(shortLabel), u"DA");
        const std::string uuid = jtfix::Blkid(where_)["UUID"];
        ASSERT_EQ(uuid.size(), 16u);
        // blkid prints the 64-bit serial as 16 hex digits; the engine's number is the low half,
        // the last eight.
        EXPECT_EQ(fs.GetSerialNumber(), std::stoul(uuid.substr(8), nullptr, 16));

        // Every allocated cluster is used with file contents; the stored bitmap ends at the
        // cluster count for the engine.
        const std::string bitmap = Tool({"ntfscat", "{}", "$Bitmap"});
        STATE_MAP* all = nullptr;
        ASSERT_EQ(fs.GenerateBitmap(&all, GB_FILE_DATA), 0u);
        // The caller owns the map, and the pointer frees it even when a later assertion leaves the
        // test.
        std::unique_ptr<STATE_MAP> allOwned(all);
        EXPECT_EQ(all->ulTotalUnits, fs.GetClusterCount());
        EXPECT_EQ(all->ulSectsPerBit, cluster / 512);
        // Differences are counted, so a wrong map gives one failure with a number instead of one
        // for each cluster.
        std::uint32_t differ = 0;
        for (std::uint32_t c = 0; c < fs.GetClusterCount(); ++c)
            differ += all->IsSet(c) != BitOf(bitmap, c);
        EXPECT_EQ(differ, 0u);
        const std::uint32_t minimum = ExpectedMinimum(bitmap, fs.GetClusterCount());
        std::uint32_t calculated = 0;
        ASSERT_EQ(CalcMinSotf(&fs, &calculated), 0u);
        EXPECT_EQ(calculated, minimum);
        // The field is the index of the last cluster that must stay, one less than the minimum
        // count.
        EXPECT_EQ(all->ulEndOfSystemArea, minimum - 1);

        // Without file contents: less the data runs of the files.
        STATE_MAP* structures = nullptr;
        ASSERT_EQ(fs.GenerateBitmap(&structures, 0), 0u);
        std::unique_ptr<STATE_MAP> structuresOwned(structures);
        std::vector<bool> expected(fs.GetClusterCount());
        for (std::uint32_t c = 0; c < fs.GetClusterCount(); ++c)
            expected[c] = BitOf(bitmap, c);
        for (const char* name : {"SMALL.TXT", "ONE.BIN"}) {
            const std::uint32_t inode = Inode(name);
            for (const ToolRun& run :
                 ParseRuns(Tool({"ntfscluster", "-I", std::to_string(inode), "{}"}))) {
                // Types 0x30 (file name) and 0x50 (security descriptor) are not file contents, so
                // their clusters stay expected as used. A negative lcn would index outside the
                // vector.
                if (run.type == 0x30 || run.type == 0x50 || run.lcn < 0)
                    continue;
                for (std::uint64_t k = 0; k < run.length; ++k)
                    expected[run.lcn + k] = false;
            }
        }
        differ = 0;
        for (std::uint32_t c = 0; c < fs.GetClusterCount(); ++c)
            differ += structures->IsSet(c) != expected[c];
        EXPECT_EQ(differ, 0u);
        // The label and usage requests below run with the volume closed; the next test makes them
        // while it is held open.
        EXPECT_EQ(fs.UnInit(), 0u);

        // Engine start's label and usage.
        char16_t name[20];
        ASSERT_EQ(ntfsGetPartitionLabel(pi_, name, sizeof name), 0u);
        EXPECT_EQ(std::u16string(name), u"DATA");
        const std::string usage = Tool({"ntfscluster", "-i", "{}"});
        std::uint32_t freeSectors = 0, logSectors = 0;
        ASSERT_EQ(ntfsEstimateFilesAndFreeSects(pi_, &freeSectors, &logSectors), 0u);
        EXPECT_EQ(std::to_string(freeSectors), Field(usage, "sectors of free space"));
        EXPECT_EQ(std::to_string(pi_->ulFiles), Field(usage, "mft records in use"));
        std::uint64_t logBytes = 0;
        // Runs are in clusters and the engine answers in sectors: 2 clusters of 4096 bytes are
        // 8192 bytes, so 16 sectors.
        for (const ToolRun& run : ParseRuns(Tool({"ntfscluster", "-F", "$LogFile", "{}"})))
            logBytes += run.length * cluster;
        EXPECT_EQ(logSectors, logBytes / 512);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole images on a
        // failure.
        EXPECT_TRUE(Image() == before) << "the volume changed";
    }
}

// Both requests need the volume's data, so they must work with the object already open on this
// partition and neither close it nor drop its records. Record 5, the root directory, is held
// across them as the witness.
TEST_F(NtfsVolume, LabelAndUsageLeaveAVolumeOpenThatItsUserHolds) {
    jtfix::NtfsOptions options;
    options.label = "HELD";
    Build(options);
    FILESYSTEM* fs = nullptr;
    ASSERT_EQ(OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
    auto* ntfs = dynamic_cast<NTFS_FILESYSTEM*>(fs);
    ASSERT_NE(ntfs, nullptr);
    ASSERT_EQ(ntfs->Init(), 0u);
    NTFS_FRS* frs = nullptr;
    ASSERT_EQ(ntfs->OpenFrs(5, kFrsOpenReadInUse, &frs), 0u);
    char16_t label[8];
    ASSERT_EQ(ntfsGetPartitionLabel(pi_, label, sizeof label), 0u);
    EXPECT_EQ(std::u16string(label), u"HELD");
    std::uint32_t freeSectors = 0, logSectors = 0;
    ASSERT_EQ(ntfsEstimateFilesAndFreeSects(pi_, &freeSectors, &logSectors), 0u);
    EXPECT_NE(freeSectors, 0u);
    EXPECT_TRUE(ntfs->IsOpen());
    EXPECT_EQ(ntfs->CloseFrs(frs), 0u); // the record is still the one it opened
    // The order is record, volume, object: the record belongs to the open volume, and the volume
    // must be closed before its object is given back.
    EXPECT_EQ(ntfs->UnInit(), 0u);
    CloseFileSystem(fs);
}

// Each case damages one thing in an otherwise good volume, so the code returned by Init can come
// only from that. Checks inside the loop are EXPECT, not ASSERT, so that a failed case still
// restores both places before the next one.
TEST_F(NtfsVolume, DamagedBootSectorsAndRecordsGiveTheirCodes) {
    jtfix::NtfsOptions options;
    options.clusterSize = 4096;
    Build(options);
    const std::string boot = Raw(0, 512);
    // The boot sector gives the place of $MFT in clusters, and the size is fixed at 4096 above:
    // cluster 4 would be byte 16384.
    const std::uint64_t mftOffset =
        ntfsGet64(reinterpret_cast<const std::uint8_t*>(boot.data()) + kNtfsBootMftLcn) * 4096;
    const std::string record0 = Raw(mftOffset, 1024);
    // The bytes are taken by value, so the good copy stays as it was. The length of the
    // replacement decides how much is overwritten, which is why strings holding a zero byte are
    // built with an explicit length.
    auto patch = [](std::string bytes, std::size_t at, std::string with) {
        bytes.replace(at, with.size(), with);
        return bytes;
    };
    auto le64 = [](std::uint64_t v) {
        std::string s(8, '\0');
        ntfsPut64(reinterpret_cast<std::uint8_t*>(s.data()), v);
        return s;
    };
    // The data size of $MFT's data attribute in record 0.
    std::size_t dataSize = 0;
    // Bytes 20 and 21 of a record give its first attribute. Each attribute starts with its type
    // and, 4 bytes on, its length, which leads to the next.
    for (std::size_t at = ntfsGet16(reinterpret_cast<const std::uint8_t*>(record0.data()) + 20);
         at + 8 < record0.size();) {
        const auto* a = reinterpret_cast<const std::uint8_t*>(record0.data()) + at;
        if (ntfsGet32(a) == 0x80) {
            // In a nonresident attribute the data size is 48 bytes from its start.
            dataSize = at + 48;
            break;
        }
        at += ntfsGet32(a + 4);
    }
    // Zero means that no data attribute was found; the last case would then overwrite the start of
    // the record.
    ASSERT_NE(dataSize, 0u);
    struct Case {
        const char* what;
        std::string bootSector;
        std::string record;
        std::uint32_t code;
    };
    // The values sit just outside the limits. Bytes 00 01 at 11 make a sector of 256 bytes, and
    // one per cluster keeps that size. 8 times 2^32 sectors at 8 per cluster are 2^32 clusters,
    // one too many for 32 bits. At 64, F8 is -8 and means 2^8 bytes, while 2 means two clusters of
    // 4096. Offset 1022 is the end of the second 512-byte stride, which must match the update
    // sequence. 15 records of 1024 bytes are one short of the 16 accepted as least.
    const std::vector<Case> cases = {
        {"jump 0x90", patch(boot, 0, "\x90"), record0, 1500},
        {"OEM name", patch(boot, 3, "NTFX"), record0, 1500},
        {"3 sectors per cluster", patch(boot, 13, "\x03"), record0, 1503},
        {"256-byte clusters", patch(patch(boot, 11, std::string("\x00\x01", 2)), 13, "\x01"),
         record0, 1503},
        {"2^32 clusters", patch(boot, 40, le64(std::uint64_t{8} << 32)), record0, 1524},
        {"records of 256 bytes", patch(boot, 64, "\xF8"), record0, 1541},
        {"records of 8192 bytes", patch(boot, 64, "\x02"), record0, 1541},
        {"record 0 without FILE", boot, patch(record0, 0, "BAAD"), 1507},
        {"a stride end that differs", boot, patch(record0, 1022, "\x55\x55"), 1527},
        {"an update sequence offset of 50", boot, patch(record0, 4, std::string("\x32\x00", 2)),
         1527},
        {"15 records", boot, patch(record0, dataSize, le64(15 * 1024)), 1548},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutRaw(0, c.bootSector);
        PutRaw(mftOffset, c.record);
        NTFS_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Init(), c.code);
        EXPECT_FALSE(fs.IsOpen());
        char16_t label[8];
        EXPECT_NE(ntfsGetPartitionLabel(pi_, label, sizeof label), 0u);
        PutRaw(0, boot);
        PutRaw(mftOffset, record0);
    }
    NTFS_FILESYSTEM fs(pi_);
    // With the good bytes back the volume opens again, so no case left damage behind.
    EXPECT_EQ(fs.Init(), 0u);
}

TEST_F(NtfsVolume, SerialHiddenSectorsAndGeometryAsBlkidAndNtfsfixSeeThem) {
    jtfix::NtfsOptions options;
    // A wrong value to start from, so that FixHiddenSectors has something to change.
    options.hiddenSectors = 0;
    Build(options);
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    const std::string before = Image();
    EXPECT_EQ(fs.SetGeometry(255, 63), 0u); // unchanged: nothing written
    EXPECT_TRUE(Image() == before);
    ASSERT_EQ(fs.SetSerialNumber(0x1234ABCD), 0u);
    ASSERT_EQ(fs.FixHiddenSectors(), 0u);
    ASSERT_EQ(fs.SetGeometry(128, 32), 0u);
    EXPECT_EQ(fs.UnInit(), 0u);
    const std::string uuid = jtfix::Blkid(where_)["UUID"];
    // Setting a 32-bit serial also clears the upper half of the 64-bit field.
    EXPECT_EQ(uuid, "000000001234ABCD");
    const std::string boot = Raw(0, 512);
    const auto* b = reinterpret_cast<const std::uint8_t*>(boot.data());
    EXPECT_EQ(ntfsGet32(b + kNtfsBootHiddenSectors), where_.start);
    EXPECT_EQ(ntfsGet16(b + kNtfsBootHeads), 128u);
    EXPECT_EQ(ntfsGet16(b + kNtfsBootSectorsPerTrack), 32u);
    // NTFS keeps a copy of the boot sector in the last sector of the partition; all three changes
    // must reach both.
    EXPECT_EQ(Raw((where_.sectors - 1) * 512, 512), boot) << "backup boot sector";
    jtfix::ToolResult check = jtfix::NtfsCheck(where_);
    EXPECT_TRUE(check.Ok()) << check.Describe();
    EXPECT_EQ(check.out.find("differ"), std::string::npos) << check.out;
    EXPECT_EQ(fs.SetSerialNumber(1), 725u); // closed
    ASSERT_EQ(fs.Init(), 0u);
    // Zero asks for a fresh serial, so the result may be neither the old number nor zero.
    ASSERT_EQ(fs.SetSerialNumber(0), 0u);
    EXPECT_NE(fs.GetSerialNumber(), 0x1234ABCDu);
    EXPECT_NE(fs.GetSerialNumber(), 0u);
}

TEST_F(NtfsVolume, OpenRecordsAreSharedAndTheTableHolds72) {
    jtfix::NtfsOptions options;
    options.steps = {{"many", "/F", "80", "10", "1"}};
    Build(options);
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    NTFS_FRS* a = nullptr;
    NTFS_FRS* b = nullptr;
    ASSERT_EQ(fs.OpenFrs(5, kFrsOpenReadInUse, &a), 0u);
    ASSERT_EQ(fs.OpenFrs(5, kFrsOpenReadInUse, &b), 0u);
    EXPECT_EQ(a, b);
    // The record was opened twice, so this close leaves it open for a. CloseFrs takes the pointer
    // by reference and clears the caller's copy.
    EXPECT_EQ(fs.CloseFrs(b), 0u);
    EXPECT_EQ(b, nullptr);
    // 0 and 6 are held by the volume, 5 is open: 69 more fit, the next is refused.
    std::vector<NTFS_FRS*> held;
    std::uint32_t number = 7, refused = 0;
    // The limit of 80 lies above the expected 69, so a table without a bound would still end the
    // loop and fail the count below. Records 7 to 75 fit and 76 is the one refused.
    for (; number < fs.GetRecordCount() && held.size() < 80; ++number) {
        NTFS_FRS* frs = nullptr;
        const std::uint32_t r = fs.OpenFrs(number, kFrsOpenRead, &frs);
        if (r == 733) {
            refused = number;
            break;
        }
        ASSERT_EQ(r, 0u) << number;
        held.push_back(frs);
    }
    EXPECT_EQ(held.size(), 69u);
    EXPECT_NE(refused, 0u);
    // Taken by reference because CloseFrs clears the pointer it is given.
    for (NTFS_FRS*& frs : held)
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
    EXPECT_EQ(fs.CloseFrs(a), 0u);
    // The address of a vector stands for a pointer that OpenFrs never returned; it must be refused
    // with 4.
    NTFS_FRS* stray = reinterpret_cast<NTFS_FRS*>(&held);
    EXPECT_EQ(fs.CloseFrs(stray), 4u);
    // An extension record only opens on its own with 0x100; a bad mode is refused.
    NTFS_FRS* frs = nullptr;
    EXPECT_EQ(fs.OpenFrs(5, 7, &frs), 951u);
    EXPECT_EQ(fs.UnInit(), 0u);
    EXPECT_EQ(fs.OpenFrs(5, kFrsOpenRead, &frs), 725u);
}

} // namespace
