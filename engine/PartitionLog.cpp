/*
 * Passes printf-style messages with their level to the debug manager, dropping them while DbgMgr
 * is null.
 */
#include "engine/PartitionLog.h"

#include "engine/DebugManager.h"

#include <cstdarg>

void PartLog(std::uint32_t level, const char* format, ...) {
    if (DbgMgr == nullptr)
        return;
    va_list args;
    va_start(args, format);
    DbgMgr->VPrint(level, format, args);
    va_end(args);
}
