/*
 * Translates outside conventions into the engine's own: BIOS and OS error numbers become result
 * codes, linear sectors become cylinder, head and sector, and clock readings become DOS dates,
 * times and seconds. The functions that build on each other form short chains. CurrentTimeSeconds
 * packs what GetDosDate and GetDosTime deliver and lets DosDateTimeToSeconds unpack it, and
 * NewVolumeSerial multiplies that figure by a process-wide counter. GetOsVersionFlags likewise
 * passes the record from QueryOsVersion through OsVersionFlagsOf.
 */
#include "engine/disk/DiskHelpers.h"

#include "engine/disk/DiskRecords.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/DbgPrint.h"
#include "platform/Clock.h"
#include "platform/DriveMap.h"
#include "platform/LocalTime.h"
#include "platform/MachineProfile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

std::uint32_t int13err2jterr(std::uint32_t status) {
    DbgPrint("int13err2jterr: 0x%04lX\n", static_cast<unsigned long>(status));
    // Bits 8 to 15 alone select the code, so 0x0400 and 0x0417 both give 48. A status of 0 has no
    // case of its own and comes out as 51, so success has to be sorted out before the call.
    switch ((status >> 8) & 0xFF) {
    case 0x01:
    case 0x0C:
        return 701;
    case 0x02:
    case 0x04:
    case 0x0A:
    case 0x0B:
        return 48;
    case 0x03:
        return 41;
    case 0x06:
        return 42;
    case 0x08:
    case 0x09:
        return 52;
    case 0x10:
    case 0x11:
        return 45;
    case 0x12:
        return 36;
    case 0xAA:
        return 44;
    case 0xCC:
        return 49;
    default:
        return 51;
    }
}

std::uint32_t MapOsError(std::uint32_t error) {
    std::uint32_t result;
    switch (error) {
    case 0:
        result = 0;
        break;
    case 1:
    case 6:
    case 15:
    case 87:
    case 111:
    case 117:
        result = 702;
        break;
    case 19:
        result = 41;
        break;
    case 21:
    case 142:
        result = 44;
        break;
    case 23:
        result = 45;
        break;
    case 27:
        result = 48;
        break;
    case 29:
    case 88:
        result = 49;
        break;
    case 30:
        result = 50;
        break;
    case 31:
        result = 51;
        break;
    case 33:
    case 108:
        result = 53;
        break;
    case 119:
        result = 40;
        break;
    case 167:
        result = 27;
        break;
    default:
        // An unlisted error keeps its number above 10000, so 5 becomes 10005 and can still be
        // recognised in a result or a log.
        result = error + 10000;
        break;
    }
    DbgPrint("\nOS Error %lu converted to %lu", static_cast<unsigned long>(error),
             static_cast<unsigned long>(result));
    return result;
}

void LbaToChs(std::uint32_t lba, const DI* di, std::uint32_t* cylinder, std::uint32_t* head,
              std::uint32_t* sector) {
    std::uint32_t spt = di ? di->usBiosSectorsPerTrack : 0;
    std::uint32_t heads = di ? di->usBiosHeads : 0;
    if (spt == 0 || heads == 0) {
        // A disk without geometry has no CHS address; everything lies on cylinder 0.
        if (cylinder)
            *cylinder = 0;
        if (head)
            *head = 0;
        if (sector)
            *sector = 1;
        return;
    }
    // With 63 sectors and 255 heads, sector 16064 is cylinder 0, head 254, sector 63, and sector
    // 16065 is cylinder 1, head 0, sector 1. Sectors count from 1, the other two from 0. The
    // cylinder is not limited to 1023 here.
    if (sector)
        *sector = lba % spt + 1;
    if (head)
        *head = (lba / spt) % heads;
    if (cylinder)
        *cylinder = lba / spt / heads;
}

void LbaToChs(std::uint32_t lba, const DI* di, CHS* chs) {
    if (chs != nullptr)
        LbaToChs(lba, di, &chs->cylinder, &chs->head, &chs->sector);
}

void jtGetLaunchPath(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return;
    // Emptied first, so a failed lookup or a folder that does not fit leaves an empty string
    // instead of a truncated path.
    buffer[0] = 0;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string folder;
    if (!ec) {
        if (auto windows = platform::HostPathToWindows(exe.parent_path().string()))
            folder = *windows;
    }
    // A drive root already ends in a backslash and must not get a second one.
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    // Strictly less, because the terminating zero needs a byte too: a buffer of 9 takes at most 8
    // characters.
    if (folder.size() < size)
        std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    DbgPrint("\njtGetLaunchPath == %s", buffer);
}

void TrimTrailingBlanks(char* text) {
    if (text == nullptr)
        return;
    std::size_t n = std::strlen(text);
    // Spaces only; tabs stay. A text made up of spaces ends up empty.
    while (n > 0 && text[n - 1] == ' ')
        --n;
    text[n] = 0;
}

bool jtIsSupportedFsKind(const PARTITION_INFO* pi) {
    // The id is worked out once, but the switch itself is asked on every call. When it is set, the
    // answer is true even for a null record.
    static const std::uint32_t kMup = SwitchId("MUP");
    if (seam::SwitchIsSet(kMup))
        return true;
    if (pi == nullptr)
        return false;
    switch (pi->ucFsKind) {
    case FSK_FAT:
    case FSK_NTFS:
    case FSK_HPFS:
    case FSK_EXT2:
    case FSK_LINUX_SWAP:
    case FSK_FAT32:
    case FSK_UNFORMATTED:
        return true;
    default:
        return false;
    }
}

std::uint32_t GetDosDate(JT_DATE* date) {
    if (date == nullptr)
        return 4;
    platform::LocalTime t = platform::LocalNow();
    date->day = static_cast<std::uint8_t>(t.day);
    date->month = static_cast<std::uint8_t>(t.month);
    date->year = static_cast<std::uint16_t>(t.year); // the full year, as DOS gives it
    date->dayOfWeek = static_cast<std::uint8_t>(t.dayOfWeek);
    return 0;
}

std::uint32_t GetDosTime(JT_TIME* time) {
    if (time == nullptr)
        return 4;
    platform::LocalTime t = platform::LocalNow();
    time->hour = static_cast<std::uint8_t>(t.hour);
    time->minute = static_cast<std::uint8_t>(t.minute);
    time->second = static_cast<std::uint8_t>(t.second);
    time->hundredths = 0;
    return 0;
}

namespace {

// The local broken-down time of seconds since 1970 through the file-time conversion.
bool LocalOf(std::uint32_t seconds, platform::LocalTime* out) {
    // Zero stands for "no time" here, which makes TimeToDosDate and TimeToDosTime return 4 and
    // leave the caller's record untouched.
    if (seconds == 0)
        return false;
    std::uint64_t fileTime = TimeTToNtTime(seconds);
    // Back to whole seconds with the suite's offset; the fraction becomes milliseconds.
    std::uint64_t units = fileTime - kJtFileTimeOffset;
    // File times count steps of 100 nanoseconds, ten million to the second.
    return platform::ToLocalTime(static_cast<std::int64_t>(units / 10000000ull), out);
}

} // namespace

std::uint32_t TimeToDosDate(std::uint32_t seconds, JT_DATE* date) {
    platform::LocalTime t;
    if (date == nullptr || !LocalOf(seconds, &t) || t.year < 1980)
        return 4;
    date->day = static_cast<std::uint8_t>(t.day);
    date->month = static_cast<std::uint8_t>(t.month);
    // Years since 1980, so 2000 is stored as 20, whereas GetDosDate stores the full year. The test
    // for 1980 above keeps the difference from going negative.
    date->year = static_cast<std::uint16_t>(t.year - 1980);
    date->dayOfWeek = static_cast<std::uint8_t>(t.dayOfWeek);
    return 0;
}

std::uint32_t TimeToDosTime(std::uint32_t seconds, JT_TIME* time) {
    platform::LocalTime t;
    if (time == nullptr || !LocalOf(seconds, &t))
        return 4;
    time->hour = static_cast<std::uint8_t>(t.hour);
    time->minute = static_cast<std::uint8_t>(t.minute);
    time->second = static_cast<std::uint8_t>(t.second);
    time->hundredths = 0; // whole seconds: no milliseconds
    return 0;
}

OS_VERSION QueryOsVersion() {
    OS_VERSION v;
    const platform::MachineProfile& m = platform::Machine();
    bool nt = platform::EffectiveFamily() == platform::Family::NT;
    v.platform = nt ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS;
    std::string version = platform::EffectiveVersion();
    unsigned major = 0, minor = 0;
    // A version of just "4" is accepted and gives minor 0. Text without a leading number leaves
    // the record's defaults, 4.10.
    if (std::sscanf(version.c_str(), "%u.%u", &major, &minor) >= 1) {
        v.major = major;
        v.minor = minor;
    }
    // Build numbers of the released versions; the profile may give another.
    if (nt)
        v.build = v.major == 4 ? 1381 : (v.minor == 0 ? 2195 : 2600);
    else
        v.build = v.minor >= 90 ? 3000 : (v.minor >= 10 ? 2222 : 950);
    // Runs after the table of builds so that the profile wins; text that is not a number gives
    // build 0.
    if (auto build = m.Get("machine", "build"))
        v.build = static_cast<std::uint32_t>(std::strtoul(build->c_str(), nullptr, 10));
    if (auto sp = m.Get("machine", "servicepack"))
        v.servicePack = *sp;
    return v;
}

std::uint32_t OsVersionFlagsOf(const OS_VERSION& v) {
    if (v.platform == VER_PLATFORM_WIN32_WINDOWS) {
        // The first two characters of the service pack decide. In " B" the blank sorts below 'A'
        // and the B above it, which means OSR2, while " A" or an empty string means the first
        // release.
        if (v.minor == 0) {
            bool osr2 = false;
            for (std::size_t i = 0; i < 2 && i < v.servicePack.size(); ++i)
                if (v.servicePack[i] > 'A')
                    osr2 = true;
            return osr2 ? OS_WIN95_OSR2 : OS_WIN95;
        }
        return v.minor >= 90 ? OS_WINME : OS_WIN98;
    }
    if (v.platform == VER_PLATFORM_WIN32_NT) {
        if (v.major <= 3)
            return OS_NT3;
        return v.major == 4 ? OS_NT4 : OS_NT5;
    }
    // QueryOsVersion sets one of the two platforms, so the DOS numbers count only for a record
    // filled in some other way.
    switch (v.dosMajor) {
    case 3:
        return v.dosMinor <= 20 ? OS_DOS_30 : OS_DOS_33;
    case 4:
        return OS_DOS_4;
    case 5:
        return OS_DOS_5;
    case 7:
        return v.dosMinor >= 10 ? OS_DOS_71 : OS_DOS_7;
    default:
        return OS_DOS_OTHER;
    }
}

std::uint32_t GetOsVersionFlags() {
    return OsVersionFlagsOf(QueryOsVersion());
}

std::uint32_t DosDateTimeToSeconds(std::uint16_t date, std::uint16_t time) {
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // A DOS date holds the year since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day
    // in bits 0 to 4. 0x0021 is 1 January 1980, which is 3652 days after 1970 and gives 315532800
    // seconds at midnight.
    std::uint32_t year = 1980 + (date >> 9);
    std::uint32_t month = (date >> 5) & 0x0F;
    std::uint32_t day = date & 0x1F;
    // Four bits can hold 0 and 13 to 15, which would index outside kDaysBefore. They count as
    // January and December.
    if (month < 1)
        month = 1;
    if (month > 12)
        month = 12;
    auto leap = [](std::uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    std::uint64_t days = 0;
    for (std::uint32_t y = 1970; y < year; ++y)
        days += leap(y) ? 366 : 365;
    days += kDaysBefore[month - 1];
    // The table is for ordinary years, so the leap day is added only once February has passed.
    if (month > 2 && leap(year))
        ++days;
    // Day 0 counts as the first of the month; subtracting 1 from it would wrap around.
    days += day ? day - 1 : 0;
    // The time stores seconds halved, hence the factor 2. The sum is in 64 bits and the return
    // keeps its low 32.
    std::uint64_t seconds =
        days * 86400 + (time >> 11) * 3600ull + ((time >> 5) & 0x3F) * 60ull + (time & 0x1F) * 2ull;
    return static_cast<std::uint32_t>(seconds);
}

std::uint32_t CurrentTimeSeconds() {
    JT_DATE d{};
    JT_TIME t{};
    GetDosDate(&d);
    GetDosTime(&t);
    // The packed date has no room for years before 1980, so they are taken as 1980. Going through
    // the DOS form also makes the result local time in even seconds.
    std::uint32_t years = d.year >= 1980 ? d.year - 1980u : 0u;
    auto date = static_cast<std::uint16_t>(years << 9 | std::uint32_t{d.month} << 5 | d.day);
    auto time = static_cast<std::uint16_t>(std::uint32_t{t.hour} << 11 |
                                           std::uint32_t{t.minute} << 5 | t.second / 2u);
    return DosDateTimeToSeconds(date, time);
}

std::uint32_t NewVolumeSerial() {
    static std::atomic<std::uint32_t> counter{0};
    // Incrementing first makes the factor at least 1. Two volumes made in the same two-second step
    // still differ: the first call gives now + 1, the second 2 * (now + 1), modulo 2^32.
    std::uint32_t c = ++counter;
    std::uint32_t now = CurrentTimeSeconds();
    std::uint32_t serial = c * (now + 1);
    // The product can wrap to 0, which is not handed out as a serial number; the plain time takes
    // its place.
    return serial != 0 ? serial : now;
}

// Does not return when the condition is false, so code after a call may rely on the condition.
void EngineAssert(bool condition, const char* text, const char* file, int line) {
    if (condition)
        return;
    std::fprintf(stderr, "\nASSERT: '%s' file: %s, line #%d\n", text ? text : "", file ? file : "",
                 line);
    std::abort();
}
