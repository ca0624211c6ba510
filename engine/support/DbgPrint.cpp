/*
 * Sends each printf-style text to two optional receivers: the log gets the unformatted format and
 * arguments, the writer gets the finished string. One recursive lock covers both deliveries, so a
 * receiver that prints again on the same thread does not deadlock.
 */
#include "engine/support/DbgPrint.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {
DbgPrintWriter g_writer = nullptr;
DbgPrintLog g_log = nullptr;
// The NT volume lock's threads log too; their lines must not mix with the caller's.
std::recursive_mutex g_lines;
} // namespace

DbgPrintWriter SetDbgPrintWriter(DbgPrintWriter writer) {
    DbgPrintWriter old = g_writer;
    g_writer = writer;
    return old;
}

DbgPrintLog SetDbgPrintLog(DbgPrintLog log) {
    DbgPrintLog old = g_log;
    g_log = log;
    return old;
}

void DbgPrintV(const char* format, va_list args) {
    if (format == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(g_lines);
    if (g_log != nullptr) {
        va_list copy;
        va_copy(copy, args);
        g_log(format, copy);
        va_end(copy);
    }
    if (g_writer == nullptr)
        return;
    va_list copy;
    va_copy(copy, args);
    // Only measures, without the terminator: "n=%d" with 12 gives 4, and the second pass writes 5
    // bytes. It needs its own copy because args is consumed below.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    std::string text(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    g_writer(text.c_str());
}

void DbgPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DbgPrintV(format, args);
    va_end(args);
}
