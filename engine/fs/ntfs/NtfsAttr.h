#pragma once
// One open attribute of an open file record: a resident value inside a record buffer, or a
// non-resident stream whose mapping pairs (over one or more extents, listed in the attribute
// list) become an in-memory run list. Reads and writes go through the volume: partial clusters
// through its cluster cache, whole clusters straight to the partition. Units: byte offsets in
// the stream, VCNs within it, LCNs on the volume. Created and shared only through NTFS_FRS.

#include "engine/fs/ntfs/NtfsRunList.h"

#include <cstdint>
#include <vector>

class NTFS_FRS;
class STATE_MAP;

// A cluster range (first cluster, count) of the shrink's copy plan.
struct NTFS_CLUSTER_RANGE {
    std::uint32_t first;
    std::uint32_t count;
};

// Allocation modes: any runs, or one contiguous run.
inline constexpr std::uint32_t kAllocAnyRuns = 0;
inline constexpr std::uint32_t kAllocOneRun = 1;

// Open modes.
inline constexpr std::uint32_t kAttrResident = 0;
inline constexpr std::uint32_t kAttrNonResident = 1;
inline constexpr std::uint32_t kAttrEither = 3;

class NTFS_ATTR {
public:
    static constexpr std::uint32_t kSignature = 0x52545441; // "ATTR"
    static constexpr std::uint32_t kOpen = 0x001, kNonResident = 0x002, kMainHeld = 0x004,
                                   kSecondHeld = 0x008, kRunsChanged = 0x200;

    NTFS_ATTR() = default;
    ~NTFS_ATTR();
    NTFS_ATTR(const NTFS_ATTR&) = delete;
    NTFS_ATTR& operator=(const NTFS_ATTR&) = delete;

    std::uint32_t Open(NTFS_FRS* owner, std::uint32_t mode, std::uint32_t type,
                       std::uint32_t nameLength, const char16_t* name, std::uint32_t instance,
                       bool create);
    // Writes changed runs, frees the run list, leaves the owner's table, releases its buffers.
    std::uint32_t Close();

    // Sizes in bytes; all ones when not open.
    std::uint64_t GetDataSize() const;
    std::uint64_t GetAllocatedSize() const;
    std::uint64_t GetInitializedSize() const;
    std::uint32_t SetSizes(std::uint64_t dataSize, std::uint64_t allocatedSize,
                           std::uint64_t initializedSize, bool forceAllocated,
                           bool updateDirectoryEntries);
    std::uint32_t ResizeResident(std::uint32_t oldLength, std::uint32_t newLength,
                                 const void* value);
    // The resident value inside the record buffer (the owner's memory); null when non-resident.
    std::uint8_t* GetValue(std::uint32_t* length);
    std::uint8_t* GetRecord() const { return record_; }
    void MarkModified();

    // The LCN at `vcn` (0xFFFFFFFE / 0xFFFFFFFF for runs without clusters), clusters left in the
    // run from there, the run's LCN and length and node; 19 beyond the last run.
    std::uint32_t LookupVcn(std::uint32_t vcn, std::uint32_t* lcn, std::uint32_t* left,
                            std::uint32_t* runLcn = nullptr, std::uint32_t* runLength = nullptr,
                            NTFS_RUN** run = nullptr);
    // Byte offset -> 64-bit LCN, offset inside the cluster and clusters left in the run.
    std::uint32_t MapOffset(std::uint64_t offset, std::int64_t* lcn, std::uint32_t* inCluster,
                            std::uint32_t* left);
    // Stream bytes; bytes between the initialized and the data size read as zeros. A write
    // never changes sizes or allocates clusters.
    std::uint32_t Read(std::uint64_t offset, void* buffer, std::uint32_t count);
    std::uint32_t Write(std::uint64_t offset, const void* data, std::uint32_t count);
    // (bits + 7) / 8 bytes from offset 0 into the map, and back.
    std::uint32_t LoadBitmap(STATE_MAP* map, std::uint32_t bits);
    std::uint32_t StoreBitmap(STATE_MAP* map, std::uint32_t bits);
    // Index blocks ("INDX", fix-ups of every 512-byte stride); the caller's buffer is left
    // fixed up after a write.
    std::uint32_t ReadIndexBlock(std::uint64_t offset, std::uint32_t size, std::uint8_t* buffer);
    std::uint32_t WriteIndexBlock(std::uint64_t offset, std::uint32_t size, std::uint8_t* buffer);
    std::uint64_t IndexBlockOffset(std::uint32_t vcn) const;

    std::uint32_t LoadRuns();
    // Writes a changed run list back as mapping pairs: into the first extent's record while
    // they fit, else into extension records listed in the attribute list (made, refilled and
    // released here). Extension records are written at once, the base record when the owner is
    // flushed. 726 without an MFT bitmap, 1513 when $MFT's first 16 records' pairs do not fit
    // record 0, 1520 for an attribute list whose pairs do not fit; the runs stay marked changed
    // after a failure.
    std::uint32_t SaveRuns();
    void FreeRunList();
    std::uint32_t DropRuns();

    // The cluster allocator. Every change below works on the in-memory run list and the volume
    // bitmap and marks the run list changed; SaveRuns writes it later. Common codes: 725 not
    // open, 1521 resident, 726 no volume bitmap, 3 no memory.
    //
    // Free runs holding `count` clusters (mode kAllocOneRun: one run) into `out`, looked for
    // beside `hint` (a run of this list, or null), then forward from the volume's cursor and
    // backward below it; nothing stays marked in the bitmap (the caller marks what it keeps).
    // 1551 when the partition is full; `out` is then empty.
    std::uint32_t AllocateClusters(std::uint32_t count, NTFS_RUN* hint, std::uint32_t mode,
                                   NtfsRunList* out);
    // Grows the attribute at its end by `count` clusters (marked in use).
    std::uint32_t AddClusters(std::uint32_t count);
    // Appends a known run (0xFFFFFFFE / 0xFFFFFFFF for runs without clusters); clusters are
    // marked in use.
    std::uint32_t AppendRun(std::uint32_t lcn, std::uint32_t count);
    // Keeps the first `clustersToKeep` clusters and gives the rest back; 19 when the list holds
    // no more than that.
    std::uint32_t Truncate(std::uint32_t clustersToKeep);
    // Copies `count` clusters from LCN `from` to LCN `to` (overlap allowed) and moves their
    // bitmap bits; after a failed copy the bitmap is as before and the error is returned.
    std::uint32_t MoveClusters(std::uint32_t from, std::uint32_t to, std::uint32_t count);
    // Moves the part of `run` from `offset` on out of the volume's excluded ranges, copying its
    // clusters. 728 when a piece could not be moved whole; after a failed copy the run keeps
    // its old place and the new clusters are free again.
    std::uint32_t RelocateRun(NTFS_RUN* run, std::uint32_t offset);
    // Over the runs with clusters: their number, shortest and longest length, average length
    // (allocated clusters / runs; 0 without runs), lowest LCN and highest last cluster; 19
    // without a run list.
    std::uint32_t GetRunStatistics(std::uint32_t* runs, std::uint32_t* shortest,
                                   std::uint32_t* longest, std::uint32_t* average,
                                   std::uint32_t* lowest, std::uint32_t* highest);
    void ResetLookup() {
        cursor_ = nullptr;
        cursorVcn_ = 0;
    }
    void MarkRunsChanged() { flags_ |= kRunsChanged; }
    // Makes an open resident attribute non-resident over `record` (the new record in the same
    // buffer) with an empty run list.
    void BecomeNonResident(std::uint8_t* record);

    NtfsRunList& Runs() { return runs_; }
    bool IsOpen() const { return (flags_ & kOpen) != 0; }
    bool IsNonResident() const { return (flags_ & kNonResident) != 0; }
    std::uint32_t GetType() const;
    std::uint32_t GetFlags() const { return flags_; }
    std::uint32_t GetSignature() const { return signature_; }
    NTFS_FRS* GetOwner() const { return owner_; }
    std::uint32_t refCount = 0;

    // Moved with the records of the owner's buffer.
    void AdjustRecords(const std::uint8_t* bufferStart, const std::uint8_t* bufferEnd,
                       const std::uint8_t* position, std::int32_t delta);
    // True when this attribute is `type` with that name and instance (upcase compare).
    bool Matches(std::uint32_t type, std::uint32_t nameLength, const char16_t* name,
                 std::uint32_t instance) const;

private:
    std::uint32_t CheckAllocator() const;
    std::uint32_t SaveRunsNow();
    std::uint32_t SaveRunsToList(NTFS_RUN* from, std::uint64_t vcn);
    std::uint32_t MoveToExtension();
    std::uint32_t NewExtensionRecord(const std::uint8_t* record, std::uint64_t vcn,
                                     std::uint32_t* number, std::vector<std::uint8_t>* list);
    std::uint32_t ReleaseExtent(std::uint32_t number, std::uint16_t instance);
    std::uint32_t LoadExtensionRecord(const std::uint8_t* entry);
    void ReleaseSlots();
    std::uint32_t ClusterSize() const;

    std::uint32_t signature_ = 0;
    NTFS_FRS* owner_ = nullptr;
    std::int32_t mainSlot_ = -1;
    std::int32_t secondSlot_ = -1;
    std::uint8_t* record_ = nullptr;
    std::uint8_t* secondRecord_ = nullptr;
    std::uint8_t* currentExtent_ = nullptr;
    std::uint32_t mainNumber_ = 0;
    std::uint32_t secondNumber_ = 0;
    std::uint32_t flags_ = 0;
    NtfsRunList runs_;
    NTFS_RUN* cursor_ = nullptr;
    std::uint32_t cursorVcn_ = 0;
};

// Re-maps the part of `run` beyond the allocation cluster count after the shrink copied the
// clusters of `oldRanges` to `newRanges` (same order, same total): each part of the run goes
// through the old range that holds it. 1547 when a cluster lies in no old range or past the
// new ranges.
std::uint32_t FixSotfRun(NTFS_ATTR* attribute, NTFS_RUN* run, const NTFS_CLUSTER_RANGE* oldRanges,
                         std::uint32_t oldCount, const NTFS_CLUSTER_RANGE* newRanges,
                         std::uint32_t newCount);
