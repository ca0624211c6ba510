#pragma once
// The front end's gate around the engine: whether the program may run, and engine start and
// stop around the one look at the disks.

#include <cstddef>
#include <cstdint>
#include <string>

class CFGEDIT_UIBRIDGE;

// True when the program may continue; a refusal has been shown and everything released.
bool UiEngineInit(const std::string& programFolder);
bool UiEngineRelease();
std::uint32_t UiStartEngine();
// What the engine's disk list and the disk layer say about the disks: placeholders for damaged
// tables and disks that could not be opened, one line each; empty when all is well.
std::string StartCauses();
std::uint32_t UiStopEngine();
CFGEDIT_UIBRIDGE* GetUiBridge();
int ShowDebugContinueWarning(const std::string& text);
void GetBuiltInResourceFile(const void** address, std::size_t* length);
// Tests: another resource file image in place of the built-in one (null: the built-in again).
void ReplaceBuiltInResourceFile(const void* address, std::size_t length);
