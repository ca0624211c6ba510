#pragma once
// The engine resource file built from engine/resources, embedded by the library
// jt_engine_resources (see tools/JtResource.cmake).

#include <cstddef>

extern const unsigned char EngineResourceData[];
extern const std::size_t EngineResourceSize;
