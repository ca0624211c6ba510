#pragma once
// The host file layer: plain functions over the platform's Win32 file, folder and volume calls,
// and the path canonicaliser on which extender dispatch rests. Paths are 8-bit Windows paths
// in the ANSI code page. Only the default extender calls these.

#include "platform/Win32Types.h"

#include <cstdint>

using HOSTFILE = void*; // null: no handle
using HOSTFIND = void*; // null: no search

// Drive type codes (bit 0 removable media, bit 1 remote, bit 2 read-only media, bit 4 floppy).
enum : std::uint32_t {
    OS_DRIVE_FIXED = 0,
    OS_DRIVE_REMOVABLE = 1,
    OS_DRIVE_REMOTE = 2,
    OS_DRIVE_CDROM = 13,
    OS_DRIVE_FLOPPY = 17,
};

bool osCanonicalizePath(const char* source, char* out, std::uint32_t outLength);

HOSTFILE osOpenReadWrite(const char* path);
HOSTFILE osOpenReadOnly(const char* path);
HOSTFILE osCreateNew(const char* path);
bool osClose(HOSTFILE file);
std::uint64_t osTell(HOSTFILE file);
// Moves to the 64-bit position from the file start. True when it moved; on failure *error (when
// given) holds the Win32 error code. Success and failure never share a value.
bool osSeek(HOSTFILE file, std::uint32_t low, std::uint32_t high, std::uint32_t* error = nullptr);
std::uint64_t osGetSize(HOSTFILE file);
bool osSetSize(HOSTFILE file, std::uint32_t low, std::uint32_t high);
bool osRead(HOSTFILE file, void* buffer, std::uint32_t count, std::uint32_t* done);
bool osWrite(HOSTFILE file, const void* buffer, std::uint32_t count, std::uint32_t* done);
FILETIME osGetFileTime(HOSTFILE file);
bool osSetFileTime(HOSTFILE file, FILETIME time);
// As osSetAttributes, on the file a handle holds open for writing.
bool osSetHandleAttributes(HOSTFILE file, std::uint32_t attributes);

bool osGetAttributes(const char* path, std::uint32_t* attributes);
bool osSetAttributes(const char* path, std::uint32_t attributes);
bool osPathExists(const char* path);
bool osGetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                   std::uint32_t* attributes, FILETIME* time, std::uint64_t* size);
bool osRename(const char* oldPath, const char* newPath);
// The file takes the place of target (which may exist) in one step.
bool osReplace(const char* source, const char* target);
bool osDelete(const char* path);

HOSTFIND osFindFirst(const char* folder, char* name, std::uint32_t nameLength,
                     std::uint32_t* attributes, FILETIME* time, std::uint64_t* size);
bool osFindNext(HOSTFIND find, char* name, std::uint32_t nameLength, std::uint32_t* attributes,
                FILETIME* time, std::uint64_t* size);
bool osFindClose(HOSTFIND find);

FILETIME osMakeFileTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second, unsigned millisecond);
bool osMakeDirectory(const char* path);
bool osRemoveDirectory(const char* path);
bool osGetFullPath(const char* path, char* buffer, std::uint32_t length);

bool osDriveExists(char letter);
bool osGetVolumeLabel(char letter, char* buffer, std::uint32_t length);
bool osSetVolumeLabel(char letter, const char* label);
bool osGetNetworkName(char letter, char* buffer, std::uint32_t length);
bool osGetFreeSpace(const char* root, std::uint64_t* total, std::uint64_t* free);
bool osGetDriveType(char letter, std::uint32_t* type);
void osFlushDrive(char letter);

// Console control handler (event 0 Ctrl+C, 1 Ctrl+Break): sets the break flag.
bool osConsoleBreakHandler(std::uint32_t event);
// The process-wide break flag: 0 at start, 1 once a break arrived; never cleared here.
extern volatile int osBreakFlag;
