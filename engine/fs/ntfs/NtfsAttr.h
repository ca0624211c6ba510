#pragma once
// One open attribute of an open file record: a resident value inside a record buffer, or a
// non-resident stream whose mapping pairs (over one or more extents, listed in the attribute
// list) become an in-memory run list. Reads and writes go through the volume: partial clusters
// through its cluster cache, whole clusters straight to the partition. Units: byte offsets in
// the stream, VCNs within it, LCNs on the volume. Created and shared only through NTFS_FRS.

#include "engine/fs/ntfs/NtfsRunList.h"

#include <cstdint>

class NTFS_FRS;
class STATE_MAP;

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
    // Writes a changed run list into the records; "not available" until the write-back of runs
    // is built (a list that did not change needs nothing).
    std::uint32_t SaveRuns();
    void FreeRunList();
    std::uint32_t DropRuns();
    // Run-list changes of the cluster allocator; "not available" until it is built.
    std::uint32_t AddClusters(std::uint32_t count);
    std::uint32_t Truncate(std::uint32_t clustersToKeep);
    std::uint32_t AppendRun(std::uint32_t lcn, std::uint32_t count);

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
