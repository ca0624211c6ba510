/*
 * Answers label and free-space requests for HPFS, NTFS, ext2 and Linux swap partitions with a
 * fixed refusal, and translates attribute words between the NTFS and Jt layouts. Each request
 * checks its required pointers first, then blanks its outputs, then logs its name and returns
 * kFsMoreNotAvailable. A caller that ignores the code therefore reads an empty label or zero
 * sectors rather than stale memory. The two attribute converters are pure bit mapping and share
 * only the constants.
 */
#include "engine/FsMoreServices.h"

#include "engine/support/DbgPrint.h"

#include <cstring>

namespace {

constexpr std::uint32_t kBadArgument = 4;
// These bits have the same position in both layouts, so they are copied by mask in either
// direction.
constexpr std::uint32_t kKeptBits = 0x1 | 0x2 | 0x4 | 0x20;
constexpr std::uint32_t kNtfsDirectory = 0x10000000;
constexpr std::uint32_t kNtfsCompressed = 0x800;
constexpr std::uint32_t kJtDirectory = 0x10;
constexpr std::uint32_t kJtCompressed = 0x40;
constexpr std::uint32_t kJtAlways = 0x200;

std::uint32_t NotAvailable(const char* what) {
    DbgPrint("%s: file system not available\n", what);
    return kFsMoreNotAvailable;
}

} // namespace

std::uint32_t hpfsGetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size) {
    if (pi == nullptr || buffer == nullptr)
        return kBadArgument;
    // Clears the whole buffer, unlike the other label calls, which write only a terminator; size
    // must not exceed the real buffer.
    if (size > 0)
        std::memset(buffer, 0, size);
    return NotAvailable("hpfsGetPartitionLabel");
}

std::uint32_t ntfsGetPartitionLabel(PARTITION_INFO* pi, char16_t* buffer, std::uint32_t sizeBytes) {
    if (pi == nullptr || buffer == nullptr)
        return kBadArgument;
    // The size is in bytes, so a size of 1 cannot hold a char16_t terminator and the buffer stays
    // untouched.
    if (sizeBytes >= sizeof(char16_t))
        buffer[0] = 0;
    return NotAvailable("ntfsGetPartitionLabel");
}

std::uint32_t ext2GetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size) {
    if (pi == nullptr || buffer == nullptr)
        return kBadArgument;
    if (size > 0)
        buffer[0] = 0;
    return NotAvailable("ext2GetPartitionLabel");
}

std::uint32_t lswapGetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size) {
    if (pi == nullptr || buffer == nullptr)
        return kBadArgument;
    if (size > 0)
        buffer[0] = 0;
    return NotAvailable("lswapGetPartitionLabel");
}

std::uint32_t ntfsEstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors,
                                            std::uint32_t* logFileSectors) {
    if (pi == nullptr || freeSectors == nullptr)
        return kBadArgument;
    *freeSectors = 0;
    // The log file count is optional; null is accepted here, while a null freeSectors is refused
    // above.
    if (logFileSectors != nullptr)
        *logFileSectors = 0;
    return NotAvailable("ntfsEstimateFilesAndFreeSects");
}

std::uint32_t ext2EstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors) {
    if (pi == nullptr || freeSectors == nullptr)
        return kBadArgument;
    *freeSectors = 0;
    return NotAvailable("ext2EstimateFilesAndFreeSects");
}

std::uint32_t lswapEstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors) {
    if (pi == nullptr || freeSectors == nullptr)
        return kBadArgument;
    *freeSectors = 0;
    return NotAvailable("lswapEstimateFilesAndFreeSects");
}

// Bits without a mapping are dropped, and 0x200 is set on every result. For example, 0x10000820
// keeps 0x20, gains 0x10 for the directory and 0x40 for compression, and becomes 0x270.
std::uint32_t NtfsAttrToJtAttr(std::uint32_t ntfs) {
    std::uint32_t jt = (ntfs & kKeptBits) | kJtAlways;
    if (ntfs & kNtfsDirectory)
        jt |= kJtDirectory;
    if (ntfs & kNtfsCompressed)
        jt |= kJtCompressed;
    return jt;
}

// Reverses the mapping and drops 0x200, so 0x270 turns back into 0x10000820.
std::uint32_t JtAttrToNtfsAttr(std::uint32_t jt) {
    std::uint32_t ntfs = jt & kKeptBits;
    if (jt & kJtDirectory)
        ntfs |= kNtfsDirectory;
    if (jt & kJtCompressed)
        ntfs |= kNtfsCompressed;
    return ntfs;
}
