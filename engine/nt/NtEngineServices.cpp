// NtEngineServices.cpp --- the NT additions to engine start and stop, and the checks the NT
// gate makes.

#include "engine/nt/NtEngineServices.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskVariant.h"
#include "engine/files/FileBase.h"
#include "engine/nt/NtDiskRegistry.h"
#include "engine/services/EngineLog.h"
#include "platform/MachineProfile.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Does the registry, service manager and file attribute work around engine start and stop.
// dlEngineStarted takes the service database lock on systems flagged OS_NT5 and then checks
// BootExecute; dlEngineStopping gives the lock back before it rebuilds the disk information in the
// registry. The lock lives in two file-wide handles, so a start and its stop must run in the same
// process. The attribute functions share one open, operate, close path, which dlDebugLogClosing
// uses to clear bits on the log file.
constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// g_lock alone decides whether the database counts as held; g_manager can be set without it when
// the manager opened but the lock was refused.
platform::SC_HANDLE g_manager = nullptr;
platform::SC_LOCK g_lock = nullptr;

bool IsNt5() {
    return (GetOsVersionFlags() & OS_NT5) != 0;
}

// The value read whole: 0 or the registry's error.
std::uint32_t ReadBootExecute(platform::HKEY key, std::vector<std::uint8_t>* value) {
    // The first query passes no buffer and fetches only the size; the second fills a vector of
    // that size, which is then set to the length the registry reports. Errors are logged here, so
    // callers only map them.
    std::uint32_t size = 0;
    std::uint32_t r =
        platform::Registry().RegQueryValueEx(key, "BootExecute", nullptr, nullptr, &size);
    if (r == 0) {
        value->assign(size, 0);
        r = platform::Registry().RegQueryValueEx(key, "BootExecute", nullptr, value->data(), &size);
        value->resize(size);
    }
    if (r != 0)
        EnLog(2, "ntCheckBootExecuteKey: Error %lu reading BootExecute key in registry.\n",
              static_cast<unsigned long>(r));
    return r;
}

// Each string up to the empty one that ends the list, or to the value's end without it.
void LogStrings(const std::vector<std::uint8_t>& value) {
    // For the bytes "a", 0, "b", 0, 0 this logs a, then b, and stops at the empty string.
    std::size_t at = 0;
    while (at < value.size() && value[at] != 0) {
        std::size_t end = at;
        while (end < value.size() && value[end] != 0)
            ++end;
        EnLog(2, "\n%s",
              std::string(value.begin() + static_cast<std::ptrdiff_t>(at),
                          value.begin() + static_cast<std::ptrdiff_t>(end))
                  .c_str());
        at = end + 1;
    }
    EnLog(2, "\n");
}

// Owns one open handle to the Session Manager key; copying is deleted because two owners would
// close the same handle.
class Key {
public:
    Key() = default;
    ~Key() { Close(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Overwrites key_ without releasing it, so Close must come before a second Open.
    bool Open() {
        return platform::Registry().RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kSessionManager,
                                                 platform::KEY_ALL_ACCESS, &key_) == 0;
    }
    void Close() {
        if (key_)
            platform::Registry().RegCloseKey(key_);
        key_ = nullptr;
    }
    platform::HKEY Get() const { return key_; }

private:
    platform::HKEY key_ = nullptr;
};

} // namespace

bool ntIsAdministrator() {
    return platform::IsAdmin();
}

void ntLockServiceDatabase() {
    if (g_lock)
        return;
    platform::ServiceManagerApi& scm = platform::ServiceManager();
    // A manager handle left from an earlier try is used again instead of opening another.
    if (!g_manager)
        g_manager = scm.OpenSCManager(nullptr, nullptr, platform::SC_MANAGER_ALL_ACCESS);
    if (g_manager)
        g_lock = scm.LockServiceDatabase(g_manager);
}

void ntUnlockServiceDatabase() {
    if (!g_lock)
        return;
    platform::ServiceManagerApi& scm = platform::ServiceManager();
    // The lock goes before the manager handle it was obtained through. Clearing both lets a later
    // ntLockServiceDatabase start afresh.
    scm.UnlockServiceDatabase(g_lock);
    scm.CloseServiceHandle(g_manager);
    g_lock = nullptr;
    g_manager = nullptr;
}

bool ntServiceDatabaseLocked() {
    return g_lock != nullptr;
}

std::uint32_t ntCheckBootExecuteKey() {
    Key key;
    // A key that does not open counts as nothing to repair: the result is 0 and no line is logged.
    if (!key.Open())
        return 0;
    std::vector<std::uint8_t> value;
    if (std::uint32_t r = ReadBootExecute(key.Get(), &value))
        return MapOsError(r);
    EnLog(2, "\n\nBootExecute key at start:\r\n---------------------");
    LogStrings(value);
    // Only the first string is searched, so an "autocheck" entry that already stands in a string
    // of its own is left alone.
    std::size_t firstEnd = 0;
    while (firstEnd < value.size() && value[firstEnd] != 0)
        ++firstEnd;
    const std::string first(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(firstEnd));
    const std::size_t star = first.find("*autocheck");
    if (star == std::string::npos)
        return 0;
    EnLog(2, "\nntCheckBootExecuteKey error: Bad BootExecute key in registry.\n");
    // Sized from the value: split after the '*', the three added bytes zero.
    std::vector<std::uint8_t> repaired(value.size() + 3, 0);
    // For "autocheck autochk *autocheck x" with two closing zeros (32 bytes) star is 18: bytes 0
    // to 18 are copied, byte 19 stays zero as the new terminator, and the other 13 bytes follow
    // from 20. The result has 35 bytes, the last two being the remaining added zeros.
    std::memcpy(repaired.data(), value.data(), star + 1);
    std::memcpy(repaired.data() + star + 2, value.data() + star + 1, value.size() - star - 1);
    std::uint32_t r = platform::Registry().RegSetValueEx(
        key.Get(), "BootExecute", platform::REG_MULTI_SZ, repaired.data(),
        static_cast<std::uint32_t>(repaired.size()));
    if (r != 0) {
        EnLog(2, "ntCheckBootExecuteKey: Error %lu writing clean BootExecute key in registry.\n",
              static_cast<unsigned long>(r));
        return MapOsError(r);
    }
    // Closed and opened again so that the log shows what the registry now holds, not the buffer
    // just written.
    key.Close();
    if (!key.Open())
        return 0;
    if (std::uint32_t r2 = ReadBootExecute(key.Get(), &value))
        return MapOsError(r2);
    EnLog(2, "\n\nBootExecute after fix up:\r\n---------------------");
    LogStrings(value);
    return 0;
}

std::uint32_t WinSockErrorCode(std::uint32_t error) {
    // The {0, 0} row lets success pass through as 0 instead of falling to 299; 10060, for example,
    // gives 217.
    static const std::uint32_t table[][2] = {{0, 0},       {997, 230},   {10014, 208}, {10035, 219},
                                             {10038, 213}, {10040, 214}, {10042, 211}, {10043, 207},
                                             {10044, 226}, {10045, 209}, {10048, 210}, {10050, 227},
                                             {10051, 228}, {10052, 229}, {10053, 215}, {10054, 221},
                                             {10057, 212}, {10060, 217}, {10061, 218}};
    for (const auto& row : table)
        if (row[0] == error)
            return row[1];
    return 299;
}

std::uint32_t WinSockShutdown() {
    // The layer is never started in this build: no sockets, no library to release.
    return 0;
}

namespace {

// Opens the path, runs op on the file and closes it even when op fails. A failed open returns at
// once, without op or a close.
template <typename Op>
std::uint32_t WithFile(const char* path, PARTITION_INFO* pi, std::uint32_t flags, Op op) {
    if (path == nullptr)
        return 4;
    // InitFileAccess takes a writable path, so it gets a private copy and the caller's string
    // stays untouched.
    std::string work(path);
    FILE_BASE* file = nullptr;
    int usedHost = 0;
    std::uint32_t r =
        InitFileAccess(&file, work.data(), (flags & 0x100) ? 257 : 1, pi, nullptr, 0, &usedHost);
    if (r != 0)
        return r;
    r = op(file);
    const std::uint32_t closed = jtFileFree(file);
    // The failure of op hides one from the close; the close's code shows only when op succeeded.
    return r != 0 ? r : closed;
}

} // namespace

std::uint32_t jtFileGetAttributes(const char* path, std::uint32_t* attributes, PARTITION_INFO* pi,
                                  std::uint32_t flags) {
    if (attributes == nullptr)
        return 4;
    return WithFile(path, pi, flags,
                    [attributes](FILE_BASE* f) { return f->GetAttributes(attributes); });
}

std::uint32_t jtFileSetAttributes(const char* path, std::uint32_t attributes, PARTITION_INFO* pi,
                                  std::uint32_t flags) {
    return WithFile(path, pi, flags,
                    [attributes](FILE_BASE* f) { return f->SetAttributes(attributes); });
}

// ---- The disk layer's part of engine start and stop.

std::uint32_t dlEngineStarted() {
    // A lock that could not be taken does not fail the start; the result comes from the
    // BootExecute check alone.
    if (IsNt5())
        ntLockServiceDatabase();
    return ntCheckBootExecuteKey();
}

void dlEngineStopping(std::uint32_t remoteResult) {
    const std::uint32_t sockets = WinSockShutdown();
    const std::uint32_t shown = remoteResult != 0 ? remoteResult : sockets;
    if (shown != 0 && remoteResult == 0)
        EnLog(2, "enStopEngine: error %d clearing remote disks\n", static_cast<int>(shown));
    if (IsNt5())
        ntUnlockServiceDatabase();
    // Runs whatever happened before it, and a failure is only logged because the function has no
    // result.
    if (std::uint32_t r = ntDiskInfoRebuild(true))
        EnLog(2, "enStopEngine: error %d writing HKLM\\SYSTEM\\DISK\n", static_cast<int>(r));
}

void dlDebugLogClosing(const char* path) {
    std::uint32_t attributes = 0;
    if (jtFileGetAttributes(path, &attributes, nullptr, 0) != 0)
        return;
    // Clears the low three attribute bits and keeps the others, so 0x27 becomes 0x20; with none of
    // the three set, nothing is written.
    if (attributes & 0x7)
        jtFileSetAttributes(path, attributes & ~0x7u, nullptr, 0);
}
