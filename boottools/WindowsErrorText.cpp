/*
 * Turns an error number into a message by searching a fixed table from the top, with a numbered
 * text for codes the table lacks. Known and unknown codes alike end in a line break, so callers
 * need not add one.
 */
#include "boottools/WindowsErrorText.h"

#include <array>
#include <utility>

namespace boottools {

std::string WindowsErrorText(std::uint32_t error) {
    // The array size is written out, so a new row needs the 20 raised with it.
    static constexpr std::array<std::pair<std::uint32_t, const char*>, 20> kTexts = {{
        {0, "The operation completed successfully."},
        {1, "Incorrect function."},
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {19, "The media is write protected."},
        {21, "The device is not ready."},
        {23, "Data error (cyclic redundancy check)."},
        {25, "The drive cannot locate a specific area or track on the disk."},
        {27, "The drive cannot find the sector requested."},
        {29, "The system cannot write to the specified device."},
        {30, "The system cannot read from the specified device."},
        {31, "A device attached to the system is not functioning."},
        {32, "The process cannot access the file because it is being used by another process."},
        {33, "The process cannot access the file because another process has locked a portion "
             "of the file."},
        {50, "The request is not supported."},
        {87, "The parameter is incorrect."},
        {108, "The disk is in use or locked by another process."},
        {122, "The data area passed to a system call is too small."},
    }};
    // Error 5 gives "Access is denied." plus carriage return and line feed.
    for (const auto& t : kTexts)
        if (t.first == error)
            return std::string(t.second) + "\r\n";
    // Error 1234 is not in the table and gives "Unknown error 1234." with the same ending.
    return "Unknown error " + std::to_string(error) + ".\r\n";
}

} // namespace boottools
