// UiGate.cpp --- what both start-up gates share: the built-in resource file, the bridge, the
// refusal box, engine start and stop around the disk snapshot, and the release.

#include "frontend/UiGate.h"

#include "engine/Engine.h"
#include "engine/support/EngineResource.h"
#include "engine/support/ProductSettings.h"
#include "frontend/CfgEditUiBridge.h"
#include "frontend/DiskSnapshot.h"
#include "frontend/UiGateShared.h"
#include "platform/Cp1252.h"
#include "platform/DiskMedia.h"
#include "platform/Processes.h"

#include <cstdio>

namespace {

// Owned here: GateOpen creates it, UiEngineRelease deletes it. GetUiBridge only lends it, and it
// is null before the one and after the other.
CFGEDIT_UIBRIDGE* bridge = nullptr;
// Set only while another product's mutex is held open, between finding it and GateRefused.
platform::HANDLE productMutex = nullptr;
// The replacement is not copied, so the caller's memory must stay valid for as long as it is in
// use.
const void* replacedResource = nullptr;
std::size_t replacedLength = 0;

} // namespace

void GetBuiltInResourceFile(const void** address, std::size_t* length) {
    *address = replacedResource ? replacedResource : EngineResourceData;
    *length = replacedResource ? replacedLength : EngineResourceSize;
}

void ReplaceBuiltInResourceFile(const void* address, std::size_t length) {
    replacedResource = address;
    // A null address also drops the length, whatever was passed, so the pair stays consistent.
    replacedLength = address ? length : 0;
}

CFGEDIT_UIBRIDGE* GetUiBridge() {
    return bridge;
}

bool GateOpen() {
    // Cleared first, so that after a failure below UiEngineRelease finds no bridge and does
    // nothing.
    bridge = nullptr;
    productMutex = nullptr;
    const void* resource = nullptr;
    std::size_t length = 0;
    GetBuiltInResourceFile(&resource, &length);
    const std::uint32_t code = InitEngineGlobals(resource, length, 2, 2, 0);
    if (code != 0) {
        GateShowError("Error #" + std::to_string(code) + "\nInitEngineGlobals.\n");
        return false;
    }
    bridge = new CFGEDIT_UIBRIDGE();
    // The engine and this file now share one object; UiEngineRelease has to undo both pointers.
    EngineUIBridge = bridge;
    return true;
}

void GateShowError(const std::string& text) {
    // Uses a bridge of its own because GateOpen reports its failure before the shared one exists.
    // Read as DecodeUserMessageFlags does, 0x80000001 is the error icon with an OK button.
    CFGEDIT_UIBRIDGE box;
    box.UserMessageBox(text.c_str(), 0x80000001, "Error", 0);
}

std::string GateFill(const char* format, const std::string& value) {
    char buffer[512];
    // The value is passed twice for formats with two %s; with one, the second is ignored. A format
    // with three would read an argument that is not there. The result is cut at 511 characters.
    std::snprintf(buffer, sizeof buffer, format, value.c_str(), value.c_str());
    return buffer;
}

bool GateOtherEngineProductRuns() {
    // Opens without creating, so a null handle means that the mutex could not be opened and no
    // other product is reported.
    productMutex = platform::Processes().OpenMutex("Belantis Engine Product");
    return productMutex != nullptr;
}

void GateRefused() {
    if (productMutex) {
        // The program ends: the other product's marker is not ours to keep open.
        platform::Processes().CloseHandle(productMutex);
        productMutex = nullptr;
    }
    UiEngineRelease();
}

bool UiEngineRelease() {
    if (!bridge)
        return true;
    // The engine's pointer is cleared before the delete, so it never points at a deleted bridge;
    // one that was set to something else is left alone.
    if (EngineUIBridge == bridge)
        EngineUIBridge = nullptr;
    delete bridge;
    bridge = nullptr;
    FreeEngineGlobals();
    CloseProductSettings();
    return true;
}

std::string StartCauses() {
    auto errorText = [](std::uint32_t code) {
        return bridge ? bridge->GetErrorText(code) : std::string();
    };
    std::string causes = DamagedTableDisks(errorText);
    // The profile's paths are UTF-8; the messages are in the ANSI code page.
    const std::string opens = platform::Utf8ToCp1252(platform::DiskOpenFailures());
    // The newline goes in only when both parts have text, so neither a leading nor a trailing
    // blank line appears.
    if (!opens.empty())
        causes += (causes.empty() ? "" : "\n") + opens;
    return causes;
}

std::uint32_t UiStartEngine() {
    // Forgets earlier failures, so that StartCauses names only disks that failed to open during
    // this start.
    platform::ClearDiskOpenFailures();
    const std::uint32_t code = enStartEngine(0);
    if (code != 0) {
        const std::string text = bridge ? bridge->GetErrorText(code) : std::string();
        char buffer[1024];
        // Code 5 gives "Inic falló: Error 5.", a blank line and the engine's text. Only this part
        // is limited to the buffer; the causes are appended as a string and are not cut.
        std::snprintf(buffer, sizeof buffer, "%s: %s %lu.\n\n%s", "Inic fall\xF3", "Error",
                      static_cast<unsigned long>(code), text.c_str());
        // The code alone often names only the last step that failed; the disks tell why.
        const std::string causes = StartCauses();
        GateShowError(causes.empty() ? std::string(buffer) : std::string(buffer) + "\n\n" + causes);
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
    // Without a bridge no box can be shown, and the result is 0, the same as for a box closed
    // without a button.
    if (!bridge)
        return 0;
    return static_cast<int>(bridge->UserMessageBox(message.c_str(), 0x20000001, "Warning", 0));
}
