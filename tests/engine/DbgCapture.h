/*
 * Swaps the DbgPrint writer for one that appends to a static string shared by all instances, and
 * puts the previous writer back on destruction.
 */
#pragma once
// Collects what DbgPrint writes while an instance lives.

#include "engine/support/DbgPrint.h"

#include <string>

class DbgCapture {
public:
    DbgCapture() : old_(SetDbgPrintWriter(&Append)) { Text().clear(); }
    ~DbgCapture() { SetDbgPrintWriter(old_); }
    DbgCapture(const DbgCapture&) = delete;
    DbgCapture& operator=(const DbgCapture&) = delete;

    static std::string& Text() {
        static std::string text;
        return text;
    }

private:
    static void Append(const char* s) { Text() += s; }
    DbgPrintWriter old_;
};
