// Files of NTFS partitions in images, through the engine's NTFS file operations. Images are
// read only: the open files are marked so, and nothing is written when they close.

#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsOpenFile.h"
#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "explorer/imageaccess/ImageFsFiles.h"

#include <memory>

namespace {

// The engine's open file keeps a 32-bit position; image files read by a 64-bit one of their
// own, so that files of 4 GiB and more are read whole.
struct NtfsImageFile {
    NTFS_OPEN_FILE* open = nullptr;
    std::uint64_t position = 0;
};

NtfsImageFile* Of(ImageFsFile* file) {
    return reinterpret_cast<NtfsImageFile*>(file);
}

} // namespace

std::uint32_t imgNtfsOpenFile(FILESYSTEM* fs, const char* path, ImageFsFile** file) {
    *file = nullptr;
    auto* ntfs = dynamic_cast<NTFS_FILESYSTEM*>(fs);
    if (ntfs == nullptr)
        return NTFS_NOT_OPEN;
    auto holder = std::make_unique<NtfsImageFile>();
    if (std::uint32_t r = ntfs->OpenFile(path, &holder->open))
        return r;
    holder->open->flags |= NTFS_OPEN_FILE::kReadOnly;
    *file = reinterpret_cast<ImageFsFile*>(holder.release());
    return 0;
}

std::uint32_t imgNtfsReadFile(FILESYSTEM* fs, ImageFsFile* file, void* buffer,
                              std::uint32_t length) {
    auto* ntfs = dynamic_cast<NTFS_FILESYSTEM*>(fs);
    NtfsImageFile* f = Of(file);
    if (ntfs == nullptr || f == nullptr || f->open == nullptr || f->open->data == nullptr ||
        buffer == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::uint64_t size = f->open->data->GetDataSize();
    // A read past the end of the file leaves the rest of the buffer unfilled.
    if (size == ~std::uint64_t{0} || f->position > size || size - f->position < length)
        return kImgShortRead;
    if (length != 0) {
        // A sparse run (722) or a damaged one stops the read with the attribute's code.
        if (std::uint32_t r = f->open->data->Read(f->position, buffer, length))
            return r;
    }
    f->position += length;
    return 0;
}

std::uint64_t imgNtfsFileSize(FILESYSTEM*, ImageFsFile* file) {
    NtfsImageFile* f = Of(file);
    if (f == nullptr || f->open == nullptr || f->open->data == nullptr)
        return 0;
    const std::uint64_t size = f->open->data->GetDataSize();
    return size == ~std::uint64_t{0} ? 0 : size;
}

void imgNtfsCloseFile(FILESYSTEM* fs, ImageFsFile* file) {
    std::unique_ptr<NtfsImageFile> f(Of(file));
    auto* ntfs = dynamic_cast<NTFS_FILESYSTEM*>(fs);
    if (ntfs != nullptr && f != nullptr && f->open != nullptr)
        ntfs->CloseFile(f->open);
}
