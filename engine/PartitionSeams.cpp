/*
 * Gives the partition reader and engine start a linkable answer for each piece they call. Every
 * call goes through NotAvailable, which logs the piece's name and returns kPieceNotAvailable. No
 * call reads the disk or the partition passed to it; the only caller memory written is an output
 * that is blanked first.
 */
#include "engine/PartitionSeams.h"

#include "engine/support/DbgPrint.h"

namespace {

std::uint32_t NotAvailable(const char* name) {
    DbgPrint("%s: not available in this build\n", name);
    return kPieceNotAvailable;
}

} // namespace

std::uint32_t AutoFix::Run(DI*) {
    return NotAvailable("AutoFix");
}

std::uint32_t CheckTableEntry(DI*, const std::uint8_t*, PARTITION_INFO*) {
    return NotAvailable("CheckTableEntry");
}

std::uint32_t CheckPartitionList(DI*, bool) {
    return NotAvailable("CheckPartitionList");
}

std::uint32_t RecoverMarkedPartition(PT_SECTOR*, DI*, std::uint32_t, std::uint8_t) {
    return NotAvailable("RecoverMarkedPartition");
}

std::uint32_t EstimateUsage(PARTITION_INFO*, std::uint32_t) {
    return NotAvailable("EstimateUsage");
}

std::uint32_t ReadBootSector(PARTITION_INFO*, void*) {
    return NotAvailable("ReadBootSector");
}

std::uint32_t LogBootSector(PARTITION_INFO*) {
    return NotAvailable("LogBootSector");
}

const char* PartitionTypeName(PARTITION_INFO*, bool) {
    // The code is dropped because this call returns text. The result is an empty literal, not
    // null, so callers can print it directly but must not write to it.
    NotAvailable("PartitionTypeName");
    return "";
}

// The FAT file system defines the real one; programs without it keep this answer.
__attribute__((weak)) std::uint32_t fatGetPartitionLabel(PARTITION_INFO*, char* buffer,
                                                         std::uint32_t size) {
    // Leaves an empty string when there is room for at least the terminator; a null buffer or zero
    // size gets the same return code.
    if (buffer != nullptr && size != 0)
        buffer[0] = 0;
    return NotAvailable("fatGetPartitionLabel");
}

std::uint32_t FsGetResizeLimits(PARTITION_INFO*, PARTITION_LIMITS** out, std::uint32_t) {
    // Nulls the caller's pointer so that an earlier limits object is not taken for a new result.
    if (out != nullptr)
        *out = nullptr;
    return NotAvailable("FsGetResizeLimits");
}

std::uint32_t NewPartitionLimits(PARTITION_INFO*, std::uint32_t, std::uint32_t, std::uint32_t,
                                 PARTITION_LIMITS** out) {
    if (out != nullptr)
        *out = nullptr;
    return NotAvailable("NewPartitionLimits");
}

std::uint32_t PartitionLimitsSetMoveRange(PARTITION_LIMITS*, std::uint32_t, std::uint32_t) {
    return NotAvailable("PartitionLimitsSetMoveRange");
}
