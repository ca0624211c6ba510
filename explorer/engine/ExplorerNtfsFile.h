#pragma once
// The explorer's file inside an NTFS partition: its file system is attached once, by
// InitFileSystem, and detached only when the object goes; attributes are the host's bits.

#include "engine/fs/ntfs/JtNtfsFile.h"
#include "explorer/engine/AttachedOnce.h"

namespace explorer {

class JTNTFS_FILE final : public ATTACHED_ONCE<::JTNTFS_FILE> {
public:
    // Read-only, hidden, system, archive and directory; 4 without an attached file system.
    std::uint32_t GetAttributes(std::uint32_t* attributes) override;
    std::uint32_t SetAttributes(std::uint32_t attributes) override;
    // 4 without an attached file system, else as the engine's class.
    std::uint32_t GetDateTime(std::uint64_t* creation, std::uint64_t* access, std::uint64_t* write,
                              std::uint64_t* change) override;
    std::uint32_t SetDateTime(std::uint32_t creationLow, std::uint32_t creationHigh,
                              std::uint32_t accessLow, std::uint32_t accessHigh,
                              std::uint32_t writeLow, std::uint32_t writeHigh,
                              std::uint32_t changeLow, std::uint32_t changeHigh) override;
    std::uint32_t CreateDir() override;
    std::uint32_t RemoveDir() override;
};

} // namespace explorer
