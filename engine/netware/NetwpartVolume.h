#pragma once
// The file system of a NetWare partition: its form (hot-fix area, or the definition block at
// sector 0), its logical data area (LDA) and the volume table there. The segments belong to the
// partition record (PI::si); this object only borrows them.

#include "engine/fs/FileSystem.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NwPartition.h"
#include "engine/netware/RedirectionArea.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class NETWPART_VOLUME;

// Runs work on the partition's NetWare file system, initialised for the call (over the volume
// I/O resolver's sectors when one is set).
std::uint32_t nwWithPartitionVolume(PARTITION_INFO* pi,
                                    const std::function<std::uint32_t(NETWPART_VOLUME&)>& work);

// The target joins the source's mirror group: it takes the source's first empty member slot
// and every member's MIRROR00 copies get the new list. 0, 1415 (all 16 slots in use; nothing
// written), 1439 (a member without a mirror header) or an io error.
std::uint32_t nwCopyMirrorInfo(PARTITION_INFO* source, PARTITION_INFO* target);

// Flag bits of the partition records that a copy bitmap tests, and the copy flags of
// FixupAfterCopy (also pending-operation bits of the record).
inline constexpr std::uint32_t kNwCopySourceFlag = 0x20;
inline constexpr std::uint32_t kNwCopyTargetFlag = 0x100;
inline constexpr std::uint32_t kNwCopyMoved = 0x40000;
inline constexpr std::uint32_t kNwCopyJoinMirror = 0x80000;
inline constexpr std::uint32_t kNwUnexpectedSegmentPi = 706;
inline constexpr std::uint32_t kNwMirrorSlotPastEnd = 1415;
inline constexpr std::uint32_t kNwNoMirrorInfo = 1439;
inline constexpr std::uint32_t kNwPartitionMovedEvent = 11;

class NETWPART_LIMITS;
class JTERRORMGR;
class NetW_Segment;
class Region;

class NETWPART_VOLUME : public FILESYSTEM {
public:
    // io, when given, serves every sector instead of a handle on pi (tests, fuzzers).
    explicit NETWPART_VOLUME(PARTITION_INFO* pi, NwSectorIo* io = nullptr);
    ~NETWPART_VOLUME() override;

    // 0, 3, 1401 (neither form), 1440 (segment list and table count differ) or a read error.
    std::uint32_t Init() override;
    std::uint32_t UnInit() override;
    std::uint32_t FixHiddenSectors() override { return 0; }
    // "NAME(pos), NAME(pos)..." of the segment list, at most 120 characters.
    std::uint32_t GetLabel(void* buffer, std::uint32_t length) override;

    std::uint32_t GetLDABeginSector() const;
    std::uint32_t GetLDASize() const;
    std::uint32_t GetPartitionId() const;
    void SetPartitionId(std::uint32_t id);
    void SetPartitionSectors(std::uint32_t n);
    void SetLDASize(std::uint32_t n);
    std::uint32_t WritePartitionHeader();
    std::uint32_t WriteVolumeTable(bool withMirrors);
    std::uint32_t LoadMirrorHeader();
    std::uint32_t GetSegmentCount() const { return segmentCount_; }
    void RenumberSegments();
    // Free sectors in 64 bits, clamped to [0, NumSects].
    std::uint32_t CountFreeSectors();
    std::uint32_t UpdatePartitionInfo();
    bool HasRedirectionArea() const { return hasRedirectionArea_; }
    // Through the volume list: its lookup failure is returned (flag stays 0).
    std::uint32_t AnyVolumeSpansPartitions(std::uint32_t* flag);
    // 1457 when no segment has that table index.
    std::uint32_t DeleteSegment(std::uint32_t index);
    std::uint32_t SetSegmentVolumeName(const char* text, std::uint32_t index);
    // Fills the limits from the initialised partition (flags are not read): 0, 1446 (segments
    // out of order, overlapping or outside the LDA) or a segment's failure.
    std::uint32_t GetResizeLimits(NETWPART_LIMITS* limits, std::uint32_t flags);

    // Slots 6 to 11: the map is the caller's; sectors are partition-relative.
    std::uint32_t GenerateBitmap(STATE_MAP** map, std::uint32_t flags) override;
    std::uint32_t GenerateBitmaps(STATE_MAP** map, STATE_MAP** second,
                                  std::uint32_t flags) override;
    // 706 for a segment pointed at an unexpected record, 1035 for a bad list with entries.
    std::uint32_t GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                     PARTITION_INFO* target) override;
    std::uint32_t SetBadSectors(SECT_LIST* list) override;
    std::uint32_t GenerateBitmapWithBadList(STATE_MAP** map, SECT_LIST* list) override;
    // Copy (new identity, volumes registered) or move (flag 0x40000: the source's identity),
    // redirected blocks home, mirror join (flag 0x80000); event 11 in every case.
    std::uint32_t FixupAfterCopy(SECT_LIST* list, PARTITION_INFO* source,
                                 std::uint32_t flags) override;
    // Slot 13: 1 with extents (nothing changes); else the partition takes the new size, its
    // segments and redirection area as the limits plan them.
    std::uint32_t Resize(std::uint32_t currentSize, std::uint32_t newSize,
                         RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents) override;
    // A new identifier in the partition header (and the mirror header, as a group of one).
    std::uint32_t AssignNewIdentity(PARTITION_INFO* source);

    RedirectionArea* GetRedirectionArea() const { return redirectArea_.get(); }
    // A partition in the definition-block form gets a new redirection area of size sectors (whole
    // blocks of 8) at base under its own identifier and takes that form; the definition block is
    // dropped from memory only.
    std::uint32_t CreateRedirectionArea(std::uint32_t size, std::uint32_t base);

private:
    // The volume-table sector of a segment list (its own count) with this partition's signature
    // and header bytes.
    void BuildTable(NetW_Segment* list, std::uint8_t* table) const;
    std::uint32_t withIo(const auto& work);
    std::uint32_t CheckSegmentOrder() const;
    bool IsInitialised() const { return redirectArea_ != nullptr || defTable_ != nullptr; }
    std::uint32_t InitWhenNeeded() { return IsInitialised() ? 0 : Init(); }
    NetW_Segment* segments() const;

    NwSectorIo* io_;
    std::unique_ptr<RedirectionArea> redirectArea_;
    std::uint8_t* defTable_ = nullptr;
    bool hasRedirectionArea_ = false;
    std::array<std::uint8_t, kNwSectorSize> sector_{};
    bool badListMirror_ = false;
    std::array<std::uint8_t, 96> mirrorHeader_{};
    std::array<std::uint8_t, 16> signature_{};
    std::uint32_t segmentCount_ = 0;
    std::array<std::uint8_t, 12> tableHeader_{};
};

// Carries out a partition's resize plan, its mirrors included.
std::uint32_t ResizeNetWarePartition(NETWPART_VOLUME* fs, NETWPART_LIMITS* limits, bool test,
                                     JTERRORMGR* errors);
// The partition start stays / the partition end stays.
std::uint32_t ResizeAnchorLeft(NETWPART_VOLUME* fs, NETWPART_LIMITS* limits, bool test,
                               JTERRORMGR* errors);
std::uint32_t ResizeAnchorRight(NETWPART_VOLUME* fs, NETWPART_LIMITS* limits, bool test,
                                JTERRORMGR* errors);
// Moves (copy false) or copies a segment into a free space, possibly of another partition.
std::uint32_t MoveSegment(NETWPART_VOLUME* fs, NetW_Segment* segment, Region* freeSpace, bool test,
                          bool copy);
std::uint32_t MoveRegionData(NETWPART_VOLUME* fs, NetW_Segment* segment, Region* freeSpace,
                             bool test);
class OLDMOVER;
std::uint32_t CopyRegionSectors(NETWPART_VOLUME* fs, Region* region, Region* freeSpace,
                                OLDMOVER* mover, bool test);
// Whether the partition's redirection area has redirected blocks whose homes lie in start ..
// start + count - 1 of the data area; false without an area.
std::uint32_t HasRedirectedBlocks(NETWPART_VOLUME* fs, bool* flag, std::uint32_t start,
                                  std::uint32_t count);
// Adds change to every segment's start in the LDA.
void ShiftSegmentStarts(NETWPART_VOLUME* fs, std::int64_t change);
