#pragma once
// The arithmetic and text work behind the progress dialog, free of widgets.

#include <cstdint>
#include <functional>
#include <string>

// done x 100 / total in 64 bits; 0 for a total of 0, at most 100.
std::uint32_t VerifyPercent(std::uint32_t total, std::uint32_t done);
// How far index building has come from `first` towards `target`, rounded up; 100 when there is
// no way to go.
std::uint32_t IndexPercent(std::uint32_t first, std::uint32_t target, std::uint32_t current);
// The path shortened until `fits` accepts it: leading folders give way to "...", then the
// drive goes; the file name is never shortened.
std::string ShortenPath(const std::string& path,
                        const std::function<bool(const std::string&)>& fits);
