// UiGate9x.cpp --- the Windows 9x build's start-up gate.

#include "engine/disk/DiskHelpers.h"
#include "engine/support/ProductSettings.h"
#include "frontend/UiGate.h"
#include "frontend/UiGateShared.h"

namespace {

// The three bits together are 0x70000; one of them is enough for the system to count as NT.
constexpr std::uint32_t kNtFamily = 0x10000 | 0x20000 | 0x40000;

} // namespace

// On true, the bridge and engine globals from GateOpen stay alive for the engine, and
// UiEngineRelease must free them later. On false they are already released.
bool UiEngineInit(const std::string&) {
    const std::uint32_t os = GetOsVersionFlags();
    if (!GateOpen())
        return false;
    const std::string program = GetProductSettings().ProductShortName;
    const std::string suite = GetProductSettings().SuiteShortName;
    std::string refusal;
    if (os & kNtFamily) {
        refusal =
            GateFill("Esta versi\xF3n de %s est\xE1 creada para Windows 95/98/Me y no puede "
                     "ejecutarse en Windows NT/2000/XP.",
                     program) +
            "\n\n" +
            GateFill("Debe desinstalar %s y reinstalarla en el sistema operativo actual.", suite);
    } else {
        // Asked only when no NT bit is set, so an NT refusal never opens the other product's
        // mutex.
        if (!GateOtherEngineProductRuns())
            return true;
        refusal =
            GateFill("Debe desactivar otros productos de Belantis antes de ejecutar %s.", program);
    }
    GateShowError(refusal);
    GateRefused();
    return false;
}
