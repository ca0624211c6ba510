#pragma once
// The directory table of a NetWare volume: 128-byte entries in two block chains of the FAT. A
// window of it (the whole table when the memory budget allows) is held in engine memory.

#include <array>
#include <cstdint>
#include <vector>

class NWVolume;
class NWFat;
class STATE_MAP;
class JTERRORMGR;
struct PARTITION_INFO;

inline constexpr std::uint32_t MAX_SUBALLOC_CHAINS = 128;
inline constexpr std::uint32_t kNwDirEntrySize = 128;

class NWDir {
public:
    explicit NWDir(NWVolume* volume);
    virtual ~NWDir();
    NWDir(const NWDir&) = delete;
    NWDir& operator=(const NWDir&) = delete;

    // blocks 0: all. 1451/1452 bad first blocks, 1463 bad chain, 1473 no memory for one block.
    std::uint32_t loadWindow(std::uint32_t blocks, std::uint32_t startBlock);
    // Outside the window the window moves; a failure is kept as the sticky error, which the
    // next walk over the table returns.
    std::uint8_t* getEntry(std::uint32_t index);
    std::uint8_t* getEntryForWrite(std::uint32_t index);
    std::uint32_t flushWindow();
    std::uint32_t collectSubAllocChains();
    std::uint32_t updateBlockRefs(const std::vector<std::uint32_t>& map,
                                  const std::vector<bool>& moved);
    std::uint32_t markDirectoryChains(STATE_MAP* bitmap, PARTITION_INFO* partition);
    std::uint32_t checkDirectory(JTERRORMGR* mgr, STATE_MAP* blockMap, NWFat* fat);

    std::uint32_t getWindowBlocks() const { return windowBlocks_; }
    void setWindowBlocks(std::uint32_t n) { windowBlocks_ = n != 0 ? n : 1; }
    std::uint32_t entriesPerBlock() const;
    std::uint32_t blockOfEntry(std::uint32_t index) const { return index / entriesPerBlock(); }
    std::uint32_t firstWindowBlock() const { return firstEntry_ / entriesPerBlock(); }
    std::uint32_t lastWindowBlock() const { return lastEntry_ / entriesPerBlock(); }
    std::uint32_t totalEntries() const { return total_; }
    std::uint32_t loadedEntries() const { return loaded_; }
    std::uint32_t stickyError() const { return sticky_; }
    // The kept failure, handed to the walk that tests it (and cleared).
    std::uint32_t takeStickyError();
    std::uint32_t chainCount() const { return chainCount_; }
    std::uint32_t chainHead(std::uint32_t k) const { return heads_[k]; }

private:
    // Both directory chains side by side: their blocks in chain order, as long as the shorter.
    std::uint32_t walkChains(NWFat* fat, std::vector<std::uint32_t>* primary,
                             std::vector<std::uint32_t>* mirror);
    bool wholeTableLoaded() const { return loaded_ != 0 && firstEntry_ == 0 && loaded_ == total_; }

    NWVolume* vol_;
    std::uint8_t* window_ = nullptr;
    std::uint32_t firstEntry_ = 0;
    std::uint32_t lastEntry_ = 0;
    std::uint32_t loaded_ = 0;
    std::uint32_t total_ = 0;
    std::uint32_t tableSize_ = 0;
    std::uint32_t sticky_ = 0;
    bool dirty_ = false;
    std::uint32_t chainCount_ = 0;
    std::array<std::uint32_t, MAX_SUBALLOC_CHAINS> heads_{};
    std::uint32_t windowBlocks_;
    std::uint32_t blockSize_;
};
