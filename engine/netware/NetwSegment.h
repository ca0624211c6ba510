#pragma once
// One volume segment: a 60-byte volume-table entry, linked into its partition's list (ordered by
// start sector, headed by PI::si). Start sectors in the entry count from the LDA start.

#include "engine/netware/NwPartition.h"
#include "engine/netware/RedirectionArea.h"

#include <array>
#include <cstdint>

class NWVolume;
class NETWPART_VOLUME;
class JTERRORMGR;

class NetW_Segment final : public Region {
public:
    NetW_Segment(PARTITION_INFO* pi, const std::uint8_t* entry, std::uint32_t tableIndex);
    // Leaves the partition's list.
    ~NetW_Segment() override;
    NetW_Segment(const NetW_Segment&) = delete;
    NetW_Segment& operator=(const NetW_Segment&) = delete;

    std::uint32_t getStart() const override { return getStartingDiskSector(); }
    void setStart(std::uint32_t sector) override;
    std::uint32_t getSize() const override { return getSectorsInSegment(); }
    void setSize(std::uint32_t sectors) override;
    std::uint32_t getSectorsPerBlock() const override { return 1u << (blockShift() & 31); }
    PARTITION_INFO* setPi(PARTITION_INFO* pi) override;
    PARTITION_INFO* getPi() const override { return pi_; }
    // Sets the sectors of used blocks counted from the segment start (all of them when the
    // volume lacks segments); the bitmap covers at least the segment.
    std::uint32_t markUsed(STATE_MAP* bitmap, std::uint32_t flags) override;

    // ulLDABeginSector + startingDiskSector, partition-relative.
    std::uint32_t getStartingDiskSector() const;
    std::uint32_t startingDiskSector() const { return field(24); }
    std::uint32_t getSectorsInSegment() const { return field(28); }
    std::uint32_t syncValue() const { return field(16); }
    std::uint8_t blockShift() const { return entry_[20]; }
    std::uint8_t segmentsInVolume() const { return entry_[21]; }
    std::uint8_t position() const { return entry_[22]; }
    std::uint32_t blocksInVolume() const { return field(32); }
    std::uint32_t firstBlock() const { return field(36); }

    // From the volume's FAT, computed after each size change; on failure free 0 and minimum the
    // size. A volume that cannot be found keeps the former values.
    std::uint32_t GetFreeSectors(std::uint32_t* n);
    std::uint32_t GetMinimumSectors(std::uint32_t* n);
    std::uint32_t GetUsedSectors();
    // Copies the name (at most 15 characters) and ends it with NUL.
    void GetVolumeName(char* out) const;
    void SetVolumeName(const char* text);
    void GetVolumeNameWithPosition(char* out) const;

    // 1440 for a table index of 8 or more; 1446 when it would overlap a neighbour.
    std::uint32_t InsertInPartitionList(NetW_Segment** head);
    void RemoveFromPartitionList(NetW_Segment** head);
    static NetW_Segment* FindByTableIndex(NetW_Segment* head, std::uint32_t index);

    // 1442, 1444, 1443 posted as warnings: the manager's answer.
    std::uint32_t Validate(JTERRORMGR* mgr) const;

    // The volume's list, in position order. A segment whose fit score for the volume is
    // negative is refused silently; flag 1 counts it in the volume.
    void AttachToVolume(NetW_Segment** head, std::uint32_t flag, NWVolume* volume);
    void DetachFromVolume(NetW_Segment** head, std::uint32_t flag);
    static void ClearVolumeList(NetW_Segment** head);
    // -1 when the segment cannot belong to the volume between those neighbours.
    int FitScore(const NWVolume* volume, const NetW_Segment* previous,
                 const NetW_Segment* next) const;
    NWVolume* volume() const { return volume_; }
    NetW_Segment* nextInVolume() const { return vnext_; }
    NetW_Segment* prevInVolume() const { return vprev_; }
    std::uint32_t blocksInSegment() const { return getSectorsInSegment() >> (blockShift() & 31); }

    // List changes only: the free space is checked first (1459).
    std::uint32_t MoveToPartition(NETWPART_VOLUME* source, NETWPART_VOLUME* target,
                                  Region* freeSpace);
    std::uint32_t CopyToPartition(NETWPART_VOLUME* target, Region* freeSpace);
    static void SetPartitionOfList(NetW_Segment* head, PARTITION_INFO* pi);

    std::uint8_t* mutableEntry() { return entry_.data(); }
    std::uint32_t tableIndex() const { return tableIndex_; }
    void setTableIndex(std::uint32_t index) { tableIndex_ = index; }
    const std::uint8_t* entry() const { return entry_.data(); }
    NetW_Segment* nextInPartition() const { return next_; }
    // Appends behind previous while a list is built in table order.
    void linkAfter(NetW_Segment* previous);

private:
    std::uint32_t field(std::uint32_t at) const { return nwGet32(entry_.data() + at); }

    std::uint32_t free_ = 0;
    std::uint32_t minimum_ = 0;
    std::uint32_t tableIndex_;
    bool recompute_ = true;
    PARTITION_INFO* pi_;
    NWVolume* volume_ = nullptr;
    std::array<std::uint8_t, kNwVolumeEntrySize> entry_{};
    NetW_Segment* next_ = nullptr;
    NetW_Segment* prev_ = nullptr;
    NetW_Segment* vnext_ = nullptr;
    NetW_Segment* vprev_ = nullptr;

    std::uint32_t ComputeFreeAndMinimum();
    std::uint32_t Recompute();
};

// Links every segment of the volume found on the NetWare partitions: 1419 without its home
// partition.
std::uint32_t nwBuildVolumeSegmentList(NWVolume* volume, NetW_Segment** head);

// Builds the segments of a partition from its volume table (entries beyond 8 are not read):
// 0, 3, 1401, 1402 or a read error; on failure the list stays empty.
std::uint32_t nwBuildSegmentListIo(PARTITION_INFO* pi, NwSectorIo& io, NetW_Segment** list);
