#include "mountsh/Volume.h"

#include "platform/Win32Error.h"

namespace mountsh {

FileVolume::~FileVolume() {
    if (file_)
        osClose(file_);
}

bool FileVolume::Open(const char* path) {
    file_ = osOpenReadWrite(path);
    readOnly_ = false;
    if (!file_) {
        file_ = osOpenReadOnly(path);
        readOnly_ = file_ != nullptr;
    }
    if (!file_)
        return false;
    sectors_ = osGetSize(file_) / kSectorSize;
    return true;
}

bool FileVolume::SeekTo(std::uint32_t first, std::uint32_t count) {
    if (!file_ || count > 0xFFFF || std::uint64_t{first} + count > sectors_)
        return false;
    std::uint64_t offset = std::uint64_t{first} * kSectorSize;
    return osSeek(file_, static_cast<std::uint32_t>(offset),
                  static_cast<std::uint32_t>(offset >> 32));
}

int FileVolume::ReadSectors(std::uint32_t first, std::uint32_t count, void* buffer) {
    if (!SeekTo(first, count))
        return -1;
    std::uint32_t bytes = count * kSectorSize, done = 0;
    if (!osRead(file_, buffer, bytes, &done) || done != bytes)
        return -1;
    return 0;
}

int FileVolume::WriteSectors(std::uint32_t first, std::uint32_t count, const void* buffer) {
    if (readOnly_) {
        platform::SetLastError(platform::ERROR_WRITE_PROTECT);
        return -1;
    }
    if (!SeekTo(first, count))
        return -1;
    std::uint32_t bytes = count * kSectorSize, done = 0;
    if (!osWrite(file_, buffer, bytes, &done) || done != bytes)
        return -1;
    return 0;
}

std::uint32_t FileVolume::SectorCount() {
    return sectors_ > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(sectors_);
}

} // namespace mountsh
