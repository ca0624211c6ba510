#pragma once
// Host paths given to the console on its command line become Windows paths here, at the edge:
// a path already in Windows form stays as it is.

#include <string>

namespace mountsh {

std::string ToProgramPath(const std::string& argument);

}  // namespace mountsh
