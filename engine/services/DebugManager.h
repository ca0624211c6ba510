#pragma once
// The engine's debug log: messages filtered by level, traced entry and exit of the main
// operations, written through the debug log and the script log.

#include "engine/support/DbgPrint.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <memory>

class LOG_MANAGER;

// Trace options.
enum : std::uint32_t {
    TRACE_EXIT_LINES = 2,
    TRACE_TIMING = 4,
    TRACE_SOURCE = 8,
};

class DEBUG_MANAGER {
public:
    DEBUG_MANAGER();
    ~DEBUG_MANAGER();
    DEBUG_MANAGER(const DEBUG_MANAGER&) = delete;
    DEBUG_MANAGER& operator=(const DEBUG_MANAGER&) = delete;

    std::uint32_t Init();
    std::uint32_t OpenDebugLog();
    std::uint32_t OpenScriptLog();
    void Uninit();
    std::uint32_t SetLevel(std::uint32_t level);
    std::uint32_t Level() const { return level_; }
    void Print(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void VPrint(std::uint32_t level, const char* format, va_list args);
    void PrintError(std::uint32_t level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    void Enter(const char* name, std::uint32_t id, const char* file, std::uint32_t line,
               bool timed);
    void Exit(const char* name, std::uint32_t result);

    // The logs; a host may install its own debug log before Init (the manager owns it then).
    LOG_MANAGER* DebugLog() const { return debugLog_.get(); }
    LOG_MANAGER* ScriptLog() const { return scriptLog_.get(); }
    void SetDebugLog(std::unique_ptr<LOG_MANAGER> log);
    // Called with the debug log's path just before Uninit closes it (the NT build clears its
    // read-only, hidden and system attributes there).
    void SetBeforeClose(void (*hook)(const char* path)) { beforeClose_ = hook; }
    std::uint32_t Depth() const { return depth_; }

private:
    void Output(std::uint32_t level, const char* text);

    std::uint32_t level_ = 0;
    std::unique_ptr<LOG_MANAGER> debugLog_;
    void (*beforeClose_)(const char* path) = nullptr;
    std::unique_ptr<LOG_MANAGER> scriptLog_;
    std::uint32_t traceOptions_ = 15;
    std::uint32_t depth_ = 0;
    std::array<std::uint32_t, 101> startTimes_{};
    bool writing_ = false;
};

// The engine's debug manager; null outside the engine globals.
extern DEBUG_MANAGER* DbgMgr;
// Whether output is on (Init to Uninit).
bool DbgOutputOn();
