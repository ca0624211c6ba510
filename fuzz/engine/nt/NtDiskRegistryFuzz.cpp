// The disk registry value from outside: every walk, lookup and rebuild stays inside it, and the
// fault-tolerant sets it describes never chain a partition twice.

#include "engine/disk/DiskRecords.h"
#include "engine/nt/NtDiskRegistry.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kSignatures[2] = {0x11111111, 0x22222222};

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const NtDiskImage value(data, data + size);

    // Two disks of three partitions each, at the starts a crafted value is likely to name.
    DI disks[2];
    std::vector<PARTITION_INFO> pis(6);
    for (unsigned d = 0; d < 2; ++d) {
        disks[d].ulNtSignature = kSignatures[d];
        disks[d].next = d == 0 ? &disks[1] : nullptr;
        for (unsigned p = 0; p < 3; ++p) {
            PARTITION_INFO& pi = pis[d * 3 + p];
            std::memset(&pi, 0, sizeof pi);
            pi.pDi = &disks[d];
            pi.StartSect = p == 0 ? 63 : p * 16065;
            pi.NumSects = 16002;
            pi.ulSpanSects = 16002;
            pi.ucType = 0x87;
            pi.ucFsKind = 4;
            pi.DriveLetter = '*';
            pi.next = p < 2 ? &pis[d * 3 + p + 1] : nullptr;
        }
        disks[d].pFirstPi = &pis[d * 3];
    }
    ntMarkFtSetsIn(value, &disks[0]);
    for (const PARTITION_INFO& pi : pis) {
        unsigned steps = 0;
        for (const PARTITION_INFO* p = pi.pFtHead; p != nullptr; p = p->pFtNext)
            Check(++steps <= pis.size());
    }
    for (DI& di : disks)
        di.pFirstPi = nullptr;

    (void)drFormatImage(value);
    for (std::uint32_t at = 0; at < value.size() + 60; at += 4)
        (void)ntFindPartitionByOffset(value, at, nullptr, nullptr);

    NtDiskImage old = value;
    drMembersToStarts(old, nullptr);
    std::vector<NtDrAttachedDisk> attached = {
        {kSignatures[0],
         {{63 * 512ull, 16002 * 512ull, 0x87, 1, 'C'},
          {16065 * 512ull, 16065 * 512ull, 0x07, 2, 0}}},
        {kSignatures[1], {{63 * 512ull, 16002 * 512ull, 0x06, 1, 'D'}}}};
    NtDiskImage built;
    if (drBuildImage(old, attached, &built, nullptr) == 0) {
        Check(built.size() ==
              std::uint64_t{drGet32(built, kDrFtOffset)} + drGet32(built, kDrFtSize));
        (void)drSameImage(old, built);
        (void)drFormatImage(built);
    }

    NtDiskImage edited = value;
    if (std::uint32_t entry = drInsertEntry(edited, kSignatures[0], 8000 * 512ull)) {
        Check(entry + kDrEntrySize <= edited.size());
        // Fault-tolerance data laid over the descriptions may hide the entry again; what
        // matters is that neither step leaves the value.
        if (drRemoveEntry(edited, entry, kSignatures[0]))
            Check(edited.size() == value.size());
    }
    return 0;
}
