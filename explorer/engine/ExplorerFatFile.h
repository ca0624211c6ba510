#pragma once
// The explorer's file inside a FAT partition: its file system is attached once, by
// InitFileSystem, and detached only when the object goes; its write time is the entry's date.

#include "engine/fs/fat/JtFatFile.h"

namespace explorer {

class JTFAT_FILE final : public ::JTFAT_FILE {
public:
    // A second attach answers 4: there is no nesting.
    std::uint32_t InitFileSystem() override;
    // Opens on the attached file system.
    std::uint32_t Open() override;
    // Nothing: the destructor detaches.
    std::uint32_t UnInitFileSystem() override;
    // Creation and last access are not kept (-1 each), the last write is the entry's date at
    // 00:00:00 local time, the reserved output -1; 4 without the creation output.
    std::uint32_t GetDateTime(std::uint64_t* creation, std::uint64_t* access, std::uint64_t* write,
                              std::uint64_t* change) override;
    // The last-write time becomes the entry's write date and time.
    std::uint32_t SetDateTime(std::uint32_t creationLow, std::uint32_t creationHigh,
                              std::uint32_t accessLow, std::uint32_t accessHigh,
                              std::uint32_t writeLow, std::uint32_t writeHigh,
                              std::uint32_t changeLow, std::uint32_t changeHigh) override;

private:
    // The shared class's open attaches for itself; that is no second attach of a caller's.
    bool opening_ = false;
};

} // namespace explorer
