#pragma once
// Debug-log output of the partition code at a message level (nothing before the debug manager
// exists).

#include <cstdint>

void PartLog(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
