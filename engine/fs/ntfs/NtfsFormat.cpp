// NtfsFormat.cpp --- sizes, fix-ups, mapping pairs, NT times, names and paths of NTFS.
#include "engine/fs/ntfs/NtfsFormat.h"

#include "engine/support/CodePage.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"

// Converts between raw NTFS bytes and sizes, run pairs, times and names; the one thing kept
// between calls is the static buffer behind EncodeRunPair. A record read from disk gets its stride
// ends back through ntfsCheckedApplyFixups, and ntfsCheckedRemoveFixups stamps them again for the
// write, so the two alternate on one buffer. EncodeRunPair packs a run by calling
// EncodeSignedRunValue for the length and then for the delta. IsValidNtfsPath peels a path with
// SplitFirstComponent and hands the pieces to IsValidNtfsName.
std::uint32_t SizeFromClustersByte(std::uint8_t value, std::uint32_t clusterBytes) {
    if (value & 0x80) {
        // The byte is a negative exponent in two's complement: 0xF6 is 246, so the shift is 10 and
        // the size 1024 bytes.
        const int shift = 256 - value;
        // Shifting a 32-bit value by 32 or more is undefined, so such bytes give size 0.
        return shift < 32 ? 1u << shift : 0;
    }
    // The value is at most 127 here. With 4096-byte clusters 2 means 8192 bytes; with 65536-byte
    // clusters it means 1024.
    return clusterBytes <= 4096 ? value * clusterBytes : value * 512u;
}

std::uint32_t ApplyFixups(std::uint8_t* record, std::uint8_t* usa, std::uint32_t strides) {
    const std::uint16_t number = ntfsGet16(usa);
    // All strides are compared before one is changed, so a record that fails keeps its bytes as
    // they were read.
    for (std::uint32_t i = 0; i < strides; ++i) {
        if (ntfsGet16(record + i * 512 + 510) != number)
            return NTFS_BAD_UPDATE_SEQUENCE;
    }
    // Word 0 of the array is the number itself; the saved words start at word 1, one for each
    // stride.
    for (std::uint32_t i = 0; i < strides; ++i)
        std::memcpy(record + i * 512 + 510, usa + 2 * (i + 1), 2);
    return 0;
}

void RemoveFixups(std::uint8_t* record, std::uint8_t* usa, std::uint32_t strides) {
    const std::uint16_t number = static_cast<std::uint16_t>(ntfsGet16(usa) + 1);
    ntfsPut16(usa, number);
    // The real word must be saved before the number overwrites it, or ApplyFixups could not bring
    // it back.
    for (std::uint32_t i = 0; i < strides; ++i) {
        std::memcpy(usa + 2 * (i + 1), record + i * 512 + 510, 2);
        ntfsPut16(record + i * 512 + 510, number);
    }
}

std::uint32_t ntfsCheckedApplyFixups(std::uint8_t* record, std::uint32_t size,
                                     std::uint32_t maxOffset, bool exact) {
    const std::uint32_t offset = ntfsGet16(record + 4);
    const std::uint32_t count = ntfsGet16(record + 6);
    const std::uint32_t strides = size / 512;
    // A 1024-byte record has 2 strides, so the count must be 3; with the array at 48 it ends at
    // byte 54. A size below 512 gives no strides and is refused.
    if ((exact ? offset != maxOffset : offset > maxOffset) || count != strides + 1 ||
        strides == 0 || offset + 2 * count > size)
        return NTFS_BAD_UPDATE_SEQUENCE;
    return ApplyFixups(record, record + offset, strides);
}

void ntfsCheckedRemoveFixups(std::uint8_t* record, std::uint32_t size) {
    // Nothing is checked here: the offset is taken from the header as it stands.
    RemoveFixups(record, record + ntfsGet16(record + 4), size / 512);
}

bool IsBaseRecord(const std::uint8_t* header) {
    return ntfsGet64(header + 32) == 0;
}

std::uint32_t EncodeSignedRunValue(std::int64_t value, std::uint8_t* out) {
    constexpr std::int64_t kLimit = std::int64_t{1} << 56;
    std::uint32_t n = 8;
    // Seven bytes hold any value in this range before the sign test below, which may add the
    // eighth. Values outside it take all eight.
    if (value >= 0 ? value < kLimit : value >= -kLimit) {
        n = 7;
        const std::uint8_t fill = value < 0 ? 0xFF : 0x00;
        // Leading bytes that merely repeat the sign are dropped, but one byte stays, so 0 is
        // encoded as a single 00.
        while (n > 1 && static_cast<std::uint8_t>(value >> (8 * (n - 1))) == fill)
            --n;
        const bool top = (static_cast<std::uint8_t>(value >> (8 * (n - 1))) & 0x80) != 0;
        // The top bit of the last byte must agree with the sign. 127 fits in 7F, 128 needs 80 00,
        // -128 fits in 80 and -129 needs 7F FF.
        if (top != (value < 0))
            ++n;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    return n;
}

std::uint8_t EncodeRunPair(std::int64_t length, std::int64_t delta, bool sparse,
                           const std::uint8_t** bytes, std::uint32_t* size) {
    // One header byte plus at most eight bytes for each of the two values.
    static std::uint8_t pair[17];
    const std::uint32_t l = EncodeSignedRunValue(length, pair + 1);
    std::uint32_t d = 0;
    if (!sparse)
        d = EncodeSignedRunValue(delta, pair + 1 + l);
    // The low nibble counts the length bytes and the high nibble the delta bytes. Length 16 and
    // delta 300 give 21 10 2C 01, size 4; a sparse run of 16 gives 01 10, size 2.
    pair[0] = static_cast<std::uint8_t>(d << 4 | l);
    if (bytes != nullptr)
        *bytes = pair;
    if (size != nullptr)
        *size = 1 + l + d;
    return pair[0];
}

std::uint64_t GetNtTimeNow() {
    return TimeTToNtTime(static_cast<std::uint32_t>(platform::CurrentClock().Now()));
}

std::uint32_t NtTimeToDosDateTime(std::uint64_t ntTime, JT_DATE* date, JT_TIME* time) {
    // With the top bit set, the cast to a signed value below would turn negative.
    if (ntTime >= 0x8000000000000000ull || date == nullptr || time == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::int64_t units =
        static_cast<std::int64_t>(ntTime) - static_cast<std::int64_t>(kJtFileTimeOffset);
    std::int64_t seconds = units / 10000000;
    std::int64_t rest = units % 10000000;
    // Division truncates toward zero, so times before the epoch are rounded down by hand: -1 unit
    // becomes second -1 with a rest of 9999999.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    platform::LocalTime local;
    // The year is stored as a 16-bit count from 1980, and this range keeps it from wrapping.
    if (!platform::ToLocalTime(seconds, &local) || local.year < 1980 || local.year > 1980 + 65535)
        return NTFS_BAD_ARGUMENT;
    date->day = static_cast<std::uint8_t>(local.day);
    date->month = static_cast<std::uint8_t>(local.month);
    date->year = static_cast<std::uint16_t>(local.year - 1980);
    date->dayOfWeek = static_cast<std::uint8_t>(local.dayOfWeek);
    time->hour = static_cast<std::uint8_t>(local.hour);
    time->minute = static_cast<std::uint8_t>(local.minute);
    time->second = static_cast<std::uint8_t>(local.second);
    time->hundredths = static_cast<std::uint8_t>(rest / 10000 / 10);
    return 0;
}

int CompareNtfsNames(std::uint32_t countA, const char16_t* a, std::uint32_t countB,
                     const char16_t* b) {
    const std::uint32_t n = countA < countB ? countA : countB;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint16_t ua = cpMapCharCase(a[i], 2);
        const std::uint16_t ub = cpMapCharCase(b[i], 2);
        if (ua != ub)
            return int{ua} - int{ub};
    }
    // With an equal common part the longer name is greater. "ab" against "ABC" returns minus the
    // code of 'C', -67.
    if (countA > countB)
        return int{static_cast<std::uint16_t>(a[n])};
    if (countB > countA)
        return -int{static_cast<std::uint16_t>(b[n])};
    return 0;
}

namespace {

std::uint32_t Length(const char16_t* text) {
    std::uint32_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace

// Cuts `path` in place at its last separator: `path` is left with the parent and `*leaf` points
// into the same buffer. For "\a" the parent becomes empty. Without a separator neither is touched.
std::uint32_t SplitLastComponent(char16_t* path, char16_t separator, char16_t** leaf) {
    char16_t* last = nullptr;
    for (char16_t* p = path; *p != 0; ++p) {
        if (*p == separator)
            last = p;
    }
    if (last == nullptr)
        return NTFS_NO_SEPARATOR;
    *last = 0;
    *leaf = last + 1;
    return 0;
}

std::uint32_t SplitFirstComponent(const char16_t* path, char16_t separator, const char16_t** rest,
                                  char16_t* component, std::uint32_t componentUnits) {
    if (path == nullptr || *path == 0)
        return NTFS_EMPTY_COMPONENT;
    std::uint32_t n = 0;
    while (path[n] != 0 && path[n] != separator)
        ++n;
    if (n == 0)
        return NTFS_EMPTY_COMPONENT;
    // `componentUnits` includes the closing 0, so a buffer of 256 takes names of up to 255 units.
    if (n + 1 > componentUnits)
        return NTFS_NAME_TOO_LONG;
    for (std::uint32_t i = 0; i < n; ++i)
        component[i] = path[i];
    component[n] = 0;
    // NTFS_NO_SEPARATOR marks the last component and is no failure: the name has been copied and
    // `*rest` points at the closing 0.
    if (path[n] == 0) {
        *rest = path + n;
        return NTFS_NO_SEPARATOR;
    }
    *rest = path + n + 1;
    return 0;
}

bool IsValidNtfsName(const char16_t* component) {
    const std::uint32_t n = Length(component);
    if (n == 0 || n > 255)
        return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const char16_t c = component[i];
        if ((c >= 1 && c <= 31) || c == u'\\' || c == u'<' || c == u'>' || c == u':' || c == u'"' ||
            c == u'|')
            return false;
    }
    return true;
}

bool IsValidNtfsPath(const char16_t* path) {
    if (path == nullptr)
        return false;
    std::uint32_t n = Length(path);
    // One leading '\' is skipped. A path of just "\" keeps it and is refused by the test below.
    if (n > 1 && path[0] == u'\\') {
        ++path;
        --n;
    }
    if (n == 0 || path[n - 1] == u'\\')
        return false;
    char16_t component[256];
    const char16_t* at = path;
    for (;;) {
        const char16_t* rest = nullptr;
        const std::uint32_t r = SplitFirstComponent(at, u'\\', &rest, component, 256);
        // A doubled '\' inside the path gives an empty component, and a name over 255 units does
        // not fit; both end here.
        if (r != 0 && r != NTFS_NO_SEPARATOR)
            return false;
        if (!IsValidNtfsName(component))
            return false;
        if (r == NTFS_NO_SEPARATOR)
            return true;
        at = rest;
    }
}

std::uint32_t ntfsLow32(std::int64_t value) {
    return value < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// Undoes ntfsLow32 for -1, but other negative values also come back as -1.
std::int64_t ntfsWidenCluster(std::uint32_t cluster) {
    return cluster == 0xFFFFFFFFu ? -1 : std::int64_t{cluster};
}
