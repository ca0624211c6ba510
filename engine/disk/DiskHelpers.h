#pragma once
// Small functions of the disk library that every variant shares: error mapping, sector to CHS,
// the program's folder, DOS dates and times, the running system's version flags and new volume
// serial numbers.

#include "engine/services/FileTimes.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct DI;
struct PARTITION_INFO;

// BIOS status word (status in the high byte) -> result code.
std::uint32_t int13err2jterr(std::uint32_t status);
// Win32 error -> result code.
std::uint32_t MapOsError(std::uint32_t error);

struct CHS {
    std::uint32_t cylinder;
    std::uint32_t head;
    std::uint32_t sector;
};
void LbaToChs(std::uint32_t lba, const DI* di, std::uint32_t* cylinder, std::uint32_t* head,
              std::uint32_t* sector);
void LbaToChs(std::uint32_t lba, const DI* di, CHS* chs);

// The running program's folder with its trailing '\' (empty when unknown).
void jtGetLaunchPath(char* buffer, std::size_t size);
void TrimTrailingBlanks(char* text);
bool jtIsSupportedFsKind(const PARTITION_INFO* pi);

std::uint32_t GetDosDate(JT_DATE* date);
std::uint32_t GetDosTime(JT_TIME* time);
std::uint32_t TimeToDosDate(std::uint32_t seconds, JT_DATE* date);
std::uint32_t TimeToDosTime(std::uint32_t seconds, JT_TIME* time);

// What GetVersionExA says of the running system (from the machine profile).
struct OS_VERSION {
    std::uint32_t major = 4;
    std::uint32_t minor = 10;
    std::uint32_t build = 2222;
    std::uint32_t platform = 1; // 1 Windows 9x, 2 NT
    std::string servicePack;    // e.g. " B" for the second release of Windows 95
    std::uint32_t dosMajor = 7; // the DOS version when neither platform applies
    std::uint32_t dosMinor = 10;
};
inline constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;
OS_VERSION QueryOsVersion();

enum : std::uint32_t {
    OS_DOS_30 = 0x1,
    OS_DOS_33 = 0x2,
    OS_DOS_4 = 0x4,
    OS_DOS_5 = 0x8,
    OS_DOS_OTHER = 0x10,
    OS_DOS_7 = 0x20,
    OS_DOS_71 = 0x40,
    OS_WIN95 = 0x100,
    OS_WIN95_OSR2 = 0x200,
    OS_WIN98 = 0x400,
    OS_WINME = 0x800,
    OS_NT3 = 0x10000,
    OS_NT4 = 0x20000,
    OS_NT5 = 0x40000,
    OS_NT_FAMILY = 0xFF0000,
};
std::uint32_t GetOsVersionFlags();
std::uint32_t OsVersionFlagsOf(const OS_VERSION& version);

std::uint32_t DosDateTimeToSeconds(std::uint16_t date, std::uint16_t time);
std::uint32_t CurrentTimeSeconds();
std::uint32_t NewVolumeSerial();

void EngineAssert(bool condition, const char* text, const char* file, int line);
