/*
 * Works out where the reserved area, FAT copies, root directory and clusters go for a given
 * partition size, and stores the outcome in a boot record. CalcFatGeometry is pure arithmetic: it
 * alternates between cluster count and FAT size for a fixed number of passes, then shares
 * left-over system sectors among the areas. SetNewGeometry checks its arguments, runs the
 * calculator, picks the FAT type from the result, fills the record and only then judges whether
 * type and cluster count go together. Sums run in 64 bits and are cut to 32 at the end.
 */
#include "engine/fs/fat/FatGeometry.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatLimits.h"
#include "engine/partitions/PartitionSeams.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/Progress.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <memory>
#include <new>

using namespace fat;

namespace {

constexpr std::uint32_t kMaxFat16Clusters = 0xFFF4;
constexpr std::uint32_t kMaxFat12Clusters = 4085;

// Too large a value sticks at the top instead of wrapping round to a small one that would look
// valid.
std::uint32_t Clamp32(std::uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) {
    return b == 0 ? 0 : (a + b - 1) / b;
}

// The switch has one effect here: SetNewGeometry no longer checks the cluster count of a FAT32
// volume.
bool Force4KClusters() {
    return seam::SwitchIsSet(SwitchId("F4K"));
}

// How many clusters a FAT of w bytes addresses for the cluster count c.
std::uint64_t FatCapacity(std::uint64_t w, std::uint64_t c, std::uint32_t k) {
    // FAT12 entries take one and a half bytes: 6 sectors of 512 bytes give 3072 * 2 / 3 = 2048
    // entries, less the two reserved ones 2046 clusters.
    if (w / 2 <= kMaxFat12Clusters) {
        const std::uint64_t twoThirds = w * 2 / 3;
        return std::min<std::uint64_t>(twoThirds >= 2 ? twoThirds - 2 : 0, kMaxFat12Clusters);
    }
    // CalcFatGeometry passes 0xFFF5 on purpose when it wants the FAT16 ceiling: the value still
    // lands here and comes back as 0xFFF4.
    if (c <= 0xFFF5) {
        return std::min<std::uint64_t>(c, kMaxFat16Clusters);
    }
    return std::min<std::uint64_t>(w / 4 >= 2 ? w / 4 - 2 : 0, k == 64 ? 0x800000 : 0x200000);
}

} // namespace

std::uint32_t FatSectorsFor(std::uint32_t clusters, std::uint32_t bytesPerSector, bool fat32) {
    if (bytesPerSector == 0) {
        return 0;
    }
    const std::uint64_t c = clusters;
    if (fat32) {
        // Two reserved entries and one spare sector are included: 65537 clusters at 512 bytes need
        // 262156 bytes, so 513 sectors and the spare make 514.
        return Clamp32((4 * (c + 2) + bytesPerSector - 1) / bytesPerSector + 1);
    }
    // Up to 4085 clusters count as FAT12: 4085 give 4088 + 2044 = 6132 bytes, or 12 sectors of
    // 512.
    const std::uint64_t bytes = c < 4086 ? c + 3 + (c + 4) / 2 : 2 * (c + 2);
    return Clamp32(CeilDiv(bytes, bytesPerSector));
}

FAT_GEOMETRY CalcFatGeometry(std::uint32_t reservedSectors, std::uint32_t bytesPerSector,
                             std::uint32_t totalSectors, std::uint32_t sectorsPerCluster,
                             std::uint32_t phaseBase, std::uint32_t numberOfFats,
                             std::uint32_t rootEntries, bool fat32) {
    FAT_GEOMETRY g;
    const std::uint64_t B = std::max<std::uint32_t>(bytesPerSector, 32);
    const std::uint64_t T = totalSectors;
    const std::uint64_t K = std::max<std::uint32_t>(sectorsPerCluster, 1);
    const std::uint64_t F = std::max<std::uint32_t>(numberOfFats, 1);
    const std::uint64_t E = phaseBase;
    std::uint64_t R = reservedSectors;
    const std::uint64_t dMin = CeilDiv(rootEntries, 16);
    std::uint64_t D = 0;
    std::uint64_t N = 0;
    if (fat32) {
        R = std::max<std::uint64_t>(R, 32);
    } else {
        D = CeilDiv(std::uint64_t{rootEntries} * 32, B);
        R = std::max<std::uint64_t>(R, 1);
        N = B / 32 * D;
    }
    auto capClusters = [&](std::uint64_t c) {
        return fat32 ? c : std::min<std::uint64_t>(c, kMaxFat16Clusters);
    };
    auto sectorsFor = [&](std::uint64_t c) {
        return std::uint64_t{FatSectorsFor(Clamp32(c), static_cast<std::uint32_t>(B), fat32)};
    };
    // The first estimate ignores the FATs, so it is too high; the passes below correct it.
    std::uint64_t C = capClusters(T > R + D ? (T - R - D) / K : 0);
    std::uint64_t S = sectorsFor(C);
    std::uint64_t Y = 0;
    std::uint64_t data = 0;
    auto pass = [&]() {
        Y = F * S + R + D;
        // Padding makes Y congruent to E modulo K. With E = 63, K = 8 and Y = 100 it is (7 + 8 -
        // 4) % 8 = 3, and 103 % 8 = 7 = 63 % 8.
        if (E != 0) {
            Y += (E % K + K - Y % K) % K;
        }
        data = T > Y ? T - Y : 0;
        C = capClusters(data / K);
    };
    std::uint64_t third = 0;
    // FAT size and cluster count depend on each other. With T = 20480, K = 4, F = 2, R = 1, D = 32
    // and 512-byte sectors, 5111 clusters need 20 sectors a FAT; that leaves 5101 clusters, which
    // still need 20. The size may also swing between two values, so the smaller of the last two is
    // taken and one more pass brings Y and C into line with it.
    for (int p = 0; p < 4; ++p) {
        pass();
        S = sectorsFor(C);
        if (p == 2) {
            third = S;
        }
    }
    S = std::min(third, S);
    pass();

    // Clusters beyond the cap become system sectors, which the code below hands to the FATs, root
    // directory or reserved area.
    const std::uint64_t cap = FatCapacity(S * B, C, static_cast<std::uint32_t>(K));
    if (!fat32 && C > cap) {
        Y += (C - cap) * K;
        C = cap;
    }
    data = C * K;

    // The first data sector stays at Y: padding enlarges the FATs, and what does not divide evenly
    // among them goes to the reserved area.
    if (fat32) {
        const std::uint64_t rest = Y > R ? Y - R : 0;
        S = rest / F;
        R += rest % F;
    } else {
        // P is the padding to share out, with no FAT grown past 256 sectors. For S = 250, F = 2
        // and P = 21, the root gets 1 + 8 sectors and each FAT 6, which adds up to 21.
        const std::uint64_t P = Y > F * S + R + D ? Y - F * S - R - D : 0;
        if (S >= 256) {
            D = Y - R - F * S;
        } else {
            D += P % F;
            std::uint64_t add = P / F;
            if (S + add > 256) {
                D += (S + add - 256) * F;
                add = 256 - S;
            }
            S += add;
        }
        N = D * B / 32;
        // A smaller root directory gives its sectors to the data area, where they become
        // clusters; only while the FAT can still address every one of them.
        const std::uint64_t limit = std::min<std::uint64_t>(
            FatCapacity(S * B, kMaxFat16Clusters + 1, static_cast<std::uint32_t>(K)),
            kMaxFat16Clusters);
        // Whole clusters are taken off, so the alignment of the first data sector survives.
        while (D > 64 && K != 128 && D >= K + 32 && D - K >= dMin && Y >= K &&
               (T - (Y - K)) / K <= limit) {
            Y -= K;
            D = Y - R - F * S;
        }
        // With 128-sector clusters the root is cut to at most 96 sectors, 1536 entries at 512
        // bytes, and the FATs take the rest. An odd excess takes one more: D = 131 becomes 95, and
        // two FATs gain 18 each.
        if (K == 128 && D > 96) {
            std::uint64_t excess = D - 96;
            D = 96;
            if (excess % 2 != 0) {
                D = 95;
                ++excess;
            }
            S += excess / F;
            D += excess % F;
        }
        N = D * B / 32;
        // Exactly 4085 clusters read as FAT12 to some systems and as FAT16 to others: the
        // engine never makes such a volume and gives one cluster's sectors to the reserved area.
        if ((T - (R + F * S + D)) / K == kMaxFat12Clusters) {
            R += K;
            // C was settled before the root gave up sectors, so it can differ from the count just
            // tested and is lowered only when it is 4085 itself.
            if (C == kMaxFat12Clusters) {
                C = kMaxFat12Clusters - 1;
                data = C * K;
            }
        }
    }
    g.sectorsPerFat = Clamp32(S);
    g.rootEntries = Clamp32(N);
    g.rootSectors = Clamp32(D);
    g.reservedSectors = Clamp32(R);
    g.systemSectors = Clamp32(R + F * S + D);
    g.dataSectors = Clamp32(data);
    g.sectorsPerCluster = static_cast<std::uint32_t>(K);
    g.clusters = Clamp32(C);
    g.totalUsed = Clamp32(R + D + data + F * S);
    return g;
}

std::uint32_t SetNewGeometry(FAT_BPB_INFO* bpb, std::uint32_t reservedSectors,
                             std::uint32_t bytesPerSector, std::uint32_t totalSectors,
                             std::uint32_t sectorsPerCluster, std::uint32_t phaseBase,
                             std::uint32_t numberOfFats, std::uint32_t rootEntries, bool fat32) {
    if (bpb == nullptr || totalSectors == 0 || sectorsPerCluster == 0 || bytesPerSector < 32 ||
        bytesPerSector > 0xFFFF || sectorsPerCluster > 128 || numberOfFats == 0 ||
        numberOfFats > 0xFF) {
        return kBadArgument;
    }
    const FAT_GEOMETRY g =
        CalcFatGeometry(reservedSectors, bytesPerSector, totalSectors, sectorsPerCluster, phaseBase,
                        numberOfFats, std::max<std::uint32_t>(rootEntries, 512), fat32);
    // A FAT12/16 result with more than 4085 clusters and over 256 sectors per FAT keeps the
    // record's previous type, and the switch at the end judges it by that.
    std::uint8_t type = bpb->GetFatType();
    if (fat32) {
        type = kFat32;
    } else if (g.clusters <= kMaxFat12Clusters) {
        type = kFat12;
    } else if (g.sectorsPerFat <= 256) {
        type = kFat16;
    }
    FAT_BPB_INFO::Layout l;
    l.bytesPerSector = static_cast<std::uint16_t>(bytesPerSector);
    l.sectorsPerCluster = static_cast<std::uint16_t>(sectorsPerCluster);
    l.fatType = type;
    l.numberOfFats = static_cast<std::uint16_t>(numberOfFats);
    // The field has 16 bits; without the cap a large count would wrap.
    l.rootEntries = static_cast<std::uint16_t>(std::min<std::uint32_t>(g.rootEntries, 0xFFFF));
    l.reservedSectors = g.reservedSectors;
    l.rootCluster = 0;
    l.totalSectors = totalSectors;
    l.sectorsPerFat = g.sectorsPerFat;
    l.hiddenSectors = bpb->GetHiddenSectors();
    l.mirrored = true;
    l.activeFat = 0;
    l.serialNumber = bpb->GetSerialNumber();
    l.extendedFlags = 0;
    bpb->SetLayout(l);

    // The count comes from the stored record, because the calculator does not raise its own when
    // the root directory gives sectors to the data area.
    const std::uint32_t clusters = bpb->GetClusterCount();
    if (!fat32) {
        if (clusters > kMaxFat16Clusters) {
            return FAT_TOO_MANY_CLUSTERS;
        }
        if (g.rootEntries > kFatMaxFixedRootEntries) {
            return FAT_TOO_MANY_ROOT_ENTRIES;
        }
    }
    bool fits = false;
    switch (type) {
    case kFat12:
        fits = clusters >= 1 && clusters <= kMaxFat12Clusters;
        break;
    case kFat16:
        fits = clusters >= kMaxFat12Clusters + 1 && clusters <= kMaxFat16Clusters;
        break;
    case kFat32:
        fits = Force4KClusters() ||
               (clusters >= 65537 && clusters <= (sectorsPerCluster == 64 ? 0x800000u : 0x200000u));
        break;
    default:
        break;
    }
    return fits ? kOk : FAT_TYPE_MISMATCH;
}
