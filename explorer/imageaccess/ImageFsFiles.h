#pragma once
// The file operations that image access asks of the NTFS and ext2 file systems: open by path,
// read from the position, the 64-bit size (NTFS: the data attribute's) and close. Units are
// bytes; the open file belongs to the file system until it is closed.

#include <cstdint>

class FILESYSTEM;

struct ImageFsFile;

// 0 and the open file, 505 for a folder, or the file system's code. Reads go by a 64-bit
// position over the whole data size; one that passes the end of the file gives 1811, one that
// meets a sparse run 722.
std::uint32_t imgNtfsOpenFile(FILESYSTEM* fs, const char* path, ImageFsFile** file);
std::uint32_t imgNtfsReadFile(FILESYSTEM* fs, ImageFsFile* file, void* buffer,
                              std::uint32_t length);
std::uint64_t imgNtfsFileSize(FILESYSTEM* fs, ImageFsFile* file);
void imgNtfsCloseFile(FILESYSTEM* fs, ImageFsFile* file);

// ext2 through libext2fs: 725 when the file system is not open, else its translated code.
std::uint32_t imgExt2OpenFile(FILESYSTEM* fs, const char* path, ImageFsFile** file);
std::uint32_t imgExt2ReadFile(FILESYSTEM* fs, ImageFsFile* file, void* buffer,
                              std::uint32_t length);
std::uint64_t imgExt2FileSize(FILESYSTEM* fs, ImageFsFile* file);
// A close error is returned and the file is then kept.
std::uint32_t imgExt2CloseFile(FILESYSTEM* fs, ImageFsFile** file);
