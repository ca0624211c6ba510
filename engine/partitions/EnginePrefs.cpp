/*
 * Finds and loads a small preferences record, kept either in a marked sector on the first track of
 * the first listed disk or in a file beside the program. The first successful call to
 * ReadPreferences searches the track and may claim an unused sector by writing a marker and an
 * empty record to it. The outcome stays in g_sector, so later calls go straight to the chosen
 * source. The loaded record is then normalised, with defaults for an empty one, before the two
 * flag queries use it.
 */
#include "engine/partitions/EnginePrefs.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/LittleEndian.h"
#include "engine/services/EngineLog.h"
#include "engine/support/HostFile.h"

#include <array>
#include <cstring>
#include <string>

namespace {

// 0 means not searched yet, 1 means use the file, and a higher value is the sector that holds the
// record.
std::uint32_t g_sector = 0;

using Sector = std::array<std::uint8_t, 512>;

bool IsMarked(const Sector& s) {
    return LeGet32(s.data() + 396) == kPrefsOldMarker || LeGet32(s.data() + 400) == kPrefsMarker;
}

// The sectors of track 0 that lie in front of every partition of a valid master boot record
// without a GPT entry: [1, limit). 0 when nothing there may be written. On a GPT disk those
// sectors hold the GPT header and its entry array (unused entries are zeros), and without a
// valid table they may be file-system data: marking one would corrupt the disk.
std::uint32_t WritableLimit(DI* di) {
    Sector mbr{};
    if (phyRead(di, 0, mbr.data(), 1) != 0)
        return 0;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA)
        return 0;
    std::uint64_t limit = di->usSectorsPerTrack;
    for (int slot = 0; slot < 4; ++slot) {
        const std::uint8_t* e = mbr.data() + 446 + 16 * slot;
        if (e[4] == 0)
            continue;
        if (e[4] == 0xEE)
            return 0;
        std::uint32_t start = LeGet32(e + 8);
        // The lowest start wins: with 63 sectors per track and a partition at 32, sectors 1 to 31
        // remain. A start of 0 or 1 leaves nothing, which the caller tests for.
        if (start < limit)
            limit = start;
    }
    return static_cast<std::uint32_t>(limit);
}

void FindSector() {
    g_sector = 1;
    DI* di = jtDiListHead();
    if (di == nullptr || di->usSectorsPerTrack < 2)
        return;
    const std::uint32_t spt = di->usSectorsPerTrack;
    const std::uint32_t first = 10 < spt ? 10 : 1;
    // Wraps to 1, so sector 0 is not visited. With 63 sectors the order is 10 to 62, then 1 to 9.
    auto next = [spt](std::uint32_t s) { return s + 1 >= spt ? 1 : s + 1; };

    Sector s{};
    std::uint32_t n = first;
    for (std::uint32_t i = 0; i + 1 < spt; ++i, n = next(n)) {
        // The whole track is searched for an existing marker before anything is claimed; otherwise
        // a free sector earlier in the order could hide a saved record.
        if (phyRead(di, n, s.data(), 1) == 0 && IsMarked(s)) {
            g_sector = n;
            return;
        }
    }

    const std::uint32_t limit = WritableLimit(di);
    if (limit <= 1)
        return;
    Sector after{};
    n = first;
    for (std::uint32_t i = 0; i + 1 < spt; ++i, n = next(n)) {
        // Skips rather than stops, because the order wraps: with a limit of 5, sectors 1 to 4 come
        // last.
        if (n >= limit)
            continue;
        if (phyRead(di, n, s.data(), 1) != 0)
            continue;
        if (phyRead(di, n + 1, after.data(), 1) != 0)
            after.fill(0);
        if (!IsUnusedTrackSector(s.data(), after.data(), n))
            continue;
        LePut32(s.data() + 400, kPrefsMarker);
        // A fill pattern would otherwise be read as settings; a zero state selects the defaults.
        std::memset(s.data() + kPrefsRecordOffset, 0, sizeof(ENGINE_PREFS));
        if (phyWrite(di, n, s.data(), 1) == 0)
            g_sector = n;
        return;
    }
}

void ReadFile(const char* programPath, ENGINE_PREFS* out) {
    std::string path = programPath;
    std::size_t cut = path.find_last_of('\\');
    // Without a backslash, a drive prefix still counts: "A:X.EXE" gives "A:JTDATA.002".
    if (cut == std::string::npos)
        cut = path.find_last_of(':');
    if (cut == std::string::npos)
        return;
    path = path.substr(0, cut + 1) + "JTDATA.002";
    HOSTFILE file = osOpenReadOnly(path.c_str());
    if (file == nullptr)
        return;
    std::uint8_t bytes[sizeof(ENGINE_PREFS)];
    std::uint32_t done = 0;
    // A short read leaves the output untouched, so the state of 0 set by the caller stands.
    if (osRead(file, bytes, sizeof bytes, &done) && done == sizeof bytes) {
        out->state = LeGet32(bytes);
        out->flags = LeGet32(bytes + 4);
        out->value = LeGet32(bytes + 8);
        out->diskFlags = LeGet32(bytes + 12);
    }
    osClose(file);
}

} // namespace

bool IsUnusedTrackSector(const std::uint8_t* s, const std::uint8_t* next, std::uint32_t number) {
    bool same = true;
    for (int i = 1; i < 512 && same; ++i)
        same = s[i] == s[0];
    if (same)
        return true;
    int period = 0;
    for (int d = 1; d <= 20; ++d) {
        // Takes the nearest repeat of byte 20 as the period; if that byte also recurs inside a
        // longer pattern, the check below fails and the sector counts as used.
        if (s[20 + d] == s[20]) {
            period = d;
            break;
        }
    }
    if (period == 0)
        return false;
    // The last word holds the sector number, not the pattern.
    for (int i = 20; i + period < 508; ++i)
        if (s[i] != s[i + period])
            return false;
    if (LeGet32(s) != number || LeGet32(s + 508) != number)
        return false;
    // Bytes 4 to 507 must match the following sector, leaving out the sector numbers at both ends,
    // which differ.
    return next != nullptr && std::memcmp(s + 4, next + 4, 504) == 0;
}

std::uint32_t PreferencesSector() {
    return g_sector;
}

void ResetPreferencesSearchForTest() {
    g_sector = 0;
}

std::uint32_t ReadPreferences(const char* programPath, ENGINE_PREFS* out) {
    if (programPath == nullptr || out == nullptr)
        return 4;
    DI* head = nullptr;
    std::uint32_t result = jtGetDiList(&head);
    if (result != 0)
        return result;
    out->state = 0;
    if (g_sector == 0)
        FindSector();
    if (g_sector == 1) {
        ReadFile(programPath, out);
    } else {
        Sector s{};
        result = phyRead(head, g_sector, s.data(), 1);
        if (result != 0)
            return result;
        const std::uint8_t* r = s.data() + kPrefsRecordOffset;
        out->state = LeGet32(r);
        out->flags = LeGet32(r + 4);
        out->value = LeGet32(r + 8);
        out->diskFlags = LeGet32(r + 12);
    }
    if (out->state == 0) {
        out->flags = PREFS_DEFAULT_FLAGS;
        out->value = 0;
        out->diskFlags = 0;
    } else if (out->state == 1) {
        // A state 1 record keeps its flags and value, but its disk flags are dropped.
        out->diskFlags = 0;
    }
    out->state = 2;
    return 0;
}

bool PrefsAllow64KClusters(const ENGINE_PREFS* prefs) {
    return prefs != nullptr && (prefs->flags & PREFS_ALLOW_64K_CLUSTERS) != 0;
}

bool PrefsDiskFlag(const ENGINE_PREFS* prefs, std::uint32_t disk) {
    // Must come before the shift, which is undefined for 32 or more on a 32-bit value.
    if (disk >= 32)
        return true;
    return prefs != nullptr && (prefs->diskFlags >> disk & 1u) != 0;
}
