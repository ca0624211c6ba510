/*
 * Checks the header and partition records read into a buffer, reads and rewrites their text
 * fields, and converts 32-bit stamps. Run the checks first: the text routines are not told how
 * many bytes were read and go by the size field and the 500-byte limit alone. Both kinds of record
 * hold their size at byte 4, so the same text routines serve both. Stamps go through ticks since
 * 1601, with one shared offset for both directions.
 */
#include "imagestore/PartRecords.h"

#include "platform/Clock.h"

#include <algorithm>
#include <ctime>

namespace imagestore {

namespace {

// This lies 364747 ticks, about 36 ms, below the exact distance of 116444736000000000, so a stamp
// turned into ticks falls just short of its whole second.
constexpr std::uint64_t kTickOffset = 116444735999635253ull;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;
// From 1601 to 1970 in whole seconds, to split a tick count into calendar fields.
constexpr std::uint64_t kEpochSeconds = 11644473600ull;

// Usable code units of a string at `offset` in a record of `size` bytes.
std::uint32_t UsableUnits(std::uint32_t size, std::uint32_t offset) {
    // The cap holds even if the size field claims more, and an odd last byte is dropped: size 101
    // and offset 92 give 4 units.
    std::uint32_t end = std::min(size, kRecordMax);
    return offset < end ? (end - offset) / 2 : 0;
}

} // namespace

std::uint32_t CheckHeaderRecord(std::uint32_t type, const std::uint8_t* r, std::uint32_t got) {
    constexpr std::uint32_t kDamaged = 1852, kNewer = 1818;
    if (type != kJtiTag || got < kHeaderFixed || RecU32(r) != kJtiTag)
        return kDamaged;
    std::uint64_t size = RecU32(r + kJtiSize);
    // This must come before the comparison with got: no more than 500 bytes are read, so a larger
    // record would otherwise count as damaged.
    if (size > kRecordMax)
        return kNewer;
    // Summed in 64 bits, because twice a huge length would wrap in 32 bits and pass the test
    // below.
    std::uint64_t text = RecU32(r + kJtiTextOffset) + 2ull * RecU32(r + kJtiTextLength);
    std::uint32_t version = RecU32(r + kJtiVersion), oldest = RecU32(r + kJtiOldestReader);
    if (size > got || size < kHeaderFixed || size < text || oldest > version)
        return kDamaged;
    // The record's own version may be above 4; what decides is the oldest reader it admits.
    if (oldest > kStoreVersion)
        return kNewer;
    return 0;
}

bool CheckPartRecord(std::uint32_t type, std::uint32_t storedSize, const std::uint8_t* r,
                     std::uint32_t got) {
    // A record of 132 bytes ends just before kPartWriteFrame, so an accepted one may lack the
    // fields from there on.
    if (type != kPartTag || got < kPartMinimum || storedSize < kPartMinimum ||
        RecU32(r) != kPartTag)
        return false;
    std::uint64_t size = RecU32(r + kPartSize);
    std::uint64_t text =
        RecU32(r + kPartTextOffset) +
        2ull * (std::uint64_t{RecU32(r + kPartNameLength)} + RecU32(r + kPartDescriptionLength));
    // Size is held against the stored size, not got, so a record longer than the bytes read can
    // still pass.
    return size >= kPartMinimum && size <= storedSize && size >= text;
}

void ReadRecordText(const std::uint8_t* record, std::uint32_t offset, std::uint32_t units,
                    char* buffer, int n) {
    if (!buffer || n <= 0)
        return;
    // One byte is kept for the closing zero: with n 8, at most 7 characters are copied.
    std::uint32_t limit = std::min(
        {UsableUnits(RecU32(record + 4), offset), units, static_cast<std::uint32_t>(n - 1)});
    std::uint32_t i = 0;
    for (; i < limit; ++i) {
        std::uint32_t at = offset + 2 * i;
        auto unit = static_cast<std::uint16_t>(record[at] | (record[at + 1] << 8));
        if (unit == 0)
            break;
        buffer[i] = unit > 127 ? '?' : static_cast<char>(unit);
    }
    buffer[i] = 0;
}

// The record's buffer must have room for all 500 bytes, as the text may grow that far. Only the
// size and the given length field are updated, so strings behind this one have to be located from
// the lengths.
void ReplaceRecordText(std::uint8_t* record, std::uint32_t offset, std::uint32_t lengthField,
                       const char* text) {
    std::uint64_t size = std::min(RecU32(record + 4), kRecordMax);
    std::uint64_t oldBytes = 2ull * RecU32(record + lengthField);
    if (offset > size || offset + oldBytes > size)
        return; // a record whose fields contradict each other is left alone
    std::uint64_t behind = size - offset - oldBytes;
    std::uint64_t textLength = text ? std::strlen(text) : 0;
    std::uint64_t units = textLength + 1;
    // With offset 144 and 20 bytes behind, 168 units remain: 167 characters and the zero just fit,
    // while a 200-character text keeps its first 168 and loses the zero.
    if (offset + behind + 2 * units > kRecordMax)
        units = (kRecordMax - behind - offset) / 2;
    // The tail has to move before the new text is written over it, and the two ranges may overlap.
    std::memmove(record + offset + 2 * units, record + offset + oldBytes, behind);
    for (std::uint64_t i = 0; i < units; ++i) {
        auto c = static_cast<unsigned char>(i < textLength ? text[i] : 0);
        // Replacement is per byte, so a two-byte UTF-8 character becomes two question marks.
        record[offset + 2 * i] = c > 127 ? '?' : c;
        record[offset + 2 * i + 1] = 0;
    }
    RecPutU32(record + 4, static_cast<std::uint32_t>(offset + behind + 2 * units));
    RecPutU32(record + lengthField, static_cast<std::uint32_t>(units));
}

std::uint64_t StampTicks(std::uint32_t stamp) {
    return std::uint64_t{stamp} * kTicksPerSecond + kTickOffset;
}

std::uint32_t StampOfTicks(std::uint64_t ticks) {
    if (ticks < kTickOffset)
        return 0;
    std::uint64_t seconds = (ticks - kTickOffset) / kTicksPerSecond;
    return seconds > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(seconds);
}

std::uint32_t StampNow() {
    std::time_t now = platform::CurrentClock().Now();
    std::tm local{};
    localtime_r(&now, &local);
    // Adding the zone offset here makes the stamp local wall-clock time.
    std::int64_t seconds = static_cast<std::int64_t>(now) + local.tm_gmtoff;
    if (seconds < 0)
        return 0;
    // Whole seconds leave a remainder of 364747 ticks after the offset is taken off, which the
    // division drops, so the stamp equals the seconds.
    std::uint64_t ticks = (std::uint64_t(seconds) + kEpochSeconds) * kTicksPerSecond;
    return StampOfTicks(ticks);
}

void StampCalendar(std::uint32_t stamp, int* year, int* month, int* day, int* hour, int* minute,
                   int* second) {
    // Half a second makes up for the short offset; without it stamp 0 would show as 23:59:59 of
    // the day before. The split uses gmtime_r because the stamp is already local.
    std::uint64_t ticks = StampTicks(stamp) + kTicksPerSecond / 2;
    auto seconds = static_cast<std::time_t>(ticks / kTicksPerSecond - kEpochSeconds);
    std::tm t{};
    gmtime_r(&seconds, &t);
    if (year)
        *year = t.tm_year + 1900;
    if (month)
        *month = t.tm_mon + 1;
    if (day)
        *day = t.tm_mday;
    if (hour)
        *hour = t.tm_hour;
    if (minute)
        *minute = t.tm_min;
    if (second)
        *second = t.tm_sec;
}

} // namespace imagestore
