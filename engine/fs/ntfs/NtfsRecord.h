#pragma once
// Checked walks over one fixed-up FILE record, its attribute list and its mapping pairs, as
// functions over bytes. Every position is checked against the record size and its bytes in use
// before a field is read, so a damaged record gives a result code, never a read outside it.

#include <cstdint>
#include <vector>

// The header fields of a FILE record that the walks need.
struct NTFS_RECORD_VIEW {
    const std::uint8_t* data;
    std::uint32_t size;  // FRS size
    std::uint32_t inUse; // bytes in use (checked: at most size)
};

// Attribute walk: the offset of the first attribute record (0; 1552 not in use; 1513 damaged).
std::uint32_t ntfsFirstAttribute(const std::uint8_t* record, std::uint32_t frsSize,
                                 std::uint32_t* offset);
// The record after the one at `offset`: 0, 19 past the end marker, 1513 damaged.
std::uint32_t ntfsNextAttribute(const std::uint8_t* record, std::uint32_t frsSize,
                                std::uint32_t offset, std::uint32_t* next);

// The record checks (header, every attribute record, order, instances, extension reference).
// `listOffset` (may be null) receives the offset of an attribute-list record of a base record, 0
// when none. For an extension record `baseNumber` and `baseSequence` name its base record.
std::uint32_t ntfsCheckRecordBytes(const std::uint8_t* record, std::uint32_t frsSize,
                                   bool extension, std::uint32_t baseNumber,
                                   std::uint16_t baseSequence, std::uint32_t* listOffset);

// Attribute-list entries: the entry at `offset` of a list of `length` bytes lies in the list and
// is long enough for its fixed part and name (0, else 1513).
std::uint32_t ntfsCheckListEntry(const std::uint8_t* list, std::uint32_t length,
                                 std::uint32_t offset);

// One decoded run (LCN 0xFFFFFFFE sparse, 0xFFFFFFFF negative; length in clusters).
struct NTFS_PAIR {
    std::uint32_t lcn;
    std::uint32_t length;
};

// Decodes the mapping pairs of the non-resident attribute record at `offset` (its length
// checked by the walk) into `runs`, continuing the LCN sum from nothing. The pairs must lie in
// the record, L and D at most 8, lengths positive, VCNs within 32 bits and, with a cluster
// count, every real run within it; the pairs must cover exactly the extent's VCN range, which
// must start at `expectedVcn`. 0, 1533 or 1523; `nextVcn` receives the VCN after the extent.
std::uint32_t ntfsDecodePairs(const std::uint8_t* record, std::uint32_t offset,
                              std::uint64_t clusterCount, std::uint64_t expectedVcn,
                              std::vector<NTFS_PAIR>* runs, std::uint64_t* nextVcn);
