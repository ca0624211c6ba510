// EngineF6.cpp --- the explorer's engine wrapper.

#include "explorer/engine/EngineF6.h"

#include "engine/Engine.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/partitions/PartitionTable.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/services/UiBridge.h"
#include "engine/support/ProductSettings.h"
#include "explorer/engine/DiskPreferences.h"
#include "explorer/engine/ExplorerEngineResource.h"
#include "explorer/engine/Reboot.h"
#include "explorer/ui/UIInterface.h"

#include <clocale>
#include <cstring>

namespace {

// The wrapper takes the engine through a fixed order: Init creates the globals and declares the
// switches, ParseCommandLine fills them and sets up logs and disk preferences, and Start launches
// the engine and looks for the reserved-region marker. The flags initialised_ and parsed_ guard
// that order, and refused calls return the stored result. The later questions about restarting and
// user interaction read the same switches. The free functions at the end work on the engine's disk
// list, and the reserved region concerns its first disk.
constexpr std::uint32_t kSwitchCmd = 0x00000008;
constexpr std::uint32_t kSwitchNbs = 0x00008000;
constexpr std::uint32_t kSwitchMup = 0x00004000;
constexpr std::uint32_t kSwitchNrb = 0x00010000;
constexpr std::uint32_t kSwitchNui = 0x14000000;
constexpr std::uint32_t kSwitchErr = 0x00000040;
constexpr std::uint32_t kSwitchLog = 0x00001000;

constexpr std::uint32_t kParseBad = 4;
constexpr std::uint32_t kParseHelp = 12;
constexpr std::uint32_t kKindHelp = 1;

constexpr std::uint32_t kNoDisk = 88;
constexpr char kMarker[] = "DellVirtual";
// The 11 marker bytes fill 419 to 429. The start lies at 438 to 441 and the count at 442 to 445,
// right before the partition table of a master boot record at 446.
constexpr std::size_t kMarkerAt = 0x1A3;
constexpr std::size_t kRegionStartAt = 438;
constexpr std::size_t kRegionCountAt = 442;

// Without a switch table, as before Init, each switch reads as not set.
bool SwitchSet(std::uint32_t id) {
    return g_EngineSwitches != nullptr && g_EngineSwitches->IsSet(id);
}

// Lowest byte first: 00 08 00 00 gives 2048. The top byte is made unsigned before its shift,
// because 0x80 or more would reach the sign bit of an int.
std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

EngineF6::~EngineF6() {
    FreeEngineGlobals();
}

std::uint32_t EngineF6::Init(unsigned kind, std::uint32_t mode) {
    if (initialised_)
        return initResult_;
    initResult_ =
        InitEngineGlobals(ExplorerEngineResourceData, ExplorerEngineResourceSize, kind, mode, 0);
    // Only success is remembered; after a failure the next call tries again.
    if (initResult_ == 0) {
        initialised_ = true;
        for (std::uint32_t id : kExplorerSwitches)
            g_EngineSwitches->SetSupported(id, true);
    }
    return initResult_;
}

std::uint32_t EngineF6::ParseCommandLine(int count, const char* const* texts,
                                         std::string* message) {
    // Before a good Init this returns the initial 0 and leaves the message untouched.
    if (parsed_ || !initialised_)
        return parseResult_;
    parseResult_ = 0;
    if (message != nullptr)
        message->clear();
    std::uint32_t kind = 0;
    const std::string text = g_EngineSwitches->ParseCommandLine(count, texts, &kind);
    if (message != nullptr)
        *message = text;
    std::string path;
    // ERR is handled before the outcome is looked at, so that a complaint about the command line
    // can itself go to that log.
    const bool errGiven = g_EngineSwitches->GetString(kSwitchErr, &path) == 0 && !path.empty();
    if (errGiven)
        ErrorFile().SetPath(JTString(path.c_str()), false);
    // Any text means that parsing stopped with an error or a request for help, and kind tells
    // which. Disk preferences and LOG are then skipped.
    if (!text.empty()) {
        parseResult_ = kind == kKindHelp ? kParseHelp : kParseBad;
        if (errGiven)
            ErrorFile().WriteLine(JTString(text.c_str()));
    } else {
        ApplyDiskPreferences();
        if (g_EngineSwitches->GetString(kSwitchLog, &path) == 0 && !path.empty())
            ResultLog().SetPath(JTString(path.c_str()), false);
    }
    // Set after a bad command line too, so a second call repeats the result without parsing again.
    parsed_ = true;
    return parseResult_;
}

std::uint32_t EngineF6::Start(int /*count*/, char** /*texts*/) {
    if (!initialised_)
        return initResult_;
    // The explorer never tests sectors: the start reads the flag from NBS.
    g_EngineSwitches->Set(kSwitchNbs);
    std::uint32_t result = enStartEngine(GetProductSettings().NetwareFileSystem != 0 ? 1 : 0);
    if (result == 0)
        result = ApplyReservedRegionMarker();
    g_EngineSwitches->Set(kSwitchMup);
    std::setlocale(LC_ALL, "");
    // Having no disks outranks whatever the start returned, including an error.
    if (CountDisks() == 0)
        result = kNoDisk;
    if (result == 70 || result == 73 || result == 74)
        return 0;
    return result;
}

std::uint32_t EngineF6::Stop() {
    return enStopEngine();
}

bool EngineF6::IsCommandFileGiven() {
    return SwitchSet(kSwitchCmd);
}

bool EngineF6::IsNoUserInteraction() {
    return SwitchSet(kSwitchNui);
}

std::string EngineF6::GetRebootSummary() {
    return RebootMgr != nullptr ? RebootMgr->GetSummaryText() : std::string();
}

std::uint32_t EngineF6::RebootIfAllowed() {
    const auto shutDown = static_cast<std::uint32_t>(GetProductSettings().ShutDown);
    if (shutDown != 0)
        return shutDown;
    return RebootNow();
}

bool EngineF6::IsRebootRequired() {
    // NRB suppresses the answer even when a restart is pending, and without a reboot manager none
    // is reported.
    return !SwitchSet(kSwitchNrb) && RebootMgr != nullptr && RebootMgr->IsRebootNeeded();
}

std::uint32_t CountDisks() {
    DI* first = nullptr;
    const std::uint32_t rc = enGetDiskList(&first);
    if (rc != 0) {
        if (EngineUIBridge != nullptr)
            EngineUIBridge->ShowEngineMessage(rc, 96, 0, 0, 0);
        return 0;
    }
    std::uint32_t n = 0;
    // The limit of 65535 ends the walk even if the list should link back to itself.
    for (DI* di = first; di != nullptr && n < 0xFFFF; di = di->next)
        ++n;
    return n;
}

std::uint32_t SetReservedRegion(std::uint32_t start, std::uint32_t count) {
    // Stored before the disk list is fetched, so the region stays set even when that fails and
    // nothing is rebuilt.
    SetReservedRegionPair(start, count);
    DI* first = nullptr;
    const std::uint32_t rc = enGetDiskList(&first);
    if (rc == 0 && first != nullptr) {
        // The old entries go first; building on top of them would list free space twice.
        RemoveFreeSpacePis(first);
        BuildFreeSpacePis(first);
    }
    return rc;
}

std::uint32_t ApplyReservedRegionMarker() {
    DI* first = nullptr;
    const std::uint32_t rc = enGetDiskList(&first);
    if (rc != 0 || first == nullptr)
        return rc;
    std::uint8_t sector[512] = {};
    const std::uint32_t read = phyRead(first, 0, sector, 1);
    // The comparison leaves out the marker's closing zero. A disk without the marker is no error:
    // the read's 0 is returned.
    if (read != 0 || std::memcmp(sector + kMarkerAt, kMarker, std::strlen(kMarker)) != 0)
        return read;
    const std::uint32_t start = Le32(sector + kRegionStartAt);
    const std::uint32_t count = Le32(sector + kRegionCountAt);
    // Both values must be non-zero, otherwise the current region stays as it is.
    if (start == 0 || count == 0)
        return read;
    return SetReservedRegion(start, count);
}
