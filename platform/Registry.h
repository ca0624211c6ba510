#pragma once
// The Win32 registry calls the programs make, over a store of our own: one REGEDIT4 text file
// per hive (HKLM.reg, HKCU.reg) in the folder JT_REGISTRY (default $XDG_CONFIG_HOME/jt/registry).
//
// Key and value names are matched case-blind and keep the case they were created with; values
// keep their type, bytes and order of creation, and so do subkeys. Every change is written
// through at once: under an flock of the hive the file is read again, the one change applied,
// and the result written to a temporary file that is renamed over the hive, so programs
// writing at the same time lose nothing and RegFlushKey has nothing left to do. A hive file
// that cannot be parsed fails every call on that hive with ERROR_BADDB (the reason goes to
// stderr once) and is never written over.
//
// Rights: on the 9x family every program may write both hives; on the NT family with
// admin = no, opening HKLM for writing or changing it gives ERROR_ACCESS_DENIED. A hive file
// without its owner-write bit is read-only to every program (ERROR_ACCESS_DENIED), enforced
// here because tests run as root.
//
// Keys that Windows always has answer built-in defaults when no hive holds them (see
// RegistryDefaults.h): they read and enumerate like stored ones; deleting them deletes nothing.
//
// Names hold no control characters but tab (87 otherwise). Names and text values are in code page
// 1252; the file holds them as UTF-8. One object serves the process (Registry()); a test swaps in a
// double with ScopedRegistry.

#include <cstdint>
#include <string>

namespace platform {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = std::uint32_t;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyEx dispositions.
inline constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

// Errors beyond Win32Error.h that only the registry gives.
inline constexpr std::uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr std::uint32_t ERROR_BADDB = 1009;       // the hive file is damaged
inline constexpr std::uint32_t ERROR_KEY_DELETED = 1018; // the open key was deleted

// Every call returns ERROR_SUCCESS (0) or a Win32 error number; the common ones are
// 2 (key or value not found), 5 (access denied), 6 (not a key handle), 87 (bad parameter),
// 234 (buffer too small), 259 (no more items), 1009 (damaged hive).
class RegistryApi {
public:
    virtual ~RegistryApi() = default;

    // subKey may be null or empty (a new handle of key itself); '\' separates its parts.
    virtual std::uint32_t RegOpenKeyEx(HKEY key, const char* subKey, REGSAM access,
                                       HKEY* result) = 0;
    // Creates the missing keys along subKey; *disposition (may be null) says which it was.
    virtual std::uint32_t RegCreateKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result,
                                         std::uint32_t* disposition) = 0;
    // name null or "" is the key's default value. With data null, *size gets the length;
    // with a buffer too small, *size gets the length and the answer is 234. type, data and
    // size may each be null (size only together with data).
    virtual std::uint32_t RegQueryValueEx(HKEY key, const char* name, std::uint32_t* type,
                                          std::uint8_t* data, std::uint32_t* size) = 0;
    // Stores size bytes as given (text values include their terminating NUL). A value that
    // exists keeps its place in the order.
    virtual std::uint32_t RegSetValueEx(HKEY key, const char* name, std::uint32_t type,
                                        const std::uint8_t* data, std::uint32_t size) = 0;
    virtual std::uint32_t RegDeleteValue(HKEY key, const char* name) = 0;
    // The 9x family deletes the key with everything below it; the NT family refuses a key that
    // has subkeys (5).
    virtual std::uint32_t RegDeleteKey(HKEY key, const char* subKey) = 0;
    // *nameLength: in, the buffer's size in characters; out, the name's length without its NUL.
    virtual std::uint32_t RegEnumKeyEx(HKEY key, std::uint32_t index, char* name,
                                       std::uint32_t* nameLength) = 0;
    // Name as RegEnumKeyEx, type and data as RegQueryValueEx (each may be null).
    virtual std::uint32_t RegEnumValue(HKEY key, std::uint32_t index, char* name,
                                       std::uint32_t* nameLength, std::uint32_t* type,
                                       std::uint8_t* data, std::uint32_t* dataSize) = 0;
    // Counts and longest lengths (names in characters without NUL, data in bytes); each may
    // be null.
    virtual std::uint32_t RegQueryInfoKey(HKEY key, std::uint32_t* subKeys,
                                          std::uint32_t* maxSubKeyLength, std::uint32_t* values,
                                          std::uint32_t* maxValueNameLength,
                                          std::uint32_t* maxValueLength) = 0;
    virtual std::uint32_t RegFlushKey(HKEY key) = 0;
    virtual std::uint32_t RegCloseKey(HKEY key) = 0;
};

// The registry in force: the file-backed one unless a test set another.
RegistryApi& Registry();
// Puts registry in force (null: the file-backed one again) and returns the one it replaces.
// The caller keeps ownership.
RegistryApi* SetRegistry(RegistryApi* registry);
// The file-backed registry, for doubles that pass calls on to it.
RegistryApi& FileRegistry();

// The folder that holds the hive files, as the environment names it now.
std::string RegistryFolder();

class ScopedRegistry {
public:
    explicit ScopedRegistry(RegistryApi& registry) : previous_(SetRegistry(&registry)) {}
    ~ScopedRegistry() { SetRegistry(previous_); }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

private:
    RegistryApi* previous_;
};

} // namespace platform
