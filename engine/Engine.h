#pragma once
// The engine's front door: the process-wide engine globals, engine start and stop, and the small
// entry points that hosts and other engine parts use (state, working folder, disk list,
// file-system names, hidden types, resize limits and move room, preferences).

#include <cstdint>

struct DI;
struct PARTITION_INFO;
struct ENGINE_PREFS;
class PARTITION_LIMITS;
class PROGRESS;
class PROGRESS_INFO;

// Engine option bits given to the globals and added to at engine start.
class GLOBALS_MANAGER {
public:
    explicit GLOBALS_MANAGER(std::uint32_t bits) : bits_(bits) {}
    virtual ~GLOBALS_MANAGER() = default;
    bool IsSet(std::uint32_t bits) const { return (bits_ & bits) != 0; }
    void SetBits(std::uint32_t bits) { bits_ |= bits; }
    std::uint32_t Bits() const { return bits_; }

private:
    std::uint32_t bits_;
};

inline constexpr std::uint32_t GLOBALS_NETWARE = 0x1;

// The singletons that InitEngineGlobals creates besides those of their own modules (DbgMgr,
// g_MessageTable, g_EngineSwitches, RebootMgr, ErrorMgr).
extern PROGRESS_INFO* EngineProgressInfo;
extern PROGRESS* EngineProgress;
extern ENGINE_PREFS* EnginePrefs;
extern GLOBALS_MANAGER* GlobalsMgr;

// NetWare partitions are served (option bit 0x1).
bool EngineNetWareOn();

std::uint32_t InitEngineGlobals(const void* resourceFile, std::uint64_t length, unsigned kind,
                                std::uint32_t mode, std::uint32_t bits);
void FreeEngineGlobals();

std::uint32_t enStartEngine(std::uint32_t bits);
std::uint32_t enStopEngine();
std::uint32_t enGetEngineState();
// Engine start and stop move the state: 0 stopped, 1 disk library open, 2 started.
void SetEngineState(std::uint32_t state);
std::uint32_t enInitializeEngine(bool withProgress);

std::uint32_t enGetWorkingDirectory(char* buffer, std::uint32_t size);
std::uint32_t enSetWorkingDirectory(const char* folder);
std::uint32_t enGetDiskList(DI** first);
const char* enGetFileSystemName(std::uint32_t kind);
std::uint32_t enApplyHiddenType(PARTITION_INFO* pi, std::uint8_t* type);
bool enIsLogicalPartition(const PARTITION_INFO* pi);
const char* PiDisplayName(const PARTITION_INFO* pi);
std::uint32_t AlignToCylinder(const PARTITION_INFO* pi, std::uint32_t sectors, int mode);

// Room of a partition: sectors it can move towards the disk start, its size, and sectors it
// can grow or move towards the disk end.
struct MOVE_INFO {
    std::uint32_t before = 0;
    std::uint32_t size = 0;
    std::uint32_t after = 0;
};
// Default limits of a kind that no file system measures: 1 when the kind has none.
std::uint32_t DefaultResizeLimits(const PARTITION_INFO* pi, std::uint32_t* minimum,
                                  std::uint32_t* maximum);
std::uint32_t enGetResizeLimits(PARTITION_INFO* pi, PARTITION_LIMITS** out, std::uint32_t flags);
std::uint32_t enGetMoveInfo(PARTITION_INFO* pi, MOVE_INFO* out);
std::uint32_t enReadPreferences(ENGINE_PREFS* prefs);
