#include "imagestore/Crc32.h"

#include <array>

namespace imagestore {
namespace {

// Eight tables so that the loop takes eight bytes per step; table 0 is the classic one.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeTables() {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr auto kTables = MakeTables();

} // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = ~crc;
    while (length >= 8) {
        std::uint32_t lo = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
            kTables[0][p[7]];
        p += 8;
        length -= 8;
    }
    while (length-- > 0)
        c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
    return ~c;
}

std::uint32_t Crc32(const void* data, std::size_t length) {
    return Crc32Update(0, data, length);
}

std::uint32_t PasswordCrc(const char16_t* password) {
    if (password == nullptr || password[0] == 0)
        return 0;
    std::uint8_t bytes[kMaxPasswordUnits * 2];
    std::size_t n = 0;
    while (n < kMaxPasswordUnits && password[n] != 0) {
        bytes[2 * n] = static_cast<std::uint8_t>(password[n] & 0xFF);
        bytes[2 * n + 1] = static_cast<std::uint8_t>(password[n] >> 8);
        ++n;
    }
    return Crc32(bytes, 2 * n);
}

} // namespace imagestore
