#include "imagestore/Crc32.h"

#include <zlib.h>

namespace imagestore {

// zlib's crc32 is this same reflected CRC (polynomial 0xEDB88320, start and final value
// inverted), and much faster than a table loop.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length) {
    return static_cast<std::uint32_t>(
        crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(length)));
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
