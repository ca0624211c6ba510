/*
 * Measures how much room the files of a FAT volume need at each of eight cluster sizes and turns
 * that into the smallest and largest partition size for FAT12/16 and for FAT32. GetGeometryLimits
 * drives it: one of two measuring functions fills the cluster counts, formulas estimate the
 * ranges, further checks narrow or drop them, and SettleLimits tries the ends against the real
 * resize plan. A pair of zeros in the tables means that the combination is not offered, and each
 * later step keeps to that. FsGetResizeLimits wraps this for a partition, opening the file system
 * and leaving its initialisation state as it was found.
 */
#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatDirBlocks.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatGeometry.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatLimits.h"
#include "engine/fs/fat/FatResizeInternal.h"
#include "engine/partitions/PartitionSeams.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace fat;

namespace {

constexpr std::uint32_t kMaxFat16Clusters = 0xFFF4;
constexpr const char kEaFile[] = "EA DATA  SF";

std::uint32_t Clamp32(std::uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) {
    return b == 0 ? 0 : (a + b - 1) / b;
}

// Clusters needed file by file from the directory tree: every file and directory rounded up
// to each cluster size; data and slack in whole sectors.
std::uint32_t MeasureDirectoryTree(FAT_FILESYSTEM* fs, FAT_LIMIT_TABLES* t) {
    // The tree is read into blocks created here, so directory blocks that the file system itself
    // may be holding are not disturbed.
    FAT_BPB_INFO* bpb = fs->GetBpb();
    auto blocks = std::unique_ptr<FAT_DIR_BLOCKS>(new (std::nothrow)
                                                      FAT_DIR_BLOCKS(fs, bpb->GetTotalSectors()));
    auto tree = std::unique_ptr<FAT_DIR_NODE>(new (std::nothrow) FAT_DIR_NODE);
    if (!blocks || !tree) {
        return kNoMemory;
    }
    if (std::uint32_t ret = blocks->ReadDirectory(0, nullptr, tree.get()); ret != kOk) {
        return ret;
    }
    const std::uint64_t data = std::uint64_t{tree->ulSpace[0]} * kSector;
    // ulSpace[i] counts sectors after rounding to clusters of 2^i sectors. If ulSpace[0] is 9 and
    // ulSpace[3] is 16, eight-sector clusters need 16 >> 3 = 2 and waste 7 sectors.
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        t->clustersNeeded[i] = tree->ulSpace[i] >> i;
        t->dataBytes[i] = data;
        t->slackBytes[i] = std::uint64_t{tree->ulSpace[i]} * kSector - data;
    }
    return kOk;
}

// Clusters needed chain by chain from the FAT. Every chain is bounded by the cluster count.
std::uint32_t MeasureChains(FAT_BPB_INFO* bpb, FAT_LIMIT_TABLES* t, PROGRESS* progress) {
    FAT_BLOCKS* table = bpb->GetFatTable();
    const std::uint64_t k0 = bpb->GetSectorsPerCluster();
    const std::uint32_t last = bpb->GetLastCluster();
    const std::uint32_t clusters = bpb->GetClusterCount();
    std::uint64_t needed[kFatClusterSizes] = {};
    // The search resumes at head + 1, so each chain is measured once, from its first cluster.
    for (std::uint32_t head = table->FindNextChainHead(2); head != FAT_BLOCKS::kNone;
         head = table->FindNextChainHead(head + 1)) {
        std::uint64_t length = 0;
        std::uint32_t c = head;
        for (;;) {
            // A chain longer than the volume has clusters must run in a circle, so the length test
            // ends the walk where the range test alone would not.
            if (c < 2 || c > last || ++length > clusters) {
                return FAT_BAD_CHAIN_LINK;
            }
            const std::uint32_t next = table->GetNextCluster(c);
            if (IsEndOfChain(next) || IsBad(next)) {
                break;
            }
            c = next;
        }
        for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
            const std::uint64_t k = std::uint64_t{1} << i;
            // Chains are rounded one by one because two files cannot share a cluster. With k0 = 8,
            // a chain of 3 clusters is 24 sectors: 12 clusters of 2 sectors, but 2 of 16 after
            // rounding up.
            needed[i] += k <= k0 ? k0 * length / k : CeilDiv(k0 * length, k);
        }
        // Any answer but 0 from the progress object ends the measurement and is passed on to the
        // caller.
        if (std::uint32_t ret = progress->SetProgress(head, last); ret != 0) {
            return ret;
        }
    }
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        t->clustersNeeded[i] = Clamp32(needed[i]);
    }
    return kOk;
}

// Moves [*lo, *hi] inward to sizes `accepts` takes, on the grid of `step` from *lo (*hi from
// itself); both 0 when none is found.
template <typename Accepts>
void SettleRange(std::uint32_t* lo, std::uint32_t* hi, std::uint32_t step, Accepts accepts) {
    // A range that is empty or already withdrawn is left as it is.
    if (*lo == 0 || *hi == 0 || *hi < *lo) {
        return;
    }
    // A step of 0 would divide by zero in the next line.
    step = std::max<std::uint32_t>(step, 1);
    const std::uint64_t span = (*hi - *lo) / step;
    if (!accepts(*lo)) {
        // The first accepted size above: bad stays refused, good accepted (span + 1: none).
        std::uint64_t bad = 0, good = span + 1;
        // The halving relies on sizes being refused up to some point and accepted from there on.
        // The top of the grid is tried first; if it is refused, the range is given up without
        // trying the sizes between. For 1000 to 1050 in steps of 10, with sizes from 1025
        // accepted, it tries 1020 and 1030 and settles on 1030.
        if (span != 0 && accepts(static_cast<std::uint32_t>(*lo + span * step))) {
            good = span;
            while (good - bad > 1) {
                const std::uint64_t mid = (bad + good) / 2;
                (accepts(static_cast<std::uint32_t>(*lo + mid * step)) ? good : bad) = mid;
            }
        }
        if (good > span) {
            *lo = *hi = 0;
            return;
        }
        *lo = static_cast<std::uint32_t>(*lo + good * step);
    }
    // *hi need not lie on the grid that starts at *lo, so the lowest step down may be a size that
    // was never tried. When the search ends there, *lo itself is used, which is known to be
    // accepted.
    if (!accepts(*hi)) {
        // The last accepted size below, down to *lo which is accepted.
        const std::uint64_t down = (*hi - *lo) / step;
        std::uint64_t bad = 0, good = down;
        while (good - bad > 1) {
            const std::uint64_t mid = (bad + good) / 2;
            (accepts(static_cast<std::uint32_t>(*hi - mid * step)) ? good : bad) = mid;
        }
        *hi = good == down ? *lo : static_cast<std::uint32_t>(*hi - good * step);
    }
}

std::uint32_t SettleLimits(FAT_FILESYSTEM* fs, FAT_LIMIT_TABLES* t, std::uint32_t step) {
    FAT_BPB_INFO* bpb = fs->GetBpb();
    const std::uint32_t bytes = bpb->GetBytesPerSector();
    const std::uint32_t root = bpb->GetRootEntries();
    // One facts object serves all the plans of this call.
    FAT_RESIZE_FACTS facts;
    std::uint32_t failure = kOk;
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        for (const std::uint8_t type : {kFat16, kFat32}) {
            // Running out of memory counts as a refusal only to let the search finish; the failure
            // is checked after each range, and the tables are then abandoned.
            auto accepts = [&](std::uint32_t size) {
                FAT_CHANGE_PLAN plan;
                const std::uint32_t r =
                    fatResizePlan(fs, size, bytes << i, type, root, &facts, &plan);
                // Memory that runs out is no answer about the size.
                if (r == kNoMemory) {
                    failure = r;
                }
                return r == kOk;
            };
            // The fat16 tables stand for FAT12 as well; only FAT32 has ranges of its own.
            if (type == kFat16) {
                SettleRange(&t->fat16Min[i], &t->fat16Max[i], step, accepts);
            } else {
                SettleRange(&t->fat32Min[i], &t->fat32Max[i], step, accepts);
            }
            if (failure != kOk) {
                return failure;
            }
        }
    }
    return kOk;
}

} // namespace

// Compares the raw 11-character field, blank-padded and without a dot. The file system need not be
// initialised, as the boot record is loaded when there is none. An entry that is not found leaves
// the caller's buffer untouched and gives a code distinct from a failed read, which
// GetGeometryLimits depends on.
std::uint32_t FAT_FILESYSTEM::FindRootEntry(const char* shortName, std::uint8_t* entry) {
    if (shortName == nullptr || entry == nullptr) {
        return kBadArgument;
    }
    if (!bpb_) {
        if (std::uint32_t ret = LoadBootSector(nullptr); ret != kOk) {
            return ret;
        }
    }
    bool found = false;
    std::uint32_t ret = WalkRoot([&](const std::uint8_t* e) {
        // The 0x08 bit is set in volume labels and also in long-name entries, so one test leaves
        // out both.
        if (e[0] != 0xE5 && (e[11] & 0x08) == 0 && std::memcmp(e, shortName, 11) == 0) {
            std::memcpy(entry, e, 32);
            found = true;
        }
        return found;
    });
    if (ret != kOk) {
        return ret;
    }
    return found ? kOk : kNotFound;
}

std::uint32_t GetGeometryLimits(FAT_FILESYSTEM* fs, FAT_LIMITS* limits, bool dirWalk,
                                std::uint32_t passThrough, bool alignToCylinders) {
    if (limits == nullptr || fs == nullptr) {
        return kBadArgument;
    }
    FAT_BPB_INFO* bpb = fs->GetBpb();
    PARTITION_INFO* pi = fs->GetPI();
    // Measuring and counting work on the FAT in memory, so a volume without it is turned away
    // here.
    if (bpb == nullptr || pi == nullptr || bpb->GetFatTable() == nullptr ||
        !bpb->GetFatTable()->IsInMemory()) {
        return kBadArgument;
    }
    PROGRESS progress;
    progress.SetRange(1, dirWalk ? 50 : 20);
    auto tables = std::unique_ptr<FAT_LIMIT_TABLES>(new (std::nothrow) FAT_LIMIT_TABLES);
    if (!tables) {
        return kNoMemory;
    }
    std::uint32_t ret = dirWalk ? MeasureDirectoryTree(fs, tables.get())
                                : MeasureChains(bpb, tables.get(), &progress);
    if (ret != kOk) {
        return ret;
    }
    progress.SetNextRange(100);

    const std::uint64_t k0 = bpb->GetSectorsPerCluster();
    const std::uint64_t B = bpb->GetBytesPerSector();
    const std::uint64_t F = bpb->GetNumberOfFats();
    const std::uint64_t R = bpb->GetReservedSectors();
    const std::uint64_t D = bpb->GetRootDirSectors();
    const std::uint64_t G = bpb->GetFirstDataSector();

    // The extended attributes of OS/2 are one file that is rebuilt at the new cluster size.
    std::uint64_t surcharge[kFatClusterSizes] = {};
    std::uint8_t entry[32];
    ret = fs->FindRootEntry(kEaFile, entry);
    if (ret == kOk) {
        // Offset 28 holds the file size. For a file of 3 clusters with k0 = 8, the surcharge is 12
        // clusters both at k = 32 and at k = 2, and none at k = 8. Only the FAT12/16 minimum below
        // takes it in.
        const std::uint64_t n = CeilDiv(Get32(entry + 28), bpb->GetBytesPerCluster());
        for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
            const std::uint64_t k = std::uint64_t{1} << i;
            if (k > k0) {
                surcharge[i] = n * (k / k0);
            } else if (k < k0) {
                surcharge[i] = n * (k0 / k);
            }
        }
    } else if (ret != FAT_FILESYSTEM::kNotFound) {
        return ret;
    }

    DbgPrint("GetGeometryLimits: Analyzing cluster chains\r\n");
    const std::uint64_t freeClusters = bpb->CountFreeClusters();
    // The subtraction is limited to the cluster count so that it cannot wrap below zero.
    const std::uint64_t usable =
        bpb->GetClusterCount() -
        std::min<std::uint64_t>(bpb->GetClusterCount(), bpb->CountBadClusters());
    const bool noFat32 = pi->ucType == 0x12 || pi->ucType == 0xDE;
    // Minimums are aligned with mode 0 and maximums with mode 1. A 0 must stay 0, since it means
    // not offered.
    auto alignUp = [&](std::uint32_t v) {
        return v == 0 || !alignToCylinders ? v
                                           : AlignSector(pi->ulCylOffset, pi->ulSectsPerCyl, v, 0);
    };
    auto alignDown = [&](std::uint32_t v) {
        return v == 0 || !alignToCylinders ? v
                                           : AlignSector(pi->ulCylOffset, pi->ulSectsPerCyl, v, 1);
    };
    FAT_LIMIT_TABLES& t = *tables;
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        const std::uint64_t k = std::uint64_t{1} << i;
        const std::uint64_t needed = t.clustersNeeded[i];
        // lr is the sector up to which the system area could grow if all free space were given to
        // it; the FAT sizes below are bounded by it.
        std::uint64_t lr = 0;
        if (k <= k0) {
            lr = G + freeClusters * k0;
        } else {
            const std::uint64_t a = usable / (k / k0);
            // Larger clusters only waste more and leave fewer usable ones, so once the data does
            // not fit, no larger size can work either. Otherwise, with k0 = 8, k = 32, 1000 usable
            // clusters and 200 needed, a is 250 and lr is G + 32 * 50.
            if (needed > a) {
                break;
            }
            lr = G + k * (a - needed);
        }
        if (needed <= kMaxFat16Clusters) {
            // The minimum never assumes a system area smaller than the present one, which ends at
            // G.
            const std::uint64_t m = needed + surcharge[i];
            const std::uint64_t minimum =
                m * k + std::max<std::uint64_t>(R + 2 * CeilDiv((m + 2) * 2, B) + D, G);
            // A FAT below 16 sectors is counted as FAT12, a longer one as FAT16. With 512-byte
            // sectors, k = 8, f = 256, F = 2, R = 1 and D = 32, the entries are capped at 65524
            // and the maximum is 524192 + 33 + 512 = 524737 sectors.
            const std::uint64_t f = std::min<std::uint64_t>(lr > D + R ? (lr - D - R) / F : 0, 256);
            const std::uint64_t entries =
                f < 16 ? std::min<std::uint64_t>(B * f * 2 / 3, 4085)
                       : std::min<std::uint64_t>(B / 2 * f, kMaxFat16Clusters);
            t.fat16Min[i] = Clamp32(minimum);
            t.fat16Max[i] = f == 0 ? 0 : Clamp32(entries * k + D + R + F * f);
        }
        const std::uint64_t f32 = lr > 32 + D ? (lr - 32 - D) / F : 0;
        // 514 sectors is what FatSectorsFor gives for 65537 clusters of a volume with 512-byte
        // sectors, the lowest count SetNewGeometry takes as FAT32. The 32 is the smallest reserved
        // area CalcFatGeometry allows there.
        if (f32 >= 514 && !noFat32) {
            std::uint64_t entries = 514 * B / 4;
            std::uint64_t fatSectors = 514;
            if (needed > entries) {
                entries = needed;
                fatSectors = CeilDiv(needed * 4, B);
            }
            t.fat32Min[i] = Clamp32(entries * k + F * fatSectors + D + 32);
            // At 512 bytes a sector these caps equal 0x800000 and 0x200000 clusters, the same
            // upper bounds as in SetNewGeometry.
            const std::uint64_t fMax = std::min<std::uint64_t>(f32, k == 64 ? 0x10000 : 0x4000);
            t.fat32Max[i] = Clamp32(fMax * B / 4 * k + F * fMax + D + 32);
        }
        t.fat16Min[i] = alignUp(t.fat16Min[i]);
        t.fat16Max[i] = alignDown(t.fat16Max[i]);
        t.fat32Min[i] = alignUp(t.fat32Min[i]);
        t.fat32Max[i] = alignDown(t.fat32Max[i]);
        // Aligning the two ends towards each other can make them cross, so the order is tested
        // afterwards.
        if (t.fat16Min[i] == 0 || t.fat16Max[i] == 0 || t.fat16Max[i] < t.fat16Min[i]) {
            t.fat16Min[i] = t.fat16Max[i] = 0;
        }
        if (t.fat32Min[i] == 0 || t.fat32Max[i] == 0 || t.fat32Max[i] < t.fat32Min[i]) {
            t.fat32Min[i] = t.fat32Max[i] = 0;
        }
    }

    // Below the current cluster size every cluster of data splits into several smaller ones.
    std::uint32_t i0 = 0;
    // Finds the table row of the current cluster size: k0 = 8 gives i0 = 3. Z is then the number
    // of sectors the data occupies today.
    while (i0 + 1 < kFatClusterSizes && (std::uint64_t{1} << i0) < k0) {
        ++i0;
    }
    const std::uint64_t Z = k0 * t.clustersNeeded[i0];
    for (std::uint32_t i = 0; i < kFatClusterSizes && (std::uint64_t{1} << i) < k0; ++i) {
        const std::uint64_t k = std::uint64_t{1} << i;
        const std::uint32_t c = Clamp32(Z / k);
        // The range must hold the enlarged FATs and all of Z. With k0 = 8 and 1000 clusters, Z is
        // 8000; at k = 1 two FATs of 32 sectors and a root of 32 give 64 + 8 + 32 + 1 = 105, so
        // unless G is larger the minimum is at least 8105.
        const std::uint64_t system16 = std::max<std::uint64_t>(
            std::uint64_t{FatSectorsFor(c, static_cast<std::uint32_t>(B), false)} * F + k0 + D + 1,
            G);
        if (t.fat16Max[i] < system16 + Z) {
            t.fat16Min[i] = t.fat16Max[i] = 0;
        } else if (t.fat16Min[i] < system16 + Z) {
            t.fat16Min[i] = alignUp(Clamp32(system16 + Z));
        }
        // Raising and aligning the minimum may have pushed it past the maximum.
        if (t.fat16Max[i] < t.fat16Min[i]) {
            t.fat16Min[i] = t.fat16Max[i] = 0;
        }
        const std::uint64_t system32 = std::max<std::uint64_t>(
            std::uint64_t{FatSectorsFor(c, static_cast<std::uint32_t>(B), true)} * F + k0 + 32, G);
        if (t.fat32Max[i] < system32 + Z) {
            t.fat32Min[i] = t.fat32Max[i] = 0;
        } else if (t.fat32Min[i] < system32 + Z) {
            t.fat32Min[i] = alignUp(Clamp32(system32 + Z));
        }
        if (t.fat32Max[i] < t.fat32Min[i]) {
            t.fat32Min[i] = t.fat32Max[i] = 0;
        }
    }

    std::uint32_t inUse = 0;
    if ((ret = fs->CountRootEntries(&inUse, false)) != kOk) {
        return ret;
    }
    // A root that a FAT12/16 rebuild could not hold: that family is not offered at all.
    if (inUse > kFatMaxFixedRootEntries) {
        for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
            t.fat16Min[i] = t.fat16Max[i] = 0;
        }
    }
    // What is offered is what the change takes: each end of each range is planned as the change
    // plans it and, when refused, moved inward on the alignment's grid to the nearest size the
    // plan accepts (found by halving); a range with no such size is not offered.
    if ((ret = SettleLimits(fs, &t, alignToCylinders ? pi->ulSectsPerCyl : 1)) != kOk) {
        return ret;
    }
    ret = limits->Init(tables.get(), bpb->GetTotalSectors(), bpb->GetSectorsPerCluster(),
                       bpb->GetBytesPerSector(), inUse, bpb->GetRootEntries(),
                       bpb->GetFirstDataSector(), bpb->GetReservedSectors(), pi, passThrough != 0);
    if (ret == kOk) {
        // The progress object's answer becomes the result, so the call can still fail after the
        // limits are filled.
        ret = progress.SetPercent(100);
    }
    return ret;
}

// Engine start asks for the limits of a FAT partition through this. Bit 0 of flags measures
// file by file from the directory tree; bit 1 caps the maximum at the partition's largest size.
std::uint32_t FsGetResizeLimits(PARTITION_INFO* pi, PARTITION_LIMITS** out, std::uint32_t flags) {
    if (out == nullptr || pi == nullptr) {
        return kBadArgument;
    }
    *out = nullptr;
    if (pi->ucFsKind != FSK_FAT && pi->ucFsKind != FSK_FAT32) {
        DbgPrint("FsGetResizeLimits: no limits for file-system kind %u\n", pi->ucFsKind);
        return kJtNotAvailable;
    }
    FILESYSTEM* fs = nullptr;
    std::uint32_t ret = OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr);
    if (ret != kOk) {
        return ret;
    }
    // The kind was checked on the partition record; the cast confirms that the object opened
    // really is of this class.
    auto* fat = dynamic_cast<FAT_FILESYSTEM*>(fs);
    std::unique_ptr<FAT_LIMITS> limits;
    if (fat == nullptr) {
        ret = kBadArgument;
    } else {
        // The file system is opened shared, so another user may already have it initialised. It is
        // only uninitialised again when it was not so on entry, and this also happens after a
        // failed InitIfNeeded.
        const bool wasInitialised = fat->IsInitialised();
        if ((ret = fat->InitIfNeeded()) == kOk) {
            limits.reset(new (std::nothrow) FAT_LIMITS);
            ret = limits ? GetGeometryLimits(fat, limits.get(), (flags & 1) != 0, flags & 2, true)
                         : kNoMemory;
        }
        if (!wasInitialised) {
            fat->UnInit();
        }
    }
    CloseFileSystem(fs);
    // On success the caller owns the limits; after a failure they are freed here and *out stays
    // null.
    if (ret == kOk) {
        *out = limits.release();
    }
    return ret;
}
