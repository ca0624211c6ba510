#pragma once
// Long-name entries of FAT directories: their checksum, building them for a name and collecting
// a name back from them.

#include <cstdint>
#include <vector>

inline constexpr std::uint32_t FAT_DIR_ENTRY_SIZE = 32;
inline constexpr std::uint8_t FAT_ATTR_LONG_NAME = 0x0F;
inline constexpr std::uint8_t FAT_LFN_LAST = 0x40;
inline constexpr std::uint32_t FAT_LFN_CHARS = 13;
inline constexpr std::uint32_t FAT_LFN_BUFFER = 256; // 255 characters and the terminator

inline constexpr std::uint32_t FAT_LFN_NOT_LFN = 3001;
inline constexpr std::uint32_t FAT_LFN_SECTOR_START = 3002;
inline constexpr std::uint32_t FAT_LFN_EARLY_END = 3003;

std::uint8_t fatLfnChecksum(const std::uint8_t* name11);
// NAME.EXT of an entry's 11 name bytes.
void fatFormatShortName(const std::uint8_t* entry, char* out13);
// The entries for a long name, the last part first; 4 without out arguments, 3 without memory.
std::uint32_t fatBuildLfnEntries(const char16_t* longName, const std::uint8_t* shortName11,
                                 std::vector<std::uint8_t>* entries, std::uint32_t* count);
// Collects backwards from entry `index` of a sector of `entryCount` entries. `parts` counts the
// parts found so far (a collection continues into an earlier sector with it); `buffer` holds
// FAT_LFN_BUFFER characters and is never written past, whatever the order numbers say.
std::uint32_t fatCollectLfn(const std::uint8_t* sector, std::uint32_t entryCount,
                            std::int32_t index, std::uint32_t* parts, char16_t* buffer);
