// The one registry question of the NT disk layer.

#include "engine/nt/NtDiskLibrary.h"
#include "platform/Registry.h"

// Answers by opening the MiniNT key with full access and closing it at once; an open refused for
// any reason counts as no.
bool ntMiniNtKeyOpens() {
    platform::RegistryApi& registry = platform::Registry();
    platform::HKEY key = nullptr;
    if (registry.RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE,
                              "SYSTEM\\CurrentControlSet\\Control\\MiniNT",
                              platform::KEY_ALL_ACCESS, &key) != 0)
        return false;
    registry.RegCloseKey(key);
    return true;
}
