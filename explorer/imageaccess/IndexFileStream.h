#pragma once
// The explorer index file (".jtx" beside an older-format image) as a byte stream over the host
// file calls: opened for reading, for update with other writers denied, or created.

#include "platform/HostFs.h"

#include <cstdint>

class IndexFileStream {
public:
    enum class Mode { Read, Update, Create };
    IndexFileStream() = default;
    ~IndexFileStream();
    IndexFileStream(const IndexFileStream&) = delete;
    IndexFileStream& operator=(const IndexFileStream&) = delete;

    bool Open(const char* path, Mode mode);
    bool IsOpen() const { return handle_ != nullptr; }
    // False when fewer than `length` bytes were read.
    bool Read(void* buffer, std::uint32_t length);
    // False when fewer than `length` bytes were written.
    bool Write(const void* buffer, std::uint32_t length);
    bool Seek(std::uint64_t position);
    bool SeekEnd(std::uint64_t* position);
    std::uint64_t Size();

private:
    platform::HANDLE handle_ = nullptr;
};

// Layout of the file.
inline constexpr std::uint32_t kIndexMagic = 0x12263355;
inline constexpr std::uint32_t kIndexSectionMagic = 0x14378310;
inline constexpr std::uint16_t kIndexVersion = 2;
inline constexpr std::uint32_t kIndexHeaderSize = 16;
inline constexpr std::uint32_t kIndexSectionHeaderSize = 20;
inline constexpr std::uint32_t kIndexNoSection = 0xFFFFFFFFu;
