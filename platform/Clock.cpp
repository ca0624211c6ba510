/*
 * Reads the system's clocks and sleeps, and keeps one process-wide pointer that decides which
 * clock callers get.
 */
#include "platform/Clock.h"

#include <time.h>

namespace platform {

std::uint64_t SystemClock::MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

void SystemClock::SleepNs(std::uint64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1'000'000'000u), static_cast<long>(ns % 1'000'000'000u)};
    // A signal ends nanosleep early with the unslept time left in ts, so the next turn sleeps only
    // the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::time_t SystemClock::Now() {
    return std::time(nullptr);
}

namespace {
SystemClock g_system;
Clock* g_clock = nullptr;
} // namespace

Clock& CurrentClock() {
    return g_clock ? *g_clock : g_system;
}

void SetClock(Clock* clock) {
    g_clock = clock;
}

} // namespace platform
