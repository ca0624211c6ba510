#include "engine/services/ServiceSeams.h"

#include "engine/Engine.h"
#include "engine/services/EngineSwitches.h"
#include "engine/support/ResourceFile.h"

#include <cstdlib>
#include <map>
#include <set>
#include <vector>

ENGINE_SWITCHES* g_EngineSwitches = nullptr;

namespace seam {
namespace {

std::vector<std::pair<PARTITION_INFO*, PartitionView>>& Partitions() {
    static std::vector<std::pair<PARTITION_INFO*, PartitionView>> partitions;
    return partitions;
}

const PartitionLookup*& Lookup() {
    static const PartitionLookup* lookup = nullptr;
    return lookup;
}

std::set<std::uint32_t>& RemoteDisks() {
    static std::set<std::uint32_t> disks;
    return disks;
}

} // namespace

TestState& Test() {
    static TestState state;
    return state;
}

bool SwitchIsSet(std::uint32_t id) {
    return g_EngineSwitches && g_EngineSwitches->IsSet(id);
}

std::uint32_t SwitchGetString(std::uint32_t id, std::string* out) {
    if (g_EngineSwitches == nullptr) {
        if (out != nullptr)
            out->clear();
        return out ? SW_NOT_GIVEN : 6;
    }
    return g_EngineSwitches->GetString(id, out);
}

std::uint32_t SwitchGetNumber(std::uint32_t id, std::uint32_t* out) {
    if (g_EngineSwitches == nullptr) {
        if (out != nullptr)
            *out = 0;
        return out ? SW_NOT_GIVEN : 6;
    }
    return g_EngineSwitches->GetNumber(id, out);
}

std::uint32_t EngineState() {
    return Test().engineState ? *Test().engineState : enGetEngineState();
}
std::uint32_t EngineMode() {
    return enGetEngineMode();
}
std::string WorkingFolder() {
    return Test().workingFolder;
}
std::string LaunchPath() {
    return Test().launchPath;
}

std::optional<PartitionView> ViewPartition(const PARTITION_INFO* pi) {
    if (pi == nullptr)
        return std::nullopt;
    for (auto& [p, view] : Partitions())
        if (p == pi)
            return view;
    return Lookup() ? Lookup()->view(pi) : std::nullopt;
}

PARTITION_INFO* FindPartitionByLetter(char letter) {
    for (auto& [p, view] : Partitions())
        if (view.driveLetter == letter)
            return p;
    return Lookup() ? Lookup()->findByLetter(letter) : nullptr;
}

void SetPartitionLookup(const PartitionLookup* lookup) {
    Lookup() = lookup;
}

bool IsRemoteDisk(std::uint32_t disk) {
    return RemoteDisks().count(disk) != 0;
}
std::uint32_t OsFlagWord() {
    return Test().osFlagWord;
}

void TestAddPartition(PARTITION_INFO* pi, const PartitionView& view) {
    Partitions().emplace_back(pi, view);
}
void TestClearPartitions() {
    Partitions().clear();
}
void TestSetRemoteDisk(std::uint32_t disk, bool remote) {
    if (remote)
        RemoteDisks().insert(disk);
    else
        RemoteDisks().erase(disk);
}

} // namespace seam
