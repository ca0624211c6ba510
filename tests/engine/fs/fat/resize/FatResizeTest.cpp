// Resizing and converting FAT volumes made by mkfs.fat and filled by mtools: after every change
// fsck.fat -n finds the volume clean, mtools reads every file back byte for byte, minfo and
// sfdisk show the new geometry, size and type; refused changes leave the image as it was.

#include "engine/fs/fat/FatResize.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/engine/fs/fat/resize/ResizeFixture.h"

#include <bit>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using resizetest::ResizeVolume;
using resizetest::Slot;

struct CHANGE {
    const char* name;
    int fatBits;           // as made by mkfs.fat
    int sectorsPerCluster; // as made by mkfs.fat
    int cylinders;         // the new partition size in cylinders
    int newSectorsPerCluster;
    int newFatBits;
    bool highData; // the files sit at the end of the volume (a filler below them is deleted)
};

// Every kind of change on the same filled tree.
const CHANGE kChanges[] = {
    {"Fat16Grow", 16, 4, 13, 4, 16, false},
    {"Fat16ShrinkNothingToMove", 16, 4, 6, 4, 16, false},
    {"Fat16ShrinkHighData", 16, 4, 6, 4, 16, true},
    {"Fat16ClusterUp", 16, 4, 10, 8, 16, true},
    {"Fat16ShrinkClusterDown", 16, 4, 6, 2, 16, false},
    {"Fat12Grow", 12, 64, 13, 64, 12, false},
    {"Fat12Shrink", 12, 64, 6, 64, 12, true},
    {"Fat32Grow", 32, 1, 13, 1, 32, false},
    {"Fat32ShrinkHighData", 32, 1, 8, 1, 32, true},
    {"Fat32ClusterDown", 32, 2, 10, 1, 32, true},
    {"Fat16ToFat32", 16, 4, 10, 1, 32, false},
    {"Fat16ToFat32Grow", 16, 4, 13, 1, 32, true},
    {"Fat32ToFat16", 32, 1, 10, 4, 16, false},
    {"Fat32ToFat16Shrink", 32, 1, 8, 4, 16, true},
};

class FatChange : public ResizeVolume, public ::testing::WithParamInterface<CHANGE> {};

TEST_P(FatChange, LeavesACleanVolumeWithEveryFile) {
    const CHANGE& c = GetParam();
    Build(c.fatBits, c.sectorsPerCluster, c.highData);
    const std::uint32_t newSize = Cylinders(c.cylinders);
    ASSERT_EQ(Change(newSize, c.newSectorsPerCluster, c.newFatBits), 0u) << DebugText();
    ExpectVolume(newSize, c.newSectorsPerCluster, c.newFatBits);
}

INSTANTIATE_TEST_SUITE_P(Changes, FatChange, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The limits offer only what the change takes: each volume changed to the smallest and to the
// largest size the limits offer at a cluster size and type, its own unless the row names others.
enum class Ends { kSmallest, kLargest, kBoth };

struct OFFERED {
    const char* name;
    int fatBits;
    int sectorsPerCluster;
    int cylinders; // the partition as made
    bool highData; // the tree sits at the volume's far end
    int freeLeft;  // clusters left free by a filler; -1: no filler
    Ends ends;     // the offered sizes tried, each on the volume as built
    Slot slot = Slot::kSecondPrimary;
    bool mibAligned = false;
    int toSectorsPerCluster = 0; // the change's cluster size; 0: the volume's
    int toFatBits = 0;           // the change's type; 0: the volume's
};

const OFFERED kOffered[] = {
    {"Fat16Smallest", 16, 4, 6, true, -1, Ends::kSmallest},
    {"Fat16Largest", 16, 4, 6, true, -1, Ends::kLargest},
    {"Fat16NearlyFullSmallest", 16, 8, 4, false, 2, Ends::kSmallest},
    {"Fat16NearlyFullLargest", 16, 8, 4, false, 2, Ends::kLargest},
    {"Fat12Smallest", 12, 64, 6, true, -1, Ends::kSmallest},
    {"Fat32SmallClustersSmallest", 32, 1, 8, true, -1, Ends::kSmallest},
    {"Fat32NearlyFullLargest", 32, 1, 5, false, 300, Ends::kLargest},
    // First partitions, the rest of the disk free.
    {"Fat16FirstPartition", 16, 4, 4, true, -1, Ends::kBoth, Slot::kFirstPrimary},
    {"Fat32FirstPartitionNearlyFull", 32, 1, 5, false, 300, Ends::kBoth, Slot::kFirstPrimary},
    // Logical drives: the second one of the chain.
    {"Fat16Logical", 16, 2, 4, true, -1, Ends::kBoth, Slot::kLogical},
    {"Fat16LogicalNearlyFull", 16, 4, 4, false, 2, Ends::kBoth, Slot::kLogical},
    {"Fat32Logical", 32, 1, 5, true, -1, Ends::kBoth, Slot::kLogical},
    {"Fat12Logical", 12, 32, 3, false, -1, Ends::kBoth, Slot::kLogical},
    // Partitions on sfdisk's MiB boundaries, with LBA types, on a disk of 1 MiB cylinders.
    {"Fat16MibFirst", 16, 4, 3, true, -1, Ends::kBoth, Slot::kFirstPrimary, true},
    {"Fat16MibSmallClustersNearlyFull", 16, 1, 3, false, 2, Ends::kBoth, Slot::kSecondPrimary,
     true},
    {"Fat32MibFirstTwoSectors", 32, 2, 10, true, -1, Ends::kBoth, Slot::kFirstPrimary, true},
    // Other cluster sizes and types than the volume's.
    {"Fat12NearlyFullClusterDown", 12, 32, 4, false, 2, Ends::kBoth, Slot::kSecondPrimary, false, 8,
     16},
    {"Fat12ToFat16SmallClusters", 12, 8, 2, true, -1, Ends::kBoth, Slot::kSecondPrimary, false, 1,
     16},
    {"Fat16ToFat32SmallClusters", 16, 4, 6, true, -1, Ends::kBoth, Slot::kSecondPrimary, false, 1,
     32},
    {"Fat32NearlyFullToFat16", 32, 1, 5, false, 300, Ends::kBoth, Slot::kLogical, false, 4, 16},
    {"Fat16NearlyFullClusterUp", 16, 2, 4, false, 40, Ends::kBoth, Slot::kSecondPrimary, true, 4,
     16},
};

// Every range offered, for a failure's message.
std::string OfferedText(const FAT_LIMIT_TABLES& t) {
    std::string text = "offered (FAT12/16, FAT32) by sectors per cluster:";
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        text += "\n  " + std::to_string(1u << i) + ": " + std::to_string(t.fat16Min[i]) + "-" +
                std::to_string(t.fat16Max[i]) + ", " + std::to_string(t.fat32Min[i]) + "-" +
                std::to_string(t.fat32Max[i]);
    }
    return text;
}

class OfferedSize : public ResizeVolume, public ::testing::WithParamInterface<OFFERED> {};

TEST_P(OfferedSize, IsTakenByTheChange) {
    const OFFERED& c = GetParam();
    PlaceIn(c.slot, c.mibAligned);
    Build(c.fatBits, c.sectorsPerCluster, c.highData, c.cylinders);
    ASSERT_FALSE(HasFatalFailure());
    if (c.freeLeft >= 0) {
        FillLeaving(static_cast<std::uint64_t>(c.freeLeft));
        ASSERT_FALSE(HasFatalFailure());
    }
    const int spc = c.toSectorsPerCluster != 0 ? c.toSectorsPerCluster : c.sectorsPerCluster;
    const int fatBits = c.toFatBits != 0 ? c.toFatBits : c.fatBits;
    FAT_LIMITS limits;
    ASSERT_EQ(GetGeometryLimits(fs_.get(), &limits, false, 0, true), 0u);
    const std::uint8_t type = fatBits == 32 ? 3 : fatBits == 12 ? 1 : 2;
    limits.SetClusterSize(spc * 512u, false);
    limits.SetFatType(type, false);
    // The range offered at this cluster size and type.
    const FAT_LIMIT_TABLES& t = limits.GetTables();
    const int i = std::countr_zero(static_cast<unsigned>(spc));
    const bool fat32 = fatBits == 32;
    std::vector<std::uint32_t> sizes;
    if (c.ends != Ends::kLargest) {
        sizes.push_back(fat32 ? t.fat32Min[i] : t.fat16Min[i]);
    }
    if (c.ends != Ends::kSmallest) {
        sizes.push_back(fat32 ? t.fat32Max[i] : t.fat16Max[i]);
    }
    const auto table = jtfix::ReadPartitionTable(disk_->Path());
    const std::string before = sizes.size() > 1 ? SaveImage() : std::string();
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        const std::uint32_t size = sizes[n];
        SCOPED_TRACE("size " + std::to_string(size) + " of " + std::to_string(originalSectors_));
        ASSERT_NE(size, 0u) << OfferedText(t);
        if (n != 0) {
            Restore(before);
            ASSERT_FALSE(HasFatalFailure());
        }
        const std::uint32_t code = Change(size, spc, fatBits);
        ASSERT_EQ(code, 0u) << DebugText();
        // Within the FAT12/16 family the cluster count decides the type; the entry is the type
        // the engine gave the volume.
        const std::uint8_t made = fs_->GetBpb()->GetFatType();
        const int bits = made == fat::kFat32 ? 32 : made == fat::kFat12 ? 12 : 16;
        ExpectVolume(size, spc, bits, pi_->ucType);
        ExpectSaneTable(table);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, OfferedSize, ::testing::ValuesIn(kOffered),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResizeVolume, ConversionsKeepTheRootsEntriesAndTheLabel) {
    // FAT16 to FAT32 and back: the root holds the same names, the label survives both ways.
    Build(16, 4, false);
    const auto before = jtfix::FatList(where_, "/");
    ASSERT_EQ(Change(Cylinders(10), 1, 32), 0u) << DebugText();
    ExpectVolume(Cylinders(10), 1, 32);
    EXPECT_EQ(jtfix::FatList(where_, "/"), before);
    Reopen();
    ASSERT_EQ(Change(Cylinders(10), 4, 16), 0u) << DebugText();
    ExpectVolume(Cylinders(10), 4, 16);
    EXPECT_EQ(jtfix::FatList(where_, "/"), before);
    auto label = jtfix::RequireTool({"mlabel", "-s", "-i", jtfix::MtoolsImage(where_), "::"},
                                    jtfix::MtoolsOptions());
    EXPECT_NE(label.out.find("RESIZED"), std::string::npos) << label.out;
}

// The short entries of the root with bytes 12 to 19 (case flags, creation time, access date),
// read from the image through the file system's record.
std::map<std::string, std::string> RootEntryFields(FAT_FILESYSTEM* fs, const jtfix::Extent& where) {
    FAT_BPB_INFO* bpb = fs->GetBpb();
    std::vector<std::uint8_t> root;
    if (bpb->GetFatType() == fat::kFat32) {
        std::uint32_t c = bpb->GetRootCluster();
        for (int steps = 0; c >= 2 && c < 0x0FFFFFF7u && steps < 64; ++steps) {
            auto part =
                fattest::ReadSectors(where, bpb->ClusterToSector(c), bpb->GetSectorsPerCluster());
            root.insert(root.end(), part.begin(), part.end());
            c = bpb->GetNextCluster(c);
        }
    } else {
        root = fattest::ReadSectors(where, bpb->FirstRootSect(), bpb->GetRootDirSectors());
    }
    std::map<std::string, std::string> fields;
    for (std::size_t at = 0; at + 32 <= root.size() && root[at] != 0; at += 32) {
        const std::uint8_t* e = &root[at];
        if (e[0] != 0xE5 && e[11] != 0x0F && std::memcmp(e, "DYN_ROOT", 8) != 0) {
            fields[std::string(reinterpret_cast<const char*>(e), 11)] =
                std::string(reinterpret_cast<const char*>(e + 12), 8);
        }
    }
    return fields;
}

TEST_F(ResizeVolume, Fat32ToFat16KeepsCaseFlagsAndTimesOfEveryEntry) {
    // mtools keeps "lower.txt" as an upper-case 8.3 name with the lower-case flags in byte 12,
    // and gives every entry a creation time and an access date.
    Build(32, 1, false);
    jtfix::FileSet lower{{"lower.txt", "small letters"}, {"MiXed.Txt", "mixed"}};
    PutTree(lower);
    files_.insert(files_.end(), lower.begin(), lower.end());
    Reopen();
    const auto before = RootEntryFields(fs_.get(), where_);
    ASSERT_EQ(before.at("LOWER   TXT")[0], '\x18');
    ASSERT_EQ(Change(Cylinders(10), 4, 16), 0u) << DebugText();
    ExpectVolume(Cylinders(10), 4, 16);
    Reopen();
    EXPECT_EQ(RootEntryFields(fs_.get(), where_), before);
    auto listing = jtfix::RequireTool({"mdir", "-i", jtfix::MtoolsImage(where_), "::/"},
                                      jtfix::MtoolsOptions());
    EXPECT_NE(listing.out.find("lower    txt"), std::string::npos) << listing.out;
}

TEST_F(ResizeVolume, RefusedChangesLeaveTheImageAsItWas) {
    struct REFUSAL {
        const char* name;
        std::uint32_t sectors;
        int sectorsPerCluster, fatBits;
        std::uint32_t code;
    };
    const REFUSAL refusals[] = {
        // A valid FAT16 layout, but far too small for the data.
        {"TooSmall", 4500, 1, 16, 2008},
        // FAT16 cannot hold that many clusters.
        {"TooManyForFat16", Cylinders(10), 1, 16, 2006},
        // FAT32 needs more clusters than this size gives.
        {"TooFewForFat32", Cylinders(10), 16, 32, 2026},
        // Past the disk's end, with and without a cluster-size change: the table refuses it.
        {"PastTheDisksEnd", Cylinders(kDiskCylinders), 4, 16, 719},
        {"ClusterUpPastTheDisksEnd", Cylinders(kDiskCylinders), 8, 16, 719},
        // A shrink whose end is off a cylinder boundary, with files to move out of the way.
        {"OffACylinder", Cylinders(6) + 100, 4, 16, 720},
    };
    Build(16, 4, true);
    const std::string before = SaveImage();
    for (const REFUSAL& r : refusals) {
        SCOPED_TRACE(r.name);
        Reopen();
        EXPECT_EQ(Change(r.sectors, r.sectorsPerCluster, r.fatBits, true), r.code);
        EXPECT_TRUE(SameImage(before)) << "the image changed";
        EXPECT_EQ(pi_->NumSects, originalSectors_);
    }
}

// What the limits offer, the change does: a shrink to the smallest size they give for the
// current cluster size and type succeeds.
TEST_F(ResizeVolume, ShrinksToTheLimitsMinimumSucceed) {
    struct SHRINK {
        const char* name;
        int fatBits, sectorsPerCluster;
        bool highData;
        std::size_t more; // bytes of one more file, so that the volume is nearly full
    };
    for (const SHRINK& c :
         {SHRINK{"Fat16", 16, 4, true, 0}, SHRINK{"Fat32", 32, 1, true, 0},
          SHRINK{"Fat16LowData", 16, 4, false, 0}, SHRINK{"Fat32LowData", 32, 1, false, 0},
          SHRINK{"Fat32TwoSectors", 32, 2, true, 0},
          SHRINK{"Fat32NearFull", 32, 1, false, 60u << 20},
          SHRINK{"Fat32NearFullHigh", 32, 1, true, 40u << 20},
          SHRINK{"Fat16NearFull", 16, 4, false, 60u << 20}}) {
        SCOPED_TRACE(c.name);
        Build(c.fatBits, c.sectorsPerCluster, c.highData);
        if (c.more != 0) {
            jtfix::FileSet more{{"MORE.BIN", resizetest::Pattern(c.more, 41)}};
            PutTree(more);
            files_.push_back(more[0]);
            Reopen();
        }
        auto limits = resizetest::MakeLimits(fs_.get(), pi_->NumSects, c.sectorsPerCluster * 512u,
                                             c.fatBits == 32 ? 3 : 2, false);
        ASSERT_NE(limits, nullptr);
        const auto& t = limits->GetTables();
        const int index = std::countr_zero(static_cast<unsigned>(c.sectorsPerCluster));
        const std::uint32_t minimum = c.fatBits == 32 ? t.fat32Min[index] : t.fat16Min[index];
        ASSERT_NE(minimum, 0u);
        const std::uint32_t code = Change(minimum, c.sectorsPerCluster, c.fatBits);
        EXPECT_EQ(code, 0u) << "minimum " << minimum << "\n" << DebugText();
        if (code == 0) {
            where_.sectors = minimum;
            EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
            for (const auto& f : files_) {
                if (f.path.back() != '/') {
                    EXPECT_TRUE(jtfix::FatRead(where_, "/" + f.path) == f.contents) << f.path;
                }
            }
        }
        TearDown();
    }
}

// A FAT32 root with more entries than a FAT16 root may hold: no FAT16 size is offered.
TEST_F(ResizeVolume, NoFat16IsOfferedForAFat32RootTooBigForIt) {
    Build(32, 1, false);
    jtfix::FileSet many;
    for (int i = 0; i < 1600; ++i) {
        many.push_back({"N" + std::to_string(i) + ".TXT", "n"});
    }
    PutTree(many);
    Reopen();
    FAT_LIMITS limits;
    ASSERT_EQ(GetGeometryLimits(fs_.get(), &limits, false, 0, true), 0u);
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        EXPECT_EQ(limits.GetTables().fat16Min[i], 0u) << i;
        EXPECT_EQ(limits.GetTables().fat16Max[i], 0u) << i;
    }
}

TEST_F(ResizeVolume, AChainWithAFreeClusterFailsTheMigrationAndNamesTheFile) {
    // A file whose chain runs into a free cluster cannot be migrated: the change fails.
    Build(16, 4, false);
    Reopen();
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    // The second cluster of B.TXT (9000 bytes, three clusters) becomes free in memory.
    const std::uint32_t first = FirstClusterOf("A/B.TXT");
    ASSERT_GE(first, 2u);
    const std::uint32_t second = bpb->GetNextCluster(first);
    ASSERT_TRUE(fat::IsLink(second));
    bpb->SetNextCluster(second, 0, false);
    // A shrink, since the same geometry asked again is left alone without a migration.
    EXPECT_EQ(Change(Cylinders(9), 4, 16, true), 2002u);
    EXPECT_NE(DebugText().find("MigrateChain: Chain contains a zero cluster"), std::string::npos)
        << DebugText();
    // The failure names the file.
    EXPECT_NE(DebugText().find("MigrateDirs: Unable to migrate file B       TXT"),
              std::string::npos)
        << DebugText();
}

TEST_F(ResizeVolume, DynRootLeavesAValidFat16VolumeWithTheRootInAChain) {
    // What an interruption right after the root was moved leaves behind.
    Build(16, 4, false);
    const auto before = jtfix::FatList(where_, "/");
    fs_->SetMetadataChanging(true);
    std::uint32_t first = 0;
    ASSERT_EQ(MoveRootToDynRoot(fs_.get(), &first), 0u) << DebugText();
    fs_->SetMetadataChanging(false);
    EXPECT_GE(first, 2u);
    EXPECT_EQ(fs_->GetBpb()->GetRelocatedRootCluster(), first);
    EXPECT_EQ(jtfix::FatList(where_, "/"), std::vector<std::string>{"DYN_ROOT/"});
    auto moved = jtfix::FatList(where_, "/DYN_ROOT");
    // The label entry moved along; mdir does not list it.
    EXPECT_EQ(moved, before);
    EXPECT_TRUE(jtfix::FatRead(where_, "/DYN_ROOT/A/B.TXT") == std::string(9000, 'x'));
    // Bit 1 of FAT entry 0 says the root lives in a chain; the FAT copies agree (bit 0 clear).
    auto fat = fattest::ReadSectors(where_, fs_->GetBpb()->GetReservedSectors(), 1);
    EXPECT_EQ(fat::Get16(&fat[0]), 2u);
}

TEST_F(ResizeVolume, TheResizeEntryKeepsClusterSizeAndType) {
    // The file system's own resize operation measures the limits and hands over to the rebuild.
    Build(16, 4, true);
    ASSERT_EQ(fs_->Resize(0, Cylinders(7), nullptr, nullptr), 0u) << DebugText();
    ExpectVolume(Cylinders(7), 4, 16);
}

// The resize entry with extent lists: the caller has moved the clusters of the old list to those
// of the new one, and the FAT follows, k-th cluster to k-th cluster, before the rebuild: a
// chain's first cluster through the directory entry, a cluster inside a chain through its
// predecessor.
TEST_F(ResizeVolume, TheResizeEntryMovesTheClustersOfTheExtentLists) {
    Build(16, 4, true);
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    const std::uint32_t spc = bpb->GetSectorsPerCluster();
    const std::uint32_t c = FirstClusterOf("C.TXT");
    const std::uint32_t b0 = FirstClusterOf("A/B.TXT");
    const std::uint32_t b1 = bpb->GetNextCluster(b0);
    const std::uint32_t b2 = bpb->GetNextCluster(b1);
    ASSERT_TRUE(b1 >= 2 && b2 >= 2 && b2 < 0x0FFFFFF0u);
    // Free clusters low on the volume, where the deleted filler was.
    std::vector<std::uint32_t> free;
    for (std::uint32_t k = 2; free.size() < 2; ++k) {
        if (bpb->GetNextCluster(k) == 0) {
            free.push_back(k);
        }
    }
    // The data moves; what stays behind is zeros, so only a FAT that follows reads it back.
    const std::uint32_t from[] = {c, b1};
    for (int i = 0; i < 2; ++i) {
        fattest::WriteSectors(where_, bpb->ClusterToSector(free[i]),
                              fattest::ReadSectors(where_, bpb->ClusterToSector(from[i]), spc));
        fattest::WriteSectors(where_, bpb->ClusterToSector(from[i]),
                              std::vector<std::uint8_t>(spc * 512u, 0));
    }
    // C.TXT's cluster and B.TXT's second one, to the two free clusters (the second extent
    // given in sectors that do not fill its cluster).
    RESIZE_EXTENT oldSecond{nullptr, bpb->ClusterToSector(b1), spc - 1};
    RESIZE_EXTENT oldFirst{&oldSecond, bpb->ClusterToSector(c), spc};
    RESIZE_EXTENT newSecond{nullptr, bpb->ClusterToSector(free[1]), spc};
    RESIZE_EXTENT newFirst{&newSecond, bpb->ClusterToSector(free[0]), spc};
    const std::uint32_t size = pi_->NumSects;
    ASSERT_EQ(fs_->Resize(0, size, &oldFirst, &newFirst), 0u) << DebugText();
    // Every file reads back whole, through the moved clusters and the rebuild after them.
    ExpectVolume(size, 4, 16);
}

// An old list without a new one, and clusters outside the volume, are refused.
TEST_F(ResizeVolume, TheResizeEntryRefusesBadExtentLists) {
    Build(16, 4, false);
    const std::string before = SaveImage();
    RESIZE_EXTENT old{nullptr, fs_->GetBpb()->ClusterToSector(FirstClusterOf("C.TXT")), 4};
    EXPECT_EQ(fs_->Resize(0, Cylinders(7), &old, nullptr), 4u);
    Reopen();
    RESIZE_EXTENT outside{nullptr, Cylinders(kPartitionCylinders) + 100, 4};
    EXPECT_EQ(fs_->Resize(0, Cylinders(7), &old, &outside), 4u);
    EXPECT_TRUE(SameImage(before));
}

TEST_F(ResizeVolume, AFailedFatWriteInTheCriticalAreaIsReported) {
    // The same geometry under a FAT type that no FAT write accepts: the directories are written,
    // then the FATs fail, and the migration says so instead of succeeding.
    Build(16, 4, false);
    FAT_BPB_INFO* old = fs_->GetBpb();
    FAT_BPB_INFO::Layout l;
    l.bytesPerSector = old->GetBytesPerSector();
    l.sectorsPerCluster = static_cast<std::uint16_t>(old->GetSectorsPerCluster());
    l.fatType = 0;
    l.numberOfFats = old->GetNumberOfFats();
    l.rootEntries = old->GetRootEntries();
    l.reservedSectors = old->GetReservedSectors();
    l.totalSectors = old->GetTotalSectors();
    l.sectorsPerFat = old->GetSectorsPerFat();
    l.serialNumber = old->GetSerialNumber();
    auto record = std::make_unique<FAT_BPB_INFO>();
    record->SetLayout(l);
    EXPECT_EQ(MigrateGeometry(fs_.get(), record.release(), nullptr), 35u);
    EXPECT_NE(DebugText().find("Write error in critical area"), std::string::npos) << DebugText();
}

} // namespace
