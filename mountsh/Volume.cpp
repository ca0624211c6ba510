#include "mountsh/Volume.h"

namespace mountsh {

FileVolume::~FileVolume() {
    if (file_)
        osClose(file_);
}

bool FileVolume::Open(const char* path) {
    file_ = osOpenReadWrite(path);
    return file_ != nullptr;
}

bool FileVolume::SeekTo(std::uint32_t first, std::uint32_t count) {
    if (!file_ || count > 0xFFFF || first >= kSectorLimit)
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
    if (!SeekTo(first, count))
        return -1;
    std::uint32_t bytes = count * kSectorSize, done = 0;
    if (!osWrite(file_, buffer, bytes, &done) || done != bytes)
        return -1;
    return 0;
}

std::uint32_t FileVolume::SectorCount() {
    if (!file_)
        return 0;
    std::uint64_t sectors = osGetSize(file_) / kSectorSize;
    return sectors > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(sectors);
}

} // namespace mountsh
