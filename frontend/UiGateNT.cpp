// UiGateNT.cpp --- the NT build's start-up gate: Windows NT 4.0, 2000 or XP, administrator
// rights, no Disk Administrator open on NT 4.0, no other engine product running. Every %s of
// its texts is the product's short name; the program folder plays no part.

#include "engine/disk/DiskHelpers.h"
#include "engine/nt/NtEngineServices.h"
#include "engine/support/ProductSettings.h"
#include "frontend/UiGate.h"
#include "frontend/UiGateShared.h"
#include "platform/SessionServices.h"

namespace {

constexpr std::uint32_t kWin9xFamily = 0xFF00;
constexpr std::uint32_t kNt4 = 0x20000;
constexpr std::uint32_t kNt5 = 0x40000;

} // namespace

bool UiEngineInit(const std::string&) {
    const std::uint32_t os = GetOsVersionFlags();
    if (!GateOpen())
        return false;
    const std::string program = GetProductSettings().ProductShortName;
    std::string refusal;
    if (os & kWin9xFamily) {
        // The byte 0x81 stands where the text always had it.
        refusal =
            GateFill("Esta versi\xF3n de %s est"
                     "\x81"
                     "Ecreada para Windows NT/2000/XP y no puede ejecutarse en Windows "
                     "95/98/Me.\n",
                     program) +
            "\n\n" +
            GateFill("Debe desinstalar %s y reinstalarla en el sistema operativo actual.", program);
    } else if (!(os & (kNt4 | kNt5))) {
        refusal = GateFill("%s s\xF3lo puede ejecutarse en Windows NT Workstation 4.0 y en Windows "
                           "2000.\n",
                           program);
    } else if (!ntIsAdministrator()) {
        refusal = GateFill("Para ejecutar %s para Windows NT/2000/XP debe tener derechos de "
                           "Administrador.\n",
                           program);
    } else if ((os & kNt4) && platform::TopLevelWindowExists("fdFrame", "Disk Administrator")) {
        refusal = GateFill("Cierre el Administrador de Discos antes de ejecutar %s.", program);
    } else if (GateOtherEngineProductRuns()) {
        refusal =
            GateFill("Debe desactivar otros productos de Belantis antes de ejecutar %s.", program);
    } else {
        return true;
    }
    GateShowError(refusal);
    GateRefused();
    return false;
}
