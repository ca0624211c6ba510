// The engine state on its own, so that code which only asks for it (the file access layer)
// does not bring in engine start and the disk library.

#include "engine/Engine.h"

namespace {
std::uint32_t g_engineState = 0;
} // namespace

std::uint32_t enGetEngineState() {
    return g_engineState;
}

void SetEngineState(std::uint32_t state) {
    g_engineState = state;
}
