#pragma once
// Restarting the machine from the explorer's engine build.

#include <cstdint>

// Marks the reboot manager as rebooting, closes the debug output and asks the host to restart;
// writes the text to the standard output. Where the host does not restart (the profile refuses,
// or a test runs), the mark is cleared, the reason is written too and false comes back.
bool jtReboot(const char* text);
// Nothing under switch NRB; otherwise stops the engine and restarts with message 480.
std::uint32_t RebootNow();
