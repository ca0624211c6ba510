/*
 * Converts FAT entries between their packed disk form and 32-bit values, and gives the disk space
 * they need. Decoding and encoding work on a block that begins at entry 0, so for FAT12 a block
 * must start at an even entry, as blocks of 1024 do. No state is kept between calls.
 */
#include "engine/fs/fat/FatEntries.h"

#include "engine/fs/fat/FatLayout.h"

#include <cstring>

namespace fat {

std::uint32_t FatSizeInSectors(std::uint8_t type, std::uint64_t entries) {
    std::uint64_t sectors = 0;
    switch (type) {
    case kFat12:
        // A FAT12 entry takes one and a half bytes, so 341 entries fit one sector (1023 + 1023
        // gives 1) and 342 need two.
        sectors = (entries * 3 + 1023) / 1024;
        break;
    case kFat16:
        sectors = (entries * 2 + 511) / 512;
        break;
    default:
        sectors = (entries * 4 + 511) / 512;
        break;
    }
    return static_cast<std::uint32_t>(sectors);
}

std::uint32_t SectorsPerBlock(std::uint8_t type) {
    return type == kFat12 ? 3 : type == kFat16 ? 4 : 8;
}

std::uint32_t EntryFromDisk(std::uint8_t type, std::uint32_t raw) {
    switch (type) {
    case kFat12:
        raw &= 0xFFF;
        // Unsigned wrap-around does the sign extension: 0xFFF becomes 0xFFFFFFFF and 0xFF7 becomes
        // 0xFFFFFFF7, while 0xFF6 stays a plain number.
        return raw > 4086 ? raw - 4096 : raw;
    case kFat16:
        raw &= 0xFFFF;
        return raw > 0xFFF6 ? raw - 0x10000 : raw;
    default:
        return raw & 0x0FFFFFFF;
    }
}

void DecodeEntries(std::uint8_t type, const std::uint8_t* src, std::size_t bytes,
                   std::uint32_t* out, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t raw = 0;
        if (type == kFat12) {
            // Two FAT12 entries share three bytes: entry 3 starts at byte 4 and, being odd, uses
            // the upper 12 bits of the pair.
            const std::size_t at = std::size_t{i} * 3 / 2;
            if (at + 1 < bytes) {
                const std::uint32_t pair = Get16(src + at);
                raw = (i & 1) ? pair >> 4 : pair & 0xFFF;
            }
        } else if (type == kFat16) {
            const std::size_t at = std::size_t{i} * 2;
            if (at + 2 <= bytes) {
                raw = Get16(src + at);
            }
        } else {
            const std::size_t at = std::size_t{i} * 4;
            if (at + 4 <= bytes) {
                raw = Get32(src + at);
            }
        }
        out[i] = EntryFromDisk(type, raw);
    }
}

void EncodeEntries(std::uint8_t type, const std::uint32_t* in, std::uint32_t count,
                   std::uint8_t* dst, std::size_t bytes) {
    std::memset(dst, 0, bytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t v = in[i];
        if (type == kFat12) {
            const std::size_t at = std::size_t{i} * 3 / 2;
            if (at + 1 >= bytes) {
                break;
            }
            std::uint32_t pair = Get16(dst + at);
            // Keeps the four bits that belong to the neighbouring entry, which may already be
            // written.
            pair = (i & 1) ? (pair & 0x000F) | ((v & 0xFFF) << 4) : (pair & 0xF000) | (v & 0xFFF);
            Put16(dst + at, pair);
        } else if (type == kFat16) {
            const std::size_t at = std::size_t{i} * 2;
            if (at + 2 > bytes) {
                break;
            }
            Put16(dst + at, v & 0xFFFF);
        } else {
            const std::size_t at = std::size_t{i} * 4;
            if (at + 4 > bytes) {
                break;
            }
            Put32(dst + at, v);
        }
    }
}

} // namespace fat
