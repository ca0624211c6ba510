#pragma once
// Reflected CRC-32 (polynomial 0xEDB88320), the checksum of frame headers and payloads and the
// password check value of a container.

#include <cstddef>
#include <cstdint>

namespace imagestore {

// CRC of a buffer from the standard start value.
std::uint32_t Crc32(const void* data, std::size_t length);

// Continues a CRC over more bytes: Crc32Update(Crc32(a), b) == Crc32(a + b).
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length);

// CRC of at most 64 UTF-16 units of the password (each as two little-endian bytes, no
// terminator); 0 for a null or empty password, which carries no check value.
std::uint32_t PasswordCrc(const char16_t* password);

// Longest password that the check value and the container keep.
inline constexpr std::size_t kMaxPasswordUnits = 64;

} // namespace imagestore
