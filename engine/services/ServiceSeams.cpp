/*
 * Answers the services' questions about switches, engine state, partitions and disks by forwarding
 * them to tables of function pointers installed at run time. Until SetPartitionLookup and
 * SetDiskFacts have been called, the queries that use those tables return empty, false or zero
 * results. Partitions added by tests are consulted before the installed lookup, and a test engine
 * state replaces the real one.
 */
#include "engine/services/ServiceSeams.h"

#include "engine/Engine.h"
#include "engine/services/EngineSwitches.h"
#include "engine/support/ResourceFile.h"

#include <cstdlib>
#include <map>
#include <vector>

ENGINE_SWITCHES* g_EngineSwitches = nullptr;

namespace seam {
namespace {

// A function-local static is built on first use, so the list is ready even for calls made during
// static initialization.
std::vector<std::pair<PARTITION_INFO*, PartitionView>>& Partitions() {
    static std::vector<std::pair<PARTITION_INFO*, PartitionView>> partitions;
    return partitions;
}

const PartitionLookup*& Lookup() {
    static const PartitionLookup* lookup = nullptr;
    return lookup;
}

const DiskFacts*& Facts() {
    static const DiskFacts* facts = nullptr;
    return facts;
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
        // The output is cleared even when there is no switch set, so a caller that ignores the
        // result reads no stale text.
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
    char folder[261] = {};
    if (enGetWorkingDirectory(folder, sizeof folder) != 0)
        return {};
    return folder;
}
std::string LaunchPath() {
    return Facts() ? Facts()->launchPath() : std::string();
}

std::optional<PartitionView> ViewPartition(const PARTITION_INFO* pi) {
    if (pi == nullptr)
        return std::nullopt;
    // The first added record for a pointer wins; a later duplicate is not reached.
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

// Keeps the pointer, not a copy, so the table must stay alive while installed. Null returns the
// lookups to finding nothing.
void SetPartitionLookup(const PartitionLookup* lookup) {
    Lookup() = lookup;
}

bool IsRemoteDisk(std::uint32_t disk) {
    return Facts() && Facts()->isRemoteDisk(disk);
}
std::uint32_t OsFlagWord() {
    return Facts() ? Facts()->osFlagWord() : 0;
}
std::uint32_t PreferenceFlags() {
    return Facts() && Facts()->preferenceFlags ? Facts()->preferenceFlags() : 0;
}
void SetDiskFacts(const DiskFacts* facts) {
    Facts() = facts;
}

void TestAddPartition(PARTITION_INFO* pi, const PartitionView& view) {
    Partitions().emplace_back(pi, view);
}
void TestClearPartitions() {
    Partitions().clear();
}

} // namespace seam
