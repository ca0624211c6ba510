#pragma once
// Construction of the file classes that live with the FAT and NTFS file systems. Until those
// classes exist the choice of one answers "not supported" (1) and builds nothing.

#include <cstdint>

class FILE_BASE;

std::uint32_t NewJtFatFile(FILE_BASE** out);
std::uint32_t NewJtNtfsFile(FILE_BASE** out);
