#pragma once
// A filled FAT volume by mkfs.fat and mtools in the second partition of a disk image that the
// engine sees as its disk 0, opened as a FAT_FILESYSTEM, and the checks after a change: fsck.fat
// -n, every file through mtools, the geometry fsck.fat reads, the partition entry sfdisk reads.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/support/DbgPrint.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"
#include "tests/engine/fs/fat/resize/ResizeLimits.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>

namespace resizetest {

inline std::string& CapturedDebug() {
    static std::string text;
    return text;
}

// Contents that differ from file to file and from block to block.
inline std::string Pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
    for (char& ch : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ch = static_cast<char>(x);
    }
    return s;
}

// Where a volume is built: the second primary partition, after one of a cylinder (8 MiB when
// aligned by MiB); the first primary one, the rest of the disk free; or the second logical drive
// of an extended partition, after one of a cylinder (8 MiB).
enum class Slot { kSecondPrimary, kFirstPrimary, kLogical };

class ResizeVolume : public disktest::HostDisks {
protected:
    static constexpr int kDiskCylinders = 14;
    static constexpr int kPartitionCylinders = 10;

    static std::uint32_t Cylinders(int n) {
        return static_cast<std::uint32_t>(n * jtfix::kCylinderSectors);
    }

    // The next Build's partition: in `slot`, laid out on cylinders as DOS did, or by sfdisk's
    // own default 1 MiB alignment (a cylinder of the size then taken as 8 MiB).
    void PlaceIn(Slot slot, bool mibAligned) {
        slot_ = slot;
        mibAligned_ = mibAligned;
    }

    // A volume of `fatBits` with `sectorsPerCluster` in a 10-cylinder partition (or one of
    // `cylinders`, made with mkfs.fat's further `mkfsArgs`, on a disk of `diskCylinders`), filled
    // with a tree of folders and files, some of them fragmented. With highData the tree lies above
    // a large file that is then deleted, so that it sits at the volume's far end.
    void Build(int fatBits, int sectorsPerCluster, bool highData,
               int cylinders = kPartitionCylinders, std::vector<std::string> mkfsArgs = {},
               int diskCylinders = kDiskCylinders) {
        const std::string path = dir_ + "/disk.img";
        disk_ =
            std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(path, diskCylinders));
        // On MiB boundaries only the LBA types keep the engine from reading the cylinders
        // sfdisk writes for its own geometry.
        const std::uint8_t type = fatBits == 32   ? (mibAligned_ ? 0x0C : 0x0B)
                                  : fatBits == 12 ? 0x01
                                                  : (mibAligned_ ? 0x0E : 0x06);
        const jtfix::PartitionInfo part = MakePartition(type, cylinders);
        partitionNumber_ = part.number;
        where_ = jtfix::ExtentOf(*disk_, part);
        jtfix::FatOptions options;
        options.fatBits = fatBits;
        options.label = "RESIZED";
        options.sectorsPerCluster = sectorsPerCluster;
        options.extraArgs = std::move(mkfsArgs);
        jtfix::FileSet filler;
        if (highData) {
            // About three fifths of the volume, so that the tree lands in its upper part.
            filler.push_back({"FILLER.BIN", std::string(where_.Bytes() * 3 / 5, 'z')});
        }
        jtfix::MakeFat(where_, options, filler);
        files_.clear();
        files_.push_back({"A/B.TXT", std::string(9000, 'x')});
        files_.push_back({"C.TXT", "ccc"});
        files_.push_back({"EMPTY.BIN", ""});
        files_.push_back({"BIG.BIN", Pattern(3u << 20, 3)});
        files_.push_back({"E/", ""});
        files_.push_back({"DEEP/X/Y/Z.TXT", Pattern(70000, 99)});
        files_.push_back({"Long file name with spaces.data", Pattern(33333, 7)});
        for (int i = 0; i < 24; ++i) {
            files_.push_back({"D/F" + std::to_string(i), Pattern(1000u + 2500u * i, i)});
        }
        for (int i = 0; i < 6; ++i) {
            files_.push_back({"R" + std::to_string(i) + ".TXT", Pattern(100u * i, 500 + i)});
        }
        PutTree(files_);
        // Holes left by deleted files, then a file that has to fill them: a fragmented chain.
        std::vector<std::string> del{"mdel", "-i", jtfix::MtoolsImage(where_)};
        jtfix::FileSet kept;
        for (const auto& f : files_) {
            if (f.path.rfind("D/F", 0) == 0 && std::stoi(f.path.substr(3)) % 3 == 0) {
                del.push_back("::/" + f.path);
            } else {
                kept.push_back(f);
            }
        }
        jtfix::RequireTool(del, jtfix::MtoolsOptions());
        files_ = kept;
        jtfix::FileSet frag{{"D/FRAG.BIN", Pattern(180000, 1234)}};
        PutTree(frag);
        files_.push_back(frag[0]);
        if (highData) {
            jtfix::RequireTool({"mdel", "-i", jtfix::MtoolsImage(where_), "::/FILLER.BIN"},
                               jtfix::MtoolsOptions());
        }
        EXPECT_TRUE(jtfix::FsckFat(where_).Ok()) << jtfix::FsckFat(where_).Describe();

        std::string profile = fattest::DiskProfile(path, dir_, where_.start);
        if (mibAligned_) {
            // A BIOS geometry of 64 heads and 32 sectors: a cylinder of 1 MiB, on whose
            // boundaries sfdisk places partitions.
            profile.insert(profile.find("[drive C]"), "heads = 64\nsectors = 32\n");
        }
        Use(profile);
        partitionType_ = type;
        madeSpc_ = sectorsPerCluster;
        madeFatBits_ = fatBits;
        Start();
        ASSERT_NE(pi_, nullptr);
        originalSectors_ = pi_->NumSects;
    }

    // The engine started again on a copy the image was saved to, as the volume was built.
    void Restore(const std::string& copy) {
        fs_.reset();
        env_.reset();
        jtfix::RequireTool({"cp", "--sparse=always", copy, disk_->Path()});
        where_.sectors = originalSectors_;
        Start();
    }

    void Start() {
        pi_ = fattest::StartEngine(env_, where_.start, partitionType_);
        ASSERT_NE(pi_, nullptr);
        std::strcpy(pi_->szLabel, "RESIZED");
        CapturedDebug().clear();
        SetDbgPrintWriter([](const char* text) { CapturedDebug() += text; });
        Reopen();
    }

    // The table sfdisk reads after a change beside the one before it: the other partitions as
    // they were, but an extended one that grew or shrank with its logical drives, which it
    // still holds; none overlaps another or passes the disk's end.
    void ExpectSaneTable(const std::vector<jtfix::PartitionInfo>& before) {
        const auto after = jtfix::ReadPartitionTable(disk_->Path());
        ASSERT_EQ(after.size(), before.size());
        const jtfix::PartitionInfo* extended = nullptr;
        for (std::size_t n = 0; n < after.size(); ++n) {
            const auto& p = after[n];
            EXPECT_EQ(p.number, before[n].number);
            EXPECT_LE(p.start + p.sectors, disk_->Sectors()) << p.number;
            if (jtfix::IsExtendedType(p.type)) {
                extended = &p;
                EXPECT_EQ(p.start, before[n].start);
            } else if (p.number != partitionNumber_) {
                EXPECT_EQ(p, before[n]) << p.number;
            }
        }
        for (const auto& p : after) {
            if (jtfix::IsExtendedType(p.type)) {
                continue;
            }
            if (p.number > 4) {
                ASSERT_NE(extended, nullptr);
                EXPECT_GT(p.start, extended->start) << p.number;
                EXPECT_LE(p.start + p.sectors, extended->start + extended->sectors) << p.number;
            }
            for (const auto& q : after) {
                if (q.number != p.number && !jtfix::IsExtendedType(q.type)) {
                    EXPECT_TRUE(p.start + p.sectors <= q.start || q.start + q.sectors <= p.start)
                        << p.number << " overlaps " << q.number;
                }
            }
        }
    }

    // The volume's partition of `type` and `cylinders` in the slot asked for, by sfdisk.
    jtfix::PartitionInfo MakePartition(std::uint8_t type, int cylinders) {
        const auto size = static_cast<std::uint64_t>(cylinders);
        const bool logical = slot_ == Slot::kLogical;
        const int number = logical ? 6 : slot_ == Slot::kFirstPrimary ? 1 : 2;
        // A logical drive's extended boot record: a track before it on cylinders, 1 MiB by sfdisk.
        ebrOffset_ = !logical ? 0 : mibAligned_ ? 2048 : jtfix::kSectorsPerTrack;
        if (!mibAligned_) {
            std::vector<jtfix::PartitionSpec> specs{{type, size}};
            if (slot_ == Slot::kSecondPrimary) {
                specs.insert(specs.begin(), {0x06, 1});
            } else if (logical) {
                // The extended partition leaves its last three cylinders free.
                specs = {
                    {0x06, 1}, {0x05, size + 4}, {0x06, 1, false, true}, {type, size, false, true}};
            }
            return jtfix::FindPartition(disk_->Partition(specs), number);
        }
        // sfdisk places each line on the next MiB boundary; the lines after an extended one
        // are its logical drives, and the extended one takes the rest of the disk.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%x", type);
        const std::string line =
            "size=" + std::to_string(size * 8) + "MiB, type=" + std::string(hex) + "\n";
        std::string script = "label: dos\nlabel-id: 0x4a540001\n\n";
        if (slot_ == Slot::kSecondPrimary) {
            script += "size=8MiB, type=e\n";
        } else if (logical) {
            script += "size=8MiB, type=e\ntype=f\nsize=8MiB, type=e\n";
        }
        script += line;
        jtfix::RequireTool({"sfdisk", "--no-reread", "--no-tell-kernel", "--wipe", "never",
                            "--wipe-partitions", "never", disk_->Path()},
                           {script, {}});
        return jtfix::FindPartition(jtfix::ReadPartitionTable(disk_->Path()), number);
    }

    // One more file takes the free clusters but `keepFree`: a different stamp at the start of
    // every 4 KB, zeros between them, so that a disk double holds few of its sectors.
    void FillLeaving(std::uint64_t keepFree) {
        FAT_BPB_INFO* bpb = fs_->GetBpb();
        const std::uint64_t free = bpb->CountFreeClusters();
        ASSERT_GT(free, keepFree + 1);
        std::string filler((free - keepFree) * bpb->GetBytesPerCluster(), '\0');
        const std::string stamps = Pattern(filler.size() / 4096 * 64 + 64, 4242);
        for (std::size_t at = 0, k = 0; at < filler.size(); at += 4096, k += 64) {
            filler.replace(at, std::min<std::size_t>(64, filler.size() - at), stamps, k, 64);
        }
        jtfix::FileSet fill{{"FILL.BIN", filler}};
        fs_.reset();
        PutTree(fill);
        files_.push_back(fill[0]);
        Reopen();
        ASSERT_EQ(fs_->GetBpb()->CountFreeClusters(), keepFree);
    }

    void Reopen() {
        fs_.reset();
        fs_ = std::make_unique<FAT_FILESYSTEM>(pi_);
        ASSERT_EQ(fs_->Init(), 0u);
    }

    void TearDown() override {
        SetDbgPrintWriter(nullptr);
        fs_.reset();
        env_.reset();
        disktest::HostDisks::TearDown();
    }

    // The change through limits measured from the volume; with open limits, through limits
    // that accept anything, so that the rebuild's own checks decide.
    std::uint32_t Change(std::uint32_t newSize, int sectorsPerCluster, int fatBits,
                         bool open = false) {
        auto limits = MakeLimits(fs_.get(), newSize, sectorsPerCluster * 512u,
                                 fatBits == 32   ? 3
                                 : fatBits == 12 ? 1
                                                 : 2,
                                 open);
        if (!limits) {
            ADD_FAILURE() << "no limits for the change";
            return 0xFFFFFFFFu;
        }
        return fs_->ChangeGeometry(limits.get(), false);
    }

    const std::string& DebugText() const { return CapturedDebug(); }

    // A sparse copy of the whole image, for cmp afterwards.
    std::string SaveImage() const {
        const std::string copy = jttest::MakeTempDir("before") + "/disk.img";
        jtfix::RequireTool({"cp", "--sparse=always", disk_->Path(), copy});
        return copy;
    }
    bool SameImage(const std::string& copy) const {
        return jtfix::RunTool({"cmp", "-s", copy, disk_->Path()}).Ok();
    }

    // The first cluster of a file as mshowfat gives it.
    std::uint32_t FirstClusterOf(const std::string& path) {
        auto r = jtfix::RequireTool({"mshowfat", "-i", jtfix::MtoolsImage(where_), "::/" + path},
                                    jtfix::MtoolsOptions());
        return static_cast<std::uint32_t>(fattest::NumberAfter(r.out, "<"));
    }

    // `partitionType` 0: the type that fatBits stands for on a volume of 65536 sectors or more.
    void ExpectVolume(std::uint32_t newSize, int sectorsPerCluster, int fatBits,
                      std::uint8_t partitionType = 0) {
        where_.sectors = newSize;
        EXPECT_EQ(pi_->NumSects, newSize);
        auto table = jtfix::ReadPartitionTable(disk_->Path());
        const auto& entry = jtfix::FindPartition(table, partitionNumber_);
        EXPECT_EQ(entry.sectors, newSize);
        const std::uint8_t type = partitionType != 0 ? partitionType
                                  : fatBits == 32    ? 0x0B
                                  : fatBits == 12    ? 0x01
                                                     : 0x06;
        EXPECT_EQ(entry.type, type);
        auto view = fattest::FsckVerbose(where_, dir_ + "/check.img");
        EXPECT_TRUE(view.result.Ok()) << view.result.Describe() << DebugText();
        EXPECT_EQ(view.bytesPerCluster, sectorsPerCluster * 512);
        EXPECT_EQ(view.fatBits, fatBits);
        EXPECT_LE(view.totalSectors, static_cast<long long>(newSize));
        EXPECT_GT(view.totalSectors, static_cast<long long>(newSize) - 64);
        // A logical drive's rebuilt boot sector counts them from its extended boot record.
        const bool rebuilt =
            newSize != originalSectors_ || sectorsPerCluster != madeSpc_ || fatBits != madeFatBits_;
        EXPECT_EQ(view.hiddenSectors,
                  static_cast<long long>(ebrOffset_ != 0 && rebuilt ? ebrOffset_ : where_.start));
        // Everything out in one go, then compared on the host.
        const std::string out = jttest::MakeTempDir("out");
        auto copied =
            jtfix::RunTool({"mcopy", "-s", "-n", "-i", jtfix::MtoolsImage(where_), "::/*", out},
                           jtfix::MtoolsOptions());
        EXPECT_TRUE(copied.Ok()) << copied.Describe();
        for (const auto& f : files_) {
            const std::string host = out + "/" + f.path;
            if (!f.path.empty() && f.path.back() == '/') {
                EXPECT_TRUE(std::filesystem::is_directory(host)) << f.path;
                continue;
            }
            std::ifstream in(host, std::ios::binary);
            std::string read((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            EXPECT_TRUE(in.good() || in.eof()) << f.path << " missing";
            EXPECT_TRUE(read == f.contents)
                << f.path << ": " << read.size() << " bytes read of " << f.contents.size();
        }
    }

    // The files staged in a host folder and put in by one recursive mcopy.
    void PutTree(const jtfix::FileSet& files) {
        const std::string stage = jttest::MakeTempDir("stage");
        std::set<std::string> tops;
        for (const auto& f : files) {
            const std::string host = stage + "/" + f.path;
            if (f.path.back() == '/') {
                std::filesystem::create_directories(host);
            } else {
                std::filesystem::create_directories(std::filesystem::path(host).parent_path());
                std::ofstream(host, std::ios::binary) << f.contents;
            }
            tops.insert(f.path.substr(0, f.path.find('/')));
        }
        std::vector<std::string> argv{"mcopy", "-s", "-o", "-i", jtfix::MtoolsImage(where_)};
        for (const auto& t : tops) {
            argv.push_back(stage + "/" + t);
        }
        argv.push_back("::/");
        jtfix::RequireTool(argv, jtfix::MtoolsOptions());
    }

    std::unique_ptr<jtfix::DiskImage> disk_;
    jtfix::Extent where_;
    std::unique_ptr<disktest::EngineEnv> env_;
    std::unique_ptr<FAT_FILESYSTEM> fs_;
    PARTITION_INFO* pi_ = nullptr;
    std::uint32_t originalSectors_ = 0;
    jtfix::FileSet files_;
    Slot slot_ = Slot::kSecondPrimary;
    bool mibAligned_ = false;
    int partitionNumber_ = 2; // as sfdisk numbers it
    std::uint8_t partitionType_ = 0;
    std::uint64_t ebrOffset_ = 0; // a logical drive's start from its extended boot record
    int madeSpc_ = 0;
    int madeFatBits_ = 0;
};

} // namespace resizetest
