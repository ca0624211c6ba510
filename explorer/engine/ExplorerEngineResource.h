#pragma once
// The explorer's built-in engine resource file (explorer/engine/resources).

#include <cstddef>

extern const unsigned char ExplorerEngineResourceData[];
extern const std::size_t ExplorerEngineResourceSize;
