#pragma once
// Hand-made master boot records for the disk double (an sfdisk image is used where the bytes
// of the volumes matter).

#include <cstdint>
#include <cstring>
#include <vector>

namespace nttest {

struct Entry {
    std::uint8_t type;
    std::uint32_t start;
    std::uint32_t length;
};

inline std::vector<std::uint8_t> Mbr(const std::vector<Entry>& entries,
                                     std::uint32_t signature = 0x1234ABCD) {
    std::vector<std::uint8_t> s(512, 0);
    std::memcpy(s.data() + 440, &signature, 4);
    for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
        std::uint8_t* e = s.data() + 446 + 16 * i;
        e[0] = i == 0 ? 0x80 : 0;
        // CHS fields as large disks have them: the LBA fields count.
        e[1] = 0xFE;
        e[2] = 0xFF;
        e[3] = 0xFF;
        e[4] = entries[i].type;
        e[5] = 0xFE;
        e[6] = 0xFF;
        e[7] = 0xFF;
        std::memcpy(e + 8, &entries[i].start, 4);
        std::memcpy(e + 12, &entries[i].length, 4);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

} // namespace nttest
