#pragma once
// One NetWare volume: its segments (in position order, possibly on several partitions and
// disks), block mapping, and the shared FAT and directory. The volume list owns these objects.

#include "engine/netware/NwFat.h"
#include "engine/netware/NwSectorIo.h"

#include <cstdint>
#include <functional>
#include <vector>

class NetW_Segment;
class NWDir;
class STATE_MAP;
class JTERRORMGR;
struct PARTITION_INFO;

// Where the volume's block I/O goes: by default an engine handle on the segment's partition for
// each call; tests and fuzzers hand in sectors of their own.
using NwIoResolver = std::function<NwSectorIo*(PARTITION_INFO*)>;

class NWVolume {
public:
    NWVolume(NetW_Segment* segment, std::uint32_t partitionId);
    // Runs the destruction once.
    virtual ~NWVolume();
    NWVolume(const NWVolume&) = delete;
    NWVolume& operator=(const NWVolume&) = delete;

    // 1403 when no segment of the volume is found.
    std::uint32_t buildSegments();
    // Detaches the segments, frees FAT and directory, leaves the volume list (once).
    void destroy();

    std::uint32_t acquireFat(NWFat** out);
    std::uint32_t adoptFat(NWFat* fat);
    void releaseFat(NWFat** fat);
    std::uint32_t acquireDirectory(NWDir** out);
    void releaseDirectory(NWDir** dir);
    int fatCount() const { return fatCount_; }

    NetW_Segment* findSegment(std::uint32_t block) const;
    // 1406 when no segment holds the block.
    std::uint32_t readBlock(std::uint32_t block, void* buffer);
    std::uint32_t writeBlock(std::uint32_t block, const void* buffer);
    // The partition and partition sector of a volume block: 1406 when no segment holds it.
    std::uint32_t mapBlock(std::uint32_t block, PARTITION_INFO** pi, std::uint32_t* sector) const;

    std::uint32_t setBlocksInVolume(std::uint32_t n);
    std::uint32_t setPrimaryFatBlock(std::uint32_t b);
    std::uint32_t setMirrorFatBlock(std::uint32_t b);
    std::uint32_t setPrimaryDirBlock(std::uint32_t b);
    std::uint32_t setMirrorDirBlock(std::uint32_t b);
    std::uint32_t propagateToSegments();
    std::uint32_t writeVolumeEntries(bool mirrorsToo);
    std::uint32_t checkVolume(JTERRORMGR* mgr);
    // Puts the FAT blocks of the segments from the one at segmentIndex on at their layout
    // positions, moving data out of the way; a segment without room for both copies keeps one.
    // map: a zeroed map of blocks-in-volume entries, or none; fat: the FAT to use, or none.
    std::uint32_t relayoutFat(std::uint32_t segmentIndex, std::vector<std::uint32_t>* map,
                              NWFat* fat);
    bool spansPartitions() const;
    void removeSegment(NetW_Segment* segment);
    // Marks a chain: with a partition, its sectors there (bitmap over the partition's sectors);
    // otherwise a bit per volume block.
    std::uint32_t markChain(STATE_MAP* bitmap, std::uint32_t first, PARTITION_INFO* partition);
    // Marks one volume block the same way.
    std::uint32_t markBlock(STATE_MAP* bitmap, std::uint32_t block, PARTITION_INFO* partition);

    std::int32_t getSyncValue() const { return sync_; }
    std::uint32_t getBlockShift() const { return shift_; }
    std::uint32_t getSectorsPerBlock() const { return 1u << shift_; }
    std::uint32_t getBytesPerBlock() const { return 512u << shift_; }
    std::uint32_t getBlocksInVolume() const { return blocksInVolume_; }
    std::uint32_t getPrimaryFatBlock() const { return primaryFat_; }
    std::uint32_t getMirrorFatBlock() const { return mirrorFat_; }
    std::uint32_t getPrimaryDirBlock() const { return primaryDir_; }
    std::uint32_t getMirrorDirBlock() const { return mirrorDir_; }
    std::uint32_t getPartitionId() const { return partitionId_; }
    std::uint32_t getSegmentCount() const { return segmentCount_; }
    std::uint32_t getSegmentsFound() const { return segmentsFound_; }
    void countSegment() { ++segmentsFound_; }
    std::uint8_t getVolumeFlags() const { return flags_; }
    const char* getName() const { return name_; }
    const char* getIdentity() const { return identity_; }
    NetW_Segment* getSegments() const { return segments_; }
    NetW_Segment** segmentListHead() { return &segments_; }
    bool isMirrorPrimary() const { return mirrorPrimary_; }
    void setMirrorPrimary(bool on) { mirrorPrimary_ = on; }
    bool isSingleCopy() const { return singleCopy_; }
    void setSingleCopy(bool on) { singleCopy_ = on; }
    bool isDestroyed() const { return destroyed_; }

    // Sectors for tests and fuzzers (none: engine handles).
    static void setIoResolver(NwIoResolver resolver);
    // The resolver's sectors for pi (nullptr: none set, callers open an engine handle).
    static NwSectorIo* resolvedIo(PARTITION_INFO* pi);

private:
    template <typename F> std::uint32_t withBlockIo(std::uint32_t block, F&& work);

    std::int32_t sync_ = 0;
    std::uint32_t shift_ = 3;
    std::uint32_t primaryFat_ = 0, mirrorFat_ = 0, primaryDir_ = 0, mirrorDir_ = 0;
    std::uint32_t blocksInVolume_ = 0;
    std::uint32_t partitionId_;
    std::uint32_t segmentCount_ = 0;
    std::uint32_t segmentsFound_ = 0;
    std::uint8_t flags_ = 0;
    std::int32_t nameLength_ = 0;
    char name_[16] = {};
    bool destroyed_ = false;
    bool singleCopy_ = false;
    bool mirrorPrimary_ = false;
    NetW_Segment* segments_ = nullptr;
    NWFat* fat_ = nullptr;
    int fatCount_ = 0;
    NWDir* dir_ = nullptr;
    int dirCount_ = 0;
    char identity_[16] = "000.000.000.000";
};

// The identity text of the disk that holds a partition ("000.000.000.000" when empty).
void nwDiskIdentity(const PARTITION_INFO* pi, char* out);
