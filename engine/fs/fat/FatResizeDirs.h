#pragma once
// Every directory sector of a FAT volume in memory, keyed by partition sector, for the
// migration to a new geometry: the entries are renumbered in place, the fixed root can move,
// and the changed sectors are written back in one pass. The walk is bounded by a visited map of
// the clusters, so a looping or crossed tree ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class FAT_FILESYSTEM;
class FAT_BPB_INFO;

class FAT_DIR_SECTORS {
public:
    struct SECTOR {
        std::uint32_t number;
        std::array<std::uint8_t, 512> data;
        bool changed;
        bool skip; // not written (a root area that the new layout gives to the FATs)
    };
    // A directory: its first cluster (0 for the fixed root) and its sectors in order.
    struct DIRECTORY {
        std::uint32_t firstCluster;
        std::vector<std::size_t> sectors;
    };

    // Reads the tree of the volume in its current geometry. 3 memory, disk errors as they come.
    std::uint32_t Load(FAT_FILESYSTEM* fs, bool rootOnly = false);
    // Writes every changed sector that is not skipped.
    std::uint32_t WriteChanged(FAT_FILESYSTEM* fs);

    std::vector<SECTOR>& Sectors() { return sectors_; }
    std::vector<DIRECTORY>& Directories() { return dirs_; }
    // The root: directory 0.
    DIRECTORY& Root() { return dirs_.front(); }
    // Adds a zeroed sector (changed); false when the sector is already held or no memory.
    bool AddEmpty(std::uint32_t sector, std::size_t dirIndex);
    bool Has(std::uint32_t sector) const { return index_.count(sector) != 0; }
    static constexpr std::size_t kNone = SIZE_MAX;
    // The index of the directory whose first cluster is given; kNone when none.
    std::size_t FindDirectory(std::uint32_t firstCluster) const;
    // Gives the directory's sectors consecutive numbers from firstSector (all marked changed).
    void MoveDirectory(std::size_t dirIndex, std::uint32_t firstSector);

private:
    std::uint32_t ReadChain(FAT_FILESYSTEM* fs, std::uint32_t first, std::vector<bool>& visited,
                            std::size_t dirIndex);
    std::uint32_t AddRead(FAT_FILESYSTEM* fs, std::uint32_t sector, std::size_t dirIndex);

    std::vector<SECTOR> sectors_;
    std::vector<DIRECTORY> dirs_;
    std::unordered_map<std::uint32_t, std::size_t> index_;
};

// Entry fields.
namespace rsdir {
inline bool IsFree(const std::uint8_t* e) {
    return e[0] == 0;
}
inline bool IsDeleted(const std::uint8_t* e) {
    return e[0] == 0xE5;
}
inline bool IsLongName(const std::uint8_t* e) {
    return (e[11] & 0x3F) == 0x0F;
}
inline bool IsLabel(const std::uint8_t* e) {
    return !IsLongName(e) && (e[11] & 0x08) != 0;
}
inline bool IsDirectory(const std::uint8_t* e) {
    return !IsLongName(e) && (e[11] & 0x10) != 0;
}
inline bool IsDotEntry(const std::uint8_t* e) {
    return e[0] == '.';
}
// A file or directory entry that may own a chain.
inline bool IsLive(const std::uint8_t* e) {
    return !IsFree(e) && !IsDeleted(e) && !IsLongName(e) && !IsLabel(e);
}
std::uint32_t FirstCluster(const std::uint8_t* e, bool fat32);
void SetFirstCluster(std::uint8_t* e, std::uint32_t cluster, bool fat32);
} // namespace rsdir
