#pragma once
// Construction of the file classes that live with the FAT and NTFS file systems. A program
// without such a class gets the answer "not supported" (1) and nothing is built.

#include <cstdint>

class FILE_BASE;

std::uint32_t NewJtFatFile(FILE_BASE** out);
std::uint32_t NewJtNtfsFile(FILE_BASE** out);
