#pragma once
// One volume segment: a 60-byte volume-table entry, linked into its partition's list (ordered by
// start sector, headed by PI::si). Start sectors in the entry count from the LDA start.

#include "engine/netware/NwPartition.h"
#include "engine/netware/RedirectionArea.h"

#include <array>
#include <cstdint>

class NWVolume;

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
    // Needs the volume's FAT, which comes with the volumes: not available.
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

    // Free and minimum sectors need the volume and its FAT; until they are built the free count
    // is 0 and the minimum the size, with kJtNotAvailable.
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
};

// Builds the segments of a partition from its volume table (entries beyond 8 are not read):
// 0, 3, 1401, 1402 or a read error; on failure the list stays empty.
std::uint32_t nwBuildSegmentListIo(PARTITION_INFO* pi, NwSectorIo& io, NetW_Segment** list);
