// The NT 4.0 disk registry's part of the scan until it is built: the fault-tolerant sets and
// the NT 4.0 system partition answer "not available" (so an NT 4.0 scan fails); Windows 2000
// and XP take the first disk as the system's.

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskRecords.h"
#include "engine/nt/NtDiskLibrary.h"
#include "engine/services/EngineLog.h"

std::uint32_t ntDiskInfoMarkFtSets() {
    EnLog(2, "ntDiskInfoMarkFtSets: the NT 4.0 disk registry is not available\n");
    return kJtNotAvailable;
}

std::uint32_t ntSetSystemPartition() {
    if (GetOsVersionFlags() & OS_NT5) {
        DI* first = nullptr;
        for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
            if (first == nullptr || di->usDiskNumber < first->usDiskNumber)
                first = di;
        if (first != nullptr)
            first->ulFlags |= DI_FIRST_BIOS_DISK;
        return 0;
    }
    EnLog(2, "ntSetSystemPartition: the NT 4.0 disk registry is not available\n");
    return kJtNotAvailable;
}
