#pragma once
// Helpers of the FAT used-sector maps and relocation that other FAT code shares: the swap-file
// test, the directory blocks loaded for one operation, and the hand-over to the cluster-move
// executor and the resize engine.

#include <cstdint>

class FAT_FILESYSTEM;
class STATE_MAP;
class MOVE_MAP;

// True for the entry of a swap file: PAGEFILE.SYS, WIN386*.SWP, or HIBER*.SYS whose long name
// is "hiberfile.sys" (without case).
bool fatIsSwapFileEntry(const std::uint8_t* entry, const char* longName);

namespace fatdir {

// The directory blocks of a file system for the length of one operation: loaded when the file
// system has none, dropped again at the end when loaded here.
class LoadedDirectory {
public:
    explicit LoadedDirectory(FAT_FILESYSTEM& fs) : fs_(fs) {}
    ~LoadedDirectory();
    LoadedDirectory(const LoadedDirectory&) = delete;
    LoadedDirectory& operator=(const LoadedDirectory&) = delete;

    std::uint32_t Load();
    // Loads afresh with a move map whose entries replace the first clusters of the moved chains.
    std::uint32_t LoadWithMoves(MOVE_MAP* moves);
    // One bit per partition sector that holds directory data.
    STATE_MAP* SectorMap();
    // File entries in the blocks' file order; previousChanged marks the block of the entry
    // returned before as changed.
    std::uint8_t* FirstFileEntry();
    std::uint8_t* NextFileEntry(bool previousChanged);
    // Writes the changed blocks.
    std::uint32_t Write();

private:
    FAT_FILESYSTEM& fs_;
    bool loadedHere_ = false;
};

} // namespace fatdir

namespace fatmove {

// Runs the file system's move map through the cluster-move executor.
std::uint32_t RunClusterMoves(FAT_FILESYSTEM& fs);

} // namespace fatmove

namespace fatresize {

// The last step of Resize: limits from the volume's geometry with the requested size, the
// current cluster size when it is below the largest the limits allow, the current FAT type; then
// the resize engine.
std::uint32_t ResizeKeepingClusters(FAT_FILESYSTEM& fs, std::uint32_t newSize);

} // namespace fatresize
