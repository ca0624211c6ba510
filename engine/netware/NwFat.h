#pragma once
// The FAT of a NetWare volume: one 8-byte entry (position in chain, next block) per volume block,
// kept in two copies on disk whose own blocks form chains in the table. The whole table is held
// in engine memory; the layout rule says where each copy's blocks belong in each segment.

#include <cstdint>
#include <string>
#include <vector>

class NWVolume;
class STATE_MAP;
class JTERRORMGR;
struct PARTITION_INFO;

inline constexpr std::uint32_t kNwFatEnd = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNwFatReserved = 0xFFFFFFFEu;
inline constexpr std::uint32_t kNwFatSubAlloc = 0x80000000u;

// Result codes of the volume code.
inline constexpr std::uint32_t kNwVolumeMissing = 1403;
inline constexpr std::uint32_t kNwBadVolumeBlock = 1406;
inline constexpr std::uint32_t kNwMissingSegments = 1414;
inline constexpr std::uint32_t kNwNoPrimaryPartition = 1419;
inline constexpr std::uint32_t kNwSubAllocOutside = 1422;
inline constexpr std::uint32_t kNwBadRoot = 1423;
inline constexpr std::uint32_t kNwBadSubAllocCount = 1424;
inline constexpr std::uint32_t kNwBadDirEntry = 1425;
inline constexpr std::uint32_t kNwParentNotDirectory = 1426;
inline constexpr std::uint32_t kNwFatInUse = 1436;
inline constexpr std::uint32_t kNwFatTableSize = 1437;
inline constexpr std::uint32_t kNwSegmentSectorsMismatch = 1441;
inline constexpr std::uint32_t kNwSyncMismatch = 1445;
inline constexpr std::uint32_t kNwBadSegmentFirstBlock = 1447;
inline constexpr std::uint32_t kNwBlocksInVolumeMismatch = 1448;
inline constexpr std::uint32_t kNwBadPrimaryFat = 1449;
inline constexpr std::uint32_t kNwBadMirrorFat = 1450;
inline constexpr std::uint32_t kNwBadPrimaryDir = 1451;
inline constexpr std::uint32_t kNwBadMirrorDir = 1452;
inline constexpr std::uint32_t kNwBadVolumeReference = 1456;
inline constexpr std::uint32_t kNwRegionNotFound = 1459;
inline constexpr std::uint32_t kNwBadDirChain = 1463;
inline constexpr std::uint32_t kNwBadFatChain = 1464;
inline constexpr std::uint32_t kNwForwardFatChain = 1455;
inline constexpr std::uint32_t kNwInvertedRange = 712;
inline constexpr std::uint32_t kNwFatBlocksInSegment = 1465;
inline constexpr std::uint32_t kNwFatNoMemory = 1471;
inline constexpr std::uint32_t kNwDirNoMemory = 1473;
inline constexpr std::uint32_t kNwBadFileHead = 1476;
inline constexpr std::uint32_t kNwBadSubAllocHead = 1477;
inline constexpr std::uint32_t kNwCrossLinked = 501;
inline constexpr std::uint32_t kNwFatCopiesDiffer = 2001;
inline constexpr std::uint32_t kNwBadFatEntries = 2002;
inline constexpr std::uint32_t kNwLostChain = 2005;

struct FATStruct {
    std::uint32_t FATValue;
    std::uint32_t FATLink;
};

// One segment as the layout rule sees it: its first volume block and its block count.
struct NwSegmentSpan {
    std::uint32_t first = 0;
    std::uint32_t blocks = 0;
};

class NWFat {
public:
    // tableSize 0: sectors per block x FAT blocks x 512.
    NWFat(NWVolume* volume, std::uint32_t tableSize = 0);
    virtual ~NWFat();
    NWFat(const NWFat&) = delete;
    NWFat& operator=(const NWFat&) = delete;

    // 1471 when the table is beyond the engine memory budget or cannot be had.
    std::uint32_t allocateTable();
    std::uint32_t readFat();
    std::uint32_t writeFat();
    // The error of the copy the last writeFat gave up while the other carried on (0: none).
    std::uint32_t lostCopyError() const { return lostCopyError_; }
    std::uint32_t checkFat(JTERRORMGR* mgr, STATE_MAP* blockMap);
    std::uint32_t compareMirror(JTERRORMGR* mgr);
    // With a partition, the bitmap has a bit per sector of it; otherwise a bit per volume block.
    std::uint32_t markFatChains(STATE_MAP* bitmap, PARTITION_INFO* partition);

    std::uint32_t getNumEntries() const { return entries_; }
    std::uint32_t getNumberOfFatBlocks() const { return fatBlocks_; }
    std::uint32_t getTableSize() const { return tableSize_; }
    std::uint32_t getFirstEntryIndex() const { return first_; }
    std::uint32_t getLastEntryIndex() const { return last_; }
    void setWorkingRange(std::uint32_t first, std::uint32_t last) {
        first_ = first;
        last_ = last;
    }
    std::uint32_t getValue(std::uint32_t i) const { return table_[i].FATValue; }
    void setValue(std::uint32_t i, std::uint32_t v) { table_[i].FATValue = v; }
    std::uint32_t getLink(std::uint32_t i) const { return table_[i].FATLink; }
    void setLink(std::uint32_t i, std::uint32_t v) { table_[i].FATLink = v; }
    bool isFreeEntry(std::uint32_t i) const { return getValue(i) == 0 && getLink(i) == 0; }
    bool isReserved(std::uint32_t i) const { return getLink(i) == kNwFatReserved; }
    bool isLastInChain(std::uint32_t i) const {
        return getLink(i) == kNwFatEnd || (getLink(i) & kNwFatSubAlloc) != 0;
    }
    bool isChainStart(std::uint32_t i) const { return getValue(i) == 0 && getLink(i) != 0; }
    bool isUsed(std::uint32_t i) const { return getLink(i) != 0 && getLink(i) != kNwFatReserved; }
    void reserveEntry(std::uint32_t i) { setLink(i, kNwFatReserved); }

    // Copy modes: 2 both copies, 1 the mirrored copy only, 0 the primary copy only.
    void setBothCopies() { mode_ = 2; }
    void setMirroredOnly() { mode_ = 1; }
    void setPrimaryOnly() { mode_ = 0; }
    bool isBothCopies() const { return mode_ == 2; }
    bool isMirroredOnly() const { return mode_ == 1; }
    bool isPrimaryOnly() const { return mode_ == 0; }

    void freeChainInRange(std::uint32_t start);
    std::uint32_t insertEntries(std::vector<std::uint32_t>& map, std::vector<bool>& moved,
                                std::uint32_t begin, std::uint32_t count);
    std::uint32_t removeEntries(std::vector<std::uint32_t>& map, std::vector<bool>& moved,
                                std::uint32_t begin, std::uint32_t count);
    std::uint32_t countUsedIn(std::uint32_t first, std::uint32_t last) const;

    // The layout rule. visit(previous, position, index) over the copy's positions in the working
    // range; after the last, visit(last, 0xFFFFFFFF, count) when the last lies in the range.
    using Visit = std::uint32_t (*)(std::uint32_t previous, std::uint32_t position,
                                    std::uint32_t index, void* context);
    std::uint32_t walkFatPositions(std::uint32_t copy, Visit visit, void* context,
                                   int overrideSegment = -1, std::uint32_t overrideFirst = 0,
                                   std::uint32_t overrideBlocks = 0) const;
    std::uint32_t countFatPositions() const;
    bool isFatPosition(std::uint32_t copy, std::uint32_t block) const;
    // The highest position of both copies (the primary only in primary-only mode) in the working
    // range with one segment overridden; 0 when none.
    std::uint32_t highestFatPosition(int segment, std::uint32_t first, std::uint32_t blocks) const;
    bool isFatChainBlock(std::uint32_t block) const;

    // Resizing: plans fill map (one entry per volume block: 0 stays, else the block its content
    // goes to) and reserve their targets; 511 when there is no room.
    std::uint32_t planFatRelocation(std::vector<std::uint32_t>& map, std::uint32_t excludedFirst,
                                    std::uint32_t excludedLast);
    void findChainRange(std::uint32_t copy, std::uint32_t* before, std::uint32_t* after) const;
    std::uint32_t relinkFat();
    // kind 0 primary, 1 mirrored, 2 both.
    std::uint32_t relinkCopies(std::uint32_t kind, std::uint32_t before, std::uint32_t after,
                               std::uint32_t before2, std::uint32_t after2);
    std::uint32_t trimFatChains();
    void removeChainRange(std::uint32_t* start, std::uint32_t first, std::uint32_t last,
                          bool renumber);
    std::uint32_t rebuildFatChains();
    std::uint32_t extendChain(std::uint32_t start, std::uint32_t copy);
    // 1455 when a FAT block would lie beyond the blocks the FAT blocks before it describe.
    std::uint32_t sortChain(std::uint32_t* start);
    std::uint32_t planFatEvacuation(std::vector<std::uint32_t>& map, std::uint32_t first,
                                    std::uint32_t last);
    void reserveFreeEntries(std::uint32_t first, std::uint32_t last);
    void releaseReservedEntries(std::uint32_t first, std::uint32_t last);

    // The same rule over explicit spans (for planners and tests).
    static std::uint32_t walkPositions(const std::vector<NwSegmentSpan>& spans, std::uint32_t shift,
                                       std::uint32_t copy, std::uint32_t first, std::uint32_t last,
                                       Visit visit, void* context);
    static bool isPosition(const std::vector<NwSegmentSpan>& spans, std::uint32_t shift,
                           std::uint32_t copy, std::uint32_t block);

    std::uint32_t blockShift() const { return shift_; }

private:
    std::uint32_t entriesPerBlock() const { return 64u << shift_; }
    std::uint32_t bytesPerBlock() const { return 512u << shift_; }
    std::uint8_t* tableBlock(std::uint32_t i) {
        return reinterpret_cast<std::uint8_t*>(table_) + std::size_t{i} * bytesPerBlock();
    }
    std::vector<NwSegmentSpan> spans() const;
    std::uint32_t chainStart(std::uint32_t copy) const;
    bool copyInUse(std::uint32_t copy) const {
        return copy == 0 ? !isMirroredOnly() : !isPrimaryOnly();
    }
    bool inRange(std::uint32_t b) const { return b >= first_ && b <= last_; }
    std::vector<NwSegmentSpan> spansWith(int segment, std::uint32_t first,
                                         std::uint32_t blocks) const;
    // Marks one chain of the FAT's own blocks.
    std::uint32_t markOne(STATE_MAP* bitmap, PARTITION_INFO* partition, std::uint32_t start);

    FATStruct* table_ = nullptr;
    std::uint32_t entries_ = 0;
    std::uint32_t tableSize_ = 0;
    std::uint32_t fatBlocks_ = 0;
    std::uint32_t shift_ = 3;
    NWVolume* vol_;
    std::uint32_t first_ = 0;
    std::uint32_t last_ = 0;
    std::uint32_t mode_ = 2;
    std::uint32_t lostCopyError_ = 0;
};
