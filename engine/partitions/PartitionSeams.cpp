/*
 * Weak fallbacks let a program link without the FAT and resize-limit code; an ordinary definition
 * with the same signature replaces its fallback at link time. Each one first gives its output, if
 * it has one, a defined value, then returns through NotAvailable, which logs the name and supplies
 * the shared status. The partition itself is not touched.
 */
#include "engine/partitions/PartitionSeams.h"

#include "engine/support/DbgPrint.h"

namespace {

std::uint32_t NotAvailable(const char* name) {
    DbgPrint("%s: not available in this build\n", name);
    return kPieceNotAvailable;
}

} // namespace

// The FAT file system defines the real one; programs without it keep this answer.
__attribute__((weak)) std::uint32_t fatGetPartitionLabel(PARTITION_INFO*, char* buffer,
                                                         std::uint32_t size) {
    // With size 0 even the terminator would not fit, so nothing is written.
    if (buffer != nullptr && size != 0)
        buffer[0] = 0;
    return NotAvailable("fatGetPartitionLabel");
}

__attribute__((weak)) std::uint32_t fatClustersInUse(PARTITION_INFO*, std::uint32_t, std::uint32_t,
                                                     bool* inUse) {
    // Reporting clusters as in use is the cautious answer for a caller that overlooks the status.
    if (inUse != nullptr)
        *inUse = true;
    return NotAvailable("fatClustersInUse");
}

// The file-system framework defines the real limits; programs without it keep these answers.
__attribute__((weak)) std::uint32_t FsGetResizeLimits(PARTITION_INFO*, PARTITION_LIMITS** out,
                                                      std::uint32_t) {
    // Null keeps the caller from using an uninitialised pointer; no limits object is created.
    if (out != nullptr)
        *out = nullptr;
    return NotAvailable("FsGetResizeLimits");
}

__attribute__((weak)) std::uint32_t NewPartitionLimits(PARTITION_INFO*, std::uint32_t,
                                                       std::uint32_t, std::uint32_t,
                                                       PARTITION_LIMITS** out) {
    if (out != nullptr)
        *out = nullptr;
    return NotAvailable("NewPartitionLimits");
}

__attribute__((weak)) std::uint32_t PartitionLimitsSetMoveRange(PARTITION_LIMITS*, std::uint32_t,
                                                                std::uint32_t) {
    // The limits object stays unchanged.
    return NotAvailable("PartitionLimitsSetMoveRange");
}
