#pragma once
// Debug-log helpers of the engine's disk and start-up code: a levelled line and the traced
// entry and exit of an operation.

#include "engine/services/DebugManager.h"

#include <cstdarg>
#include <cstdint>

void EnLog(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "Entering name(...)" and "{" now, "}" and "Exiting name..." with the result when it goes.
class EN_TRACE {
public:
    EN_TRACE(const char* name, const char* file, int line, bool timed = true);
    ~EN_TRACE();
    EN_TRACE(const EN_TRACE&) = delete;
    EN_TRACE& operator=(const EN_TRACE&) = delete;
    std::uint32_t operator()(std::uint32_t result) { return result_ = result; }
    // No exit lines: the log is already closed.
    void Silence() { silent_ = true; }

private:
    const char* name_;
    std::uint32_t result_ = 0;
    bool silent_ = false;
};
