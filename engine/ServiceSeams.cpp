/*
 * Answers queries about switches, partitions, remote disks and engine settings from process-wide
 * tables held in memory. The Test functions fill and clear those tables, and Test() hands out the
 * settings record by reference for direct changes. Entries last until they are cleared or
 * overwritten, so a setup that needs a clean start must reset each table itself.
 */
#include "engine/ServiceSeams.h"

#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace seam {
namespace {

// An empty value means the switch was given without one; a switch that was not given has no map
// entry at all.
struct Switch {
    std::optional<std::string> value;
};

std::map<std::uint32_t, Switch>& Switches() {
    // Built on the first call, so use from another file's static initializer does not depend on
    // initialization order.
    static std::map<std::uint32_t, Switch> switches;
    return switches;
}

std::vector<std::pair<PARTITION_INFO*, PartitionView>>& Partitions() {
    static std::vector<std::pair<PARTITION_INFO*, PartitionView>> partitions;
    return partitions;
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
    return Switches().count(id) != 0;
}

std::uint32_t SwitchGetString(std::uint32_t id, std::string* out) {
    if (out == nullptr)
        return 6;
    // Cleared before the lookup, so both failure codes leave an empty string.
    out->clear();
    auto it = Switches().find(id);
    if (it == Switches().end())
        return kSwitchNotGiven;
    if (!it->second.value)
        return kSwitchWithoutValue;
    *out = *it->second.value;
    return 0;
}

std::uint32_t SwitchGetNumber(std::uint32_t id, std::uint32_t* out) {
    if (out == nullptr)
        return 6;
    *out = 0;
    // Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8 and "10" gives 10.
    // Text without a leading number gives 0 with a success code.
    std::string text;
    std::uint32_t rc = SwitchGetString(id, &text);
    if (rc != 0)
        return rc;
    *out = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    return 0;
}

std::uint32_t EngineState() {
    return Test().engineState.value_or(0);
}
std::uint32_t EngineMode() {
    return Test().engineMode;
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
    // Compares addresses only and returns a copy of the view. The first match wins, so adding the
    // same pointer again does not replace its earlier view.
    for (auto& [p, view] : Partitions())
        if (p == pi)
            return view;
    return std::nullopt;
}

PARTITION_INFO* FindPartitionByLetter(char letter) {
    // The comparison is exact, including case; with duplicate letters the partition added first is
    // returned.
    for (auto& [p, view] : Partitions())
        if (view.driveLetter == letter)
            return p;
    return nullptr;
}

bool IsRemoteDisk(std::uint32_t disk) {
    return RemoteDisks().count(disk) != 0;
}
std::uint32_t OsFlagWord() {
    return Test().osFlagWord;
}

void TestSetSwitch(std::uint32_t id, std::optional<std::string> value) {
    // Replaces any earlier value; passing nullopt still marks the switch as given.
    Switches()[id] = Switch{std::move(value)};
}
void TestClearSwitches() {
    Switches().clear();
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
