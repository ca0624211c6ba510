#pragma once
// The facts about one file found with FindFirstFile (path, attributes, size, times) and two
// checksums of its contents that can be taken in several calls: a sum of little-endian 32-bit
// words, and a CRC-32 of every fourth byte. Positions and seeks are 64-bit, so a file past
// 4 GiB resumes at the right place. The checksums poll a cancel flag and raise a progress
// counter that another thread may read.

#include "platform/HostFs.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

namespace scheduler {

class CFileRecord {
public:
    void SetFromFindData(const platform::WIN32_FIND_DATAA& data, const std::string& folder,
                         std::uint32_t tag);
    // Unchanged when nothing is found.
    void Load(const std::string& path, std::uint32_t tag);

    std::string GetDrive() const;
    std::string GetDirectory() const;
    std::string GetBaseName() const;
    std::string GetExtension() const;
    std::string GetFolder() const { return GetDrive() + GetDirectory(); }

    // limit 0 or past the size: the whole file; else the limit rounded up to 4 bytes.
    std::uint32_t WordSum(std::uint64_t limit, bool restart, const std::atomic<bool>* cancel,
                          std::atomic<std::uint64_t>* progress);
    // Complemented once the whole file has been read; an empty file gives 0xFFFFFFFF.
    std::uint32_t SampledCrc(std::uint64_t limit, bool restart, const std::atomic<bool>* cancel,
                             std::atomic<std::uint64_t>* progress);

    std::uint32_t tag = 0;
    std::string path;
    std::uint32_t attributes = 0xFFFFFFFFu;
    std::uint64_t size = 0;
    std::time_t created = 0, accessed = 0, written = 0;
    std::uint32_t wordSum = 0;
    std::uint32_t sampledCrc = 0xFFFFFFFFu;
    std::uint64_t crcPosition = 0;
    std::uint64_t sumPosition = 0;

private:
    std::uint64_t Target(std::uint64_t limit) const;
    // Reads from *position towards target in blocks, handing each to consume.
    template <class Consume>
    void ReadBlocks(std::uint64_t target, std::uint64_t* position, const std::atomic<bool>* cancel,
                    Consume consume);
};

} // namespace scheduler
