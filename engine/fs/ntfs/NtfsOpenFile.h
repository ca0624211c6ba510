#pragma once
// One open file of an NTFS volume: its record, its unnamed data attribute and a position.

#include <cstdint>

class NTFS_FRS;
class NTFS_ATTR;

struct NTFS_OPEN_FILE {
    static constexpr std::uint32_t kReadOnly = 0x1, kWritten = 0x2, kSeveralStreams = 0x4,
                                   kSizeSet = 0x8, kTrim = 0x10;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTR* data = nullptr;
    std::uint32_t position = 0;
    std::uint32_t flags = 0;
};
