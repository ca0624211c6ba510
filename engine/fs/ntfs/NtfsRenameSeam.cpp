// Renaming, moving, and changing attributes and times of NTFS files are not built yet: each
// answers "not available" and changes nothing.
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/support/DbgPrint.h"

// Gives six volume operations a body that logs one line and returns NTFS_NOT_AVAILABLE. The
// arguments are not looked at, except that GetShortName empties its output first. RenamePath does
// not go through RenameFile, so one request gives one log line.
std::uint32_t NTFS_FILESYSTEM::RenamePath(const char*, const char*, const char*) {
    DbgPrint("NTFS_FILESYSTEM::RenamePath: renaming not available\n");
    return NTFS_NOT_AVAILABLE;
}

std::uint32_t NTFS_FILESYSTEM::RenameFile(const char16_t*, const char16_t*, const char16_t*) {
    DbgPrint("NTFS_FILESYSTEM::RenameFile: renaming not available\n");
    return NTFS_NOT_AVAILABLE;
}

std::uint32_t NTFS_FILESYSTEM::MoveFileFrs(std::uint32_t, std::uint32_t) {
    DbgPrint("NTFS_FILESYSTEM::MoveFileFrs: moving not available\n");
    return NTFS_NOT_AVAILABLE;
}

// Returns an error rather than 0, so a caller cannot take the attributes as changed.
std::uint32_t NTFS_FILESYSTEM::SetAttributes(std::uint32_t, std::uint32_t, std::uint32_t) {
    DbgPrint("NTFS_FILESYSTEM::SetAttributes: attribute changes not available\n");
    return NTFS_NOT_AVAILABLE;
}

std::uint32_t NTFS_FILESYSTEM::SetDateTime(std::uint32_t, std::uint32_t, std::uint32_t,
                                           std::uint32_t, std::uint32_t, std::uint32_t,
                                           std::uint32_t, std::uint32_t, std::uint32_t,
                                           std::uint32_t) {
    DbgPrint("NTFS_FILESYSTEM::SetDateTime: time changes not available\n");
    return NTFS_NOT_AVAILABLE;
}

// The output becomes an empty string before the refusal, so a caller that prints it reads a
// terminated text. A null output is accepted; any other must have room for one character.
std::uint32_t NTFS_FILESYSTEM::GetShortName(const char*, std::uint32_t, char* out) {
    if (out != nullptr)
        *out = 0;
    DbgPrint("NTFS_FILESYSTEM::GetShortName: short names by path not available\n");
    return NTFS_NOT_AVAILABLE;
}
