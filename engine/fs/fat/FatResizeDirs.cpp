/*
 * Holds a FAT volume's directory sectors in memory, so that entries can be edited and sectors
 * renumbered before the disk is touched. Load fills three linked structures: sectors_ owns the
 * bytes, dirs_ lists each directory's sectors as positions in sectors_, and index_ maps a sector
 * number to that position. Since the links are positions, sectors_ may grow but must not be
 * reordered or erased from. Load comes first, because it clears all three and creates directory 0,
 * the root. Adding and moving work only in memory; WriteChanged then writes the sectors marked as
 * changed.
 */
#include "engine/fs/fat/FatResizeDirs.h"

#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatResizeInternal.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <new>

using namespace fat;

namespace rsdir {

// FAT32 splits the number over two words: 0x0001 at offset 20 and 0x0002 at offset 26 give
// 0x10002. Without fat32 the same entry gives 2.
std::uint32_t FirstCluster(const std::uint8_t* e, bool fat32) {
    const std::uint32_t low = Get16(e + 26);
    return fat32 ? (std::uint32_t{Get16(e + 20)} << 16) | low : low;
}

void SetFirstCluster(std::uint8_t* e, std::uint32_t cluster, bool fat32) {
    Put16(e + 26, cluster & 0xFFFFu);
    // Below FAT32 the word at offset 20 is not part of the cluster number, so it stays as it was.
    if (fat32) {
        Put16(e + 20, cluster >> 16);
    }
}

} // namespace rsdir

std::uint32_t FAT_DIR_SECTORS::AddRead(FAT_FILESYSTEM* fs, std::uint32_t sector,
                                       std::size_t dirIndex) {
    if (index_.count(sector) != 0) {
        // A sector reached twice belongs to a crossed or looping tree.
        return kResizeLoop;
    }
    // The read goes into a local, so a disk error leaves the three structures unchanged.
    SECTOR s{sector, {}, false, false};
    if (std::uint32_t ret = fs->ReadSectors(s.data.data(), sector, 1); ret != kOk) {
        return ret;
    }
    try {
        sectors_.push_back(s);
        index_[sector] = sectors_.size() - 1;
        dirs_[dirIndex].sectors.push_back(sectors_.size() - 1);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return kOk;
}

bool FAT_DIR_SECTORS::AddEmpty(std::uint32_t sector, std::size_t dirIndex) {
    if (index_.count(sector) != 0 || dirIndex >= dirs_.size()) {
        return false;
    }
    try {
        sectors_.push_back(SECTOR{sector, {}, true, false});
        index_[sector] = sectors_.size() - 1;
        dirs_[dirIndex].sectors.push_back(sectors_.size() - 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// After Load, 0 finds only a fixed root; a FAT32 root is listed under its real cluster.
std::size_t FAT_DIR_SECTORS::FindDirectory(std::uint32_t firstCluster) const {
    for (std::size_t d = 0; d < dirs_.size(); ++d) {
        if (dirs_[d].firstCluster == firstCluster) {
            return d;
        }
    }
    return kNone;
}

void FAT_DIR_SECTORS::MoveDirectory(std::size_t dirIndex, std::uint32_t firstSector) {
    std::uint32_t number = firstSector;
    for (std::size_t at : dirs_[dirIndex].sectors) {
        sectors_[at].number = number++;
        sectors_[at].changed = true;
    }
    // The new range may overlap the old one, as when sectors 100 to 103 move to 102, so the index
    // is rebuilt whole rather than patched key by key.
    index_.clear();
    for (std::size_t i = 0; i < sectors_.size(); ++i) {
        index_[sectors_[i].number] = i;
    }
}

std::uint32_t FAT_DIR_SECTORS::ReadChain(FAT_FILESYSTEM* fs, std::uint32_t first,
                                         std::vector<bool>& visited, std::size_t dirIndex) {
    FAT_BPB_INFO* bpb = fs->GetBpb();
    const std::uint32_t last = bpb->GetLastCluster();
    std::uint32_t c = first;
    for (std::uint32_t steps = 0; steps <= bpb->GetClusterCount(); ++steps) {
        // The range test must precede visited[c], which has only last + 1 elements. A bad or
        // repeated cluster ends the chain without an error, and the sectors read so far are kept.
        if (c < 2 || c > last || visited[c]) {
            break;
        }
        visited[c] = true;
        const std::uint32_t s0 = bpb->ClusterToSector(c);
        for (std::uint32_t k = 0; k < bpb->GetSectorsPerCluster(); ++k) {
            if (std::uint32_t ret = AddRead(fs, s0 + k, dirIndex); ret != kOk) {
                return ret;
            }
        }
        const std::uint32_t next = bpb->GetNextCluster(c);
        if (!IsLink(next)) {
            break;
        }
        c = next;
    }
    return kOk;
}

std::uint32_t FAT_DIR_SECTORS::Load(FAT_FILESYSTEM* fs, bool rootOnly) {
    sectors_.clear();
    dirs_.clear();
    index_.clear();
    FAT_BPB_INFO* bpb = fs->GetBpb();
    // SECTOR holds exactly 512 bytes and the entry loop below counts 16 entries of 32 bytes, so no
    // other sector size fits.
    if (bpb == nullptr || !bpb->GetFatTable() || bpb->GetBytesPerSector() != 512) {
        return kBadArgument;
    }
    const bool fat32 = bpb->GetFatType() == kFat32;
    std::vector<bool> visited;
    try {
        visited.assign(std::size_t{bpb->GetLastCluster()} + 1, false);
        dirs_.push_back(DIRECTORY{fat32 ? bpb->GetRootCluster() : 0, {}});
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    if (fat32) {
        if (bpb->GetRootCluster() < 2) {
            DbgPrint("ReadDirectory - The root directory cluster is zero\n");
            return kResizeBadRootCluster;
        }
        if (std::uint32_t ret = ReadChain(fs, bpb->GetRootCluster(), visited, 0); ret != kOk) {
            return ret;
        }
    } else {
        const std::uint32_t first = bpb->FirstRootSect();
        for (std::uint32_t k = 0; k < bpb->GetRootDirSectors(); ++k) {
            if (std::uint32_t ret = AddRead(fs, first + k, 0); ret != kOk) {
                return ret;
            }
        }
    }
    // Breadth-first over the subdirectories; dirs_ grows while it is walked.
    for (std::size_t d = 0; d < dirs_.size() && !rootOnly; ++d) {
        // A copy, because the push_back below can reallocate dirs_ and leave a reference dangling.
        const std::vector<std::size_t> own = dirs_[d].sectors;
        bool ended = false;
        for (std::size_t at : own) {
            for (std::uint32_t i = 0; i < 16 && !ended; ++i) {
                // Fetched anew for each entry: ReadChain grows sectors_, which can move the bytes
                // e points to.
                const std::uint8_t* e = sectors_[at].data.data() + i * 32;
                if (rsdir::IsFree(e)) {
                    ended = true;
                    break;
                }
                if (!rsdir::IsLive(e) || !rsdir::IsDirectory(e) || rsdir::IsDotEntry(e)) {
                    continue;
                }
                const std::uint32_t c = rsdir::FirstCluster(e, fat32);
                if (c < 2 || c > bpb->GetLastCluster() || visited[c]) {
                    continue;
                }
                try {
                    // The directory is added before its chain is read, because AddRead appends to
                    // dirs_[dirIndex].
                    dirs_.push_back(DIRECTORY{c, {}});
                } catch (const std::bad_alloc&) {
                    return kNoMemory;
                }
                if (std::uint32_t ret = ReadChain(fs, c, visited, dirs_.size() - 1); ret != kOk) {
                    return ret;
                }
            }
        }
    }
    return kOk;
}

std::uint32_t FAT_DIR_SECTORS::WriteChanged(FAT_FILESYSTEM* fs) {
    for (SECTOR& s : sectors_) {
        if (!s.changed || s.skip) {
            continue;
        }
        if (std::uint32_t ret = fs->WriteSectors(s.data.data(), s.number, 1); ret != kOk) {
            return ret;
        }
        // Cleared only after a successful write, so a call repeated after an error resumes at the
        // failed sector. Skipped sectors keep their mark.
        s.changed = false;
    }
    return kOk;
}
