#include "engine/Engine.h"
#include "engine/disk/DiskHelpers.h"
#include "engine/support/EngineResource.h"
#include "engine/support/ProductSettings.h"
#include "frontend/CfgEditUiBridge.h"
#include "frontend/UiGate.h"
#include "platform/Processes.h"

#include <cstdio>
#include <memory>

namespace {

CFGEDIT_UIBRIDGE* bridge = nullptr;
platform::HANDLE productMutex = nullptr;

constexpr std::uint32_t kNtFamily = 0x10000 | 0x20000 | 0x40000;

void ShowError(const std::string& text) {
    CFGEDIT_UIBRIDGE box;
    box.UserMessageBox(text.c_str(), 0x80000001, "Error", 0);
}

std::string Fill(const char* format, const std::string& value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value.c_str());
    return buffer;
}

} // namespace

void GetBuiltInResourceFile(const void** address, std::size_t* length) {
    *address = EngineResourceData;
    *length = EngineResourceSize;
}

CFGEDIT_UIBRIDGE* GetUiBridge() {
    return bridge;
}

bool UiEngineInit(const std::string&) {
    const std::uint32_t os = GetOsVersionFlags();
    bridge = nullptr;
    productMutex = nullptr;
    const void* resource = nullptr;
    std::size_t length = 0;
    GetBuiltInResourceFile(&resource, &length);
    const std::uint32_t code = InitEngineGlobals(resource, length, 2, 2, 0);
    if (code != 0) {
        ShowError("Error #" + std::to_string(code) + "\nInitEngineGlobals.\n");
        return false;
    }
    bridge = new CFGEDIT_UIBRIDGE();
    EngineUIBridge = bridge;
    const std::string program = GetProductSettings().ProductShortName;
    const std::string suite = GetProductSettings().SuiteShortName;
    std::string refusal;
    if (os & kNtFamily) {
        refusal = Fill("Esta versi\xF3n de %s est\xE1 creada para Windows 95/98/Me y no puede "
                       "ejecutarse en Windows NT/2000/XP.",
                       program) +
                  "\n\n" +
                  Fill("Debe desinstalar %s y reinstalarla en el sistema operativo actual.", suite);
    } else {
        productMutex = platform::Processes().OpenMutex("Belantis Engine Product");
        if (!productMutex)
            return true;
        refusal =
            Fill("Debe desactivar otros productos de Belantis antes de ejecutar %s.", program);
    }
    ShowError(refusal);
    if (productMutex) {
        // The program ends: the other product's marker is not ours to keep open.
        platform::Processes().CloseHandle(productMutex);
        productMutex = nullptr;
    }
    UiEngineRelease();
    return false;
}

bool UiEngineRelease() {
    if (!bridge)
        return true;
    if (EngineUIBridge == bridge)
        EngineUIBridge = nullptr;
    delete bridge;
    bridge = nullptr;
    FreeEngineGlobals();
    CloseProductSettings();
    return true;
}

std::uint32_t UiStartEngine() {
    const std::uint32_t code = enStartEngine(0);
    if (code != 0) {
        const std::string text = bridge ? bridge->GetErrorText(code) : std::string();
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, "%s: %s %lu.\n\n%s", "Inic fall\xF3", "Error",
                      static_cast<unsigned long>(code), text.c_str());
        ShowError(buffer);
    }
    return code;
}

std::uint32_t UiStopEngine() {
    enStopEngine();
    return 0;
}

int ShowDebugContinueWarning(const std::string& text) {
    const std::string message = "This would normally be an error condition.\nSince Debug is "
                                "enabled you may continue.\n\n" +
                                text;
    if (!bridge)
        return 0;
    return static_cast<int>(bridge->UserMessageBox(message.c_str(), 0x20000001, "Warning", 0));
}
