/*
 * Formats partition messages and sends them to the sink if one is set, otherwise to the debug
 * manager if it exists.
 */
#include "engine/services/PartitionLog.h"

#include "engine/services/DebugManager.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
PartLogSink g_sink = nullptr;
}

PartLogSink SetPartLogSink(PartLogSink sink) {
    // The old sink is returned so that a caller can restore it.
    PartLogSink old = g_sink;
    g_sink = sink;
    return old;
}

void PartLog(std::uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (g_sink != nullptr) {
        va_list copy;
        // Measuring consumes an argument list, so it uses a copy and leaves args for the real
        // formatting.
        va_copy(copy, args);
        int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n >= 0) {
            std::vector<char> text(static_cast<std::size_t>(n) + 1);
            std::vsnprintf(text.data(), text.size(), format, args);
            g_sink(level, text.data());
        }
    } else if (DbgMgr != nullptr) {
        DbgMgr->VPrint(level, format, args);
    }
    va_end(args);
}
