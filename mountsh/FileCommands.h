#pragma once
// Helpers of the file commands that tests and other commands use.

#include "platform/Win32Types.h"

#include <cstdint>
#include <string>

namespace mountsh {

constexpr int kTreeDepthLimit = 50;

// The full path of a path into buffer (256 bytes); *namePart points after its last '\'.
int SplitFullPath(const char* path, char* buffer, const char** namePart);
// Copies one file; switch bits 'p' progress, 'd' delay, 's' statistics. 0 or -1.
int CopyOneFile(const char* source, const char* destination, std::uint32_t switches);
std::string FormatAttributes(std::uint32_t attributes);
std::string FormatFileTime(FILETIME time);
void PrintDirLine(const char* prefix, const char* name, std::uint32_t attributes, FILETIME time,
                  std::uint64_t size);
void FillPattern(std::uint8_t* buffer, std::uint64_t offset, std::uint32_t length);
void ReportMismatches(const std::uint8_t* read, const std::uint8_t* expected, std::uint64_t offset,
                      std::uint32_t length);
void TreeWalk(const std::string& directory, int depth);

} // namespace mountsh
