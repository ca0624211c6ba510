/*
 * Converts between a UTF-16 long name and the chain of 32-byte entries that stores it, 13
 * characters to each. Building writes the last part first and puts the checksum of the 11-byte
 * short name in every part, which ties the chain to its short entry. Collecting goes the other
 * way: it starts at the entry nearest the short one and walks down through the sector, with the
 * part count kept by the caller so that it can go on in an earlier sector.
 */
#include "engine/fs/fat/FatDirEntry.h"

#include <cstring>
#include <new>

namespace {

// Offsets of the 13 characters of a long-name entry.
constexpr std::uint32_t kCharOffsets[FAT_LFN_CHARS] = {1,  3,  5,  7,  9,  14, 16,
                                                       18, 20, 22, 24, 28, 30};

} // namespace

std::uint8_t fatLfnChecksum(const std::uint8_t* name11) {
    std::uint8_t sum = 0;
    // Rotates the 8-bit sum right by one, then adds the next byte modulo 256: after 'A' the sum is
    // 0x41, and a following space gives 0xA0 + 0x20 = 0xC0.
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

void fatFormatShortName(const std::uint8_t* entry, char* out13) {
    std::size_t n = 0;
    for (int i = 0; i < 8 && entry[i] != ' '; ++i)
        out13[n++] = static_cast<char>(entry[i]);
    // The dot is written only when there is an extension, so the longest result is 8 + 1 + 3
    // characters and the terminator, 13 bytes.
    if (entry[8] != ' ') {
        out13[n++] = '.';
        for (int i = 8; i < 11 && entry[i] != ' '; ++i)
            out13[n++] = static_cast<char>(entry[i]);
    }
    out13[n] = '\0';
}

std::uint32_t fatBuildLfnEntries(const char16_t* longName, const std::uint8_t* shortName11,
                                 std::vector<std::uint8_t>* entries, std::uint32_t* count) {
    if (longName == nullptr || shortName11 == nullptr || entries == nullptr || count == nullptr)
        return 4;
    std::size_t length = 0;
    while (longName[length] != 0 && length < FAT_LFN_BUFFER)
        ++length;
    if (length >= FAT_LFN_BUFFER)
        return 4;
    // The terminator counts as a character: 12 characters fit one entry, 13 need two.
    const std::uint32_t n =
        static_cast<std::uint32_t>((length + 1 + FAT_LFN_CHARS - 1) / FAT_LFN_CHARS);
    const std::uint8_t sum = fatLfnChecksum(shortName11);
    try {
        entries->assign(static_cast<std::size_t>(n) * FAT_DIR_ENTRY_SIZE, 0);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    for (std::uint32_t k = 1; k <= n; ++k) {
        // Part k goes to slot n - k, so part 1 ends up directly before the short entry.
        std::uint8_t* e = entries->data() + static_cast<std::size_t>(n - k) * FAT_DIR_ENTRY_SIZE;
        e[0] = static_cast<std::uint8_t>(k | (k == n ? FAT_LFN_LAST : 0));
        e[11] = FAT_ATTR_LONG_NAME;
        e[13] = sum;
        for (std::uint32_t c = 0; c < FAT_LFN_CHARS; ++c) {
            std::size_t at = static_cast<std::size_t>(k - 1) * FAT_LFN_CHARS + c;
            std::uint16_t ch = at < length ? static_cast<std::uint16_t>(longName[at])
                                           : (at == length ? 0 : 0xFFFF);
            e[kCharOffsets[c]] = static_cast<std::uint8_t>(ch);
            e[kCharOffsets[c] + 1] = static_cast<std::uint8_t>(ch >> 8);
        }
    }
    *count = n;
    return 0;
}

std::uint32_t fatCollectLfn(const std::uint8_t* sector, std::uint32_t entryCount,
                            std::int32_t index, std::uint32_t* parts, char16_t* buffer) {
    if (sector == nullptr || parts == nullptr || buffer == nullptr)
        return 4;
    for (;; --index) {
        // The parts found so far stay counted, so the caller can go on with the last entry of the
        // preceding sector.
        if (index < 0)
            return FAT_LFN_SECTOR_START;
        if (static_cast<std::uint32_t>(index) >= entryCount)
            return 4;
        const std::uint8_t* e = sector + static_cast<std::size_t>(index) * FAT_DIR_ENTRY_SIZE;
        const std::uint32_t order = e[0] & 0x3F;
        if (e[11] != FAT_ATTR_LONG_NAME || order != *parts + 1)
            return FAT_LFN_NOT_LFN;
        // A crafted order reaches past 255 characters: nothing goes beyond the buffer.
        const std::size_t base = static_cast<std::size_t>(*parts) * FAT_LFN_CHARS;
        // Part 20 starts at character 247 and still passes; a 21st would start at 260.
        if (base >= FAT_LFN_BUFFER - 1)
            return FAT_LFN_NOT_LFN;
        ++*parts;
        for (std::uint32_t c = 0; c < FAT_LFN_CHARS; ++c) {
            const std::uint16_t ch =
                static_cast<std::uint16_t>(e[kCharOffsets[c]] | (e[kCharOffsets[c] + 1] << 8));
            const std::size_t at = base + c;
            if (ch == 0) {
                if (at < FAT_LFN_BUFFER)
                    buffer[at] = 0;
                return (e[0] & FAT_LFN_LAST) ? 0 : FAT_LFN_EARLY_END;
            }
            if (at >= FAT_LFN_BUFFER - 1)
                return FAT_LFN_NOT_LFN;
            buffer[at] = ch;
            // Terminates after each character, because a name that fills its last entry may carry
            // no terminator.
            buffer[at + 1] = 0;
        }
        if (e[0] & FAT_LFN_LAST)
            return 0;
    }
}
