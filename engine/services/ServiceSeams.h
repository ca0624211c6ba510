#pragma once
// What the engine services read of the engine parts above them: the engine globals (state,
// mode, working folder), the partition records and the disk list, and the disk layer's facts
// (program folder, remote disks, operating-system flag word). The services include no disk
// code: engine start hands those answers in. Before it has, they answer "none".

#include <cstdint>
#include <optional>
#include <string>

struct PARTITION_INFO;
class ENGINE_SWITCHES;

// The engine's switch set; the engine globals set it (null: no switch is given).
extern ENGINE_SWITCHES* g_EngineSwitches;

namespace seam {

// Switch identifiers the services read.
inline constexpr std::uint32_t SW_CMD = 0x00000008;
inline constexpr std::uint32_t SW_DBG = 0x00000010;
inline constexpr std::uint32_t SW_ERR = 0x00000040;
inline constexpr std::uint32_t SW_LOG = 0x00001000;
inline constexpr std::uint32_t SW_DCS = 0x10001000;
inline constexpr std::uint32_t SW_LVL = 0x10002000;
inline constexpr std::uint32_t SW_NDBG = 0x20000010;

bool SwitchIsSet(std::uint32_t id);
std::uint32_t SwitchGetString(std::uint32_t id, std::string* out);
std::uint32_t SwitchGetNumber(std::uint32_t id, std::uint32_t* out);

// Engine state 0 stopped, 1 disk library open, 2 started; engine mode (1 = NT boot time, read
// from the resource file's record).
std::uint32_t EngineState();
std::uint32_t EngineMode();
// The engine's working folder (enGetWorkingDirectory), ending in '\'; empty when there is none.
std::string WorkingFolder();
// The program's folder as a Windows path ending in '\' (empty when unknown).
std::string LaunchPath();

// What the file layer reads of a partition record.
struct PartitionView {
    char driveLetter = '*';   // '*' none
    std::uint32_t flags = 0;  // 0x200 quarantined, 0x800 letter given by Windows
    std::uint32_t fsKind = 0; // file-system kind
    std::uint32_t partitionType = 0;
};
std::optional<PartitionView> ViewPartition(const PARTITION_INFO* pi);
// The partition of the disk list that holds a drive letter, or null.
PARTITION_INFO* FindPartitionByLetter(char letter);

// The disk list's answers to the two questions above. The engine globals install them, so that
// programs without the disk records (and tests with their own stand-ins) link without them.
struct PartitionLookup {
    std::optional<PartitionView> (*view)(const PARTITION_INFO* pi);
    PARTITION_INFO* (*findByLetter)(char letter);
};
void SetPartitionLookup(const PartitionLookup* lookup);

// Disks attached from elsewhere are never journaled for a restart.
bool IsRemoteDisk(std::uint32_t disk);
// The operating-system flag word (GetOsVersionFlags).
std::uint32_t OsFlagWord();
// The engine preference flags (0 before the engine globals exist).
std::uint32_t PreferenceFlags();

// The disk layer's answers to the questions above (jtGetLaunchPath, jtIsRemoteDisk,
// GetOsVersionFlags, the preference record). The engine globals install them; null puts back
// "none", and so does a null member.
struct DiskFacts {
    std::string (*launchPath)();
    bool (*isRemoteDisk)(std::uint32_t disk);
    std::uint32_t (*osFlagWord)();
    std::uint32_t (*preferenceFlags)() = nullptr;
};
void SetDiskFacts(const DiskFacts* facts);

// Stand-ins that tests fill for the file layer's questions.
struct TestState {
    std::optional<std::uint32_t> engineState;
};
TestState& Test();
void TestAddPartition(PARTITION_INFO* pi, const PartitionView& view);
void TestClearPartitions();

} // namespace seam
