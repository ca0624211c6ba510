#pragma once
// Boot-sector sources of the console: the built-in floppy boot sector, the BPB rows of the
// floppy formats, and the generic BPB that sizes clusters and FATs by the sector count.

#include <array>
#include <cstdint>

namespace mountsh {

// The built-in 1.44M boot sector: its loader starts IO.SYS when MSDOS.SYS is there too
// (assembled from bootsector/BuiltInBoot.S).
extern const std::array<std::uint8_t, 512> kBuiltInBootSector;
const std::uint8_t* BuiltInBootSector();

// Bytes 3 to 61 of a boot sector (OEM name, BPB, extended BPB).
constexpr int kBpbStart = 3;
constexpr int kBpbLength = 59;

struct FloppyRow {
    int typeCode; // 132 to 136
    std::uint32_t totalSectors;
    std::uint8_t sectorsPerCluster;
    std::uint16_t rootEntries;
    std::uint8_t media;
    std::uint16_t sectorsPerFat;
    std::uint16_t sectorsPerTrack;
};

// Row of a floppy type code, or null.
const FloppyRow* FloppyByType(int typeCode);
// Writes bytes 3 to 61 of a floppy row into the sector.
void WriteFloppyBpb(std::uint8_t* sector, const FloppyRow& row, const char* oemName);

// Largest sector count of the FAT16 size class; above it the generic BPB is refused, since it
// has no FAT32 layout.
constexpr std::uint32_t kGenericSectorLimit = 4193599;

struct FatLayout {
    int fatType = 0; // 0 FAT12, 1 FAT16
    std::uint32_t sectorsPerCluster = 1;
    std::uint32_t sectorsPerFat = 1;
};

// Cluster and FAT sizes for a volume of count sectors. The FAT is grown until every data
// cluster has its entry. False for the FAT32 size class.
bool ComputeGenericLayout(std::uint32_t count, std::uint32_t reserved, std::uint32_t rootEntries,
                          std::uint32_t fats, FatLayout* layout);

// The first sector of each FAT: the media byte and the two reserved entries, marked clean.
void FillFatStart(std::uint8_t* sector, std::uint8_t media, bool fat16);
// The root-directory entry that repeats the boot sector's volume label, so that checkers find
// the label in both places. False for a sector that carries no label ("NO NAME").
bool MakeLabelEntry(const std::uint8_t* bootSector, std::uint8_t* entry);

// Volume serial number from the local time; yearBase is subtracted from the full year.
std::uint32_t MakeVolumeSerial(int yearBase);

inline std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
inline void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

} // namespace mountsh
