#pragma once
// GetTempPath: the user's temporary folder as the programs see it.

#include <cstdint>

namespace platform {

// GetTempPathA: the user's temporary folder in Windows form with its trailing backslash: TMPDIR,
// TMP or TEMP when it names a folder that a drive holds, else /tmp when a drive holds it, else
// the TEMP folder of the Windows folder. The length written (without terminator), or the size
// needed (with it) when the buffer is too small.
std::uint32_t GetTempPath(std::uint32_t length, char* buffer);

} // namespace platform
