// Nearly full volumes (a few clusters free) grown to the largest size the limits offer and
// shrunk to the smallest, with a fault at every write of the rebuild and at some of the moves
// before it: a power cut, a torn write, one failed write, every later write failing. The rebuild's
// journal has no free clusters to go to; it takes the sectors a grow adds or a shrink cuts off.
// After the next start (recovery answered Yes) the disk holds the old volume or the new one, whole,
// never typed 0x3C.
//
// The change is run once per case with its writes recorded; a power cut or a torn write at
// write n leaves the disk as that run's writes before n (and half of write n) left it, so those
// states are replayed from the record. A failed write is run for real: the change stops there,
// so the disk is the state a power cut at the same write leaves.

#include "engine/disk/LittleEndian.h"
#include "tests/engine/fs/fat/resize/FaultRun.h"

#include <bit>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

using resizetest::FaultVolume;
using resizetest::OPERATION;
using resizetest::RUN_RESULT;
using Fault = platform::DiskDouble::WriteFault;

struct FULL_CASE {
    OPERATION op;      // cylinders: the partition as made
    int diskCylinders; // a grow's largest size ends with the disk
    bool grow;         // to the largest size offered; else to the smallest
    int freeClusters;  // left free on the fuller of the two volumes (a FAT32 grow needs free
                       // clusters for its larger FATs)
};

const FULL_CASE kCases[] = {
    {{"Fat16Grow", 16, 8, false, 4, 8, 16}, 6, true, 2},
    {{"Fat16Shrink", 16, 4, false, 3, 4, 16}, 5, false, 3},
    {{"Fat32Grow", 32, 1, false, 5, 1, 32}, 7, true, 300},
    {{"Fat32Shrink", 32, 1, false, 6, 1, 32}, 8, false, 3},
};

// A partition's bytes as they must stay: the system area and every cluster the first FAT
// holds in use; free clusters and the partition's tail may hold anything.
struct VOLUME_STATE {
    std::uint8_t entry[16] = {};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs; // partition sectors
    std::vector<std::uint8_t> bytes;                           // of the runs, in order

    // Read from the disk image at the partition's start, with its table entry in slot 1.
    static VOLUME_STATE Of(const std::string& image, std::uint64_t start) {
        VOLUME_STATE v;
        std::ifstream in(image, std::ios::binary);
        auto read = [&](std::uint64_t sector, std::uint64_t count) {
            std::vector<std::uint8_t> b(count * 512);
            in.seekg(static_cast<std::streamoff>(sector * 512));
            in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
            return b;
        };
        const auto mbr = read(0, 1);
        std::memcpy(v.entry, mbr.data() + 446 + 16, 16);
        const auto boot = read(start, 1);
        const std::uint32_t spc = boot[13];
        const std::uint32_t reserved = LeGet16(boot.data() + 14);
        const std::uint32_t fats = boot[16];
        const std::uint32_t rootSectors = (LeGet16(boot.data() + 17) * 32u + 511) / 512;
        std::uint32_t total = LeGet16(boot.data() + 19);
        total = total ? total : LeGet32(boot.data() + 32);
        const std::uint32_t fatSize =
            LeGet16(boot.data() + 22) ? LeGet16(boot.data() + 22) : LeGet32(boot.data() + 36);
        const bool fat32 = LeGet16(boot.data() + 22) == 0;
        const std::uint64_t data = reserved + std::uint64_t{fats} * fatSize + rootSectors;
        const std::uint64_t clusters = (total - data) / spc;
        const auto fat = read(start + reserved, fatSize);
        v.runs.push_back({0, data});
        for (std::uint64_t c = 2; c < clusters + 2; ++c) {
            const std::uint32_t next =
                fat32 ? LeGet32(fat.data() + c * 4) & 0x0FFFFFFF : LeGet16(fat.data() + c * 2);
            if (next == 0) {
                continue;
            }
            const std::uint64_t first = data + (c - 2) * spc;
            if (v.runs.back().first + v.runs.back().second == first) {
                v.runs.back().second += spc;
            } else {
                v.runs.push_back({first, spc});
            }
        }
        for (const auto& [first, count] : v.runs) {
            const auto b = read(start + first, count);
            v.bytes.insert(v.bytes.end(), b.begin(), b.end());
        }
        return v;
    }

    bool Holds(platform::DiskDouble& d, unsigned disk, std::uint64_t start) const {
        std::uint8_t mbr[512];
        d.ReadSectors(disk, 0, mbr, 1);
        if (std::memcmp(mbr + 446 + 16, entry, 16) != 0) {
            return false;
        }
        std::vector<std::uint8_t> b;
        std::size_t at = 0;
        for (const auto& [first, count] : runs) {
            b.resize(count * 512);
            d.ReadSectors(disk, start + first, b.data(), count);
            if (std::memcmp(b.data(), bytes.data() + at, b.size()) != 0) {
                return false;
            }
            at += b.size();
        }
        return true;
    }
};

class NearlyFull : public FaultVolume, public ::testing::WithParamInterface<FULL_CASE> {
protected:
    // The volume made, filled up to a few free clusters and measured: the size the limits
    // offer, the change run once with its writes recorded, the old and the new volume judged
    // by the tools and kept as the states a fault may leave.
    void PrepareFull() {
        const FULL_CASE& c = GetParam();
        op_ = c.op;
        Build(c.op.fatBits, c.op.sectorsPerCluster, false, c.op.cylinders, {}, c.diskCylinders);
        FAT_BPB_INFO* bpb = fs_->GetBpb();
        const std::uint64_t clusterBytes = bpb->GetBytesPerCluster();
        std::uint64_t keepFree = static_cast<std::uint64_t>(c.freeClusters);
        if (!c.grow) {
            // What a cylinder less takes away, so that the smaller volume is the nearly full one.
            keepFree += jtfix::kCylinderSectors / bpb->GetSectorsPerCluster();
        }
        FillLeaving(keepFree);
        if (HasFatalFailure()) {
            return;
        }

        auto limits = std::make_unique<FAT_LIMITS>();
        ASSERT_EQ(GetGeometryLimits(fs_.get(), limits.get(), false, 0, true), 0u);
        limits->SetClusterSize(static_cast<std::uint32_t>(clusterBytes), false);
        limits->SetFatType(c.op.fatBits == 32 ? 3 : 2, false);
        // The range offered at this cluster size and type.
        const FAT_LIMIT_TABLES& t = limits->GetTables();
        const int i = std::countr_zero(static_cast<unsigned>(c.op.sectorsPerCluster));
        const bool fat32 = c.op.fatBits == 32;
        newSize_ = c.grow ? (fat32 ? t.fat32Max[i] : t.fat16Max[i])
                          : (fat32 ? t.fat32Min[i] : t.fat16Min[i]);
        if (c.grow) {
            ASSERT_GT(newSize_, originalSectors_);
        } else {
            ASSERT_LT(newSize_, originalSectors_);
        }
        fs_.reset();
        env_.reset();
        pristine_ = SaveImage();
        oldState_ = VOLUME_STATE::Of(pristine_, where_.start);

        log_ = &writes_;
        const RUN_RESULT clean = Run(0, Fault::Fail);
        log_ = nullptr;
        ASSERT_EQ(clean.code, 0u) << DebugText();
        ASSERT_EQ(clean.problems, "");
        ASSERT_TRUE(clean.newGeometry);
        ASSERT_EQ(clean.writes, writes_.size());
        newState_ = VOLUME_STATE::Of(disk_->Path(), where_.start);
    }

    // The writes to interrupt: every write of the rebuild (from its journal on, the writes a
    // nearly full volume used to lose everything at) and, before it, the first, the last and a
    // few between among the moves.
    std::vector<std::uint64_t> Points() const {
        std::uint64_t rebuild = writes_.size();
        for (std::uint64_t i = 0; i < writes_.size(); ++i) {
            const auto& w = writes_[i];
            if (w.offset == where_.start * 512 && std::memcmp(w.data.data(), "JTRBJNL1", 8) == 0) {
                // The journal's data and index go just before its header.
                rebuild = i > 2 ? i - 2 : 1;
                break;
            }
        }
        std::set<std::uint64_t> at{1};
        for (std::uint64_t k = 1; k <= 4 && rebuild > 1; ++k) {
            at.insert(1 + (rebuild - 1) * k / 5);
        }
        for (std::uint64_t n = rebuild; n <= writes_.size(); ++n) {
            at.insert(n);
        }
        return {at.begin(), at.end()};
    }

    // The state after the next start is the old volume or the new one as the tools judged them.
    resizetest::FaultVolume::ACCEPT Known() const {
        return [this](platform::DiskDouble& d, unsigned disk) {
            return oldState_.Holds(d, disk, where_.start) || newState_.Holds(d, disk, where_.start);
        };
    }

    // A power cut (or a write torn in its middle, then the power cut) at each point.
    void Interrupt(bool torn) {
        PrepareFull();
        if (HasFatalFailure()) {
            return;
        }
        int judged = 0;
        for (std::uint64_t n : Points()) {
            SCOPED_TRACE(std::string(torn ? "torn" : "power cut") + " at write " +
                         std::to_string(n) + " of " + std::to_string(writes_.size()));
            const RUN_RESULT r = Replay(writes_, n, torn, Known());
            EXPECT_EQ(r.problems, "");
            EXPECT_NE(r.type, 0x3C);
            judged += r.accepted ? 0 : 1;
        }
        RecordProperty("judged by the tools", judged);
    }

    LOGGED_WRITES writes_;
    VOLUME_STATE oldState_;
    VOLUME_STATE newState_;
};

TEST_P(NearlyFull, APowerCutLosesNothing) {
    Interrupt(false);
}

TEST_P(NearlyFull, ATornWriteLosesNothing) {
    Interrupt(true);
}

// One failed write stops the change there; every later write failing as well.
TEST_P(NearlyFull, AFailedWriteStopsTheChange) {
    PrepareFull();
    if (HasFatalFailure()) {
        return;
    }
    const std::uint64_t total = writes_.size();
    std::set<std::uint64_t> judge{1, total / 2, total - 1, total};
    for (std::uint64_t n : Points()) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(total));
        for (Fault fault : {Fault::Fail, Fault::FailOnward}) {
            if (fault == Fault::FailOnward && judge.count(n) == 0) {
                continue;
            }
            const RUN_RESULT r = Run(n, fault, judge.count(n) != 0);
            EXPECT_NE(r.code, 0u);
            EXPECT_EQ(r.writes, n - 1);
            if (judge.count(n) != 0) {
                EXPECT_EQ(r.problems, "");
                EXPECT_NE(r.type, 0x3C);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, NearlyFull, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.op.name); });

} // namespace
