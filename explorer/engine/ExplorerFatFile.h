#pragma once
// The explorer's file inside a FAT partition: its file system is attached once, by
// InitFileSystem, and detached only when the object goes; its write time is the entry's date.

#include "engine/fs/fat/JtFatFile.h"
#include "explorer/engine/AttachedOnce.h"

namespace explorer {

class JTFAT_FILE final : public ATTACHED_ONCE<::JTFAT_FILE> {
public:
    // Creation and last access are not kept (-1 each), the last write is the entry's date at
    // 00:00:00 local time, the reserved output -1; 4 without the creation output.
    std::uint32_t GetDateTime(std::uint64_t* creation, std::uint64_t* access, std::uint64_t* write,
                              std::uint64_t* change) override;
    // The last-write time becomes the entry's write date and time.
    std::uint32_t SetDateTime(std::uint32_t creationLow, std::uint32_t creationHigh,
                              std::uint32_t accessLow, std::uint32_t accessHigh,
                              std::uint32_t writeLow, std::uint32_t writeHigh,
                              std::uint32_t changeLow, std::uint32_t changeHigh) override;
};

} // namespace explorer
