#pragma once
// The records a part store keeps in its container: the image header ("$JTI") and one record per
// partition ("PART"), with their UTF-16 text fields and 32-bit local-time stamps.

#include <cstdint>
#include <cstring>

namespace imagestore {

inline constexpr std::uint32_t kJtiTag = 0x49544A24;  // "$JTI"
inline constexpr std::uint32_t kPartTag = 0x54524150; // "PART"
inline constexpr std::uint32_t kMbrTag = 0x52424D24;  // "$MBR"
inline constexpr std::uint32_t kRecordMax = 500;
inline constexpr std::uint32_t kHeaderFixed = 36;
inline constexpr std::uint32_t kPartFixed = 144;
inline constexpr std::uint32_t kPartMinimum = 132;
inline constexpr std::uint32_t kStoreVersion = 4;

// Image header fields.
enum : std::uint32_t {
    kJtiSize = 4,
    kJtiVersion = 8,
    kJtiOldestReader = 12,
    kJtiReserved = 16,
    kJtiCreated = 20,
    kJtiModified = 24,
    kJtiTextOffset = 28,
    kJtiTextLength = 32,
};

// Partition record fields.
enum : std::uint32_t {
    kPartSize = 4,
    kPartFlags = 8,
    kPartTime = 12,
    kPartType = 16,
    kPartBytesPerSector = 28,
    kPartSectorCount = 40,
    kPartSectorsPerBlock = 48,
    kPartBlockCount = 52,
    kPartUsedBlocks = 56,
    kPartTextOffset = 92,
    kPartNameLength = 96,
    kPartDescriptionLength = 100,
    kPartWriteFrame = 132,
    kPartValue136 = 136,
};

inline std::uint32_t RecU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void RecPutU32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

// 0 when a header record of `got` bytes (at most the buffer's 500) may be used, else 1852 or
// 1818 (written by a newer version).
std::uint32_t CheckHeaderRecord(std::uint32_t type, const std::uint8_t* record, std::uint32_t got);

// True when a partition entry of this type and stored record size, whose first `got` bytes are
// in `record`, holds a usable partition record.
bool CheckPartRecord(std::uint32_t type, std::uint32_t storedSize, const std::uint8_t* record,
                     std::uint32_t got);

// Copies the UTF-16 string at `offset` (of `units` code units) of a record of at most 500 bytes
// into an 8-bit buffer; units above 127 become '?'. Nothing happens for a null buffer or n 0.
void ReadRecordText(const std::uint8_t* record, std::uint32_t offset, std::uint32_t units,
                    char* buffer, int n);

// Replaces the string at `offset` whose length field is at `lengthField` with `text`, moving
// what follows it; a text that does not fit the 500-byte record is cut.
void ReplaceRecordText(std::uint8_t* record, std::uint32_t offset, std::uint32_t lengthField,
                       const char* text);

// Now as seconds since 1970 of local time; 0 when it does not fit 32 bits.
std::uint32_t StampNow();
// Seconds since 1970 of local time as 100-ns ticks since 1601 (the suite's offset).
std::uint64_t StampTicks(std::uint32_t stamp);
// A local 100-ns tick count as a stamp; 0 when it does not fit 32 bits.
std::uint32_t StampOfTicks(std::uint64_t ticks);
void StampCalendar(std::uint32_t stamp, int* year, int* month, int* day, int* hour, int* minute,
                   int* second);

} // namespace imagestore
