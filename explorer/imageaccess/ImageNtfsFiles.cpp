// Files of NTFS partitions in images, through the engine's NTFS file operations. Images are
// read only: the open files are marked so, and nothing is written when they close.

#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsOpenFile.h"
#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "explorer/imageaccess/ImageFsFiles.h"

namespace {

NTFS_OPEN_FILE* Open(ImageFsFile* file) {
    return reinterpret_cast<NTFS_OPEN_FILE*>(file);
}

} // namespace

std::uint32_t imgNtfsOpenFile(FILESYSTEM* fs, const char* path, ImageFsFile** file) {
    *file = nullptr;
    auto* ntfs = dynamic_cast<NTFS_FILESYSTEM*>(fs);
    if (ntfs == nullptr)
        return NTFS_NOT_OPEN;
    NTFS_OPEN_FILE* open = nullptr;
    if (std::uint32_t r = ntfs->OpenFile(path, &open))
        return r;
    open->flags |= NTFS_OPEN_FILE::kReadOnly;
    *file = reinterpret_cast<ImageFsFile*>(open);
    return 0;
}

std::uint32_t imgNtfsReadFile(FILESYSTEM* fs, ImageFsFile* file, void* buffer,
                              std::uint32_t length) {
    auto* ntfs = dynamic_cast<NTFS_FILESYSTEM*>(fs);
    NTFS_OPEN_FILE* open = Open(file);
    if (ntfs == nullptr || open == nullptr || buffer == nullptr)
        return NTFS_BAD_ARGUMENT;
    // Open files keep a 32-bit position: what lies past 4 GiB - 1 cannot be reached.
    if (std::uint64_t{open->position} + length > 0xFFFFFFFFull)
        return kImgShortRead;
    std::uint32_t done = 0;
    if (std::uint32_t r = ntfs->ReadFile(open, buffer, length, &done))
        return r;
    // A read past the end of the file leaves the rest of the buffer unfilled.
    return done == length ? 0 : kImgShortRead;
}

std::uint64_t imgNtfsFileSize(FILESYSTEM*, ImageFsFile* file) {
    NTFS_OPEN_FILE* open = Open(file);
    if (open == nullptr || open->data == nullptr)
        return 0;
    const std::uint64_t size = open->data->GetDataSize();
    return size == ~std::uint64_t{0} ? 0 : size;
}

void imgNtfsCloseFile(FILESYSTEM* fs, ImageFsFile* file) {
    auto* ntfs = dynamic_cast<NTFS_FILESYSTEM*>(fs);
    if (ntfs != nullptr && file != nullptr)
        ntfs->CloseFile(Open(file));
}
