// The Windows 9x answers where the shared engine code differs between the system families.

#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/services/EngineMemory.h"

std::uint32_t dlNoDriveLettersResult() {
    return 117;
}

// The cylinder, head and sector limits count only while the disk is not flagged for the extended
// BIOS calls.
bool dlLimitsUsableToChs(const DI* di) {
    return !(di->ulFlags & DI_EXTENDED_BIOS);
}

bool dlHasNetware() {
    return true;
}

bool dlReadsNtfsLabel(const PARTITION_INFO*) {
    return true;
}

void dlNoteNewLength(PARTITION_INFO*, std::uint32_t) {}

bool dlReadsLabel(const PARTITION_INFO*, bool kindHasReader) {
    return kindHasReader;
}

// Used sectors are derived from the file system size and held at 0 when the free count exceeds it,
// since the unsigned subtraction would wrap: 1000 sectors with 300 free give 700 used, with 1200
// free they give 0.
void dlSettleUsage(PARTITION_INFO* pi, std::uint32_t freeSects) {
    pi->ulFreeSects = freeSects;
    pi->ulUsedSects = pi->ulFsSects > freeSects ? pi->ulFsSects - freeSects : 0;
}

bool dlBoundsNtfsFreeSectors() {
    return false;
}

std::uint32_t dlSetTypeFlagMask(bool remote) {
    return remote ? 0xBCFFFFFFu : 0x845EFFFFu;
}

// All bits are set, so ANDing flags with this mask drops none of them, whatever the partition.
std::uint32_t dlPieceFlagMask(const PARTITION_INFO*) {
    return 0xFFFFFFFFu;
}

std::uint32_t dlRecoveredMessage() {
    return 487;
}

std::uint64_t dlMemoryBudget(const platform::MemoryStatus& status, bool useVirtual) {
    return jtWin9xMemoryBudget(status, useVirtual);
}

bool dlFileTimesWithBackupSemantics() {
    return false;
}

std::uint32_t dlEngineStarted() {
    return 0;
}

void dlEngineStopping(std::uint32_t) {}

void dlDebugLogClosing(const char*) {}
