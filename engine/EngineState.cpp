// The engine state and its working folder on their own, so that code which only asks for them
// (the file access layer, the debug log) does not bring in engine start and the disk library.

#include "engine/Engine.h"
#include "engine/support/DbgPrint.h"
#include "platform/MachineProfile.h"

#include <array>
#include <cstring>
#include <string>

namespace {

std::uint32_t g_engineState = 0;

constexpr std::size_t kWorkingFolderSize = 260;
std::array<char, kWorkingFolderSize> g_workingFolder{};
bool g_workingFolderSet = false;

std::string SystemFolder() {
    std::string folder = platform::Machine().windows;
    if (folder.empty())
        return {};
    if (folder.back() != '\\')
        folder += '\\';
    folder += platform::EffectiveFamily() == platform::Family::NT ? "SYSTEM32" : "SYSTEM";
    return folder;
}

} // namespace

std::uint32_t enGetEngineState() {
    return g_engineState;
}

void SetEngineState(std::uint32_t state) {
    g_engineState = state;
}

std::uint32_t enSetWorkingDirectory(const char* folder) {
    std::string text = folder != nullptr ? std::string(folder) : SystemFolder();
    g_workingFolderSet = true;
    g_workingFolder.fill(0);
    if (text.empty())
        return 182;
    if (text.back() != '\\')
        text += '\\';
    if (text.size() + 1 > kWorkingFolderSize)
        return 182;
    std::memcpy(g_workingFolder.data(), text.data(), text.size());
    return 0;
}

std::uint32_t enGetWorkingDirectory(char* buffer, std::uint32_t size) {
    if (!g_workingFolderSet)
        enSetWorkingDirectory(nullptr);
    std::size_t length = std::strlen(g_workingFolder.data());
    if (length != 0 && buffer != nullptr && length + 1 <= size) {
        std::memcpy(buffer, g_workingFolder.data(), length + 1);
        return 0;
    }
    DbgPrint("\nenGetWorkingDirectory:  bWorkingDirectory(%d), WorkingDirectory(%s), ulSize(%lu)",
             g_workingFolderSet ? 1 : 0, length ? g_workingFolder.data() : "none",
             static_cast<unsigned long>(size));
    return 180;
}
