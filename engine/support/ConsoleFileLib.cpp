/*
 * Matches file names against wildcards, splits FILETIME values into calendar parts, polls for a
 * console break and reads the clock in milliseconds since 1601. The functions don't depend on one
 * another except that osMatchFileName builds on osMatchWildcards. The state kept here is two flags
 * that make the error-mode and break-handler steps happen once; they have no lock.
 */
#include "engine/support/ConsoleFileLib.h"

#include "engine/support/HostFile.h"
#include "platform/Cp1252.h"
#include "platform/HostFs.h"

#include <chrono>
#include <cstring>
#include <string>

namespace {

// Limits the retries that wait at one time; when the stack is full a further one is dropped and
// matching goes on without it.
constexpr int kMaxPending = 50;
// Retries of wildcard-rich texts grow fast; past this many steps the texts do not match.
constexpr long kMaxSteps = 1000000;

int errorModeSet = 0;
bool handlerInstalled = false;

} // namespace

// Either text may hold wildcards. A '*' first stands for nothing, and the choice where it takes
// one more character is stacked for later. For "*b" and "ab", 'b' fails against 'a', the retry at
// (0, 1) lets '*' take the 'a', and 'b' then meets 'b'.
int osMatchWildcards(const char* a, const char* b) {
    if (!a || !b)
        return 0;
    struct Pending {
        // Offsets are stored in 16 bits, so the texts must stay shorter than 65536 characters.
        std::uint16_t a, b;
    };
    Pending stack[kMaxPending];
    int depth = 0;
    stack[depth++] = {0, 0};
    long steps = 0;
    while (depth > 0) {
        Pending p = stack[--depth];
        std::size_t ia = p.a, ib = p.b;
        for (;;) {
            // Counts across all retries, not per retry, so it bounds the whole call.
            if (++steps > kMaxSteps)
                return 0;
            unsigned char ca = static_cast<unsigned char>(a[ia]);
            unsigned char cb = static_cast<unsigned char>(b[ib]);
            if (ca == '*') {
                // At the end of b the '*' can only stand for nothing, so there is no retry to
                // save.
                if (cb != 0 && depth < kMaxPending)
                    stack[depth++] = {static_cast<std::uint16_t>(ia),
                                      static_cast<std::uint16_t>(ib + 1)};
                ++ia;
                continue;
            }
            if (cb == '*') {
                if (ca != 0 && depth < kMaxPending)
                    stack[depth++] = {static_cast<std::uint16_t>(ia + 1),
                                      static_cast<std::uint16_t>(ib)};
                ++ib;
                continue;
            }
            bool agree = ca == cb || ca == '?' || cb == '?' ||
                         platform::Cp1252Upper(ca) == platform::Cp1252Upper(cb);
            if (ca == 0 && cb == 0)
                return 1;
            // The end test is needed besides agree, because '?' agrees with the closing zero but
            // must stand for a real character.
            if (!agree || ca == 0 || cb == 0)
                break;
            ++ia;
            ++ib;
        }
    }
    return 0;
}

// A name without a dot also counts as having an empty extension: "*.*" fails on "README" but
// matches "README.". The dot is added to the side that lacks one, and only if the other has one.
int osMatchFileName(const char* a, const char* b) {
    if (!a || !b)
        return 0;
    if (osMatchWildcards(a, b))
        return 1;
    bool aDot = std::strchr(a, '.') != nullptr;
    bool bDot = std::strchr(b, '.') != nullptr;
    if (aDot && !bDot && std::strlen(b) < 299)
        return osMatchWildcards(a, (std::string(b) + ".").c_str());
    if (bDot && !aDot && std::strlen(a) < 299)
        return osMatchWildcards(b, (std::string(a) + ".").c_str());
    return 0;
}

void osSplitFileTime(FILETIME time, std::int32_t* year, std::int32_t* month, std::int32_t* day,
                     std::int32_t* hour, std::int32_t* minute, std::int32_t* second,
                     std::int32_t* millisecond) {
    std::int32_t parts[7] = {0, 0, 0, 0, 0, 0, 0};
    std::uint64_t ticks = FileTimeToU64(time);
    // The system conversion refuses values with the top bit set.
    if (ticks < 0x8000000000000000ULL) {
        std::uint64_t ms = ticks / 10000;
        std::uint64_t days = ms / 86400000ULL;
        std::uint64_t rest = ms % 86400000ULL;
        // Civil date from days since 1601-01-01 (a Monday; 400-year cycles of 146097 days).
        std::uint64_t cycles = days / 146097, d = days % 146097;
        std::uint64_t centuries = d / 36524;
        // Four centuries of 36524 days are one day short of a cycle, so its last day would give 4.
        // For 2000-12-31, d = 146096 is held at century 3 and the year comes out as 2000, not
        // 2001.
        if (centuries == 4)
            centuries = 3;
        d -= centuries * 36524;
        std::uint64_t quads = d / 1461;
        d %= 1461;
        std::uint64_t years = d / 365;
        // The same for the last day of a leap year: day 1460 of a four-year group gives 4 and
        // belongs to year 3.
        if (years == 4)
            years = 3;
        d -= years * 365;
        std::uint64_t y = 1601 + cycles * 400 + centuries * 100 + quads * 4 + years;
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int m = 0;
        while (m < 12) {
            std::uint64_t len = static_cast<std::uint64_t>(kDays[m]) + (m == 1 && leap ? 1 : 0);
            if (d < len)
                break;
            d -= len;
            ++m;
        }
        parts[0] = static_cast<std::int32_t>(y);
        parts[1] = m + 1;
        parts[2] = static_cast<std::int32_t>(d + 1);
        parts[3] = static_cast<std::int32_t>(rest / 3600000);
        parts[4] = static_cast<std::int32_t>(rest / 60000 % 60);
        parts[5] = static_cast<std::int32_t>(rest / 1000 % 60);
        parts[6] = static_cast<std::int32_t>(rest % 1000);
    }
    std::int32_t* outs[7] = {year, month, day, hour, minute, second, millisecond};
    // Callers pass null for parts they don't want.
    for (int i = 0; i < 7; ++i)
        if (outs[i])
            *outs[i] = parts[i];
}

void osSetErrorModeOnce() {
    // No system box ever asks about a missing medium here; the flag only records the call.
    if (!errorModeSet)
        errorModeSet = 1;
}

// The first call installs the handler, so polling has to begin before breaks are expected. The
// flag is only read here, not cleared.
int osPollBreak() {
    if (!handlerInstalled) {
        handlerInstalled = true;
        platform::Host().SetConsoleCtrlHandler(osConsoleBreakHandler, true);
    }
    return osBreakFlag ? 1 : 0;
}

std::uint64_t osGetMilliseconds() {
    using namespace std::chrono;
    // The FILETIME epoch is 11644473600 seconds before 1970.
    auto since1970 = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Multiplied by 10000 this gives FILETIME ticks. It is wall-clock time and can jump when the
    // clock is set.
    return static_cast<std::uint64_t>(since1970) + 11644473600000ULL;
}
