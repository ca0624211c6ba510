#pragma once
// Command lines split into arguments by the rules of the Microsoft C run time of the programs'
// era, which is how a Windows program's argv came to be:
//   - the program name (first item) runs to the first blank, or, when it starts with '"', to
//     the next '"'; backslashes in it are plain characters;
//   - the other arguments are separated by spaces and tabs; "..." groups blanks into one;
//   - 2n backslashes before '"' give n backslashes and the quote opens or closes a group;
//     2n+1 backslashes before '"' give n backslashes and a literal '"'; other backslashes
//     are plain characters;
//   - inside a group, "" gives a literal '"' and closes the group.
// No shell ever sees the line.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view line);

} // namespace platform
