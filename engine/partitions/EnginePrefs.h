#pragma once
// The engine preferences: a 16-byte record kept in a marked, otherwise unused sector of the
// first track of the first hard disk, or in the file "JTDATA.002" beside the program.

#include <cstdint>

struct ENGINE_PREFS {
    std::uint32_t state = 0; // 0 empty, 1 without disk flags, 2 complete
    std::uint32_t flags = 0; // 0x10 64 KB FAT clusters allowed
    std::uint32_t value = 0;
    std::uint32_t diskFlags = 0; // bit n: disk n
};
static_assert(sizeof(ENGINE_PREFS) == 16);

inline constexpr std::uint32_t PREFS_ALLOW_64K_CLUSTERS = 0x10;
inline constexpr std::uint32_t PREFS_DEFAULT_FLAGS = 0x4;
inline constexpr std::uint32_t kPrefsMarker = 0x17C49628;    // at byte 400
inline constexpr std::uint32_t kPrefsOldMarker = 0x94028FC2; // at byte 396
inline constexpr std::uint32_t kPrefsRecordOffset = 408;

// Reads the record; program path is a Windows path whose folder holds "JTDATA.002".
std::uint32_t ReadPreferences(const char* programPath, ENGINE_PREFS* out);
bool PrefsAllow64KClusters(const ENGINE_PREFS* prefs);
bool PrefsDiskFlag(const ENGINE_PREFS* prefs, std::uint32_t disk);

// The sector the search chose: 0 not searched yet, 1 the file.
std::uint32_t PreferencesSector();
// Tests: forget the search so that the next read searches again.
void ResetPreferencesSearchForTest();
// Whether a sector (with the one after it) holds nothing: all one byte value, or a fill pattern.
bool IsUnusedTrackSector(const std::uint8_t* sector, const std::uint8_t* next,
                         std::uint32_t number);
