#pragma once
// What a console program asks of the interactive session: keys and lines typed at the console,
// the top-level windows that are open, and the restart of the machine.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One key from the console without echo; -1 once input has ended.
int ReadConsoleKey();

// One line typed at the console, without its line end; nullopt once input has ended.
std::optional<std::string> ReadConsoleLine();

// Whether a top-level window of that class and title is open. Linux has no such windows; the
// profile's [test] key "windows" lists the ones a test pretends are open, as
// "class|title" entries separated by ';'.
bool TopLevelWindowExists(std::string_view className, std::string_view title);

// Lets the process ask for a restart (the shutdown privilege of the NT family).
bool EnableShutdownPrivilege();

enum class RestartResult {
    Started,    // the host is restarting
    NotAllowed, // the profile does not say restart = yes
    TestMode,   // JT_TEST is set
    Failed,     // the request could not be made
};

// Restarts the host, only where the profile says restart = yes and never while JT_TEST is set.
RestartResult RestartMachine();

// The text a program shows when it did not restart: that a restart is needed and why not.
std::string RestartNotDoneText(RestartResult result);

} // namespace platform
