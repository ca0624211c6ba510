#pragma once
// LILO boot sectors, map sectors and descriptor tables: reading both boot-sector layouts into one
// form, relocating sector addresses that fall inside a moved partition, and the table checksum.

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kLiloAddressSize = 5;
inline constexpr std::size_t kLiloMapAddresses = 102;
inline constexpr std::size_t kLiloMapNextOffset = 505;
inline constexpr std::size_t kLiloDescriptorTableSize = 1024;
inline constexpr std::size_t kLiloDescriptorSize = 52;
inline constexpr std::size_t kLiloMaxDescriptors = 19;
inline constexpr std::size_t kLiloSecondStageAddresses = 10;

// The first-stage boot sector in its longer layout (packed, byte-exact).
struct LILO_BOOT {
    std::uint8_t jump[6];
    char signature[4];
    std::uint8_t stage[2];
    std::uint8_t version[2];
    std::uint8_t timeout[2];
    std::uint8_t delay[2];
    std::uint8_t port;
    std::uint8_t serial;
    std::uint8_t timeStamp[4];
    std::uint8_t descriptors[3][kLiloAddressSize];
    std::uint8_t prompt;
    std::uint8_t messageLength[2];
    std::uint8_t message[kLiloAddressSize];
    std::uint8_t keyboard[kLiloAddressSize];
    std::uint8_t secondStage[kLiloSecondStageAddresses][kLiloAddressSize];
};
static_assert(sizeof(LILO_BOOT) == 102);

enum class LiloLayout { None, Long, Short };

// The moved partition: old range [oldStart, oldEnd), its new start, the BIOS disk number
// (bit 7 set) and the BIOS geometry its CHS addresses use.
struct LILO_MOVE {
    std::uint32_t oldStart = 0;
    std::uint32_t oldEnd = 0;
    std::uint32_t newStart = 0;
    std::uint8_t diskNumber = 0x80;
    std::uint32_t heads = 0;
    std::uint32_t sectorsPerTrack = 0;
};

// Converts the sector's boot record into the long form. Short when "LILO" sits at offset 2,
// Long when at offset 6, else None (boot is then cleared).
LiloLayout ReadLiloBoot(const std::uint8_t* sector, LILO_BOOT* boot);
// Stores boot back into sector in the given layout; the rest of the sector is kept.
void WriteLiloBoot(const LILO_BOOT& boot, LiloLayout layout, std::uint8_t* sector);
// Where the second-stage addresses begin in a sector of that layout; more may follow the ten
// the record holds.
std::size_t LiloSecondStageOffset(LiloLayout layout);
// A first-stage boot record: "LILO" and stage 1.
bool IsLiloFirstStage(const LILO_BOOT& boot);

bool IsLiloAddressEmpty(const std::uint8_t* address);
// The sector an address names on the moved partition's unit; false when it names another unit,
// a floppy or an impossible CHS address.
bool LiloAddressSector(const std::uint8_t* address, const LILO_MOVE& move, std::uint32_t* sector);
// 1 when the address was moved along with the partition.
std::uint32_t RelocateLiloAddress(std::uint8_t* address, const LILO_MOVE& move);
// Relocates count consecutive addresses; 1 when any changed.
std::uint32_t RelocateLiloAddresses(std::uint8_t* addresses, std::size_t count,
                                    const LILO_MOVE& move);

std::uint16_t LiloDescriptorChecksum(const std::uint8_t* table);
// Relocates the RAM-disk and kernel map addresses of every descriptor; 1 when any changed. The
// caller follows the chains and recomputes the checksum.
std::uint32_t RelocateLiloDescriptors(std::uint8_t* table, const LILO_MOVE& move);
