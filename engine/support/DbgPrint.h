#pragma once
// DbgPrint: one printf-style line for the engine debug log. The support library and the engine
// both write through it; the debug manager installs the writer that puts the text into the log
// (at level 4, when the debug level is above 4). Until a writer is installed the text goes
// nowhere, as before DEBUG_MANAGER::Init on Windows.

#include <cstdarg>

void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DbgPrintV(const char* format, va_list args);

// The receiver of formatted DbgPrint text; null removes it. Returns the one it replaces.
using DbgPrintWriter = void (*)(const char* text);
DbgPrintWriter SetDbgPrintWriter(DbgPrintWriter writer);
