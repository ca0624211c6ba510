#pragma once
// The byte layout of container frames and of the directory header record.

#include <cstdint>
#include <cstring>

namespace imagestore {

inline std::uint32_t GetU32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline std::uint64_t GetU64(const std::uint8_t* p) {
    return GetU32(p) | std::uint64_t{GetU32(p + 4)} << 32;
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void PutU64(std::uint8_t* p, std::uint64_t v) {
    PutU32(p, static_cast<std::uint32_t>(v));
    PutU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline constexpr std::uint32_t kCanMagic = 0x4E414324;    // "$CAN"
inline constexpr std::uint32_t kCompatMagic = 0x12268978; // frame 0 of a compatible image
inline constexpr std::uint32_t kCdhMagic = 0x48444324;    // "$CDH"
inline constexpr std::uint32_t kHeaderSize = 96;

inline constexpr std::uint32_t kPlainFrameSize = 0x20000;
inline constexpr std::uint32_t kFrameSlack = 61312; // frame buffers are this much larger
inline constexpr std::uint32_t kMaxFrameSize = 0x46000;

// Frame header fields.
enum : std::uint32_t {
    kHdrMagic = 0,
    kHdrPayloadOffset = 4,
    kHdrHeaderSize = 8,
    kHdrVersion = 14,
    kHdrOldestVersion = 15,
    kHdrIdentity = 16,
    kHdrImageFlags = 20,
    kHdrPasswordCheck = 24,
    kHdrFrameSize = 28,
    kHdrPayloadEnd = 32,
    kHdrFrameNumber = 48,
    kHdrFrameFlags = 52,
    kHdrPosition = 56,
    kHdrLogicalBytes = 64,
    kHdrOffset68 = 68,
    kHdrCodedEnd = 72,
    kHdrHeaderCrc = 88,
    kHdrPayloadCrc = 92,
    kHdrCommonStart = 14, // bytes 14..47 are the same in every frame of an image
    kHdrCommonLength = 34,
};

// Image flags.
enum : std::uint32_t {
    kImgReservedArea = 0x01,
    kImgPayloadCrc = 0x02,
    kImgNoAppend = 0x04,
};
inline std::uint32_t CompressionOf(std::uint32_t imageFlags) {
    return imageFlags >> 16 & 0xF;
}
inline std::uint32_t PasswordModeOf(std::uint32_t imageFlags) {
    return imageFlags >> 20 & 0xF;
}
inline std::uint32_t EccModeOf(std::uint32_t imageFlags) {
    return imageFlags >> 24 & 0xF;
}

// Frame flags.
enum : std::uint32_t {
    kFrameCoded = 0x01,
    kFrameMark = 0x02,
};

// Compatible mode: frame 0's payload starts at 2048 and carries the older format's versions.
inline constexpr std::uint32_t kCompatPayloadOffset = 2048;
inline constexpr std::uint32_t kCompatPadding = kCompatPayloadOffset - kHeaderSize;
inline constexpr std::uint32_t kCompatVersionAt1 = 2020;
inline constexpr std::uint32_t kCompatVersionAt2 = 2024;

// The directory header record.
inline constexpr std::uint32_t kIndexEntries = 1024;
inline constexpr std::uint32_t kSegmentEntries = 999;
inline constexpr std::uint32_t kCdhIndexOffset = 96;
inline constexpr std::uint32_t kCdhDirectoryOffset = 96 + 8 * kIndexEntries + 4 * kSegmentEntries;
inline constexpr std::uint32_t kMaxDirectoryBytes = 30000;
inline constexpr std::uint32_t kReservedAreaSize = kCdhDirectoryOffset + kMaxDirectoryBytes;
static_assert(kCdhDirectoryOffset == 12284 && kReservedAreaSize == 42284);

enum : std::uint32_t {
    kCdhMagicAt = 0,
    kCdhDirOffsetAt = 4,
    kCdhIndexOffsetAt = 8,
    kCdhDirLengthAt = 12,
    kCdhTotalLengthAt = 16,
    kCdhFrameCountAt = 24,
    kCdhSegmentCountAt = 28,
    kCdhReservedAt = 32,
    kCdhPerSlotAt = 36,
    kCdhIndexCountAt = 40,
    kCdhSegmentCountEntriesAt = 44,
};

// The payload scramble of password mode 2: words XORed with the check value and this.
inline constexpr std::uint32_t kScrambleConstant = 0x5A3C96E1;

// Segments: ".002" .. ".998"; the 999th is refused.
inline constexpr std::uint32_t kMaxSegments = 998;

} // namespace imagestore
