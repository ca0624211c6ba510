// The two system checks of the NT drive-letter rule: Windows PE, and a Windows folder on a
// drive that is not local.

#include "engine/disk/DiskHelpers.h"
#include "engine/nt/NtDiskLibrary.h"
#include "engine/nt/NtDiskRequests.h"
#include "engine/support/DbgPrint.h"
#include "platform/MachineProfile.h"

#include <string>

bool ntIsWindowsPE() {
    if (!(GetOsVersionFlags() & OS_NT5))
        return false;
    if (ntMiniNtKeyOpens()) {
        DbgPrint("\n\nThis is WindowsPe (Windows Pre-install Environment).\n\n");
        return true;
    }
    DbgPrint("\n\nThis is NOT WindowsPe (Windows Pre-install Environment).\n\n");
    return false;
}

bool ntIsWindowsDirRemote() {
    const std::string folder = platform::Machine().windows.substr(0, 259);
    return !DriveIsLocal(folder.empty() ? '\0' : folder[0]);
}
