// The root directory across a FAT16/FAT32 conversion: the fixed root copied into a cluster chain
// named DYN_ROOT (which the migration turns into the FAT32 root), the FAT32 root chain copied
// back into a fixed root, and the compaction that drops deleted entries first.

#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatResize.h"
#include "engine/fs/fat/FatResizeDirs.h"
#include "engine/fs/fat/FatResizeInternal.h"
#include "engine/support/DbgPrint.h"

#include <array>
#include <cstring>
#include <vector>

using namespace fat;

namespace {

using SECTOR = std::array<std::uint8_t, 512>;

// Entries up to the first never-used one, deleted ones counted.
std::uint32_t EntriesInUse(const std::vector<SECTOR>& sectors) {
    // A first byte of 0 ends the directory, so the count covers the entries before it; without
    // such a byte it is 16 for each sector read.
    std::uint32_t n = 0;
    for (const SECTOR& s : sectors) {
        for (std::uint32_t i = 0; i < 16; ++i) {
            if (s[i * 32] == 0) {
                return n;
            }
            ++n;
        }
    }
    return n;
}

// The sectors of a chain in order, bounded by the cluster count.
std::uint32_t ReadChainSectors(FAT_FILESYSTEM* fs, std::uint32_t first,
                               std::vector<std::uint32_t>& clusters, std::vector<SECTOR>& out) {
    FAT_BPB_INFO* bpb = fs->GetBpb();
    std::uint32_t c = first;
    // A damaged chain may loop back on itself, so the walk ends after one step more than the
    // volume has clusters. A first cluster below 2 or past the last one gives empty lists and kOk.
    for (std::uint32_t steps = 0; steps <= bpb->GetClusterCount(); ++steps) {
        if (c < 2 || c > bpb->GetLastCluster()) {
            break;
        }
        // Both lists grow together: the sector at index i of out lies in clusters[i / sectors per
        // cluster]. CompactRootChain relies on this to write each sector back to its place.
        clusters.push_back(c);
        const std::uint32_t s0 = bpb->ClusterToSector(c);
        for (std::uint32_t k = 0; k < bpb->GetSectorsPerCluster(); ++k) {
            SECTOR s{};
            if (std::uint32_t ret = fs->ReadSectors(s.data(), s0 + k, 1); ret != kOk) {
                return ret;
            }
            out.push_back(s);
        }
        const std::uint32_t next = bpb->GetNextCluster(c);
        if (!IsLink(next)) {
            break;
        }
        c = next;
    }
    return kOk;
}

// Live entries keep their order, which matters because the long-name entries of a file must stand
// directly before its short entry. A, deleted, B becomes A, B and then zeroes.
void Compact(std::vector<SECTOR>& sectors) {
    std::vector<std::uint8_t> kept;
    for (const SECTOR& s : sectors) {
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::uint8_t* e = s.data() + i * 32;
            if (e[0] != 0 && e[0] != 0xE5) {
                kept.insert(kept.end(), e, e + 32);
            }
        }
    }
    std::size_t offset = 0;
    for (SECTOR& s : sectors) {
        s.fill(0);
        // With 20 kept entries there are 640 bytes: the first sector takes 512, the second 128 and
        // the others none. Sectors past the kept data stay zero, which marks the end of the
        // directory.
        const std::size_t n =
            std::min<std::size_t>(512, kept.size() - std::min(offset, kept.size()));
        if (n) {
            std::memcpy(s.data(), kept.data() + offset, n);
        }
        offset += n;
    }
}

} // namespace

// Works in an order that keeps the old root readable for as long as possible: the copy is written
// into free clusters, then the FAT is flushed, and only then is the fixed root overwritten by the
// one entry that names the chain. A failure before that last stage leaves the entries of the fixed
// root on disk untouched.
std::uint32_t MoveRootToDynRoot(FAT_FILESYSTEM* fs, std::uint32_t* firstCluster) {
    FAT_BPB_INFO* bpb = fs ? fs->GetBpb() : nullptr;
    if (bpb == nullptr || firstCluster == nullptr || !bpb->GetFatTable() ||
        bpb->GetFatType() == kFat32 || bpb->GetBytesPerSector() != 512) {
        return kBadArgument;
    }
    *firstCluster = 0;
    FAT_BLOCKS* table = bpb->GetFatTable();
    std::uint32_t n = 0;
    if (std::uint32_t ret = fs->CountRootEntries(&n, true); ret != kOk) {
        return ret;
    }
    const std::uint32_t k = bpb->GetSectorsPerCluster();
    const std::uint32_t rootSectors = bpb->GetRootDirSectors();
    const std::uint32_t sectors = (32 * n + 511) / 512;
    std::uint32_t clusters = (sectors + k - 1) / k;
    // A directory that fills its clusters exactly gets one more, zeroed, so that a never-used
    // entry follows the last one. With 4 sectors per cluster, 64 entries take 2048 bytes, or 4
    // sectors, and 1 cluster becomes 2.
    if (n != 0 && (32 * n) % 512 == 0 && sectors % k == 0) {
        ++clusters;
    }
    // An empty root still needs one cluster for the DYN_ROOT entry to point to.
    clusters = std::max<std::uint32_t>(clusters, 1);
    if (bpb->CountFreeClusters() < clusters) {
        return kResizeNoRoom;
    }
    const std::uint32_t firstRoot = bpb->FirstRootSect();
    std::vector<std::uint8_t> data(std::size_t{k} * 512);
    std::uint32_t prev = 0;
    std::uint32_t search = 2;
    for (std::uint32_t i = 0; i < clusters; ++i) {
        const std::uint32_t c = table->FindNextFreeCluster(search);
        if (c == FAT_BLOCKS::kNone || c > bpb->GetLastCluster()) {
            return kResizeNoRoom;
        }
        search = c + 1;
        std::fill(data.begin(), data.end(), 0);
        for (std::uint32_t s = 0; s < k; ++s) {
            const std::uint32_t index = i * k + s;
            // Sectors past the counted entries or past the fixed root are not read; their part of
            // the buffer stays zero from the fill above.
            if (index < sectors && index < rootSectors) {
                if (std::uint32_t ret =
                        fs->ReadSectors(data.data() + s * 512, firstRoot + index, 1);
                    ret != kOk) {
                    return ret;
                }
            }
        }
        // The data reaches its cluster before the FAT names the cluster.
        if (std::uint32_t ret = fs->WriteSectors(data.data(), bpb->ClusterToSector(c), k);
            ret != kOk) {
            return ret;
        }
        if (prev == 0) {
            table->SetNextCluster(c, kEndOfChain, true);
            *firstCluster = c;
        } else {
            // The new cluster is ended before the previous one links to it, so the chain is
            // terminated after each step.
            table->SetNextCluster(c, kEndOfChain, false);
            table->SetNextCluster(prev, c, false);
        }
        prev = c;
    }
    if (fs->MetadataChanging()) {
        // Bit 1 of the marker: the root lives in a chain.
        table->SetNextCluster(0, 2, false);
    }
    // The chain must be in the FAT on disk before the fixed root is replaced, or the new entry
    // would point at clusters the FAT does not link.
    if (std::uint32_t ret = fs->FlushFat(); ret != kOk) {
        return ret;
    }
    // The first root sector becomes a single directory entry, attribute 0x10, with the chain's
    // first cluster at offset 26. The volume is not FAT32 here, so the number fits these 16 bits.
    // The zeroes after the entry end the directory.
    std::uint8_t sector[512] = {};
    std::memcpy(sector, kDynRootField, 11);
    sector[11] = 0x10;
    FAT_FILESYSTEM::StampWrite(sector);
    Put16(sector + 26, *firstCluster);
    if (std::uint32_t ret = fs->WriteSectors(sector, firstRoot, 1); ret != kOk) {
        return ret;
    }
    std::memset(sector, 0, sizeof sector);
    for (std::uint32_t s = 1; s < rootSectors; ++s) {
        if (std::uint32_t ret = fs->WriteSectors(sector, firstRoot + s, 1); ret != kOk) {
            return ret;
        }
    }
    // Set only once all writes have succeeded, so a failed move does not redirect the root in
    // memory.
    bpb->SetRelocatedRootCluster(*firstCluster);
    return kOk;
}

// Expects a volume whose type is no longer FAT32 but whose BPB still names a root cluster. The
// chain is read whole before anything is written.
std::uint32_t MoveRootChainToStaticRoot(FAT_FILESYSTEM* fs) {
    FAT_BPB_INFO* bpb = fs ? fs->GetBpb() : nullptr;
    if (bpb == nullptr || !bpb->GetFatTable() || bpb->GetFatType() == kFat32 ||
        bpb->GetRootCluster() < 2) {
        return kBadArgument;
    }
    std::vector<std::uint32_t> clusters;
    std::vector<SECTOR> sectors;
    if (std::uint32_t ret = ReadChainSectors(fs, bpb->GetRootCluster(), clusters, sectors);
        ret != kOk) {
        return ret;
    }
    const std::uint32_t n = EntriesInUse(sectors);
    const std::uint32_t rootSectors = bpb->GetRootDirSectors();
    // Deleted entries count here too, so a root that is too large may fit after CompactRootChain.
    // With 512 entries 32 sectors are needed, with 513 already 33. The check comes before the
    // first write, so a refusal changes nothing.
    if ((32 * std::uint64_t{n} + 511) / 512 > rootSectors) {
        DbgPrint("Static root is too small\r\n");
        return kResizeStaticRootTooSmall;
    }
    const std::uint32_t first = bpb->FirstRootSect();
    for (std::uint32_t s = 0; s < rootSectors; ++s) {
        SECTOR out{};
        // A chain shorter than the fixed root is padded with zeroed sectors. A longer one loses
        // only sectors behind its first never-used entry, as the check above ensures.
        if (s < sectors.size()) {
            out = sectors[s];
        }
        if (std::uint32_t ret = fs->WriteSectors(out.data(), first + s, 1); ret != kOk) {
            return ret;
        }
    }
    // The clusters are released after the copy is complete, and no flush is done here: writing the
    // FAT is left to the caller.
    for (std::uint32_t c : clusters) {
        bpb->SetNextCluster(c, 0, false);
    }
    return kOk;
}

// With write false the root is read and compacted in memory only, so the call reports read errors
// and leaves the disk as it is.
std::uint32_t CompactStaticRoot(FAT_FILESYSTEM* fs, bool write) {
    FAT_BPB_INFO* bpb = fs ? fs->GetBpb() : nullptr;
    if (bpb == nullptr) {
        return kBadArgument;
    }
    if (bpb->GetFatType() == kFat32) {
        return kResizeTypeMismatch;
    }
    std::vector<SECTOR> sectors(bpb->GetRootDirSectors());
    const std::uint32_t first = bpb->FirstRootSect();
    for (std::uint32_t s = 0; s < sectors.size(); ++s) {
        if (std::uint32_t ret = fs->ReadSectors(sectors[s].data(), first + s, 1); ret != kOk) {
            return ret;
        }
    }
    Compact(sectors);
    for (std::uint32_t s = 0; write && s < sectors.size(); ++s) {
        if (std::uint32_t ret = fs->WriteSectors(sectors[s].data(), first + s, 1); ret != kOk) {
            return ret;
        }
    }
    return kOk;
}

// The FAT32 counterpart of CompactStaticRoot. The chain keeps its length: clusters emptied by the
// compaction stay linked and are filled with zeroes.
std::uint32_t CompactRootChain(FAT_FILESYSTEM* fs, bool write) {
    FAT_BPB_INFO* bpb = fs ? fs->GetBpb() : nullptr;
    if (bpb == nullptr) {
        return kBadArgument;
    }
    if (bpb->GetFatType() != kFat32) {
        return kResizeTypeMismatch;
    }
    std::vector<std::uint32_t> clusters;
    std::vector<SECTOR> sectors;
    if (std::uint32_t ret = ReadChainSectors(fs, bpb->GetRootCluster(), clusters, sectors);
        ret != kOk) {
        return ret;
    }
    Compact(sectors);
    const std::uint32_t k = bpb->GetSectorsPerCluster();
    for (std::size_t s = 0; write && s < sectors.size(); ++s) {
        // With 8 sectors per cluster, sector 19 goes to clusters[2], at offset 3 within it.
        const std::uint32_t sector = bpb->ClusterToSector(clusters[s / k]) + s % k;
        if (std::uint32_t ret = fs->WriteSectors(sectors[s].data(), sector, 1); ret != kOk) {
            return ret;
        }
    }
    return kOk;
}
