// The NT build's answers where the shared engine code differs between the system families: no
// NetWare, volume-set pieces (their labels, lengths and usage), flag masks of fault-tolerant
// types, the CHKDSK confirmation, the memory budget and folder times.

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/nt/NtDiskLibrary.h"
#include "platform/MemoryStatus.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kMiB = 0x100000;

bool IsSetPiece(const PARTITION_INFO* pi) {
    return (pi->ulFlags2 & PI2_FT_MEMBER) != 0;
}

// The pieces from pi on in chain order.
template <typename F> void ForEachPiece(PARTITION_INFO* pi, F f) {
    std::uint32_t budget = kMaxSetPieces;
    for (PARTITION_INFO* p = pi; p != nullptr && budget-- > 0; p = p->pFtNext)
        f(p);
}

} // namespace

std::uint32_t dlNoDriveLettersResult() {
    if (ntIsWindowsPE() || ntIsWindowsDirRemote())
        return 0;
    return 117;
}

bool dlLimitsUsableToChs(const DI* di) {
    return (di->ulFlags & DI_REMOTE) && !(di->ulFlags & DI_EXTENDED_BIOS);
}

bool dlHasNetware() {
    return false;
}

bool dlReadsNtfsLabel(const PARTITION_INFO* pi) {
    return !IsSetPiece(pi);
}

void dlNoteNewLength(PARTITION_INFO* pi, std::uint32_t length) {
    if (!IsSetPiece(pi))
        pi->ulSpanSects = length;
}

bool dlReadsLabel(const PARTITION_INFO* pi, bool kindHasReader) {
    if (IsSetPiece(pi))
        return pi->ucFtMember == 0;
    return kindHasReader;
}

void dlSettleUsage(PARTITION_INFO* pi, std::uint32_t freeSects) {
    if (!IsSetPiece(pi)) {
        pi->ulFreeSects = freeSects;
        pi->ulUsedSects = pi->ulSpanSects > freeSects ? pi->ulSpanSects - freeSects : 0;
        return;
    }
    const std::uint32_t setLength = pi->ulSpanSects;
    if (pi->ucFsKind == FSK_UNFORMATTED)
        freeSects = setLength;
    std::uint32_t used = setLength > freeSects ? setLength - freeSects : 0;
    ForEachPiece(pi, [&used](PARTITION_INFO* p) {
        p->ulUsedSects = std::min(used, p->NumSects);
        p->ulFreeSects = p->NumSects - p->ulUsedSects;
        used -= p->ulUsedSects;
    });
}

bool dlBoundsNtfsFreeSectors() {
    return true;
}

std::uint32_t dlSetTypeFlagMask(bool remote) {
    std::uint32_t mask = 0xEF5FFFFFu;
    if (remote)
        mask = 0xBCFFFFFFu;
    else if (GetOsVersionFlags() & OS_NT5)
        mask = 0x845EFFFFu;
    // Fault-tolerant types never get this operation on NT.
    return mask & ~0x00200000u;
}

std::uint32_t dlPieceFlagMask(const PARTITION_INFO* pi) {
    // Pieces are marked after the scan; a set of one piece has nothing to keep together.
    const bool together = IsSetPiece(pi) && (pi->ucFtMember != 0 || pi->pFtNext != nullptr);
    return together && pi->ucFsKind != FSK_NTFS ? kSetPieceFlagMask : 0xFFFFFFFFu;
}

std::uint32_t dlRecoveredMessage() {
    return 488;
}

std::uint64_t dlMemoryBudget(const platform::MemoryStatus& status, bool useVirtual) {
    if (useVirtual)
        return std::max(status.totalPhys, status.availPageFile);
    // The memory load plays no part here.
    if (status.availPhys <= 6 * kMiB || status.availPhys - 6 * kMiB <= 2 * kMiB)
        return 2 * kMiB;
    return status.availPhys - 6 * kMiB;
}

bool dlFileTimesWithBackupSemantics() {
    return true;
}
