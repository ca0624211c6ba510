#pragma once
// Debug-log output of the partition code at a message level (nothing before the debug manager
// exists). A sink, when set, takes the formatted text instead (tests and tools).

#include <cstdint>

void PartLog(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

using PartLogSink = void (*)(std::uint32_t level, const char* text);
PartLogSink SetPartLogSink(PartLogSink sink);
