// The one registry question of the NT disk layer, behind a narrow function until the platform's
// registry is there: the key cannot be asked, so Windows PE is never recognised.

#include "engine/nt/NtDiskLibrary.h"
#include "engine/services/EngineLog.h"

bool ntMiniNtKeyOpens() {
    EnLog(4, "ntMiniNtKeyOpens: the registry is not available\n");
    return false;
}
