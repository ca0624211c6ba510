/*
 * Passes formatted lines and the entry and exit of traced scopes to DbgMgr, and does nothing while
 * that pointer is null.
 */
#include "engine/services/EngineLog.h"

void EnLog(std::uint32_t level, const char* format, ...) {
    if (DbgMgr == nullptr)
        return;
    va_list args;
    va_start(args, format);
    DbgMgr->VPrint(level, format, args);
    va_end(args);
}

EN_TRACE::EN_TRACE(const char* name, const char* file, int line, bool timed) : name_(name) {
    if (DbgMgr != nullptr)
        DbgMgr->Enter(name, 0, file, static_cast<std::uint32_t>(line), timed);
}

EN_TRACE::~EN_TRACE() {
    // Tested afresh, since the pointer can change during the scope.
    if (DbgMgr != nullptr && !silent_)
        DbgMgr->Exit(name_, result_);
}
