#pragma once
// DbgPrint: one printf-style line for the engine debug log. The support library and the engine
// both write through it. The engine's debug manager puts the text into its log (at level 4,
// when the debug level is above 4); a program without the engine has no log and the text goes
// nowhere, as before DEBUG_MANAGER::Init on Windows.

#include <cstdarg>

void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DbgPrintV(const char* format, va_list args);

// The receiver of formatted DbgPrint text besides the log (tests collect it); null removes it.
// Returns the one it replaces.
using DbgPrintWriter = void (*)(const char* text);
DbgPrintWriter SetDbgPrintWriter(DbgPrintWriter writer);

// The debug log behind DbgPrint, installed by the engine's debug manager while it exists. It
// decides on its level before it formats anything.
using DbgPrintLog = void (*)(const char* format, va_list args);
DbgPrintLog SetDbgPrintLog(DbgPrintLog log);
