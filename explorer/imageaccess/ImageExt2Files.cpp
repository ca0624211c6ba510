// Files of ext2 partitions through libext2fs: the engine's ext2 class opens them, and the
// explorer reads and closes them with the library's own file calls.

#include "engine/fs/ext2/Ext2FileSystem.h"
#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "explorer/imageaccess/ImageFsFiles.h"

namespace {

ext2_file_t* Holder(ImageFsFile* file) {
    return reinterpret_cast<ext2_file_t*>(file);
}

} // namespace

std::uint32_t imgExt2OpenFile(FILESYSTEM* fs, const char* path, ImageFsFile** file) {
    *file = nullptr;
    if (fs == nullptr)
        return kExt2NotOpen;
    ext2_file_t* holder = nullptr;
    if (std::uint32_t r = static_cast<EXT2_FILESYSTEM*>(fs)->OpenFile(path, &holder))
        return r;
    *file = reinterpret_cast<ImageFsFile*>(holder);
    return 0;
}

std::uint32_t imgExt2ReadFile(FILESYSTEM*, ImageFsFile* file, void* buffer, std::uint32_t length) {
    if (file == nullptr || buffer == nullptr)
        return 0;
    unsigned int got = 0;
    if (errcode_t r = ext2fs_file_read(*Holder(file), buffer, length, &got))
        return ext2err2jterr(r);
    // A read past the end of the file leaves the rest of the buffer unfilled.
    return got == length ? 0 : kImgShortRead;
}

std::uint64_t imgExt2FileSize(FILESYSTEM*, ImageFsFile* file) {
    __u64 size = 0;
    if (file == nullptr || ext2fs_file_get_lsize(*Holder(file), &size) != 0)
        return 0;
    return size;
}

std::uint32_t imgExt2CloseFile(FILESYSTEM*, ImageFsFile** file) {
    if (*file == nullptr)
        return 0;
    ext2_file_t* holder = Holder(*file);
    if (errcode_t r = ext2fs_file_close(*holder))
        return ext2err2jterr(r);
    delete holder;
    *file = nullptr;
    return 0;
}
