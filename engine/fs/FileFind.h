#pragma once
// The search for files by a name pattern over the folder tree of one file system, depth-first
// with an explicit stack of pending folders, and the check for the Windows NT system files of a
// partition that is built on it.

#include <cstdint>

struct PARTITION_INFO;
class DIRLIST;
class FAT_FILESYSTEM;
class FILESYSTEM;

inline constexpr std::uint32_t FF_SEARCH_STANDARD = 0x1;
inline constexpr std::uint32_t FF_SUBDIRECTORIES = 0x2;
inline constexpr std::uint32_t FF_REPORT_DIRECTORIES = 0x4;

inline constexpr std::uint32_t FF_MAX_PENDING = 10000;
inline constexpr std::uint32_t FF_MAX_PATH = 499;
inline constexpr std::uint32_t FF_MAX_PATTERN = 15;

// pattern: "\FOLDER\NAME*.EXT". FAT and FAT32 partitions are listed through `fat`, others
// through `fs`. Matching paths are added to `list` (may be null). 0 when something matched or a
// list was given; 2 when nothing matched and there is no list; 503 for a path that does not
// begin with '\'; 3 without memory; a listing's code as it comes.
std::uint32_t FileFind(PARTITION_INFO* pi, FAT_FILESYSTEM* fat, FILESYSTEM* fs, std::uint32_t flags,
                       const char* pattern, DIRLIST* list);
// 0 when ntoskrnl.exe and the registry hives are all present under the Windows folder.
std::uint32_t CheckNtSystemFiles(PARTITION_INFO* pi, FAT_FILESYSTEM* fat, FILESYSTEM* fs,
                                 const char* windowsFolder);
