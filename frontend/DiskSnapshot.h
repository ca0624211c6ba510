#pragma once
// Taking the program's disk snapshot from the engine's lists, once, while the engine runs.

#include <cstdint>
#include <functional>
#include <string>

// True when the snapshot is (now) taken.
bool TakeDiskSnapshot();

// The disks the engine keeps as damaged placeholders because their partition table failed its
// checks, one line each with the disk's number as the window shows it (from 1) and the table
// error's code and text ("Disco 2: error 108, ..."); empty when there are none. Reads the
// engine's disk list, which a failed start leaves in place.
std::string DamagedTableDisks(const std::function<std::string(std::uint32_t)>& errorText);
