#pragma once
// Recovery of a FAT partition whose change was interrupted: its table entry carries the marker
// type 0x3C and the first bytes of its FAT copies say what was under way (copies that differ, a
// root directory moved into a cluster chain, an alignment move). The recovery finishes what it
// can after asking the user and gives the partition its former type back.

#include <cstdint>

struct DI;
struct PT_SECTOR;

inline constexpr std::uint8_t kRecoverableType = 0x3C;

// Bits of a recovery marker, the first byte of a FAT copy when it is below 8.
enum : std::uint8_t {
    RECOVER_COPY_FATS = 0x1,
    RECOVER_DYN_ROOT = 0x2,
    RECOVER_ALIGN_MOVE = 0x4,
};

// The alignment marker sector: lowest sector of the region, chunk size and distance up, then
// the text at offset 16.
inline constexpr char kAlignMarkerText[] = "JTALIGNMARKER";
inline constexpr std::uint32_t kAlignMarkerTextOffset = 16;

// An entry of type 0x3C in the table sector copy: 0 when nothing was to be done, the user
// declined or the recovery succeeded (the copy then holds the former type); otherwise a read or
// write error, 3 without memory.
std::uint32_t RecoverMarkedPartition(PT_SECTOR* table, DI* di, std::uint32_t tableSector,
                                     std::uint8_t slot);

// Finishes an alignment move of the partition whose boot sector is at bootSector when its marker
// sector is found among the partition's sectors; 0 when there is none. boot may be null (it is
// then read).
std::uint32_t jtFinishAlignMove(DI* di, std::uint32_t bootSector, std::uint32_t length,
                                std::uint8_t* boot);

// The former partition type that a FAT marker keeps in its first 8 bytes (fatBits 12, 16, 32).
std::uint8_t FormerTypeFromMarker(const std::uint8_t* marker, int fatBits);

// The text of an engine message, also before the engine globals exist.
const char* RepairMessageText(std::uint32_t id);
// The host's bridge, or one that shows nothing and answers no choice while there is none.
class UIBRIDGE;
UIBRIDGE& RepairBridge();
