// Long names and basis names in a directory of the volume: collecting a long name that spans
// sectors, counting an open file's long-name entries, and a short name free in its directory.

#include "engine/fs/fat/FatDirEntry.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatShortName.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <new>

using namespace fat;

namespace {

// Searches a directory sector by sector, to gather long names and to find a short name that is not
// taken. WalkDirSectors hides whether the directory is a fixed root area or a cluster chain, and
// the other methods pass it a callback that returns true to stop. Because a stop yields kOk
// whatever its cause, callbacks keep read errors in a captured variable that must be checked
// separately. CountLfnEntries turns an open file's location into a directory-wide sector number
// and hands it to CollectLfnAcrossSectors.
constexpr std::uint32_t kNoBasis = 302;

} // namespace

// Calls fn with each sector number in directory order until it returns true, which gives kOk.
// Running out of sectors gives kNotFound, and so does a chain that leaves the valid cluster range.
// Cluster 0 stands for the root directory.
std::uint32_t FAT_FILESYSTEM::WalkDirSectors(std::uint32_t dirCluster,
                                             const std::function<bool(std::uint32_t)>& fn) {
    if (!bpb_) {
        return kBadArgument;
    }
    // Only FAT12 and FAT16 keep the root in a fixed run of sectors; a FAT32 root is an ordinary
    // chain starting at GetRootCluster.
    if (dirCluster == 0 && bpb_->GetFatType() != kFat32) {
        for (std::uint32_t s = 0; s < bpb_->GetRootDirSectors(); ++s) {
            if (fn(bpb_->FirstRootSect() + s)) {
                return kOk;
            }
        }
        return kNotFound;
    }
    std::uint32_t cluster = dirCluster == 0 ? bpb_->GetRootCluster() : dirCluster;
    // The step limit ends the walk on a chain that loops back on itself, since no chain can hold
    // more clusters than the volume has.
    for (std::uint32_t steps = 0; steps < bpb_->GetClusterCount(); ++steps) {
        // Clusters are numbered from 2, so this catches free entries as well as the end-of-chain
        // and bad markers, which lie above the last cluster.
        if (cluster < 2 || cluster > bpb_->GetLastCluster()) {
            break;
        }
        const std::uint32_t first = bpb_->ClusterToSector(cluster);
        for (std::uint32_t s = 0; s < bpb_->GetSectorsPerCluster(); ++s) {
            if (fn(first + s)) {
                return kOk;
            }
        }
        cluster = bpb_->GetNextCluster(cluster);
    }
    return kNotFound;
}

// Collects the long name whose entries end at entryIndex in the given sector, reading backwards.
// Both sectorIndex and entryIndex count from 0, and entryIndex may be -1 when the short entry is
// the first in its sector. The buffer and parts carry over from one sector to the one before it.
std::uint32_t FAT_FILESYSTEM::CollectLfnAcrossSectors(std::uint32_t dirCluster,
                                                      std::uint32_t sectorIndex,
                                                      std::int32_t entryIndex, char16_t* buffer,
                                                      std::uint32_t* parts) {
    if (buffer == nullptr || parts == nullptr || !bpb_) {
        return kBadArgument;
    }
    const std::uint32_t bytes = bpb_->GetBytesPerSector();
    const std::uint32_t perSector = bpb_->GetDirEntriesPerSector();
    // Three sectors are enough: a long name takes at most 20 entries and a 512-byte sector holds
    // 16. Ending at index 2, such a name uses 3 entries there, 16 in the sector before and 1 in
    // the one before that.
    std::vector<std::uint8_t> kept[3];
    std::uint32_t n = 0;
    std::uint32_t ioError = kOk;
    std::uint32_t ret = kOk;
    try {
        // Re-read from the start, keeping the last three sectors up to the entry's own.
        ret = WalkDirSectors(dirCluster, [&](std::uint32_t sector) {
            // The slots form a ring indexed by sector number modulo 3. For sectorIndex 7, sectors
            // 5, 6 and 7 end up in slots 2, 0 and 1, and the loop below finds them by the same
            // formula.
            std::vector<std::uint8_t>& slot = kept[n % 3];
            slot.assign(std::max<std::uint32_t>(bytes, 512), 0);
            ioError = ReadEntrySector(sector, slot.data());
            return ioError != kOk || n++ == sectorIndex;
        });
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    // Checked before ret, because a read error also stops the walk and so comes back as kOk.
    if (ioError != kOk) {
        return ioError;
    }
    if (ret != kOk) {
        return ret;
    }
    *parts = 0;
    buffer[0] = 0;
    std::int32_t index = entryIndex;
    for (std::uint32_t back = 0; back < 3; ++back) {
        if (back > sectorIndex) {
            return FAT_LFN_NOT_LFN; // ran off the directory's first sector
        }
        const std::vector<std::uint8_t>& sector = kept[(sectorIndex - back) % 3];
        const std::uint32_t r = fatCollectLfn(sector.data(), perSector, index, parts, buffer);
        // Only FAT_LFN_SECTOR_START means that the name goes on in the preceding sector; any other
        // result is final.
        if (r != FAT_LFN_SECTOR_START) {
            return r;
        }
        index = static_cast<std::int32_t>(perSector) - 1;
    }
    return FAT_LFN_NOT_LFN;
}

// Returns how many long-name entries precede the file's short entry. Bad arguments, a broken chain
// and a failed collection also give 0, so callers cannot tell these from a file without a long
// name.
std::uint32_t FAT_FILESYSTEM::CountLfnEntries(FAT_OPEN_FILE* file) {
    if (file == nullptr || !bpb_) {
        return 0;
    }
    // The entry's sector counted from the directory's start.
    std::uint32_t sectorNumber = file->ulSectorIndex;
    // With a non-zero ulEntryCluster, ulSectorIndex counts within that cluster and must be
    // converted. In the chain's third cluster, with 8 sectors per cluster and ulSectorIndex 3, the
    // result is 2 * 8 + 3 = 19.
    if (file->ulEntryCluster != 0) {
        std::uint32_t cluster =
            file->ulDirCluster == 0 ? bpb_->GetRootCluster() : file->ulDirCluster;
        std::uint32_t passed = 0;
        while (cluster != file->ulEntryCluster) {
            if (cluster < 2 || cluster > bpb_->GetLastCluster() ||
                passed >= bpb_->GetClusterCount()) {
                return 0;
            }
            cluster = bpb_->GetNextCluster(cluster);
            ++passed;
        }
        const std::uint64_t n =
            std::uint64_t{passed} * bpb_->GetSectorsPerCluster() + file->ulSectorIndex;
        if (n > 0xFFFFFFFFu) {
            return 0;
        }
        sectorNumber = static_cast<std::uint32_t>(n);
    }
    // The very first entry of a directory has nothing before it.
    if (sectorNumber == 0 && file->ulEntryIndex == 0) {
        return 0;
    }
    char16_t name[FAT_LFN_BUFFER];
    std::uint32_t parts = 0;
    const std::uint32_t ret =
        CollectLfnAcrossSectors(file->ulDirCluster, sectorNumber,
                                static_cast<std::int32_t>(file->ulEntryIndex) - 1, name, &parts);
    return ret == kOk ? parts : 0;
}

// Builds a short name from longName and, if the conversion lost characters, raises its numeric
// tail until no entry in the directory has that name. A lossless name is returned without any
// lookup. On failure shortName13 may hold a name that is already taken.
std::uint32_t FAT_FILESYSTEM::wGetBasisNameFromLFN(const char16_t* longName, char* shortName13,
                                                   std::uint32_t dirCluster, bool* caseChanged,
                                                   bool* lossy) {
    if (longName == nullptr || shortName13 == nullptr || !bpb_) {
        return kBadArgument;
    }
    bool lost = false;
    fatGenerateBasisNameEx(longName, shortName13, caseChanged, &lost);
    if (lossy != nullptr) {
        *lossy = lost;
    }
    if (!lost) {
        return kOk;
    }
    const std::uint32_t bytes = std::max<std::uint32_t>(bpb_->GetBytesPerSector(), 512);
    std::vector<std::uint8_t> sector;
    try {
        sector.resize(bytes);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    // The short-name lookup: labels and long-name entries never match, the first never-used
    // entry ends the directory.
    auto exists = [&](const char* name, std::uint32_t* ret) {
        std::uint8_t field[11];
        fatFormatNameField(name, field, 0);
        bool found = false;
        bool ended = false;
        std::uint32_t ioError = kOk;
        // The walk's own result is not needed: found and ioError tell the outcomes apart, and
        // reaching the end simply means the name is free.
        WalkDirSectors(dirCluster, [&](std::uint32_t s) {
            if ((ioError = ReadEntrySector(s, sector.data())) != kOk) {
                return true;
            }
            for (std::uint32_t i = 0; i < bpb_->GetDirEntriesPerSector(); ++i) {
                const std::uint8_t* e = sector.data() + std::size_t{i} * 32;
                if (e[0] == 0) {
                    ended = true;
                    return true;
                }
                if (e[0] == 0xE5 || e[11] == FAT_ATTR_LONG_NAME || (e[11] & 0x08)) {
                    continue;
                }
                bool same = true;
                for (int k = 0; k < 11 && same; ++k) {
                    auto a = e[k];
                    // Folds lower-case ASCII in the stored name, so an entry written in lower case
                    // still counts as a conflict.
                    a = (a >= 'a' && a <= 'z') ? static_cast<std::uint8_t>(a - 32) : a;
                    same = a == field[k];
                }
                if (same) {
                    found = true;
                    return true;
                }
            }
            return false;
        });
        *ret = ioError;
        return found;
    };
    for (std::uint32_t tries = 0;; ++tries) {
        std::uint32_t ret = kOk;
        const bool taken = exists(shortName13, &ret);
        if (ret != kOk) {
            return ret;
        }
        if (!taken) {
            return kOk;
        }
        // Every try searches the directory again from its start; the count bounds the loop even if
        // the tail could still grow.
        if (!fatIncrementNumericTail(shortName13) || tries > 1000000) {
            DbgPrint("FAT_FILESYSTEM::wGetBasisNameFromLFN: Cannot create non-conflicting basis "
                     "for LFN.\n");
            return kNoBasis;
        }
    }
}
