#pragma once
// The system's text for a Win32 error number, as FormatMessage gives it in English.

#include <cstdint>
#include <string>

namespace boottools {

std::string WindowsErrorText(std::uint32_t error);

} // namespace boottools
