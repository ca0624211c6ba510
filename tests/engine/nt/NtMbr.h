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

// CHS of a sector on a 255-head, 63-sector disk, as sfdisk writes it.
inline void Chs(std::uint8_t* p, std::uint32_t sector) {
    std::uint32_t c = sector / (255 * 63), h = sector / 63 % 255, s = sector % 63 + 1;
    if (c > 1023) {
        c = 1023;
        h = 254;
        s = 63;
    }
    p[0] = static_cast<std::uint8_t>(h);
    p[1] = static_cast<std::uint8_t>(s | (c >> 8) << 6);
    p[2] = static_cast<std::uint8_t>(c);
}

inline std::vector<std::uint8_t> Mbr(const std::vector<Entry>& entries,
                                     std::uint32_t signature = 0x1234ABCD) {
    std::vector<std::uint8_t> s(512, 0);
    std::memcpy(s.data() + 440, &signature, 4);
    for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
        std::uint8_t* e = s.data() + 446 + 16 * i;
        e[0] = i == 0 ? 0x80 : 0;
        Chs(e + 1, entries[i].start);
        e[4] = entries[i].type;
        Chs(e + 5, entries[i].start + entries[i].length - 1);
        std::memcpy(e + 8, &entries[i].start, 4);
        std::memcpy(e + 12, &entries[i].length, 4);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

} // namespace nttest
